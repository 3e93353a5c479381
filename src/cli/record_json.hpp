// The records as --json prints them: their field names, times in ISO 8601 UTC, bytes in Base64.
#pragma once

#include <nlohmann/json.hpp>

#include "core/models.hpp"

namespace tavrel::cli {

// The stored fields of a certificate.
nlohmann::ordered_json certificateToJson(const core::CertificateInfo &c);
// The stored fields and the derived ones (common names, validity now).
nlohmann::ordered_json certificateWithDerivedToJson(const core::CertificateInfo &c);

}  // namespace tavrel::cli
