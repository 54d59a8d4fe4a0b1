/*
 * Connects the web view's "app" scheme to the asset server. Registration hands WebKit a plain
 * pointer to the server, which comes back as the callback's data on each request; the callback
 * checks the origin, looks the path up, and finishes the request with either an error or a
 * response streamed from the server's own memory.
 */
#include "platform/shell/asset_scheme.h"

#include "platform/shell/app_impl.h"

#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <string>
#include <string_view>

namespace qm::shell {

namespace {

void serve_asset(WebKitURISchemeRequest* request, gpointer data)
{
    const auto* assets = static_cast<const AssetServer*>(data);
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    // kOrigin ends in a slash, so a host that merely begins the same way, such as "localhost2", is
    // refused as well.
    if (!uri || !std::string_view(uri).starts_with(kOrigin)) {
        GError* err = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "unknown host");
        webkit_uri_scheme_request_finish_error(request, err);
        g_error_free(err);
        return;
    }
    const char* path = webkit_uri_scheme_request_get_path(request);
    auto asset = assets->lookup(path ? path : "");
    if (!asset) {
        std::string text = std::string("asset not found: ") + (path ? path : "");
        GError* err = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, text.c_str());
        webkit_uri_scheme_request_finish_error(request, err);
        g_error_free(err);
        return;
    }
    // The bytes live as long as the asset server, which outlives every request.
    GBytes* bytes = g_bytes_new_static(asset->body.data(), asset->body.size());
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(asset->body.size()));
    webkit_uri_scheme_response_set_status(response, 200, "OK");
    webkit_uri_scheme_response_set_content_type(response, asset->content_type.c_str());
    // Setting headers makes WebKit ignore the content type above, so it goes in here too.
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", asset->content_type.c_str());
    if (asset->content_security_policy)
        soup_message_headers_append(headers, "Content-Security-Policy", asset->content_security_policy->c_str());
    webkit_uri_scheme_response_set_http_headers(response, headers);  // takes ownership
    webkit_uri_scheme_request_finish_with_response(request, response);
    // The response keeps its own reference to the stream, and the stream to the bytes, so only the
    // local references are dropped here. The headers are not released, since the response owns
    // them by now.
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(bytes);
}

}  // namespace

void serve_assets_on(WebKitWebContext* context, const AssetServer& assets)
{
    // No destroy callback is given because the context does not own the assets. The cast only fits
    // the untyped pointer parameter; serve_asset turns it back to const.
    webkit_web_context_register_uri_scheme(context, "app", serve_asset, const_cast<AssetServer*>(&assets), nullptr);
    webkit_security_manager_register_uri_scheme_as_secure(webkit_web_context_get_security_manager(context), "app");
}

}  // namespace qm::shell
