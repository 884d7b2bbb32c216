/*
 * Sends HTTP requests through libcurl and gathers each answer in a Response. build_client prepares
 * a handle for one URL; Client::send checks the headers, sets the options and runs the transfer on
 * the calling thread, while on_header, on_write and on_read share a Transfer that lives on send's
 * stack. on_header has to fill in the response head first, because on_write chooses by its status
 * where the body goes. A failure is sorted by whether the final head had arrived. Response::text
 * decodes the kept body by its declared charset.
 */
#include "cloud/http_client.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <iconv.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <stdexcept>

#include "core/text_util.h"

namespace qz::http {

namespace {

// A hostile or broken answer must not exhaust memory; no cloud answer comes near this.
constexpr std::size_t kMaxKeptBody = std::size_t{256} * 1024 * 1024;
// Larger pieces than libcurl's default 64 KiB: fewer reads and sends for a video of hundreds of MB.
constexpr long kUploadBufferSize = 512L * 1024;

// The casts matter: tolower is undefined for the negative values that a plain char can hold for
// bytes above 127.
bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

bool istarts_with(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && iequals(s.substr(0, prefix.size()), prefix);
}

std::string_view trim(std::string_view s) {
  const char* ws = " \t\r\n";
  const auto b = s.find_first_not_of(ws);
  if (b == std::string_view::npos) return {};
  const auto e = s.find_last_not_of(ws);
  return s.substr(b, e - b + 1);
}

// libcurl's global set-up must run once before any handle is made; threads that arrive meanwhile
// wait in call_once until it is done.
void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Host of a URL as libcurl reads it, or nothing when the URL does not parse.
std::optional<std::string> url_host(const std::string& url) {
  CURLU* u = curl_url();
  if (u == nullptr) return std::nullopt;
  std::optional<std::string> host;
  if (curl_url_set(u, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK) {
    char* h = nullptr;
    if (curl_url_get(u, CURLUPART_HOST, &h, 0) == CURLUE_OK && h != nullptr) host = h;
    // The text belongs to libcurl and was copied into `host` above, so it is released here on both
    // outcomes.
    curl_free(h);
  }
  curl_url_cleanup(u);
  return host;
}

// What one transfer collects through libcurl's callbacks.
struct Transfer {
  const Request* request = nullptr;
  Response* response = nullptr;
  int current_status = 0;  // of the head being read; interim (1xx) heads are passed over
  std::string current_type;
  bool head_arrived = false;  // the final response head is complete
  bool too_large = false;
  std::uint64_t file_offset = 0;  // of the next byte of a file body to send
};

// Called once per header line. The type and status are held back in the Transfer until the empty
// line that ends a head with status 200 or above, so an interim 100 head leaves no trace in the
// response. Any return value other than n would make libcurl abort the transfer.
size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t n = size * count;
  if (t->head_arrived) return n;  // trailers of a chunked body
  const std::string_view line(data, n);
  if (istarts_with(line, "HTTP/")) {
    t->current_type.clear();
    t->current_status = 0;
    const auto sp = line.find(' ');
    if (sp != std::string_view::npos) {
      // In "HTTP/1.1 200 OK" the three characters after the first space give 200. A status that is
      // not three digits stays 0, and such a head never counts as arrived.
      const auto code = line.substr(sp + 1, 3);
      if (code.size() == 3 && std::all_of(code.begin(), code.end(), [](char c) { return c >= '0' && c <= '9'; }))
        t->current_status = (code[0] - '0') * 100 + (code[1] - '0') * 10 + (code[2] - '0');
    }
  } else if (istarts_with(line, "content-type:")) {
    t->current_type = std::string(trim(line.substr(13)));
  } else if (trim(line).empty() && t->current_status >= 200) {
    t->head_arrived = true;
    t->response->head.status = t->current_status;
    t->response->head.content_type = t->current_type;
  }
  return n;
}

// A successful answer streams to on_body when the caller gave one. Other bodies are kept in the
// response, so the text of an error status is still there for a streaming caller.
size_t on_write(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t n = size * count;
  const auto& head = t->response->head;
  if (t->request->on_body && head.status >= 200 && head.status <= 299) {
    if (!t->request->on_body(head, std::string_view(data, n))) {
      t->response->stopped_by_reader = true;
      return CURL_WRITEFUNC_ERROR;
    }
    return n;
  }
  std::string& body = t->response->body;
  if (const auto keep = t->request->keep_at_most) {
    // Bytes past the cap are dropped but reported as taken, so the transfer runs on to its end.
    // With a cap of 10, 8 bytes kept and 5 arriving, min(5, 10 - 8) adds 2; after that each piece
    // adds 0.
    body.append(data, std::min(n, *keep - std::min(*keep, body.size())));
    return n;
  }
  // Without a cap of the caller's own, a body that grows past the limit ends the transfer, and
  // send names the cause through too_large.
  if (body.size() + n > kMaxKeptBody) {
    t->too_large = true;
    return CURL_WRITEFUNC_ERROR;
  }
  body.append(data, n);
  return n;
}

// Hands libcurl the next bytes of a file body, read where they stand in the file.
size_t on_read(char* buffer, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const FileBody& file = *t->request->file_body;
  // Never asks for more than the announced size, even if the file has grown since; at the end this
  // gives 0, which tells libcurl that the body is complete.
  const std::uint64_t want = std::min<std::uint64_t>(size * count, file.size - t->file_offset);
  if (want == 0) return 0;
  for (;;) {
    // pread takes its offset from the Transfer and leaves the descriptor's own position alone.
    const ssize_t n = ::pread(file.fd, buffer, want, static_cast<off_t>(t->file_offset));
    // A signal interrupted the read before any byte came; the same read is tried again.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      t->response->file_failure = errno_text(errno);
      return CURL_READFUNC_ABORT;
    }
    // Fewer bytes than announced in Content-Length: the request could never end properly.
    if (n == 0) {
      t->response->file_failure = "the file became shorter while it was sent";
      return CURL_READFUNC_ABORT;
    }
    t->file_offset += static_cast<std::uint64_t>(n);
    return static_cast<size_t>(n);
  }
}

// A timeout counts as a connect failure too, even when the connection stood and the server was
// merely silent; send asks this only when no final head arrived.
bool is_connect_failure(CURLcode code) {
  switch (code) {
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
    case CURLE_OPERATION_TIMEDOUT:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_PROXY: return true;
    default: return false;
  }
}

// With these two deleters the header list and the form are freed on every way out of send,
// including the bad_alloc thrown while the list grows.
struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
struct MimeDeleter {
  void operator()(curl_mime* m) const { curl_mime_free(m); }
};

// A charset name as it may be handed to iconv: short, and only the characters charset names use.
std::optional<std::string> declared_charset(std::string_view content_type) {
  // Walks the parameters after the first semicolon and stops at the first one named charset:
  // text/html; charset="GBK" gives GBK, without its quotes.
  size_t pos = content_type.find(';');
  while (pos != std::string_view::npos) {
    const size_t next = content_type.find(';', pos + 1);
    const auto param = trim(content_type.substr(pos + 1, next == std::string_view::npos ? next : next - pos - 1));
    const auto eq = param.find('=');
    if (eq != std::string_view::npos && iequals(trim(param.substr(0, eq)), "charset")) {
      auto value = trim(param.substr(eq + 1));
      if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
      // A refused name ends the search with nothing, and decode_text then uses UTF-8. The check
      // below also shuts out the slash, so an answer cannot add iconv suffixes such as //IGNORE.
      if (value.empty() || value.size() > 40) return std::nullopt;
      for (char c : value)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == '.' || c == ':'))
          return std::nullopt;
      return std::string(value);
    }
    pos = next;
  }
  return std::nullopt;
}

}  // namespace

