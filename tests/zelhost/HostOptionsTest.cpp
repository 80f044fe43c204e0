/*
 * Checks, without starting a process, how command-line words become host options and how the
 * client limit is then fitted to a number of open descriptors. parseHostOptions yields either a
 * set of options or an error text; fitClientsToDescriptors takes the parsed options and a limit
 * passed in as a plain number, so the tests need not change the machine's own limit. The error
 * cases are tables of arguments with exact messages, so a change of wording in either function has
 * to be made here too.
 */
#include <gtest/gtest.h>

#include "zelhost/ClientBudget.h"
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
    // A value may be the next argument or follow "="; the list mixes both forms. --no-tray and
    // --wait stand between them to show that a flag leaves the argument after it alone.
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

    // Without a value --simulate means the keyboard, which differs from leaving the option out:
    // that gives SimulatedMode::None.
    EXPECT_EQ(parseHostOptions({"--simulate"}).options->simulate, SimulatedMode::Keyboard);
    // Port 0 lets the system pick a free port.
    EXPECT_EQ(parseHostOptions({"--port=0"}).options->port, 0);
}

TEST(HostOptions, WebPanelIsOffUnlessAskedForAndListensOnLoopbackByDefault) {
    EXPECT_FALSE(parseHostOptions({}).options->httpPort);

    HostOptions portOnly = *parseHostOptions({"--http", "8080"}).options;
    EXPECT_EQ(portOnly.httpPort, 8080);
    EXPECT_EQ(portOnly.httpAddress, "127.0.0.1");

    // The address here has colons of its own, so the brackets mark where it ends; they stay in
    // httpAddress. --http-host adds to a list at each use, in the order given, and a port after
    // the name is kept as part of the text.
    HostOptions withAddress =
        *parseHostOptions({"--http=[::1]:0", "--http-host", "panel.local", "--http-host=kiosk:9000"}).options;
    EXPECT_EQ(withAddress.httpPort, 0);
    EXPECT_EQ(withAddress.httpAddress, "[::1]");
    EXPECT_EQ(withAddress.httpHosts, (std::vector<std::string>{"panel.local", "kiosk:9000"}));
}

TEST(HostOptions, UsageErrorsNameTheOptionAndWhatIsWrong) {
    const std::string portRange = "--port needs a TCP port from 0 to 65535";
    // For --port the rows cover a missing value, one below the range, one just above it and digits
    // followed by a letter. In the last row --no-tray takes no value, so 'extra' is read as an
    // option in its own right.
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
        {{"--listen="}, "--listen needs an IP address, e.g. 0.0.0.0 or ::"},
        {{"--http"}, "--http needs [ADDR:]PORT, e.g. 8080 or 127.0.0.1:8080"},
        {{"--http", "127.0.0.1:"}, "--http needs [ADDR:]PORT, e.g. 8080 or 127.0.0.1:8080"},
        {{"--http", ":8080"}, "--http needs [ADDR:]PORT, e.g. 8080 or 127.0.0.1:8080"},
        {{"--http", "70000"}, "--http needs [ADDR:]PORT, e.g. 8080 or 127.0.0.1:8080"},
        {{"--http-host="}, "--http-host needs a host name, e.g. panel.local"},
        {{"--echo-lines"}, "--echo-lines takes on or off"},
        {{"--echo-lines", "no"}, "--echo-lines takes on or off"},
        {{"--bogus"}, "unknown option '--bogus'"},
        {{"--no-tray", "extra"}, "unknown option 'extra'"},
    };
    for (const auto& [arguments, error] : cases) {
        HostOptionsResult parsed = parseHostOptions(arguments);
        EXPECT_FALSE(parsed.options) << arguments.back();
        EXPECT_EQ(parsed.error, error) << arguments.back();
    }
}

// A client costs 1 descriptor, a browser too, and 64 stay for the rest.
TEST(ClientBudget, AnAskedNumberThatDoesNotFitIsAnErrorTheDefaultIsLowered) {
    const std::string raise = "raise it with ulimit -n, or LimitNOFILE= in the service's unit";
    // With a limit of 1024, 960 + 64 fits exactly and 961 is one too many. A default that is too
    // large is lowered with a notice, but at a limit of 64 nothing is left, 64 - 64 = 0, so even
    // the default is an error. The 0 in the error rows is a filler that is not compared.
    const struct {
        std::vector<std::string> arguments;
        std::uint64_t limit;
        int maxClients;
        std::string lowered;
        std::string error;
    } cases[] = {
        {{}, 1024, 256, "", ""},
        {{"--max-clients", "960"}, 1024, 960, "", ""},
        {{"--max-clients", "961"}, 1024, 0, "",
         "--max-clients 961 needs 1025 open descriptors, but the limit is 1024: ask for at most 960, or " + raise},
        {{"--http", "8080", "--max-clients", "960"}, 1024, 960, "", ""},
        {{"--max-clients", "10000"}, 16384, 10000, "", ""},
        {{}, 256, 192, "Clients limited to 192 (not 256): the limit of 256 open descriptors holds no more; " + raise, ""},
        {{}, 64, 0, "", "the limit of 64 open descriptors leaves none for clients (" + raise + ")"},
        {{"--max-clients", "100000"}, 1048576, 100000, "", ""},
    };
    for (const auto& c : cases) {
        HostOptionsResult parsed = parseHostOptions(c.arguments);
        ASSERT_TRUE(parsed.options) << parsed.error;
        // Parsing succeeds for each row because the numbers are within the option's own range; a
        // conflict with the descriptor limit shows only at this step.
        ClientBudget budget = fitClientsToDescriptors(*parsed.options, c.limit);
        std::string what = std::to_string(c.limit) + (c.arguments.empty() ? "" : " " + c.arguments.back());
        // Both texts are compared in every row, so a number that fits must leave the error and the
        // notice empty.
        EXPECT_EQ(budget.error, c.error) << what;
        EXPECT_EQ(budget.lowered, c.lowered) << what;
        if (c.error.empty()) {
            EXPECT_EQ(budget.maxClients, c.maxClients) << what;
        }
    }
}

}  // namespace
}  // namespace zel
