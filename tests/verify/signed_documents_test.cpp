// Verdicts on signed PDFs and XML documents: our own outputs signed with the SoftHSM2 demo token
// (timestamped through the local TSA), documents signed by xmlsec1 and PDFs signed by podofosign,
// and their tampered or unanchored copies.
#include <algorithm>
#include <cstdio>
#include <regex>

#include <gtest/gtest.h>
#include <libxml/c14n.h>
#include <libxml/xpath.h>
#include <libxml/xpathInternals.h>

#include "cms/cms_verifier.hpp"
#include "core/uuid.hpp"
#include "crypto/digest.hpp"
#include "crypto/encoding.hpp"
#include "pdf/pades_extractor.hpp"
#include "signing/pkcs11_signing_provider.hpp"
#include "support/demo_token.hpp"
#include "support/local_servers.hpp"
#include "support/pdf_files.hpp"
#include "support/test_pki.hpp"
#include "support/test_support.hpp"
#include "timestamp_tokens.hpp"
#include "verify/mock_verification_provider.hpp"
#include "verify/real_verification_provider.hpp"
#include "x509/x509_parser.hpp"

namespace tavrel::verify {
namespace {

namespace fs = std::filesystem;
using core::SignatureType;
using core::VerificationStatus;
using namespace std::chrono_literals;

// Compares whole strings, not parts of them, so the tests that use it pin the exact wording of a
// warning or an error.
bool contains(const std::vector<std::string> &list, const std::string &text) {
    return std::find(list.begin(), list.end(), text) != list.end();
}

// Takes the first certificate block of the file; 27 is the length of the opening marker. Text
// before the marker is skipped and the line breaks are dropped before decoding. The file must hold
// a valid certificate, since the results are unwrapped without a check.
core::CertificateInfo certificateFile(const fs::path &pem) {
    const auto text = test::readFile(pem);
    const auto begin = text.find("-----BEGIN CERTIFICATE-----") + 27;
    const auto end = text.find("-----END CERTIFICATE-----");
    std::string base64;
    for (const char c : text.substr(begin, end - begin)) {
        if (!std::isspace(static_cast<unsigned char>(c))) base64 += c;
    }
    return x509::X509Parser::parse(crypto::base64Decode(base64).value(), "", {}).value();
}

// Most tests here follow one path: `signWithToken` makes a signed file, the test may alter its
// bytes, and `verified` returns the verdict of a provider that trusts just the anchors it was
// given. Which anchors are chosen decides between valid and indeterminate, while altered bytes
// decide between valid and invalid.
class SignedDocumentsTest : public ::testing::Test {
protected:
    // Sets the token up once, before the first test, so that the tests do not each bear the cost.
    // When it is not available nothing is done here and `SetUp` skips the tests.
    static void SetUpTestSuite() {
        if (test::demoTokenAvailable()) (void)test::demoToken();
    }

    void SetUp() override {
        // A skip in `SetUp` keeps the test body from running, so without the token even the tests
        // that sign with outside tools are skipped.
        TAVREL_SKIP_WITHOUT_DEMO_TOKEN();
        tokens = std::make_shared<pkcs11::Pkcs11TokenProvider>(test::demoToken().module);
        auto list = tokens->getAvailableTokens();
        ASSERT_TRUE(list.isSuccess() && !list.value().empty());
        auto certs = tokens->getCertificates(list.value().front().id);
        ASSERT_TRUE(certs.isSuccess());
        // The conditional picks the member to assign to: an EC certificate goes to `ec`, any other
        // to `rsa`. If the token held several of a kind, the last would stay. The checks below
        // make sure that both were found.
        for (const auto &c : certs.value()) (c.keyAlgorithm == "EC" ? ec : rsa) = c;
        ASSERT_FALSE(rsa.derBytes.empty());
        ASSERT_FALSE(ec.derBytes.empty());
    }

    // Signs with the demo token; levels above B take a timestamp from the local TSA.
    fs::path signWithToken(const fs::path &file, SignatureType type, const core::CertificateInfo &cert,
                           core::SignatureLevel level = core::SignatureLevel::baseline_b) {
        // The timestamp address is passed for each signature, whatever its level; the level in the
        // request decides whether a timestamp is taken.
        signing::Pkcs11SigningProvider provider(tokens, {tsa.url(), std::nullopt, std::nullopt});
        core::SigningRequest r;
        r.id = core::uuidV4();
        r.filePath = file.string();
        r.fileName = file.filename().string();
        r.certificate = cert;
        r.signatureType = type;
        r.signatureLevel = level;
        auto result = provider.sign(r, core::SecureString("1234"));
        // On failure the test is marked as failed and an empty path is returned, since a function
        // with a result cannot use ASSERT.
        EXPECT_TRUE(result.isSuccess()) << result.exception().message();
        return result.isSuccess() ? fs::path(result.value().outputPath) : fs::path();
    }

