// The characters of PDF syntax that the readers and the writer of signatures look at directly
// (around startxref, /ByteRange, /ID), outside qpdf. Depends on nothing.
#pragma once

namespace tavrel::pdf {

// White space as PDF defines it (NUL included). Takes char or unsigned char alike.
constexpr bool isPdfWhiteSpace(int c) noexcept {
    return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == '\0';
}
constexpr bool isPdfDigit(int c) noexcept {
    return c >= '0' && c <= '9';
}

}  // namespace tavrel::pdf
