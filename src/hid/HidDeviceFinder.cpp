/*
 * Finds hidraw devices that match search criteria by reading sysfs under a root directory, and
 * picks one to use. survey does the walk: it lists the hidraw entries, reads an identity for those
 * not ruled out by name, filters them and tries to open the nodes that pass, gathering messages
 * rather than printing them. collect prints those messages and moves the usable records into a
 * shared list. choose passes the survey to selectOnlyCandidate, which demands exactly one usable
 * device, and adds permission hints; select prints the outcome and returns the record, which open
 * then wraps in a HidPort.
 */
#include "hid/HidDeviceFinder.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdarg>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <span>
#include <sstream>
#include <string_view>
#include <system_error>
#include <utility>

#include "hid/HidDeviceOpen.h"
#include "hid/HidRoot.h"
#include "hid/ReportDescriptor.h"
#include "runtime/DebugLog.h"
#include "runtime/PrintableText.h"
#include "runtime/StringFormat.h"

namespace zel {
namespace fs = std::filesystem;
namespace {

constexpr std::size_t kLongestString = 255;
// Stands in for a manufacturer or product text that could not be read. passesFilter compares it
// like real text, so such a device matches only criteria that hold exactly this string.
constexpr const char* kNotPresent = "- not present -";
constexpr std::uint16_t kUsbBus = 0x0003;

// What the finder prints goes to standard output at once, whatever the log threshold.
void say(const char* format, ...) __attribute__((format(printf, 1, 2)));
void say(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::vprintf(format, args);
    va_end(args);
    std::fflush(stdout);
}

// An empty file gives an empty string, while one that cannot be opened or fails during reading
// gives nothing, so callers can tell the two apart.
std::optional<std::string> readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return std::nullopt;
    return content;
}

// Returns the text after "KEY=" on the first line that has it, possibly empty. The size test comes
// first so that line[key.size()] exists, and the '=' test keeps a key from matching a longer one
// that starts the same way.
std::optional<std::string> ueventValue(const std::string& uevent, const std::string& key) {
    std::istringstream lines(uevent);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.size() > key.size() && line.compare(0, key.size(), key) == 0 && line[key.size()] == '=') {
            return line.substr(key.size() + 1);
        }
    }
    return std::nullopt;
}

// sysfs holds the USB strings as UTF-8; the module's strings are UTF-16, narrowed
// code unit by code unit to the low byte, ending at the first unit whose low byte is 0.
std::string narrowUsbString(const std::string& utf8) {
    std::string text = utf8;
    // A sysfs attribute ends with a line feed that is not part of the device's string; one is
    // removed, since the criteria are compared for exact equality.
    if (!text.empty() && text.back() == '\n') text.pop_back();
    std::string narrow;
    // Returns false when the text is finished: at a unit whose low byte is 0, which is not stored,
    // or once the 255th byte has been stored.
    auto emitUnit = [&narrow](std::uint32_t unit) {
        if ((unit & 0xFF) == 0) return false;
        narrow += static_cast<char>(unit & 0xFF);
        return narrow.size() < kLongestString;
    };
    for (std::size_t i = 0; i < text.size();) {
        unsigned char lead = static_cast<unsigned char>(text[i]);
        // The lead byte tells how many continuation bytes follow, and the shifted mask keeps its
        // payload bits: C3 A9 gives extra 1, mask 1F, so 3, then 3 * 64 + 29 hex = E9, stored as
        // one byte.
        std::size_t extra = lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : lead >= 0xC0 ? 1 : 0;
        std::uint32_t point = extra == 0 ? lead : lead & (0x3F >> extra);
        // The bounds test must hold before the loop below reads text[i + k]. A sequence cut off by
        // the end of the text, or a stray continuation byte (80 to BF), is therefore invalid
        // without any further byte being read.
        bool valid = lead < 0x80 || (lead >= 0xC0 && i + extra < text.size());
        for (std::size_t k = 1; valid && k <= extra; ++k) {
            unsigned char next = static_cast<unsigned char>(text[i + k]);
            valid = (next & 0xC0) == 0x80;
            point = (point << 6) | (next & 0x3F);
        }
        if (!valid) {  // not UTF-8: take the byte as it is
            // Resetting extra to 0 makes the loop advance by this one byte, so the bytes after it
            // are decoded afresh.
            point = lead;
            extra = 0;
        }
        i += extra + 1;
        // Points above FFFF become a surrogate pair, each half narrowed by itself. U+1F600 gives
        // D83D and DE00: the first adds the byte 3D, the second has a low byte of 0 and ends the
        // text. The && keeps the second half from being added once the first has ended it.
        bool more = point > 0xFFFF ? emitUnit(0xD800 + ((point - 0x10000) >> 10)) &&
                                         emitUnit(0xDC00 + ((point - 0x10000) & 0x3FF))
                                   : emitUnit(point);
        if (!more) break;
    }
    return narrow;
}

