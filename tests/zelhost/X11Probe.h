#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zel::test {

// Looks at an X display from the outside, without Qt: who owns the system
// tray, and which windows of a program exist, where and of what kind.
class X11Probe {
public:
    struct Window {
        unsigned long id = 0;
        std::string instanceName;  // WM_CLASS, first part
        std::string className;     // WM_CLASS, second part
        bool viewable = false;
        bool overrideRedirect = false;
        int width = 0;
        int height = 0;
        bool topLevel = false;  // a child of the root window
        // The class of the top-level window this one lives in (its own when top-level).
        std::string topLevelClass;
        std::vector<std::string> types;  // _NET_WM_WINDOW_TYPE, as atom names

        bool hasType(const std::string& type) const;
    };

    explicit X11Probe(const std::string& display);
    ~X11Probe();
    X11Probe(const X11Probe&) = delete;
    X11Probe& operator=(const X11Probe&) = delete;

    bool connected() const { return display_ != nullptr; }
    // True when some client owns the selection of the system tray of screen 0.
    bool trayHostPresent();
    // Every window on the display whose WM_CLASS has the given instance name.
    std::vector<Window> windowsOf(const std::string& instanceName);

private:
    void walk(unsigned long window, int depth, const std::string& topLevelClass, const std::string& instanceName,
              std::vector<Window>& found);

    void* display_ = nullptr;  // Display*, kept out of this header
};

}  // namespace zel::test
