/*
 * Holds the user-visible sentences in English and Turkish and turns an identifier with arguments
 * into text. render() looks the identifier up in the catalogue, picks the language and replaces
 * the placeholders %1 to %9. Lookups go through the list from the start, so if an identifier
 * appeared twice, render() would use the first entry.
 */
#include "core/messages.hpp"

#include <algorithm>
#include <cctype>

namespace tavrel::core {
namespace {

// The catalogue. The English text is the one the product has always shown (callers and stored
// files may rely on it); the Turkish one is how a Turkish user would write it.
const std::vector<CatalogueEntry> kCatalogue = {
    // PIN and token
    {"pinIncorrect", "Incorrect PIN", "PIN yanlış"},
    {"pinInvalid", "Invalid PIN", "Geçersiz PIN"},
    {"pinLocked", "PIN is locked. Contact your certificate provider.",
     "PIN kilitli. Sertifikanızı veren kuruma başvurun."},
    {"pinNearlyLockedWeb", "The token's PIN is nearly locked. Sign from Tavrel's window.",
     "Tokenin PIN'i kilitlenmek üzere. İmzayı Tavrel penceresinden atın."},
    {"pinCountLowWeb", "The token has counted wrong PIN entries. Enter the PIN in Tavrel's window.",
     "Token yanlış PIN girişlerini saydı. PIN'i Tavrel penceresinde girin."},
    {"pinRequired", "PIN is required", "PIN gerekli"},
    {"loginFailed", "Login failed: %1", "Oturum açılamadı: %1"},
    // What a signature covers
    {"scopeWholeDocument", "the whole document", "belgenin tamamı"},
    {"scopeRevision", "revision %1 of %2 of the document", "belgenin %2 sürümünden %1. sürüm"},
    // The visible signature's labels
    {"stampSignedBy", "Digitally signed by", "Dijital olarak imzalayan"},
    {"stampDate", "Date: %1", "Tarih: %1"},
    {"stampReason", "Reason: %1", "Neden: %1"},
    // The verification's summary
    {"verifyValid", "Signature is valid (signer: %1).", "İmza geçerli (imzalayan: %1)."},
    {"verifyValidUnknown", "Signature is valid (signer: unknown signer).", "İmza geçerli (imzalayan: bilinmiyor)."},
    {"verifyInvalid", "Signature is INVALID.", "İmza GEÇERSİZ."},
    {"verifyIndeterminate", "Signature could not be conclusively verified.", "İmza kesin olarak doğrulanamadı."},
    {"verifyError", "Verification produced an error.", "Doğrulama bir hatayla sonuçlandı."},
};

}  // namespace

Language languageFromCode(std::string_view code) noexcept {
    // The third character must end the language part: "tr", "TR" and "tr-TR" give Turkish, "tra"
    // and "t" English. The size test comes first so that code[2] is read only when it exists, and
    // the casts matter because tolower is undefined for negative char values.
    return code.size() >= 2 && std::tolower(static_cast<unsigned char>(code[0])) == 't' &&
                   std::tolower(static_cast<unsigned char>(code[1])) == 'r' &&
                   (code.size() == 2 || code[2] == '_' || code[2] == '-')
               ? Language::tr
               : Language::en;
}

const std::vector<CatalogueEntry> &messageCatalogue() {
    return kCatalogue;
}

bool knownMessage(std::string_view id) noexcept {
    return std::any_of(kCatalogue.begin(), kCatalogue.end(), [id](const CatalogueEntry &e) { return e.id == id; });
}

std::string render(const Message &message, Language language) {
    const auto entry =
        std::find_if(kCatalogue.begin(), kCatalogue.end(), [&](const CatalogueEntry &e) { return e.id == message.id; });
    // An unknown identifier is shown as it stands instead of failing; use knownMessage() to tell
    // the cases apart.
    if (entry == kCatalogue.end()) return message.id;
    const std::string_view text = language == Language::tr ? entry->tr : entry->en;
    std::string out;
    // The 32 extra bytes are only room for arguments; longer ones make the string grow.
    out.reserve(text.size() + 32);
    for (std::size_t i = 0; i < text.size(); ++i) {
        // With arguments "2" and "3", "revision %1 of %2 of the document" becomes "revision 2 of 3
        // of the document". The Turkish text names %2 before %1, which is why placeholders carry
        // numbers. Just one digit is read, so "%10" means %1 followed by "0".
        if (text[i] == '%' && i + 1 < text.size() && text[i + 1] >= '1' && text[i + 1] <= '9') {
            const auto n = static_cast<std::size_t>(text[i + 1] - '1');
            if (n < message.args.size()) {
                out += message.args[n];
                // Skips the digit; the loop's own increment passes the percent sign. Inserted text
                // is not scanned again, so a "%1" inside an argument stays as it is.
                ++i;
                continue;
            }
        }
        // Also copies a placeholder that has no argument, so "Date: %1" without arguments keeps
        // its "%1".
        out += text[i];
    }
    return out;
}

std::string render(std::string_view id, Language language, std::initializer_list<std::string> args) {
    return render(Message{std::string(id), std::vector<std::string>(args)}, language);
}

}  // namespace tavrel::core
