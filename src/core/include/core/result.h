#pragma once
// The one result type of the native side: a value, or one failure text worded for whoever reads it
// (most often the page). Result<void> carries no value. A command's answer is a
// Result<nlohmann::ordered_json> (CommandResult, core/command_env.h).
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace qz {

// The failure side of a Result, made by fail(). The text may be empty: some peers fail with "".
struct Failure {
  std::string text;
};

inline Failure fail(std::string text) { return Failure{std::move(text)}; }

template <class T>
class Result;

namespace detail {
inline const std::string& no_failure_text() {
  static const std::string empty;
  return empty;
}

// What a Result<T> takes as its value: anything T can be made from, except a Result or a Failure.
template <class U, class T>
concept ValueFor = !std::is_same_v<std::remove_cvref_t<U>, Result<T>> &&
                   !std::is_same_v<std::remove_cvref_t<U>, Failure> && std::is_constructible_v<T, U&&>;
}  // namespace detail

template <class T>
class [[nodiscard]] Result {
 public:
  // A value-initialised T, as std::expected does.
  Result() requires std::is_default_constructible_v<T> : state_(std::in_place_index<0>) {}
  // Implicit on purpose, so that a function can simply `return value;` or `return fail(text);`.
  template <detail::ValueFor<T> U = T>
  Result(U&& value)  // NOLINT(bugprone-forwarding-reference-overload): ValueFor excludes Result itself
      : state_(std::in_place_index<0>, std::forward<U>(value)) {}
  Result(Failure failure) : state_(std::in_place_index<1>, std::move(failure)) {}

  bool ok() const { return state_.index() == 0; }
  explicit operator bool() const { return ok(); }

  // The value; asking a failed result for it throws std::bad_variant_access.
  T& value() & { return std::get<0>(state_); }
  const T& value() const& { return std::get<0>(state_); }
  T&& value() && { return std::get<0>(std::move(state_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  // The failure text; empty when ok().
  const std::string& error() const { return ok() ? detail::no_failure_text() : std::get<1>(state_).text; }

 private:
  std::variant<T, Failure> state_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Failure failure) : failed_(true), error_(std::move(failure.text)) {}  // implicit on purpose

  bool ok() const { return !failed_; }
  explicit operator bool() const { return ok(); }
  // The failure text; empty when ok().
  const std::string& error() const { return error_; }

 private:
  bool failed_ = false;
  std::string error_;
};

}  // namespace qz
