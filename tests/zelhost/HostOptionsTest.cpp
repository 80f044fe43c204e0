#include <gtest/gtest.h>

#include "zelhost/HostOptions.h"

namespace zel {
namespace {

TEST(HostOptions, DefaultsAreLoopbackPort10000WithTray) {
    HostOptionsResult parsed = parseHostOptions({});
    ASSERT_TRUE(parsed.options);
    EXPECT_EQ(parsed.options->port, 10000);
    EXPECT_EQ(parsed.options->listenAddress, "127.0.0.1");
    EXPECT_FALSE(parsed.options->noTray);
    EXPECT_EQ(parsed.options->simulate, SimulatedMode::None);
    EXPECT_EQ(parsed.options->debugLevel, 0);
    EXPECT_EQ(parsed.options->maxClients, 256);
}

TEST(HostOptions, ReadsEveryOptionInBothSpellings) {
    HostOptionsResult parsed = parseHostOptions(
        {"--port", "10500", "--listen=0.0.0.0", "--no-tray", "--simulate=flasher", "--debug", "2", "--wait",
         "--max-clients=8"});
    ASSERT_TRUE(parsed.options) << parsed.error;
    EXPECT_EQ(parsed.options->port, 10500);
    EXPECT_EQ(parsed.options->listenAddress, "0.0.0.0");
    EXPECT_TRUE(parsed.options->noTray);
    EXPECT_EQ(parsed.options->simulate, SimulatedMode::Flasher);
    EXPECT_EQ(parsed.options->debugLevel, 2);
    EXPECT_TRUE(parsed.options->waitForModule);
    EXPECT_EQ(parsed.options->maxClients, 8);

    EXPECT_EQ(parseHostOptions({"--simulate"}).options->simulate, SimulatedMode::Keyboard);
    // Port 0 lets the system pick a free port.
    EXPECT_EQ(parseHostOptions({"--port=0"}).options->port, 0);
}

TEST(HostOptions, WebPanelIsOffUnlessAskedForAndListensOnLoopbackByDefault) {
    EXPECT_FALSE(parseHostOptions({}).options->httpPort);

    HostOptions portOnly = *parseHostOptions({"--http", "8080"}).options;
    EXPECT_EQ(portOnly.httpPort, 8080);
    EXPECT_EQ(portOnly.httpAddress, "127.0.0.1");

    HostOptions withAddress =
        *parseHostOptions({"--http=[::1]:0", "--http-host", "panel.local", "--http-host=kiosk:9000"}).options;
    EXPECT_EQ(withAddress.httpPort, 0);
    EXPECT_EQ(withAddress.httpAddress, "[::1]");
    EXPECT_EQ(withAddress.httpHosts, (std::vector<std::string>{"panel.local", "kiosk:9000"}));
}

TEST(HostOptions, UsageErrorsNameTheOptionAndWhatIsWrong) {
    const std::string portRange = "--port needs a TCP port from 0 to 65535";
    const struct {
        std::vector<std::string> arguments;
        std::string error;
    } cases[] = {
        {{"--port"}, portRange},
        {{"--port", "-1"}, portRange},
        {{"--port", "65536"}, portRange},
        {{"--port", "12x"}, portRange},
        {{"--debug", "9"}, "--debug needs a level from 0 to 5"},
        {{"--max-clients=0"}, "--max-clients needs a number from 1 to 100000"},
        {{"--simulate=usb"}, "--simulate takes keyboard or flasher, not 'usb'"},
        {{"--listen="}, "--listen needs an IPv4 address, e.g. 0.0.0.0"},
        {{"--http"}, "--http needs [ADDR:]PORT, e.g. 8080 or 127.0.0.1:8080"},
        {{"--http", "127.0.0.1:"}, "--http needs [ADDR:]PORT, e.g. 8080 or 127.0.0.1:8080"},
        {{"--http", ":8080"}, "--http needs [ADDR:]PORT, e.g. 8080 or 127.0.0.1:8080"},
        {{"--http", "70000"}, "--http needs [ADDR:]PORT, e.g. 8080 or 127.0.0.1:8080"},
        {{"--http-host="}, "--http-host needs a host name, e.g. panel.local"},
        {{"--bogus"}, "unknown option '--bogus'"},
        {{"--no-tray", "extra"}, "unknown option 'extra'"},
    };
    for (const auto& [arguments, error] : cases) {
        HostOptionsResult parsed = parseHostOptions(arguments);
        EXPECT_FALSE(parsed.options) << arguments.back();
        EXPECT_EQ(parsed.error, error) << arguments.back();
    }
}

}  // namespace
}  // namespace zel
