// Reading a DER file or the first PEM block of a text file, for the commands that take either.
#pragma once

#include <string>

#include "core/bytes.hpp"

namespace tavrel::cli {

// The file's bytes, or the Base64 body of its first "-----BEGIN <label>-----" block (any label
// when none of that name is present). Throws CommandFailed when the file cannot be read or its
// PEM body is not Base64.
core::Bytes readDerOrPem(const std::string &file, const std::string &preferredLabel);

}  // namespace tavrel::cli
