/*
 * Asks an X server, over a client connection of its own, whether anyone owns the tray selection
 * and which windows carry a given WM_CLASS instance name. windowsOf starts walk at the root
 * window; walk descends the window tree depth first, reads each window through classOf and
 * windowTypes, and appends the matches to one vector shared by the whole recursion. The
 * constructor opens the connection that the queries use and the destructor closes it, so
 * connected() must be true before any query is made.
 */
#include "zelhost/X11Probe.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>

namespace zel::test {
namespace {

Display* asDisplay(void* display) { return static_cast<Display*>(display); }

// Windows come and go while they are looked at; a vanished one is simply skipped.
int ignoreErrors(Display*, XErrorEvent*) { return 0; }

std::vector<std::string> windowTypes(Display* display, ::Window window) {
    std::vector<std::string> names;
    Atom property = XInternAtom(display, "_NET_WM_WINDOW_TYPE", False);
    Atom actualType = None;
    int actualFormat = 0;
    unsigned long count = 0;
    unsigned long remaining = 0;
    unsigned char* data = nullptr;
    // The length 16 counts 32-bit units, so at most 16 atoms are read.
    if (XGetWindowProperty(display, window, property, 0, 16, False, XA_ATOM, &actualType, &actualFormat, &count,
                           &remaining, &data) != Success) {
        return names;
    }
    // For format 32 Xlib hands back an array of C longs, the size of an Atom, which is what makes
    // the cast valid. A window without the property reports format 0 and yields no names.
    if (data != nullptr && actualFormat == 32) {
        const Atom* atoms = reinterpret_cast<const Atom*>(data);
        for (unsigned long i = 0; i < count; ++i) {
            if (char* name = XGetAtomName(display, atoms[i])) {
                names.emplace_back(name);
                XFree(name);
            }
        }
    }
    // Freed outside the format check, because a property of another format also comes with a
    // buffer.
    if (data != nullptr) XFree(data);
    return names;
}

bool classOf(Display* display, ::Window window, std::string& instanceName, std::string& className) {
    XClassHint hint{};
    // Zero means no WM_CLASS or a window already gone; the output strings then stay as they were.
    if (XGetClassHint(display, window, &hint) == 0) return false;
    instanceName = hint.res_name != nullptr ? hint.res_name : "";
    className = hint.res_class != nullptr ? hint.res_class : "";
    if (hint.res_name != nullptr) XFree(hint.res_name);
    if (hint.res_class != nullptr) XFree(hint.res_class);
    return true;
}

}  // namespace

bool X11Probe::Window::hasType(const std::string& type) const {
    return std::find(types.begin(), types.end(), type) != types.end();
}

X11Probe::X11Probe(const std::string& display) {
    // Xlib keeps one error handler for the whole process, and its default one ends the program, so
    // a window that vanishes during a walk would end the test run.
    XSetErrorHandler(ignoreErrors);
    display_ = XOpenDisplay(display.c_str());
}

X11Probe::~X11Probe() {
    if (display_ != nullptr) XCloseDisplay(asDisplay(display_));
}

bool X11Probe::trayHostPresent() {
    Display* display = asDisplay(display_);
    Atom selection = XInternAtom(display, "_NET_SYSTEM_TRAY_S0", False);
    return XGetSelectionOwner(display, selection) != None;
}

std::vector<X11Probe::Window> X11Probe::windowsOf(const std::string& instanceName) {
    std::vector<Window> found;
    Display* display = asDisplay(display_);
    walk(DefaultRootWindow(display), 0, "", instanceName, found);
    // Waits until the server has answered everything, so that late errors still arrive during this
    // call.
    XSync(display, False);
    return found;
}

void X11Probe::walk(unsigned long window, int depth, const std::string& topLevelClass,
                    const std::string& instanceName, std::vector<Window>& found) {
    Display* display = asDisplay(display_);
    std::string instance;
    std::string klass;
    // The root window, at depth 0, is never classified and so never reported.
    bool classified = depth > 0 && classOf(display, window, instance, klass);
    // Set once at depth 1 and handed down unchanged. Under a window manager that reparents, depth
    // 1 is the frame and the program's own window lies deeper.
    std::string enclosingClass = depth == 1 ? klass : topLevelClass;

    if (classified && instance == instanceName) {
        XWindowAttributes attributes{};
        if (XGetWindowAttributes(display, window, &attributes) != 0) {
            Window info;
            info.id = window;
            info.instanceName = instance;
            info.className = klass;
            // IsViewable also requires every ancestor to be mapped; a mapped window inside an
            // unmapped one does not count.
            info.viewable = attributes.map_state == IsViewable;
            info.overrideRedirect = attributes.override_redirect != 0;
            info.width = attributes.width;
            info.height = attributes.height;
            info.topLevel = depth == 1;
            info.topLevelClass = enclosingClass;
            info.types = windowTypes(display, window);
            found.push_back(info);
        }
    }

    ::Window root = 0;
    ::Window parent = 0;
    ::Window* children = nullptr;
    unsigned int count = 0;
    if (XQueryTree(display, window, &root, &parent, &children, &count) == 0) return;
    // The descent goes on below a match too, so nested windows with the same instance name are
    // each reported.
    for (unsigned int i = 0; i < count; ++i) walk(children[i], depth + 1, enclosingClass, instanceName, found);
    if (children != nullptr) XFree(children);
}

}  // namespace zel::test