// Each field is 32 bits wide because HID_ID writes vendor and product with eight digits;
// readIdentity narrows them to 16 bits.
struct HidIdFields {
    std::uint32_t bus = 0;
    std::uint32_t vendor = 0;
    std::uint32_t product = 0;
};

// The uevent's HID_ID value, "bus:vendor:product" in hexadecimal ("0003:000004D8:0000F7C4").
// Empty when a field is missing, not hexadecimal or too large.
std::optional<HidIdFields> parseHidId(std::string_view text) {
    HidIdFields fields;
    std::uint32_t* const targets[] = {&fields.bus, &fields.vendor, &fields.product};
    const char* position = text.data();
    const char* const end = text.data() + text.size();
    for (std::size_t i = 0; i < std::size(targets); ++i) {
        if (i != 0) {
            if (position == end || *position != ':') return std::nullopt;
            ++position;
        }
        // from_chars stops at the first character that is not a hex digit, so the next round has
        // to find the ':' there. It fails on an empty field and on a value that does not fit 32
        // bits.
        auto [next, failure] = std::from_chars(position, end, *targets[i], 16);
        if (failure != std::errc{}) return std::nullopt;
        position = next;
    }
    return fields;
}

struct Identity {
    std::uint16_t vendorId = 0;
    std::uint16_t productId = 0;
    std::string manufacturer = kNotPresent;
    std::string product = kNotPresent;
    std::string serialNumber;
    std::string usbPath;
    HidCapabilities capabilities;
};

// The USB device directory is the first one above the HID device that names a
// vendor; the walk stays inside the root's sys tree.
std::optional<fs::path> usbDeviceDirectory(const fs::path& hidDevice, const fs::path& sysTop) {
    // The walk looks at four directories at most, starting with the parent. For a HID device in
    // .../1-2/1-2:1.0/ the first is the interface 1-2:1.0, which has no idVendor, and the second
    // is 1-2, which has one and is returned.
    fs::path directory = hidDevice.parent_path();
    for (int level = 0; level < 4; ++level, directory = directory.parent_path()) {
        // The comparison is purely textual, so both paths must be canonical: with a symbolic link
        // left in either one, a directory inside the tree could appear to be outside it and end
        // the walk early.
        auto relative = directory.lexically_relative(sysTop);
        if (relative.empty() || *relative.begin() == "..") break;
        std::error_code ignored;
        if (fs::exists(directory / "idVendor", ignored)) return directory;
    }
    return std::nullopt;
}

