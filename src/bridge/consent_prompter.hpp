// The person's say over a web page using the token: the desktop instance asks in a dialog, the
// command-line bridge has nobody to ask and serves its allow-list only.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "core/secure_string.hpp"

namespace tavrel::bridge {

struct ConsentRequest {
    std::string origin;                   // the page's origin, as the browser sent it (its claim)
    std::string route;                    // "/terminals" or "/sign"
    std::optional<std::string> fileName;  // the document's name, for /sign: one line, plain, short
    bool needsPin = false;                // the PIN is to be typed here (the token has no PIN pad)
    // Whether the page still waits for the answer; the question is withdrawn once it does not.
    // Empty: it waits.
    std::function<bool()> stillWanted;
};

enum class ConsentDecision { allowOnce, alwaysAllow, refuse };

struct ConsentAnswer {
    ConsentDecision decision = ConsentDecision::refuse;
    core::SecureString pin;  // when the request needed one
};

class ConsentPrompter {
public:
    virtual ~ConsentPrompter() = default;
    // Called on a bridge worker thread; blocks until the person answers.
    virtual ConsentAnswer ask(const ConsentRequest &request) = 0;
};

}  // namespace tavrel::bridge
