/*
 * Reads typed values out of a command's JSON arguments and words the failures. The jread functions
 * check a single value and throw JsonReadError when it does not fit. ArgReader looks up a key,
 * passes its value to one of them and turns the failure into an ArgumentError that names the key
 * and the command.
 */
#include "core/args.h"

#include <limits>

namespace qz {

namespace {
std::string compose(const std::string& reason, const std::string& path) {
  return path.empty() ? reason : reason + " at " + path;
}
}  // namespace

// The base is initialised first, so compose reads both strings before the members move them away.
JsonReadError::JsonReadError(std::string reason, std::string path)
    : std::invalid_argument(compose(reason, path)), reason_(std::move(reason)), path_(std::move(path)) {}

// Returns a new error with the segment put in front, because a path grows from the inside out:
// "[2].name" within "items" gives "items[2].name", and "name" within "user" gives "user.name".
JsonReadError JsonReadError::within(std::string_view segment) const {
  std::string p(segment);
  if (!path_.empty()) {
    if (path_.front() != '[') p += '.';
    p += path_;
  }
  return JsonReadError(reason_, std::move(p));
}

namespace jread {

std::string describe(const nlohmann::json& v) {
  switch (v.type()) {
    case nlohmann::json::value_t::null: return "null";
    case nlohmann::json::value_t::boolean: return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned: return "integer `" + v.dump() + "`";
    case nlohmann::json::value_t::number_float: return "floating point `" + v.dump() + "`";
    case nlohmann::json::value_t::string: {
      // Arguments can be megabytes of Base64; the description only needs to show what kind it was.
      constexpr std::size_t kShown = 64;
      // A reference, so that a huge string is not copied just to be described.
      const auto& s = v.get_ref<const std::string&>();
      if (s.size() <= kShown) return "string " + v.dump();
      // Steps back while the cut would fall inside a character: with a three-byte character at
      // bytes 63 to 65, the cut moves from 64 to 63.
      std::size_t cut = kShown;
      while (cut > 0 && (static_cast<unsigned char>(s[cut]) & 0xC0) == 0x80) --cut;  // whole UTF-8 characters
      // Dumping the shortened text as JSON adds the quotes and escapes; the ellipsis stays outside
      // the closing quote.
      return "string " + nlohmann::json(s.substr(0, cut)).dump() + "…";
    }
    case nlohmann::json::value_t::array: return "a sequence";
    case nlohmann::json::value_t::object: return "a map";
    default: return "an unsupported value";
  }
}

// Throws on every call, so the readers below may treat the value as the expected type right after
// their check.
void invalid_type(const nlohmann::json& v, std::string_view expected) {
  throw JsonReadError("invalid type: " + describe(v) + ", expected " + std::string(expected));
}

std::string text(const nlohmann::json& v) {
  if (!v.is_string()) invalid_type(v, "a string");
  return v.get<std::string>();
}

bool boolean(const nlohmann::json& v) {
  if (!v.is_boolean()) invalid_type(v, "a boolean");
  return v.get<bool>();
}

namespace {
// The parser stores non-negative integers as unsigned, but a value built in code may hold a
// non-negative signed one; both count. A negative integer is the only integer refused here.
std::optional<std::uint64_t> non_negative(const nlohmann::json& v) {
  if (v.is_number_unsigned()) return v.get<std::uint64_t>();
  const auto n = v.get<std::int64_t>();
  if (n >= 0) return static_cast<std::uint64_t>(n);
  return std::nullopt;
}
}  // namespace

std::uint64_t u64(const nlohmann::json& v) {
  // A number stored as floating point, such as 3.0, fails here although it is whole; -1 passes and
  // is refused below as an invalid value.
  if (!v.is_number_integer()) invalid_type(v, "an unsigned integer");  // is_number_integer covers unsigned
  if (auto n = non_negative(v)) return *n;
  throw JsonReadError("invalid value: integer `" + v.dump() + "`, expected an unsigned integer");
}

std::uint32_t u32(const nlohmann::json& v) {
  if (!v.is_number_integer()) invalid_type(v, "an unsigned 32-bit integer");
  const auto n = non_negative(v);
  // Compared at 64 bits before narrowing: 4294967295 is accepted, and 4294967296 is refused
  // instead of becoming 0.
  if (n && *n <= std::numeric_limits<std::uint32_t>::max()) return static_cast<std::uint32_t>(*n);
  throw JsonReadError("invalid value: integer `" + v.dump() + "`, expected an unsigned 32-bit integer");
}

std::int64_t i64(const nlohmann::json& v) {
  // Unsigned storage comes first because is_number_integer is true for it too, and a value above
  // 9223372036854775807 would turn negative in the conversion.
  if (v.is_number_unsigned()) {
    const auto n = v.get<std::uint64_t>();
    if (n <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return static_cast<std::int64_t>(n);
    throw JsonReadError("invalid value: integer `" + v.dump() + "`, expected a signed 64-bit integer");
  }
  if (v.is_number_integer()) return v.get<std::int64_t>();
  invalid_type(v, "a signed 64-bit integer");
}

// Integers are accepted too; beyond 2^53 they may be rounded.
double number(const nlohmann::json& v) {
  if (!v.is_number()) invalid_type(v, "a number");
  return v.get<double>();
}

const nlohmann::json& object(const nlohmann::json& v, std::string_view what) {
  if (!v.is_object()) invalid_type(v, what);
  return v;
}

// The pointer leads into `obj` and lasts only as long as that element. A value that is not an
// object reads as having no keys.
const nlohmann::json* find(const nlohmann::json& obj, std::string_view key) {
  if (!obj.is_object()) return nullptr;
  auto it = obj.find(std::string(key));
  return it == obj.end() ? nullptr : &*it;
}

}  // namespace jread

std::string invalid_args_text(std::string_view key, std::string_view command, std::string_view cause) {
  std::string s = "invalid args `";
  s.append(key).append("` for command `").append(command).append("`: ").append(cause);
  return s;
}

std::string missing_key_text(std::string_view command, std::string_view key) {
  std::string s = "command ";
  s.append(command).append(" missing required key ").append(key);
  return s;
}

ArgumentError::ArgumentError(std::string_view key, std::string_view command, std::string_view cause)
    : std::runtime_error(invalid_args_text(key, command, cause)) {}

// Only an absent key fails here. An explicit null is returned, and the reader then refuses it by
// type.
const nlohmann::json& ArgReader::present(std::string_view key) const {
  const nlohmann::json* v = jread::find(args_, key);
  if (v == nullptr) throw ArgumentError(key, command_, missing_key_text(command_, key));
  return *v;
}

// The result type follows the reader. The number 5 under `title` for command `open`, read as text,
// gives "invalid args `title` for command `open`: invalid type: integer `5`, expected a string".
template <class Read>
auto ArgReader::read_present(std::string_view key, Read read) const {
  const nlohmann::json& v = present(key);
  try {
    return read(v);
  } catch (const std::invalid_argument& e) {
    throw ArgumentError(key, command_, e.what());
  }
}

// An absent key and an explicit null both give an empty optional, but a value of the wrong type
// still throws.
template <class Read>
auto ArgReader::read_optional(std::string_view key, Read read) const {
  const nlohmann::json* v = jread::find(args_, key);
  using T = decltype(read(*v));
  if (v == nullptr || v->is_null()) return std::optional<T>();
  try {
    return std::optional<T>(read(*v));
  } catch (const std::invalid_argument& e) {
    throw ArgumentError(key, command_, e.what());
  }
}

std::string ArgReader::text(std::string_view key) const { return read_present(key, jread::text); }
bool ArgReader::boolean(std::string_view key) const { return read_present(key, jread::boolean); }
std::uint64_t ArgReader::unsigned_integer(std::string_view key) const { return read_present(key, jread::u64); }
std::optional<std::string> ArgReader::optional_text(std::string_view key) const {
  return read_optional(key, jread::text);
}
std::optional<std::int64_t> ArgReader::optional_integer(std::string_view key) const {
  return read_optional(key, jread::i64);
}

}  // namespace qz