// Reads the identity from sysfs alone, without opening the node: ids from the
// HID device's uevent, report lengths from its descriptor, strings and place
// from the USB device above it. The error is an errno value when even the ids
// cannot be read.
std::optional<Identity> readIdentity(const fs::path& hidrawEntry, const fs::path& sysTop, int& error) {
    std::error_code failure;
    // The "device" link is resolved to the real directory, because the parents of the link's own
    // path would not lead to the USB device.
    fs::path hidDevice = fs::canonical(hidrawEntry / "device", failure);
    if (failure) {
        error = failure.value();
        return std::nullopt;
    }
    std::optional<std::string> uevent = readFile(hidDevice / "uevent");
    std::optional<std::string> hidId = uevent ? ueventValue(*uevent, "HID_ID") : std::nullopt;
    std::optional<HidIdFields> ids = hidId ? parseHidId(*hidId) : std::nullopt;
    if (!ids) {
        // ENOENT stands for a uevent that could not be read, EINVAL for one without a usable
        // HID_ID.
        error = uevent ? EINVAL : ENOENT;
        return std::nullopt;
    }
    Identity identity;
    identity.vendorId = static_cast<std::uint16_t>(ids->vendor);
    identity.productId = static_cast<std::uint16_t>(ids->product);
    if (std::optional<std::string> descriptor = readFile(hidDevice / "report_descriptor")) {
        const std::string& raw = *descriptor;
        std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(raw.data()), raw.size());
        // A descriptor that is missing or cannot be parsed is not an error here: the capabilities
        // keep their defaults, and passesFilter decides on those.
        if (auto caps = parseReportDescriptor(bytes)) identity.capabilities = *caps;
    }
    // On another bus the strings keep their defaults and usbPath stays empty. Within USB each
    // string is read independently, so one absent file leaves the others intact.
    if (ids->bus == kUsbBus) {
        if (std::optional<fs::path> usb = usbDeviceDirectory(hidDevice, sysTop)) {
            if (auto text = readFile(*usb / "manufacturer")) identity.manufacturer = narrowUsbString(*text);
            if (auto text = readFile(*usb / "product")) identity.product = narrowUsbString(*text);
            if (auto text = readFile(*usb / "serial")) identity.serialNumber = narrowUsbString(*text);
            identity.usbPath = usb->filename().string();
        }
    }
    return identity;
}

// Only product ids 1 and 2 can pass, and each has its own product name and report length, which
// must be the same for input and output: 24 for id 2, 37 for id 1. All texts are compared exactly,
// including case.
bool passesFilter(const Identity& identity, const HidSearchCriteria& criteria) {
    if (identity.vendorId != criteria.vendorId || identity.manufacturer != criteria.manufacturer) return false;
    const HidCapabilities& caps = identity.capabilities;
    if (identity.productId == 2) {
        return identity.product == criteria.product && caps.inputReportLength == 24 && caps.outputReportLength == 24;
    }
    if (identity.productId == 1) {
        return identity.product == criteria.flasherProduct && caps.inputReportLength == 37 &&
               caps.outputReportLength == 37;
    }
    return false;
}

// hidraw entries in their kernel order: hidraw2 before hidraw10.
std::vector<std::string> hidrawNames(const fs::path& classDirectory, int& error) {
    std::vector<std::string> names;
    std::error_code failure;
    // The error_code overloads keep a vanishing or unreadable directory from throwing. An error in
    // the middle of the listing discards the names read so far, so the caller never works on a
    // partial list; error is left untouched on success.
    for (fs::directory_iterator it(classDirectory, failure), end; !failure && it != end; it.increment(failure)) {
        std::string name = it->path().filename().string();
        if (!name.empty() && name[0] != '.') names.push_back(name);
    }
    if (failure) {
        error = failure.value();
        return {};
    }
    std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
        return a.size() != b.size() ? a.size() < b.size() : a < b;
    });
    return names;
}

std::string nodePath(const std::string& root, const fs::path& hidrawEntry) {
    // The entry's own name serves unless the uevent gives a DEVNAME. An empty or absolute DEVNAME
    // yields an empty path, which survey records as EINVAL without trying to open anything.
    std::string devname = hidrawEntry.filename().string();
    if (auto uevent = readFile(hidrawEntry / "uevent")) {
        if (auto value = ueventValue(*uevent, "DEVNAME")) devname = *value;
    }
    if (devname.empty() || devname[0] == '/') return {};
    return pathUnderRoot(root, "/dev/" + devname);
}

