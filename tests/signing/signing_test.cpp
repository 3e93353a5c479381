// Signing with the SoftHSM2 demo token in the three formats, checked by the validators relying
// parties use: openssl cms / openssl ts, pdfsig and qpdf, xmlsec1.
#include <mutex>
#include <thread>
#include <tuple>

#include <gtest/gtest.h>
#include <libxml/c14n.h>
#include <libxml/xpath.h>
#include <libxml/xpathInternals.h>

#include "app/app_container.hpp"
#include "cms/cms_parser.hpp"
#include "core/uuid.hpp"
#include "crypto/digest.hpp"
#include "crypto/encoding.hpp"
#include "fault_module.hpp"
#include "pkcs11/pkcs11_test_util.hpp"
#include "signing/mock_signing_provider.hpp"
#include "signing/pkcs11_signing_provider.hpp"
#include "support/demo_token.hpp"
#include "support/local_servers.hpp"
#include "support/pdf_files.hpp"
#include "support/test_support.hpp"
#include "xml_document.hpp"

namespace tavrel::signing {
namespace {

namespace fs = std::filesystem;
using core::HashAlgorithm;
using core::SignatureLevel;
using core::SignatureType;

// Each test runs on a fresh fixture object with its own token provider, its own copies of the demo
// token's two certificates and its own temporary directory, so tests may count directory entries
// exactly. The two extra tokens made in SetUpTestSuite are shared by the whole suite.
class SigningTest : public ::testing::Test {
protected:
    // Runs once before the suite's first test. Both extra tokens are function-local statics, so
    // they are made a single time and live until the process ends, which keeps the pointer taken
    // from one of them valid.
    static void SetUpTestSuite() {
        // Without the demo token nothing is created and fallbackCertificate stays null.
        if (!test::demoTokenAvailable()) return;
        (void)test::demoToken();
        // One RSA key whose certificate has another CKA_ID: found only by the single-key fallback.
        static const auto fallback = test::makeExtraToken("Tavrel Fallback", "1234", "07", "08");
        // A token whose PIN is a canary to search for in everything the process leaves behind.
        static const auto canary = test::makeExtraToken("Tavrel Canary", "Kx9canary7", "01", "01");
        // Keeps the path of the fallback token's certificate for the test that puts a stranger's
        // certificate into a request.
        fallbackCertificate = &fallback.certificateDer;
        // Modules loaded earlier in this process do not know the new tokens yet.
        pkcs11::Pkcs11TokenProvider::disposeSharedLibraries();
    }

    // The id of the token with this label.
    std::string tokenWithLabel(const std::string &label) {
        // EXPECT is used here because the ASSERT macros of GoogleTest return without a value and
        // so cannot stand in a function that returns a string.
        auto list = tokens->getAvailableTokens();
        EXPECT_TRUE(list.isSuccess()) << list.exception().message();
        for (const auto &t : list.value()) {
            if (t.label == label) return t.id;
        }
        // An unknown label records a failure without ending the test and yields an empty id, which
        // SetUp then turns into a stop with its own ASSERT.
        ADD_FAILURE() << "no token " << label;
        return {};
    }

    void SetUp() override {
        TAVREL_SKIP_WITHOUT_DEMO_TOKEN();
        // The provider has to exist before tokenWithLabel is called, since that helper lists the
        // tokens through this member.
        tokens = std::make_shared<pkcs11::Pkcs11TokenProvider>(test::demoToken().module);
        tokenId = tokenWithLabel("Tavrel Demo");
        ASSERT_FALSE(tokenId.empty());
        auto certs = tokens->getCertificates(tokenId);
        ASSERT_TRUE(certs.isSuccess()) << certs.exception().message();
        // The conditional selects the member to assign to: an "EC" certificate goes to ec and one
        // with another algorithm goes to rsa. If the token held two of one kind, the later one in
        // the list would win.
        for (const auto &c : certs.value()) (c.keyAlgorithm == "EC" ? ec : rsa) = c;
        // A member that the loop did not reach still has no DER bytes, so these two checks prove
        // that both kinds of certificate were found.
        ASSERT_FALSE(rsa.der().empty());
        ASSERT_FALSE(ec.der().empty());
    }

    // A certificate that can be assigned from the plain base type. A derived class gets no such
    // assignment by itself, and the loop in SetUp needs it to store what the provider returns.
    struct Cert : core::CertificateInfo {
        Cert &operator=(const core::CertificateInfo &c) {
            core::CertificateInfo::operator=(c);
            return *this;
        }
        const core::Bytes &der() const { return derBytes; }
    };

    // Builds a signing request for a file on disk. The defaults are SHA-256 and level B, so a test
    // names a hash or level just where it matters. The certificate is copied into the request, so
    // a test can spoil the request's certificate and leave the fixture's intact.
    core::SigningRequest request(const fs::path &file, SignatureType type, const core::CertificateInfo &cert,
                                 HashAlgorithm hash = HashAlgorithm::sha256,
                                 SignatureLevel level = SignatureLevel::baseline_b) {
        core::SigningRequest r;
        r.id = core::uuidV4();
        r.filePath = file.string();
        r.fileName = file.filename().string();
        r.certificate = cert;
        r.signatureType = type;
        r.signatureLevel = level;
        r.hashAlgorithm = hash;
        return r;
    }

    // The root certificate handed to openssl and xmlsec1 as the trust anchor. The signers'
    // certificates have to chain to it for those checks to pass.
    fs::path caFile() const { return test::demoToken().pki() / "ca.pem"; }

