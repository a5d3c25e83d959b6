/*
 * Answers a request from the embedded assets: the origin is checked, the path becomes an asset
 * key, and the asset is sent with its headers. A foreign origin, a path without a key, an absent
 * asset source and an unknown key all end in the same "Not found" error.
 */
#include "shell/page_server.hpp"

#include <string>

#include "shell/web_origin.hpp"

namespace vantory::shell::detail {

void serve_page(WebKitURISchemeRequest* request, const Context& context) {
  auto key = starts_with_app_origin(webkit_uri_scheme_request_get_uri(request))
                 ? asset_key(webkit_uri_scheme_request_get_path(request))
                 : std::nullopt;
  std::optional<Asset> asset = key && context.assets ? context.assets->get(*key) : std::nullopt;
  if (!asset) {
    GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "Not found");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  const auto size = static_cast<gint64>(asset->bytes.size());
  // Copied, because WebKit may read the stream after this function has returned and asset is gone.
  GBytes* bytes = g_bytes_new(asset->bytes.data(), asset->bytes.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  g_bytes_unref(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, size);
  g_object_unref(stream);
  webkit_uri_scheme_response_set_status(response, 200, "OK");
  webkit_uri_scheme_response_set_content_type(response, asset->media_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", asset->media_type.c_str());
  // The browser must not guess another type, so a wrong media_type can stop a script or style
  // sheet from loading.
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  soup_message_headers_append(headers, "Access-Control-Allow-Origin", std::string(kOrigin).c_str());
  // Matched by prefix because the type may carry a charset, as in "text/html; charset=utf-8".
  if (!context.content_security_policy.empty() && asset->media_type.starts_with("text/html"))
    soup_message_headers_append(headers, "Content-Security-Policy", context.content_security_policy.c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
}

}  // namespace vantory::shell::detail
