// The app-private scheme of the GTK shell. The page lives under an origin of our own
// ("qz-app://localhost"; WebKitGTK does not let an application serve "http" itself) and is answered
// from the asset table, never from the file system.
#include <libsoup/soup.h>

#include <string>
#include <string_view>
#include <utility>

#include "config/asset_table.h"
#include "platform/asset_request.h"
#include "platform/bridge.h"
#include "shell_parts.h"

namespace qz::shell {

namespace {

void on_app_request(WebKitURISchemeRequest* request, gpointer) {
  const char* path = webkit_uri_scheme_request_get_path(request);
  auto served = resolve_asset_request(path ? path : "", [](std::string_view key) { return lookup_asset(key); });
  if (!served) {
    GError* err = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "the front end is missing from this build");
    webkit_uri_scheme_request_finish_error(request, err);
    g_error_free(err);
    return;
  }
  const gsize size = served->bytes.size();
  auto* owned = new std::string(std::move(served->bytes));
  GBytes* bytes = g_bytes_new_with_free_func(
      owned->data(), size, [](gpointer p) { delete static_cast<std::string*>(p); }, owned);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
  webkit_uri_scheme_response_set_status(response, 200, "OK");
  webkit_uri_scheme_response_set_content_type(response, served->content_type.c_str());
  // fetch() only sees a content type that is also an HTTP header.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", served->content_type.c_str());
  soup_message_headers_append(headers, "Cache-Control", "no-cache");
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

}  // namespace

void register_app_scheme(WebKitWebContext* context) {
  webkit_web_context_register_uri_scheme(context, kAppScheme, &on_app_request, nullptr, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, kAppScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kAppScheme);
}

}  // namespace qz::shell