    // Null until SetUpTestSuite has made the fallback token. It is static because the suite's
    // setup runs without a fixture object.
    static inline const fs::path *fallbackCertificate = nullptr;
    std::shared_ptr<pkcs11::Pkcs11TokenProvider> tokens;
    std::string tokenId;
    Cert rsa, ec;
    // Holds the inputs and, unless a provider is given an output folder, the signatures too. Tests
    // that expect a failure count its entries to show that nothing was left behind.
    test::TempDir dir;
};

// Two keys times three hashes gives six signatures of one 200,003-byte input. The expected path is
// the same in each round, so signing a file again has to succeed while the earlier signature is
// still there.
TEST_F(SigningTest, CadesVerifiesWithOpensslForBothKeysAndEveryHash) {
    const auto input = dir / "contract.pdf.bin";
    test::writeFile(input, std::string(200'000, 'x') + "end");
    Pkcs11SigningProvider provider(tokens, {});
    for (const auto *cert :
         {static_cast<const core::CertificateInfo *>(&rsa), static_cast<const core::CertificateInfo *>(&ec)}) {
        for (auto hash : {HashAlgorithm::sha256, HashAlgorithm::sha384, HashAlgorithm::sha512}) {
            auto result = provider.sign(request(input, SignatureType::cades, *cert, hash), core::SecureString("1234"));
            ASSERT_TRUE(result.isSuccess()) << result.exception().message();
            EXPECT_EQ(result.value().outputPath, input.string() + ".p7s");
            // The signature is detached, so openssl gets the signed bytes through -content. With
            // -binary it takes them as they are and does not convert line ends, which would change
            // the digest. Exit code 0 needs both a matching signature and a chain up to the CA.
            const auto r = test::runProcess({"openssl", "cms", "-verify", "-binary", "-inform", "DER", "-in",
                                             result.value().outputPath, "-content", input.string(), "-CAfile",
                                             caFile().string(), "-out", "/dev/null"});
            EXPECT_EQ(r.exitCode, 0) << cert->keyAlgorithm << " " << core::name(hash) << ": " << r.err;
        }
    }
}

// Checks level T from two sides: the timestamp token by itself against the signature value, then
// the whole CMS structure with openssl.
TEST_F(SigningTest, TimestampedCadesCarriesATokenOverTheSignatureValue) {
    test::LocalTsa tsa;
    const auto input = dir / "a.b.c";
    test::writeFile(input, "timestamped");
    Pkcs11SigningProvider provider(tokens, {tsa.url(), std::nullopt, std::nullopt});
    auto result =
        provider.sign(request(input, SignatureType::cades, ec, HashAlgorithm::sha256, SignatureLevel::baseline_t),
                      core::SecureString("1234"));
    ASSERT_TRUE(result.isSuccess()) << result.exception().message();
    // The suffix is added to the full name and replaces nothing: a.b.c becomes a.b.c.p7s, not
    // a.b.p7s.
    EXPECT_EQ(result.value().outputPath, (dir / "a.b.c.p7s").string());
    EXPECT_EQ(result.value().level, SignatureLevel::baseline_t);
    EXPECT_TRUE(result.value().warnings.empty());

    const auto cms = cms::CmsParser::parse(core::toBytes(test::readFile(result.value().outputPath)));
    ASSERT_EQ(cms.signerInfos.size(), 1u);
    const auto &signer = cms.signerInfos[0];
    ASSERT_TRUE(signer.timestampToken);
    std::string openssl;
    // The token has to cover the hash of the signature bytes, not of the document. The expected
    // imprint is computed here from the signature parsed out of the file, so it does not depend on
    // what the provider says it sent.
    EXPECT_TRUE(test::opensslVerifiesToken(*signer.timestampToken,
                                           crypto::Hasher::digest(HashAlgorithm::sha256, signer.signature), openssl))
        << openssl;
    // Adding the token must not disturb the signature it stamps, so the same detached check as at
    // level B has to pass here too.
    const auto v =
        test::runProcess({"openssl", "cms", "-verify", "-binary", "-inform", "DER", "-in", result.value().outputPath,
                          "-content", input.string(), "-CAfile", caFile().string(), "-out", "/dev/null"});
    EXPECT_EQ(v.exitCode, 0) << v.err;
}

// Goes through a missing timestamp URL, a refusing timestamp server, an unknown token, a wrong PIN
// and a missing input. They share one directory, so the count at the end covers them together.
TEST_F(SigningTest, FailuresAndTheirMessages) {
    const auto input = dir / "doc.txt";
    test::writeFile(input, "text");
    Pkcs11SigningProvider noTsa(tokens, {});
    auto r = noTsa.sign(request(input, SignatureType::cades, rsa, HashAlgorithm::sha256, SignatureLevel::baseline_t),
                        core::SecureString("1234"));
    ASSERT_TRUE(r.isFailure());
    EXPECT_EQ(r.exception().message(),
              "Signature level T requires a TSA URL. Configure one in Settings → Timestamp Server.");
    EXPECT_FALSE(fs::exists(dir / "doc.txt.p7s"));

    test::LocalTsa tsa;
    // Makes the server answer with HTTP status 401 and an empty body. The status has to reach the
    // user inside the message, which is why the check looks for the number.
    tsa.script({{401, ""}});
    Pkcs11SigningProvider refused(tokens, {tsa.url(), std::nullopt, std::nullopt});
    const auto pdf = dir / "doc.pdf";
    fs::copy_file(fs::path(TAVREL_TEST_DATA) / "pdf" / "classic-dynapdf.pdf", pdf);
    r = refused.sign(request(pdf, SignatureType::pades, rsa, HashAlgorithm::sha256, SignatureLevel::baseline_lta),
                     core::SecureString("1234"));
    ASSERT_TRUE(r.isFailure());
    EXPECT_TRUE(r.exception().message().starts_with("TSA request failed: TSA server returned HTTP 401"))
        << r.exception().message();

    // The token id in this request names no token on the module. The exact wording is left open
    // and the test asks just for a failure that says something.
    auto badToken = request(input, SignatureType::cades, rsa);
    badToken.certificate.tokenId = "token-7";
    r = noTsa.sign(badToken, core::SecureString("1234"));
    ASSERT_TRUE(r.isFailure());
    EXPECT_FALSE(r.exception().message().empty());

    // A wrong PIN is refused even right after a successful signing left the session logged in.
    ASSERT_TRUE(noTsa.sign(request(input, SignatureType::cades, rsa), core::SecureString("1234")).isSuccess());
    // Removes the output of the successful signing, so that the wrong PIN starts from a clean
    // directory and the final count stays at the two inputs.
    fs::remove(dir / "doc.txt.p7s");
    r = noTsa.sign(request(input, SignatureType::cades, rsa), core::SecureString("0000"));
    ASSERT_TRUE(r.isFailure());
    // The kind, not the text, is what lets a caller tell a wrong PIN from other failures.
    EXPECT_EQ(r.exception().kind(), core::AppException::Kind::pin);

    r = noTsa.sign(request(dir / "missing.pdf", SignatureType::pades, rsa), core::SecureString("1234"));
    ASSERT_TRUE(r.isFailure());
    EXPECT_TRUE(r.exception().message().starts_with("Signing failed: ")) << r.exception().message();
    // Nothing but the inputs was written by any of the failures.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator{}), 2);
}

// A write that the disk refuses (here a file-size limit, which fails writes with EFBIG once
// SIGXFSZ is ignored) must end in a failure with nothing written, never a truncated signature
// reported as done.
TEST_F(SigningTest, AWriteTheDiskRefusesLeavesNoOutput) {
    const auto small = dir / "small.txt";
    test::writeFile(small, "text");
    const auto large = dir / "large.txt";
    test::writeFile(large, std::string(64 * 1024, 'x'));
    const auto pdf = dir / "doc.pdf";
    fs::copy_file(fs::path(TAVREL_TEST_DATA) / "pdf" / "classic-dynapdf.pdf", pdf);
    Pkcs11SigningProvider provider(tokens, {});
    // Signs once without a limit to show that this setup works, so the failures below can be put
    // down to the limit. The output is removed before the entries are counted.
    ASSERT_TRUE(provider.sign(request(small, SignatureType::cades, rsa), core::SecureString("1234")).isSuccess());
    fs::remove(dir / "small.txt.p7s");
    // Three at this point: small.txt, large.txt and doc.pdf. Each case below has to leave exactly
    // this number.
    const auto inputs = std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator{});

    // One format with an input and a size limit that its output has to exceed. If a signature ever
    // became smaller than its limit, the write would succeed and the case would fail at the
    // ASSERT.
    struct Case {
        const char *name;
        fs::path input;
        SignatureType type;
        std::uint64_t limit;  // below the output's size
    };
    // The limits are fitted to the inputs. For the PDF it is the input's size plus 1024 bytes, so
    // a file with just the original content would still fit and the write has to break in what
    // signing adds.
    const Case cases[] = {
        {"a CAdES signature", small, SignatureType::cades, 512},
        {"an XAdES document", large, SignatureType::xades, 32 * 1024},
        {"a signed PDF", pdf, SignatureType::pades, fs::file_size(pdf) + 1024},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The limit lives in a lambda so that it ends as soon as sign returns. The assertions and
        // their output then run without it.
        const auto r = [&] {
            const test::ScopedFileSizeLimit full(c.limit);
            return provider.sign(request(c.input, c.type, rsa), core::SecureString("1234"));
        }();
        ASSERT_TRUE(r.isFailure()) << r.value().outputPath;
        // The refusal may surface as a general signing failure or as a write error, depending on
        // where it strikes, so both beginnings are accepted.
        EXPECT_TRUE(r.exception().message().starts_with("Signing failed: ") ||
                    r.exception().message().starts_with("Cannot write"))
            << r.exception().message();
        EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator{}), inputs);
    }
}

// Signs two differently built PDFs with the EC key and SHA-384, then has one tool judge the
// signature and another the structure of the file.
TEST_F(SigningTest, PadesIsValidInPdfsigAndQpdf) {
    for (const char *name : {"classic-pdftex.pdf", "xrefstream-luatex.pdf"}) {
        const auto input = dir / name;
        fs::copy_file(fs::path(TAVREL_TEST_DATA) / "pdf" / name, input);
        Pkcs11SigningProvider provider(tokens, {});
        auto req = request(input, SignatureType::pades, ec, HashAlgorithm::sha384);
        // Parentheses delimit literal strings in PDF and the dotless i is not ASCII, so this text
        // tests escaping and encoding. Done wrongly, either could spoil the signature dictionary.
        req.reason = "Onaylıyorum (test)";
        auto result = provider.sign(req, core::SecureString("1234"));
        ASSERT_TRUE(result.isSuccess()) << result.exception().message();
        const fs::path output = result.value().outputPath;
        EXPECT_EQ(output.parent_path(), dir.path());
        EXPECT_EQ(output.extension(), ".pdf");
        // The verdict is read from the printed text and not from the exit code. A failed check
        // prints both output streams to show what pdfsig objected to.
        const auto sig = test::runProcess({"pdfsig", output.string()});
        EXPECT_NE(sig.out.find("Signature is Valid."), std::string::npos) << name << "\n" << sig.out << sig.err;
        // A signature can be valid and still leave bytes of the file uncovered. This line of
        // pdfsig's report shows that the signed ranges reach over the whole document.
        EXPECT_NE(sig.out.find("Total document signed"), std::string::npos) << sig.out;
        // qpdf returns 0 just when it finds neither errors nor warnings, so a damaged
        // cross-reference table that a viewer would quietly repair still fails here.
        const auto check = test::runProcess({"qpdf", "--check", output.string()});
        EXPECT_EQ(check.exitCode, 0) << check.out;
    }
}

// Covers both halves of the rule for visible signatures: on a PDF the text must really be readable
// on the page, and for CAdES and XAdES the request must be refused before a file is written.
TEST_F(SigningTest, AVisibleSignatureIsShownOnAPdfAndRefusedForOtherFormats) {
    const auto pdf = dir / "in.pdf";
    fs::copy_file(fs::path(TAVREL_TEST_DATA) / "pdf" / "xrefstream-luatex.pdf", pdf);
    test::writeFile(dir / "in.txt", "text\n");
    Pkcs11SigningProvider provider(tokens, {});
    auto req = request(pdf, SignatureType::pades, ec);
    // The first value is the page, here the second one, which is why pdftotext is limited to page
    // 2 below.
    req.visibleSignature = core::VisibleSignature{2, 100, 400, 250, 80, std::nullopt};
    req.reason = "Onaylıyorum";
    auto shown = provider.sign(req, core::SecureString("1234"));
    ASSERT_TRUE(shown.isSuccess()) << shown.exception().message();
    const auto sig = test::runProcess({"pdfsig", shown.value().outputPath});
    EXPECT_NE(sig.out.find("Signature is Valid."), std::string::npos) << sig.out << sig.err;
    // Extracting the text proves that the signer's name and the reason are real text on that page,
    // with the Turkish letter intact, and not merely values in the signature dictionary.
    const auto text = test::runProcess({"pdftotext", "-f", "2", "-l", "2", shown.value().outputPath, "-"}).out;
    EXPECT_NE(text.find(ec.subjectCN()), std::string::npos) << text;
    EXPECT_NE(text.find("Onaylıyorum"), std::string::npos) << text;

    MockSigningProvider mock(std::chrono::milliseconds{0});
    // The real and the mock provider must refuse with the same words, so both run through the same
    // loop: two providers times two formats makes four refusals. The element type is spelled out
    // because the two pointers have different types and a bare list could not be deduced.
    for (core::SigningProvider *p : std::initializer_list<core::SigningProvider *>{&provider, &mock}) {
        for (const auto type : {SignatureType::cades, SignatureType::xades}) {
            auto r = request(dir / "in.txt", type, ec);
            r.visibleSignature = core::VisibleSignature{1, 10, 10, 100, 50, std::nullopt};
            // Counted afresh in each round because the signed PDF from the first half of the test
            // is in the directory as well.
            const auto before = std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator{});
            auto refused = p->sign(r, core::SecureString("1234"));
            ASSERT_TRUE(refused.isFailure());
            EXPECT_EQ(refused.exception().message(),
                      "Signing failed: A visible signature can be shown only on a PDF document; sign it as PAdES or "
                      "without a visible signature.");
            EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator{}), before);
        }
    }
}

