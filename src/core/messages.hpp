// What the engine tells a person, as data: an identifier with its arguments, made into a sentence
// only where it is shown, in the person's language. The catalogue holds every identifier in
// English and Turkish with the same placeholders (%1 ... %9); the window and the command line both
// read it, so a sentence is translated once. Text from outside (a library's error, a server's
// answer) is an argument, never part of the catalogue.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace tavrel::core {

enum class Language { en, tr };

// "tr" (any case, with or without a region) is Turkish; anything else English.
Language languageFromCode(std::string_view code) noexcept;

struct Message {
    std::string id;
    std::vector<std::string> args;

    friend bool operator==(const Message &, const Message &) = default;
};

struct CatalogueEntry {
    std::string_view id;
    std::string_view en;
    std::string_view tr;
};

// Every entry, in the catalogue's order.
const std::vector<CatalogueEntry> &messageCatalogue();
bool knownMessage(std::string_view id) noexcept;

// The sentence in `language`: %1 ... %9 replaced by the arguments (a missing one stays as it is).
// An unknown identifier gives the identifier itself, so a gap shows instead of vanishing.
std::string render(const Message &message, Language language);
std::string render(std::string_view id, Language language, std::initializer_list<std::string> args = {});

}  // namespace tavrel::core