// The hidraw name that --device stands for: the name itself, or the last part
// of the node's real path (a udev link leads to the node). A path is looked
// for under the root first, as every system path is.
std::string wantedHidrawName(const std::string& root, const std::string& device) {
    // A text without a slash is taken as the name, and an empty one stays empty, which survey
    // reads as no restriction.
    if (device.empty() || device.find('/') == std::string::npos) return device;
    std::vector<fs::path> places;
    if (device[0] == '/') {
        std::string underRoot = pathUnderRoot(root, device);
        if (!underRoot.empty()) places.emplace_back(underRoot);
    }
    places.emplace_back(device);
    for (const fs::path& place : places) {
        std::error_code failure;
        fs::path real = fs::canonical(place, failure);
        if (!failure) return real.filename().string();
    }
    // When neither place resolves, the last part of the path is used as it stands: /dev/hidraw3
    // still selects the sysfs entry hidraw3 even if the node itself is missing.
    return fs::path(device).filename().string();
}

}  // namespace

bool HidCandidate::denied() const { return openError == EACCES || openError == EPERM; }

HidDeviceFinder::HidDeviceFinder(std::string root) : root_(std::move(root)) {}

// Unlike select, this accepts any number of matches and prints no permission hints. A record the
// list does not take stays owned by its candidate and is freed when the survey goes away.
void HidDeviceFinder::collect(const HidSearchCriteria& criteria, LockedList<HidDeviceInfo>& list) {
    HidSurvey found = survey(criteria);
    printMessages(found.messages);
    for (HidCandidate& candidate : found.matching) {
        // Once added, the list's record is the one to delete (by whoever empties the list).
        if (candidate.openable() && list.add(candidate.device.get())) static_cast<void>(candidate.device.release());
    }
}

HidSurvey HidDeviceFinder::survey(const HidSearchCriteria& criteria) {
    HidSurvey result;
    const std::string root = root_.empty() ? hidRoot() : root_;
    const fs::path classDirectory = pathUnderRoot(root, "/sys/class/hidraw");
    std::error_code failure;
    // Resolved so that usbDeviceDirectory can compare it with the canonical device paths. A
    // failure here skips the listing and is then handled like a listing error.
    const fs::path sysTop = fs::canonical(pathUnderRoot(root, "/sys"), failure);
    int error = 0;
    std::vector<std::string> names = failure ? std::vector<std::string>{} : hidrawNames(classDirectory, error);
    if (failure) error = failure.value();
    // Without a hidraw device the kernel has no hidraw folder either: nothing to find, nothing failed.
    if (error == ENOENT) return result;
    if (error != 0) {
        result.messages.push_back(formatString("SetupDiGetClassDevs failed with error: %d", error));
        return result;
    }
    const std::string wanted = wantedHidrawName(root, criteria.device);
    for (const std::string& name : names) {
        if (!wanted.empty() && name != wanted) continue;
        const fs::path entry = classDirectory / name;
        int identityError = 0;
        std::optional<Identity> identity = readIdentity(entry, sysTop, identityError);
        if (!identity) {
            // Unplugged since the folder was read: no longer present, so not a failure.
            std::error_code ignored;
            // symlink_status examines the entry itself rather than its target, so an entry that is
            // still listed but whose device link is broken counts as a failure, not as unplugged.
            if (!fs::exists(fs::symlink_status(entry, ignored))) continue;
            result.messages.push_back(formatString("Error in HidD_GetAttributes failed with error: %d", identityError));
            // The survey stops at this entry, but matches found before it stay in the result.
            return result;
        }
        if (!passesFilter(*identity, criteria)) continue;

        const std::string path = nodePath(root, entry);
        // The node is opened just to learn whether that works; the descriptor is closed again
        // below, before the record is built.
        OpenedHidDevice opened = path.empty() ? OpenedHidDevice{UniqueFd(), false, EINVAL} : openHidDevice(path);
        if (!opened.fd.valid()) DebugLog::print(1, "   CreateFile failed with error: %d\n", opened.error);
        opened.fd.reset();

        auto info = std::make_unique<HidDeviceInfo>();
        info->manufacturer = identity->manufacturer;
        info->product = identity->product;
        info->vendorId = identity->vendorId;
        info->productId = identity->productId;
        info->devicePath = path;
        info->serialNumber = identity->serialNumber;
        info->usbPath = identity->usbPath;
        info->capabilities = identity->capabilities;
        result.matching.push_back({std::move(info), opened.fd.valid() ? 0 : opened.error});
    }
    return result;
}

