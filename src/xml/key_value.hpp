// The public key a ds:KeyValue gives (RSAKeyValue, DSAKeyValue, or dsig11:ECKeyValue on a named
// curve), for a signature that names its key but no certificate. Internal to the XML verifier.
// Depends on core, crypto, libxml2 and OpenSSL.
#pragma once

#include <libxml/tree.h>

#include <optional>

#include "core/bytes.hpp"

namespace tavrel::xml {

// The key as a DER SubjectPublicKeyInfo; none when the element holds no key we can read.
std::optional<core::Bytes> keyValuePublicKey(xmlNode *keyValue);

}  // namespace tavrel::xml
