// dlopen-based loading. RTLD_NODELETE keeps a module mapped after the last dlclose: token
// modules register exit handlers (OpenSSL, p11-kit) that would otherwise run on unmapped code,
// and a later load of the same path simply gets the mapped image again.
#include "platform/shared_library.hpp"

#include <dlfcn.h>

namespace tavrel::platform {

SharedLibrary SharedLibrary::open(const std::filesystem::path &file, std::string &error) {
    ::dlerror();
    void *handle = ::dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    if (handle == nullptr) {
        const char *text = ::dlerror();
        error = text != nullptr ? text : "unknown loader error";
        return SharedLibrary{};
    }
    return SharedLibrary{handle};
}

void *SharedLibrary::symbol(const char *name) const noexcept {
    if (handle_ == nullptr) return nullptr;
    return ::dlsym(handle_, name);
}

void SharedLibrary::reset() noexcept {
    if (handle_ != nullptr) ::dlclose(handle_);
    handle_ = nullptr;
}

const char *SharedLibrary::noun() noexcept {
    return "module";
}

}  // namespace tavrel::platform
