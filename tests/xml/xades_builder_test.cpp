// Enveloping XAdES documents checked by an independent validator (xmlsec1) and by reading the
// output back with libxml2's canonicaliser through xmllint.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "crypto/digest.hpp"
#include "crypto/encoding.hpp"
#include "support/test_pki.hpp"
#include "support/test_support.hpp"
#include "token_sign.hpp"
#include "xml/xades_builder.hpp"

namespace tavrel::xml {
namespace {

using core::HashAlgorithm;

// Signs small files with test keys and has the resulting documents verified from outside. In the
// two-pass path, prepare yields the hash to sign, tokenSign plays the token, and assemble reads
// the input again to write the document. In the in-place path, prepareInPlace writes to the output
// first, and writeHeader fills in the signature afterwards. Both paths need the prepared value,
// the signature and the unchanged input to belong together. The remaining tests cover tampering,
// issuer names, text helpers and an input that changes midway.
class XadesBuilderTest : public ::testing::Test {
protected:
    const test::TestPki &pki = test::TestPki::shared();
    test::TempDir dir;

    // Each call overwrites the same input and output files, so a caller must finish with one
    // document before signing the next. The output stream closes on return, which leaves the file
    // complete for xmlsec1.
    std::filesystem::path sign(const test::TestCert &signer, HashAlgorithm h, const std::string &content,
                               const std::string &mime = "application/pdf") {
        const auto input = dir / "input.bin";
        test::writeFile(input, content);
        const auto prepared = XadesBuilder::prepare(input, h, mime, signer.der, core::nowUtc());
        const auto signature = test::tokenSign(signer.key.get(), prepared.hashToSign, h);
        const auto output = dir / "signed.xml";
        std::ofstream out(output, std::ios::binary);
        XadesBuilder::assemble(prepared, signature, input, out);
        return output;
    }

