// The engine's message catalogue: every identifier in both languages with the same placeholders,
// and sentences made in the language asked for.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <set>
#include <string>

#include "core/app_exception.hpp"
#include "core/messages.hpp"

namespace tavrel::core {
namespace {

// Collects the digits of the markers %1 to %9. A multiset ignores the order, which may differ
// between languages, but keeps repeats: "%2 of %1" gives {1, 2}, and using %1 twice gives {1, 1}.
// The loop compares i + 1 with the size because size() - 1 would wrap around for an empty text.
std::multiset<char> placeholders(std::string_view text) {
    std::multiset<char> found;
    for (std::size_t i = 0; i + 1 < text.size(); ++i) {
        if (text[i] == '%' && text[i + 1] >= '1' && text[i + 1] <= '9') found.insert(text[i + 1]);
    }
    return found;
}

TEST(MessageCatalogue, EveryIdentifierHasBothLanguagesWithTheSamePlaceholders) {
    std::set<std::string_view> seen;
    for (const auto &e : messageCatalogue()) {
        SCOPED_TRACE(std::string(e.id));
        EXPECT_TRUE(seen.insert(e.id).second) << "twice in the catalogue";
        EXPECT_FALSE(e.en.empty());
        EXPECT_FALSE(e.tr.empty());
        // Identical texts count as a missing translation, so a sentence that happens to read the
        // same in both languages fails here too.
        EXPECT_NE(e.en, e.tr) << "not translated";
        EXPECT_EQ(placeholders(e.en), placeholders(e.tr));
    }
    // For reading: every sentence with sample arguments, both languages, one file.
    if (const char *review = std::getenv("TAVREL_MESSAGE_REVIEW")) {
        // Reached only when the environment variable is set; its value is the path of the file,
        // and an existing file is overwritten. Nothing is checked here.
        std::ofstream out(review);
        for (const auto &e : messageCatalogue()) {
            const Message m{std::string(e.id), {"«1»", "«2»", "«3»"}};
            out << e.id << "\n  en: " << render(m, Language::en) << "\n  tr: " << render(m, Language::tr) << "\n";
        }
    }
}

TEST(MessageCatalogue, SentencesAreMadeInTheLanguageAsked) {
    EXPECT_EQ(render("loginFailed", Language::en, {"Incorrect PIN"}), "Login failed: Incorrect PIN");
    // The reason is rendered in Turkish first and then goes in as the argument, so both halves of
    // the sentence are in one language.
    EXPECT_EQ(render("loginFailed", Language::tr, {render("pinIncorrect", Language::tr)}),
              "Oturum açılamadı: PIN yanlış");
    EXPECT_EQ(render("loginFailed", Language::en), "Login failed: %1");  // an argument missing stays visible
    // An unknown identifier comes back as its own text, so the caller still gets something to
    // print.
    EXPECT_EQ(render("noSuchMessage", Language::tr), "noSuchMessage");
    // Case does not matter, nor does a region after an underscore or a hyphen, but the language
    // part must match as a whole: "trx" is not Turkish. Empty and unknown codes fall back to
    // English.
    for (const auto &[code, language] : std::vector<std::pair<std::string, Language>>{{"tr", Language::tr},
                                                                                      {"TR", Language::tr},
                                                                                      {"tr_TR", Language::tr},
                                                                                      {"tr-TR", Language::tr},
                                                                                      {"en", Language::en},
                                                                                      {"", Language::en},
                                                                                      {"trx", Language::en},
                                                                                      {"de", Language::en}}) {
        EXPECT_EQ(languageFromCode(code), language) << code;
    }
    // A failure told through the catalogue keeps its English text for logs and callers.
    const PinException wrong(Message{"pinIncorrect"});
    EXPECT_EQ(wrong.message(), "Incorrect PIN");
    EXPECT_EQ(wrong.localized(Language::tr), "PIN yanlış");
    // Built from plain text, the exception has no catalogue identifier to look up, so the text is
    // returned as it is.
    EXPECT_EQ(PinException("driver text").localized(Language::tr), "driver text");
}

}  // namespace
}  // namespace tavrel::core
