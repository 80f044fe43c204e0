/*
 * Builds and removes a directory tree shaped like the kernel's sysfs entries for one USB HID
 * interface, below a root that the caller names. Writing creates the directories first, then the
 * attribute files, and last the two symlinks that tie the class entry and the HID device together;
 * it stops at the first failure and leaves what it has written so far. Removal works out its paths
 * again from usbPort and hidrawName, so it needs the same values that writing was given.
 */
#include "hid/SysfsLayout.h"

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "hid/HidRoot.h"

namespace zel {
namespace fs = std::filesystem;
namespace {

constexpr const char* kUsbBusPath = "/sys/devices/pci0000:00/0000:00:14.0/usb1";
constexpr unsigned kGenericGroup = 0x0001;  // the HID group hid-generic drives

// The HID names print ids in upper case ("04D8"), the USB device's own
// attributes in lower case ("04d8").
std::string hex(unsigned value, int width, bool upper = true) {
    // An unsigned of 32 bits has at most 8 hex digits and no caller asks for a width above 8, so
    // the text fits with its terminator.
    char text[16];
    // The width is a minimum: 0x4D8 at width 4 gives "04D8", while a sequence number above 0xFFFF
    // prints all its digits.
    std::snprintf(text, sizeof text, upper ? "%0*X" : "%0*x", width, value);
    return text;
}

// The HID device's uevent, as hid-generic has it. HID_PHYS names the port by the
// device path below the root hub, without the bus number ("1-4.2" is "4.2").
std::string hidUevent(const SysfsHidInterface& interface) {
    const std::size_t dash = interface.usbPort.find('-');
    const std::string devicePath = dash == std::string::npos ? interface.usbPort : interface.usbPort.substr(dash + 1);
    // The ids are padded to 8 digits here but to 4 in the directory name: vendor 0x04D8 is
    // "000004D8" in HID_ID and "04D8" in hidDirectoryName.
    const std::string ids = hex(interface.bus, 4) + ":" + hex(interface.vendorId, 8) + ":" + hex(interface.productId, 8);
    return "DRIVER=hid-generic\nHID_ID=" + ids + "\nHID_NAME=" + interface.hidName +
           "\nHID_PHYS=usb-0000:00:14.0-" + devicePath + "/input0\nHID_UNIQ=" + interface.serialNumber.value_or("") +
           "\nMODALIAS=hid:b" + hex(interface.bus, 4) + "g" + hex(kGenericGroup, 4) + "v" +
           hex(interface.vendorId, 8) + "p" + hex(interface.productId, 8) + "\n";
}

std::string hidDirectoryName(const SysfsHidInterface& interface) {
    return hex(interface.bus, 4) + ":" + hex(interface.vendorId, 4) + ":" + hex(interface.productId, 4) + "." +
           hex(interface.sequence, 4);
}

std::string usbDevicePath(const std::string& root, const SysfsHidInterface& interface) {
    return pathUnderRoot(root, std::string(kUsbBusPath) + "/" + interface.usbPort);
}

bool writeFile(const fs::path& path, const std::string& content, std::string* error) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
    // Closing flushes the buffer, so a write that fails only at that point still shows in the test
    // below.
    out.close();
    if (out) return true;
    if (error != nullptr) *error = "cannot write " + path.string();
    return false;
}

}  // namespace

