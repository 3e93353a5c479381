// The person's say over a web page using the token: the desktop instance asks in a dialog, the
// command-line bridge has nobody to ask and serves its allow-list only.
#pragma once

#include <optional>
#include <string>

#include "core/secure_string.hpp"

namespace tavrel::bridge {

struct ConsentRequest {
    std::string origin;                   // the page's origin, as the browser sent it
    std::string route;                    // "/terminals" or "/sign"
    std::optional<std::string> fileName;  // the document's name, for /sign
    bool needsPin = false;                // the page sent no PIN and the token has no PIN pad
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
