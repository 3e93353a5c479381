// The verdicts of the verification provider on detached CMS signatures made by OpenSSL's own
// `openssl cms -sign` and CMS API (never by our signer), their tampered and forged copies, unknown
// roots, a certificate revoked on a CRL served over HTTP, and the imitation signatures of the
// simulated signer.
#include "verify/real_verification_provider.hpp"

#include <algorithm>

#include <gtest/gtest.h>
#include <httplib.h>
#include <openssl/cms.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include "asn1/der_reader.hpp"
#include "asn1/der_writer.hpp"
#include "crypto/openssl.hpp"

#include "crypto/digest.hpp"
#include "support/local_servers.hpp"
#include "support/test_pki.hpp"
#include "support/test_support.hpp"
#include "verify/mock_verification_provider.hpp"
#include "x509/x509_parser.hpp"

namespace tavrel::verify {
namespace {

namespace fs = std::filesystem;
using core::SignatureType;
using core::VerificationStatus;
using test::CertSpec;
using test::TestCert;
using namespace std::chrono_literals;

// The match is on a whole entry, not on a part of one, so an expected sentence has to be spelled
// out to its final full stop. Where the text varies, the tests use starts_with on an entry
// instead.
bool contains(const std::vector<std::string> &list, const std::string &text) {
    return std::find(list.begin(), list.end(), text) != list.end();
}

// Trust anchors and expected subjects both go through the parser the product code uses, so a
// certificate issued by the test PKI reaches the provider in the same form as one read from a
// signature.
core::CertificateInfo infoOf(const TestCert &cert) {
    return x509::X509Parser::parse(cert.der, "", {}).value();
}

// Two lifetimes meet here. Env is built once for the whole suite, because issuing certificates and
// starting an HTTP server is shared work, while the directory of documents and signatures belongs
// to the single test. The helpers chain up: document() writes a file, sign() puts a signature
// beside it, provider() sets the trust, and verified() runs the check and unwraps the verdict.
class CadesVerificationTest : public ::testing::Test {
protected:
    // What the suite shares: an HTTP server, the CRL body it answers with, and the certificates
    // that need settings of their own. The tests only read it, so their order does not matter.
    struct Env {
        test::TempDir dir;
        std::unique_ptr<test::LocalHttpServer> crls;
        std::string crlBody;
        TestCert revoked, serial1F, expired, expiredNotRevoked;
    };
    // The server's handler reaches the CRL through this pointer and so do the tables inside the
    // tests, so it has to be set before the first request and before any row takes the address of
    // a member.
    static inline Env *env = nullptr;

    static void SetUpTestSuite() {
        env = new Env;
        // The cast allows issue() to be called on the PKI that shared() hands out. The
        // certificates made here are added to that common PKI and are signed by its intermediate.
        auto &pki = const_cast<test::TestPki &>(test::TestPki::shared());
        const auto &inter = pki.get("inter");
        // The handler looks up crlBody when a request comes in, not when the server is created.
        // That allows the order needed here: the server first, since its URL goes into the
        // certificates, and the CRL afterwards. The path of the request is ignored, so any URL on
        // this server yields the same CRL.
        env->crls = std::make_unique<test::LocalHttpServer>([](const httplib::Request &, httplib::Response &res) {
            res.set_content(env->crlBody, "application/pkix-crl");
        });
        // The common ground of the suite's own signers: an end entity that may sign documents. No
        // revocation endpoint is named, so a certificate made from this alone has an unknown
        // revocation state until a crlDistributionPoints extension is added.
        auto spec = [](const std::string &cn) {
            CertSpec s;
            s.subject = {{"O", V_ASN1_UTF8STRING, "Tavrel Test"}, {"CN", V_ASN1_UTF8STRING, cn}};
            s.extensions = {{"basicConstraints", "critical,CA:FALSE"},
                            {"keyUsage", "critical,digitalSignature,nonRepudiation"}};
            return s;
        };
        auto revokedSpec = spec("Revoked Signer");
        // These two bytes, high byte first, are the number 0x0A77 that the CRL below lists. The
        // two have to change together, or the certificate is no longer revoked.
        revokedSpec.serial = {0x0A, 0x77};
        revokedSpec.extensions.emplace_back("crlDistributionPoints", "URI:" + env->crls->url("/inter.crl"));
        env->revoked = pki.issue("verify-revoked", revokedSpec, pki.get("rsa2048").key.get(), &inter);
        // The CRL is signed with the intermediate's key because the intermediate issued the
        // certificates that point to it. It lists one serial number, so any other certificate
        // asking at this URL is found not revoked.
        env->crlBody = [&] {
            const auto crl = test::makeCrl(inter, inter.key.get(), EVP_sha256(), {0x0A77});
            return std::string(crl.begin(), crl.end());
        }();
        auto smallSerial = spec("Serial 1F");
        // A serial number of one byte, whose hexadecimal and decimal spellings differ (1F and 31).
        // The signer has to be found by the number itself.
        smallSerial.serial = {0x1F};
        env->serial1F = pki.issue("verify-1f", smallSerial, pki.get("p256").key.get(), &inter);
        auto expiredSpec = spec("Expired Signer");
        // The form is two digits each for year, month, day, hour, minute and second, in UTC: valid
        // from 1 January 2020 to 1 January 2021. The verdict table expects that end date in its
        // sentence, as "expired on 2021-01-01".
        expiredSpec.notBefore = "200101000000Z";
        expiredSpec.notAfter = "210101000000Z";
        env->expired = pki.issue("verify-expired", expiredSpec, pki.get("rsa2048").key.get(), &inter);
        // It has the same past validity period as the certificate above, but with a CRL to ask.
        // The CRL does not list it, so its state is known to be good, while the other one's stays
        // unknown. The verdicts differ by exactly this: outOfBoundsNotRevoked against
        // outOfBoundsNoPoe.
        auto expiredListed = expiredSpec;
        expiredListed.subject = spec("Expired Signer Not Revoked").subject;
        expiredListed.extensions.emplace_back("crlDistributionPoints", "URI:" + env->crls->url("/inter.crl"));
        env->expiredNotRevoked =
            pki.issue("verify-expired-listed", expiredListed, pki.get("rsa2048").key.get(), &inter);
    }
    static void TearDownTestSuite() {
        delete env;
        env = nullptr;
    }

    static const TestCert &cert(const std::string &name) { return test::TestPki::shared().get(name); }

    // A detached signature of `content` next to it (content + ".p7s"), by openssl cms.
    fs::path sign(const fs::path &content, const TestCert &signer, bool withIntermediate = true,
                  const std::string &md = "sha256", const std::vector<std::string> &extra = {}) {
        // The ending is added to the full name, so contract.txt gives contract.txt.p7s. Tests that
        // pass the signature alone depend on this naming, as the provider has to get from it back
        // to the original in the same folder.
        const fs::path out = content.string() + ".p7s";
        // Without -binary openssl would convert line endings before hashing, and the digest would
        // not be that of the file's bytes. Since -nodetach is not given, the content stays outside
        // the signature, and -outform DER replaces the default S/MIME wrapping.
        std::vector<std::string> args{"openssl",  "cms",
                                      "-sign",    "-binary",
                                      "-in",      content.string(),
                                      "-signer",  signer.pemFile.string(),
                                      "-inkey",   signer.keyFile.string(),
                                      "-md",      md,
                                      "-outform", "DER",
                                      "-out",     out.string()};
        // The usual anchor is the root alone, so the intermediate has to travel inside the
        // signature for a path from signer to root to be built.
        if (withIntermediate) args.insert(args.end(), {"-certfile", cert("inter").pemFile.string()});
        // The extra arguments come last on purpose: when an option is repeated, openssl takes the
        // later value. With md "sha256" and extra {"-md", "sha1"} the signature is made with
        // SHA-1.
        args.insert(args.end(), extra.begin(), extra.end());
        const auto r = test::runProcess(args);
        // ASSERT cannot be used in a function that returns a value, so a failed openssl run is
        // recorded here and the test goes on with a path that may not exist. The first failure
        // reported is the one to read.
        EXPECT_EQ(r.exitCode, 0) << r.err;
        return out;
    }

    fs::path document(const std::string &name, const std::string &text = "A contract worth signing.\n") {
        const auto path = dir / name;
        test::writeFile(path, text);
        return path;
    }