// Checks level B with both keys through xmlsec1, which has to find everything it needs in the one
// output file.
TEST_F(SigningTest, XadesVerifiesWithXmlsec) {
    const auto input = dir / "data.bin";
    // The length is given because the data begins with a zero byte. Without it the string would
    // end there and the file would be empty. The ten bytes are three control bytes, a space and
    // the six letters.
    test::writeFile(input, std::string("\x00\x01\x02 binary", 10));
    // A timestamp server is configured, but no answer can be expected from it. Signing succeeds
    // just because level B does not contact it, even when a URL is set.
    Pkcs11SigningProvider provider(tokens, {"http://127.0.0.1:1/never-used", std::nullopt, std::nullopt});
    for (const auto *cert :
         {static_cast<const core::CertificateInfo *>(&rsa), static_cast<const core::CertificateInfo *>(&ec)}) {
        // Level B asks no timestamp server.
        auto result = provider.sign(request(input, SignatureType::xades, *cert), core::SecureString("1234"));
        ASSERT_TRUE(result.isSuccess()) << result.exception().message();
        EXPECT_EQ(result.value().level, SignatureLevel::baseline_b);
        EXPECT_EQ(fs::path(result.value().outputPath).extension(), ".xml");
        // The extension .bin gives no better type, so the document has to declare the general one
        // for arbitrary bytes.
        EXPECT_NE(test::readFile(result.value().outputPath).find("<xades:MimeType>application/octet-stream<"),
                  std::string::npos);
        // Without a DTD xmlsec1 cannot know that the Id attributes of these two elements are
        // identifiers. It has to be told, or the references from the signature to the data and to
        // the signed properties would not resolve.
        const auto r =
            test::runProcess({"xmlsec1", "--verify", "--id-attr:Id", "http://www.w3.org/2000/09/xmldsig#:Object",
                              "--id-attr:Id", "http://uri.etsi.org/01903/v1.3.2#:SignedProperties", "--trusted-pem",
                              caFile().string(), result.value().outputPath});
        EXPECT_EQ(r.exitCode, 0) << cert->keyAlgorithm << ": " << r.err;
    }
}

