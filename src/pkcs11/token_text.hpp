// Decoding the fixed-width, blank-padded text fields of CK_TOKEN_INFO and the label attributes
// of objects. Turkish tokens write their labels in UTF-8 or in ISO-8859-9, without saying which.
#pragma once

#include <string>

#include "core/bytes.hpp"

namespace tavrel::pkcs11 {

// A padded token-info field: trailing 0x00, 0x20 and 0xFF removed; UTF-8 when the bytes are
// well-formed UTF-8 with at least one multi-byte sequence, else Latin-5 without zero bytes;
// trailing white space removed.
std::string decodeTokenText(core::ByteView field);

// An object's CKA_LABEL: UTF-8 with malformed sequences replaced by U+FFFD, trailing white space
// removed.
std::string decodeLabel(core::ByteView label);

}  // namespace tavrel::pkcs11
