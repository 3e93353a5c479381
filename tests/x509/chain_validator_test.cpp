// Certificate paths that must be refused or established, on certificates made by OpenSSL: each row
// is one way a forger or a careless CA could try to make a certificate look trusted.
#include "x509/chain_validator.hpp"

#include <map>

#include <gtest/gtest.h>
#include <openssl/x509.h>

#include "crypto/openssl.hpp"
#include "support/test_pki.hpp"
#include "support/test_support.hpp"
#include "x509/x509_parser.hpp"

namespace tavrel::x509 {
namespace {

using test::CertSpec;
using test::KeyKind;
using test::TestCert;
using test::TestPki;
using namespace std::chrono_literals;

// The label passed to the parser is the same for each caller, even where only the subject of a
// certificate that is no anchor is wanted. A failed parse is recorded without leaving the
// function, so pass only certificates that are known to parse.
core::CertificateInfo info(const core::Bytes &der) {
    auto parsed = X509Parser::parse(der, "trusted-store", {});
    EXPECT_TRUE(parsed.isSuccess());
    return parsed.value();
}

// Keeps the chain's order, signer first and topmost issuer last, so one comparison with an
// expected list checks both length and order.
std::vector<std::string> commonNames(const ChainBuildResult &r) {
    std::vector<std::string> out;
    for (const auto &c : r.chain) out.push_back(c.info.subjectCN());
    return out;
}

// Validity dates stay at the defaults of CertSpec; a caller that needs other dates, as the expired
// intermediate does, sets them on the returned value.
CertSpec spec(const std::string &cn, std::vector<std::pair<std::string, std::string>> extensions) {
    CertSpec s;
    s.subject = {{"O", V_ASN1_UTF8STRING, "Tavrel Test"}, {"CN", V_ASN1_UTF8STRING, cn}};
    s.extensions = std::move(extensions);
    return s;
}

// Sets no pathlen, so a refusal for depth can only stem from a CA that states its own limit.
const std::vector<std::pair<std::string, std::string>> kCa = {{"basicConstraints", "critical,CA:TRUE"},
                                                              {"keyUsage", "critical,keyCertSign,cRLSign"}};
const std::vector<std::pair<std::string, std::string>> kLeaf = {
    {"basicConstraints", "critical,CA:FALSE"}, {"keyUsage", "critical,digitalSignature,nonRepudiation"}};

// Certificates are made once for the whole suite and only read by the tests, so no test may alter
// one in place.
class ChainValidatorTest : public ::testing::Test {
protected:
    // Member order matters: pki is built from dir.path(), so dir must come first, and it is also
    // destroyed last. The map keeps references to its elements valid while more are added, which
    // lets an issuer be taken from it during setup.
    struct Fixture {
        test::TempDir dir;
        TestPki pki{dir.path()};
        std::map<std::string, TestCert> certs;
    };
    // Null except between SetUpTestSuite and TearDownTestSuite, so cert() may be called only
    // within that span; shared() does not depend on it.
    static inline Fixture *f = nullptr;

    static const TestCert &shared(const std::string &name) { return TestPki::shared().get(name); }
    static const TestCert &cert(const std::string &name) { return f->certs.at(name); }

