#include "support/demo_token.hpp"

#include <cstdlib>
#include <sstream>
#include <stdexcept>

namespace tavrel::test {

const DemoToken &demoToken() {
    // Creating the token takes a few seconds; every test of the program shares it.
    static const DemoToken *token = [] {
        auto *t = new DemoToken;
        const auto r = runProcess(
            {std::string(TAVREL_SOURCE_DIR) + "/scripts/demo-token", "--support-dir", t->support.path().string()});
        if (r.exitCode != 0) throw std::runtime_error("demo-token failed: " + r.err);
        std::istringstream lines(r.out);
        for (std::string line; std::getline(lines, line);) {
            if (line.rfind("SOFTHSM2_CONF=", 0) == 0) t->conf = line.substr(14);
            if (line.rfind("PKCS11_MODULE=", 0) == 0) t->module = line.substr(14);
        }
        ::setenv("SOFTHSM2_CONF", t->conf.c_str(), 1);
        return t;
    }();
    return *token;
}

}  // namespace tavrel::test
