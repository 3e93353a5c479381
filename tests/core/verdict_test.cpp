// How findings become a verdict: a proven fault wins whatever else was found, and among the
// reasons that leave a signature undecided the order of the validation steps decides.
#include "core/verdict.hpp"

#include <gtest/gtest.h>

namespace tavrel::core {
namespace {

using Sub = SubIndication;

TEST(Verdict, AProvenFaultDecidesThenTheOrderOfTheValidationSteps) {
    struct Row {
        const char *name;
        std::vector<Finding> findings;
        Indication indication;
        // Empty only when nothing was found; otherwise it names the one finding that decided the
        // verdict.
        std::optional<Sub> sub;
        VerificationStatus status;
        // A finding's text goes to errors if it proves a fault and to reasons if it only leaves
        // the signature undecided. Both lists follow the order of the validation steps, not the
        // order in which the findings came in.
        std::vector<std::string> errors;
        std::vector<std::string> reasons;
    };
    // In each row with findings the deciding one is not listed first, so code that simply took the
    // first finding would fail. In the second row hashFailure comes second and still wins, because
    // it proves a fault and the unknown path does not.
    const Row rows[] = {
        {"nothing found", {}, Indication::totalPassed, std::nullopt, VerificationStatus::valid, {}, {}},
        {"a changed document after an unknown path",
         {{Sub::noCertificateChainFound, "unknown path"}, {Sub::hashFailure, "changed"}},
         Indication::totalFailed,
         Sub::hashFailure,
         VerificationStatus::invalid,
         {"changed"},
         {"unknown path"}},
        {"the broken structure before the broken value",
         {{Sub::sigCryptoFailure, "value"}, {Sub::formatFailure, "structure"}},
         Indication::totalFailed,
         Sub::formatFailure,
         VerificationStatus::invalid,
         {"structure", "value"},
         {}},
        {"the path before a weak digest before time",
         {{Sub::outOfBoundsNoPoe, "expired"},
          {Sub::cryptoConstraintsFailureNoPoe, "SHA-1"},
          {Sub::noCertificateChainFound, "unknown path"}},
         Indication::indeterminate,
         Sub::noCertificateChainFound,
         VerificationStatus::indeterminate,
         {},
         {"unknown path", "expired", "SHA-1"}},
        {"a revoked signer without proof of time stays invalid",
         {{Sub::outOfBoundsNoPoe, "expired"}, {Sub::revokedNoPoe, "revoked"}},
         Indication::indeterminate,
         Sub::revokedNoPoe,
         VerificationStatus::invalid,
         {},
         {"revoked", "expired"}},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        const auto verdict = judge(row.findings);
        EXPECT_EQ(verdict.indication, row.indication);
        EXPECT_EQ(verdict.subIndication, row.sub);
        // The status is not a plain copy of the indication: revokedNoPoe is indeterminate, yet its
        // status is invalid. That is why statusOf needs the sub-indication as well.
        EXPECT_EQ(statusOf(verdict.indication, verdict.subIndication), row.status);
        EXPECT_EQ(verdict.errors, row.errors);
        EXPECT_EQ(verdict.reasons, row.reasons);
    }
}

TEST(Verdict, NamesAreTheStandardsOwn) {
    // These texts differ from the C++ member names, so renaming a member must not change them.
    EXPECT_EQ(name(Indication::totalPassed), "TOTAL-PASSED");
    EXPECT_EQ(name(Sub::cryptoConstraintsFailureNoPoe), "CRYPTO_CONSTRAINTS_FAILURE_NO_POE");
    EXPECT_EQ(fromName<Sub>("SIGNED_DATA_NOT_FOUND"), Sub::signedDataNotFound);
    // Exactly the six sub-indications of a proven fault belong to TOTAL-FAILED.
    int failed = 0;
    // Casting each index to a member relies on the members being numbered from 0 without gaps. A
    // new sub-indication that proves a fault changes the count, and the expected 6 must then
    // change with it.
    for (std::size_t i = 0; i < enumCount<Sub>(); ++i) {
        if (indicationOf(static_cast<Sub>(i)) == Indication::totalFailed) ++failed;
    }
    EXPECT_EQ(failed, 6);
    // notYetValid is one of the six, although it concerns time, while the out-of-bounds and
    // revoked findings without proof of time, used in the table above, stay indeterminate.
    EXPECT_EQ(indicationOf(Sub::notYetValid), Indication::totalFailed);
    EXPECT_EQ(indicationOf(Sub::signedDataNotFound), Indication::indeterminate);
}

}  // namespace
}  // namespace tavrel::core