    static void SetUpTestSuite() {
        // Must be assigned before anything is issued, because cert() looks up issuers through this
        // pointer while the map is still being filled.
        f = new Fixture;
        auto &pki = f->pki;
        const auto &root = shared("root");
        const auto &inter = shared("inter");
        // One key serves all the certificates issued below, so they differ in name, extensions,
        // dates and issuer, not in key.
        const auto key = test::generateKey(KeyKind::p256);
        // An issuer taken from the map must have been issued earlier, or at() throws. Names must
        // be unique too, since emplace keeps the first entry and drops a second one.
        const auto issue = [&](const std::string &name, const CertSpec &s, const TestCert *issuer) {
            f->certs.emplace(name, pki.issue(name, s, key.get(), issuer));
        };
        // An end entity (CA:FALSE) and an issuer without basicConstraints, each issuing a leaf.
        issue("leafOfLeaf", spec("Issued By A Signer", kLeaf), &shared("rsa2048"));
        issue("noBc", spec("No Basic Constraints", {{"keyUsage", "critical,keyCertSign,cRLSign"}}), &inter);
        issue("leafOfNoBc", spec("Issued By No BC", kLeaf), &cert("noBc"));
        // A root with the real root's name but another key, and its leaf.
        auto fakeRootSpec = spec("", kCa);
        // The whole subject is replaced so that it matches the real root's name. The leaf's issuer
        // name then fits the anchor, and only the signature can tell the two roots apart.
        fakeRootSpec.subject = {{"C", V_ASN1_PRINTABLESTRING, "TR"},
                                {"O", V_ASN1_UTF8STRING, "Tavrel Test"},
                                {"CN", V_ASN1_UTF8STRING, "Tavrel Test Root"}};
        issue("fakeRoot", fakeRootSpec, nullptr);
        issue("leafOfFake", spec("Forged Signer", kLeaf), &cert("fakeRoot"));
        // An intermediate that expired last year, and its (current) leaf.
        auto expired = spec("Expired Intermediate", kCa);
        // Both ends lie in the past, whatever the present clock says, while the leaf keeps the
        // default dates. That leaves the CA's period as the fault in this path.
        expired.notBefore = "200101000000Z";
        expired.notAfter = "210101000000Z";
        issue("expiredCa", expired, &root);
        issue("leafOfExpired", spec("Issued By Expired", kLeaf), &cert("expiredCa"));
        // A CA that may have no CA below it, and a CA below it anyway.
        issue("pathLen0",
              spec("Path Length Zero",
                   {{"basicConstraints", "critical,CA:TRUE,pathlen:0"}, {"keyUsage", "critical,keyCertSign,cRLSign"}}),
              &root);
        // The limit counts CAs between pathLen0 and the end entity. A leaf issued directly by
        // pathLen0 would have zero and be allowed; leafOfBelow has one, this certificate, and 1
        // exceeds 0.
        issue("belowPathLen0", spec("Below Path Length Zero", kCa), &cert("pathLen0"));
        issue("leafOfBelow", spec("Too Deep", kLeaf), &cert("belowPathLen0"));
    }
    static void TearDownTestSuite() {
        delete f;
        f = nullptr;
    }
};

TEST_F(ChainValidatorTest, EstablishesPathsOnlyToAnchors) {
    const auto now = core::nowUtc();
    // The signer, carried and anchors fields hold names in the shared PKI. A path can be complete
    // without being trusted: it may end at a root that is not among the anchors.
    struct Case {
        const char *name;
        std::string signer;
        std::vector<std::string> carried;
        std::vector<std::string> anchors;
        std::vector<std::string> path;
        bool complete;
        bool trusted;
        std::vector<std::string> warnings;
    };
    const std::vector<Case> cases = {
        {"to the root",
         "p256",
         {"inter"},
         {"root"},
         {"Signer p256", "Tavrel Test Intermediate", "Tavrel Test Root"},
         true,
         true,
         {}},
        {"carried certificates in any order, with strangers",
         "rsa2048",
         {"p384", "root", "inter"},
         {"root"},
         {"Signer rsa2048", "Tavrel Test Intermediate", "Tavrel Test Root"},
         true,
         true,
         {}},
        {"an intermediate as anchor",
         "p256",
         {},
         {"inter"},
         {"Signer p256", "Tavrel Test Intermediate"},
         true,
         true,
         {}},
        {"a root we do not trust",
         "p256",
         {"inter", "root"},
         {},
         {"Signer p256", "Tavrel Test Intermediate", "Tavrel Test Root"},
         true,
         false,
         {}},
        {"a missing intermediate",
         "p256",
         {},
         {"root"},
         {"Signer p256"},
         false,
         false,
         {"Issuer not found for: " + info(shared("p256").der).subject}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<core::Bytes> carried;
        for (const auto &name : c.carried) carried.push_back(shared(name).der);
        std::vector<core::CertificateInfo> anchors;
        for (const auto &name : c.anchors) anchors.push_back(info(shared(name).der));
        const auto r = ChainValidator::validatePath(shared(c.signer).der, carried, anchors, now);
        EXPECT_EQ(commonNames(r), c.path);
        EXPECT_EQ(r.complete, c.complete);
        EXPECT_EQ(r.trusted, c.trusted);
        // The streamed text is evaluated only when the expectation fails, so front() is never
        // called on an empty list.
        EXPECT_TRUE(r.errors.empty()) << r.errors.front().text;
        // These two flags agree here because no row has errors; the refusal test below shows paths
        // that are anchored yet not trusted.
        EXPECT_EQ(r.anchored, c.trusted);
        EXPECT_EQ(r.warnings, c.warnings);
        EXPECT_EQ(r.anchorName.has_value(), c.trusted);
    }
}

TEST_F(ChainValidatorTest, RefusesForgedAndMisissuedPaths) {
    const auto now = core::nowUtc();
    const std::vector<core::CertificateInfo> anchors = {info(shared("root").der)};
    const auto subject = [](const TestCert &c) { return info(c.der).subject; };
    // The signer is a reference into the fixture's map, so no certificate is copied.
    struct Case {
        const char *name;
        const TestCert &signer;
        std::vector<core::Bytes> carried;
        std::string error;  // empty: refused without a proof of fault (not established)
        // Rows that break a CA rule rely on this default; only the expired intermediate needs a
        // different indication.
        core::SubIndication sub = core::SubIndication::chainConstraintsFailure;
    };
    const std::vector<Case> cases = {
        {"an end-entity certificate as issuer",
         cert("leafOfLeaf"),
         {shared("rsa2048").der, shared("inter").der},
         "Issuer certificate is not a CA: " + subject(shared("rsa2048"))},
        {"an issuer without basicConstraints",
         cert("leafOfNoBc"),
         {cert("noBc").der, shared("inter").der},
         "Issuer certificate is not a CA: " + subject(cert("noBc"))},
        {"a root that only shares the anchor's name", cert("leafOfFake"), {cert("fakeRoot").der}, ""},
        {"an expired intermediate",
         cert("leafOfExpired"),
         {cert("expiredCa").der},
         "Certificate is expired: " + subject(cert("expiredCa")),
         core::SubIndication::outOfBoundsNoPoe},
        {"a CA below a path length of zero",
         cert("leafOfBelow"),
         {cert("belowPathLen0").der, cert("pathLen0").der},
         "Certificate path is longer than allowed by " + subject(cert("pathLen0"))},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const auto r = ChainValidator::validatePath(c.signer.der, c.carried, anchors, now);
        EXPECT_FALSE(r.trusted);
        EXPECT_FALSE(r.anchorName.has_value());
        // The forged root yields no path to the anchor, so there is no particular finding to look
        // for and the checks below do not apply.
        if (c.error.empty()) {
            EXPECT_FALSE(r.anchored);
            continue;
        }
        // The signatures do lead to the anchor in these rows; the refusal comes from a rule broken
        // along the way. That is why anchorName is empty although anchored is true.
        EXPECT_TRUE(r.anchored);
        // Indication and text must both match, but other findings may stand beside the expected
        // one. The message guards against an empty list, since this check can fail with no errors
        // at all.
        EXPECT_NE(std::find(r.errors.begin(), r.errors.end(), core::Finding{c.sub, c.error}), r.errors.end())
            << (r.errors.empty() ? std::string("no errors") : r.errors.front().text);
    }
}

TEST_F(ChainValidatorTest, ValidityIsJudgedAtTheMomentGiven) {
    const std::vector<core::CertificateInfo> anchors = {info(shared("root").der)};
    const std::vector<core::Bytes> carried = {shared("inter").der};
    EXPECT_TRUE(ChainValidator::validatePath(shared("p256").der, carried, anchors, core::nowUtc()).trusted);
    // Once the CAs have expired, the path is refused; the signer's own period is the caller's to report.
    const auto later = ChainValidator::validatePath(shared("p256").der, carried, anchors, core::nowUtc() + 24h * 400);
    EXPECT_FALSE(later.trusted);
    // Comparing the full list fixes the order, root before intermediate, and also proves that
    // nothing is reported about the signer.
    EXPECT_EQ(core::texts(later.errors),
              (std::vector<std::string>{"Certificate is expired: " + info(shared("root").der).subject,
                                        "Certificate is expired: " + info(shared("inter").der).subject}));

    // Five bytes are too few for a certificate. The failure has to come back as a finding in the
    // result, with no exception for the caller to catch.
    const auto unreadable =
        ChainValidator::validatePath(core::Bytes{0x30, 0x03, 0x02, 0x01, 0x00}, {}, anchors, core::nowUtc());
    EXPECT_FALSE(unreadable.trusted);
    EXPECT_EQ(core::texts(unreadable.errors), std::vector<std::string>{"The signer's certificate cannot be read."});
}

TEST_F(ChainValidatorTest, NamesSha1SignedLinksForTheCallerToWeigh) {
    const auto &root = shared("root");
    // Works on a duplicate because the shared intermediate is used by other tests and must keep
    // its original signature.
    crypto::X509Ptr copy(X509_dup(shared("inter").cert.get()));
    // Only the signature is replaced; name and key stay, so the signer's certificate still
    // verifies against the copy. X509_sign returns the signature's size, or 0 on failure.
    ASSERT_GT(X509_sign(copy.get(), root.key.get(), EVP_sha1()), 0);
    unsigned char *out = nullptr;
    // Given a null pointer, i2d_X509 allocates the buffer itself, so it must be released with
    // OPENSSL_free once the bytes are copied.
    const int n = i2d_X509(copy.get(), &out);
    const core::Bytes resigned(out, out + n);
    OPENSSL_free(out);
    const auto r = ChainValidator::validatePath(shared("p256").der, {resigned}, {info(root.der)}, core::nowUtc());
    // The link holds as a signature; whether SHA-1 still proves anything depends on the time the
    // caller can prove, so the path is anchored and the weak link named.
    EXPECT_TRUE(r.anchored);
    EXPECT_TRUE(r.errors.empty()) << r.errors.front().text;
    // Stops the test on a wrong count, because front() below needs an element. Exactly one entry
    // means that neither the signer nor the root is named as weak.
    ASSERT_EQ(r.weakLinks.size(), 1u);
    EXPECT_EQ(r.weakLinks.front().subject, info(shared("inter").der).subject);
    EXPECT_EQ(r.weakLinks.front().digest, crypto::Digest(crypto::Digest::Id::sha1));
    // A SHA-1 signature algorithm gives no value instead of a hash, so users of this mapping must
    // handle the empty result.
    EXPECT_EQ(ChainValidator::_hashAlgFromSigOid("1.2.840.113549.1.1.5"), std::nullopt);
    EXPECT_EQ(ChainValidator::_hashAlgFromSigOid("1.2.840.10045.4.3.3"), core::HashAlgorithm::sha384);
}

}  // namespace
}  // namespace tavrel::x509