    RealVerificationProvider provider(std::vector<core::CertificateInfo> anchors) const {
        VerificationOptions options;
        // The option is a callback, not a list, and it outlives this function, so the anchors are
        // captured by value. A reference to the parameter would dangle once provider() returns.
        options.trustedCertificates = [anchors] { return anchors; };
        options.revocation.timeout = 3s;
        options.mockProvider = std::make_shared<MockVerificationProvider>(0ms);
        return RealVerificationProvider(std::move(options));
    }
    // Trusts the root alone. An intermediate is not an anchor here and has to be found in the
    // signature itself.
    RealVerificationProvider anchoredProvider() const { return provider({infoOf(cert("root"))}); }

    // Separates the two ways a check can end. A verdict, even "invalid", is a success of verify();
    // a failure means that no verdict could be reached, and is reported here as a test error. The
    // empty result returned then lets the calling test run on. Tests that expect a failure call
    // verify() directly.
    static core::VerificationResult verified(RealVerificationProvider p, core::VerificationRequest request) {
        auto r = p.verify(request);
        EXPECT_TRUE(r.isSuccess()) << (r.isFailure() ? r.exception().message() : "");
        return r.isSuccess() ? r.value() : core::VerificationResult{};
    }

    // GoogleTest builds a new fixture object for each test, so each gets a directory of its own
    // and names such as contract.txt can be reused from test to test.
    test::TempDir dir;
};

TEST_F(CadesVerificationTest, AnchoredSignaturesOfEveryKeyAreValid) {
    // The names are entries of the shared PKI and also part of the subjects: the entry "p256" has
    // the common name "Signer p256", which the expected message is put together from.
    for (const std::string name : {"rsa2048", "rsa3072", "p256", "p384", "p521"}) {
        SCOPED_TRACE(name);
        const auto content = document(name + ".txt");
        const auto p7s = sign(content, cert(name), true, name == "p521" ? "sha512" : "sha256");
        // Chosen alone: the original is found next to the signature.
        const auto r = verified(anchoredProvider(), {p7s.string(), std::nullopt, SignatureType::cades});
        EXPECT_EQ(r.status, VerificationStatus::valid)
            << ::testing::PrintToString(r.errors) << ::testing::PrintToString(r.warnings);
        EXPECT_EQ(r.message, "Signature is valid (signer: Signer " + name + ").");
        EXPECT_TRUE(r.errors.empty());
        EXPECT_TRUE(r.signatureValid);
        EXPECT_TRUE(r.certificateValid);
        ASSERT_TRUE(r.chain.has_value());
        // Signer, intermediate and root. The first two are carried in the signature and the third
        // is the anchor, so a count of 2 would mean that the path stopped before the root.
        EXPECT_EQ(r.chain->certificates.size(), 3u);
        EXPECT_TRUE(r.chain->isTrusted);
        // The time comes from the signingTime attribute, which openssl writes by default. It is
        // the signer's own claim and no proof, and so hasTimestamp stays false beside it.
        EXPECT_TRUE(r.signingTime.has_value());
        EXPECT_FALSE(r.hasTimestamp);
        // The test PKI names no revocation endpoints: said, but not held against the signature.
        EXPECT_TRUE(std::any_of(r.warnings.begin(), r.warnings.end(),
                                [](const std::string &w) { return w.starts_with("Revocation not checked: "); }));
    }
}

TEST_F(CadesVerificationTest, TamperedInputsAreInvalid) {
    const auto content = document("contract.txt");
    const auto p7s = sign(content, cert("rsa2048"));
    const auto original = test::readFile(p7s);
    // The UTCTime of the signingTime attribute, after its OID 1.2.840.113549.1.9.5.
    const auto signingTimeAt = original.find("\x17\x0d", original.find("\x2a\x86\x48\x86\xf7\x0d\x01\x09\x05"));
    ASSERT_NE(signingTimeAt, std::string::npos);

    struct Case {
        std::string name;
        std::function<void()> tamper;
        std::string error;
    };
    // Each case changes one byte and keeps all lengths, so the files still parse and the fault has
    // to be found by cryptography. The changed text, for example, turns "signing" into "signinG"
    // and differs from the original in its digest but not in its size.
    const std::vector<Case> cases{
        {"one byte of the content", [&] { test::writeFile(content, "A contract worth signinG.\n"); },
         "Content hash does not match the signed messageDigest."},
        {"one byte of the signature value",
         [&] {
             auto bytes = original;
             // An RSA signature value is plain octets with no structure inside. Flipping its
             // lowest bit therefore leaves the CMS readable, and the failure can only arise when
             // the value is checked against the public key.
             bytes[bytes.size() - 1] = static_cast<char>(bytes.back() ^ 0x01);
             test::writeFile(p7s, bytes);
         },
         "Signature did not verify against the signer's public key."},
        {"one byte of a signed attribute",
         [&] {
             auto bytes = original;
             // signingTimeAt is the tag, +1 the length, +2 and +3 the two digits of the year. The
             // second one is replaced by a different digit: 26 becomes 21, and 21 becomes 22. The
             // time stays well formed, and the content digest still matches, but the attributes
             // are no longer the bytes that were signed.
             bytes[signingTimeAt + 3] = bytes[signingTimeAt + 3] == '1' ? '2' : '1';
             test::writeFile(p7s, bytes);
         },
         "Signature did not verify against the signer's public key."},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Both files are put back before each case. Otherwise the changed content of the first
        // case would remain, and the later ones would be judged with two faults at once.
        test::writeFile(content, "A contract worth signing.\n");
        test::writeFile(p7s, original);
        c.tamper();
        const auto r = verified(anchoredProvider(), {p7s.string(), std::nullopt, SignatureType::cades});
        EXPECT_EQ(r.status, VerificationStatus::invalid);
        EXPECT_EQ(r.message, "Signature is INVALID.");
        EXPECT_TRUE(contains(r.errors, c.error)) << ::testing::PrintToString(r.errors);
        EXPECT_FALSE(r.signatureValid);
    }
    // A different file chosen as the original of an untouched signature.
    test::writeFile(p7s, original);
    const auto other = document("other.txt", "Another text.\n");
    // Both paths are given this time, the original first and the signature second, so there is no
    // search by name and the chosen file is what gets hashed.
    const auto r = verified(anchoredProvider(), {other.string(), p7s.string(), SignatureType::cades});
    EXPECT_EQ(r.status, VerificationStatus::invalid);
    EXPECT_TRUE(contains(r.errors, "Content hash does not match the signed messageDigest."));
}

// One row per reason the validation standard gives for a verdict, with the status a person reads:
// a proven fault is invalid, an unconfirmed signature indeterminate (a revoked signer stays invalid).
TEST_F(CadesVerificationTest, VerdictsGiveTheStandardsIndicationAndReason) {
    using core::Indication;
    using Sub = core::SubIndication;
    // What the options are set to: "anchored" trusts the root, "none" gives an empty anchor list,
    // and "revocationRequired" trusts the root and also sets requireRevocation.
    enum class Trust { anchored, none, revocationRequired };
    struct Row {
        std::string name;
        // A pointer into the shared PKI or into Env, neither of which the row owns. The table is
        // built inside the test, when SetUpTestSuite has already filled env.
        const TestCert *signer;
        std::vector<std::string> signing;  // further cms -sign arguments
        Trust trust;
        // Runs after signing and before the check, with the paths of both files, so a row can
        // change or remove either one.
        std::function<void(const fs::path &content, const fs::path &p7s)> spoil;
        Indication indication;
        std::optional<Sub> sub;
        VerificationStatus status;
        std::string reason;  // the start of the deciding sentence
        // This stands for the certificate alone, apart from the signature: a changed document
        // leaves it true, because the signer's certificate is still good. Rows that leave it out
        // expect false.
        bool certificateValid = false;
    };
    const auto nothing = [](const fs::path &, const fs::path &) {};
    // Many rows are pairs that differ in one thing. The revoked signer gives totalFailed when the
    // signature carries a signing time, since the revocation lies before it. With -noattr that
    // time goes, nothing places the signature before or after the revocation, and the indication
    // falls to indeterminate, though the status a person reads remains invalid.
    const Row rows[] = {
        {"intact and anchored",
         &cert("rsa2048"),
         {},
         Trust::anchored,
         nothing,
         Indication::totalPassed,
         std::nullopt,
         VerificationStatus::valid,
         "",
         true},
        {"the document changed",
         &cert("rsa2048"),
         {},
         Trust::anchored,
         [](const fs::path &content, const fs::path &) { test::writeFile(content, "A contract, changed.\n"); },
         Indication::totalFailed,
         Sub::hashFailure,
         VerificationStatus::invalid,
         "Content hash does not match",
         true},
        {"the signature value changed",
         &cert("rsa2048"),
         {},
         Trust::anchored,
         [](const fs::path &, const fs::path &p7s) {
             // Without unsigned attributes the signature value ends the file.
             auto bytes = test::readFile(p7s);
             bytes.back() = static_cast<char>(bytes.back() ^ 0x01);
             test::writeFile(p7s, bytes);
         },
         Indication::totalFailed,
         Sub::sigCryptoFailure,
         VerificationStatus::invalid,
         "Signature did not verify",
         true},
        {"revoked before the time the signature claims",
         &env->revoked,
         {},
         Trust::anchored,
         nothing,
         Indication::totalFailed,
         Sub::revoked,
         VerificationStatus::invalid,
         "The signer's certificate was revoked on "},
        {"revoked, and no time claimed or proven",
         &env->revoked,
         {"-noattr"},
         Trust::anchored,
         nothing,
         Indication::indeterminate,
         Sub::revokedNoPoe,
         VerificationStatus::invalid,
         "Certificate is REVOKED via CRL"},
        {"expired, revocation unknown",
         &env->expired,
         {},
         Trust::anchored,
         nothing,
         Indication::indeterminate,
         Sub::outOfBoundsNoPoe,
         VerificationStatus::indeterminate,
         "The signer's certificate expired on 2021-01-01"},
        {"expired, and not revoked",
         &env->expiredNotRevoked,
         {},
         Trust::anchored,
         nothing,
         Indication::indeterminate,
         Sub::outOfBoundsNotRevoked,
         VerificationStatus::indeterminate,
         "The signer's certificate expired on "},
        {"SHA-1 without proof of an earlier existence",
         &cert("rsa2048"),
         {"-md", "sha1"},
         Trust::anchored,
         nothing,
         Indication::indeterminate,
         Sub::cryptoConstraintsFailureNoPoe,
         VerificationStatus::indeterminate,
         "The signature relies on SHA-1, a digest algorithm too weak to prove anything since 2014",
         true},
        {"a root we do not trust",
         &cert("rsa2048"),
         {},
         Trust::none,
         nothing,
         Indication::indeterminate,
         Sub::noCertificateChainFound,
         VerificationStatus::indeterminate,
         "The signer's certificate path is incomplete and does not lead to a certificate we trust"},
        // The path is judged before time: an unknown path says more than an expired certificate.
        {"a root we do not trust and an expired signer",
         &env->expired,
         {},
         Trust::none,
         nothing,
         Indication::indeterminate,
         Sub::noCertificateChainFound,
         VerificationStatus::indeterminate,
         "The signer's certificate path is incomplete and does not lead to a certificate we trust"},
        {"revocation required and out of reach",
         &cert("rsa2048"),
         {},
         Trust::revocationRequired,
         nothing,
         Indication::indeterminate,
         Sub::tryLater,
         VerificationStatus::indeterminate,
         "Revocation must be checked for a valid verdict"},
        {"no certificate carried",
         &cert("rsa2048"),
         {"-nocerts"},
         Trust::anchored,
         nothing,
         Indication::indeterminate,
         Sub::noSigningCertificateFound,
         VerificationStatus::indeterminate,
         "The signature carries no certificate"},
        {"the signed document not at hand",
         &cert("rsa2048"),
         {},
         Trust::anchored,
         [](const fs::path &content, const fs::path &) { fs::remove(content); },
         Indication::indeterminate,
         Sub::signedDataNotFound,
         VerificationStatus::indeterminate,
         "The signed document was not found next to the signature",
         true},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        // The document is written anew for every row, because some rows change or delete it. The
        // signature is then made over this fresh text.
        const auto content = document("contract.txt");
        // -nocerts leaves out the signer's certificate but not those given with -certfile. The
        // intermediate has to be held back as well, or the signature would still carry a
        // certificate and the row would test something else.
        const bool withCertificates =
            std::find(row.signing.begin(), row.signing.end(), "-nocerts") == row.signing.end();
        const auto p7s = sign(content, *row.signer, withCertificates, "sha256", row.signing);
        row.spoil(content, p7s);
        VerificationOptions options;
        options.trustedCertificates = [&] {
            return row.trust == Trust::none ? std::vector<core::CertificateInfo>{}
                                            : std::vector<core::CertificateInfo>{infoOf(cert("root"))};
        };
        // The rsa2048 certificate names no revocation endpoint, so the demand cannot be met. The
        // result is tryLater, an undecided verdict, and not a fault of the signature.
        options.requireRevocation = row.trust == Trust::revocationRequired;
        options.revocation.timeout = 3s;
        options.mockProvider = std::make_shared<MockVerificationProvider>(0ms);
        const auto r =
            verified(RealVerificationProvider(std::move(options)), {p7s.string(), std::nullopt, SignatureType::cades});
        EXPECT_EQ(r.indication, row.indication);
        EXPECT_EQ(r.subIndication, row.sub);
        EXPECT_EQ(r.status, row.status) << ::testing::PrintToString(r.errors) << ::testing::PrintToString(r.warnings);
        EXPECT_EQ(r.certificateValid, row.certificateValid);
        ASSERT_EQ(r.signatures.size(), 1u);
        // With a single signature the overall verdict has to be that signature's own, so both
        // levels carry the same sub-indication.
        EXPECT_EQ(r.signatures[0].subIndication, row.sub);
        // Errors hold only what makes a signature invalid; the reason of an undecided one leads its warnings.
        const auto &reasons = row.indication == Indication::totalFailed ? r.errors : r.warnings;
        if (row.indication != Indication::totalFailed) {
            EXPECT_TRUE(r.errors.empty()) << r.errors.front();
        }
        // An empty reason belongs to the row that passes. Its warnings are not compared, since a
        // valid signature may still have some, such as revocation that was not checked.
        if (row.reason.empty()) continue;
        ASSERT_FALSE(reasons.empty());
        // Only the start is compared, because some sentences go on with a date that differs from
        // run to run. The front entry is the one looked at: the deciding reason has to come before
        // the others.
        EXPECT_TRUE(reasons.front().starts_with(row.reason)) << reasons.front();
    }
}

// A digest past its sunset proves nothing, unless the signature is judged as of an earlier moment or
// a timestamp proves that it existed before the sunset.
TEST(WeakDigests, CountOnlyWithProofOfAnEarlierExistence) {
    // The rule is called directly with chosen dates, without files, keys or certificates, as a
    // signature that openssl makes today cannot carry a proof from 2012.
    const crypto::Digest sha1(crypto::Digest::Id::sha1);
    // Gives 1 June of the year. The refusal speaks of 2014, so 2012 lies safely before the sunset
    // and 2015 safely after it, whatever the exact day.
    const auto day = [](int year) {
        return core::DateTime(std::chrono::sys_days(std::chrono::year(year) / std::chrono::June / 1));
    };
    struct Row {
        const char *name;
        crypto::Digest digest;
        core::DateTime judgedAt;
        std::optional<core::DateTime> proof;
        // Refused means a finding, which keeps the signature from being confirmed; remarked means
        // no more than a warning. No row has both, and SHA-256 has neither.
        bool refused;
        bool remarked;
    };
    // The second and third rows show that a proof counts by its date, not by being there. Judged
    // in 2026, SHA-1 with a proof from 2012 passes with a remark, while a proof from 2015 is later
    // than the sunset and changes nothing.
    const Row rows[] = {
        {"SHA-1 today, nothing proven", sha1, day(2026), std::nullopt, true, false},
        {"SHA-1 today, proven in 2012", sha1, day(2026), day(2012), false, true},
        {"SHA-1 today, proven in 2015", sha1, day(2026), day(2015), true, false},
        {"SHA-1 judged as of 2012", sha1, day(2012), std::nullopt, false, true},
        {"SHA-256", core::HashAlgorithm::sha256, day(2026), std::nullopt, false, false},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<core::Finding> findings;
        std::vector<std::string> warnings;
        RealVerificationProvider::_weighDigest(findings, warnings, "The signature", row.digest, row.judgedAt,
                                               row.proof);
        EXPECT_EQ(findings.size(), row.refused ? 1u : 0u);
        if (row.refused) {
            EXPECT_EQ(findings.front().subIndication, core::SubIndication::cryptoConstraintsFailureNoPoe);
            EXPECT_EQ(findings.front().text,
                      "The signature relies on SHA-1, a digest algorithm too weak to prove "
                      "anything since 2014, and nothing proves that it existed before then.");
        }
        EXPECT_EQ(warnings.size(), row.remarked ? 1u : 0u);
    }
}

// An old signature whose certificates have expired since is judged as of a moment when they were
// valid: the person asks, and the verdict says as of when.
TEST_F(CadesVerificationTest, JudgedAsOfAPastMoment) {
    const auto content = document("contract.txt");
    const auto p7s = sign(content, cert("rsa2048"));
    // The signature and its certificates are made now, and the provider's clock is set 800 days
    // ahead, by which time the certificates have run out. The options keep a plain pointer to this
    // clock, so it is declared before the provider and outlives it.
    test::ManualClock later(core::nowUtc() + 24h * 800);
    VerificationOptions options;
    options.trustedCertificates = [] { return std::vector<core::CertificateInfo>{infoOf(cert("root"))}; };
    options.clock = &later;
    options.mockProvider = std::make_shared<MockVerificationProvider>(0ms);
    RealVerificationProvider provider(options);
    const auto now = verified(provider, {p7s.string(), std::nullopt, SignatureType::cades});
    EXPECT_EQ(now.status, VerificationStatus::indeterminate);
    EXPECT_EQ(now.subIndication, core::SubIndication::outOfBoundsNoPoe);
    core::VerificationRequest past{p7s.string(), std::nullopt, SignatureType::cades};
    // The requested moment takes the place of the provider's clock, which still shows a day 800
    // days ahead. The same provider and the same file thus go from indeterminate to valid.
    past.validationTime = core::nowUtc();
    const auto then = verified(provider, past);
    EXPECT_EQ(then.status, VerificationStatus::valid) << ::testing::PrintToString(then.warnings);
    EXPECT_EQ(then.indication, core::Indication::totalPassed);
    // Before the certificate was issued, nothing holds.
    past.validationTime = core::nowUtc() - 24h * 30;
    const auto before = verified(provider, past);
    EXPECT_EQ(before.status, VerificationStatus::indeterminate);
    // Not yet valid and no longer valid give the same sub-indication: in both cases the moment
    // lies outside the certificate's validity period.
    EXPECT_EQ(before.subIndication, core::SubIndication::outOfBoundsNoPoe);
}

TEST_F(CadesVerificationTest, UncheckedRevocationCountsOnlyWhenRequired) {
    const auto content = document("contract.txt");
    const auto p7s = sign(content, cert("rsa2048"));
    // The test PKI names no revocation endpoints: nothing can be asked.
    auto lenient = verified(anchoredProvider(), {p7s.string(), std::nullopt, SignatureType::cades});
    EXPECT_EQ(lenient.status, VerificationStatus::valid);
    VerificationOptions options;
    options.trustedCertificates = [] { return std::vector<core::CertificateInfo>{infoOf(cert("root"))}; };
    // The one setting that matters between the two runs. Files and anchor are the same, and the
    // state of revocation is equally unknown, but what was a remark in the first run now decides
    // the verdict.
    options.requireRevocation = true;
    options.mockProvider = std::make_shared<MockVerificationProvider>(0ms);
    const auto strict =
        verified(RealVerificationProvider(std::move(options)), {p7s.string(), std::nullopt, SignatureType::cades});
    EXPECT_EQ(strict.status, VerificationStatus::indeterminate);
    // Being unable to check proves nothing against the signature, so the reason belongs among the
    // warnings, and an entry in errors would be wrong.
    EXPECT_TRUE(strict.errors.empty()) << ::testing::PrintToString(strict.errors);
    EXPECT_TRUE(contains(strict.warnings, "Revocation must be checked for a valid verdict, and it could not be."))
        << ::testing::PrintToString(strict.warnings);
}

TEST_F(CadesVerificationTest, SignersAreFoundByTheirSerialNumber) {
    const auto content = document("contract.txt");
    // The SignerInfo names its signer by issuer and serial number, and the provider has to find
    // the matching certificate among those carried. Here it is the one with the single-byte
    // serial.
    const auto r =
        verified(anchoredProvider(), {content.string(), sign(content, env->serial1F).string(), SignatureType::cades});
    EXPECT_EQ(r.status, VerificationStatus::valid) << ::testing::PrintToString(r.errors);
    ASSERT_TRUE(r.signer.has_value());
    EXPECT_EQ(r.signer->subjectCN(), "Serial 1F");
}

// What other producers sign with is read: the keys OpenSSL signs CMS with, old digests, SHA-3, and
// SignerInfos without signed attributes. Each signature's value holds on the content signed and
// fails on a changed one; a weak digest is named, not refused.
TEST_F(CadesVerificationTest, SignaturesOfOtherAlgorithmsAreRead) {
    // args[1] is the openssl subcommand (genpkey, req, cms), so a failure says which of the steps
    // went wrong.
    const auto run = [](const std::vector<std::string> &args) {
        const auto r = test::runProcess(args);
        EXPECT_EQ(r.exitCode, 0) << args[1] << ": " << r.err;
    };
    const auto dsaParameters = dir / "dsa.param";
    // A DSA key needs domain parameters before it can be generated. They are made once, ahead of
    // the table, because the dsa row passes this file to genpkey with -paramfile.
    run({"openssl", "genpkey", "-genparam", "-algorithm", "DSA", "-pkeyopt", "dsa_paramgen_bits:2048", "-out",
         dsaParameters.string()});
    struct Row {
        std::string name;
        std::vector<std::string> key;      // genpkey arguments
        std::vector<std::string> signing;  // further cms -sign arguments
        bool weak = false;
    };
    // The -noattr rows take another path through the check: there is no messageDigest attribute to
    // compare, and the signature value covers the content directly. A changed document then shows
    // as a signature that does not verify instead of a digest that does not match.
    const Row rows[] = {
        {"brainpool", {"-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:brainpoolP256r1"}, {"-md", "sha256"}},
        {"dsa", {"-paramfile", dsaParameters.string()}, {"-md", "sha256"}},
        {"rsa-sha3", {"-algorithm", "RSA"}, {"-md", "sha3-256"}},
        {"rsa-sha1", {"-algorithm", "RSA"}, {"-md", "sha1"}, true},
        {"rsa-no-attributes", {"-algorithm", "RSA"}, {"-md", "sha256", "-noattr"}},
        {"ec-no-attributes", {"-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256"}, {"-md", "sha512", "-noattr"}},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        const auto key = dir / (row.name + ".key");
        const auto certificate = dir / (row.name + ".pem");
        auto genpkey = std::vector<std::string>{"openssl", "genpkey", "-out", key.string()};
        genpkey.insert(genpkey.end(), row.key.begin(), row.key.end());
        run(genpkey);
        // Each key gets a self-signed certificate of its own, outside the shared PKI. There is no
        // issuer to be found, and so even an intact signature cannot come out as valid.
        run({"openssl", "req", "-x509", "-new", "-key", key.string(), "-subj", "/CN=" + row.name, "-days", "30", "-out",
             certificate.string()});
        const auto content = document(row.name + ".txt");
        const auto p7s = dir / (row.name + ".p7s");
        auto signing = std::vector<std::string>{
            "openssl", "cms",        "-sign",    "-binary", "-in",  content.string(), "-signer", certificate.string(),
            "-inkey",  key.string(), "-outform", "DER",     "-out", p7s.string()};
        signing.insert(signing.end(), row.signing.begin(), row.signing.end());
        run(signing);

        // No anchors and no chosen format. The overall status would be undecided in any case, so
        // the question whether the algorithm can be read is put to signatureValid of the single
        // entry.
        const auto r = verified(provider({}), {content.string(), p7s.string(), std::nullopt});
        ASSERT_EQ(r.signatures.size(), 1u);
        EXPECT_TRUE(r.signatures[0].signatureValid) << (r.errors.empty() ? "" : r.errors.front());
        // Self-signed: the unknown path decides; a weak digest is named among the reasons.
        EXPECT_EQ(r.subIndication, core::SubIndication::noCertificateChainFound);
        // Comparing with row.weak checks both directions: the sentence has to appear for the SHA-1
        // row and has to be absent for the other five.
        EXPECT_EQ(contains(r.warnings,
                           "The signature relies on SHA-1, a digest algorithm too weak to prove anything "
                           "since 2014, and nothing proves that it existed before then."),
                  row.weak)
            << ::testing::PrintToString(r.warnings);
        test::writeFile(content, "A contract worth signing, changed.\n");
        const auto changed = verified(provider({}), {content.string(), p7s.string(), std::nullopt});
        // A proven fault outranks an unknown path: the same signer that was merely undecided above
        // now makes the whole invalid.
        EXPECT_EQ(changed.status, VerificationStatus::invalid);
        ASSERT_EQ(changed.signatures.size(), 1u);
        EXPECT_FALSE(changed.signatures[0].signatureValid);
    }
}

// A counter-signature (an unsigned countersignature attribute: a SignerInfo over the signature
// value) is reported as a signature of its own, and fails when it signs something else.
TEST_F(CadesVerificationTest, CounterSignaturesAreEntriesOfTheirOwn) {
    const auto content = document("minutes.txt");
    const auto p7m = dir / "minutes.txt.p7m";
    // With -nodetach the content is inside the file, so no original has to lie beside the copies
    // built below. -certfile adds the certificate of p256, the later counter-signer, as the
    // provider needs it to check the second signature. The intermediate is not carried, and so the
    // tests look at signatureValid rather than at a valid status.
    const auto made =
        test::runProcess({"openssl", "cms", "-sign", "-nodetach", "-binary", "-in", content.string(), "-signer",
                          cert("rsa2048").pemFile.string(), "-inkey", cert("rsa2048").keyFile.string(), "-certfile",
                          cert("p256").pemFile.string(), "-md", "sha256", "-outform", "DER", "-out", p7m.string()});
    ASSERT_EQ(made.exitCode, 0) << made.err;
    namespace der = asn1::der;
    const auto bytes = core::toBytes(test::readFile(p7m));

    // The SignedData's fields and its one SignerInfo, as openssl wrote them.
    const auto top = asn1::children(asn1::decodeExact(bytes));
    // A ContentInfo is a SEQUENCE of the content type and a [0] wrapper around the SignedData. The
    // last field of SignedData is the SET of SignerInfos, and entry 0 is the only one, since
    // openssl signed with one key.
    const auto signedData = asn1::children(asn1::children(top.at(1)).at(0));
    const auto signerFields = asn1::children(asn1::children(signedData.back()).at(0));
    // The signature is the last field because openssl wrote no unsigned attributes. Its octets,
    // not the document, are what a counter-signature has to sign.
    const auto parentSignature = asn1::readOctetString(signerFields.back());

    // Builds the file again with a counter-signature by p256 over a given digest. The caller picks
    // the digest, so the same code makes a sound one and one that belongs to something else. Each
    // call overwrites the same file, which works because each result is verified before the next
    // is built.
    const auto counterSigned = [&](core::ByteView signedDigest, bool withContentType = false) {
        const auto &counterSigner = cert("p256");
        const auto messageDigest =
            der::sequence({der::oid("1.2.840.113549.1.9.4"), der::set({der::octetString(signedDigest)})});
        const auto contentType =
            der::sequence({der::oid("1.2.840.113549.1.9.3"), der::set({der::oid("1.2.840.113549.1.7.1")})});
        // The elements of a DER set are ordered by their encodings. With a SHA-256 digest the
        // content type attribute begins 30 18 and the message digest attribute 30 2F, so the
        // content type comes first.
        const auto attributes = withContentType ? der::set({contentType, messageDigest}) : der::set({messageDigest});
        std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
        std::size_t length = 0;
        EXPECT_EQ(EVP_DigestSignInit(ctx.get(), nullptr, EVP_sha256(), nullptr, counterSigner.key.get()), 1);
        // With no buffer this call only asks for the largest possible size. An ECDSA signature
        // varies in length, so the real length is known after the second call, and the resize
        // below cuts off the unused bytes.
        EXPECT_EQ(EVP_DigestSign(ctx.get(), nullptr, &length, attributes.data(), attributes.size()), 1);
        core::Bytes signature(length);
        // What is signed is the attributes in their SET encoding, although the SignerInfo below
        // stores them under the tag [0]. CMS defines it this way, and signing the stored form
        // would give a signature that does not verify.
        EXPECT_EQ(EVP_DigestSign(ctx.get(), signature.data(), &length, attributes.data(), attributes.size()), 1);
        signature.resize(length);
        unsigned char *issuer = nullptr;
        const int issuerLength = i2d_X509_NAME(X509_get_issuer_name(counterSigner.cert.get()), &issuer);
        unsigned char *serial = nullptr;
        const int serialLength = i2d_ASN1_INTEGER(X509_get0_serialNumber(counterSigner.cert.get()), &serial);
        // The two views point into buffers that OpenSSL allocated, since i2d was given null
        // pointers. The sequence has to be put together before they are freed.
        const auto issuerAndSerial = der::sequence({core::ByteView(issuer, static_cast<std::size_t>(issuerLength)),
                                                    core::ByteView(serial, static_cast<std::size_t>(serialLength))});
        OPENSSL_free(issuer);
        OPENSSL_free(serial);
        // A complete SignerInfo in the order CMS lays down: version, signer by issuer and serial
        // number, digest algorithm SHA-256, signed attributes, signature algorithm ECDSA with
        // SHA-256, and the value. The two algorithms have to agree with the EVP_sha256 and the
        // P-256 key used above.
        const auto counter =
            der::sequence({der::integer(1), issuerAndSerial, der::sequence({der::oid("2.16.840.1.101.3.4.2.1")}),
                           der::implicitContext(0, attributes), der::sequence({der::oid("1.2.840.10045.4.3.2")}),
                           der::octetString(signature)});
        core::Bytes signerInfo;
        // The fields are copied byte for byte. The parent's signature covers its signed attributes
        // exactly as they were encoded, so writing them anew could break it.
        for (const auto &field : signerFields)
            signerInfo.insert(signerInfo.end(), field.encoded.begin(), field.encoded.end());
        // Unsigned attributes follow the signature under the tag [1]. They lie outside what the
        // parent signed, so the parent stays intact with a counter-signature attached, whether
        // that one is sound or not.
        const auto unsignedAttributes =
            der::implicitContext(1, der::set({der::sequence({der::oid("1.2.840.113549.1.9.6"), der::set({counter})})}));
        signerInfo.insert(signerInfo.end(), unsignedAttributes.begin(), unsignedAttributes.end());
        core::Bytes fields;
        // Takes over all fields but the last, the old set of SignerInfos, which is replaced below.
        // The condition i + 1 < size() also holds up for an empty list, where size() - 1 would
        // wrap around.
        for (std::size_t i = 0; i + 1 < signedData.size(); ++i) {
            fields.insert(fields.end(), signedData[i].encoded.begin(), signedData[i].encoded.end());
        }
        // signerInfo holds fields that are already encoded, with no header around them. Tag 0x30
        // turns them back into a SEQUENCE, and the length is worked out afresh to include the
        // added attribute.
        const auto signerInfos = der::set({der::tlv(0x30, signerInfo)});
        fields.insert(fields.end(), signerInfos.begin(), signerInfos.end());
        const auto out = dir / "countersigned.p7m";
        const auto whole = der::sequence({top.at(0).encoded, der::explicitContext(0, der::tlv(0x30, fields))});
        test::writeFile(out, core::toString(whole));
        return out;
    };

    const auto sound =
        verified(anchoredProvider(),
                 {counterSigned(crypto::Hasher::digest(core::HashAlgorithm::sha256, parentSignature)).string(),
                  std::nullopt, std::nullopt});
    ASSERT_EQ(sound.signatures.size(), 2u);
    EXPECT_EQ(sound.signatures[1].label, "Signer 1, counter-signature 1");
    EXPECT_TRUE(sound.signatures[0].signatureValid);
    EXPECT_TRUE(sound.signatures[1].signatureValid);
    ASSERT_TRUE(sound.signatures[1].signer.has_value());
    EXPECT_EQ(sound.signatures[1].signer->subjectCN(), "Signer p256");

    // This counter-signature is correct in itself, made by the right key over its own attributes,
    // but the digest it states is that of the text "other". The fault lies in the link to the
    // parent, so entry 0 stays sound, entry 1 fails, and the whole becomes invalid.
    const auto other =
        verified(anchoredProvider(),
                 {counterSigned(crypto::Hasher::digest(core::HashAlgorithm::sha256, core::toBytes("other"))).string(),
                  std::nullopt, std::nullopt});
    ASSERT_EQ(other.signatures.size(), 2u);
    EXPECT_TRUE(other.signatures[0].signatureValid);
    EXPECT_FALSE(other.signatures[1].signatureValid);
    EXPECT_EQ(other.status, VerificationStatus::invalid);
    EXPECT_NE(std::find(other.signatures[1].errors.begin(), other.signatures[1].errors.end(),
                        "The counter-signature does not sign the value of the signature it is attached to."),
              other.signatures[1].errors.end());

    // A counter-signature has no content type to name: one that does is a producer's slip, which
    // keeps it from being confirmed without proving anything against what it signs.
    const auto typed =
        verified(anchoredProvider(),
                 {counterSigned(crypto::Hasher::digest(core::HashAlgorithm::sha256, parentSignature), true).string(),
                  std::nullopt, std::nullopt});
    ASSERT_EQ(typed.signatures.size(), 2u);
    EXPECT_EQ(typed.signatures[1].status, VerificationStatus::indeterminate);
    EXPECT_TRUE(typed.signatures[1].errors.empty()) << typed.signatures[1].errors.front();
    EXPECT_TRUE(contains(typed.signatures[1].warnings,
                         "The counter-signature's signed attributes name a content "
                         "type, which a counter-signature has none of."))
        << ::testing::PrintToString(typed.signatures[1].warnings);
}

// With no format chosen the bytes decide, whatever the names: an original finds the detached
// signature beside it, and a detached signature with any ending names its original.
TEST_F(CadesVerificationTest, BytesDecideWhenNoFormatIsChosen) {
    const auto content = document("contract.txt");
    const auto p7s = sign(content, cert("rsa2048"));
    const auto renamed = dir / "contract.txt.bin";
    fs::copy_file(p7s, renamed);
    // The first request names the original and the second a copy of the signature under the ending
    // .bin, so neither name says which format to expect. Both have to end at the same pair of
    // files and report one CAdES signature.
    for (const auto &request : {core::VerificationRequest{content.string(), std::nullopt, std::nullopt},
                                core::VerificationRequest{renamed.string(), std::nullopt, std::nullopt}}) {
        SCOPED_TRACE(request.filePath);
        const auto r = verified(anchoredProvider(), request);
        EXPECT_EQ(r.status, VerificationStatus::valid) << (r.errors.empty() ? "" : r.errors.front());
        ASSERT_EQ(r.signatures.size(), 1u);
        EXPECT_EQ(r.signatures[0].format, SignatureType::cades);
    }
}

TEST_F(CadesVerificationTest, FailuresThatPreventAVerdict) {
    const auto content = document("contract.txt");
    const auto p7s = sign(content, cert("rsa2048"));
    const auto garbage = document("garbage.p7s", "no CMS here");
    struct Case {
        std::string name;
        core::VerificationRequest request;
        std::string message;
    };
    // Most paths in the table are only strings at this point, and the folder, the empty file and
    // the huge file are created below it. The documents written inside the rows exist as soon as
    // the table is built. Either way, everything is in place before the first check.
    const std::vector<Case> cases{
        {"a file that is no signature, CAdES chosen",
         {content.string(), std::nullopt, SignatureType::cades},
         "CAdES verification requires a CMS signature: an enveloping one, or a detached one (.p7s)."},
        {"a file that is no signature, nothing chosen",
         {document("notes.dat", "no CMS here").string(), std::nullopt, std::nullopt},
         "This file holds no signature we can read: it is neither a PDF, an XML document nor a CMS signature "
         "(.p7s, .p7m)."},
        {"signature that is no CMS", {content.string(), garbage.string(), SignatureType::cades}, ""},
        {"PDF type on a text file",
         {content.string(), std::nullopt, SignatureType::pades},
         "File does not look like a PDF (missing %PDF header)."},
        {"a signature that does not exist, chosen alone",
         {(dir / "nosuch.txt.p7s").string(), std::nullopt, SignatureType::cades},
         "File not found: " + (dir / "nosuch.txt.p7s").string()},
        {"a folder as the signature",
         {content.string(), (dir / "folder.p7s").string(), SignatureType::cades},
         "This is a folder, not a file: " + (dir / "folder.p7s").string()},
        {"an empty signature",
         {content.string(), (dir / "empty.p7s").string(), SignatureType::cades},
         "The file is empty: " + (dir / "empty.p7s").string()},
        {"a signature file of 65 MiB",
         {content.string(), (dir / "huge.p7s").string(), SignatureType::cades},
         "The signature file is larger than 64 MiB, which no signature is: " + (dir / "huge.p7s").string()},
        {"a folder as the PDF",
         {(dir / "folder.p7s").string(), std::nullopt, SignatureType::pades},
         "This is a folder, not a file: " + (dir / "folder.p7s").string()},
    };
    fs::create_directories(dir / "folder.p7s");
    test::writeFile(dir / "empty.p7s", "");
    test::writeFile(dir / "huge.p7s", "0");
    // One MiB above the limit of 64 MiB that the message names, so it is the size that stops this
    // file and not its content.
    fs::resize_file(dir / "huge.p7s", 65ull * 1024 * 1024);  // sparse: nothing is written
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // verify() is called directly, because verified() would report the expected failure as an
        // error of the test.
        auto r = anchoredProvider().verify(c.request);
        ASSERT_TRUE(r.isFailure());
        EXPECT_EQ(r.exception().kind(), core::AppException::Kind::verification);
        // An empty message marks the row whose text is checked by its start, since the rest comes
        // from the parser and may vary.
        if (!c.message.empty()) {
            EXPECT_EQ(r.exception().message(), c.message);
        } else {
            EXPECT_TRUE(r.exception().message().starts_with("Failed to parse CMS")) << r.exception().message();
        }
    }
}

// A detached CMS made with OpenSSL's CMS API, for the signatures the command line cannot make:
// extra signed attributes, certificates in a chosen order, a second signer, changes after signing.
struct CmsRecipe {
    // Has to be set: opensslCms() reads the certificate and key through it without a check for
    // null.
    const TestCert *signer = nullptr;
    std::vector<const TestCert *> certificatesFirst;  // before the signer's own certificate
    std::vector<const TestCert *> certificatesAfter;
    // The bytes have to be the complete encoding of a SEQUENCE, header included, because
    // opensslCms() adds each value with the type V_ASN1_SEQUENCE.
    std::vector<std::pair<std::string, core::Bytes>> signedAttributes;  // OID and the DER of its one value
    const TestCert *secondSigner = nullptr;
    bool pss = false;
    // Called when all signatures are in place and before the structure is encoded. A change made
    // here is not signed again, and that is how a recipe gets a file whose signature and contents
    // disagree.
    std::function<void(CMS_ContentInfo *)> afterSigning;
};

std::string opensslCms(const std::string &content, const CmsRecipe &recipe) {
    using BioPtr = std::unique_ptr<BIO, crypto::OpensslDeleter<BIO_free>>;
    using CmsPtr = std::unique_ptr<CMS_ContentInfo, crypto::OpensslDeleter<CMS_ContentInfo_free>>;
    // CMS_PARTIAL leaves the structure open, so that signers, certificates and attributes can
    // still be added, and it is what permits calling CMS_sign without a signer. CMS_BINARY keeps
    // line endings as they are, and CMS_DETACHED leaves the content out.
    const unsigned flags = CMS_DETACHED | CMS_BINARY | CMS_PARTIAL;
    BioPtr in(BIO_new_mem_buf(content.data(), static_cast<int>(content.size())));
    CmsPtr cms(CMS_sign(nullptr, nullptr, nullptr, in.get(), flags));
    EXPECT_TRUE(cms);
    for (const auto *c : recipe.certificatesFirst) EXPECT_EQ(CMS_add1_cert(cms.get(), c->cert.get()), 1);
    // CMS_KEY_PARAM sets up the key context that the PSS branch below asks for. Without the flag
    // there would be nothing to set the padding on.
    CMS_SignerInfo *si = CMS_add1_signer(cms.get(), recipe.signer->cert.get(), recipe.signer->key.get(), EVP_sha256(),
                                         CMS_BINARY | (recipe.pss ? CMS_KEY_PARAM : 0u));
    EXPECT_NE(si, nullptr);
    if (recipe.pss) {
        EXPECT_EQ(EVP_PKEY_CTX_set_rsa_padding(CMS_SignerInfo_get0_pkey_ctx(si), RSA_PKCS1_PSS_PADDING), 1);
    }
    // Signed attributes have to be added before CMS_final, which computes the signature over them.
    for (const auto &[oid, value] : recipe.signedAttributes) {
        EXPECT_EQ(
            CMS_signed_add1_attr_by_txt(si, oid.c_str(), V_ASN1_SEQUENCE, value.data(), static_cast<int>(value.size())),
            1);
    }
    if (recipe.secondSigner) {
        EXPECT_NE(CMS_add1_signer(cms.get(), recipe.secondSigner->cert.get(), recipe.secondSigner->key.get(),
                                  EVP_sha256(), CMS_BINARY),
                  nullptr);
    }
    for (const auto *c : recipe.certificatesAfter) EXPECT_EQ(CMS_add1_cert(cms.get(), c->cert.get()), 1);
    // CMS_final reads the content through this BIO, fills in the digest, and signs for every
    // signer added so far. From here on the structure is fixed, apart from what afterSigning does
    // to it.
    BioPtr data(BIO_new_mem_buf(content.data(), static_cast<int>(content.size())));
    EXPECT_EQ(CMS_final(cms.get(), data.get(), nullptr, CMS_DETACHED | CMS_BINARY), 1);
    if (recipe.afterSigning) recipe.afterSigning(cms.get());
    unsigned char *out = nullptr;
    const int length = i2d_CMS_ContentInfo(cms.get(), &out);
    EXPECT_GT(length, 0);
    // i2d returns a negative number on failure. Taken straight to size_t, -1 would ask for an
    // enormous string; max() turns it into an empty one, and the expectation above has already
    // recorded the error.
    std::string der(reinterpret_cast<const char *>(out), static_cast<std::size_t>(std::max(length, 0)));
    OPENSSL_free(out);
    return der;
}

// SigningCertificate(V2) ::= SEQUENCE { SEQUENCE OF ESSCertID(v2) { certHash } } naming `der`.
core::Bytes essCertificate(const core::Bytes &der, bool v2) {
    namespace d = asn1::der;
    // Three sequences are nested: the attribute value, its list of certificates, and the one entry
    // holding the hash. Version 2 uses SHA-256, which is its default and so needs no algorithm
    // field; version 1 is fixed to SHA-1.
    return d::sequence({d::sequence({d::sequence(
        {d::octetString(v2 ? crypto::Hasher::digest(core::HashAlgorithm::sha256, der) : crypto::sha1(der))})})});
}

// CMSAlgorithmProtection { digestAlgorithm, [1] signatureAlgorithm }.
core::Bytes algorithmProtection(const char *digestOid, const char *signatureOid) {
    namespace d = asn1::der;
    const auto signature = d::sequence({d::oid(signatureOid), d::null()});
    // The implicit tag [1] takes the place of the SEQUENCE tag on the signature algorithm, while
    // the digest algorithm stays an ordinary sequence without parameters.
    return d::sequence({d::sequence({d::oid(digestOid)}), d::implicitContext(1, signature)});
}

TEST_F(CadesVerificationTest, ForgeriesAndMismatchesAreRefused) {
    auto &pki = const_cast<test::TestPki &>(test::TestPki::shared());
    const auto &rsa = cert("rsa2048");
    // Another issuer's certificate with the signer's serial number and another key.
    CertSpec colliderSpec;
    colliderSpec.subject = {{"CN", V_ASN1_UTF8STRING, "Serial Collider"}};
    colliderSpec.extensions = {{"keyUsage", "critical,digitalSignature"}};
    {
        // The serial number goes from ASN.1 to a big number and then to plain bytes, high byte
        // first, which is the form CertSpec takes. The vector is sized before BN_bn2bin, since
        // that call writes without knowing the room there is.
        crypto::BignumPtr bn(ASN1_INTEGER_to_BN(X509_get0_serialNumber(rsa.cert.get()), nullptr));
        colliderSpec.serial.resize(static_cast<std::size_t>(BN_num_bytes(bn.get())));
        BN_bn2bin(bn.get(), colliderSpec.serial.data());
    }
    // It shares the serial number with the signer, but the root issued it and its key is the one
    // of p256. A lookup by serial number alone could pick it and would then check an RSA signature
    // with an EC key. Being static, it is issued once even if the test is repeated in one process.
    static const auto collider = pki.issue("cms-collider", colliderSpec, cert("p256").key.get(), &cert("root"));
    // A signer issued by an end entity, and one whose key usage allows only certificate signing.
    CertSpec leafSpec;
    leafSpec.subject = {{"CN", V_ASN1_UTF8STRING, "Issued By A Signer"}};
    leafSpec.extensions = {{"keyUsage", "critical,digitalSignature"}};
    // The issuer is the rsa2048 signer, an end entity. The signature on this certificate is
    // correct, so the path can be built, and it fails on the rule that an issuer must be a CA.
    static const auto leafOfLeaf = pki.issue("cms-leaf-of-leaf", leafSpec, cert("p256").key.get(), &rsa);
    CertSpec certSignOnly;
    certSignOnly.subject = {{"CN", V_ASN1_UTF8STRING, "Cert Sign Only"}};
    certSignOnly.extensions = {{"keyUsage", "critical,keyCertSign"}};
    // Its key usage allows signing certificates but not documents. Chain and signature are in
    // order otherwise, so the purpose of the key decides.
    static const auto keyCertSigner = pki.issue("cms-certsign", certSignOnly, cert("p256").key.get(), &cert("inter"));

    const auto &inter = cert("inter");
    const std::string contentType = "The content-type attribute does not match the type of the signed content.";
    const std::string wrongEss = "The signing-certificate attribute names another certificate than the signer's.";
    struct Case {
        std::string name;
        CmsRecipe recipe;
        VerificationStatus status;
        std::string reason;  // the deciding one: the first error, or the first warning of an undecided verdict
        // Left out in the rows expected to be valid, where no sub-indication may be present.
        std::optional<core::SubIndication> sub = std::nullopt;
    };
    using Sub = core::SubIndication;
    // The recipes are filled by position: signer, certificates first, certificates after, signed
    // attributes, second signer, PSS, and the step after signing. Empty braces, nullptr and false
    // keep the places, so a new field in the middle of CmsRecipe would shift these rows.
    const std::vector<Case> cases{
        {"a certificate of another issuer with the signer's serial comes first",
         {&rsa, {&collider}, {&inter}},
         VerificationStatus::valid,
         ""},
        {"RSA-PSS", {&rsa, {}, {&inter}, {}, nullptr, true}, VerificationStatus::valid, ""},
        // OpenSSL 3.0 labels the PSS signature of an RSASSA-PSS key rsaEncryption: the label does
        // not fit the key, and a signature is only checked by the algorithm it names.
        {"PKCS#1 v1.5 named for an RSA-PSS key",
         {&cert("rsapss"), {}, {&inter}},
         VerificationStatus::invalid,
         "The signature algorithm does not fit the signer's key.",
         Sub::sigCryptoFailure},
        {"signing-certificate-v2 naming the signer",
         {&rsa, {}, {&inter}, {{"1.2.840.113549.1.9.16.2.47", essCertificate(rsa.der, true)}}},
         VerificationStatus::valid,
         ""},
        {"algorithm protection naming the algorithms used",
         {&rsa,
          {},
          {&inter},
          {{"1.2.840.113549.1.9.52", algorithmProtection("2.16.840.1.101.3.4.2.1", "1.2.840.113549.1.1.1")}}},
         VerificationStatus::valid,
         ""},
        {"content type changed after signing",
         {&rsa,
          {},
          {&inter},
          {},
          nullptr,
          false,
          [](CMS_ContentInfo *cms) {
              std::unique_ptr<ASN1_OBJECT, crypto::OpensslDeleter<ASN1_OBJECT_free>> other(
                  OBJ_txt2obj("1.2.840.113549.1.7.5", 1));
              // The type of the content lies outside the signed bytes, so the signature still
              // verifies. Only the signed content-type attribute keeps the former value, and
              // comparing the two is what reveals the change. The call copies the OID, and so it
              // can be freed here.
              EXPECT_EQ(CMS_set1_eContentType(cms, other.get()), 1);
          }},
         VerificationStatus::invalid,
         contentType,
         Sub::formatFailure},
        {"signing-certificate-v2 naming another certificate",
         {&rsa, {}, {&inter}, {{"1.2.840.113549.1.9.16.2.47", essCertificate(cert("p256").der, true)}}},
         VerificationStatus::indeterminate,
         wrongEss,
         Sub::noSigningCertificateFound},
        {"signing-certificate naming another certificate",
         {&rsa, {}, {&inter}, {{"1.2.840.113549.1.9.16.2.12", essCertificate(cert("p256").der, false)}}},
         VerificationStatus::indeterminate,
         wrongEss,
         Sub::noSigningCertificateFound},
        {"algorithm protection naming another digest",
         {&rsa,
          {},
          {&inter},
          {{"1.2.840.113549.1.9.52", algorithmProtection("2.16.840.1.101.3.4.2.2", "1.2.840.113549.1.1.1")}}},
         VerificationStatus::invalid,
         "The algorithm protection attribute names another digest algorithm than the signature uses.",
         Sub::formatFailure},
        {"a second signer whose signature is garbage",
         {&rsa,
          {},
          {&inter},
          {},
          &cert("p256"),
          false,
          [](CMS_ContentInfo *cms) {
              // Index 1 is the second signer, added after the main one. The pointers got here
              // belong to the structure, so writing through them changes the file that is encoded
              // next.
              auto *second = sk_CMS_SignerInfo_value(CMS_get0_SignerInfos(cms), 1);
              ASN1_OCTET_STRING *signature = CMS_SignerInfo_get0_signature(second);
              auto *bytes = const_cast<unsigned char *>(ASN1_STRING_get0_data(signature));
              // The middle of the value is used because an ECDSA signature, unlike an RSA one, is
              // a DER sequence of r and s. In 71 bytes with the usual 32 or 33 for r, index 35 is
              // one of the last two bytes of r, so the number changes while the structure still
              // parses.
              bytes[ASN1_STRING_length(signature) / 2] ^= 0x01;
          }},
         VerificationStatus::invalid,
         "Signature did not verify against the signer's public key.",
         Sub::sigCryptoFailure},
        {"a signer issued by an end-entity certificate",
         {&leafOfLeaf, {}, {&rsa, &inter}},
         VerificationStatus::indeterminate,
         "Issuer certificate is not a CA: " + infoOf(rsa).subject,
         Sub::chainConstraintsFailure},
        {"a signer whose key may only sign certificates",
         {&keyCertSigner, {}, {&inter}},
         VerificationStatus::indeterminate,
         "The signer's certificate is not meant for signatures: its key usage allows neither digitalSignature nor "
         "nonRepudiation.",
         Sub::chainConstraintsFailure},
    };
    const auto content = document("contract.txt");
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const auto p7s = fs::path(content.string() + ".p7s");
        // The content is read back from the file, so what gets signed is exactly what the provider
        // will hash. The recipes do not touch the document, and so it is written once while the
        // signature is replaced for each case.
        test::writeFile(p7s, opensslCms(test::readFile(content), c.recipe));
        const auto r = verified(anchoredProvider(), {p7s.string(), std::nullopt, SignatureType::cades});
        EXPECT_EQ(r.status, c.status) << ::testing::PrintToString(r.errors) << ::testing::PrintToString(r.warnings);
        EXPECT_EQ(r.subIndication, c.sub);
        if (!c.reason.empty()) {
            const auto &reasons = c.status == VerificationStatus::invalid ? r.errors : r.warnings;
            ASSERT_FALSE(reasons.empty());
            // The whole sentence is compared here. It must also be the front entry, so a case
            // fails if another reason is put ahead of the deciding one.
            EXPECT_EQ(reasons.front(), c.reason);
        }
        ASSERT_FALSE(r.signatures.empty());
        ASSERT_TRUE(r.signer.has_value());
        if (c.status == VerificationStatus::valid) {
            // The signer is compared by its full encoding. In the case with the equal serial
            // number, this shows that the right one of the two certificates was reported.
            EXPECT_EQ(r.signer->derBytes, c.recipe.signer->der);
        }
    }
}

