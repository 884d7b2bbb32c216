// Office documents converted to PDF by the cloud: the page hands the file's bytes over as Base64, they
// go up as a one-part multipart form, and the PDF comes back as a data URL text for the board.
// Unlike the common order of a cloud call, the body is read as JSON before the status is judged, so a
// refusal shows the cloud's own `error` whatever its status.
#include <chrono>
#include <string>
#include <string_view>
#include <utility>

#include "cloud/call.h"
#include "commands/commands.h"
#include "core/base64.h"

namespace qz::cmd {

namespace {

using namespace std::chrono_literals;

constexpr char kNotSignedIn[] = "请先登录后再转换 Office 文件";
constexpr char kRefused[] = "Office 文件转换失败";
constexpr char kNoPdf[] = "Office 转换响应缺少 PDF 数据";
constexpr char kUnreadable[] = "Office 转换响应解析失败: ";
constexpr std::chrono::milliseconds kConvertLimit = 120s;

bool is_ascii_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::string_view trim_ascii(std::string_view text) {
  while (!text.empty() && is_ascii_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_ascii_space(text.back())) text.remove_suffix(1);
  return text;
}

// The white space a header value may hold between its parts: blanks and tabs, never a line break.
bool is_header_space(char c) { return c == ' ' || c == '\t'; }

std::string_view trim_header_space(std::string_view text) {
  while (!text.empty() && is_header_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_header_space(text.back())) text.remove_suffix(1);
  return text;
}

// RFC 7230 token characters.
bool is_token_char(char c) {
  if (c >= 'a' && c <= 'z') return true;
  if (c >= 'A' && c <= 'Z') return true;
  if (c >= '0' && c <= '9') return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool is_token(std::string_view text) {
  if (text.empty()) return false;
  for (const char c : text)
    if (!is_token_char(c)) return false;
  return true;
}

// Whether a content type reads "type/subtype" with optional "; name=value" parameters (a value being a
// token or a quoted string), blanks and tabs allowed around the separators. The value checked is the value the
// part's header carries, byte for byte: a line break anywhere in it would end that header early and put
// the rest in front of the file's bytes.
Result<void> check_media_type(std::string_view value) {
  auto rest = value;
  const auto end_of_type = rest.find(';');
  const auto essence = trim_header_space(rest.substr(0, end_of_type));
  const auto slash = essence.find('/');
  if (slash == std::string_view::npos || !is_token(essence.substr(0, slash)) || !is_token(essence.substr(slash + 1)))
    return fail("`" + std::string(value) + "` is not a MIME type");
  rest = end_of_type == std::string_view::npos ? std::string_view() : rest.substr(end_of_type + 1);
  while (!trim_header_space(rest).empty()) {
    rest = trim_header_space(rest);
    const auto eq = rest.find('=');
    if (eq == std::string_view::npos || !is_token(trim_header_space(rest.substr(0, eq))))
      return fail("invalid parameter in `" + std::string(value) + "`");
    rest = trim_header_space(rest.substr(eq + 1));
    if (!rest.empty() && rest.front() == '"') {
      std::size_t i = 1;
      for (; i < rest.size() && rest[i] != '"'; ++i) {
        // An escaped character is checked like any other: "\" before a line break still ends the header line.
        if (rest[i] == '\\' && i + 1 < rest.size()) ++i;
        const auto c = static_cast<unsigned char>(rest[i]);
        if (c < 0x20 || c == 0x7f) return fail("invalid parameter in `" + std::string(value) + "`");
      }
      if (i >= rest.size()) return fail("unterminated quoted parameter in `" + std::string(value) + "`");
      rest = trim_header_space(rest.substr(i + 1));
    } else {
      const auto next = rest.find(';');
      if (!is_token(trim_header_space(rest.substr(0, next))))
        return fail("invalid parameter in `" + std::string(value) + "`");
      rest = next == std::string_view::npos ? std::string_view() : rest.substr(next);
    }
    if (!rest.empty()) {
      if (rest.front() != ';') return fail("invalid parameter in `" + std::string(value) + "`");
      rest.remove_prefix(1);
    }
  }
  return {};
}

}  // namespace

CommandResult convert_office_document(const CommandEnv& env, const std::string& file_name, const std::string& mime,
                                      const std::string& bytes_b64) {
  auto session = cloud::signed_in(env, kNotSignedIn);
  if (!session) return fail(session.error());

  auto bytes = decode_standard_base64(trim_ascii(bytes_b64));
  if (!bytes) return fail("Office 文件编码无效: " + bytes.error());

  // White space around the whole type is no part of it, as a header reader drops it too; what is checked is then
  // exactly what is sent.
  const std::string content_type =
      mime.empty() ? std::string("application/octet-stream") : std::string(trim_ascii(mime));
  if (auto checked = check_media_type(content_type); !checked) return fail("构造 Office 文件失败: " + checked.error());

  http::Request request = cloud::json_request("POST", session->token, std::nullopt);
  request.form.push_back({"file", std::string(bytes->begin(), bytes->end()), file_name, content_type});
  bytes->clear();
  bytes->shrink_to_fit();

  auto client = http::build_client(cloud::api_url(session->base_url, "/student/whiteboard/convert"), kConvertLimit);
  if (!client) return fail(cloud::client_failure_text(client.error()));
  const http::Response response = client->send(request);
  if (response.failure == http::Response::Failure::before_head) return fail(cloud::network_error_text(response));

  // The body is read and parsed in one step, before the status is looked at.
  if (!response.ok()) return fail(kUnreadable + response.description);
  auto envelope = cloud::parse_json(response.text(), kUnreadable);
  if (!envelope) return fail(envelope.error());

  const int status = response.head.status;
  const bool accepted = status >= 200 && status <= 299 && envelope->is_object() && envelope->contains("ok") &&
                        (*envelope)["ok"].is_boolean() && (*envelope)["ok"].get<bool>();
  if (accepted) {
    const auto data = envelope->find("data");
    if (data != envelope->end() && data->is_object()) {
      const auto url = data->find("data_url");
      if (url != data->end() && url->is_string()) return url->get<std::string>();
    }
    return fail(kNoPdf);
  }
  if (envelope->is_object()) {
    const auto error = envelope->find("error");
    if (error != envelope->end() && error->is_string()) return fail(error->get<std::string>());
  }
  return fail(kRefused);
}

}  // namespace qz::cmd
