/*
 * Decides what a request gets, without touching a socket: a plain request becomes a complete
 * response, an upgrade request either a refusal or permission to go on. Both entry points check
 * the Host header before they look at the path, so a foreign Host learns nothing about which paths
 * exist. Page files are matched from a fixed table first; the JSON paths follow, and state and
 * glyphs take a new picture from the backend for each request.
 */
#include "web/WebRoutes.h"

#include <array>
#include <utility>

#include "web/CharacterMapJson.h"

namespace zel::web {
namespace {

struct PageFile {
    std::string_view path;
    std::string_view file;
    std::string_view contentType;
};

constexpr std::array kPageFiles = {
    PageFile{"/", "index.html", "text/html; charset=utf-8"},
    PageFile{"/panel.css", "panel.css", "text/css; charset=utf-8"},
    PageFile{"/splash.js", "splash.js", "text/javascript; charset=utf-8"},
    PageFile{"/panel.js", "panel.js", "text/javascript; charset=utf-8"},
    PageFile{"/favicon.svg", "favicon.svg", "image/svg+xml"},
};

// Without a '?', find gives npos and the whole target is kept; "/panel.js?v=2" becomes
// "/panel.js". The view points into the request's own target.
std::string_view pathOf(std::string_view target) { return target.substr(0, target.find('?')); }

Response answer(const Request& request, http::status status, std::string body, std::string_view contentType) {
    Response response{status, request.version()};
    response.set(http::field::server, "zelhost");
    response.set(http::field::content_type, contentType);
    // Nothing of the panel is cached, framed by another page or sniffed.
    response.set(http::field::cache_control, "no-store");
    response.set("X-Content-Type-Options", "nosniff");
    response.set("Content-Security-Policy", "default-src 'self'; frame-ancestors 'none'");
    response.keep_alive(request.keep_alive());
    response.body() = std::move(body);
    // Sets Content-Length from the body, so it must run after the body is filled and before a HEAD
    // answer drops it: HEAD then reports the length that GET would send.
    response.prepare_payload();
    if (request.method() == http::verb::head) response.body().clear();
    return response;
}

Response refusal(const Request& request, http::status status) {
    // The body is the status's standard phrase and a newline, such as "Not Found" for 404.
    return answer(request, status, std::string(http::obsolete_reason(status)) + "\n", "text/plain; charset=utf-8");
}

// Two Host headers make a request whose target is ambiguous: it is refused,
// and its connection closed, before any of them is looked at.
std::optional<Response> refuseAmbiguous(const Request& request) {
    if (request.count(http::field::host) <= 1) return std::nullopt;
    Response response = refusal(request, http::status::bad_request);
    // Replaces the keep-alive choice that the answer copied from the request.
    response.keep_alive(false);
    return response;
}

bool hostAllowed(const Request& request, const HostPolicy& policy) {
    auto host = request.find(http::field::host);
    // A request without a Host header is refused like one with a foreign Host.
    return host != request.end() && policy.hostAllowed(host->value());
}

}  // namespace

Response respond(const Request& request, WebBackend& backend, const HostPolicy& policy) {
    if (std::optional<Response> ambiguous = refuseAmbiguous(request)) return std::move(*ambiguous);
    if (!hostAllowed(request, policy)) return refusal(request, http::status::misdirected_request);
    // Checked after the Host, so a POST with a foreign Host gets 421, not 405.
    if (request.method() != http::verb::get && request.method() != http::verb::head) {
        Response response = refusal(request, http::status::method_not_allowed);
        response.set(http::field::allow, "GET, HEAD");
        return response;
    }
    std::string_view path = pathOf(request.target());
    for (const PageFile& page : kPageFiles) {
        if (path == page.path) return answer(request, http::status::ok, std::string(embeddedFile(page.file)), page.contentType);
    }
    if (path == "/api/state") {
        return answer(request, http::status::ok, pictureJson(backend.picture()), "application/json");
    }
    if (path == "/api/glyphs") {
        return answer(request, http::status::ok, glyphTableJson(backend.picture().userCharacters), "application/json");
    }
    if (path == "/api/charmap") return answer(request, http::status::ok, characterMapJson(), "application/json");
    // The socket's path asked for without an upgrade: 426 instead of 404.
    if (path == kSocketPath) return refusal(request, http::status::upgrade_required);
    return refusal(request, http::status::not_found);
}

std::optional<Response> refuseUpgrade(const Request& request, const HostPolicy& policy) {
    if (std::optional<Response> ambiguous = refuseAmbiguous(request)) return ambiguous;
    if (!hostAllowed(request, policy)) return refusal(request, http::status::misdirected_request);
    auto origin = request.find(http::field::origin);
    // Only an Origin that is present is judged, together with the Host, which has passed its own
    // check by now. A foreign Origin gets 403 even on an unknown path, since the path comes last.
    if (origin != request.end() && !policy.originAllowed(origin->value(), request[http::field::host])) {
        return refusal(request, http::status::forbidden);
    }
    if (pathOf(request.target()) != kSocketPath) return refusal(request, http::status::not_found);
    return std::nullopt;
}

}  // namespace zel::web
