// The parts of SharedLibrary that do not depend on how the platform loads a library; opening,
// symbol lookup and reset() live in posix/ and win32/.
#include "platform/shared_library.hpp"

namespace tavrel::platform {

SharedLibrary::~SharedLibrary() {
    reset();
}

SharedLibrary &SharedLibrary::operator=(SharedLibrary &&other) noexcept {
    if (this != &other) {
        reset();
        handle_ = other.handle_;
        other.handle_ = nullptr;
    }
    return *this;
}

}  // namespace tavrel::platform