// First xmlsec1 confirms that the added timestamp left the signature intact. Then the document is
// read back to check the timestamp's place, its declared canonicalization and the data it covers.
TEST_F(SigningTest, XadesAtLevelTCarriesASignatureTimeStampOverItsCanonicalSignatureValue) {
    const auto input = dir / "data.bin";
    test::writeFile(input, std::string(100'000, '\x07') + "end");
    test::LocalTsa tsa;
    Pkcs11SigningProvider provider(tokens, {tsa.url(), std::nullopt, std::nullopt});
    // The rows differ in key and hash. The hash matters twice, since the timestamp's imprint is
    // expected to use the request's algorithm: SHA-256 in the first row and SHA-384 in the second.
    const struct {
        const core::CertificateInfo *cert;
        HashAlgorithm hash;
        SignatureLevel level;
    } rows[] = {{&rsa, HashAlgorithm::sha256, SignatureLevel::baseline_t},
                {&ec, HashAlgorithm::sha384, SignatureLevel::baseline_t}};
    for (const auto &row : rows) {
        SCOPED_TRACE(row.cert->keyAlgorithm);
        auto result = provider.sign(request(input, SignatureType::xades, *row.cert, row.hash, row.level),
                                    core::SecureString("1234"));
        ASSERT_TRUE(result.isSuccess()) << result.exception().message();
        EXPECT_EQ(result.value().level, SignatureLevel::baseline_t);
        const auto &output = result.value().outputPath;
        const auto v = test::runProcess(
            {"xmlsec1", "--verify", "--id-attr:Id", "http://www.w3.org/2000/09/xmldsig#:Object", "--id-attr:Id",
             "http://uri.etsi.org/01903/v1.3.2#:SignedProperties", "--trusted-pem", caFile().string(), output});
        EXPECT_EQ(v.exitCode, 0) << v.err;

        // Read back with libxml2: where the timestamp stands, and what its imprint covers.
        const XmlDocument doc(output);
        // The full path from the root is used on purpose. A timestamp placed elsewhere in the
        // document would not be selected, and the count of one also rules out a duplicate.
        const auto stamps = doc.select(
            "/ds:Signature/ds:Object/xades:QualifyingProperties/xades:UnsignedProperties/"
            "xades:UnsignedSignatureProperties/xades:SignatureTimeStamp");
        ASSERT_EQ(stamps.size(), 1u);
        EXPECT_EQ(doc.text(stamps[0], "ds:CanonicalizationMethod/@Algorithm"),
                  "http://www.w3.org/2001/10/xml-exc-c14n#");
        const auto token = crypto::base64Decode(doc.text(stamps[0], "xades:EncapsulatedTimeStamp"));
        ASSERT_TRUE(token);
        // The timestamp covers this element in canonical form, tags included. That differs from
        // CAdES, where the imprint is taken over the bare signature bytes.
        const auto signatureValue = doc.select("/ds:Signature/ds:SignatureValue");
        ASSERT_EQ(signatureValue.size(), 1u);
        const auto canonical = doc.canonical(signatureValue[0], XML_C14N_EXCLUSIVE_1_0);
        // Inclusive canonicalization writes out the namespaces in scope, the exclusive kind just
        // those in visible use. Equal results mean that no unused namespace reaches this element,
        // so a verifier gets the same imprint by either method.
        EXPECT_EQ(canonical, doc.canonical(signatureValue[0], XML_C14N_1_0)) << "either form may be named";
        const auto imprint = crypto::Hasher::digest(row.hash, core::asBytes(canonical));

        std::string openssl;
        EXPECT_TRUE(test::opensslVerifiesToken(*token, imprint, openssl)) << openssl;
    }
}

// An answer that is not for this signature, or not signed as it claims, ends the signing in every
// format with its reason, and no file is left behind.
TEST_F(SigningTest, TimestampsThatDoNotHoldLeaveNothingBehindInEveryFormat) {
    using Mode = test::LocalTsa::Mode;
    // CAdES and XAdES sign the text file while PAdES needs the PDF, so the directory starts with
    // two inputs and has to end with two.
    const auto text = dir / "doc.txt";
    test::writeFile(text, "text");
    const auto pdf = dir / "doc.pdf";
    fs::copy_file(fs::path(TAVREL_TEST_DATA) / "pdf" / "classic-dynapdf.pdf", pdf);
    // Each row pairs one way in which the server misbehaves with the full message expected for it.
    // The texts differ, so a check that fires for the wrong reason is noticed.
    const struct {
        Mode mode;
        std::string message;
    } rows[] = {
        {Mode::otherNonce, "TSA request failed: the timestamp answers another request"},
        {Mode::otherImprint, "TSA request failed: the timestamp is for other data than was sent"},
        {Mode::foreignKey, "TSA request failed: the timestamp's signature does not verify"},
        {Mode::notForTimestamps, "TSA request failed: the timestamp server's certificate is not meant for timestamps"},
    };
    for (const auto &row : rows) {
        // A new server is started for each mode. Four modes times three formats gives twelve
        // signings, and all of them have to fail.
        test::LocalTsa tsa(row.mode);
        Pkcs11SigningProvider provider(tokens, {tsa.url(), std::nullopt, std::nullopt});
        for (const auto type : {SignatureType::cades, SignatureType::pades, SignatureType::xades}) {
            auto r = provider.sign(request(type == SignatureType::pades ? pdf : text, type, ec, HashAlgorithm::sha256,
                                           SignatureLevel::baseline_t),
                                   core::SecureString("1234"));
            ASSERT_TRUE(r.isFailure()) << core::name(type) << " " << row.message;
            // The message is compared whole and is the same for the three formats, so a format
            // must not wrap the timestamp error in words of its own.
            EXPECT_EQ(r.exception().message(), row.message) << core::name(type);
        }
    }
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator{}), 2);
}

