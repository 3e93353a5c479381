/*
 * Asks Windows which module holds modulePath's own address and gives its file name, or an empty
 * string if none is found.
 */
#include <windows.h>

#include "fault_module.hpp"

namespace tavrel::test::fault {

std::string modulePath() {
    HMODULE self = nullptr;
    // The refcount flag means there is no reference to release.
    if (!GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            reinterpret_cast<LPCSTR>(&modulePath), &self)) {
        return "";
    }
    char path[MAX_PATH];
    const DWORD n = GetModuleFileNameA(self, path, MAX_PATH);
    return std::string(path, n);
}

}  // namespace tavrel::test::fault
