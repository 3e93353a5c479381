// A shared library (a PKCS#11 module) loaded by path at run time: dlopen on POSIX, LoadLibraryW
// on Windows. Move-only; the destructor gives the library back to the system loader.
#pragma once

#include <filesystem>
#include <string>

namespace tavrel::platform {

class SharedLibrary {
public:
    SharedLibrary() = default;
    ~SharedLibrary();
    SharedLibrary(SharedLibrary &&other) noexcept : handle_(other.handle_) { other.handle_ = nullptr; }
    SharedLibrary &operator=(SharedLibrary &&other) noexcept;
    SharedLibrary(const SharedLibrary &) = delete;
    SharedLibrary &operator=(const SharedLibrary &) = delete;

    // Loads the file. On failure the result is empty and `error` holds the loader's own text.
    static SharedLibrary open(const std::filesystem::path &file, std::string &error);
    // What the platform calls such a file in messages to the user: "DLL" or "module".
    static const char *noun() noexcept;

    bool isLoaded() const noexcept { return handle_ != nullptr; }
    // The address of an exported symbol, or null when the library does not export it.
    void *symbol(const char *name) const noexcept;
    void reset() noexcept;

private:
    explicit SharedLibrary(void *handle) : handle_(handle) {}
    void *handle_ = nullptr;
};

}  // namespace tavrel::platform
