/*
 * Exercises the web panel's routing and access rules without opening a socket. Requests are built
 * in memory and handed to respond for plain HTTP or to refuseUpgrade for WebSocket upgrades, both
 * judged by the same HostPolicy. A backend with constant content makes the expected bodies
 * predictable. The last tests question HostPolicy directly about default ports and IPv6 spellings.
 */
#include <gtest/gtest.h>

#include "web/WebRoutes.h"

namespace zel::web {
namespace {

// A fixed picture and a record of the line clients it was asked to adopt.
class FixedBackend : public WebBackend {
public:
    PictureSnapshot picture() override {
        PictureSnapshot snapshot;
        // The rows are expected literally in the /api/state body, and user character 1 below in
        // /api/glyphs, so a change here must be matched in the table of cases.
        snapshot.rows = {"Hello", "World"};
        snapshot.userCharacters[1] = {0x1f, 0, 0, 0, 0, 0, 0, 0x1f};
        snapshot.present = true;
        snapshot.mode = ModuleMode::Keyboard;
        return snapshot;
    }
    // Null means that the requests made in these tests have to be answered without a line hub.
    LineHub* lineHub() override { return nullptr; }
};

// The number 11 is Beast's notation for HTTP/1.1. An empty host leaves the header out altogether,
// which is how the tests make a request without Host.
Request get(std::string target, std::string host = "127.0.0.1:8080") {
    Request request{http::verb::get, target, 11};
    if (!host.empty()) request.set(http::field::host, host);
    return request;
}

// An empty origin sends no Origin header, as a program other than a browser would. There is no
// Sec-WebSocket-Key, so this request suits refuseUpgrade but could not complete a real handshake.
Request upgrade(std::string host, std::string origin, std::string target = "/ws") {
    Request request = get(std::move(target), std::move(host));
    request.set(http::field::connection, "Upgrade");
    request.set(http::field::upgrade, "websocket");
    if (!origin.empty()) request.set(http::field::origin, origin);
    return request;
}

class WebRoutesTest : public ::testing::Test {
protected:
    FixedBackend backend;
    // An extra name without a port takes the panel's port, so panel.local is accepted with 8080,
    // while kiosk:9000 keeps its own port and is refused with 8080.
    HostPolicy policy{"127.0.0.1", 8080, {"panel.local", "kiosk:9000"}};
};

TEST_F(WebRoutesTest, ServesThePageItsFilesAndTheApi) {
    const struct {
        std::string target;
        std::string contentType;
        std::string bodyPiece;
    } cases[] = {
        {"/", "text/html; charset=utf-8", "<canvas"},
        {"/?from=bookmark", "text/html; charset=utf-8", "<canvas"},
        {"/panel.js", "text/javascript; charset=utf-8", "WebSocket"},
        {"/splash.js", "text/javascript; charset=utf-8", "class SplashEditor"},
        {"/favicon.svg", "image/svg+xml", "<svg"},
        {"/panel.css", "text/css; charset=utf-8", "@media"},
        {"/api/state", "application/json", "\"rows\":[\"Hello\",\"World\"]"},
        // User character 1 appears at codes 1 and 9 of the table.
        {"/api/glyphs", "application/json", "[[0,0,0,0,0,0,0,0],[31,0,0,0,0,0,0,31]"},
        // The degree sign is the ROM's code 0xDF.
        {"/api/charmap", "application/json", "[176,[223]]"},
    };
    // Each body is searched for one telling piece only, so pages and scripts can change freely as
    // long as that piece stays. The target with a query must give the same page as the bare path.
    for (const auto& [target, contentType, bodyPiece] : cases) {
        Response response = respond(get(target), backend, policy);
        EXPECT_EQ(response.result(), http::status::ok) << target;
        EXPECT_EQ(response[http::field::content_type], contentType) << target;
        EXPECT_NE(response.body().find(bodyPiece), std::string::npos) << target << ": " << response.body().substr(0, 200);
        // Other sites get no permission to read the panel.
        EXPECT_EQ(response.find(http::field::access_control_allow_origin), response.end()) << target;
    }
}

TEST_F(WebRoutesTest, UnknownPathsAndMethodsAreRefused) {
    EXPECT_EQ(respond(get("/secret"), backend, policy).result(), http::status::not_found);
    // The WebSocket path exists, but a plain GET there is told to upgrade instead of getting a
    // 404.
    EXPECT_EQ(respond(get("/ws"), backend, policy).result(), http::status::upgrade_required);
    // The path is a valid one, so only the method can cause the refusal.
    Request post = get("/api/state");
    post.method(http::verb::post);
    Response refused = respond(post, backend, policy);
    EXPECT_EQ(refused.result(), http::status::method_not_allowed);
    EXPECT_EQ(refused[http::field::allow], "GET, HEAD");
}

TEST_F(WebRoutesTest, OnlyThePanelsOwnHostNamesAreAnswered) {
    const struct {
        std::string host;
        bool allowed;
    } cases[] = {
        {"127.0.0.1:8080", true},   {"localhost:8080", true},  {"LocalHost:8080", true},
        {"[::1]:8080", true},       {"panel.local:8080", true}, {"kiosk:9000", true},
        {"127.0.0.1", false},       {"localhost:8081", false}, {"evil.example:8080", false},
        {"kiosk:8080", false},      {"", false},               {"127.0.0.1:8080.evil.example", false},
    };
    for (const auto& [host, allowed] : cases) {
        // A foreign Host gets 421 on both ways in. The comparison covers the whole value, port
        // included: a missing port, another port or a longer name that merely begins with an
        // allowed one all fail.
        auto expected = allowed ? http::status::ok : http::status::misdirected_request;
        EXPECT_EQ(respond(get("/api/state", host), backend, policy).result(), expected) << "Host: " << host;
        // No Origin is sent, so the Host header alone decides the outcome.
        std::optional<Response> refusal = refuseUpgrade(upgrade(host, ""), policy);
        if (allowed) {
            EXPECT_FALSE(refusal) << "Host: " << host;
        } else {
            // Must be an ASSERT, because the next line dereferences the optional.
            ASSERT_TRUE(refusal) << "Host: " << host;
            EXPECT_EQ(refusal->result(), http::status::misdirected_request) << "Host: " << host;
        }
    }
}

TEST_F(WebRoutesTest, UpgradeNeedsThePanelsOwnOriginWhenOneIsGiven) {
    const struct {
        std::string host;
        std::string origin;
        // Empty when the upgrade may go ahead, otherwise the status of the refusal.
        std::optional<http::status> refusal;
    } cases[] = {
        {"127.0.0.1:8080", "", std::nullopt},  // a program, not a page
        {"127.0.0.1:8080", "http://127.0.0.1:8080", std::nullopt},
        {"localhost:8080", "http://LOCALHOST:8080", std::nullopt},
        {"localhost:8080", "http://127.0.0.1:8080", http::status::forbidden},
        {"127.0.0.1:8080", "http://evil.example", http::status::forbidden},
        {"127.0.0.1:8080", "https://127.0.0.1:8080", http::status::forbidden},
        {"127.0.0.1:8080", "null", http::status::forbidden},
        {"evil.example:8080", "http://evil.example:8080", http::status::misdirected_request},
    };
    for (const auto& [host, origin, expected] : cases) {
        std::optional<Response> refusal = refuseUpgrade(upgrade(host, origin), policy);
        EXPECT_EQ(refusal ? std::optional(refusal->result()) : std::nullopt, expected) << host << " from " << origin;
    }
    // Host and origin pass here, so the 404 comes from the path alone.
    std::optional<Response> elsewhere = refuseUpgrade(upgrade("127.0.0.1:8080", "", "/other"), policy);
    ASSERT_TRUE(elsewhere);
    EXPECT_EQ(elsewhere->result(), http::status::not_found);
}

// Browsers omit the default HTTP port from the Host header, so a bare name counts as port 80. With
// the panel on 8080 the same bare name is refused.
TEST(HostPolicy, PortEightyMayBeLeftOut) {
    HostPolicy policy("127.0.0.1", 80);
    EXPECT_TRUE(policy.hostAllowed("localhost"));
    EXPECT_TRUE(policy.hostAllowed("localhost:80"));
    EXPECT_FALSE(HostPolicy("127.0.0.1", 8080).hostAllowed("localhost"));
}

TEST(HostPolicy, BareAndBracketedIpv6AddressesTakeThePortAfterTheBracket) {
    for (const char* listen : {"::1", "[::1]"}) {
        // The bare fe80::2 takes port 8080, whereas the bracketed fe80::3 brings its own 9000.
        // Both spellings of the listening address must give the same answers.
        HostPolicy policy(listen, 8080, {"fe80::2", "[fe80::3]:9000"});
        // Without brackets, ::1:8080 could itself be read as an IPv6 address, so it is refused.
        const struct {
            std::string host;
            bool allowed;
        } cases[] = {
            {"[::1]:8080", true},  {"[fe80::2]:8080", true}, {"[FE80::3]:9000", true},
            {"::1", false},        {"::1:8080", false},      {"[::1]", false},
            {"fe80::2", false},    {"[fe80::3]:8080", false},
        };
        for (const auto& [host, allowed] : cases) EXPECT_EQ(policy.hostAllowed(host), allowed) << listen << " " << host;
    }
    // Port 80 allows the port to be dropped, but not the brackets.
    EXPECT_TRUE(HostPolicy("::1", 80).hostAllowed("[::1]"));
    EXPECT_FALSE(HostPolicy("::1", 80).hostAllowed("::1"));
}

}  // namespace
}  // namespace zel::web