    // The Id options tell xmlsec1 which attributes are identifiers; without them the references to
    // the Object and SignedProperties elements would not resolve. Only the root is trusted, and
    // the intermediate merely helps to build the chain. The signer's certificate is not passed, so
    // it has to come from the document itself.
    test::ProcessResult xmlsecVerify(const std::filesystem::path &file) {
        return test::runProcess({"xmlsec1", "--verify", "--id-attr:Id", "http://www.w3.org/2000/09/xmldsig#:Object",
                                 "--id-attr:Id", "http://uri.etsi.org/01903/v1.3.2#:SignedProperties", "--trusted-pem",
                                 pki.get("root").pemFile.string(), "--untrusted-pem", pki.get("inter").pemFile.string(),
                                 file.string()});
    }
};

TEST_F(XadesBuilderTest, XmlsecVerifiesRsaAndEcWithEveryHash) {
    struct Row {
        std::string signer;
        HashAlgorithm hash;
    };
    const Row rows[] = {{"rsa2048", HashAlgorithm::sha256},
                        {"rsa3072", HashAlgorithm::sha512},
                        {"p256", HashAlgorithm::sha256},
                        {"p384", HashAlgorithm::sha384},
                        {"p521", HashAlgorithm::sha512}};
    std::string content = "%PDF-1.7\n";
    // The factor 7 is odd, so the low byte runs through all 256 values. The total of 5009 bytes
    // leaves 2 over after groups of 3, so the Base64 ends in padding.
    for (int i = 0; i < 5000; ++i) content += static_cast<char>(i * 7);  // binary, not a multiple of 3
    for (const auto &row : rows) {
        const auto output = sign(pki.get(row.signer), row.hash, content);
        const auto r = xmlsecVerify(output);
        EXPECT_EQ(r.exitCode, 0) << row.signer << "\n" << r.out << r.err;
        EXPECT_NE(r.err.find("OK"), std::string::npos) << r.err;

        const auto text = test::readFile(output);
        EXPECT_TRUE(text.starts_with("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<ds:Signature "));
        EXPECT_TRUE(text.ends_with("</ds:Object></ds:Signature>"));
        // The content has to appear in one unbroken piece, exactly as base64Encode writes it.
        EXPECT_NE(text.find(crypto::base64Encode(core::asBytes(content))), std::string::npos);
        EXPECT_NE(text.find("<xades:MimeType>application/pdf</xades:MimeType>"), std::string::npos);
    }
}

TEST_F(XadesBuilderTest, InPlaceDocumentsMatchTheTwoPassFormAndFallBackWhenTheLengthIsWrong) {
    std::string content;
    for (int i = 0; i < 200'000; ++i) content += static_cast<char>(i * 13);
    const auto input = dir / "input.bin";
    test::writeFile(input, content);
    struct Row {
        std::string signer;
        HashAlgorithm hash;
        // The length expected before anything is signed: 2048/8 = 256 for RSA, and twice the field
        // size for EC, 2*48 = 96 and 2*66 = 132.
        std::size_t signatureLength;
    };
    for (const Row &row : {Row{"rsa2048", HashAlgorithm::sha256, 256}, Row{"p384", HashAlgorithm::sha384, 96},
                           Row{"p521", HashAlgorithm::sha512, 132}}) {
        SCOPED_TRACE(row.signer);
        const auto &signer = pki.get(row.signer);
        const auto output = dir / "in-place.xml";
        // Opened for reading and writing because the header is filled in after the content.
        // Truncation creates the file and also clears what the previous row left under the same
        // name.
        std::fstream out(output, std::ios::binary | std::ios::in | std::ios::out | std::ios::trunc);
        const auto prepared =
            XadesBuilder::prepareInPlace(input, row.hash, "application/octet-stream", signer.der, core::nowUtc(), out);
        EXPECT_EQ(prepared.signatureLength, row.signatureLength);
        const auto signature = test::tokenSign(signer.key.get(), prepared.hashToSign, row.hash);
        ASSERT_EQ(signature.size(), row.signatureLength);
        ASSERT_TRUE(XadesBuilder::writeHeader(prepared, signature, out));
        // Closing flushes the stream; otherwise xmlsec1 and the comparison below could see an
        // incomplete file.
        out.close();
        const auto r = xmlsecVerify(output);
        EXPECT_EQ(r.exitCode, 0) << r.out << r.err;

        // Byte for byte what the two passes write with the same prepared values.
        std::ostringstream twoPass;
        // Uses the same signature as well as the same prepared values, since a second ECDSA
        // signature over the same hash would normally differ.
        XadesBuilder::assemble(prepared, signature, input, twoPass);
        EXPECT_EQ(test::readFile(output), twoPass.str());
    }

    // A signature shorter than announced (a token that drops leading zero bytes) does not fill the
    // room: nothing is written over it, and the caller writes the document whole.
    const auto &signer = pki.get("rsa2048");
    std::fstream out(dir / "short.xml", std::ios::binary | std::ios::in | std::ios::out | std::ios::trunc);
    const auto prepared = XadesBuilder::prepareInPlace(input, HashAlgorithm::sha256, "application/octet-stream",
                                                       signer.der, core::nowUtc(), out);
    auto signature = test::tokenSign(signer.key.get(), prepared.hashToSign, HashAlgorithm::sha256);
    // Base64 turns 256 bytes into 86 groups, 344 characters, and 253 bytes into 85 groups, 340
    // characters, so the text is four characters too short for its room.
    signature.resize(signature.size() - 3);  // one Base64 group shorter
    EXPECT_FALSE(XadesBuilder::writeHeader(prepared, signature, out));
}

TEST_F(XadesBuilderTest, TamperedDocumentFailsXmlsec) {
    const auto output = sign(pki.get("rsa2048"), HashAlgorithm::sha256, "contract text");
    auto text = test::readFile(output);
    const auto pos = text.find(crypto::base64Encode(core::asBytes("contract text")));
    ASSERT_NE(pos, std::string::npos);
    // Swaps one Base64 letter for another, so the XML stays well formed and the content still
    // decodes. Here the first letter is Y, and Z in its place turns "contract" into "gontract";
    // only the changed content can make the check fail.
    text[pos] = text[pos] == 'Y' ? 'Z' : 'Y';
    test::writeFile(output, text);
    EXPECT_NE(xmlsecVerify(output).exitCode, 0);
}

TEST_F(XadesBuilderTest, IssuerNameIsReversedWithEscapedValuesAndSerialInDecimal) {
    // Issuing adds certificates through a non-const call, while the fixture holds the shared PKI
    // as const.
    test::TestPki &mutablePki = const_cast<test::TestPki &>(pki);
    test::CertSpec caSpec;
    caSpec.subject = {{"C", V_ASN1_PRINTABLESTRING, "TR"},
                      {"O", V_ASN1_UTF8STRING, "Example, Inc & Sons <Ltd>"},
                      {"CN", V_ASN1_UTF8STRING, "Odd CA"}};
    caSpec.extensions = {{"basicConstraints", "critical,CA:TRUE"}, {"keyUsage", "critical,keyCertSign"}};
    const auto &root = pki.get("root");
    // Static, so that the certificate is issued only on the first run of this test within the
    // process; the leaf below refers to it as its issuer.
    static const auto ca = mutablePki.issue("odd-ca", caSpec, root.key.get(), &root);
    test::CertSpec leafSpec;
    leafSpec.subject = {{"CN", V_ASN1_UTF8STRING, "Signer"}};
    // Two bytes that show the conversion to decimal: 0x0A1B is 10*256 + 27 = 2587.
    leafSpec.serial = {0x0A, 0x1B};
    leafSpec.extensions = {{"keyUsage", "critical,digitalSignature,nonRepudiation"}};
    static const auto leaf = mutablePki.issue("odd-leaf", leafSpec, pki.get("rsa2048").key.get(), &ca);

    // At this stage the attributes keep their encoded order, C first, with the values already
    // escaped. The reversal shows only in the document's issuer name.
    EXPECT_EQ(XadesBuilder::_issuerAttributes(leaf.der),
              (std::vector<std::string>{"C=TR", "O=Example\\, Inc & Sons \\<Ltd\\>", "CN=Odd CA"}));
    const auto output = sign(leaf, HashAlgorithm::sha256, "x", "text/plain");
    const auto text = test::readFile(output);
    // Two escapes lie on top of each other, the name's first and XML's second: "<" becomes "\<"
    // and then "\&lt;". The ampersand needs no backslash and is escaped for XML only.
    EXPECT_NE(text.find("<ds:X509IssuerName>CN=Odd CA,O=Example\\, Inc &amp; Sons \\&lt;Ltd\\&gt;,C=TR"
                        "</ds:X509IssuerName>"),
              std::string::npos);
    EXPECT_NE(text.find("<ds:X509SerialNumber>2587</ds:X509SerialNumber>"), std::string::npos);
    // Spelled out here because xmlsecVerify passes the usual intermediate, while this chain runs
    // through the odd CA.
    const auto r =
        test::runProcess({"xmlsec1", "--verify", "--id-attr:Id", "http://www.w3.org/2000/09/xmldsig#:Object",
                          "--id-attr:Id", "http://uri.etsi.org/01903/v1.3.2#:SignedProperties", "--trusted-pem",
                          root.pemFile.string(), "--untrusted-pem", ca.pemFile.string(), output.string()});
    EXPECT_EQ(r.exitCode, 0) << r.err;
}

TEST(XadesText, HelpersTable) {
    EXPECT_EQ(XadesBuilder::_reverseRdn("C=TR,O=Example,CN=Some CA"), "CN=Some CA,O=Example,C=TR");
    // A comma behind a backslash belongs to the value and must not split the name.
    EXPECT_EQ(XadesBuilder::_reverseRdn("C=TR,O=A\\,B,CN=X"), "CN=X,O=A\\,B,C=TR");
    // Spaces are escaped only at the two ends, and "#" only as the very first character; here a
    // space precedes it, so it stays plain.
    EXPECT_EQ(XadesBuilder::_escapeRfc4514(" #a+b;c\"d\\e "), "\\ #a\\+b\\;c\\\"d\\\\e\\ ");
    EXPECT_EQ(XadesBuilder::_escapeRfc4514("#x"), "\\#x");
    // A bare carriage return would be read back as a line feed by an XML parser and so alter the
    // text; the character reference preserves it. Quotes need no escape in element content.
    EXPECT_EQ(XadesBuilder::_escapeText("a&b<c>d\re'\""), "a&amp;b&lt;c&gt;d&#xD;e'\"");
    EXPECT_EQ(XadesBuilder::_hexToDecimal("0A1B"), "2587");
    EXPECT_EQ(XadesBuilder::_hexToDecimal("00FF"), "255");
    const auto t = *core::parseIso8601("2026-03-01T10:20:30.123456Z");
    EXPECT_EQ(XadesBuilder::_formatSigningTime(t), "2026-03-01T10:20:30.123456Z");
    // The fraction has three digits when whole milliseconds are enough, keeping a trailing zero,
    // and six in the case above.
    EXPECT_EQ(XadesBuilder::_formatSigningTime(*core::parseIso8601("2026-03-01T10:20:30.120Z")),
              "2026-03-01T10:20:30.120Z");
}

TEST_F(XadesBuilderTest, FileChangedBetweenPrepareAndAssembleIsCaught) {
    const auto input = dir / "input.txt";
    test::writeFile(input, "before");
    const auto &signer = pki.get("rsa2048");
    const auto prepared = XadesBuilder::prepare(input, HashAlgorithm::sha256, "text/plain", signer.der, core::nowUtc());
    // Both texts are six bytes long, so a comparison of file sizes would miss the change; it has
    // to be noticed from the content. The three-byte signature is a dummy, as the document must
    // never be completed.
    test::writeFile(input, "after!");
    std::ostringstream out;
    EXPECT_THROW(XadesBuilder::assemble(prepared, core::Bytes{1, 2, 3}, input, out), std::runtime_error);
}

}  // namespace
}  // namespace tavrel::xml