struct Client::Handle {
  CURL* curl = nullptr;
  ~Handle() {
    if (curl != nullptr) curl_easy_cleanup(curl);
  }
};

// These are defined here, and not earlier, because destroying the owned Handle needs its complete
// type.
Client::Client() = default;
Client::Client(Client&&) noexcept = default;
Client& Client::operator=(Client&&) noexcept = default;
Client::~Client() = default;

bool is_loopback_host(std::string_view host) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  if (iequals(host, "localhost")) return true;
  const std::string h(host);
  in_addr v4{};
  if (inet_pton(AF_INET, h.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  if (inet_pton(AF_INET6, h.c_str(), &v6) == 1) return std::memcmp(&v6, &in6addr_loopback, sizeof v6) == 0;
  return false;
}

// Opens no connection. A URL that does not parse is not refused here; the transfer in send reports
// it.
Result<Client> build_client(const std::string& url, std::optional<std::chrono::milliseconds> limit) {
  global_init();
  Client client;
  client.handle_ = std::make_unique<Client::Handle>();
  client.handle_->curl = curl_easy_init();
  if (client.handle_->curl == nullptr) return fail("libcurl could not create a transfer handle");
  client.url_ = url;
  client.limit_ = limit;
  if (const auto host = url_host(url)) client.bypass_proxy_ = is_loopback_host(*host);
  return client;
}

// Blocks until the transfer ends. The outcome is in the response's failure field, where none means
// that a whole answer came, whatever its status: a 404 is no failure at this level.
Response Client::send(const Request& request) {
  Response response;
  // A line break in a header would let a value add headers of its own; no such request is sent.
  for (const auto& [name, value] : request.headers) {
    // The length 3 is given by hand because the set contains a zero byte, at which a plain literal
    // would end.
    if ((name + value).find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos) {
      response.failure = Response::Failure::before_head;
      response.description = "invalid header value for " + name.substr(0, name.find_first_of("\r\n"));
      return response;
    }
  }
  Transfer transfer;
  transfer.request = &request;
  transfer.response = &response;
  CURL* c = handle_->curl;
  char errbuf[CURL_ERROR_SIZE] = {0};

  curl_easy_setopt(c, CURLOPT_URL, url_.c_str());
  // Keeps other schemes that libcurl may support, such as file or ftp, from being used through a
  // URL.
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  // Keeps libcurl from using signals for its timeouts, which would be unsafe in a program with
  // several threads.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &transfer);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_write);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &transfer);
  // Behind a proxy tunnel the proxy answers CONNECT with a head of its own; on_header would take
  // its 200 for the final head and ignore the server's.
  curl_easy_setopt(c, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  // To libcurl 0 means no limit at all, so a limit of zero or less is raised to one millisecond.
  if (limit_) curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(std::max<long long>(1, limit_->count())));
  if (request.stall_limit) {
    // At least one second, since 0 would switch the stall check off.
    const long seconds = static_cast<long>(std::max<long long>(1, request.stall_limit->count()));
    // Under one byte a second over the whole window counts as no progress at all.
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, seconds);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, seconds);
  }
  // Loopback is never reached through a proxy; libcurl would otherwise send even localhost there.
  if (bypass_proxy_) curl_easy_setopt(c, CURLOPT_NOPROXY, "*");

  // Without a form, POST always carries fields (possibly none), for which libcurl would name a type.
  const bool sends_fields =
      request.form.empty() && !request.file_body && (request.body.has_value() || request.method == "POST");
  // Tells whether the caller named a content type; if not, libcurl's own choice is removed below.
  bool names_type = false;
  std::unique_ptr<curl_slist, SlistDeleter> headers;
  auto add_header = [&headers](const std::string& line) {
    curl_slist* next = curl_slist_append(headers.get(), line.c_str());
    if (next == nullptr) throw std::bad_alloc();
    // `next` heads the grown list, which holds the old entries: ownership moves over without a free.
    (void)headers.release();
    headers.reset(next);
  };
  // A name with nothing after the colon removes a header libcurl would add by itself. Without
  // "Expect:" a larger body could first wait for a 100 answer.
  add_header("Accept:");
  add_header("Expect:");
  for (const auto& [name, value] : request.headers) {
    if (iequals(name, "content-type")) names_type = true;
    // "Name;" is libcurl's spelling of a header sent with an empty value.
    std::string line = name;
    line += value.empty() ? ";" : ": ";
    line += value;
    add_header(line);
  }
  // Otherwise libcurl would label the body application/x-www-form-urlencoded.
  if (sends_fields && !names_type) add_header("Content-Type:");
  // libcurl keeps the pointer and does not copy the list, so `headers` must live until the
  // transfer is over.
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());

  std::unique_ptr<curl_mime, MimeDeleter> mime;
  // One kind of body is chosen in a fixed order: a form goes before a file, and a file before
  // plain body text.
  if (!request.form.empty()) {
    mime.reset(curl_mime_init(c));
    for (const auto& part : request.form) {
      curl_mimepart* p = curl_mime_addpart(mime.get());
      curl_mime_name(p, part.name.c_str());
      // The size is passed along, so a part may hold zero bytes.
      curl_mime_data(p, part.data.data(), part.data.size());
      if (!part.file_name.empty()) curl_mime_filename(p, part.file_name.c_str());
      if (!part.content_type.empty()) curl_mime_type(p, part.content_type.c_str());
    }
    curl_easy_setopt(c, CURLOPT_MIMEPOST, mime.get());
  } else if (request.file_body) {
    curl_easy_setopt(c, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(c, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(request.file_body->size));
    curl_easy_setopt(c, CURLOPT_READFUNCTION, on_read);
    curl_easy_setopt(c, CURLOPT_READDATA, &transfer);
    curl_easy_setopt(c, CURLOPT_UPLOAD_BUFFERSIZE, kUploadBufferSize);
  } else if (sends_fields) {
    static const char kEmpty[] = "";
    const size_t size = request.body.has_value() ? request.body->size() : 0;
    // The explicit size lets the body hold zero bytes. For an empty POST the size 0 is needed, as
    // libcurl would otherwise ask the read callback for data.
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(size));
    // The bytes are not copied; the request has to stay unchanged until the transfer ends.
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, request.body.has_value() ? request.body->data() : kEmpty);
  } else if (request.method == "GET") {
    curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
  } else if (request.method == "HEAD") {
    curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
  }
  // This changes just the method word that is sent; the kind of transfer stays as chosen above. A
  // PUT with body text runs as a POST transfer named PUT, and a DELETE without a body as a GET
  // named DELETE.
  if (request.method != "GET" && request.method != "HEAD" && request.method != "POST")
    curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, request.method.c_str());

  const CURLcode code = curl_easy_perform(c);
  // The list and errbuf end with this call while the handle lives on, so both pointers are taken
  // back.
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, nullptr);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, nullptr);
  // Filled in for failed transfers as well: put_file compares it with the file size when an answer
  // breaks off after its head.
  curl_off_t sent = 0;
  if (curl_easy_getinfo(c, CURLINFO_SIZE_UPLOAD_T, &sent) == CURLE_OK && sent > 0)
    response.bytes_sent = static_cast<std::uint64_t>(sent);

  if (code == CURLE_OK) {
    if (!transfer.head_arrived) {
      // Only a broken peer ends a transfer cleanly without a final head.
      response.failure = Response::Failure::before_head;
      response.description = "no response head received";
    }
    return response;
  }
  // The error buffer usually says more than the general text for the code, but it can be left
  // empty.
  response.description = errbuf[0] != '\0' ? std::string(errbuf) : std::string(curl_easy_strerror(code));
  // Replaces libcurl's message, which would speak of a failed write.
  if (transfer.too_large) response.description = "response body larger than 256 MiB";
  response.timed_out = code == CURLE_OPERATION_TIMEDOUT;
  // Once the final head is in, its status and type are valid even though the body broke off, so
  // callers may still judge by them.
  if (transfer.head_arrived) {
    response.failure = Response::Failure::after_head;
  } else {
    response.failure = Response::Failure::before_head;
    response.cannot_connect = is_connect_failure(code);
  }
  return response;
}

