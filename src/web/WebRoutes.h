#pragma once

#include <optional>
#include <string_view>

#include <boost/beast/http.hpp>

#include "web/HostPolicy.h"
#include "web/WebBackend.h"

namespace zel::web {

namespace http = boost::beast::http;
using Request = http::request<http::string_body>;
using Response = http::response<http::string_body>;

// The WebSocket of the line protocol.
inline constexpr std::string_view kSocketPath = "/ws";

// The page's files (compiled in): empty for an unknown name.
std::string_view embeddedFile(std::string_view name);

// The answer to a plain HTTP request: the page, its files, /api/state,
// /api/glyphs, or a refusal (400 for two Host headers, 421 for a foreign
// Host, 404, 405).
Response respond(const Request& request, WebBackend& backend, const HostPolicy& policy);

// Nothing when a WebSocket upgrade may go ahead; otherwise its refusal: 400
// for two Host headers, 421 for a foreign Host, 403 for a foreign Origin, 404 for another path.
std::optional<Response> refuseUpgrade(const Request& request, const HostPolicy& policy);

}  // namespace zel::web
