// Timestamps of CAdES signatures made by OpenSSL's CMS API, with tokens from `openssl ts -reply` and
// from TSA certificates that must not be trusted for timestamps: what each token does to the
// verdict, and `openssl ts -verify` agreeing on every one.
#include <algorithm>

#include <gtest/gtest.h>
#include <openssl/cms.h>
#include <openssl/rsa.h>

#include "cms/cms_verifier.hpp"
#include "crypto/digest.hpp"
#include "crypto/openssl.hpp"
#include "support/local_servers.hpp"
#include "support/test_pki.hpp"
#include "support/test_support.hpp"
#include "timestamp_tokens.hpp"
#include "verify/mock_verification_provider.hpp"
#include "verify/real_verification_provider.hpp"
#include "x509/x509_parser.hpp"

namespace tavrel::verify {
namespace {

namespace fs = std::filesystem;
using core::HashAlgorithm;
using core::VerificationStatus;
using test::TestCert;
using namespace std::chrono_literals;

const TestCert &cert(const std::string &name) {
    return test::TestPki::shared().get(name);
}

// The token makers are functions because a token's imprint is the hash of the signature value,
// which exists only once timestampedSignature has signed the content. Each case therefore runs
// inside out: sign, hash the value, make the token, embed it, verify the file, then give the same
// token to openssl.
TEST(TimestampVerification, EveryTokenIsCheckedAndOpensslAgrees) {
    // shared() gives a const reference, and the cast lets this test call issue() on that same
    // instance.
    auto &pki = const_cast<test::TestPki &>(test::TestPki::shared());
    const auto &inter = pki.get("inter");
    const auto &tsa = pki.get("tsa");
    // TSA certificates that timestamps must not come from, and one with another key under the
    // same issuer, serial and name as the real one.
    auto tsaSpec = [](const std::string &extendedKeyUsage, core::Bytes serial = {}) {
        test::CertSpec spec;
        spec.subject = {{"O", V_ASN1_UTF8STRING, "Tavrel Test"}, {"CN", V_ASN1_UTF8STRING, "Tavrel Test TSA"}};
        spec.serial = std::move(serial);
        // The three extensions stay the same for every certificate made here except for the usage
        // string, whose "critical," prefix is what marks the extension critical. A case that fails
        // on usage thus differs from a passing one in that string alone.
        spec.extensions = {{"basicConstraints", "critical,CA:FALSE"},
                           {"keyUsage", "critical,digitalSignature"},
                           {"extendedKeyUsage", extendedKeyUsage}};
        return spec;
    };
    // The same RSA key signs the content in timestampedSignature. The pointer does not own the
    // key, which stays with the PKI entry.
    const auto rsa = pki.get("rsa2048").key.get();
    const auto nonCritical = pki.issue("ts-noncritical", tsaSpec("timeStamping"), rsa, &inter);
    const auto codeSigning = pki.issue("ts-codesigning", tsaSpec("critical,codeSigning"), rsa, &inter);
    // ECDSA signatures of the intermediate vary in length: issued until the two are the same size,
    // so that one can stand in the other's place in a token.
    TestCert genuine, impostor;
    // A key of its own: the test PKI hands out one cached key per kind.
    const crypto::EvpPkeyPtr otherKey(EVP_RSA_gen(2048));
    // The empty check forces a first round, since two empty certificates are already equal in
    // size. Both are issued anew each round. On a 256-bit curve, for example, a signature integer
    // takes 33 bytes in DER when its top bit is set and 32 or fewer otherwise, so sizes soon
    // match.
    for (int attempt = 0; attempt < 50 && (genuine.der.empty() || genuine.der.size() != impostor.der.size());
         ++attempt) {
        const auto suffix = std::to_string(attempt);
        // The signer of a token is identified by issuer and serial. With both equal in the pair, a
        // token signed by the impostor also points at the genuine certificate once that takes its
        // place.
        genuine = pki.issue("ts-genuine" + suffix, tsaSpec("critical,timeStamping", {0x7A, 0x01}), rsa, &inter);
        impostor =
            pki.issue("ts-impostor" + suffix, tsaSpec("critical,timeStamping", {0x7A, 0x01}), otherKey.get(), &inter);
    }
    // Stops the test here if 50 rounds brought no match, because the swap below would not fit.
    ASSERT_EQ(genuine.der.size(), impostor.der.size());

    test::TempDir dir;
    const std::string content = "A contract worth timestamping.\n";
    const auto contentFile = dir / "contract.txt";
    test::writeFile(contentFile, content);
    const auto ours = [&](HashAlgorithm hash) {
        // The hash is copied because it is a parameter of the outer lambda and is gone when the
        // inner one runs. The directory and the TSA certificate are held by reference and must
        // outlive every case. Calls share one work directory and overwrite its files, so they must
        // run one after another.
        return [&, hash](core::ByteView value) {
            return test::opensslTimestamp(dir / "ts", crypto::Hasher::digest(hash, value), hash, tsa.pemFile,
                                          tsa.keyFile);
        };
    };
    // Takes a proper SHA-256 token and keeps its TSTInfo, so imprint and time stay right and only
    // the signing certificate can decide the verdict.
    const auto resigned = [&](const TestCert &by) {
        return [&](core::ByteView value) { return test::resignedToken(ours(HashAlgorithm::sha256)(value), by); };
    };

    const std::string doesNotCover = "The timestamp does not cover this signature's value.";
    using core::Indication;
    using Sub = core::SubIndication;
    // The timestamp's own verdict; the signature is judged without a timestamp that does not pass.
    struct Case {
        const char *name;
        std::function<core::Bytes(core::ByteView)> tokenFor;
        Indication indication;
        std::optional<Sub> sub;
        // Expected first among the errors for totalFailed and first among the warnings for
        // indeterminate; empty for the cases that pass.
        std::string finding;  // the deciding reason
    };
    const std::vector<Case> cases{
        {"a token over the signature value", ours(HashAlgorithm::sha256), Indication::totalPassed, std::nullopt, ""},
        {"a SHA-512 imprint", ours(HashAlgorithm::sha512), Indication::totalPassed, std::nullopt, ""},
        {"a token over another signature value",
         [&](core::ByteView) { return ours(HashAlgorithm::sha256)(core::asBytes("another signature")); },
         Indication::totalFailed, Sub::hashFailure, doesNotCover},
        {"a token signed by a key that is not its certificate's",
         [&](core::ByteView value) {
             // Signed by the impostor's key, then carrying the genuine certificate of the same
             // issuer, serial and length in its place.
             auto token = test::resignedToken(ours(HashAlgorithm::sha256)(value), impostor);
             // The certificate lies in the token as plain DER, so a byte search finds it. The ESS
             // attribute holds only a hash of it and is left as it is.
             const auto at = std::search(token.begin(), token.end(), impostor.der.begin(), impostor.der.end());
             if (at == token.end() || genuine.der.size() != impostor.der.size()) throw std::runtime_error("swap");
             // Overwriting byte for byte keeps every enclosing DER length correct, so the token
             // still parses and the failure comes from the signature rather than the format.
             std::copy(genuine.der.begin(), genuine.der.end(), at);
             return token;
         },
         Indication::totalFailed, Sub::sigCryptoFailure,
         "The timestamp's signature does not verify with its TSA certificate."},
        {"a TSA certificate without the timeStamping usage", resigned(codeSigning), Indication::indeterminate,
         Sub::chainConstraintsFailure,
         "The TSA certificate is not meant for timestamps: its extended key usage does not allow timeStamping."},
        {"a TSA certificate whose timeStamping usage is not critical", resigned(nonCritical), Indication::indeterminate,
         Sub::chainConstraintsFailure,
         "The TSA certificate's extended key usage is not marked critical, as timestamps require."},
        {"a TSA that is not anchored",
         [&](core::ByteView value) {
             // Hashes the right value with the right algorithm, so the token covers the signature
             // and only the foreign certificate stands in its way.
             return test::opensslTimestamp(dir / "ts", crypto::Hasher::digest(HashAlgorithm::sha256, value),
                                           HashAlgorithm::sha256, test::serverPki() / "tsa.pem",
                                           test::serverPki() / "tsa.key");
         },
         Indication::indeterminate, Sub::noCertificateChainFound,
         "The TSA certificate does not anchor to a trusted CA."},
        // Asked without certReq, a TSA leaves its certificate out: nothing to check it with.
        {"a token without its TSA's certificate",
         [&](core::ByteView value) {
             // The final false drops -cert from the query. The signing certificate and key are
             // those of the passing cases.
             return test::opensslTimestamp(dir / "ts", crypto::Hasher::digest(HashAlgorithm::sha256, value),
                                           HashAlgorithm::sha256, tsa.pemFile, tsa.keyFile, false);
         },
         Indication::indeterminate, Sub::noSigningCertificateFound,
         "The timestamp does not carry its TSA's certificate and none of our anchors is it, so the timestamp "
         "cannot be checked."},
    };

    VerificationOptions options;
    // Only the intermediate is trusted, which is enough for the TSA certificates it issued. The
    // TSA certificate itself is not in the list, so a token that omits it cannot borrow it from
    // there.
    options.trustedCertificates = [&] { return std::vector{x509::X509Parser::parse(inter.der, "", {}).value()}; };
    options.revocation.timeout = 3s;
    options.mockProvider = std::make_shared<MockVerificationProvider>(0ms);
    RealVerificationProvider provider(options);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Kept outside the lambda so that openssl later judges the very bytes that were embedded.
        core::Bytes token;
        const auto signature = test::timestampedSignature(content, [&](core::ByteView value) {
            token = c.tokenFor(value);
            return token;
        });
        // The signature is detached; the text it covers was written beside it, under the same name
        // without ".p7s". Each case overwrites this file.
        const auto p7s = dir / "contract.txt.p7s";
        test::writeFile(p7s, core::toString(signature));
        const auto r = provider.verify({p7s.string(), std::nullopt, core::SignatureType::cades});
        ASSERT_TRUE(r.isSuccess()) << r.exception().message();
        const auto &result = r.value();
        // Whatever the timestamp, the signature itself holds and is judged without a token that fails.
        EXPECT_EQ(result.status, VerificationStatus::valid) << ::testing::PrintToString(result.warnings);
        // Holds for rejected tokens too: a timestamp is reported as present whatever its verdict.
        EXPECT_TRUE(result.hasTimestamp);
        ASSERT_EQ(result.signatures.size(), 1u);
        ASSERT_EQ(result.signatures[0].timestamps.size(), 1u);
        const auto &timestamp = result.signatures[0].timestamps[0];
        EXPECT_EQ(timestamp.kind, "signature");
        EXPECT_EQ(timestamp.indication, c.indication);
        EXPECT_EQ(timestamp.subIndication, c.sub);
        EXPECT_EQ(timestamp.status, core::statusOf(c.indication, c.sub));
        ASSERT_TRUE(timestamp.time.has_value());
        // The time is expected even from a token that fails. Tokens are made moments earlier, and
        // a re-signed one keeps the time of the token it came from; the tolerance runs both ways.
        EXPECT_LT(std::chrono::abs(*timestamp.time - core::SystemClock::instance().now()), 10min);
        if (c.indication == Indication::totalPassed) {
            EXPECT_EQ(timestamp.tsa, "Tavrel Test TSA");
            EXPECT_TRUE(timestamp.errors.empty()) << ::testing::PrintToString(timestamp.errors);
        } else {
            const auto &reasons = c.indication == Indication::totalFailed ? timestamp.errors : timestamp.warnings;
            ASSERT_FALSE(reasons.empty());
            EXPECT_EQ(reasons.front(), c.finding);
            // For the token over another value this gives "is broken, so the signature was judged
            // without it: The timestamp does not cover this signature's value." Only the ending is
            // compared, leaving the start of the warning free.
            const auto said =
                std::string(c.indication == Indication::totalFailed ? "is broken" : "cannot be confirmed") +
                ", so the signature was judged without it: " + c.finding;
            EXPECT_TRUE(std::any_of(result.warnings.begin(), result.warnings.end(), [&](const std::string &w) {
                return w.ends_with(said);
            })) << ::testing::PrintToString(result.warnings);
        }
        // The independent check on the same token over the same imprint, anchored at the same CA.
        const auto imprintHash = cms::TimestampVerifier::read(token).imprintHash.value_or(HashAlgorithm::sha256);
        const auto parsed = cms::CmsParser::parse(signature);
        // Hashes the value found in the finished signature, not what the token maker was given, so
        // the token over another value meets a digest it does not match.
        const auto digest = crypto::Hasher::digest(imprintHash, parsed.signerInfos[0].signature);
        // Here the root is the anchor and the intermediate only helps to build the chain. openssl
        // answers yes or no, so failed and indeterminate cases both count as a refusal.
        EXPECT_EQ(test::opensslAccepts(dir.path(), token, digest, cert("root").pemFile, cert("inter").pemFile),
                  c.indication == Indication::totalPassed);
    }
}

// Each bad input must come back from read() as a finding; an exception would fail the test.
TEST(TimestampVerification, UnreadableTokensAreErrorsNotCrashes) {
    // The digest is 32 made-up bytes, the length SHA-256 needs, since openssl stamps a given
    // digest without seeing any data. The unnamed TempDir lives until the end of this statement,
    // long enough for both openssl runs.
    const auto good = test::opensslTimestamp(test::TempDir().path() / "ts", core::Bytes(32, 0x11),
                                             HashAlgorithm::sha256, cert("tsa").pemFile, cert("tsa").keyFile);
    struct Case {
        const char *name;
        core::Bytes token;
        std::string error;
    };
    auto truncated = good;
    // The outer DER header survives the cut and now promises more bytes than remain.
    truncated.resize(good.size() / 2);
    // The last input is well-formed CMS and even carries a good token as an attribute, but its own
    // content is not a TSTInfo.
    const std::vector<Case> cases{
        {"not DER", core::toBytes("not a token"), "The timestamp token cannot be read."},
        {"cut in half", truncated, "The timestamp token cannot be read."},
        {"a signature, not a timestamp", test::timestampedSignature("text", [&](core::ByteView) { return good; }),
         "The timestamp token holds no timestamp information."},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const auto read = cms::TimestampVerifier::read(c.token);
        // Compares the whole list, so a second finding would fail as well.
        EXPECT_EQ(read.errors, (std::vector<core::Finding>{{core::SubIndication::formatFailure, c.error}}));
        EXPECT_FALSE(read.genTime.has_value());
    }
    // The uncut token must read without errors, which shows that the failures above come from the
    // damage.
    const auto read = cms::TimestampVerifier::read(good);
    EXPECT_TRUE(read.errors.empty()) << ::testing::PrintToString(core::texts(read.errors));
    EXPECT_EQ(read.imprint, core::Bytes(32, 0x11));
    // covers() takes the finished digest, not the data behind it: the bytes given to openssl match
    // as they are, and 0x12 in place of 0x11 does not.
    EXPECT_TRUE(cms::TimestampVerifier::covers(read, core::Bytes(32, 0x11)));
    EXPECT_FALSE(cms::TimestampVerifier::covers(read, core::Bytes(32, 0x12)));
}

}  // namespace
}  // namespace tavrel::verify