std::string Response::text() const { return decode_text(body, head.content_type); }

// Never fails: bytes that cannot be converted become U+FFFD, and the rest of the text is kept.
std::string decode_text(std::string_view bytes, std::string_view content_type) {
  static const std::string kReplacement = "\xEF\xBF\xBD";
  std::string charset = declared_charset(content_type).value_or("UTF-8");
  iconv_t cd = iconv_open("UTF-8", charset.c_str());
  // (iconv_t)-1 is how iconv_open reports a failure.
  const auto no_converter = reinterpret_cast<iconv_t>(-1);  // NOLINT(performance-no-int-to-ptr): iconv's own value
  // An unknown charset falls back to UTF-8. Converting UTF-8 to itself is no empty step, since it
  // finds invalid bytes and has them replaced.
  if (cd == no_converter) cd = iconv_open("UTF-8", "UTF-8");
  if (cd == no_converter) return std::string(bytes);  // no converter at all: as received

  std::string out;
  out.reserve(bytes.size() + bytes.size() / 4 + 16);
  // iconv's signature wants a non-const pointer, though it does not write to the input.
  char* in = const_cast<char*>(bytes.data());
  size_t in_left = bytes.size();
  char chunk[4096];
  while (in_left > 0) {
    char* dst = chunk;
    size_t dst_left = sizeof chunk;
    const size_t r = iconv(cd, &in, &in_left, &dst, &dst_left);
    // Saved at once, because the append below may allocate and change errno.
    const int err = errno;
    out.append(chunk, sizeof chunk - dst_left);
    if (r != static_cast<size_t>(-1)) break;
    // The 4096-byte chunk was full. iconv has moved `in` past what it converted, so the next round
    // goes on from there.
    if (err == E2BIG) continue;
    out += kReplacement;
    if (err == EINVAL) break;  // an incomplete sequence at the end
    // The bytes 61 FF 62 thus come out as "a", U+FFFD and "b".
    ++in;                      // EILSEQ: skip one byte and go on
    --in_left;
    // Returns the converter to its initial state, so that the skipped byte does not affect what
    // follows.
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
  }
  // A call without input writes out whatever a stateful charset still holds back; without it the
  // last character could be lost.
  char* dst = chunk;
  size_t dst_left = sizeof chunk;
  iconv(cd, nullptr, nullptr, &dst, &dst_left);
  out.append(chunk, sizeof chunk - dst_left);
  iconv_close(cd);
  return out;
}

// The phrase comes from this table and not from the server's status line. An unlisted code gives
// empty text, so status_label writes "404 Not Found" but a bare "599".
std::string_view reason_phrase(int status) {
  switch (status) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 102: return "Processing";
    case 103: return "Early Hints";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 203: return "Non-Authoritative Information";
    case 204: return "No Content";
    case 205: return "Reset Content";
    case 206: return "Partial Content";
    case 207: return "Multi-Status";
    case 208: return "Already Reported";
    case 226: return "IM Used";
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 305: return "Use Proxy";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 407: return "Proxy Authentication Required";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Payload Too Large";
    case 414: return "URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 418: return "I'm a teapot";
    case 421: return "Misdirected Request";
    case 422: return "Unprocessable Entity";
    case 423: return "Locked";
    case 424: return "Failed Dependency";
    case 425: return "Too Early";
    case 426: return "Upgrade Required";
    case 428: return "Precondition Required";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 451: return "Unavailable For Legal Reasons";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    case 506: return "Variant Also Negotiates";
    case 507: return "Insufficient Storage";
    case 508: return "Loop Detected";
    case 510: return "Not Extended";
    case 511: return "Network Authentication Required";
    default: return {};
  }
}

}  // namespace qz::http
