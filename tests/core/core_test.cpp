/*
 * Checks the core value types: results that hold either a value or an exception, enums with their
 * stored positions and text forms, certificate names and validity limits, and random identifiers.
 * Each test builds its own inputs and shares no state with the others, so they can run in any
 * order. Where a mapping has many cases, a local table of rows drives one loop, and a new case is
 * covered only once it has a row.
 */
#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "core/enums.hpp"
#include "core/models.hpp"
#include "core/result.hpp"
#include "core/uuid.hpp"

namespace tavrel::core {
namespace {

TEST(Result, WhenCallsExactlyOneSide) {
    // Both counters run on through the two calls below without a reset. They read 1 and 0 after
    // the first call and 1 and 1 after the second, so a callback that ran when it should not have
    // would show up as an extra count.
    int successCalls = 0, failureCalls = 0;
    const Result<int> ok = 41;
    const Result<int> bad = PinException("Incorrect PIN");

    const int a = ok.when(
        [&](int v) {
            ++successCalls;
            return v + 1;
        },
        [&](const AppException &) {
            ++failureCalls;
            return -1;
        });
    EXPECT_EQ(a, 42);
    EXPECT_EQ(successCalls, 1);
    EXPECT_EQ(failureCalls, 0);

    const std::string msg = bad.when(
        [&](int) {
            ++successCalls;
            return std::string();
        },
        [&](const AppException &e) {
            ++failureCalls;
            return e.message();
        });
    EXPECT_EQ(msg, "Incorrect PIN");
    EXPECT_EQ(successCalls, 1);
    EXPECT_EQ(failureCalls, 1);

    // There is no value to hand over here, so the success callback takes no argument, while the
    // failure callback still gets the exception.
    const VoidResult done = core::ok();
    EXPECT_TRUE(done.when([] { return true; }, [](const AppException &) { return false; }));
}

TEST(AppException, KindSurvivesCopyIntoFailureAndTextFormKeepsNullCode) {
    // The derived exception is converted into the Result on this line. The kind must still be
    // readable afterwards through the AppException that exception() gives, because that is how a
    // caller tells failures apart.
    const Result<std::string> r = ConfigurationException("PKCS#11 library path not configured.");
    ASSERT_TRUE(r.isFailure());
    EXPECT_EQ(r.exception().kind(), AppException::Kind::configuration);
    EXPECT_EQ(AppException::kindName(r.exception().kind()), "ConfigurationException");
    // Without a code the text form prints the word null between the parentheses. The next check
    // passes E42 and finds it in the same place.
    EXPECT_EQ(r.exception().toString(), "AppException(null): PKCS#11 library path not configured.");
    EXPECT_EQ(AppException("m", "E42").toString(), "AppException(E42): m");
}

TEST(Enums, StoredPositionsMapBackToTheSameMember) {
    // The numbers stand for positions already stored, so inserting or reordering members would
    // give old data a new meaning. Position 7 is the last signature level; 8 is one past the end
    // and gives nullopt, as a negative position does.
    EXPECT_EQ(fromPosition<SignatureLevel>(7), SignatureLevel::baseline_lta_tsa);
    EXPECT_EQ(fromPosition<SignatureLevel>(4), SignatureLevel::extended_c);
    EXPECT_EQ(fromPosition<HashAlgorithm>(2), HashAlgorithm::sha512);
    EXPECT_EQ(fromPosition<ProviderType>(1), ProviderType::native);
    EXPECT_EQ(fromPosition<SignatureType>(0), SignatureType::pades);
    EXPECT_EQ(fromPosition<SignatureType>(2), SignatureType::cades);
    EXPECT_EQ(fromPosition<SignatureLevel>(8), std::nullopt);
    EXPECT_EQ(fromPosition<HashAlgorithm>(-1), std::nullopt);
}

TEST(Enums, LabelsDescriptionsAndTextForms) {
    struct Row {
        SignatureLevel level;
        std::string_view label, description;
    };
    const Row rows[] = {
        {SignatureLevel::baseline_b, "B", "Basic"},
        {SignatureLevel::baseline_t, "T", "With Timestamp"},
        {SignatureLevel::baseline_lt, "LT", "Long Term"},
        {SignatureLevel::baseline_lta, "LTA", "Long Term with Archive"},
        {SignatureLevel::extended_c, "C", "Complete (CRL/OCSP refs)"},
        {SignatureLevel::extended_x, "X", "Timestamped References"},
        {SignatureLevel::extended_xl, "XL", "Extended Long Form"},
        {SignatureLevel::baseline_lta_tsa, "LTATSA", "Long Term Archive + TSA"},
    };
    for (const auto &row : rows) {
        EXPECT_EQ(label(row.level), row.label);
        EXPECT_EQ(description(row.level), row.description);
        // name() and fromName() must undo each other for every row, or a level written by name
        // could not be read back.
        EXPECT_EQ(fromName<SignatureLevel>(name(row.level)), row.level);
    }
    EXPECT_EQ(toString(SignatureLevel::baseline_b), "SignatureLevel.baseline_b");
    EXPECT_EQ(toString(TokenSlotState::tokenReady), "TokenSlotState.tokenReady");
    EXPECT_EQ(label(SignatureType::xades), "XAdES");
    EXPECT_EQ(description(SignatureType::cades), "CMS Advanced Electronic Signature");
    EXPECT_EQ(algorithm(HashAlgorithm::sha384), "SHA-384");
    EXPECT_EQ(oid(HashAlgorithm::sha512), "2.16.840.1.101.3.4.2.3");
    EXPECT_EQ(label(LogLevel::warning), "WARNING");
    // A name that matches no member gives nullopt, not some default level.
    EXPECT_EQ(fromName<LogLevel>("fatal"), std::nullopt);
}

TEST(CertificateInfo, CommonNamesAndValidityEdges) {
    struct Row {
        std::string dn, cn;
    };
    // The CN may stand first or last in the name. When there is none, the whole name comes back
    // unchanged, so there is still something to show.
    const Row rows[] = {
        {"C=TR,O=Kurum,CN=Ayşe Yılmaz", "Ayşe Yılmaz"},
        {"CN=Doe, John,O=X", "Doe"},  // a CN holding a comma stops at the comma
        {"C=TR,O=No Common Name", "C=TR,O=No Common Name"},
        {"CN=,O=x,CN=Second", "Second"},  // an empty CN is no match
    };
    for (const auto &row : rows) EXPECT_EQ(commonNameOf(row.dn), row.cn) << row.dn;

    CertificateInfo cert;
    cert.subject = "CN=Signer,O=Org";
    cert.issuer = "C=TR,CN=Issuing CA";
    cert.notBefore = DateTime{std::chrono::seconds{1'700'000'000}};
    cert.notAfter = DateTime{std::chrono::seconds{1'800'000'000}};
    EXPECT_EQ(cert.subjectCN(), "Signer");
    EXPECT_EQ(cert.issuerCN(), "Issuing CA");
    const auto second = std::chrono::seconds{1};
    // Both limits belong to the validity period. At notAfter itself the certificate has not
    // expired, and one second later it has; at notBefore itself it is already valid, and one
    // second earlier it is not.
    EXPECT_TRUE(cert.isExpired(cert.notAfter + second));
    EXPECT_FALSE(cert.isExpired(cert.notAfter));
    EXPECT_TRUE(cert.isNotYetValid(cert.notBefore - second));
    EXPECT_FALSE(cert.isNotYetValid(cert.notBefore));
}

TEST(Uuid, VersionFourFormAndNoRepeats) {
    // The third group must start with the version digit 4. The fourth starts with 8, 9, a or b,
    // the four digits whose top two bits are 10, which mark the variant. Uppercase digits do not
    // match.
    const std::regex form("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
    std::set<std::string> seen;
    for (int i = 0; i < 2000; ++i) {
        const auto id = uuidV4();
        ASSERT_TRUE(std::regex_match(id, form)) << id;
        ASSERT_TRUE(seen.insert(id).second) << "repeated " << id;
    }
}

}  // namespace
}  // namespace tavrel::core
