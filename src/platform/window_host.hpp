// What the window host does to the process before the toolkit starts: the console, COM, DPI and
// the title bar's colour. Only Windows has anything to do here.
#pragma once

#include <string>

namespace tavrel::platform {

// Desktop starts from a terminal print into it (Windows GUI programs start without one).
void attachParentConsole();
// A single-threaded COM apartment for the window thread, released when the object goes away.
class ComApartment {
public:
    ComApartment();
    ~ComApartment();
    ComApartment(const ComApartment &) = delete;
    ComApartment &operator=(const ComApartment &) = delete;

private:
    bool initialized_ = false;
};
// Per-monitor DPI awareness, so the window is sharp on every monitor.
void enablePerMonitorDpiAwareness();
// Dark title bar when the user's apps use the dark theme; nothing when that cannot be read.
void applyTitleBarTheme(void *nativeWindow);
// "hIn=0x… hOut=0x…": the standard handles a browser connected, for the native boot log.
std::string standardHandlesDescription();

}  // namespace tavrel::platform
