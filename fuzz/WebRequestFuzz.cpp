// The web panel's request path on arbitrary bytes: Beast's parser (with the
// server's limits) reads a request, and the routing answers it as the server
// would (respond, or refuseUpgrade for a WebSocket upgrade), with the host
// policy of a panel on 127.0.0.1:8080 that also answers to panel.local.
// Checks: nothing throws; a request whose Host is not the panel's is never
// answered with a page or the state; every answer is one the routes give.

#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <cstdint>
#include <optional>
#include <set>
#include <string>

#include "FuzzSupport.h"
#include "web/WebLimits.h"
#include "web/WebRoutes.h"

namespace {

namespace http = boost::beast::http;

// A picture and no line server: the routes only read them.
class QuietBackend : public zel::web::WebBackend {
public:
    zel::web::PictureSnapshot picture() override { return {}; }
    zel::LineHub* lineHub() override { return nullptr; }
};

// The request as the server's parser reads it from the bytes; nothing when
// they make no whole request.
std::optional<zel::web::Request> parsed(std::string_view bytes) {
    http::request_parser<http::string_body> parser;
    parser.header_limit(zel::web::kHeaderLimit);
    parser.body_limit(zel::web::kBodyLimit);
    parser.eager(true);
    boost::beast::error_code error;
    parser.put(boost::asio::buffer(bytes.data(), bytes.size()), error);
    if (error == http::error::need_more) error = {};
    // The connection ends after the bytes: a body without a length ends there.
    if (!error && parser.is_header_done() && !parser.is_done()) parser.put_eof(error);
    if (error || !parser.is_done()) return std::nullopt;
    return parser.release();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const zel::web::HostPolicy policy("127.0.0.1", 8080, {"panel.local"});
    static QuietBackend backend;
    std::optional<zel::web::Request> request = parsed(zel::fuzz::asText(data, size));
    if (!request) return 0;

    auto host = request->find(http::field::host);
    bool hostAllowed = request->count(http::field::host) == 1 && policy.hostAllowed(host->value());
    if (boost::beast::websocket::is_upgrade(*request)) {
        std::optional<zel::web::Response> refusal = zel::web::refuseUpgrade(*request, policy);
        zel::fuzz::check(refusal || hostAllowed, "an upgrade from a foreign Host goes ahead");
        if (refusal) zel::fuzz::check(refusal->result_int() >= 400, "an upgrade refused without an error status");
        return 0;
    }
    zel::web::Response response = zel::web::respond(*request, backend, policy);
    static const std::set<unsigned> kStatuses = {200, 400, 404, 405, 421, 426};
    zel::fuzz::check(kStatuses.count(response.result_int()) == 1, "an answer no route gives");
    zel::fuzz::check(response.result_int() != 200 || hostAllowed, "a page or the state for a foreign Host");
    zel::fuzz::check(!response.has_content_length() ||
                         response[http::field::content_length] == std::to_string(response.body().size()) ||
                         request->method() == http::verb::head,
                     "a Content-Length that is not the body's");
    return 0;
}