// A token the server sent without its certificate is embedded when a trusted certificate signed
// it, and also when none did, then with a warning that its signer was not checked.
TEST_F(SigningTest, TimestampWithoutCertificateIsCheckedAgainstTheTrustedCertificates) {
    const auto input = dir / "doc.txt";
    test::writeFile(input, "text");
    // Just the DER bytes are filled in. The match between token and trusted certificate therefore
    // has to work from the encoded certificate and not from the other fields.
    core::CertificateInfo tsaCert;
    tsaCert.derBytes = test::serverPkiCertificate("tsa");
    // The trusted certificates are passed as a function that the provider calls. The first row
    // includes the timestamp server's own certificate and expects no warning. The second has just
    // the signer's, which did not sign the token, and expects exactly one.
    const struct {
        net::TimestampCertificates certificates;
        std::vector<std::string> warnings;
    } rows[] = {
        {[&] {
             return std::vector<core::CertificateInfo>{rsa, tsaCert};
         },
         {}},
        {[&] { return std::vector<core::CertificateInfo>{rsa}; },
         {"The timestamp's signer was not checked: the timestamp server sent no certificate with it and no trusted "
          "certificate matches it."}},
    };
    test::LocalTsa tsa(test::LocalTsa::Mode::withoutCertificate);
    for (const auto &row : rows) {
        Pkcs11SigningProvider provider(tokens, {tsa.url(), std::nullopt, std::nullopt, row.certificates});
        for (const auto type : {SignatureType::cades, SignatureType::xades}) {
            auto r = provider.sign(request(input, type, rsa, HashAlgorithm::sha256, SignatureLevel::baseline_t),
                                   core::SecureString("1234"));
            ASSERT_TRUE(r.isSuccess()) << r.exception().message();
            // The missing check does not lower the level. In both rows the result is still level
            // T, and the warning is the sole difference.
            EXPECT_EQ(r.value().level, SignatureLevel::baseline_t);
            EXPECT_EQ(r.value().warnings, row.warnings) << core::name(type);
        }
    }
}

// Collects the progress calls of one large signing per format and checks their sequence. The input
// is about 3 MB, so progress has to arrive in steps and not just at the start and the end.
TEST_F(SigningTest, ProgressFollowsTheFileToItsEndInEveryFormat) {
    const auto input = dir / "large.pdf";
    {
        // A one-page PDF whose content stream (3 MB of spaces) spans many read chunks.
        const std::vector<std::string> objects{
            "<< /Type /Catalog /Pages 2 0 R >>",
            "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
            "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 4 0 R >>",
            "<< /Length 3000000 >>\nstream\n" + std::string(3'000'000, ' ') + "\nendstream",
        };
        // The trailer's size is 5 because the four objects are joined by the free entry with
        // number 0. The stream holds exactly the 3,000,000 bytes that its Length declares.
        const auto pdf = test::classicPdf(objects, "/Size 5 /Root 1 0 R");
        test::writeFile(input, pdf);
        // Checks the home-made PDF before signing, so that a complaint by qpdf about the signed
        // file can be blamed on the signing.
        ASSERT_EQ(test::runProcess({"qpdf", "--check", input.string()}).exitCode, 0);
    }
    const auto size = fs::file_size(input);
    Pkcs11SigningProvider provider(tokens, {});
    for (const auto type : {SignatureType::cades, SignatureType::pades, SignatureType::xades}) {
        SCOPED_TRACE(core::name(type));
        std::vector<std::pair<std::uint64_t, std::uint64_t>> reports;
        auto result =
            provider.sign(request(input, type, rsa), core::SecureString("1234"),
                          [&](std::uint64_t done, std::uint64_t total) { reports.emplace_back(done, total); });
        ASSERT_TRUE(result.isSuccess()) << result.exception().message();
        ASSERT_GT(reports.size(), 2u);
        const auto whole = size;
        // The last call has to report the input's full size as done, not the size of the output,
        // which is larger for a signed PDF.
        EXPECT_EQ(reports.back(), std::make_pair(whole, whole));
        // Strictly greater, so neither a repeated value nor a fall back to zero is allowed, even
        // if a format goes over the file more than once. The total must not change on the way.
        for (std::size_t i = 1; i < reports.size(); ++i) {
            EXPECT_GT(reports[i].first, reports[i - 1].first);
            EXPECT_EQ(reports[i].second, whole);
        }
        if (type == SignatureType::pades) {
            const auto sig = test::runProcess({"pdfsig", result.value().outputPath});
            EXPECT_NE(sig.out.find("Signature is Valid."), std::string::npos) << sig.out << sig.err;
            EXPECT_NE(sig.out.find("Total document signed"), std::string::npos) << sig.out;
            EXPECT_EQ(test::runProcess({"qpdf", "--check", result.value().outputPath}).exitCode, 0);
        }
        // Removes the output so that the next format again starts with the input alone.
        fs::remove(result.value().outputPath);
    }
}

