// Windows has no SoftHSM2 here: the tests that need the demo token skip themselves, and asking for
// it anyway is a mistake in the test.
#include <stdexcept>

#include "support/demo_token.hpp"

namespace tavrel::test {

namespace {
[[noreturn]] void noSoftHsm() {
    throw std::logic_error(
        "The demo token needs SoftHSM2, which is not built for Windows; "
        "the test should start with TAVREL_SKIP_WITHOUT_DEMO_TOKEN().");
}
}  // namespace

bool demoTokenAvailable() {
    return false;
}

const DemoToken &demoToken() {
    noSoftHsm();
}

void importToken(const std::string &, const std::string &, const std::filesystem::path &, const std::filesystem::path &,
                 const std::string &, const std::string &) {
    noSoftHsm();
}

ExtraToken makeExtraToken(const std::string &, const std::string &, const std::string &, const std::string &) {
    noSoftHsm();
}

}  // namespace tavrel::test