    // The anchors are copied into the callback, so it stays usable after this function has
    // returned. An empty list means that no chain can be completed. The 3 second limit keeps
    // revocation lookups from holding up the tests.
    static RealVerificationProvider provider(std::vector<core::CertificateInfo> anchors) {
        VerificationOptions options;
        options.trustedCertificates = [anchors] { return anchors; };
        options.revocation.timeout = 3s;
        options.mockProvider = std::make_shared<MockVerificationProvider>(0ms);
        return RealVerificationProvider(std::move(options));
    }
    // The demo token's CA, and the local TSA's for the timestamps of levels above B.
    static RealVerificationProvider demoAnchored() {
        return provider(
            {certificateFile(test::demoToken().pki() / "ca.pem"), certificateFile(test::serverPki() / "ca.pem")});
    }
    // The test PKI's signers are issued by its intermediate: anchoring it completes their chains.
    static RealVerificationProvider interAnchored() {
        return provider({x509::X509Parser::parse(test::TestPki::shared().get("inter").der, "", {}).value()});
    }

    // Expects that a verdict was reached, whatever it is: a document judged invalid is still a
    // successful result. A file that cannot be judged at all is a failure, and the test for one
    // calls `verify` directly. Without a type the verifier chooses by the file's ending.
    static core::VerificationResult verified(RealVerificationProvider p, const fs::path &file,
                                             std::optional<SignatureType> type = std::nullopt) {
        auto r = p.verify({file.string(), std::nullopt, type});
        EXPECT_TRUE(r.isSuccess()) << (r.isFailure() ? r.exception().message() : "");
        return r.isSuccess() ? r.value() : core::VerificationResult{};
    }