TEST_F(CadesVerificationTest, EverySignerIsReported) {
    const auto content = document("contract.txt");
    const auto p7s = fs::path(content.string() + ".p7s");
    // A second signer whose certificate the root issued directly.
    const CmsRecipe recipe{&cert("p256"), {}, {&cert("inter")}, {}, &cert("v1")};
    test::writeFile(p7s, opensslCms(test::readFile(content), recipe));
    auto r = verified(anchoredProvider(), {p7s.string(), std::nullopt, SignatureType::cades});
    EXPECT_EQ(r.status, VerificationStatus::valid) << ::testing::PrintToString(r.errors);
    ASSERT_EQ(r.signatures.size(), 2u);
    EXPECT_EQ(r.signatures[0].signer->subjectCN(), "Signer p256");
    EXPECT_EQ(r.signatures[1].signer->subjectCN(), "Version One");
    EXPECT_EQ(r.signatures[1].label, "Signer 2");
    EXPECT_EQ(r.signatures[1].scope, std::vector<std::string>{"the whole document"});

    // Trusting only the intermediate: the second signer is not established, and the whole is only
    // as good as its worst signer.
    r = verified(provider({infoOf(cert("inter"))}), {p7s.string(), std::nullopt, SignatureType::cades});
    EXPECT_EQ(r.status, VerificationStatus::indeterminate);
    EXPECT_EQ(r.signatures[0].status, VerificationStatus::valid);
    EXPECT_EQ(r.signatures[1].status, VerificationStatus::indeterminate);
    ASSERT_TRUE(r.signer.has_value());
    // The overall signer follows the verdict: it is the one of the worst signature, here the
    // second, and not simply the first in the file.
    EXPECT_EQ(r.signer->subjectCN(), "Version One");
}

