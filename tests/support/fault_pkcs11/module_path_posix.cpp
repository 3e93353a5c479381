/*
 * Asks dladdr which loaded object holds modulePath itself and gives its file name.
 */
#include <dlfcn.h>

#include "fault_module.hpp"

namespace tavrel::test::fault {

std::string modulePath() {
    Dl_info info{};
    dladdr(reinterpret_cast<void *>(&modulePath), &info);
    return info.dli_fname != nullptr ? info.dli_fname : "";
}

}  // namespace tavrel::test::fault