    std::shared_ptr<pkcs11::Pkcs11TokenProvider> tokens;
    // Filled by `SetUp` from the token's certificates; the cases of the first test point at these
    // members instead of copying them.
    core::CertificateInfo rsa, ec;
    test::LocalTsa tsa;
    test::TempDir dir;
};

TEST_F(SignedDocumentsTest, OwnOutputsOfEveryFormatAreValid) {
    const auto pdf = dir / "contract.pdf";
    // Works on a copy in the temporary folder, so the shared test data is not touched by signing.
    fs::copy_file(fs::path(TAVREL_TEST_DATA) / "pdf" / "xrefstream-luatex.pdf", pdf);
    const auto data = dir / "data.bin";
    // The length is given because the data starts with a zero byte, at which a plain literal would
    // end. The 12 bytes are the 11 written characters and the closing zero.
    test::writeFile(data, std::string("\x00\x01 binary \xff", 12));
    struct Case {
        fs::path input;
        SignatureType type;
        const core::CertificateInfo *cert;
        core::SignatureLevel level;
        bool timestamped;
    };
    // The rows at level T are the ones that expect a timestamp. The XAdES rows stay at level B;
    // XML timestamps have their own test with tokens made by OpenSSL.
    const std::vector<Case> cases{
        {data, SignatureType::cades, &rsa, core::SignatureLevel::baseline_t, true},
        {data, SignatureType::cades, &ec, core::SignatureLevel::baseline_b, false},
        {pdf, SignatureType::pades, &rsa, core::SignatureLevel::baseline_t, true},
        {pdf, SignatureType::pades, &ec, core::SignatureLevel::baseline_b, false},
        {data, SignatureType::xades, &rsa, core::SignatureLevel::baseline_b, false},
        {data, SignatureType::xades, &ec, core::SignatureLevel::baseline_b, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(core::name(c.type)) + " " + c.cert->keyAlgorithm);
        const auto output = signWithToken(c.input, c.type, *c.cert, c.level);
        // The type follows the file's ending; the request's default type is CAdES.
        const auto r = verified(demoAnchored(), output);
        EXPECT_EQ(r.status, VerificationStatus::valid)
            << ::testing::PrintToString(r.errors) << ::testing::PrintToString(r.warnings);
        EXPECT_EQ(r.message, "Signature is valid (signer: " + c.cert->subjectCN() + ").");
        EXPECT_TRUE(r.signatureValid);
        EXPECT_TRUE(r.certificateValid);
        EXPECT_EQ(r.hasTimestamp, c.timestamped);
        ASSERT_EQ(r.signatures.size(), 1u);
        // The counts are asserted before anything is indexed, so a missing entry ends the test
        // instead of reading past the end.
        ASSERT_EQ(r.signatures[0].timestamps.size(), c.timestamped ? 1u : 0u);
        if (c.timestamped) {
            const auto &timestamp = r.signatures[0].timestamps[0];
            EXPECT_EQ(timestamp.status, VerificationStatus::valid) << ::testing::PrintToString(timestamp.errors);
            EXPECT_EQ(timestamp.tsa, "Tavrel Test TSA");
            // OpenSSL agrees on the token over the signature value.
            const auto cms = c.type == SignatureType::pades ? pdf::PadesExtractor::extractFile(output).cms
                                                            : core::toBytes(test::readFile(output));
            // A signature timestamp covers the signature value, not the document. The same value
            // is hashed again below, with the algorithm that the token itself names, and given to
            // OpenSSL as a second opinion on the token.
            const auto signer = cms::CmsParser::parse(cms).signerInfos.at(0);
            const auto hash = cms::TimestampVerifier::read(*signer.timestampToken).imprintHash.value();
            EXPECT_TRUE(test::opensslAccepts(dir.path(), *signer.timestampToken,
                                             crypto::Hasher::digest(hash, signer.signature),
                                             test::serverPki() / "ca.pem", test::serverPki() / "tsa.pem"));
        }
        EXPECT_TRUE(r.signingTime.has_value());
        ASSERT_TRUE(r.signer.has_value());
        // Comparing the whole encoded certificate is stricter than comparing names, which the RSA
        // and the EC certificate might share.
        EXPECT_EQ(r.signer->derBytes, c.cert->derBytes);
        // Several rows sign the same input. Removing the output keeps a row from meeting a file
        // left by an earlier one.
        fs::remove(output);
    }
}

TEST_F(SignedDocumentsTest, XadesVerdictsOnTamperedAndUnanchoredDocuments) {
    const auto data = dir / "data.txt";
    // 3000 times "a" encodes to "YWFh" repeated 1000 times, which gives the tampering below a
    // known pattern to find.
    test::writeFile(data, std::string(3000, 'a'));
    const auto signedXml = signWithToken(data, SignatureType::xades, rsa);
    // The blocks that alter the document start from this text and overwrite the same file, so no
    // change carries over into the next block.
    const auto original = test::readFile(signedXml);
    {
        SCOPED_TRACE("chain not anchored");
        // Without an anchor the signature itself still holds, but nothing says whose it is. The
        // verdict is therefore indeterminate, with no errors, and not invalid.
        const auto r = verified(provider({}), signedXml);
        EXPECT_EQ(r.status, VerificationStatus::indeterminate);
        EXPECT_TRUE(r.errors.empty()) << ::testing::PrintToString(r.errors);
        EXPECT_EQ(r.subIndication, core::SubIndication::noCertificateChainFound);
        EXPECT_TRUE(r.signatureValid);
        EXPECT_FALSE(r.certificateValid);
    }
    {
        SCOPED_TRACE("one character of the data object");
        auto tampered = original;
        const auto at = tampered.rfind("YWFh");  // Base64 of "aaa"
        ASSERT_NE(at, std::string::npos);
        // "ZWFh" is still correct Base64, for "eaa", so the document stays readable and the digest
        // is what fails. Exactly one error is expected: the other references are untouched.
        tampered[at] = 'Z';
        test::writeFile(signedXml, tampered);
        const auto r = verified(demoAnchored(), signedXml);
        EXPECT_EQ(r.status, VerificationStatus::invalid);
        EXPECT_EQ(r.subIndication, core::SubIndication::hashFailure);
        ASSERT_EQ(r.errors.size(), 1u) << ::testing::PrintToString(r.errors);
        EXPECT_TRUE(r.errors[0].starts_with("Reference(#")) << r.errors[0];
        EXPECT_TRUE(r.errors[0].ends_with("): digest mismatch.")) << r.errors[0];
        EXPECT_FALSE(r.signatureValid);
    }
    {
        SCOPED_TRACE("one character of the signature value");
        auto tampered = original;
        // 19 is the length of the tag, so this points at the first character of the value. The
        // swap between A and B always changes it and stays within the Base64 alphabet.
        const auto at = tampered.find("<ds:SignatureValue>") + 19;
        tampered[at] = tampered[at] == 'A' ? 'B' : 'A';
        test::writeFile(signedXml, tampered);
        const auto r = verified(demoAnchored(), signedXml);
        EXPECT_EQ(r.status, VerificationStatus::invalid);
        // The data and its digests are unchanged here, so the public key check is what has to
        // notice.
        EXPECT_TRUE(contains(r.errors, "Signature did not verify against the signer's public key."))
            << ::testing::PrintToString(r.errors);
    }
    {
        SCOPED_TRACE("no certificate in KeyInfo");
        auto stripped = original;
        // Cuts out the whole element; 13 is the length of its closing tag. Without the certificate
        // there is no key to check against, so the verdict is indeterminate and not invalid, and
        // no chain is reported.
        const auto from = stripped.find("<ds:KeyInfo>");
        const auto to = stripped.find("</ds:KeyInfo>") + 13;
        stripped.erase(from, to - from);
        test::writeFile(signedXml, stripped);
        const auto r = verified(demoAnchored(), signedXml);
        EXPECT_EQ(r.status, VerificationStatus::indeterminate);
        EXPECT_EQ(r.subIndication, core::SubIndication::noSigningCertificateFound);
        ASSERT_FALSE(r.warnings.empty());
        EXPECT_EQ(r.warnings.front(), "No X509Certificate found in <ds:KeyInfo>.");
        EXPECT_FALSE(r.chain.has_value());
    }
    {
        SCOPED_TRACE("not well-formed");
        test::writeFile(signedXml, original.substr(0, original.size() / 2));
        // Half a document is no XML, so there is nothing to judge and the call itself fails.
        // `verified` would count that as a test failure, hence the direct call.
        auto r = demoAnchored().verify({signedXml.string(), std::nullopt, SignatureType::xades});
        ASSERT_TRUE(r.isFailure());
        EXPECT_TRUE(r.exception().message().starts_with("Verification failed: XML syntax error: "))
            << r.exception().message();
    }
}

// The ds:SignatureValue element canonicalised by libxml2 from an XPath node set, as an XML
// signature library would select it, independent of the verifier's own selection.
std::string canonicalSignatureValue(const std::string &document, int mode) {
    // The objects free themselves in reverse order: the node set, then the context, then the
    // document that both point into. XML_PARSE_HUGE lifts the parser's built-in size limits.
    std::unique_ptr<xmlDoc, decltype(&xmlFreeDoc)> doc(
        xmlReadMemory(document.data(), static_cast<int>(document.size()), "signed.xml", nullptr, XML_PARSE_HUGE),
        xmlFreeDoc);
    std::unique_ptr<xmlXPathContext, decltype(&xmlXPathFreeContext)> context(xmlXPathNewContext(doc.get()),
                                                                             xmlXPathFreeContext);
    // Binds the prefix for the expression below. The match goes by namespace, whatever prefix the
    // document uses.
    xmlXPathRegisterNs(context.get(), BAD_CAST "ds", BAD_CAST "http://www.w3.org/2000/09/xmldsig#");
    // Selects nodes, attributes and namespace nodes that lie in the element or are the element
    // itself. The namespace nodes matter: canonicalisation writes a declaration only if its node
    // is in the set, and inclusive mode also carries those declared on ancestors.
    std::unique_ptr<xmlXPathObject, decltype(&xmlXPathFreeObject)> nodes(
        xmlXPathEvalExpression(BAD_CAST "(//. | //@* | //namespace::*)[ancestor-or-self::ds:SignatureValue]",
                               context.get()),
        xmlXPathFreeObject);
    xmlChar *out = nullptr;
    // A negative size means failure and is turned into an empty string, which the caller checks
    // for. The zero after the prefix list leaves comments out.
    const int size = xmlC14NDocDumpMemory(doc.get(), nodes->nodesetval, mode, nullptr, 0, &out);
    std::string canonical(reinterpret_cast<const char *>(out), static_cast<std::size_t>(std::max(size, 0)));
    xmlFree(out);
    return canonical;
}

TEST_F(SignedDocumentsTest, XadesSignatureTimestampsAreChecked) {
    const auto data = dir / "data.txt";
    test::writeFile(data, "Timestamped XML.\n");
    const auto signedXml = signWithToken(data, SignatureType::xades, rsa);
    const auto original = test::readFile(signedXml);
    const auto valueStart = original.find("<ds:SignatureValue");
    // Takes what stands between the end of the opening tag and the closing tag. With the ">" at
    // 120 and the closing tag at 470 that is 470 - 120 - 1 = 349 characters, starting at 121.
    const auto valueText = original.substr(original.find('>', valueStart) + 1,
                                           original.find("</ds:SignatureValue>") - original.find('>', valueStart) - 1);
    const std::string exclusive = "http://www.w3.org/2001/10/xml-exc-c14n#";
    struct Case {
        const char *name;
        std::string method;         // the timestamp's CanonicalizationMethod; none when empty
        int mode;                   // how the imprint is made
        bool overText;              // the imprint taken over the value's text instead of the element
        VerificationStatus status;  // the timestamp's; the signature holds without it
    };
    // The first row names no method and is to be read as inclusive canonicalisation; the second
    // names the exclusive one, which can give other bytes for the same element. The third token is
    // properly issued but covers the bare text without its element, so it does not belong to this
    // signature.
    const std::vector<Case> cases{
        {"inclusive canonicalisation by default", "", XML_C14N_1_0, false, VerificationStatus::valid},
        {"exclusive canonicalisation named", exclusive, XML_C14N_EXCLUSIVE_1_0, false, VerificationStatus::valid},
        {"an imprint over the value's text", "", XML_C14N_1_0, true, VerificationStatus::invalid},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const auto covered = c.overText ? valueText : canonicalSignatureValue(original, c.mode);
        // Guards against an empty result of the canonicalisation, whose digest would be that of
        // nothing and would make the case meaningless.
        ASSERT_FALSE(covered.empty());
        const auto digest = crypto::Hasher::digest(core::HashAlgorithm::sha256, core::asBytes(covered));
        const auto token = test::opensslTimestamp(dir / "ts", digest, core::HashAlgorithm::sha256,
                                                  test::serverPki() / "tsa.pem", test::serverPki() / "tsa.key");
        const std::string method =
            c.method.empty() ? "" : "<ds:CanonicalizationMethod Algorithm=\"" + c.method + "\"/>";
        auto timestamped = original;
        // Unsigned properties lie outside what the signature covers, so they can be added
        // afterwards without breaking it. The text goes in just before the closing tag and thus
        // after the signed properties.
        timestamped.insert(timestamped.find("</xades:QualifyingProperties>"),
                           "<xades:UnsignedProperties><xades:UnsignedSignatureProperties><xades:SignatureTimeStamp>" +
                               method + "<xades:EncapsulatedTimeStamp>" + crypto::base64Encode(token) +
                               "</xades:EncapsulatedTimeStamp></xades:SignatureTimeStamp>"
                               "</xades:UnsignedSignatureProperties></xades:UnsignedProperties>");
        test::writeFile(signedXml, timestamped);
        const auto r = verified(demoAnchored(), signedXml);
        // Valid is expected in all three rows. A broken timestamp is set aside with a warning, and
        // the signature is judged as if it had none.
        EXPECT_EQ(r.status, VerificationStatus::valid)
            << ::testing::PrintToString(r.errors) << ::testing::PrintToString(r.warnings);
        EXPECT_TRUE(r.hasTimestamp);
        ASSERT_EQ(r.signatures.size(), 1u);
        ASSERT_EQ(r.signatures[0].timestamps.size(), 1u);
        EXPECT_EQ(r.signatures[0].timestamps[0].status, c.status);
        if (c.status == VerificationStatus::valid) {
            EXPECT_EQ(r.signatures[0].timestamps[0].tsa, "Tavrel Test TSA");
            // OpenSSL is asked about the digest that went into the token, so that the expected
            // verdict does not rest on the verifier alone.
            EXPECT_TRUE(test::opensslAccepts(dir.path(), token, digest, test::serverPki() / "ca.pem",
                                             test::serverPki() / "tsa.pem"));
        } else {
            EXPECT_EQ(r.signatures[0].timestamps[0].subIndication, core::SubIndication::hashFailure);
            EXPECT_TRUE(contains(r.warnings,
                                 "A signature timestamp is broken, so the signature was judged without "
                                 "it: The timestamp does not cover this signature's value."))
                << ::testing::PrintToString(r.warnings);
        }
    }
}

TEST_F(SignedDocumentsTest, PdfDocumentTimestampsAreChecked) {
    // The smallest document for this purpose: catalog, page tree and one empty page. Size 4 counts
    // objects 0 to 3.
    const std::string base =
        test::classicPdf({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                          "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] >>"},
                         "/Size 4 /Root 1 0 R");
    struct Case {
        const char *name;
        bool overOtherBytes;
        VerificationStatus status;
    };
    for (const auto &c : {Case{"a token over the byte range", false, VerificationStatus::valid},
                          Case{"a token over other bytes", true, VerificationStatus::invalid}}) {
        SCOPED_TRACE(c.name);
        // Filled inside the callback below and kept outside it, because the comparison with
        // OpenSSL needs both after the document is finished.
        core::Bytes token, digest;
        // The update replaces the catalog, object 1, so that it points to a form, and adds objects
        // 4 to 6: the form, its field and the timestamp dictionary. That makes 7 the new size. The
        // callback receives the bytes to be covered and returns the token to embed, so the token
        // can only be made once the rest of the update is laid out.
        const auto stamped = test::withSignatureUpdate(
            base,
            {{1, "<< /Type /Catalog /Pages 2 0 R /AcroForm 4 0 R >>"},
             {4, "<< /Fields [5 0 R] /SigFlags 3 >>"},
             {5, "<< /FT /Sig /T (Stamp) /V 6 0 R /Subtype /Widget /Rect [0 0 0 0] /F 132 /P 3 0 R >>"},
             {6, "<< /Type /DocTimeStamp /Filter /Adobe.PPKLite /SubFilter /ETSI.RFC3161 @SIGNATURE@ >>"}},
            7, [&](const std::string &signedBytes) {
                // One added space is enough to give another digest; the token itself is well made
                // in both cases.
                digest = crypto::Hasher::digest(core::HashAlgorithm::sha384,
                                                core::asBytes(c.overOtherBytes ? signedBytes + " " : signedBytes));
                token = test::opensslTimestamp(dir / "ts", digest, core::HashAlgorithm::sha384,
                                               test::serverPki() / "tsa.pem", test::serverPki() / "tsa.key");
                return token;
            });
        const auto pdf = dir / "stamped.pdf";
        test::writeFile(pdf, stamped);
        const auto r = verified(demoAnchored(), pdf);
        // Here the timestamp takes the place of the signature, so a broken one makes the whole
        // verdict invalid. With the signature timestamps of the XML test it costs no more than a
        // warning.
        EXPECT_EQ(r.status, c.status) << ::testing::PrintToString(r.errors) << ::testing::PrintToString(r.warnings);
        ASSERT_EQ(r.signatures.size(), 1u);
        const auto &report = r.signatures[0];
        EXPECT_TRUE(report.documentTimestamp);
        ASSERT_EQ(report.timestamps.size(), 1u);
        EXPECT_EQ(report.timestamps[0].kind, "document");
        EXPECT_EQ(report.timestamps[0].status, c.status);
        EXPECT_EQ(report.timestamps[0].tsa, "Tavrel Test TSA");
        // Compares presence with the flag, so the error has to appear in the bad case and be
        // absent in the good one.
        EXPECT_EQ(contains(report.errors, "The document timestamp does not cover the signed bytes of the document."),
                  c.overOtherBytes)
            << ::testing::PrintToString(report.errors);
        // OpenSSL, given the hash of the byte range, agrees on the good token.
        if (!c.overOtherBytes) {
            EXPECT_TRUE(test::opensslAccepts(dir.path(), token, digest, test::serverPki() / "ca.pem",
                                             test::serverPki() / "tsa.pem"));
        }
    }
}

TEST_F(SignedDocumentsTest, EnvelopedXmlSignedByXmlsecIsValidWhenAnchored) {
    const auto &pki = test::TestPki::shared();
    const auto &signer = pki.get("p256");
    const auto input = dir / "invoice.xml";
    // A template: xmlsec1 fills in the empty digest, signature value and certificate. The empty
    // URI refers to the whole document, and the enveloped transform takes the signature element
    // out again, as it could not cover itself. Unlike our own output, this one uses no namespace
    // prefix.
    test::writeFile(input,
                    R"(<?xml version="1.0" encoding="UTF-8"?>
<invoice xmlns="urn:example:invoice"><no>2026-001</no><total currency="TRY">1250.00</total>
<Signature xmlns="http://www.w3.org/2000/09/xmldsig#"><SignedInfo>
<CanonicalizationMethod Algorithm="http://www.w3.org/TR/2001/REC-xml-c14n-20010315"/>
<SignatureMethod Algorithm="http://www.w3.org/2001/04/xmldsig-more#ecdsa-sha256"/>
<Reference URI=""><Transforms><Transform Algorithm="http://www.w3.org/2000/09/xmldsig#enveloped-signature"/></Transforms>
<DigestMethod Algorithm="http://www.w3.org/2001/04/xmlenc#sha256"/><DigestValue/></Reference></SignedInfo>
<SignatureValue/><KeyInfo><X509Data><X509Certificate/></X509Data></KeyInfo></Signature></invoice>
)");
    const auto output = dir / "signed.xml";
    const auto signedBy =
        test::runProcess({"xmlsec1", "--sign", "--privkey-pem", signer.keyFile.string() + "," + signer.pemFile.string(),
                          "--output", output.string(), input.string()});
    ASSERT_EQ(signedBy.exitCode, 0) << signedBy.err;

    // Enough for a valid verdict, because the anchored intermediate issued the signer's
    // certificate directly.
    auto r = verified(interAnchored(), output, SignatureType::xades);
    EXPECT_EQ(r.status, VerificationStatus::valid)
        << ::testing::PrintToString(r.errors) << ::testing::PrintToString(r.warnings);
    EXPECT_EQ(r.signer->subjectCN(), "Signer p256");

    // With the intermediate in KeyInfo, the path reaches the root.
    const auto withChain = dir / "signed-chain.xml";
    const auto chainSigned = test::runProcess(
        {"xmlsec1", "--sign", "--privkey-pem",
         signer.keyFile.string() + "," + signer.pemFile.string() + "," + pki.get("inter").pemFile.string(), "--output",
         withChain.string(), input.string()});
    ASSERT_EQ(chainSigned.exitCode, 0) << chainSigned.err;
    // Now the root is the only anchor, so the path has to pass through the intermediate that the
    // document carries.
    const auto rootAnchored = provider({x509::X509Parser::parse(pki.get("root").der, "", {}).value()});
    r = verified(rootAnchored, withChain, SignatureType::xades);
    EXPECT_EQ(r.status, VerificationStatus::valid)
        << ::testing::PrintToString(r.errors) << ::testing::PrintToString(r.warnings);
    ASSERT_TRUE(r.chain.has_value());
    // Signer, intermediate and root: the anchor counts as part of the chain.
    EXPECT_EQ(r.chain->certificates.size(), 3u);
    EXPECT_EQ(r.signatures.at(0).scope, std::vector<std::string>{"the whole document"});
    // Without it, the signer is not established.
    EXPECT_EQ(verified(rootAnchored, output, SignatureType::xades).status, VerificationStatus::indeterminate);

    auto tampered = test::readFile(output);
    // Both amounts have seven characters, so nothing else in the document moves. The old digest no
    // longer fits the new amount.
    tampered.replace(tampered.find("1250.00"), 7, "9250.00");
    test::writeFile(output, tampered);
    r = verified(interAnchored(), output, SignatureType::xades);
    EXPECT_EQ(r.status, VerificationStatus::invalid);
    // The parentheses are empty because the reference's URI is.
    EXPECT_TRUE(contains(r.errors, "Reference(): digest mismatch.")) << ::testing::PrintToString(r.errors);
}

TEST_F(SignedDocumentsTest, EverySignatureOfAPdfIsVerified) {
    const auto pdf = dir / "contract.pdf";
    fs::copy_file(fs::path(TAVREL_TEST_DATA) / "pdf" / "classic-pdftex.pdf", pdf);
    const auto once = signWithToken(pdf, SignatureType::pades, rsa);
    // Signs the output of the first signature, so the second is added as a later revision of the
    // same file and covers the first.
    const auto twice = signWithToken(once, SignatureType::pades, ec);
    auto r = verified(demoAnchored(), twice);
    EXPECT_EQ(r.status, VerificationStatus::valid)
        << ::testing::PrintToString(r.errors) << ::testing::PrintToString(r.warnings);
    ASSERT_EQ(r.signatures.size(), 2u);
    // The newest signature is listed first. The original file is revision 1, the RSA signature
    // makes revision 2 and the EC signature revision 3.
    EXPECT_EQ(r.signatures[0].signer->derBytes, ec.derBytes);
    EXPECT_EQ(r.signatures[0].revision, 3);
    EXPECT_EQ(r.signatures[0].scope, std::vector<std::string>{"the whole document"});
    EXPECT_EQ(r.signatures[1].signer->derBytes, rsa.derBytes);
    EXPECT_EQ(r.signatures[1].revision, 2);
    EXPECT_EQ(r.signatures[1].scope, std::vector<std::string>{"revision 2 of 3 of the document"});
    // The older signature covers less than the present file, but what came later is just another
    // signature, so this remains a warning and the verdict stays valid.
    EXPECT_TRUE(
        contains(r.signatures[1].warnings, "The document has later revisions that add signatures or validation data."));

    // The newest signature's own revision changed after it was made: the first signature stays
    // good, the document does not.
    auto forged = test::readFile(twice);
    // The last signing date in the file belongs to the newest signature.
    const auto at = forged.rfind("/M (D:");
    ASSERT_NE(at, std::string::npos);
    // The pattern has six characters, so this is the second digit of the year: 2026 would become
    // 2126. One digit replaces another, so no offset in the file shifts.
    forged[at + 7] = forged[at + 7] == '1' ? '2' : '1';
    test::writeFile(twice, forged);
    r = verified(demoAnchored(), twice);
    EXPECT_EQ(r.status, VerificationStatus::invalid);
    EXPECT_EQ(r.signatures.at(0).status, VerificationStatus::invalid);
    // The older signature's range ends before the changed byte. The overall verdict follows the
    // failing signature all the same.
    EXPECT_EQ(r.signatures.at(1).status, VerificationStatus::valid);
    EXPECT_EQ(r.signer->derBytes, ec.derBytes);
}

// An incremental update after the last revision that gives the catalog an open action: the kind
// of change an attacker makes to a signed document while leaving the signed bytes alone.
std::string withCatalogChanged(const std::string &pdf) {
    // The newest trailer's value: the last match in the file.
    const auto last = [&pdf](const std::regex &pattern) {
        // Walks through the matches and keeps the last one, since an update appends its trailer at
        // the end. With "/Root 1 0 R" early in the file and "/Root 12 0 R" later, the result is
        // "12"; without any match it is empty.
        std::string value;
        std::smatch m;
        for (auto it = pdf.cbegin(); std::regex_search(it, pdf.cend(), m, pattern); it = m[0].second) value = m[1];
        return value;
    };
    const std::string root = last(std::regex(R"(/Root\s+(\d+)\s+0\s+R)"));
    const std::string size = last(std::regex(R"(/Size\s+(\d+))"));
    // The last definition of the object is the current one. The leading line break keeps object 2
    // from being found inside "12 0 obj".
    const auto objectAt = pdf.rfind("\n" + root + " 0 obj");
    const auto bodyAt = pdf.find("<<", objectAt);
    const auto endAt = pdf.find("endobj", bodyAt);
    std::string body = pdf.substr(bodyAt, endAt - bodyAt);
    // Position 2 is just after the opening "<<", so the new entry lands inside the dictionary
    // whatever else it holds.
    body.insert(2, " /OpenAction << /S /JavaScript /JS (app.alert\\(1\\)) >>");

    // The object keeps its number and no new one is added, so the size stays as it was.
    return test::withUpdate(pdf, {{std::stoi(root), body}}, std::stoi(size), root + " 0 R");
}

TEST_F(SignedDocumentsTest, PdfVerdictsOnLaterChangesForgedRangesAndOtherSigners) {
    const auto pdf = dir / "contract.pdf";
    fs::copy_file(fs::path(TAVREL_TEST_DATA) / "pdf" / "classic-pdftex.pdf", pdf);
    const auto signedPdf = signWithToken(pdf, SignatureType::pades, rsa);
    // The first two blocks each work on a copy of these bytes, written to a file of their own.
    const auto original = test::readFile(signedPdf);
    {
        SCOPED_TRACE("catalog changed in a later revision");
        const auto changed = dir / "changed.pdf";
        test::writeFile(changed, withCatalogChanged(original));
        // qpdf confirms that the changed file is well formed, so the verdict below concerns the
        // change and not a damaged file.
        ASSERT_EQ(test::runProcess({"qpdf", "--check", changed.string()}).exitCode, 0);
        const auto r = verified(demoAnchored(), changed);
        // The signed bytes still match, which is why this is indeterminate and not invalid: the
        // signature holds for its own revision, but the document shown is no longer that revision.
        EXPECT_EQ(r.status, VerificationStatus::indeterminate);
        EXPECT_EQ(r.message, "Signature could not be conclusively verified.");
        EXPECT_TRUE(contains(r.warnings, "The document was changed after it was signed."))
            << ::testing::PrintToString(r.warnings);
        EXPECT_TRUE(r.signatureValid) << "the signed revision itself is intact";
        EXPECT_TRUE(r.errors.empty()) << ::testing::PrintToString(r.errors);
    }
    {
        SCOPED_TRACE("signed range widened past the hex string");
        auto forged = original;
        const auto at = forged.find("/ByteRange [");
        ASSERT_NE(at, std::string::npos);
        std::smatch m;
        // The match results point into the string searched, so it needs a name and has to live as
        // long as `m` is used.
        const std::string tail = forged.substr(at);
        // The captured number is the second in the array, the length of the first signed range.
        ASSERT_TRUE(std::regex_search(tail, m, std::regex(R"(/ByteRange \[\s*\d+\s+(\d+))")));
        // One byte fewer in the first range: the byte before the hex string is left unsigned too.
        auto narrowed = std::to_string(std::stoull(m[1]) - 1);
        // Padding on the left keeps the width, so the offsets in the file still hold: "1000"
        // becomes " 999".
        narrowed.insert(0, static_cast<std::size_t>(m[1].length()) - narrowed.size(), ' ');
        // The match position counts from the start of `tail`, so the offset of `tail` in the file
        // is added.
        forged.replace(at + static_cast<std::size_t>(m.position(1)), narrowed.size(), narrowed);
        const auto file = dir / "forged.pdf";
        test::writeFile(file, forged);
        const auto r = verified(demoAnchored(), file, SignatureType::pades);
        EXPECT_EQ(r.status, VerificationStatus::invalid);
        EXPECT_TRUE(contains(r.errors, "The signed byte ranges leave out more than the /Contents hex string."))
            << ::testing::PrintToString(r.errors);
    }
    {
        SCOPED_TRACE("signed by pdfsig through an NSS database holding the test key");
        const auto &signer = test::TestPki::shared().get("rsa3072");
        const auto nss = dir / "nss";
        fs::create_directories(nss);
        // pdfsig takes its key from an NSS database. An empty one is created here, the key and
        // certificate are packed into a PKCS#12 file under the name "signer" and imported, and
        // pdfsig then finds them by that name. Each step needs the one before, so each exit code
        // is asserted.
        auto p = test::runProcess({"certutil", "-N", "-d", "sql:" + nss.string(), "--empty-password"});
        ASSERT_EQ(p.exitCode, 0) << p.err;
        p = test::runProcess({"openssl", "pkcs12", "-export", "-inkey", signer.keyFile.string(), "-in",
                              signer.pemFile.string(), "-name", "signer", "-passout", "pass:test", "-out",
                              (dir / "signer.p12").string()});
        ASSERT_EQ(p.exitCode, 0) << p.err;
        p = test::runProcess(
            {"pk12util", "-i", (dir / "signer.p12").string(), "-d", "sql:" + nss.string(), "-W", "test"});
        ASSERT_EQ(p.exitCode, 0) << p.out << p.err;
        const auto out = dir / "pdfsig.pdf";
        p = test::runProcess(
            {"pdfsig", "-nssdir", nss.string(), "-add-signature", "-nick", "signer", pdf.string(), out.string()});
        ASSERT_EQ(p.exitCode, 0) << p.out << p.err;
        // The same file is judged twice. With the issuing intermediate as anchor it is valid, and
        // without anchors it is indeterminate, so the difference comes from the trust alone.
        auto r = verified(interAnchored(), out);
        EXPECT_EQ(r.status, VerificationStatus::valid)
            << ::testing::PrintToString(r.errors) << ::testing::PrintToString(r.warnings);
        EXPECT_EQ(r.signer->subjectCN(), "Signer rsa3072");
        r = verified(provider({}), out);
        EXPECT_EQ(r.status, VerificationStatus::indeterminate);
    }
    {
        SCOPED_TRACE("signed by podofosign, its certificate among the anchors");
        // The anchor used below is the intermediate that issued this certificate, not the
        // certificate itself.
        const auto &signer = test::TestPki::shared().get("rsa2048");
        const auto out = dir / "podofo.pdf";
        const auto p =
            test::runProcess({"podofosign", "-in", pdf.string(), "-out", out.string(), "-cert", signer.pemFile.string(),
                              "-pkey", signer.keyFile.string(), "-digest", "SHA256"});
        ASSERT_EQ(p.exitCode, 0) << p.out << p.err;
        auto r = verified(interAnchored(), out);
        EXPECT_EQ(r.status, VerificationStatus::valid)
            << ::testing::PrintToString(r.errors) << ::testing::PrintToString(r.warnings);
        // The same file, one byte of the signed page content changed.
        auto bytes = test::readFile(out);
        const auto streamAt = bytes.find("stream\n");
        // "stream" and its line break take seven characters, so this is the fourth byte of the
        // first stream's data. Flipping one bit always changes the byte and leaves the length of
        // the file alone.
        bytes[streamAt + 10] = static_cast<char>(bytes[streamAt + 10] ^ 0x20);
        test::writeFile(out, bytes);
        r = verified(interAnchored(), out);
        EXPECT_EQ(r.status, VerificationStatus::invalid);
        // The signature over the signed attributes is unharmed; what no longer fits is the digest
        // of the content recorded in them.
        EXPECT_TRUE(contains(r.errors, "Content hash does not match the signed messageDigest."))
            << ::testing::PrintToString(r.errors);
    }
}

}  // namespace
}  // namespace tavrel::verify
