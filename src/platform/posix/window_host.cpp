/*
 * Supplies do-nothing versions of the console, COM, DPI and title bar calls, so callers need no
 * platform checks.
 */
#include "platform/window_host.hpp"

namespace tavrel::platform {

void attachParentConsole() {}
ComApartment::ComApartment() = default;
ComApartment::~ComApartment() = default;
void enablePerMonitorDpiAwareness() {}
void applyTitleBarTheme(void *) {}

std::string standardHandlesDescription() {
    return "hIn=0x0 hOut=0x1";
}

}  // namespace tavrel::platform