// Imitation signatures are read only while the simulated provider is chosen; otherwise a JSON
// document is no signature at all, whatever signer it names.
TEST_F(CadesVerificationTest, ImitationSignaturesAreRecognisedOnlyWithTheSimulatedProvider) {
    const auto content = document("contract.txt");
    // The text begins with two spaces, so a JSON document has to be recognised even when the brace
    // is not its first byte.
    const auto mock =
        document("contract.txt.p7s", R"(  {"version":"1.0","signingTime":"2026-03-01T10:00:00.000",)"
                                     R"("certificate":{"subject":"CN=Mock User","issuer":"CN=Mock CA","serial":"01",)"
                                     R"("thumbprint":"AB"},"mock":true})");
    bool simulated = false;
    VerificationOptions options;
    options.trustedCertificates = [] { return std::vector<core::CertificateInfo>{infoOf(cert("root"))}; };
    // The callback holds a reference to the flag and is asked when a check runs. One provider
    // therefore serves both halves of the test, and the copies handed to verified() see the change
    // too.
    options.mockChosen = [&simulated] { return simulated; };
    options.mockProvider = std::make_shared<MockVerificationProvider>(0ms);
    RealVerificationProvider chosenOrNot(options);
    for (const auto type : {SignatureType::cades, SignatureType::pades, SignatureType::xades}) {
        SCOPED_TRACE(core::name(type));
        const auto refused = chosenOrNot.verify({mock.string(), std::nullopt, type});
        ASSERT_TRUE(refused.isFailure()) << ::testing::PrintToString(refused.value().warnings);
        // The refusal must not repeat the name from the JSON, or a reader might take it for a
        // signer who was recognised.
        EXPECT_EQ(refused.exception().message().find("Mock User"), std::string::npos);
    }
    simulated = true;
    for (const auto type : {SignatureType::cades, SignatureType::pades, SignatureType::xades}) {
        SCOPED_TRACE(core::name(type));
        const auto r = verified(chosenOrNot, {mock.string(), std::nullopt, type});
        // Even when it is recognised, an imitation proves nothing: the verdict stays undecided and
        // signatureValid false. The signer and time are shown as the JSON states them, under one
        // warning and no other.
        EXPECT_EQ(r.status, VerificationStatus::indeterminate);
        EXPECT_EQ(r.warnings, std::vector<std::string>{MockVerificationProvider::kMockWarning});
        EXPECT_FALSE(r.signatureValid);
        ASSERT_TRUE(r.signer.has_value());
        EXPECT_EQ(r.signer->subject, "CN=Mock User");
        EXPECT_TRUE(r.signingTime.has_value());
    }
    {
        SCOPED_TRACE("braces that are no imitation signature");
        test::writeFile(mock, R"({"mock": false})");
        // The flag is still on, so the braces are enough for the text to be read as an imitation,
        // but it holds none of the expected data. That ends in an undecided verdict with a
        // warning, not in a failure as in the first half.
        const auto r = verified(chosenOrNot, {content.string(), mock.string(), SignatureType::cades});
        EXPECT_EQ(r.status, VerificationStatus::indeterminate);
        EXPECT_EQ(r.message, "Could not parse signature data");
        EXPECT_EQ(r.warnings, std::vector<std::string>{"Signature format not recognized"});
    }
}

}  // namespace
}  // namespace tavrel::verify
