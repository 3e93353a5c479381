// How the findings of a signature's checks become its verdict, in the terms of the European
// validation standard: a proven fault (a changed document, a broken signature value, a revoked
// signer) makes it TOTAL-FAILED; anything that only keeps it from being confirmed (an unknown
// signer, an expired certificate without proof of an earlier existence, a weak algorithm) makes it
// INDETERMINATE with the reason that comes first in the order of the validation steps.
// Depends on the standard library only.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/enums.hpp"

namespace tavrel::core {

// One thing a check found: the sentence a person reads and the sub-indication it leads to.
struct Finding {
    SubIndication subIndication = SubIndication::formatFailure;
    std::string text;

    friend bool operator==(const Finding &, const Finding &) = default;
};

// TOTAL-FAILED for the six sub-indications of a proven fault, INDETERMINATE for the others.
Indication indicationOf(SubIndication sub) noexcept;

// Which reason decides when several apply, lower first: every proven fault, then format, signer
// identification, the certificate path, cryptographic constraints and time.
int precedence(SubIndication sub) noexcept;

// The status a person reads: valid, invalid or indeterminate. An INDETERMINATE signature whose
// signer is revoked stays invalid: nobody should rely on it, proof of its time or not.
VerificationStatus statusOf(Indication indication, std::optional<SubIndication> sub) noexcept;

struct Verdict {
    Indication indication = Indication::totalPassed;
    std::optional<SubIndication> subIndication;
    std::vector<std::string> errors;   // the faults, the deciding one first
    std::vector<std::string> reasons;  // what keeps an undecided signature from passing, the deciding one first
};

// TOTAL-PASSED when nothing was found.
Verdict judge(const std::vector<Finding> &findings);

// The sentences alone, in order.
std::vector<std::string> texts(const std::vector<Finding> &findings);

}  // namespace tavrel::core