// A private key may be found and still be the wrong one. The test covers a matching id with a
// foreign key and a token whose single key does not fit, then the case where the single-key
// fallback is right.
TEST_F(SigningTest, AKeyThatIsNotTheCertificatesMakesNoSignature) {
    const auto input = dir / "doc.txt";
    test::writeFile(input, "text");
    Pkcs11SigningProvider provider(tokens, {});
    // A function rather than a stored number, because the directory has to be counted again after
    // each attempt.
    const auto entries = [&] { return std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator{}); };

    // The certificate's CKA_ID names a key, but the key is another certificate's.
    auto strangers = request(input, SignatureType::cades, rsa);
    // The id still leads to the demo RSA key, which can sign without an error. The mismatch shows
    // just when the result is checked against the public key of the exchanged certificate, and
    // that has to happen before a file is written.
    strangers.certificate.derBytes = core::toBytes(test::readFile(*fallbackCertificate));
    // The token's only key, taken for want of a matching CKA_ID, belongs to another certificate.
    auto fallbackOther = request(input, SignatureType::xades, rsa);
    // This token has one key, stored under 07, while the request carries the demo certificate with
    // its own id. The single key is considered but must be turned down because it does not belong
    // to that certificate.
    fallbackOther.certificate.tokenId = tokenWithLabel("Tavrel Fallback");
    for (const auto &[name, req, message] : std::vector<std::tuple<std::string, core::SigningRequest, std::string>>{
             {"a key under the certificate's id", strangers,
              "The token's signature does not match the certificate's public key. Nothing was written."},
             {"the only key of the token", fallbackOther, "No matching private key found for this certificate"}}) {
        SCOPED_TRACE(name);
        const auto r = provider.sign(req, core::SecureString("1234"));
        ASSERT_TRUE(r.isFailure()) << r.value().outputPath;
        EXPECT_EQ(r.exception().message(), message);
        EXPECT_EQ(entries(), 1);
    }

    // The only key does belong to its certificate: the fallback signs, and the signature holds.
    const auto fallbackToken = tokenWithLabel("Tavrel Fallback");
    auto certificates = tokens->getCertificates(fallbackToken);
    ASSERT_TRUE(certificates.isSuccess());
    ASSERT_EQ(certificates.value().size(), 1u);
    EXPECT_EQ(certificates.value()[0].id, "08");  // the key's is 07
    // The certificate's id 08 finds no key, so the token's single key is taken. It passes because
    // it belongs to this certificate, although the ids differ.
    const auto signedOk =
        provider.sign(request(input, SignatureType::cades, certificates.value()[0]), core::SecureString("1234"));
    ASSERT_TRUE(signedOk.isSuccess()) << signedOk.exception().message();
    const auto v =
        test::runProcess({"openssl", "cms", "-verify", "-binary", "-inform", "DER", "-in", signedOk.value().outputPath,
                          "-content", input.string(), "-CAfile", caFile().string(), "-out", "/dev/null"});
    EXPECT_EQ(v.exitCode, 0) << v.err;
}

// The two providers have their own token objects but share one loaded module and one token, so
// logins and signing operations of both threads meet there. One thread uses the RSA key and the
// other the EC key.
TEST_F(SigningTest, TwoFrontEndsSigningOnOneTokenAtOnceBothMakeValidSignatures) {
    // The window and the bridge: two providers over the one module, each signing in its thread.
    auto bridgeTokens = std::make_shared<pkcs11::Pkcs11TokenProvider>(test::demoToken().module);
    Pkcs11SigningProvider window(tokens, {});
    Pkcs11SigningProvider bridge(bridgeTokens, {});
    std::vector<fs::path> outputs;
    // Protects the list of outputs, which both threads extend. Signing itself stays outside the
    // lock, because holding it there would line the threads up and hide the collisions this test
    // is after.
    std::mutex outputsMutex;
    // Signs four files in a row. The name prefix keeps the files of the two threads apart in the
    // shared directory, and a failed signing is recorded and skipped so that the remaining ones
    // still run.
    auto run = [&](Pkcs11SigningProvider &provider, const std::string &name, const Cert &cert) {
        for (int i = 0; i < 4; ++i) {
            const auto input = dir / (name + std::to_string(i) + ".txt");
            test::writeFile(input, name + " document " + std::to_string(i));
            const auto r = provider.sign(request(input, SignatureType::cades, cert), core::SecureString("1234"));
            EXPECT_TRUE(r.isSuccess()) << r.exception().message();
            if (r.isFailure()) continue;
            std::lock_guard lock(outputsMutex);
            outputs.emplace_back(r.value().outputPath);
        }
    };
    std::thread a([&] { run(window, "window", rsa); });
    std::thread b([&] { run(bridge, "bridge", ec); });
    // Both threads have to be joined before the list is read without the lock, and before the
    // objects they refer to go out of scope.
    a.join();
    b.join();
    // Two threads with four files each. Should one have failed, the test stops here, after the
    // cause was recorded in the thread.
    ASSERT_EQ(outputs.size(), 8u);
    for (const auto &output : outputs) {
        fs::path content = output;
        content.replace_extension();  // x.txt.p7s -> x.txt
        const auto v =
            test::runProcess({"openssl", "cms", "-verify", "-binary", "-inform", "DER", "-in", output.string(),
                              "-content", content.string(), "-CAfile", caFile().string(), "-out", "/dev/null"});
        EXPECT_EQ(v.exitCode, 0) << output << v.err;
    }
}

