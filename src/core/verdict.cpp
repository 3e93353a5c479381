// The implementation of what verdict.hpp declares; it may use the standard library only.
#include "core/verdict.hpp"

#include <algorithm>

namespace tavrel::core {

// Turns the findings of the checks into one verdict. Each finding is first classed by its
// sub-indication as a proven fault or a doubt; a fault makes the verdict totalFailed, and only
// without faults do doubts make it indeterminate. Within the deciding class, the lowest precedence
// number supplies the verdict's sub-indication and its first sentence. A value not named in the
// switch here counts as a doubt, so a new kind of proven fault has to be added to it.
Indication indicationOf(SubIndication sub) noexcept {
    switch (sub) {
        case SubIndication::formatFailure:
        case SubIndication::hashFailure:
        case SubIndication::sigCryptoFailure:
        case SubIndication::revoked:
        case SubIndication::expired:
        case SubIndication::notYetValid: return Indication::totalFailed;
        default: return Indication::indeterminate;
    }
}

// Only the order of the numbers counts, and judge compares them within one class, faults or
// doubts. A value without a case gets 50 and so comes last.
int precedence(SubIndication sub) noexcept {
    switch (sub) {
        // Proven faults, in the order the checks meet them.
        case SubIndication::formatFailure: return 0;
        case SubIndication::hashFailure: return 1;
        case SubIndication::sigCryptoFailure: return 2;
        case SubIndication::revoked: return 3;
        case SubIndication::expired: return 4;
        case SubIndication::notYetValid: return 5;
        // Signer identification.
        case SubIndication::noSigningCertificateFound: return 10;
        // The certificate path.
        case SubIndication::noCertificateChainFound: return 20;
        case SubIndication::certificateChainGeneralFailure: return 21;
        case SubIndication::chainConstraintsFailure: return 22;
        case SubIndication::revokedNoPoe: return 23;
        case SubIndication::revokedCaNoPoe: return 24;
        case SubIndication::revocationOutOfBoundsNoPoe: return 25;
        case SubIndication::tryLater: return 26;
        // What the signature covers and the algorithms it relies on.
        case SubIndication::signedDataNotFound: return 30;
        case SubIndication::cryptoConstraintsFailureNoPoe: return 31;
        case SubIndication::cryptoConstraintsFailure: return 32;
        case SubIndication::sigConstraintsFailure: return 33;
        // Time.
        case SubIndication::outOfBoundsNoPoe: return 40;
        case SubIndication::outOfBoundsNotRevoked: return 41;
        case SubIndication::noPoe: return 42;
    }
    return 50;
}

VerificationStatus statusOf(Indication indication, std::optional<SubIndication> sub) noexcept {
    switch (indication) {
        case Indication::totalPassed: return VerificationStatus::valid;
        case Indication::totalFailed: return VerificationStatus::invalid;
        case Indication::indeterminate: break;
    }
    // An empty optional does not equal a value, so without a sub-indication the status stays
    // indeterminate.
    return sub == SubIndication::revokedNoPoe ? VerificationStatus::invalid : VerificationStatus::indeterminate;
}

Verdict judge(const std::vector<Finding> &findings) {
    Verdict verdict;
    // The lists point into the caller's vector, and decide uses those addresses to tell findings
    // apart even when their contents are equal.
    std::vector<const Finding *> faults;
    std::vector<const Finding *> doubts;
    for (const auto &finding : findings) {
        (indicationOf(finding.subIndication) == Indication::totalFailed ? faults : doubts).push_back(&finding);
    }
    const auto byPrecedence = [](const Finding *a, const Finding *b) {
        return precedence(a->subIndication) < precedence(b->subIndication);
    };
    // The deciding finding first, the others in the order they were found.
    const auto decide = [&](std::vector<const Finding *> &list, std::vector<std::string> &out) {
        // Stable, so among equal precedences the one found first decides. With noPoe (42),
        // revokedNoPoe (23) and tryLater (26) found in that order, revokedNoPoe goes first, then
        // noPoe and tryLater as found. The list must not be empty, since its front is read next.
        std::stable_sort(list.begin(), list.end(), byPrecedence);
        verdict.subIndication = list.front()->subIndication;
        out.push_back(list.front()->text);
        for (const auto &finding : findings) {
            if (&finding != list.front() && std::find(list.begin(), list.end(), &finding) != list.end())
                out.push_back(finding.text);
        }
    };
    if (!faults.empty()) {
        verdict.indication = Indication::totalFailed;
        decide(faults, verdict.errors);
        // Doubts beside a fault are kept in the order found and do not touch the sub-indication.
        for (const auto *doubt : doubts) verdict.reasons.push_back(doubt->text);
    } else if (!doubts.empty()) {
        verdict.indication = Indication::indeterminate;
        decide(doubts, verdict.reasons);
    }
    return verdict;
}

std::vector<std::string> texts(const std::vector<Finding> &findings) {
    std::vector<std::string> out;
    out.reserve(findings.size());
    for (const auto &finding : findings) out.push_back(finding.text);
    return out;
}

}  // namespace tavrel::core
