#include "window/link_policy.hpp"

#include <glib.h>

#include <memory>

#include "core/ascii.hpp"
#include "core/glib_ptr.hpp"
#include "core/log.hpp"

namespace tessel::window {
namespace {

constexpr const char* MODULE = "window";
constexpr const char* APP_SCHEME = "tessel";
constexpr const char* APP_SCHEME_HOST = "localhost";

using UriPtr = glib::Ptr<GUri, g_uri_unref>;

UriPtr parse(std::string_view url) {
    std::string text(url);
    return UriPtr(g_uri_parse(text.c_str(), static_cast<GUriFlags>(G_URI_FLAGS_HAS_PASSWORD | G_URI_FLAGS_ENCODED),
                              nullptr));
}

std::string scheme_of(GUri* uri) {
    const char* scheme = g_uri_get_scheme(uri);
    return ascii::lower(scheme == nullptr ? "" : scheme);
}

}  // namespace

bool is_app_origin(std::string_view url) {
    UriPtr uri = parse(url);
    if (!uri) return false;
    if (g_uri_get_user(uri.get()) != nullptr || g_uri_get_password(uri.get()) != nullptr) return false;
    std::string scheme = scheme_of(uri.get());
    const char* host = g_uri_get_host(uri.get());
    if (host == nullptr) return false;
    // Only the app scheme is served by us: an http(s) address, even on a
    // loopback name that looks like ours, would load a blank page in place of
    // the workspace.
    return scheme == APP_SCHEME && std::string(host) == APP_SCHEME_HOST;
}

void open_externally(std::string_view url, platform::Opener& opener) {
    UriPtr uri = parse(url);
    std::string scheme = uri ? scheme_of(uri.get()) : std::string();
    if (uri && (scheme == "https" || scheme == "mailto")) {
        if (auto opened = opener.open_url(std::string(url)); !opened) {
            const char* host = g_uri_get_host(uri.get());
            std::string where = host != nullptr && *host != '\0' ? host : scheme;
            log::warn(MODULE, "couldn't open " + where + " in the browser (" + opened.error().message + ")");
        }
        return;
    }
    log::warn(MODULE, "refused a link with scheme " + scheme);
}

bool allow_navigation(std::string_view url, platform::Opener& opener) {
    if (is_app_origin(url)) return true;
    // A frame whose document is given inline (the document viewer's sandboxed
    // preview pages) loads nothing from anywhere; without this it stays empty.
    if (url == "about:srcdoc") return true;
    open_externally(url, opener);
    return false;
}

void refuse_new_window(std::string_view url, platform::Opener& opener) { open_externally(url, opener); }

}  // namespace tessel::window
