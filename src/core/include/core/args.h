#pragma once
// Strict readers for the page's command arguments and for the records they carry.
//
// nlohmann-json converts numbers silently (1.5 read as an unsigned integer gives 1, -1 gives 2^64-1),
// so every reader here checks the JSON kind and the range itself and never relies on get<T>() to refuse.
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace qz {

// ---- value and field readers (records) ------------------------------------------------------------

// A value that does not read as the expected type. `path` names where inside the record the fault lies
// ("messages[1].role"); what() gives the description followed by " at " and the path.
class JsonReadError : public std::invalid_argument {
 public:
  JsonReadError(std::string reason, std::string path = {});
  const std::string& reason() const { return reason_; }
  const std::string& path() const { return path_; }
  // The same fault seen from one level further out ("role" becomes "messages[1].role").
  JsonReadError within(std::string_view segment) const;

 private:
  std::string reason_;
  std::string path_;
};

namespace jread {

// "null", "boolean `true`", "integer `-1`", "floating point `1.5`", "string \"x\"", "a sequence", "a map".
std::string describe(const nlohmann::json& v);
[[noreturn]] void invalid_type(const nlohmann::json& v, std::string_view expected);

std::string text(const nlohmann::json& v);
bool boolean(const nlohmann::json& v);
std::uint64_t u64(const nlohmann::json& v);  // JSON integer 0 .. 2^64-1
std::uint32_t u32(const nlohmann::json& v);  // JSON integer 0 .. 2^32-1
std::int64_t i64(const nlohmann::json& v);   // JSON integer -2^63 .. 2^63-1
double number(const nlohmann::json& v);      // any JSON number
const nlohmann::json& object(const nlohmann::json& v, std::string_view what);

// A list whose every element reads with `read`; a fault names the element's index.
template <class Read>
auto list(const nlohmann::json& v, Read read) -> std::vector<decltype(read(v))> {
  if (!v.is_array()) invalid_type(v, "a sequence");
  std::vector<decltype(read(v))> out;
  out.reserve(v.size());
  for (std::size_t i = 0; i < v.size(); ++i) {
    try {
      out.push_back(read(v[i]));
    } catch (const JsonReadError& e) {
      throw e.within("[" + std::to_string(i) + "]");
    }
  }
  return out;
}

// The field's value, or nullptr when the object has no such key.
const nlohmann::json* find(const nlohmann::json& obj, std::string_view key);

// A field that must be present (null is read like any other value, so a text field refuses it).
template <class Read>
auto required(const nlohmann::json& obj, std::string_view key, Read read) -> decltype(read(obj)) {
  const nlohmann::json* v = find(obj, key);
  if (v == nullptr) throw JsonReadError("missing field `" + std::string(key) + "`");
  try {
    return read(*v);
  } catch (const JsonReadError& e) {
    throw e.within(key);
  }
}

// A field that may be absent or null: both give no value.
template <class Read>
auto optional(const nlohmann::json& obj, std::string_view key, Read read) -> std::optional<decltype(read(obj))> {
  const nlohmann::json* v = find(obj, key);
  if (v == nullptr || v->is_null()) return std::nullopt;
  try {
    return read(*v);
  } catch (const JsonReadError& e) {
    throw e.within(key);
  }
}

// A field that may be absent (giving `fallback`); a present null is refused like any wrong type.
template <class Read, class T>
auto with_default(const nlohmann::json& obj, std::string_view key, Read read, T fallback) -> decltype(read(obj)) {
  const nlohmann::json* v = find(obj, key);
  if (v == nullptr) return fallback;
  try {
    return read(*v);
  } catch (const JsonReadError& e) {
    throw e.within(key);
  }
}

}  // namespace jread

// ---- command arguments ----------------------------------------------------------------------------

// The refusal of one argument; what() is the whole text the page receives:
// "invalid args `{key}` for command `{command}`: {cause}".
class ArgumentError : public std::runtime_error {
 public:
  ArgumentError(std::string_view key, std::string_view command, std::string_view cause);
};

std::string invalid_args_text(std::string_view key, std::string_view command, std::string_view cause);
std::string missing_key_text(std::string_view command, std::string_view key);

// Reads one call's argument object key by key. Each method throws ArgumentError for its key; keys
// never asked for are ignored. An argument value that is not an object counts as one without keys.
class ArgReader {
 public:
  ArgReader(std::string_view command, const nlohmann::json& args) : command_(command), args_(args) {}

  std::string text(std::string_view key) const;
  bool boolean(std::string_view key) const;
  std::uint64_t unsigned_integer(std::string_view key) const;
  std::optional<std::string> optional_text(std::string_view key) const;
  std::optional<std::int64_t> optional_integer(std::string_view key) const;

  // A JSON object read by `read`; a reader's std::invalid_argument becomes the cause.
  template <class Read>
  auto record(std::string_view key, Read read) const -> decltype(read(std::declval<const nlohmann::json&>())) {
    const nlohmann::json& v = present(key);
    try {
      if (!v.is_object()) jread::invalid_type(v, "an object");
      return read(v);
    } catch (const std::invalid_argument& e) {
      throw ArgumentError(key, command_, e.what());
    }
  }

 private:
  const nlohmann::json& present(std::string_view key) const;  // throws the missing-key refusal
  template <class Read>
  auto read_present(std::string_view key, Read read) const;
  template <class Read>
  auto read_optional(std::string_view key, Read read) const;

  std::string_view command_;
  const nlohmann::json& args_;
};

}  // namespace qz