// A batch: one PIN, every file on its own. A file that cannot be signed is reported with its
// reason, leaves nothing behind, and the files after it are still signed, into the output folder
// when one is set. A wrong PIN fails every file the same way and writes nothing.
TEST_F(SigningTest, BatchSignsEveryFileItCanIntoTheOutputFolder) {
    const auto out = dir / "signed";
    fs::create_directory(out);
    // The last argument is the output folder. With it the signatures go there and not beside their
    // inputs.
    Pkcs11SigningProvider provider(tokens, {}, core::SystemClock::instance(), out);
    std::vector<core::SigningRequest> requests;
    for (const char *name : {"one.txt", "missing.txt", "three.txt"}) {
        // The middle file is requested but never written, so the failure falls between two files
        // that can be signed.
        if (std::string(name) != "missing.txt") test::writeFile(dir / name, std::string("content of ") + name);
        requests.push_back(request(dir / name, SignatureType::cades, rsa));
    }
    std::vector<std::size_t> heard;
    std::size_t progressCalls = 0;
    // The progress callback takes the index of the file before the two byte counts. The other one
    // is called with the index and result of a file that is finished.
    const auto outcomes = provider.signBatch(
        requests, core::SecureString("1234"), [&](std::size_t, std::uint64_t, std::uint64_t) { ++progressCalls; },
        [&](std::size_t index, const core::Result<core::SigningResult> &) { heard.push_back(index); });
    ASSERT_EQ(outcomes.size(), 3u);
    // The missing file is announced too, and in its place. A caller can therefore rely on one call
    // per request, in the order of the requests.
    EXPECT_EQ(heard, (std::vector<std::size_t>{0, 1, 2}));
    EXPECT_GT(progressCalls, 0u);
    ASSERT_TRUE(outcomes[1].isFailure());
    EXPECT_TRUE(outcomes[1].exception().message().starts_with("Signing failed: ")) << outcomes[1].exception().message();
    // The outcomes stand at the indices of their requests, so the third file is found at 2
    // although the one before it failed.
    for (std::size_t i : {0u, 2u}) {
        ASSERT_TRUE(outcomes[i].isSuccess()) << outcomes[i].exception().message();
        const fs::path output = outcomes[i].value().outputPath;
        EXPECT_EQ(output.parent_path(), out);
        EXPECT_EQ(output.filename(), fs::path(requests[i].fileName + ".p7s"));
        const auto v =
            test::runProcess({"openssl", "cms", "-verify", "-binary", "-inform", "DER", "-in", output.string(),
                              "-content", requests[i].filePath, "-CAfile", caFile().string(), "-out", "/dev/null"});
        EXPECT_EQ(v.exitCode, 0) << v.err;
    }
    // Two signatures in the output folder, and nothing else anywhere.
    EXPECT_EQ(std::distance(fs::directory_iterator(out), fs::directory_iterator{}), 2);
    // The three entries are one.txt, three.txt and the output folder itself.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator{}), 3);

    fs::remove_all(out);
    fs::create_directory(out);
    // Drops the missing file, so that both remaining requests could be signed and the PIN is the
    // one reason left for failure.
    requests.erase(requests.begin() + 1);
    // Empty callbacks are allowed, so a caller that wants neither progress nor single results can
    // pass nothing.
    const auto refused = provider.signBatch(requests, core::SecureString("0000"), {}, {});
    ASSERT_EQ(refused.size(), 2u);
    for (const auto &outcome : refused) {
        ASSERT_TRUE(outcome.isFailure());
        EXPECT_EQ(outcome.exception().kind(), core::AppException::Kind::pin);
    }
    EXPECT_TRUE(fs::is_empty(out));
}

// The token sees one login for the whole batch, and every signature inside it.
TEST_F(SigningTest, BatchLogsInOnceForAllTheFiles) {
    // Clears what earlier tests left in the fault module. The call counts below are exact and
    // would otherwise include older calls.
    test::fault::reset();
    // The key's id byte 0x01 corresponds to the certificate id "01" set below, so the key is found
    // by its id.
    test::fault::addObject(CKO_PRIVATE_KEY, {0x01}, {}, "key");
    Pkcs11SigningProvider provider(std::make_shared<pkcs11::Pkcs11TokenProvider>(test::fault::modulePath()), {});
    // The demo certificate is reused with a token id and key id that fit the fault module.
    auto certificate = rsa;
    certificate.tokenId = "slot-1";
    certificate.id = "01";
    std::vector<core::SigningRequest> requests;
    for (int i = 0; i < 3; ++i) {
        const auto file = dir / ("f" + std::to_string(i) + ".txt");
        test::writeFile(file, "file " + std::to_string(i));
        requests.push_back(request(file, SignatureType::cades, certificate));
    }
    const auto outcomes = provider.signBatch(requests, core::SecureString("1234"), {}, {});
    // The module's signatures are not the demo key's, so no file is written; what counts here is
    // how the token was used.
    ASSERT_EQ(outcomes.size(), 3u);
    // One login and one logout enclose three signing operations, one per file. A login per file
    // would give three here and would use the PIN three times.
    EXPECT_EQ(test::fault::callCount("C_Login"), 1u);
    EXPECT_EQ(test::fault::callCount("C_SignInit"), 3u);
    EXPECT_EQ(test::fault::callCount("C_Logout"), 1u);
    // Sessions have to be closed even though the three files failed, because an open one would
    // stay behind on the token.
    EXPECT_EQ(test::fault::openSessions(), 0u);
}

