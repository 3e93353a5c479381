// The engine's messages as a person reads them: where a message ends in a Cryptoki return value
// ("C_Login failed: 0x7"), the text stays as it is and a plain explanation follows it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tavrel::cli {

// What a return value means to the person at the token, for the values people meet; none for
// the others. `function` is the Cryptoki call that returned it ("C_Login"), which some values
// depend on.
std::optional<std::string> explainReturnValue(std::string_view function, unsigned long rv);

// `message` followed by " — " and the explanation of the first "C_… failed: 0x…" it holds, or
// the message unchanged.
std::string forPerson(const std::string &message);

}  // namespace tavrel::cli
