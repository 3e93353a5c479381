/*
 * Turns raw token bytes into trimmed text, choosing between UTF-8 and Latin-5 for padded fields
 * and reading labels as UTF-8.
 */
#include "pkcs11/token_text.hpp"

#include "core/text.hpp"

namespace tavrel::pkcs11 {
namespace {

bool hasMultiByteSequence(core::ByteView bytes) {
    for (auto b : bytes) {
        if (b >= 0x80) return true;
    }
    return false;
}

}  // namespace

std::string decodeTokenText(core::ByteView field) {
    std::size_t end = field.size();
    while (end > 0 && (field[end - 1] == 0x00 || field[end - 1] == 0x20 || field[end - 1] == 0xFF)) --end;
    const core::ByteView bytes = field.first(end);
    if (bytes.empty()) return {};
    // Plain ASCII is decoded the Latin-5 way; the result is the same.
    if (hasMultiByteSequence(bytes) && core::isValidUtf8(bytes)) return core::trimRight(core::toString(bytes));
    // Bytes that are not valid UTF-8 arrive here: a lone DD is İ in ISO-8859-9. Zeros inside the
    // text are dropped, so 41 00 42 gives "AB".
    core::Bytes withoutZeros;
    withoutZeros.reserve(bytes.size());
    for (auto b : bytes) {
        if (b != 0) withoutZeros.push_back(b);
    }
    return core::trimRight(core::decodeLatin5(withoutZeros));
}

std::string decodeLabel(core::ByteView label) {
    if (label.empty()) return {};
    return core::trimRight(core::sanitizeUtf8(core::toString(label)));
}

}  // namespace tavrel::pkcs11
