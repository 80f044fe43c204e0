/*
 * Picks the directory that stands for "/" and joins system paths below it component by component,
 * so repeated slashes and "." drop out of the result.
 */
#include "hid/HidRoot.h"

#include <cstdlib>

namespace zel {

std::string hidRoot() {
    const char* value = std::getenv("ZELCOR_HID_ROOT");
    if (value == nullptr || *value == '\0') return "/";
    return value;
}

std::string pathUnderRoot(const std::string& root, std::string_view systemPath) {
    std::string joined = root.empty() ? std::string("/") : root;
    while (joined.size() > 1 && joined.back() == '/') joined.pop_back();
    std::size_t position = 0;
    while (position < systemPath.size()) {
        std::size_t end = systemPath.find('/', position);
        if (end == std::string_view::npos) end = systemPath.size();
        std::string_view component = systemPath.substr(position, end - position);
        position = end + 1;
        if (component.empty() || component == ".") continue;
        if (component == "..") return {};
        // Only a root of "/" still ends in a slash here, so "/" with "dev" gives "/dev", and
        // "/tmp/r/" with "/sys//class" gives "/tmp/r/sys/class".
        if (joined.back() != '/') joined += '/';
        joined += component;
    }
    return joined;
}

}  // namespace zel