bool writeSysfsHidInterface(const std::string& root, const SysfsHidInterface& interface, std::string* error) {
    const std::string hidName = hidDirectoryName(interface);
    const fs::path usbDevice = usbDevicePath(root, interface);
    const fs::path hidDevice = usbDevice / (interface.usbPort + ":1.0") / hidName;
    const fs::path hidrawEntry = hidDevice / "hidraw" / interface.hidrawName;
    const fs::path classDirectory = pathUnderRoot(root, "/sys/class/hidraw");
    // An empty path means that pathUnderRoot gave none for the name. Up to here paths were only
    // put together, so nothing on disk has changed.
    if (usbDevice.empty() || classDirectory.empty()) {
        if (error != nullptr) *error = "bad name in the interface";
        return false;
    }
    std::error_code failure;
    // This is the deepest directory of the device branch, so creating it also creates those of the
    // USB device and the HID device that the files below go into.
    fs::create_directories(hidrawEntry, failure);
    if (!failure) fs::create_directories(classDirectory, failure);
    if (failure) {
        if (error != nullptr) *error = failure.message();
        return false;
    }

    // The first failure skips the writes that follow, so error names the file that failed first.
    bool ok = writeFile(usbDevice / "idVendor", hex(interface.vendorId, 4, false) + "\n", error) &&
              writeFile(usbDevice / "idProduct", hex(interface.productId, 4, false) + "\n", error);
    if (ok && interface.manufacturer) ok = writeFile(usbDevice / "manufacturer", *interface.manufacturer + "\n", error);
    if (ok && interface.product) ok = writeFile(usbDevice / "product", *interface.product + "\n", error);
    if (ok && interface.serialNumber) ok = writeFile(usbDevice / "serial", *interface.serialNumber + "\n", error);
    if (ok) ok = writeFile(hidDevice / "uevent", hidUevent(interface), error);
    if (ok) {
        // The string carries its length, so zero bytes in the descriptor are written like the
        // others.
        std::string descriptor(interface.reportDescriptor.begin(), interface.reportDescriptor.end());
        ok = writeFile(hidDevice / "report_descriptor", descriptor, error);
    }
    if (ok) ok = writeFile(hidrawEntry / "uevent", "MAJOR=240\nMINOR=0\nDEVNAME=" + interface.hidrawName + "\n", error);
    if (!ok) return false;

    // Relative links, as the kernel makes them, so the tree works wherever the root is.
    fs::remove(hidrawEntry / "device", failure);
    // The target is resolved from the hidraw entry's own directory: three steps up lead past
    // hidraw and the HID device to "<usb port>:1.0", which holds hidName. An existing link would
    // make this call fail, hence the removal before it.
    fs::create_directory_symlink("../../../" + hidName, hidrawEntry / "device", failure);
    if (!failure) {
        fs::path classLink = classDirectory / interface.hidrawName;
        fs::remove(classLink, failure);
        // From sys/class/hidraw two steps up lead to sys, and the rest is the entry's path below
        // it, starting with "devices/". The path is worked out from the names alone, without
        // looking at the disk.
        fs::path target = fs::path("../..") / fs::path(hidrawEntry).lexically_relative(pathUnderRoot(root, "/sys"));
        fs::create_directory_symlink(target, classLink, failure);
    }
    if (failure) {
        if (error != nullptr) *error = failure.message();
        return false;
    }
    return true;
}

void removeSysfsHidInterface(const std::string& root, const SysfsHidInterface& interface) {
    std::error_code ignored;
    const fs::path classDirectory = pathUnderRoot(root, "/sys/class/hidraw");
    const fs::path usbDevice = usbDevicePath(root, interface);
    if (classDirectory.empty() || usbDevice.empty()) return;
    // This removes the link itself and not the directory it points to.
    fs::remove(classDirectory / interface.hidrawName, ignored);
    fs::remove_all(usbDevice, ignored);
    // Directories left empty, up to the root.
    const fs::path top = fs::path(pathUnderRoot(root, "/")).lexically_normal();
    // The order lets the second climb finish the first: the class branch stops at a shared parent
    // that still holds the device branch, which the climb from the USB device's parent can then
    // empty.
    for (const fs::path& start : {classDirectory, usbDevice.parent_path()}) {
        for (fs::path directory = start; directory.lexically_normal() != top && directory.has_relative_path();
             directory = directory.parent_path()) {
            if (!fs::remove(directory, ignored)) break;  // not empty (or already gone): stop climbing
        }
    }
}

}  // namespace zel
