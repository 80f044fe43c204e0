// The web panel in a real browser: Debian's chromium, driven by puppeteer-core
// from node (panel-browser-test.js), against zelsim and zelhost --http as
// processes. Skipped when chromium, node or the node modules are missing
// (scripts/setup installs them).
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <regex>

#include "support/Conditions.h"
#include "zelhost/HostTestSupport.h"

namespace zel::test {
namespace {

const std::string kChromium = "/usr/bin/chromium";
const std::string kNode = ZEL_TEST_NODE;
const std::string kScriptDir = ZEL_WEB_TEST_DIR;

// Why the browser test cannot run here; empty when it can.
std::string missingTool() {
    if (!std::filesystem::exists(kChromium)) return kChromium + " is not installed";
    if (kNode.empty() || !std::filesystem::exists(kNode)) return "node is not installed";
    if (!std::filesystem::exists(kScriptDir + "/node_modules/puppeteer-core")) {
        return "tests/web/node_modules is missing (run scripts/setup)";
    }
    return {};
}

class WebBrowserTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (std::string missing = missingTool(); !missing.empty()) GTEST_SKIP() << missing;
        model = std::make_unique<ModelProcess>();
        ASSERT_EQ(model->failure(), "");
    }

    void startHost(std::vector<std::string> moreArguments) {
        moreArguments.insert(moreArguments.begin(), {"--http", "0"});
        host = HostProcess::plainService(model->root(), moreArguments);
        // The line server is told first: it listens before the module is opened, the web panel after.
        tcpPort = host->waitForPort();
        ASSERT_NE(tcpPort, 0) << host->process().output();
        auto started = host->process().waitForLine("Web panel started: http://127.0.0.1:", 15s * kSlowdown);
        ASSERT_TRUE(started) << host->process().output();
        std::smatch port;
        ASSERT_TRUE(std::regex_search(*started, port, std::regex(":([0-9]+)/$")));
        webPort = port[1];
        ASSERT_TRUE(host->waitUntilAttached(tcpPort)) << host->process().output();
    }

    void TearDown() override {
        if (host) {
            host->process().signal(SIGTERM);
            host->process().wait();
        }
    }

    // Runs one scenario of the browser script against a zelhost started with
    // `hostArguments` besides --http; its output on failure.
    void runScenario(const std::string& scenario, std::vector<std::string> hostArguments = {}) {
        ASSERT_NO_FATAL_FAILURE(startHost(std::move(hostArguments)));
        std::vector<std::string> arguments = {kScriptDir + "/panel-browser-test.js", scenario, webPort,
                                              std::to_string(tcpPort), model->root() + "/control"};
        if (const char* shot = std::getenv("ZEL_WEB_SCREENSHOT"); shot != nullptr && scenario == "page") {
            arguments.push_back(shot);
        }
        ChildProcess browser(kNode, arguments, {"ZEL_TEST_SLOWDOWN=" + std::to_string(kSlowdown)});
        ASSERT_TRUE(browser.started()) << browser.error();
        std::optional<int> status = browser.wait(std::chrono::seconds(120 * kSlowdown));
        EXPECT_EQ(status, 0) << browser.output() << "\nzelhost wrote:\n" << host->process().output();
        EXPECT_NE(browser.output().find("browser test passed"), std::string::npos) << browser.output();
    }

    std::unique_ptr<ModelProcess> model;
    std::unique_ptr<HostProcess> host;
    std::string webPort;
    std::uint16_t tcpPort = 0;
};

TEST_F(WebBrowserTest, PageShowsTheModuleFollowsOtherClientsAndDrivesIt) { runScenario("page"); }

TEST_F(WebBrowserTest, ForeignHostsOriginsAndOversizedMessagesAreRefusedWhileTcpClientsAreServed) {
    runScenario("security");
}

TEST_F(WebBrowserTest, AwayAndFlasherModeAreShownFromTheFirstMomentWithNothingToSend) { runScenario("module"); }

TEST_F(WebBrowserTest, ADroppedPageSaysWhyAndComesBackByItselfWithGrowingPauses) {
    runScenario("reconnect", {"--max-clients", "1"});
}

TEST_F(WebBrowserTest, ARowIsSentWholeSoTheDisplayShowsExactlyTheBox) { runScenario("rows"); }

TEST_F(WebBrowserTest, EditorsIconAndLayoutHoldTogether) { runScenario("details"); }

}  // namespace
}  // namespace zel::test
