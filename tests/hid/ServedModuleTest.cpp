/*
 * Checks which of the modules found on the bus is taken again once the one in use has been lost.
 * Each look is a list of interfaces that survey() turns into the HidSurvey handed to pick(), and
 * the selection that comes back is compared by node, messages and refused nodes. The order of
 * calls matters: serve() names the module to wait for, and the picks after it build on one
 * another, since what an earlier look showed decides whether a module counts as older or as newly
 * appeared. The first two tests work after serve(); the last covers the state before it and after
 * forget().
 */
#include "hid/ServedModule.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "support/LogCapture.h"

namespace zel {
namespace {

// One matching interface as a look sees it.
struct Seen {
    std::string node;
    std::string usbPath;
    std::string serial;
    // An errno value from trying to open the node, such as EACCES; 0 means it opened.
    int openError = 0;
};

// Builds fresh HidDeviceInfo objects on every call, so successive looks share values only and
// whatever a ServedModule remembers must come from its own state.
HidSurvey survey(const std::vector<Seen>& interfaces) {
    HidSurvey result;
    for (const Seen& seen : interfaces) {
        auto info = std::make_unique<HidDeviceInfo>();
        info->devicePath = seen.node;
        info->usbPath = seen.usbPath;
        info->serialNumber = seen.serial;
        // The entry takes over the info, so `info` is empty from here on.
        result.matching.push_back({std::move(info), seen.openError});
    }
    return result;
}

struct Look {
    std::vector<Seen> present;
    std::string picked;  // the node picked, empty for none
};

struct Case {
    const char* what;
    Seen served;
    std::vector<Look> looks;  // after the loss, in order
    bool movedLine = false;   // the log says a module was taken on another port
};

TEST(ServedModuleTest, AfterTheLossOnlyTheServedModuleOrOneMovedAloneIsTaken) {
    // Both start on the same node and port and differ only in the serial, which settles whether
    // the serial or the port identifies the module.
    const Seen plainA{"hidraw0", "1-1", ""};
    const Seen serialA{"hidraw0", "1-1", "A"};
    // In the case of the move beside an older module, look 1 shows only port 1-2, so nothing is
    // picked; look 2 adds port 1-5, the single newcomer, and hidraw3 is taken. A new node number
    // alone makes no newcomer: hidraw3 on port 1-2 is still the older module.
    const std::vector<Case> cases = {
        {"back under another node number", plainA, {{{{"hidraw5", "1-1", ""}}, "hidraw5"}}},
        {"an older module is passed over for the served one",
         plainA,
         {{{{"hidraw1", "1-2", ""}}, ""}, {{{"hidraw1", "1-2", ""}, {"hidraw4", "1-1", ""}}, "hidraw4"}}},
        {"an older module is never taken, however long the wait",
         plainA,
         {{{{"hidraw1", "1-2", ""}}, ""}, {{{"hidraw1", "1-2", ""}}, ""}, {{{"hidraw3", "1-2", ""}}, ""}}},
        {"moved to another port while nothing else appeared",
         plainA,
         {{{}, ""}, {{{"hidraw3", "1-5", ""}}, "hidraw3"}},
         true},
        {"moved to another port, beside an older module",
         plainA,
         {{{{"hidraw1", "1-2", ""}}, ""}, {{{"hidraw1", "1-2", ""}, {"hidraw3", "1-5", ""}}, "hidraw3"}},
         true},
        {"two appeared after the loss: neither",
         plainA,
         {{{}, ""}, {{{"hidraw3", "1-5", ""}, {"hidraw4", "1-6", ""}}, ""}}},
        {"...and when one of them leaves, the other",
         plainA,
         {{{}, ""}, {{{"hidraw3", "1-5", ""}, {"hidraw4", "1-6", ""}}, ""}, {{{"hidraw4", "1-6", ""}}, "hidraw4"}},
         true},
        {"a newcomer with another serial is another module", serialA, {{{}, ""}, {{{"hidraw3", "1-5", "B"}}, ""}}},
        {"the serial decides over the port",
         serialA,
         {{{{"hidraw1", "1-1", "B"}}, ""}, {{{"hidraw1", "1-1", "B"}, {"hidraw2", "1-7", "A"}}, "hidraw2"}}},
        {"without a serial (flasher mode) the port decides", serialA, {{{{"hidraw2", "1-1", ""}}, "hidraw2"}}},
        {"its node refuses the open: wait for it, take nothing else",
         plainA,
         {{{{"hidraw6", "1-1", "", EACCES}, {"hidraw7", "1-5", ""}}, ""},
          {{{"hidraw6", "1-1", ""}, {"hidraw7", "1-5", ""}}, "hidraw6"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test::LogCapture log;
        // Made anew for each case, but kept across its looks, which depend on that memory.
        ServedModule served;
        HidDeviceInfo module;
        module.devicePath = c.served.node;
        module.usbPath = c.served.usbPath;
        module.serialNumber = c.served.serial;
        served.serve(module);
        for (std::size_t i = 0; i < c.looks.size(); ++i) {
            HidSelection selection = served.pick(survey(c.looks[i].present));
            EXPECT_EQ(selection.device ? selection.device->devicePath : "", c.looks[i].picked) << "look " << i;
            // A pick carries no messages, and a refusal carries at least one.
            EXPECT_EQ(selection.device == nullptr, !selection.messages.empty()) << "look " << i;
        }
        EXPECT_EQ(log.count("as the one served before"), c.movedLine ? 1 : 0) << log.text();
    }
}

TEST(ServedModuleTest, TheLinesSayWhichModuleIsAwaitedAndWhyOthersAreLeftAlone) {
    HidDeviceInfo module;
    module.devicePath = "/dev/hidraw0";
    module.usbPath = "1-1";
    ServedModule served;
    served.serve(module);
    // The served module is present on port 1-1 but cannot be opened, so it is awaited and its node
    // reported as denied.
    HidSelection waiting = served.pick(survey({{"/dev/hidraw1", "1-2", ""}, {"/dev/hidraw6", "1-1", "", EACCES}}));
    EXPECT_FALSE(waiting.device);
    EXPECT_EQ(waiting.messages,
              (std::vector<std::string>{
                  "Waiting for the module served before (USB port 1-1)",
                  "Leaving alone the module on USB port 1-2: it was there before the served one went away"}));
    EXPECT_EQ(waiting.deniedNodes, std::vector<std::string>{"/dev/hidraw6"});

    // A second object, because the first already remembers a look; with nothing present the
    // general line appears instead of the waiting one.
    ServedModule alone;
    alone.serve(module);
    EXPECT_EQ(alone.pick(survey({})).messages,
              std::vector<std::string>{"No device found - set the -manuf, -product, -vendor, -pid propperly:"});
}

TEST(ServedModuleTest, UntilAModuleIsServedExactlyOneIsPicked) {
    ServedModule served;
    EXPECT_EQ(served.pick(survey({{"hidraw0", "1-1", ""}})).device->devicePath, "hidraw0");
    // Picking hidraw0 above did not make it the served module: only serve() does, so two
    // candidates are still too many.
    HidSelection two = served.pick(survey({{"hidraw0", "1-1", ""}, {"hidraw1", "1-2", ""}}));
    EXPECT_FALSE(two.device);
    EXPECT_EQ(two.messages.front(), "Too many devices - set the -manuf, -product, -vendor, -pid propperly:");

    HidDeviceInfo module;
    module.usbPath = "1-1";
    served.serve(module);
    // Without this, port 1-2 would count as an older module and be left alone.
    served.forget();
    EXPECT_EQ(served.pick(survey({{"hidraw1", "1-2", ""}})).device->devicePath, "hidraw1");
}

}  // namespace
}  // namespace zel