// Takes the survey by value because it moves the messages and device records out of it. A device
// comes back only when exactly one is openable; otherwise the messages say why.
HidSelection selectOnlyCandidate(HidSurvey survey) {
    HidSelection selection;
    selection.messages = std::move(survey.messages);
    std::vector<std::unique_ptr<HidDeviceInfo>> openable;
    for (HidCandidate& candidate : survey.matching) {
        if (candidate.openable()) {
            openable.push_back(std::move(candidate.device));
        } else if (candidate.denied()) {
            // Denied nodes are kept apart from the openable ones, so they never make a choice
            // ambiguous. A candidate that failed to open for another reason appears in neither
            // group.
            selection.deniedNodes.push_back(candidate.device->devicePath);
        }
    }
    if (openable.size() == 1) {
        selection.device = std::move(openable.front());
        // With a device found, hints about other nodes that were denied would only distract, so
        // choose gets none to add.
        selection.deniedNodes.clear();
        return selection;
    }
    if (openable.empty()) {
        selection.messages.push_back("No device found - set the -manuf, -product, -vendor, -pid propperly:");
        return selection;
    }
    selection.messages.push_back("Too many devices - set the -manuf, -product, -vendor, -pid propperly:");
    std::string nodes;
    for (const auto& info : openable) {
        selection.messages.push_back(formatString("Manuf=%s product=%s vendor=%x pid=%x",
                                                  printableText(info->manufacturer).c_str(),
                                                  printableText(info->product).c_str(), info->vendorId,
                                                  info->productId));
        nodes += (nodes.empty() ? "" : " ") + info->devicePath;
    }
    selection.messages.push_back("Pick one with --device PATH (a hidraw node or its name): " + nodes);
    return selection;
}

std::unique_ptr<HidDeviceInfo> HidDeviceFinder::select(const std::string& manufacturer, const std::string& product,
                                                        const std::string& flasherProduct, std::uint16_t vendorId) {
    // The empty last field is the device, so this form considers all hidraw entries.
    return select(HidSearchCriteria{manufacturer, product, flasherProduct, vendorId, {}});
}

std::unique_ptr<HidDeviceInfo> HidDeviceFinder::select(const HidSearchCriteria& criteria) {
    HidSelection selection = choose(criteria);
    printMessages(selection.messages);
    return std::move(selection.device);
}

HidSelection HidDeviceFinder::choose(const HidSearchCriteria& criteria) {
    HidSelection selection = selectOnlyCandidate(survey(criteria));
    // The hints come after the survey's and the selection's messages. Nothing is printed here, so
    // a caller can show the result in its own way.
    for (const std::string& node : selection.deniedNodes) selection.messages.push_back(permissionHint(node));
    return selection;
}

void HidDeviceFinder::printMessages(const std::vector<std::string>& messages) {
    for (const std::string& message : messages) say("%s\n", message.c_str());
}

std::unique_ptr<HidPort> HidDeviceFinder::open(std::unique_ptr<HidDeviceInfo> device) {
    // A null record gives a null port, so the result of select can be passed straight in.
    if (!device) return nullptr;
    return std::make_unique<HidPort>(std::move(device));
}

std::string HidDeviceFinder::permissionHint(const std::string& node) {
    // Reloading alone affects only later device events; the trigger replays them for devices
    // already plugged in, so the new rule reaches the node without replugging.
    return "Permission denied on " + node + ": install packaging/udev/70-zelcor.rules in /etc/udev/rules.d, " +
           "then run: udevadm control --reload-rules && udevadm trigger";
}

}  // namespace zel