// A distinctive PIN is searched for in everything the process leaves behind - the support
// folder with its log store, the document folder, the results and messages, the "[PKCS11]"
// lines - after a signing and after each way a signing fails.
TEST_F(SigningTest, ThePinIsNowhereAfterSigningOrFailing) {
    // Has to be the same text as the PIN given to the canary token in SetUpTestSuite. It is
    // unusual enough not to turn up in the files by chance.
    const std::string canary = "Kx9canary7";
    // Capturing begins before the container exists, so that the lines written while the module is
    // loaded are searched as well.
    pkcs11::testing::DiagnosticCapture diagnostics;
    test::TempDir support;
    app::AppContainer container({.supportFolder = support.path(), .findDriver = {}});
    container.settings().loadIfNeeded();
    container.settings().setPkcs11LibraryPath(test::demoToken().module);
    container.settings().setProviderType(core::ProviderType::native);
    const auto canaryToken = tokenWithLabel("Tavrel Canary");
    auto certificates = container.certificateProvider()->getCertificates(canaryToken);
    ASSERT_TRUE(certificates.isSuccess()) << certificates.exception().message();
    ASSERT_EQ(certificates.value().size(), 1u);
    const auto certificate = certificates.value()[0];
    // Taken after the settings are complete, because a changed setting can make the container
    // build another signer.
    const auto signer = container.signingProvider();

    const auto input = dir / "contract.txt";
    test::writeFile(input, std::string(4096, 'c'));
    std::vector<std::string> messages;
    // Gathers the texts a user would see. Failure messages are also written to the log, so a PIN
    // inside a message would be found in the log store on disk too.
    auto outcome = [&](const core::Result<core::SigningResult> &r) {
        if (r.isSuccess()) {
            messages.push_back(r.value().outputPath);
            for (const auto &w : r.value().warnings) messages.push_back(w);
        } else {
            messages.push_back(r.exception().message());
            container.logRepository().log(core::LogLevel::error, "signing", "Signing failed", r.exception().message());
        }
    };
    auto withPin = [&](const std::string &text) { return core::SecureString(text); };

    const auto ok = signer->sign(request(input, SignatureType::xades, certificate), withPin(canary));
    ASSERT_TRUE(ok.isSuccess()) << ok.exception().message();
    outcome(ok);
    // The wrong PIN is the right one with an x added. It still contains the text searched for, so
    // a rejected PIN that leaks is caught by the same search.
    const auto wrong = signer->sign(request(input, SignatureType::cades, certificate), withPin(canary + "x"));
    EXPECT_EQ(wrong.exception().kind(), core::AppException::Kind::pin);
    outcome(wrong);
    auto noKey = request(input, SignatureType::cades, certificate);
    // No key has this id, and with two keys on the token the single-key fallback cannot step in,
    // so the search for a key has to fail.
    noKey.certificate.id = "ee";
    noKey.certificate.tokenId = tokenId;  // the demo token has two keys, none with this id
    outcome(signer->sign(noKey, withPin("1234")));
    EXPECT_EQ(messages.back(), "No matching private key found for this certificate");
    {
        // The PIN is right and the token signs, but the limit of 512 bytes stops the output from
        // being written. This covers a failure that comes after the login.
        const auto full = [&] {
            const test::ScopedFileSizeLimit limit(512);
            return signer->sign(request(input, SignatureType::cades, certificate), withPin(canary));
        }();
        EXPECT_TRUE(full.isFailure());
        outcome(full);
    }
    container.logRepository().log(core::LogLevel::info, "signing", "done");
    (void)container.logRepository().getEntries();

    for (const auto &m : messages) EXPECT_EQ(m.find(canary), std::string::npos) << m;
    for (const auto &line : diagnostics.lines()) EXPECT_EQ(line.find(canary), std::string::npos) << line;
    // Counts the files read, because a search over empty folders would find no PIN and prove
    // nothing.
    std::size_t filesSearched = 0;
    for (const auto &folder : {support.path(), dir.path()}) {
        for (const auto &entry : fs::recursive_directory_iterator(folder)) {
            if (!entry.is_regular_file()) continue;
            ++filesSearched;
            EXPECT_EQ(test::readFile(entry.path()).find(canary), std::string::npos) << entry.path();
        }
    }
    EXPECT_GE(filesSearched, 3u);  // the document, its signature, the settings and the log store at least
}

// The mock needs no token, so this test does not use the fixture and runs without the demo token.
// It fixes what the mock accepts and what its output files contain.
TEST(MockSigning, ImitationOutputsAndDemoPin) {
    test::TempDir dir;
    const auto input = dir / "contract.pdf";
    test::writeFile(input, "%PDF-1.4 mock");
    MockSigningProvider provider(std::chrono::milliseconds{0});
    core::SigningRequest r;
    r.filePath = input.string();
    r.fileName = "contract.pdf";
    r.signatureType = SignatureType::cades;
    // The mock accepts 1234 and refuses this other PIN with a fixed message.
    EXPECT_EQ(provider.sign(r, core::SecureString("9999")).exception().message(), "Invalid PIN");
    auto cades = provider.sign(r, core::SecureString("1234"));
    ASSERT_TRUE(cades.isSuccess());
    // Unlike the PKCS#11 provider, the mock replaces the extension: contract.pdf becomes
    // contract.p7s and not contract.pdf.p7s.
    EXPECT_EQ(cades.value().outputPath, (dir / "contract.p7s").string());
    const auto json = nlohmann::json::parse(test::readFile(dir / "contract.p7s"));
    // The file is JSON that marks itself as a mock, so it cannot pass for a CMS signature. Its
    // hash is the SHA-256 of the input's bytes in lower-case hex.
    EXPECT_EQ(json["mock"], true);
    EXPECT_EQ(json["fileHash"],
              crypto::toHexLower(crypto::Hasher::digest(HashAlgorithm::sha256, core::asBytes("%PDF-1.4 mock"))));
    r.signatureType = SignatureType::pades;
    auto pades = provider.sign(r, core::SecureString("1234"));
    ASSERT_TRUE(pades.isSuccess());
    // The PAdES output is an unchanged copy of the input, with no signature added.
    EXPECT_EQ(test::readFile(pades.value().outputPath), "%PDF-1.4 mock");
}

// Changes the settings step by step and checks by identity which objects the container keeps and
// which it replaces.
TEST(AppContainer, RebuildRulesFollowTheSettings) {
    test::TempDir dir;
    app::AppContainer container(
        {.supportFolder = dir.path(), .findDriver = {}, .mockDelay = std::chrono::milliseconds{0}});
    container.settings().loadIfNeeded();
    EXPECT_EQ(container.selectedScreen(), 0);
    // Simulated by default: the mock token only.
    auto tokens = container.tokenProvider()->getAvailableTokens();
    ASSERT_TRUE(tokens.isSuccess());
    ASSERT_EQ(tokens.value().size(), 1u);
    EXPECT_EQ(tokens.value()[0].id, "mock-token-001");
    EXPECT_NE(dynamic_cast<MockSigningProvider *>(container.signingProvider().get()), nullptr);

    container.settings().setPkcs11LibraryPath("/usr/lib/softhsm/libsofthsm2.so");  // switches to native
    // Holding both shared pointers keeps the old objects alive. Otherwise a new object could be
    // placed at a freed address and the comparisons below would take it for the old one.
    const auto instance = container.pkcs11ProviderInstance();
    const auto signer = container.signingProvider();
    EXPECT_NE(dynamic_cast<Pkcs11SigningProvider *>(signer.get()), nullptr);
    // The general token provider and the PKCS#11 one have to be the same object, so that two parts
    // of the program do not work with separate providers.
    EXPECT_EQ(container.tokenProvider().get(), static_cast<core::TokenProvider *>(instance.get()));

    container.settings().setTimestampServerUrl("http://tsa.example/");  // same token provider, new signer
    EXPECT_EQ(container.pkcs11ProviderInstance(), instance);
    EXPECT_NE(container.signingProvider(), signer);

    container.settings().setPkcs11LibraryPath("/opt/other/libp11.so");  // new module: new provider
    EXPECT_NE(container.pkcs11ProviderInstance(), instance);

    container.settings().setLanguageCode("en");
    EXPECT_EQ(container.locale()->state(), "en");
    // A language code the locale does not take ends in "tr" and does not keep the previous "en".
    container.settings().setLanguageCode("de");
    EXPECT_EQ(container.locale()->state(), "tr");
}

}  // namespace
}  // namespace tavrel::signing
