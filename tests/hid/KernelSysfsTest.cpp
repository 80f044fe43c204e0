/*
 * Replays recorded sysfs trees from text fixtures into temporary folders and holds two pieces of
 * code against them. One test puts a socket where the hidraw node belongs and compares the
 * finder's choice with the values in kRecordings. The other lets zelsim write a tree of its own
 * and compares selected files of both. SysfsFiles carries a tree between disk and memory:
 * rebuild() fills its map while writing the folder, read() fills it from a folder already written.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "SeqpacketPeer.h"
#include "hid/HidDeviceFinder.h"
#include "hid/SysfsLayout.h"
#include "support/TempDir.h"
#include "zelsim/ModuleIdentity.h"

// The kernel's own sysfs tree of the module, recorded in the kernel test
// stage's guest (tests/kernel/record-sysfs): the finder must find the module
// in it, and zelsim must write what the finder reads the way the kernel does.

namespace zel {
namespace {

namespace fs = std::filesystem;
using sim::Mode;

// One pass from the left, so an escaped backslash followed by n gives a backslash and an n, not a
// line break. A lone backslash at the very end stays as it is.
std::string unescape(const std::string& text) {
    std::string plain;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 1 < text.size()) {
            ++i;
            plain += text[i] == 'n' ? '\n' : text[i];
        } else {
            plain += text[i];
        }
    }
    return plain;
}

// Two digits make one byte: "05ff" gives 05 and FF. An odd last digit is dropped, and std::stoi
// throws on a pair it cannot convert, such as "zz".
std::string unhex(const std::string& digits) {
    std::string bytes;
    for (std::size_t i = 0; i + 1 < digits.size(); i += 2) {
        bytes += static_cast<char>(std::stoi(digits.substr(i, 2), nullptr, 16));
    }
    return bytes;
}

// A sysfs tree's files by their paths below "/".
struct SysfsFiles {
    std::map<std::string, std::string> files;

    // A recorded tree, rebuilt under `root`.
    static SysfsFiles rebuild(const std::string& name, const std::string& root) {
        SysfsFiles tree;
        std::ifstream fixture(std::string(ZEL_KERNEL_SYSFS_DIR) + "/" + name);
        // ASSERT_TRUE cannot be used in a function that returns a value. Without the fixture the
        // loop reads nothing and an empty tree comes back.
        EXPECT_TRUE(fixture) << name;
        std::string line;
        while (std::getline(fixture, line)) {
            std::istringstream fields(line);
            std::string kind, path, value;
            fields >> kind >> path;
            std::getline(fields >> std::ws, value);
            if (kind.empty() || kind[0] == '#') continue;
            // Recorded paths must be relative: operator/ discards `root` when its right side
            // starts with a slash.
            const fs::path place = fs::path(root) / path;
            fs::create_directories(place.parent_path());
            if (kind == "link") {
                // The target need not exist yet, so a link may be recorded before the folder it
                // points to. Links stay out of `files`, as they do in read().
                fs::create_directory_symlink(value, place);
                continue;
            }
            tree.files[path] = kind == "hex" ? unhex(value) : unescape(value);
            std::ofstream(place, std::ios::binary) << tree.files[path];
        }
        return tree;
    }

    // A tree as it stands under `root`.
    static SysfsFiles read(const std::string& root) {
        SysfsFiles tree;
        for (const auto& entry : fs::recursive_directory_iterator(root)) {
            // is_regular_file() follows links, so a link to a file has to be ruled out by itself.
            if (entry.is_symlink() || !entry.is_regular_file()) continue;
            std::ifstream in(entry.path(), std::ios::binary);
            std::stringstream content;
            content << in.rdbuf();
            tree.files[entry.path().lexically_relative(root).string()] = content.str();
        }
        return tree;
    }

    // The HID device's uevent: the one that holds HID_ID.
    std::string hidUevent() const {
        for (const auto& [path, content] : files) {
            if (path.ends_with("/uevent") && content.find("HID_ID=") != std::string::npos) return content;
        }
        ADD_FAILURE() << "no HID device's uevent";
        return {};
    }

    // The one recorded file whose path ends in `ending`.
    std::string file(const std::string& ending) const {
        for (const auto& [path, content] : files) {
            if (path.ends_with(ending)) return content;
        }
        ADD_FAILURE() << "no recorded file ends in " << ending;
        return {};
    }
};

// Splits at the first '=', so "A=b=c" gives A the value "b=c". Lines without '=' are dropped, and
// a repeated key keeps its last value.
std::map<std::string, std::string> ueventFields(const std::string& uevent) {
    std::map<std::string, std::string> fields;
    std::istringstream lines(uevent);
    std::string line;
    while (std::getline(lines, line)) {
        std::size_t equals = line.find('=');
        if (equals != std::string::npos) fields[line.substr(0, equals)] = line.substr(equals + 1);
    }
    return fields;
}

struct Recording {
    const char* fixture;
    Mode mode;
    std::uint16_t productId;
    const char* product;
    std::size_t reportLength;
};

const Recording kRecordings[] = {
    {"keyboard.txt", Mode::Keyboard, 0x0002, "ZEL-COR-20x2", 24},
    {"flasher.txt", Mode::Flasher, 0x0001, "ZEL-COR-20x2 Flasher", 37},
};

// GoogleTest finds this by argument-dependent lookup; without it a failure would show the struct's
// raw bytes.
void PrintTo(const Recording& recording, std::ostream* out) { *out << recording.fixture; }

class KernelSysfs : public ::testing::TestWithParam<Recording> {};

TEST_P(KernelSysfs, TheFinderSelectsTheModuleInTheKernelsTree) {
    const Recording& recording = GetParam();
    test::TempDir root;
    SysfsFiles::rebuild(recording.fixture, root.path());
    fs::create_directories(root.file("dev"));
    test::SeqpacketPeer node(root.file("dev/hidraw0"));
    ASSERT_TRUE(node.listening());

    HidDeviceFinder finder(root.path());
    // Both product names go in for either recording, so the checks on productId and product below
    // show which mode was found.
    HidSelection selection = finder.choose({"ORVANT INC", "ZEL-COR-20x2", "ZEL-COR-20x2 Flasher", 0x04D8, {}});
    ASSERT_NE(selection.device, nullptr) << ::testing::PrintToString(selection.messages);
    const HidDeviceInfo& found = *selection.device;
    EXPECT_EQ(found.devicePath, root.file("dev/hidraw0"));
    EXPECT_EQ(found.vendorId, 0x04D8);
    EXPECT_EQ(found.productId, recording.productId);
    EXPECT_EQ(found.manufacturer, "ORVANT INC");
    EXPECT_EQ(found.product, recording.product);
    EXPECT_EQ(found.usbPath, "1-1");
    EXPECT_EQ(found.capabilities.inputReportLength, recording.reportLength);
    EXPECT_EQ(found.capabilities.outputReportLength, recording.reportLength);
}

TEST_P(KernelSysfs, ZelsimWritesWhatTheFinderReadsAsTheKernelDoes) {
    const Recording& recording = GetParam();
    test::TempDir kernelRoot;
    test::TempDir zelsimRoot;
    SysfsFiles kernel = SysfsFiles::rebuild(recording.fixture, kernelRoot.path());
    std::string error;
    ASSERT_TRUE(writeSysfsHidInterface(zelsimRoot.path(), sim::moduleInterface(recording.mode, 1), &error)) << error;
    SysfsFiles zelsim = SysfsFiles::read(zelsimRoot.path());

    for (const char* attribute : {"/idVendor", "/idProduct", "/manufacturer", "/product", "/report_descriptor"}) {
        // A file missing on both sides would compare equal as two empty strings, but file() has
        // then already failed the test.
        EXPECT_EQ(zelsim.file(attribute), kernel.file(attribute)) << attribute;
    }
    // The HID device's uevent, field by field; the controller's PCI address in
    // HID_PHYS ("usb-0000:00:04.0-1/input0") is the machine's, not the module's.
    std::map<std::string, std::string> kernelFields = ueventFields(kernel.hidUevent());
    std::map<std::string, std::string> zelsimFields = ueventFields(zelsim.hidUevent());
    for (auto* fields : {&kernelFields, &zelsimFields}) {
        // A missing field is added empty here and then stopped by the prefix check.
        std::string& phys = (*fields)["HID_PHYS"];
        ASSERT_EQ(phys.rfind("usb-", 0), 0u) << phys;
        // Only the literal's length counts, 16 characters: "usb-0000:00:04.0-1/input0" becomes
        // "-1/input0", which keeps the port and the interface.
        phys.erase(0, std::string("usb-0000:00:00.0").size());
    }
    EXPECT_EQ(zelsimFields, kernelFields);
}

// Test names must be unique within the suite, so a second recording of the same mode would need a
// name of its own.
INSTANTIATE_TEST_SUITE_P(Recorded, KernelSysfs, ::testing::ValuesIn(kRecordings),
                         [](const auto& info) { return info.param.mode == Mode::Keyboard ? "Keyboard" : "Flasher"; });

}  // namespace
}  // namespace zel
