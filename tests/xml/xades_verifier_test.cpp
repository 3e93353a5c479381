// XML signature checks on our own XAdES documents and on documents signed by xmlsec1, with
// xmlsec1 --verify as the independent judge of every untampered and tampered input.
#include <gtest/gtest.h>

#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <fstream>
#include <sstream>

#include "asn1/der_writer.hpp"
#include "crypto/digest.hpp"
#include "crypto/encoding.hpp"
#include "crypto/openssl.hpp"
#include "support/test_pki.hpp"
#include "support/test_support.hpp"
#include "token_sign.hpp"
#include "xml/large_text_filter.hpp"
#include "xml/xades_builder.hpp"
#include "xml/xades_verifier.hpp"

namespace tavrel::xml {
namespace {

using core::HashAlgorithm;
namespace fs = std::filesystem;

// The namespace doubles as a building block: with ":Object" appended it gives the
// "namespace:element" form that xmlsec1 takes for identifiers, and with "sha1" or "rsa-sha1"
// appended it gives an algorithm name. Both uses rely on the trailing `#` staying in the constant.
constexpr const char *kDsig = "http://www.w3.org/2000/09/xmldsig#";

// Replaces the first occurrence of `from` (which must be there) by `to`.
std::string replaced(std::string text, const std::string &from, const std::string &to) {
    // Throwing matters because a replacement that changes nothing would leave the document intact,
    // and a tampering test would then judge the untampered text. Since the first occurrence is
    // taken, callers must choose a text whose first occurrence is the one they mean: "Pay 100"
    // works because the item stands before the signature in the templates.
    const auto pos = text.find(from);
    if (pos == std::string::npos) throw std::runtime_error("fixture text not found: " + from);
    return text.replace(pos, from.size(), to);
}

// Flips one Base64 character inside the element whose start tag begins with `startTag`.
std::string flipBase64In(std::string text, const std::string &startTag, std::size_t offset = 10) {
    // `startTag` may be a bare fragment. "DigestValue>" matches both `<DigestValue>` and
    // `<ds:DigestValue>`, and the search for '>' starts at the match, so it also finds a '>' that
    // belongs to the fragment itself. The offset then counts characters of the content from 0 and
    // must land on a Base64 character within the element.
    auto pos = text.find(startTag);
    if (pos == std::string::npos) throw std::runtime_error("no " + startTag);
    pos = text.find('>', pos) + 1 + offset;
    // The new character differs from the old in each case: 'A' becomes 'B' and anything else
    // becomes 'A'. Both are in the Base64 alphabet and the length stays the same, so the text
    // still decodes and what fails is the comparison of values, not the decoding.
    text[pos] = text[pos] == 'A' ? 'B' : 'A';
    return text;
}

// Gives the text from the end of the first `before` up to the next `after`. Both markers must be
// present, with `after` following `before`, since nothing here tests for a missing one. An empty
// result is legitimate: `URI=""` yields the empty string, which the tests then expect in
// "Reference(): ...".
std::string between(const std::string &text, const std::string &before, const std::string &after) {
    const auto start = text.find(before) + before.size();
    return text.substr(start, text.find(after, start) - start);
}

// Fixture for the tests that need keys or files. It offers two ways to make a signed document, our
// builder through signOurs and xmlsec1 through xmlsecSign, and xmlsecAccepts as the second
// opinion. The helpers use fixed file names, so a second call within a test replaces the file of
// the first; tests that need both documents read the first into a string beforehand.
class XadesVerifierTest : public ::testing::Test {
protected:
    // The PKI is shared by the tests, also by those without this fixture, so certificates and keys
    // taken from it must not be changed in place. certificateIssuedBy copies a certificate before
    // editing it for this reason.
    const test::TestPki &pki = test::TestPki::shared();
    // googletest builds a new fixture object for each test, so each test has a TempDir object of
    // its own to work in.
    test::TempDir dir;

    // Signs in the three steps that the builder asks for: prepare works out what is to be signed,
    // tokenSign signs the resulting hash with the signer's key, and assemble joins the prepared
    // parts, the signature and the input file into the document. The same hash algorithm has to go
    // to prepare and to tokenSign, or the signature would not fit the method that the document
    // names.
    fs::path signOurs(const test::TestCert &signer, HashAlgorithm h, const std::string &content,
                      core::DateTime signingTime) {
        const auto input = dir / "input.bin";
        test::writeFile(input, content);
        const auto prepared = XadesBuilder::prepare(input, h, "application/pdf", signer.der, signingTime);
        const auto signature = test::tokenSign(signer.key.get(), prepared.hashToSign, h);
        const auto output = dir / "ours.xml";
        // The stream is closed when the function returns, which flushes it, so the caller finds a
        // complete file under the returned path. Opening it truncates an earlier ours.xml from the
        // same test.
        std::ofstream out(output, std::ios::binary);
        XadesBuilder::assemble(prepared, signature, input, out);
        return output;
    }

    // Shorthand for the tests that alter a document as text: SHA-256, a short content and the
    // current time. It returns the document itself, not its path, so a later signOurs call cannot
    // change it.
    std::string ours(const std::string &signer = "rsa2048") {
        return test::readFile(signOurs(pki.get(signer), HashAlgorithm::sha256, "contract text", core::nowUtc()));
    }

    // Signs a template with xmlsec1; `idAttributes` are "namespace:element" names whose Id
    // attribute xmlsec1 must treat as an identifier.
    std::string xmlsecSign(const std::string &templ, const test::TestCert &signer,
                           const std::vector<std::string> &idAttributes) {
        const auto in = dir / "template.xml";
        const auto out = dir / "xmlsec-signed.xml";
        test::writeFile(in, templ);
        // xmlsec1 takes the key and its certificate as one comma-separated argument. The
        // certificate is what it writes into an empty X509Data of the template; a template with
        // only a KeyValue gets the public key instead, as KeyValueWithoutCertificate shows.
        std::vector<std::string> argv{"xmlsec1", "--sign", "--privkey-pem",
                                      signer.keyFile.string() + "," + signer.pemFile.string()};
        // Without a DTD, xmlsec1 does not know which attributes are identifiers, so a reference
        // such as "#obj-1" cannot be resolved until the element's Id is declared this way.
        // Templates with the empty URI need no entry.
        for (const auto &id : idAttributes) argv.insert(argv.end(), {"--id-attr:Id", id});
        argv.insert(argv.end(), {"--output", out.string(), in.string()});
        const auto r = test::runProcess(argv);
        // A signing failure stops the test with the tool's own error text. Going on would read a
        // missing output file, or one left by an earlier call under the same name.
        if (r.exitCode != 0) throw std::runtime_error("xmlsec1 --sign failed: " + r.err);
        return test::readFile(out);
    }

    // Only the exit code is looked at, so a wrong argument or a missing program also counts as
    // "not accepted". The loops over xmlsec1 documents therefore assert that the intact document
    // is accepted before they take a rejection of the changed copy as evidence. The chain is built
    // from the certificate in the document through the intermediate to the root, which is the only
    // certificate given as trusted.
    bool xmlsecAccepts(const std::string &document, const std::vector<std::string> &idAttributes) {
        const auto file = dir / "to-verify.xml";
        test::writeFile(file, document);
        std::vector<std::string> argv{"xmlsec1",         "--verify",
                                      "--trusted-pem",   pki.get("root").pemFile.string(),
                                      "--untrusted-pem", pki.get("inter").pemFile.string()};
        for (const auto &id : idAttributes) argv.insert(argv.end(), {"--id-attr:Id", id});
        argv.push_back(file.string());
        return test::runProcess(argv).exitCode == 0;
    }
};

// Round trip through builder and verifier for RSA and for three elliptic curves, with the hash
// varied too. Besides validity it pins what the verifier reports to its caller: certificate,
// signing time, label and the covered parts in reference order.
TEST_F(XadesVerifierTest, OwnDocumentsVerifyForEveryKeyAndHash) {
    struct Row {
        std::string signer;
        HashAlgorithm hash;
    };
    const Row rows[] = {{"rsa2048", HashAlgorithm::sha256}, {"rsa3072", HashAlgorithm::sha384},
                        {"rsa2048", HashAlgorithm::sha512}, {"p256", HashAlgorithm::sha256},
                        {"p384", HashAlgorithm::sha384},    {"p521", HashAlgorithm::sha512}};
    // After the PDF-like header come 3000 bytes of value i * 13 cut to eight bits. As 13 is odd,
    // 256 steps visit each byte value once, so the content includes NUL, carriage returns, '<' and
    // '&', which could not stand in XML text as they are.
    std::string content = "%PDF-1.7\n";
    for (int i = 0; i < 3000; ++i) content += static_cast<char>(i * 13);
    // A fixed time with six fraction digits. The comparison below needs the exact value back, so a
    // document that rounded the time to milliseconds or seconds would fail here, which a time
    // taken from the clock might hide.
    const auto signingTime = *core::parseIso8601("2026-03-01T10:20:30.123456Z");
    for (const auto &row : rows) {
        SCOPED_TRACE(row.signer + " " + std::string(core::name(row.hash)));
        const auto &signer = pki.get(row.signer);
        const auto file = signOurs(signer, row.hash, content, signingTime);
        // Runs the same checks over both entry points, the document in memory and the document
        // read from its file, so the two cannot drift apart unnoticed.
        for (const auto &result : {XadesVerifier::verify(test::readFile(file)), XadesVerifier::verifyFile(file)}) {
            EXPECT_TRUE(result.referencesValid);
            // front() on an empty list would be undefined, yet the line is sound: the streamed
            // part of a googletest assertion is evaluated only when the assertion fails, and it
            // fails just when the list has an entry. The same pattern recurs throughout the tests.
            EXPECT_TRUE(result.problems.empty()) << result.problems.front().text;
            EXPECT_TRUE(result.signatureValid);
            EXPECT_EQ(result.certificate, signer.der);
            EXPECT_TRUE(result.otherCertificates.empty());
            EXPECT_EQ(result.signingTime, signingTime);
            EXPECT_TRUE(result.warnings.empty()) << result.warnings.front();
            EXPECT_TRUE(result.label.starts_with("Signature-Id-")) << result.label;
            // An ASSERT, not an EXPECT, because the next lines index the list. Positions in a
            // scope path count from 1 among elements of the same name: Object[1] holds the signed
            // properties, Object[2] the data, and the identifier follows in brackets.
            ASSERT_EQ(result.scope.size(), 2u);
            EXPECT_TRUE(
                result.scope[0].starts_with("/ds:Signature/ds:Object[1]/xades:QualifyingProperties/"
                                            "xades:SignedProperties (#Signed-Properties-Id-"))
                << result.scope[0];
            EXPECT_TRUE(result.scope[1].starts_with("/ds:Signature/ds:Object[2] (#Object-Id-")) << result.scope[1];
        }
    }
}

// Changes one part of a document at a time to show which result reacts. Digests cover the
// referenced parts and the signature covers SignedInfo, so a changed part spoils its digest and
// leaves the signature valid, while a changed SignedInfo or signature value does the opposite.
TEST_F(XadesVerifierTest, TamperedOwnDocuments) {
    for (const std::string signer : {"rsa2048", "p256"}) {
        SCOPED_TRACE(signer);
        const auto document = ours(signer);
        // The start tag is spelled out exactly as the builder writes it, attribute order included.
        // If the builder's output changes, this literal must follow, because between() does not
        // report a marker it cannot find.
        const auto objectId = between(document,
                                      "<ds:Object xmlns:ds=\"http://www.w3.org/2000/09/xmldsig#\" "
                                      "Encoding=\"http://www.w3.org/2000/09/xmldsig#base64\" Id=\"",
                                      "\"");
        // Two steps, as the Id need not be the first attribute: the rest of the start tag is cut
        // out, then the Id is read from that piece alone, so an Id of a later element cannot be
        // picked up.
        const auto propertiesId = between(document, "<xades:SignedProperties ", ">");
        const auto propertiesRef = "#" + between(propertiesId, "Id=\"", "\"");

        // The data object: its reference fails, the signature over SignedInfo still holds.
        auto result = XadesVerifier::verify(flipBase64In(document, "<ds:Object xmlns:ds", 0));
        // The whole list is compared, so the test also fails if the untouched signed properties
        // are reported. Offset 0 above changes the first character of the data, the edge where a
        // reader that skips too much would miss it.
        EXPECT_EQ(core::texts(result.problems),
                  std::vector<std::string>{"Reference(#" + objectId + "): digest mismatch."});
        EXPECT_FALSE(result.referencesValid);
        EXPECT_TRUE(result.signatureValid);

        // The signed properties: a signing time no matching reference covers is not reported.
        result = XadesVerifier::verify(replaced(document, "<xades:SigningTime>2", "<xades:SigningTime>1"));
        // Swapping the first digit turns a year 2xxx into 1xxx. The value remains a readable
        // timestamp, so the time is withheld because its digest fails, not because it cannot be
        // parsed.
        EXPECT_EQ(core::texts(result.problems),
                  std::vector<std::string>{"Reference(" + propertiesRef + "): digest mismatch."});
        EXPECT_TRUE(result.signatureValid);
        EXPECT_FALSE(result.signingTime.has_value());
        // Control on the unchanged document: it does report a time, which shows that the missing
        // time above comes from the change.
        EXPECT_TRUE(XadesVerifier::verify(document).signingTime.has_value());

        // SignedInfo itself (a reference's own Id, which no digest covers).
        result = XadesVerifier::verify(replaced(document, "<ds:Reference Id=\"Reference-Id-", "<ds:Reference Id=\"X"));
        // The references still hold, because their digests cover the targets and not the Reference
        // elements. The Id sits inside SignedInfo, though, so the signed bytes are different and
        // the signature fails.
        EXPECT_TRUE(result.referencesValid);
        EXPECT_FALSE(result.signatureValid);

        // The signature value.
        result = XadesVerifier::verify(flipBase64In(document, "<ds:SignatureValue"));
        EXPECT_TRUE(result.referencesValid);
        EXPECT_FALSE(result.signatureValid);
    }
}

// A data object of several MB is cut into pieces for canonicalisation; every piece still counts.
TEST_F(XadesVerifierTest, LargeDataObjectVerifiesAndEveryPartIsCovered) {
    // The odd 17 bytes keep the size off a multiple of three: 5,242,897 leaves a remainder of 1,
    // so the Base64 text ends in a padded group. The test thus covers the irregular end as well as
    // the many regular pieces before it.
    std::string content(5 * 1024 * 1024 + 17, '\0');
    // A fixed formula gives varied bytes that are the same in each run, so a failure can be
    // repeated. Varied content also matters for the check itself: with uniform bytes, pieces lost
    // in one place and repeated in another would go unnoticed.
    for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>((i * 2654435761u) >> 13);
    const auto file = signOurs(pki.get("p256"), HashAlgorithm::sha256, content, core::nowUtc());
    const auto good = XadesVerifier::verifyFile(file);
    EXPECT_TRUE(good.referencesValid);
    EXPECT_TRUE(good.signatureValid);

    const auto document = test::readFile(file);
    const auto start = document.find('>', document.find("<ds:Object xmlns:ds")) + 1;
    const auto end = document.find("</ds:Object>", start);
    // One change near the start, one in the middle and one near the end, since a piece left out of
    // the digest at any of these places would let its change pass. Where the text runs right up to
    // the end tag, end - 5 is the last character before the final padded group and so carries
    // data, not padding.
    for (const std::size_t pos : {start + 5, start + (end - start) / 2, end - 5}) {
        auto tampered = document;
        tampered[pos] = tampered[pos] == 'A' ? 'B' : 'A';
        const auto result = XadesVerifier::verify(tampered);
        ASSERT_EQ(result.problems.size(), 1u) << pos;
        EXPECT_TRUE(result.problems.front().text.ends_with("): digest mismatch.")) << result.problems.front().text;
    }
}

// Templates for xmlsec1 --sign. METHOD is the signature method; the rest is what other producers
// write: an enveloped signature over the whole document, an enveloping one over an Object, one
// over Base64 content with the base64 transform, exclusive canonicalisation with inclusive
// prefixes in a document whose namespaces make inclusive and exclusive forms differ, and a
// XAdES-like pair of references (signed properties, then Base64 data).
struct XmlsecCase {
    std::string name;
    // The text METHOD must be replaced by a signature algorithm before signing. The empty
    // DigestValue, SignatureValue and X509Data elements are left for xmlsec1 to fill.
    std::string templ;
    // Passed on to xmlsecSign and xmlsecAccepts alike; the two need the same list, or a document
    // signed with it could not be resolved when it is verified.
    std::vector<std::string> idAttributes;
    std::string content;  // signed text that a tampering changes
    // What the verifier must list as covered, one entry for each reference and in the order of the
    // references. An element without an identifier has no bracketed part.
    std::vector<std::string> scope;
};

// Built on the first call and kept for the rest of the run, so references to its entries stay
// valid. Other tests pick cases by position: 1 is enveloping, 2 base64, 3 exclusive, 4 xades and 5
// the enveloped root with an identifier. New cases therefore belong at the end, and reordering
// breaks those tests.
const std::vector<XmlsecCase> &xmlsecCases() {
    static const std::vector<XmlsecCase> cases = {
        {"enveloped",
         R"(<?xml version="1.0" encoding="UTF-8"?>
<doc xmlns="urn:example"><!-- not signed --><item a="1">Pay 100 &amp; more</item>
<Signature xmlns="http://www.w3.org/2000/09/xmldsig#"><SignedInfo><CanonicalizationMethod Algorithm="http://www.w3.org/TR/2001/REC-xml-c14n-20010315"/><SignatureMethod Algorithm="METHOD"/><Reference URI=""><Transforms><Transform Algorithm="http://www.w3.org/2000/09/xmldsig#enveloped-signature"/><Transform Algorithm="http://www.w3.org/TR/2001/REC-xml-c14n-20010315"/></Transforms><DigestMethod Algorithm="http://www.w3.org/2001/04/xmlenc#sha256"/><DigestValue/></Reference></SignedInfo><SignatureValue/><KeyInfo><X509Data/></KeyInfo></Signature></doc>)",
         {},
         "Pay 100",
         {"the whole document"}},
        {"enveloping",
         R"(<?xml version="1.0" encoding="UTF-8"?>
<Signature xmlns="http://www.w3.org/2000/09/xmldsig#" Id="sig-1"><SignedInfo><CanonicalizationMethod Algorithm="http://www.w3.org/TR/2001/REC-xml-c14n-20010315#WithComments"/><SignatureMethod Algorithm="METHOD"/><Reference URI="#obj-1"><DigestMethod Algorithm="http://www.w3.org/2001/04/xmldsig-more#sha384"/><DigestValue/></Reference></SignedInfo><SignatureValue/><KeyInfo><X509Data/></KeyInfo><Object Id="obj-1"><order xmlns="urn:example"><!-- a note --><amount currency="TRY">250</amount></order></Object></Signature>)",
         {std::string(kDsig) + ":Object"},
         ">250<",
         {"/Signature/Object (#obj-1)"}},
        {"base64",
         R"(<?xml version="1.0" encoding="UTF-8"?>
<Signature xmlns="http://www.w3.org/2000/09/xmldsig#"><SignedInfo><CanonicalizationMethod Algorithm="http://www.w3.org/TR/2001/REC-xml-c14n-20010315"/><SignatureMethod Algorithm="METHOD"/><Reference URI="#data"><Transforms><Transform Algorithm="http://www.w3.org/2000/09/xmldsig#base64"/></Transforms><DigestMethod Algorithm="http://www.w3.org/2001/04/xmlenc#sha512"/><DigestValue/></Reference></SignedInfo><SignatureValue/><KeyInfo><X509Data/></KeyInfo><Object Id="data" Encoding="http://www.w3.org/2000/09/xmldsig#base64">SGVsbG8sIHNpZ25lZCB3
b3JsZCE=</Object></Signature>)",
         {std::string(kDsig) + ":Object"},
         "SGVsbG8s",
         {"/Signature/Object (#data)"}},
        {"exclusive",
         R"(<?xml version="1.0" encoding="UTF-8"?>
<root xmlns="urn:outer" xmlns:x="urn:x"><x:part Id="p1"><x:v>42</x:v><![CDATA[a<b]]></x:part><ds:Signature xmlns:ds="http://www.w3.org/2000/09/xmldsig#"><ds:SignedInfo><ds:CanonicalizationMethod Algorithm="http://www.w3.org/2001/10/xml-exc-c14n#"><ec:InclusiveNamespaces xmlns:ec="http://www.w3.org/2001/10/xml-exc-c14n#" PrefixList="x #default"/></ds:CanonicalizationMethod><ds:SignatureMethod Algorithm="METHOD"/><ds:Reference URI="#p1"><ds:Transforms><ds:Transform Algorithm="http://www.w3.org/2001/10/xml-exc-c14n#WithComments"/></ds:Transforms><ds:DigestMethod Algorithm="http://www.w3.org/2001/04/xmlenc#sha512"/><ds:DigestValue/></ds:Reference></ds:SignedInfo><ds:SignatureValue/><ds:KeyInfo><ds:X509Data/></ds:KeyInfo></ds:Signature></root>)",
         {"urn:x:part"},
         ">42<",
         {"/root/x:part (#p1)"}},
        {"xades",
         R"(<?xml version="1.0" encoding="UTF-8"?>
<ds:Signature xmlns:ds="http://www.w3.org/2000/09/xmldsig#" Id="S1"><ds:SignedInfo><ds:CanonicalizationMethod Algorithm="http://www.w3.org/TR/2001/REC-xml-c14n-20010315"/><ds:SignatureMethod Algorithm="METHOD"/><ds:Reference Type="http://uri.etsi.org/01903#SignedProperties" URI="#SP1"><ds:DigestMethod Algorithm="http://www.w3.org/2001/04/xmlenc#sha256"/><ds:DigestValue/></ds:Reference><ds:Reference URI="#O1"><ds:Transforms><ds:Transform Algorithm="http://www.w3.org/2000/09/xmldsig#base64"/></ds:Transforms><ds:DigestMethod Algorithm="http://www.w3.org/2001/04/xmldsig-more#sha384"/><ds:DigestValue/></ds:Reference></ds:SignedInfo><ds:SignatureValue/><ds:KeyInfo><ds:X509Data/></ds:KeyInfo><ds:Object><xades:QualifyingProperties xmlns:xades="http://uri.etsi.org/01903/v1.3.2#" Target="#S1"><xades:SignedProperties Id="SP1"><xades:SignedSignatureProperties><xades:SigningTime>2026-03-01T10:20:30.123Z</xades:SigningTime></xades:SignedSignatureProperties></xades:SignedProperties></xades:QualifyingProperties></ds:Object><ds:Object Encoding="http://www.w3.org/2000/09/xmldsig#base64" Id="O1">SGVsbG8sIHNpZ25lZCB3b3JsZCE=</ds:Object></ds:Signature>)",
         {"http://uri.etsi.org/01903/v1.3.2#:SignedProperties", std::string(kDsig) + ":Object"},
         "2026-03-01",
         {"/ds:Signature/ds:Object[1]/xades:QualifyingProperties/xades:SignedProperties (#SP1)",
          "/ds:Signature/ds:Object[2] (#O1)"}},
        // Enveloped by naming the root element, as some libraries write it.
        {"enveloped root id",
         R"(<?xml version="1.0" encoding="UTF-8"?>
<doc xmlns="urn:example" Id="rootid"><item a="1">Pay 100 &amp; more</item>
<Signature xmlns="http://www.w3.org/2000/09/xmldsig#"><SignedInfo><CanonicalizationMethod Algorithm="http://www.w3.org/2001/10/xml-exc-c14n#"/><SignatureMethod Algorithm="METHOD"/><Reference URI="#rootid"><Transforms><Transform Algorithm="http://www.w3.org/2000/09/xmldsig#enveloped-signature"/><Transform Algorithm="http://www.w3.org/2001/10/xml-exc-c14n#"/></Transforms><DigestMethod Algorithm="http://www.w3.org/2001/04/xmlenc#sha256"/><DigestValue/></Reference></SignedInfo><SignatureValue/><KeyInfo><X509Data/></KeyInfo></Signature></doc>)",
         {"urn:example:doc"},
         "Pay 100",
         {"the whole document"}},
    };
    return cases;
}

// Data objects long enough to reach the parser as placeholders: run lengths around the threshold,
// line breaks as different writers put them, and carriage returns (which end a run). The object is
// digested once through the base64 transform and once canonicalised as it stands; xmlsec1 signs
// each document and judges it and a copy with one character changed in the middle.
TEST_F(XadesVerifierTest, LongTextRunsInXmlsecDocuments) {
    // The lengths below are derived from the filter's own constant, so the cases stay on both
    // sides of the limit if it is changed. The constant has to remain a multiple of four for the
    // run cut further down to decode as whole Base64 groups.
    const std::size_t threshold = LargeTextFilter::kMinimumRun;
    std::string bytes(threshold, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 2654435761u) >> 11);
    // Base64 turns three bytes into four characters, so encoding as many bytes as the threshold
    // gives a text about a third longer than the threshold. That leaves enough to cut a run just
    // below it and to make wrapped payloads that exceed it.
    const std::string base64 = crypto::base64Encode(core::asBytes(bytes));
    // Cuts the text into pieces of `width` and puts `end` after each, the last and possibly
    // shorter one included. The payloads add their own leading line break, as writers that put
    // Base64 on separate lines do.
    const auto lines = [&](std::size_t width, const std::string &end) {
        std::string text;
        for (std::size_t at = 0; at < base64.size(); at += width) text += base64.substr(at, width) + end;
        return text;
    };
    // Four characters short of the threshold, so that three, four or five blanks bring the text to
    // threshold - 1, threshold and threshold + 1. Blanks move the length without touching the
    // data: the base64 transform skips them, while the canonical form digests them like other
    // text.
    const std::string run = base64.substr(0, threshold - 4);  // a multiple of four characters
    struct Payload {
        std::string name;
        std::string text;
        bool carriageReturns;  // "\n" becomes "\r\n" after signing: the parsed document is the same
    };
    const Payload payloads[] = {
        {"one short of the threshold", run + "   ", false},
        {"the threshold", run + "    ", false},
        {"one past the threshold", run + "     ", false},
        {"64-column lines", "\n" + lines(64, "\n"), false},
        {"76-column lines, tabs and spaces", "\n\t\t" + lines(76, "\n\t\t") + " ", false},
        {"CRLF line ends", "\n" + lines(76, "\n"), true},
        // Written as character references the carriage returns reach the parsed text.
        {"&#13; line ends", "\n" + lines(76, "&#13;\n"), false},
    };
    // Describes where a payload goes: the case whose template is used, the text in it that the
    // payload takes the place of, and the reference that the mismatch message must name. The
    // reference member is sound because xmlsecCases() keeps its list for the whole run.
    struct Form {
        const XmlsecCase &templ;
        std::string content;  // replaced by the payload
        std::string id;
    };
    // The first form decodes the payload before digesting it, the second digests the Object's
    // canonical form with the payload as plain text. Errors in white space would show only in the
    // second, since Base64 decoding ignores it.
    const Form forms[] = {
        {xmlsecCases()[2], "SGVsbG8sIHNpZ25lZCB3\nb3JsZCE=", "#data"},
        {xmlsecCases()[1], R"(<order xmlns="urn:example"><!-- a note --><amount currency="TRY">250</amount></order>)",
         "#obj-1"},
    };
    const auto method = std::string("http://www.w3.org/2001/04/xmldsig-more#rsa-sha256");
    for (const auto &form : forms) {
        for (const auto &payload : payloads) {
            SCOPED_TRACE(form.id + " " + payload.name);
            auto signedDoc =
                xmlsecSign(replaced(replaced(form.templ.templ, "METHOD", method), form.content, payload.text),
                           pki.get("rsa2048"), form.templ.idAttributes);
            // The position is needed later for the edits, so the payload must come back from
            // xmlsec1 as it went in. The first 100 characters suffice to find it; in the "&#13;"
            // payload they hold a full line, 1 + 76 characters and the reference, so the match
            // also shows that the carriage return was written back as a reference and not as a
            // bare character.
            const auto start = signedDoc.find(payload.text.substr(0, 100));
            ASSERT_NE(start, std::string::npos);
            // An XML parser turns "\r\n" into "\n" before anything else sees it, so adding the
            // carriage returns after signing must not disturb the digest. Only the Object's text
            // is rewritten, and `start` stays valid because the insertions come at or after it.
            if (payload.carriageReturns) {
                const auto end = signedDoc.find("</Object>", start);
                auto object = signedDoc.substr(start, end - start);
                // After the insertion the line break found at `at` sits at at + 1, so the search
                // resumes at at + 2. Resuming one character earlier would find the same line break
                // again and never end.
                for (auto at = object.find('\n'); at != std::string::npos; at = object.find('\n', at + 2)) {
                    object.insert(at, "\r");
                }
                signedDoc.replace(start, end - start, object);
            }
            ASSERT_TRUE(xmlsecAccepts(signedDoc, form.templ.idAttributes));
            const auto file = dir / "long-run.xml";
            test::writeFile(file, signedDoc);
            for (const auto &good : {XadesVerifier::verify(signedDoc), XadesVerifier::verifyFile(file)}) {
                EXPECT_TRUE(good.problems.empty()) << good.problems.front().text;
                EXPECT_TRUE(good.signatureValid);
            }

            auto tampered = signedDoc;
            // Starts in the middle of the payload and moves on to the next letter or digit, so
            // that the change does not hit a line break, tab or blank, which Base64 decoding would
            // skip. The cast to unsigned char is required, as isalnum is undefined for negative
            // values.
            auto middle = start + payload.text.size() / 2;
            while (!std::isalnum(static_cast<unsigned char>(tampered[middle]))) ++middle;
            tampered[middle] = tampered[middle] == 'A' ? 'B' : 'A';
            EXPECT_FALSE(xmlsecAccepts(tampered, form.templ.idAttributes));
            test::writeFile(file, tampered);
            for (const auto &bad : {XadesVerifier::verify(tampered), XadesVerifier::verifyFile(file)}) {
                // The damage must be reported as a digest mismatch of this reference and as
                // nothing else. A placeholder that was not put back correctly could otherwise show
                // up as a failed transform or an unresolved reference.
                EXPECT_EQ(core::texts(bad.problems),
                          std::vector<std::string>{"Reference(" + form.id + "): digest mismatch."});
                EXPECT_TRUE(bad.signatureValid);
            }
        }
    }
}

// Long runs in what no reference covers: an unsigned object, and a certificate padded with line
// breaks, whose text must still come back whole.
TEST_F(XadesVerifierTest, LongRunsOutsideTheSignedData) {
    const auto &signer = pki.get("p256");
    const auto document = test::readFile(signOurs(signer, HashAlgorithm::sha256, "contract text", core::nowUtc()));
    // Line breaks are allowed within Base64, so the certificate is unchanged by them, yet the run
    // in front of it exceeds the threshold. The test compares the decoded certificate with the
    // signer's, byte for byte, to show that the long text is restored for KeyInfo too.
    const std::string padding(LargeTextFilter::kMinimumRun + 10, '\n');
    std::string unsigned_(200000, 'A');
    auto extended = replaced(document, "<ds:X509Certificate>", "<ds:X509Certificate>" + padding);
    // Both additions lie outside SignedInfo and outside what the references cover, so problems
    // must stay empty and the signature valid. Warnings are not compared here, because an unsigned
    // object earns one, as AttacksOnOurOwnDocuments spells out.
    extended = replaced(extended, "</ds:Signature>",
                        R"(<ds:Object xmlns:ds="http://www.w3.org/2000/09/xmldsig#" Id="unsigned">)" + unsigned_ +
                            "</ds:Object></ds:Signature>");
    const auto file = dir / "extended.xml";
    test::writeFile(file, extended);
    for (const auto &result : {XadesVerifier::verify(extended), XadesVerifier::verifyFile(file)}) {
        EXPECT_TRUE(result.problems.empty()) << result.problems.front().text;
        EXPECT_TRUE(result.signatureValid);
        EXPECT_EQ(result.certificate, signer.der);
    }
}

// Runs each template with each key: sign with xmlsec1, compare the verdicts on the intact
// document, then change content, digest value and signature value in turn and compare again.
TEST_F(XadesVerifierTest, XmlsecSignedDocumentsAndTamperedCopies) {
    const std::pair<std::string, std::string> keys[] = {
        {"rsa2048", "http://www.w3.org/2001/04/xmldsig-more#rsa-sha256"},
        {"p256", "http://www.w3.org/2001/04/xmldsig-more#ecdsa-sha256"},
        {"p384", "http://www.w3.org/2001/04/xmldsig-more#ecdsa-sha384"},
    };
    for (const auto &c : xmlsecCases()) {
        for (const auto &[signer, method] : keys) {
            SCOPED_TRACE(c.name + " " + signer);
            // The certificate, the scope and the presence of a signing time are checked along with
            // validity. Only the xades case carries signed properties, so only there may a time be
            // reported.
            const auto signedDoc = xmlsecSign(replaced(c.templ, "METHOD", method), pki.get(signer), c.idAttributes);
            ASSERT_TRUE(xmlsecAccepts(signedDoc, c.idAttributes));
            const auto good = XadesVerifier::verify(signedDoc);
            EXPECT_TRUE(good.problems.empty()) << good.problems.front().text;
            EXPECT_TRUE(good.signatureValid);
            EXPECT_EQ(good.certificate, pki.get(signer).der);
            EXPECT_EQ(good.signingTime.has_value(), c.name == "xades");
            EXPECT_EQ(good.scope, c.scope);
            EXPECT_TRUE(good.warnings.empty()) << good.warnings.front();

            // Takes the URI of the first reference. The enveloped case has an empty one and so
            // expects "Reference(): digest mismatch."; in the xades case it is "#SP1", which fits
            // because both the changed date and the first DigestValue belong to that reference.
            const auto uri = between(signedDoc, "URI=\"", "\"");
            const auto mismatch = std::vector<std::string>{"Reference(" + uri + "): digest mismatch."};
            std::string content = c.content;
            // Changes the middle character to '2', or to '3' if it is a '2' already, so the text
            // always differs. With ">42<" the size is 4, position 2 holds '2', and the result is
            // ">43<"; with ">250<" position 2 holds '5' and the result is ">220<". The markup
            // characters at the edges stay untouched.
            content[content.size() / 2] = content[content.size() / 2] == '2' ? '3' : '2';
            struct Tampering {
                std::string what;
                std::string document;
                std::vector<std::string> problems;
                bool signatureValid;
            };
            // The expected pair of results tells the three changes apart. Changed content fails
            // its digest only. A changed digest value fails the comparison and, lying inside
            // SignedInfo, the signature as well. A changed signature value leaves the references
            // without a problem.
            const Tampering tamperings[] = {
                {"content", replaced(signedDoc, c.content, content), mismatch, true},
                {"digest value", flipBase64In(signedDoc, "DigestValue>", 3), mismatch, false},
                {"signature value", flipBase64In(signedDoc, "SignatureValue>"), {}, false},
            };
            for (const auto &t : tamperings) {
                SCOPED_TRACE(t.what);
                EXPECT_FALSE(xmlsecAccepts(t.document, c.idAttributes));
                const auto result = XadesVerifier::verify(t.document);
                EXPECT_EQ(core::texts(result.problems), t.problems);
                EXPECT_EQ(result.signatureValid, t.signatureValid);
            }
        }
    }
}

// Documents built by hand around one reference; the signature value is irrelevant here.
std::string withReference(const std::string &reference, const std::string &extra = "") {
    // `reference` becomes the content of SignedInfo and `extra` follows the signature under the
    // same root, so paths in messages begin with /root. Both are inserted as they stand and must
    // be well-formed. There is no KeyInfo, hence no key to verify with, whatever the signature
    // value.
    return R"(<root><ds:Signature xmlns:ds="http://www.w3.org/2000/09/xmldsig#"><ds:SignedInfo>)"
           R"(<ds:CanonicalizationMethod Algorithm="http://www.w3.org/TR/2001/REC-xml-c14n-20010315"/>)"
           R"(<ds:SignatureMethod Algorithm="http://www.w3.org/2001/04/xmldsig-more#rsa-sha256"/>)" +
           reference + R"(</ds:SignedInfo><ds:SignatureValue>AAAA</ds:SignatureValue></ds:Signature>)" + extra +
           "</root>";
}

TEST(XadesVerifierCases, ReferenceProblems) {
    // The digest value decodes to three bytes and can never equal a SHA-256 digest of 32. Rows
    // that use it therefore also show an order: the fault named in the row has to be found before
    // digests are compared, or the message would be a mismatch.
    const std::string digest =
        R"(<ds:DigestMethod Algorithm="http://www.w3.org/2001/04/xmlenc#sha256"/><ds:DigestValue>AAAA</ds:DigestValue>)";
    struct Row {
        std::string document;
        std::string problem;
    };
    // Each row pairs a document with the one message it must produce. Some rows fix less obvious
    // rules: Id and ID both count as identifiers, so one value under the two names is a duplicate;
    // "#" does not match an empty Id; and the enveloped-signature transform needs nodes, which
    // canonicalisation has already turned into bytes.
    const Row rows[] = {
        {withReference(R"(<ds:Reference URI="https://example.com/contract.pdf">)" + digest + "</ds:Reference>"),
         "Reference(https://example.com/contract.pdf): external content not provided."},
        {withReference(R"(<ds:Reference URI="#absent">)" + digest + "</ds:Reference>", "<a Id=\"present\"/>"),
         "Reference(#absent): target element not found."},
        {withReference(R"(<ds:Reference URI="#dup">)" + digest + "</ds:Reference>",
                       R"(<a Id="dup">signed</a><b><a ID="dup">other</a></b>)"),
         "Reference(#dup): the identifier \"dup\" occurs more than once in the document (Id on /root/a, ID on "
         "/root/b/a)."},
        {withReference(R"(<ds:Reference URI="#x"><ds:DigestMethod Algorithm="x"/></ds:Reference>)"),
         "Reference(#x): missing DigestValue."},
        {withReference(R"(<ds:Reference URI="#a"><ds:Transforms><ds:Transform )"
                       R"(Algorithm="http://www.w3.org/TR/1999/REC-xslt-19991116"><stylesheet/>)"
                       R"(</ds:Transform></ds:Transforms>)" +
                           digest + "</ds:Reference>",
                       R"(<a Id="a"/>)"),
         "Reference(#a): unsupported transform http://www.w3.org/TR/1999/REC-xslt-19991116."},
        {withReference(R"(<ds:Reference URI="#a"><ds:Transforms><ds:Transform )"
                       R"(Algorithm="http://www.w3.org/2000/09/xmldsig#base64"/></ds:Transforms>)" +
                           digest + "</ds:Reference>",
                       R"(<a Id="a">not*base64</a>)"),
         "Reference(#a): transforms failed."},
        {withReference(""), "No <ds:Reference> in <ds:SignedInfo>."},
        // A Reference of another vocabulary is not one of ours, whatever its local name.
        {withReference(R"(<Reference xmlns="urn:other" URI="#a">)" + digest + "</Reference>", R"(<a Id="a"/>)"),
         "No <ds:Reference> in <ds:SignedInfo>."},
        {withReference(R"(<ds:Reference URI="#a"><ds:Transforms><ds:Transform Algorithm="http://www.w3.org/TR/2001/)"
                       R"(REC-xml-c14n-20010315"/><ds:Transform Algorithm="http://www.w3.org/2000/09/)"
                       R"(xmldsig#enveloped-signature"/></ds:Transforms>)" +
                           digest + "</ds:Reference>",
                       R"(<a Id="a"/>)"),
         "Reference(#a): the transform http://www.w3.org/2000/09/xmldsig#enveloped-signature cannot follow the "
         "transforms before it."},
        {withReference(R"(<ds:Reference URI="#">)" + digest + "</ds:Reference>", R"(<a Id=""/>)"),
         "Reference(#): target element not found."},
        {withReference(R"x(<ds:Reference URI="#xpointer(//a)">)x" + digest + "</ds:Reference>"),
         "Reference(#xpointer(//a)): unsupported XPointer expression."},
        {withReference(R"(<ds:Reference URI="#a"><ds:DigestValue>AAAA</ds:DigestValue></ds:Reference>)",
                       R"(<a Id="a"/>)"),
         "Reference(#a): missing DigestMethod."},
    };
    for (const auto &row : rows) {
        const auto result = XadesVerifier::verify(row.document);
        EXPECT_EQ(core::texts(result.problems), std::vector<std::string>{row.problem}) << row.document;
        EXPECT_FALSE(result.referencesValid);
        EXPECT_FALSE(result.signatureValid);  // no certificate
    }
}

TEST(XadesVerifierCases, DocumentErrors) {
    const std::string dsig = R"( xmlns:ds="http://www.w3.org/2000/09/xmldsig#")";
    const std::pair<std::string, std::string> rows[] = {
        {"<root><Other/></root>", "No <ds:Signature> element found."},
        // The prefix alone does not make a signature.
        {R"(<ds:Signature xmlns:ds="urn:not-xmldsig"><ds:SignedInfo/><ds:SignatureValue/></ds:Signature>)",
         "No <ds:Signature> element found."},
        {"<root>\n<a>\n</b></root>", "XML syntax error: Opening and ending tag mismatch: a line 2 and b (line 3)"},
        {"", "XML syntax error: Document is empty (line 1)"},
        {"<root><p:a/></root>", "XML syntax error: Namespace prefix p on a is not defined (line 1)"},
        {"<!DOCTYPE r [<!ENTITY e \"x\">]>\n<r>\n<a>&e;</a></r>", "Entity references are not supported (line 3)."},
    };
    for (const auto &[document, message] : rows) {
        try {
            // The return value does not matter; reaching the next line means that the document was
            // accepted, which is recorded as a failure. An exception of another type would end the
            // test as well.
            XadesVerifier::verify(document);
            ADD_FAILURE() << "no exception for " << document;
        } catch (const core::FormatError &e) {
            EXPECT_EQ(e.what(), message);
        }
    }
}

TEST(XadesVerifierCases, ExternalEntitiesAreNeverLoaded) {
    test::TempDir dir;
    // The marker text makes a leak recognisable. The entity points at this file by its path and is
    // used inside SignatureValue, a place whose content the verifier has to read.
    test::writeFile(dir / "secret.txt", "TOP-SECRET-CONTENT");
    const std::string document = "<!DOCTYPE r [<!ENTITY leak SYSTEM \"file://" + (dir / "secret.txt").string() +
                                 "\">]>\n<r><ds:Signature xmlns:ds=\"http://www.w3.org/2000/09/xmldsig#\">"
                                 "<ds:SignedInfo/><ds:SignatureValue>&leak;</ds:SignatureValue></ds:Signature></r>";
    try {
        XadesVerifier::verify(document);
        ADD_FAILURE() << "accepted";
    } catch (const core::FormatError &e) {
        // Refusing the document is not enough by itself: an error text that quoted the expanded
        // entity would still hand out the file's content. So the message is searched for the
        // marker too.
        EXPECT_EQ(std::string(e.what()).find("TOP-SECRET"), std::string::npos);
    }
}

TEST_F(XadesVerifierTest, MissingKeyInfoAndUnreadableFiles) {
    const auto document = ours();
    const auto keyInfoStart = document.find("<ds:KeyInfo>");
    // The length of the end tag is added so that the cut removes the element whole; stopping at
    // the start of the end tag would leave the document malformed. No reference covers KeyInfo,
    // which is why the references stay valid and only the signature lacks its key.
    const auto keyInfoEnd = document.find("</ds:KeyInfo>") + std::string("</ds:KeyInfo>").size();
    const auto result = XadesVerifier::verify(document.substr(0, keyInfoStart) + document.substr(keyInfoEnd));
    EXPECT_TRUE(result.referencesValid);
    EXPECT_FALSE(result.signatureValid);
    EXPECT_FALSE(result.certificate.has_value());

    // A file that cannot be opened is reported with the same exception type as a malformed
    // document, so callers can handle both in one place.
    EXPECT_THROW(XadesVerifier::verifyFile(dir / "absent.xml"), core::FormatError);
}

// Builds `depth` elements inside one another with `inside` at the bottom, one level deeper. Each
// level costs seven characters for its two tags, so 200,000 levels make the 1.4 MB that the row
// name states.
std::string nested(std::size_t depth, const std::string &inside = "") {
    std::string document;
    for (std::size_t i = 0; i < depth; ++i) document += "<a>";
    document += inside;
    for (std::size_t i = 0; i < depth; ++i) document += "</a>";
    return document;
}

// Inputs chosen to exhaust the verifier, and what each gets instead: nesting that would become
// recursion depth in the canonicaliser, files that are no documents, and a 2 GB file that holds
// nothing (sparse, so the test writes nothing). Their cost is measured by bench_bounded_inputs.
TEST_F(XadesVerifierTest, BoundedInputs) {
    const std::string tooDeep = "The XML document is nested more than 256 levels deep.";
    const std::string signature = R"(<ds:Signature xmlns:ds="http://www.w3.org/2000/09/xmldsig#"/>)";
    const auto sparse = dir / "sparse.xml";
    test::writeFile(sparse, "<?xml version=\"1.0\"?>\n<doc>");
    // Extends the file to 2,147,483,648 bytes, which read as zeros after the few real ones. The
    // braces around the 64-bit type matter: the same shift in a 32-bit int would overflow.
    fs::resize_file(sparse, std::uint64_t{2} << 30);
    fs::create_directory(dir / "folder.xml");
    test::writeFile(dir / "empty.xml", "");
    struct Row {
        std::string name;
        fs::path file;
        std::string message;
    };
    // Writes the document and returns its path, so the files exist by the time the table is
    // complete and the loop starts.
    const auto saved = [&](const std::string &name, const std::string &document) {
        test::writeFile(dir / name, document);
        return dir / name;
    };
    // An empty message marks the row that must be accepted. nested(255, signature) puts the
    // signature on level 256, just within the limit, and nested(256, signature) puts it on level
    // 257. The "deep below a signature" row has its depth after the signature, so a check made
    // only on the way to the signature would miss it.
    const Row rows[] = {
        {
            "256 levels",
            saved("256.xml", nested(255, signature)),
            "",
        },
        {"257 levels", saved("257.xml", nested(256, signature)), tooDeep},
        {"200,000 levels (1.4 MB)", saved("200000.xml", nested(200000)), tooDeep},
        {"deep below a signature", saved("below.xml", "<r>" + signature + nested(300) + "</r>"), tooDeep},
        {"2 GB sparse file", sparse, "XML syntax error: Premature end of data in tag doc line 2 (line 2)"},
        {"folder", dir / "folder.xml", (dir / "folder.xml").string() + " is a folder, not an XML document."},
        {"empty file", dir / "empty.xml", (dir / "empty.xml").string() + " is empty."},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        try {
            const auto results = XadesVerifier::verifyAllFile(row.file);
            EXPECT_TRUE(row.message.empty()) << "accepted";
            // Within the limit the document is read, and its one (empty) signature judged.
            ASSERT_EQ(results.size(), 1u);
            // The accepted document has a Signature element without content, so there is one
            // result and it must list problems. That shows the document was really examined at the
            // limit and not merely parsed.
            EXPECT_FALSE(results.front().problems.empty());
        } catch (const core::FormatError &e) {
            EXPECT_EQ(e.what(), row.message);
        }
        // Repeats the verdict for the document in memory. The sparse file is left out, as reading
        // it would take 2 GB of memory, and so are the folder and the empty file, whose messages
        // name a path and so belong to the file route.
        if (row.file != sparse && fs::is_regular_file(row.file) && fs::file_size(row.file) > 0) {
            const auto document = test::readFile(row.file);
            if (row.message.empty()) {
                EXPECT_NO_THROW(XadesVerifier::verifyAll(document));
            } else {
                EXPECT_THROW(XadesVerifier::verifyAll(document), core::FormatError);
            }
        }
    }
}

// The empty URI is the whole document: only the enveloped-signature transform takes the signature
// out of it, and without one the reference would digest its own digest value.
TEST(XadesVerifierCases, EmptyUriIsTheWholeDocument) {
    // Written in canonical form already: no XML declaration, double quotes, no comments, explicit
    // end tags. Its bytes are thus exactly what canonicalisation produces, and hashing them
    // directly gives the digest value without calling the code under test.
    const std::string withoutSignature = R"(<doc xmlns="urn:example"><item>Pay 100</item></doc>)";
    const auto digest =
        crypto::base64Encode(crypto::Hasher::digest(HashAlgorithm::sha256, core::asBytes(withoutSignature)));
    // Puts the signature right before the end tag with no white space around it. When the
    // enveloped-signature transform removes it, the remainder is `withoutSignature` to the byte,
    // which the digest depends on; a line break added here would make the intact document fail.
    const auto document = [&](const std::string &transforms) {
        return replaced(
            withoutSignature, "</doc>",
            R"(<ds:Signature xmlns:ds="http://www.w3.org/2000/09/xmldsig#"><ds:SignedInfo><ds:CanonicalizationMethod )"
            R"(Algorithm="http://www.w3.org/TR/2001/REC-xml-c14n-20010315"/><ds:SignatureMethod )"
            R"(Algorithm="http://www.w3.org/2001/04/xmldsig-more#rsa-sha256"/><ds:Reference URI="">)" +
                transforms +
                R"(<ds:DigestMethod Algorithm="http://www.w3.org/2001/04/xmlenc#sha256"/><ds:DigestValue>)" + digest +
                R"(</ds:DigestValue></ds:Reference></ds:SignedInfo><ds:SignatureValue/></ds:Signature></doc>)");
    };
    const auto enveloped = document(R"(<ds:Transforms><ds:Transform )"
                                    R"(Algorithm="http://www.w3.org/2000/09/xmldsig#enveloped-signature"/>)"
                                    R"(</ds:Transforms>)");
    const auto good = XadesVerifier::verify(enveloped);
    EXPECT_TRUE(good.problems.empty()) << good.problems.front().text;
    EXPECT_EQ(good.scope, std::vector<std::string>{"the whole document"});
    // The control for the valid case: the same document with another amount has to fail its
    // digest. The URI is empty, so the brackets in the message are empty too.
    EXPECT_EQ(core::texts(XadesVerifier::verify(replaced(enveloped, "100", "900")).problems),
              std::vector<std::string>{"Reference(): digest mismatch."});
    EXPECT_EQ(core::texts(XadesVerifier::verify(document("")).problems),
              std::vector<std::string>{"Reference(): the reference covers its own signature without the "
                                       "enveloped-signature transform."});
}

// The forms of same-document reference: bare names and the empty URI leave comments out, their
// XPointer forms keep them, whatever canonicalisation follows.
TEST(XadesVerifierCases, SameDocumentReferenceForms) {
    const std::string withComments = "http://www.w3.org/2001/10/xml-exc-c14n#WithComments";
    const std::string enveloped = "http://www.w3.org/2000/09/xmldsig#enveloped-signature";
    struct Row {
        std::string uri;
        std::vector<std::string> transforms;
        std::string canonical;  // what the reference digests
    };
    // The canonicalisation named here keeps comments if it is given any. A comment missing from
    // the expected text must therefore have been dropped by the form of the reference: "#a"
    // digests `x` alone, while the XPointer form for the same element digests the comment as well.
    // The rows for the whole document add the enveloped-signature transform to take the signature
    // out.
    const Row rows[] = {
        {"#a", {withComments}, R"(<a Id="a">x</a>)"},
        {"#xpointer(id('a'))", {withComments}, R"(<a Id="a"><!--c-->x</a>)"},
        {"#xpointer(id(\"a\"))", {withComments}, R"(<a Id="a"><!--c-->x</a>)"},
        {"", {enveloped, withComments}, R"(<root><a Id="a">x</a></root>)"},
        {"#xpointer(/)", {enveloped, withComments}, R"(<root><a Id="a"><!--c-->x</a></root>)"},
    };
    for (const auto &row : rows) {
        // The third row has double quotes inside its URI, which would end the attribute early.
        // They are written as references, and the parser gives the verifier the plain quotes back.
        std::string uri;  // as an attribute value in double quotes
        for (const char c : row.uri) uri += c == '"' ? std::string("&quot;") : std::string(1, c);
        std::string transforms;
        for (const auto &t : row.transforms) transforms += R"(<ds:Transform Algorithm=")" + t + R"("/>)";
        const auto digest =
            crypto::base64Encode(crypto::Hasher::digest(HashAlgorithm::sha256, core::asBytes(row.canonical)));
        const auto document =
            R"(<root><a Id="a"><!--c-->x</a><ds:Signature xmlns:ds="http://www.w3.org/2000/09/xmldsig#"><ds:SignedInfo>)"
            R"(<ds:CanonicalizationMethod Algorithm="http://www.w3.org/TR/2001/REC-xml-c14n-20010315"/>)"
            R"(<ds:SignatureMethod Algorithm="http://www.w3.org/2001/04/xmldsig-more#rsa-sha256"/><ds:Reference URI=")" +
            uri + R"("><ds:Transforms>)" + transforms +
            R"(</ds:Transforms><ds:DigestMethod Algorithm="http://www.w3.org/2001/04/xmlenc#sha256"/><ds:DigestValue>)" +
            digest + "</ds:DigestValue></ds:Reference></ds:SignedInfo><ds:SignatureValue/></ds:Signature></root>";
        const auto result = XadesVerifier::verify(document);
        EXPECT_TRUE(result.problems.empty()) << row.uri << ": " << result.problems.front().text;
        // Both ways of naming the element must come out as the same path with "#a", so the scope
        // tells what was covered and not how the reference was spelled. "#xpointer(/)" begins with
        // neither tested text and so counts as the whole document, like the empty URI.
        EXPECT_EQ(result.scope,
                  std::vector<std::string>{row.uri.starts_with("#a") || row.uri.starts_with("#xpointer(id")
                                               ? "/root/a (#a)"
                                               : "the whole document"})
            << row.uri;
    }
}

// ---------------------------------------------------------------------------------------------
// Attacks: documents that are not what their signer signed, built from documents that verify.

const std::string kNotTheSigner =
    "The signing certificate named in the signed properties is not the certificate that made the signature.";
// Expected when the certificate digest in the signed properties fits the signer but the issuer or
// serial number beside it does not. If the digest itself fits no such certificate, kNotTheSigner
// is expected instead; SigningCertificateInXmlsecXades has rows for both.
const std::string kIssuerSerialMismatch =
    "The issuer and serial number of the signing certificate in the signed properties are not those of the "
    "certificate that made the signature.";

// What one signature of a document must come out as.
struct Outcome {
    // Compared in order and in full, and an empty list also means that referencesValid must be
    // true. With the defaults, an Outcome written as `{}` stands for an intact, valid signature
    // without warnings.
    std::vector<std::string> problems;
    bool signatureValid = true;
    std::vector<std::string> warnings;
};

// One altered document and what each of its signatures must come out as, in document order, nested
// signatures included.
struct Attack {
    std::string name;
    std::string document;
    std::vector<Outcome> signatures;
};

// Verifies the signatures of the document and compares them one by one. The size is asserted first
// because the loop indexes both lists; a failed assertion leaves only this function, so the caller
// still goes on to its next document.
void expectOutcomes(const Attack &attack) {
    SCOPED_TRACE(attack.name);
    const auto results = XadesVerifier::verifyAll(attack.document);
    ASSERT_EQ(results.size(), attack.signatures.size());
    for (std::size_t i = 0; i < results.size(); ++i) {
        SCOPED_TRACE("signature " + std::to_string(i + 1));
        EXPECT_EQ(core::texts(results[i].problems), attack.signatures[i].problems);
        // Ties the flag to the list: referencesValid must be false for any problem, also for one
        // that concerns the signing certificate or the signature method and not a digest.
        EXPECT_EQ(results[i].referencesValid, attack.signatures[i].problems.empty());
        EXPECT_EQ(results[i].signatureValid, attack.signatures[i].signatureValid);
        EXPECT_EQ(results[i].warnings, attack.signatures[i].warnings);
    }
}

// Has to give the same text that the builder writes into X509Certificate, since the tests search
// documents for it. If one side began to wrap its lines, replaced() would throw.
std::string base64Of(const test::TestCert &cert) {
    return crypto::base64Encode(cert.der);
}

// The element whose start tag begins with `startTag`, end tag included (no nesting of its kind).
std::string elementText(const std::string &document, const std::string &startTag, const std::string &endTag) {
    // A missing start tag throws, as in replaced(). The element ends at the first matching end
    // tag, so an element that contains another of its own kind would be cut short, which is why
    // this is used only on texts where that does not occur.
    const auto start = document.find(startTag);
    if (start == std::string::npos) throw std::runtime_error("no " + startTag);
    return document.substr(start, document.find(endTag, start) + endTag.size() - start);
}

TEST_F(XadesVerifierTest, AttacksOnOurOwnDocuments) {
    const auto &signer = pki.get("rsa2048");
    const auto document = ours();
    const auto object = elementText(document, "<ds:Object xmlns:ds", "</ds:Object>");
    const auto objectId = between(object, " Id=\"", "\"");
    const auto certificate = "<ds:X509Certificate>" + base64Of(signer) + "</ds:X509Certificate>";
    // Swaps the certificate in KeyInfo and leaves the rest alone. KeyInfo is not covered by a
    // reference, so only the verifier's comparison with the certificate named in the signed
    // properties can notice the swap.
    const auto withCertificate = [&](const std::string &base64) {
        return replaced(document, certificate, "<ds:X509Certificate>" + base64 + "</ds:X509Certificate>");
    };
    const std::string unsignedObject =
        R"(<ds:Object Encoding="http://www.w3.org/2000/09/xmldsig#base64">b3RoZXIgY29udGVudA==</ds:Object>)";
    const std::string notSigned = "Part of the document is not signed: ";

    // The signed properties name a certificate of the same key that is not in KeyInfo.
    const auto namingTopbit = test::readFile(signOurs(pki.get("topbit"), HashAlgorithm::sha256, "x", core::nowUtc()));
    // Puts the rsa2048 certificate into KeyInfo in place of topbit's. As the key is the same, the
    // signature still verifies, while the signed properties go on naming topbit; what is left to
    // detect is the wrong name.
    const auto signedByOtherCertificate = replaced(namingTopbit, "<ds:X509Certificate>" + base64Of(pki.get("topbit")),
                                                   "<ds:X509Certificate>" + base64Of(signer));

    // Object[1] holds the signed properties, so an object put in front of the data becomes
    // Object[2] and the wrapper around the moved data Object[3]. Moving the data keeps its digest
    // intact, which is why such rows expect no problem but a warning for each top-level object
    // that is not signed itself. The entry at position 1 is used again after the loop, so the
    // order matters.
    const Attack attacks[] = {
        {"signed object moved aside, an unsigned one first",
         replaced(document, object, unsignedObject + "<ds:Object><Hidden>" + object + "</Hidden></ds:Object>"),
         {{{}, true, {notSigned + "/ds:Signature/ds:Object[2].", notSigned + "/ds:Signature/ds:Object[3]."}}}},
        {"signed object moved aside, an unsigned one with its identifier first",
         replaced(document, object,
                  replaced(unsignedObject, "<ds:Object ", "<ds:Object Id=\"" + objectId + "\" ") +
                      "<ds:Object><Hidden>" + object + "</Hidden></ds:Object>"),
         {{{"Reference(#" + objectId + "): the identifier \"" + objectId +
            "\" occurs more than once in the document (Id on /ds:Signature/ds:Object[2], Id on "
            "/ds:Signature/ds:Object[3]/Hidden/ds:Object)."},
           true,
           {notSigned + "/ds:Signature/ds:Object[2] (#" + objectId + ").",
            notSigned + "/ds:Signature/ds:Object[3]."}}}},
        {"an unsigned object added",
         replaced(document, "</ds:Signature>",
                  replaced(unsignedObject, "<ds:Object ", "<ds:Object Id=\"extra\" ") + "</ds:Signature>"),
         {{{}, true, {notSigned + "/ds:Signature/ds:Object[3] (#extra)."}}}},
        {"KeyInfo certificate of another key",
         withCertificate(base64Of(pki.get("p256"))),
         {{{kNotTheSigner}, false, {}}}},
        {"KeyInfo certificate of the same key but another certificate",
         withCertificate(base64Of(pki.get("topbit"))),
         {{{kNotTheSigner}, true, {}}}},
        {"signed properties naming another certificate of the signer's key",
         signedByOtherCertificate,
         {{{kNotTheSigner}, true, {}}}},
        {"a garbage signature in an unsigned object",
         replaced(document, "</ds:Signature>",
                  "<ds:Object><ds:Signature><ds:SignatureValue>AAAA</ds:SignatureValue></ds:Signature></ds:Object>"
                  "</ds:Signature>"),
         {{{}, true, {notSigned + "/ds:Signature/ds:Object[3]."}}, {{"Missing <ds:SignedInfo>."}, false, {}}}},
    };
    // After the comparison, the document with the duplicated identifier also goes to xmlsec1,
    // which is told to treat Id as an identifier on both kinds of referenced element and must
    // refuse it.
    for (const auto &attack : attacks) expectOutcomes(attack);
    // The independent judge agrees that the duplicated identifier is no signature.
    EXPECT_FALSE(xmlsecAccepts(attacks[1].document,
                               {std::string(kDsig) + ":Object", "http://uri.etsi.org/01903/v1.3.2#:SignedProperties"}));
}

// The XPath transform and XPath Filter 2.0 select what xmlsec1 signed through them; a change to a
// selected node shows, a change to a node they leave out does not, and an expression that would
// run for ever is stopped.
TEST_F(XadesVerifierTest, XPathTransformsOfXmlsecDocuments) {
    const std::string head =
        R"(<?xml version="1.0"?><order xmlns="urn:example" xmlns:ds="http://www.w3.org/2000/09/xmldsig#">)"
        R"(<item Id="i1">Pay 100</item><note>not signed by the filtered references</note>)";
    // Wraps one transform into a document that is ready to sign. The URI is empty, so the
    // reference starts from the whole document, signature included, and the transform alone
    // decides what is left to digest.
    const auto templ = [&](const std::string &transform) {
        return head +
               R"(<ds:Signature><ds:SignedInfo><ds:CanonicalizationMethod Algorithm="http://www.w3.org/2001/10/xml-exc-c14n#"/>)"
               R"(<ds:SignatureMethod Algorithm="http://www.w3.org/2001/04/xmldsig-more#rsa-sha256"/><ds:Reference URI="">)"
               R"(<ds:Transforms>)" +
               transform +
               R"(</ds:Transforms><ds:DigestMethod Algorithm="http://www.w3.org/2001/04/xmlenc#sha256"/><ds:DigestValue/>)"
               R"(</ds:Reference></ds:SignedInfo><ds:SignatureValue/><ds:KeyInfo><ds:X509Data/></ds:KeyInfo>)"
               R"(</ds:Signature></order>)";
    };
    // Ends inside the Filter attribute on purpose: each row adds the operation, the closing quote,
    // the expression and the end tags. The prefix `e` is declared here for expressions that
    // address elements of the example vocabulary.
    const std::string filter2 = R"(<ds:Transform Algorithm="http://www.w3.org/2002/06/xmldsig-filter2"><f:XPath )"
                                R"(xmlns:f="http://www.w3.org/2002/06/xmldsig-filter2" xmlns:e="urn:example" Filter=")";
    struct Row {
        std::string name;
        std::string transform;
        bool noteSigned;
    };
    // `noteSigned` says whether the note belongs to the selection. The first three rows remove
    // just the signature and so keep the note; the last one selects the item with identifier i1
    // and nothing else, so the note is free to change.
    const Row rows[] = {
        {"XPath, enveloped",
         R"(<ds:Transform Algorithm="http://www.w3.org/TR/1999/REC-xpath-19991116"><ds:XPath>)"
         R"(not(ancestor-or-self::ds:Signature)</ds:XPath></ds:Transform>)",
         true},
        {"XPath with here()",
         R"(<ds:Transform Algorithm="http://www.w3.org/TR/1999/REC-xpath-19991116"><ds:XPath>)"
         R"(count(ancestor-or-self::ds:Signature | here()/ancestor::ds:Signature[1]) &gt; )"
         R"(count(ancestor-or-self::ds:Signature)</ds:XPath></ds:Transform>)",
         true},
        {"XPath Filter 2.0, subtract", filter2 + R"(subtract">/descendant::ds:Signature</f:XPath></ds:Transform>)",
         true},
        {"XPath Filter 2.0, intersect by id()", filter2 + R"(intersect">id('i1')</f:XPath></ds:Transform>)", false},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        // The item's Id is declared to xmlsec1 for the sake of the row that uses id(); without it
        // the signing side would select nothing there.
        const auto document = xmlsecSign(templ(row.transform), pki.get("rsa2048"), {"urn:example:item"});
        const auto read = XadesVerifier::verify(document);
        EXPECT_TRUE(read.problems.empty()) << read.problems.front().text;
        EXPECT_TRUE(read.signatureValid);
        EXPECT_FALSE(XadesVerifier::verify(replaced(document, "Pay 100", "Pay 900")).problems.empty());
        // Changes the note by one letter. The result must follow the selection in both directions:
        // a problem if the note was signed, none if it was left out. The item, checked just
        // before, is selected in all four rows.
        const auto noteChanged = XadesVerifier::verify(replaced(document, "not signed", "now signed"));
        EXPECT_EQ(noteChanged.problems.empty(), !row.noteSigned);
    }

    std::string nodes;
    // 400 elements with a text node each make 800 nodes. The expression below nests three passes
    // over the nodes, so a plain evaluation makes about 800 to the third power, over 500 million,
    // visits, and the transform asks for that anew for each node it tests.
    for (int i = 0; i < 400; ++i) nodes += "<n>" + std::to_string(i) + "</n>";
    const auto endless = replaced(
        templ(R"(<ds:Transform Algorithm="http://www.w3.org/TR/1999/REC-xpath-19991116"><ds:XPath>)"
              R"(count(//node()[count(//node()[count(//node()) &gt; 0]) &gt; 0]) &gt; 0</ds:XPath></ds:Transform>)"),
        "<note>", nodes + "<note>");
    // The budget holds for one costly evaluation and for many cheap ones together.
    std::string many;
    // Here one evaluation is cheap, a single pass over some 16,000 nodes, but the transform
    // evaluates the expression for each node, which adds up to about 256 million visits. A limit
    // that started afresh with each evaluation would not stop it.
    for (int i = 0; i < 8000; ++i) many += "<n>" + std::to_string(i) + "</n>";
    const auto costlyTogether =
        replaced(templ(R"(<ds:Transform Algorithm="http://www.w3.org/TR/1999/REC-xpath-19991116"><ds:XPath>)"
                       R"(count(//node()) &gt; 0</ds:XPath></ds:Transform>)"),
                 "<note>", many + "<note>");
    // The templates are verified without having been signed. That suffices, because the budget
    // must run out before a digest is compared, and the single expected message shows that it did.
    for (const auto &document : {endless, costlyTogether}) {
        const auto stopped = XadesVerifier::verify(document);
        ASSERT_EQ(stopped.problems.size(), 1u);
        EXPECT_EQ(stopped.problems[0].text,
                  "Reference(): the XPath expression takes more work than any signature needs.");
    }
}

// A signature that names only its key (ds:KeyValue, as xmlsec1 writes it) is judged on its key:
// intact or not, with no signer.
TEST_F(XadesVerifierTest, KeyValueWithoutCertificate) {
    // xmlsec1 writes RSA and DSA key values; EC ones come only from other producers.
    for (const auto &[signer, method] : {std::pair{"rsa2048", "http://www.w3.org/2001/04/xmldsig-more#rsa-sha256"}}) {
        SCOPED_TRACE(signer);
        const std::string templ =
            R"(<?xml version="1.0"?><doc xmlns="urn:example"><item>Pay 100</item>)"
            R"(<ds:Signature xmlns:ds="http://www.w3.org/2000/09/xmldsig#"><ds:SignedInfo>)"
            R"(<ds:CanonicalizationMethod Algorithm="http://www.w3.org/2001/10/xml-exc-c14n#"/>)"
            R"(<ds:SignatureMethod Algorithm=")" +
            std::string(method) +
            R"("/><ds:Reference URI=""><ds:Transforms><ds:Transform )"
            R"(Algorithm="http://www.w3.org/2000/09/xmldsig#enveloped-signature"/></ds:Transforms>)"
            R"(<ds:DigestMethod Algorithm="http://www.w3.org/2001/04/xmlenc#sha256"/><ds:DigestValue/></ds:Reference>)"
            R"(</ds:SignedInfo><ds:SignatureValue/><ds:KeyInfo><ds:KeyValue/></ds:KeyInfo></ds:Signature></doc>)";
        // No identifiers are passed, as the empty URI needs none. The certificate goes to xmlsec1
        // as usual, so the assertion that follows makes sure that it did not end up in the
        // document; otherwise the test would exercise the ordinary route.
        const auto document = xmlsecSign(templ, pki.get(signer), {});
        ASSERT_EQ(document.find("X509Certificate"), std::string::npos);
        const auto read = XadesVerifier::verify(document);
        EXPECT_TRUE(read.problems.empty()) << read.problems.front().text;
        EXPECT_TRUE(read.signatureValid);
        // Tells callers that the signature was checked against a bare key. They have to look at
        // this flag, since signatureValid is true here while there is no certificate and so no
        // known signer.
        EXPECT_TRUE(read.keyValueOnly);
        EXPECT_FALSE(read.certificate.has_value());
        const auto changed = XadesVerifier::verify(replaced(document, "Pay 100", "Pay 900"));
        EXPECT_FALSE(changed.problems.empty());
    }
}

TEST_F(XadesVerifierTest, AttacksOnXmlsecDocuments) {
    const auto &signer = pki.get("rsa2048");
    const auto sign = [&](const XmlsecCase &c, const std::string &method) {
        return xmlsecSign(replaced(c.templ, "METHOD", method), signer, c.idAttributes);
    };
    const std::string rsaSha256 = "http://www.w3.org/2001/04/xmldsig-more#rsa-sha256";
    const auto &enveloping = xmlsecCases()[1];
    const auto &base64 = xmlsecCases()[2];
    const auto &exclusive = xmlsecCases()[3];
    // `part` and `signature` are cut out of this document as text and reused in the rows below.
    // Being exact copies, they keep the bytes that were signed.
    const auto signedPart = sign(exclusive, rsaSha256);  // <x:part Id="p1"> signed, in an enveloped signature
    const auto part = elementText(signedPart, "<x:part Id=\"p1\">", "</x:part>");
    const auto signature = elementText(signedPart, "<ds:Signature", "</ds:Signature>");
    // Adds an element that repeats the signed identifier under the given attribute name. The
    // signed part itself is unchanged and SignedInfo too, so the signature stays valid, but the
    // reference is ambiguous and must be refused with both places named.
    const auto duplicate = [&](const std::string &attribute) {
        return Attack{"identifier duplicated in " + attribute,
                      replaced(signedPart, "</root>", "<other " + attribute + "=\"p1\"/></root>"),
                      {{{"Reference(#p1): the identifier \"p1\" occurs more than once in the document (Id on "
                         "/root/x:part, " +
                         attribute + " on /root/other)."},
                        true,
                        {}}}};
    };
    // Signature wrapping: the signed root, without its signature, moved into an Object of that
    // signature under a forged root; the reference still finds its Id there.
    const auto signedRoot = sign(xmlsecCases()[5], rsaSha256);
    // From the signed document come two pieces: the signature, and the root without it. The root
    // is taken from "<doc" onwards because the XML declaration in front of it may not appear
    // inside an element.
    const auto rootSignature = elementText(signedRoot, "<Signature", "</Signature>");
    const auto unsignedRoot = replaced(signedRoot.substr(signedRoot.find("<doc")), rootSignature, "");
    // The new root has another identifier, so "#rootid" leads into the signature's own Object. The
    // enveloped-signature transform then removes the signature together with the element it refers
    // to. Ending with nothing to digest must be reported as a problem and not pass as a valid
    // reference.
    const auto wrapped =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<doc xmlns=\"urn:example\" Id=\"EVIL\"><item "
        "a=\"1\">Pay 999</item>\n" +
        replaced(rootSignature, "</Signature>", "<Object>" + unsignedRoot + "</Object></Signature>") + "</doc>";
    const auto signedEnveloping = sign(enveloping, rsaSha256);
    const auto signedBase64 = sign(base64, rsaSha256);
    // The signature method stays at SHA-256 and only the reference digest becomes SHA-1. The other
    // document in the loop below has it the other way round, so the weak hash has to be noticed in
    // either place.
    const auto sha1Digest =
        xmlsecSign(replaced(replaced(enveloping.templ, "METHOD", rsaSha256),
                            "http://www.w3.org/2001/04/xmldsig-more#sha384", "http://www.w3.org/2000/09/xmldsig#sha1"),
                   signer, enveloping.idAttributes);

    // Rows that change an algorithm name also expect an invalid signature, since the name stands
    // inside SignedInfo. In rows where a digest or transform is not supported the object counts as
    // not signed and earns a warning. The row at position 6, with two signatures in the document,
    // is used again below for the labels.
    const Attack attacks[] = {
        duplicate("Id"),
        duplicate("ID"),
        duplicate("id"),
        duplicate("xml:id"),
        {"signed element moved aside, an unsigned one in its place",
         replaced(signedPart, part, "<x:part><x:v>99</x:v></x:part><hidden>" + part + "</hidden>"),
         {{{}, true, {"Part of the document is not signed: /root/x:part."}}}},
        {"the signed root wrapped into its own signature",
         wrapped,
         {{{"Reference(#rootid): the referenced element lies inside its own signature, which the "
            "enveloped-signature transform removes: nothing of what was signed is left."},
           true,
           {"Part of the document is not signed: /doc/Signature/Object."}}}},
        {"a second, garbage signature",
         replaced(signedPart, "</root>",
                  R"(<ds:Signature xmlns:ds="http://www.w3.org/2000/09/xmldsig#"><ds:SignatureValue>AAAA)"
                  R"(</ds:SignatureValue></ds:Signature></root>)"),
         {{}, {{"Missing <ds:SignedInfo>."}, false, {}}}},
        {"a second signature whose value was changed",
         replaced(signedPart, "</root>", flipBase64In(signature, "<ds:SignatureValue") + "</root>"),
         {{}, {{}, false, {}}}},
        {"a digest method matched by its ending",
         replaced(signedEnveloping, "http://www.w3.org/2001/04/xmldsig-more#sha384",
                  "http://example.com/not-a-standard#sha384"),
         {{{"Reference(#obj-1): unsupported digest method http://example.com/not-a-standard#sha384."},
           false,
           {"Part of the document is not signed: /Signature/Object (#obj-1)."}}}},
        {"an unknown signature method",
         replaced(signedEnveloping, rsaSha256, "http://example.com/rsa-sha256"),
         {{{"Unsupported signature method http://example.com/rsa-sha256."}, false, {}}}},
        {"an unknown canonicalization method",
         replaced(signedEnveloping, "http://www.w3.org/TR/2001/REC-xml-c14n-20010315#WithComments",
                  "http://example.com/c14n"),
         {{{"Unsupported canonicalization method http://example.com/c14n."}, false, {}}}},
        {"an unknown transform",
         replaced(signedBase64, R"(<Transform Algorithm="http://www.w3.org/2000/09/xmldsig#base64"/>)",
                  R"(<Transform Algorithm="http://example.com/decode"/>)"),
         {{{"Reference(#data): unsupported transform http://example.com/decode."},
           false,
           {"Part of the document is not signed: /Signature/Object (#data)."}}}},
    };
    for (const auto &attack : attacks) expectOutcomes(attack);

    // SHA-1 is read, and named as weak for the verdict to weigh; a changed byte still shows.
    for (const auto &document : {sign(enveloping, std::string(kDsig) + "rsa-sha1"), sha1Digest}) {
        const auto read = XadesVerifier::verify(document);
        EXPECT_TRUE(read.problems.empty()) << read.problems.front().text;
        EXPECT_TRUE(read.signatureValid);
        // The list must hold SHA-1 exactly once, and SHA-1 alone: the stronger algorithm used
        // beside it in each of the two documents does not belong here.
        EXPECT_EQ(read.weakDigests, std::vector<crypto::Digest>{crypto::Digest(crypto::Digest::Id::sha1)});
    }
    EXPECT_FALSE(XadesVerifier::verify(replaced(sha1Digest, ">250<", ">950<")).problems.empty());

    const auto labels = XadesVerifier::verifyAll(attacks[6].document);
    // These signatures have no Id, so the label falls back to the path, numbered from 1 in
    // document order. In our own documents the label begins with the signature's identifier
    // instead.
    EXPECT_EQ(labels.at(0).label, "/root/ds:Signature[1]");
    EXPECT_EQ(labels.at(1).label, "/root/ds:Signature[2]");
}

// The signer among several KeyInfo certificates: the one whose key verifies, and of several
// such the one the signed properties name; the others are handed on as intermediates.
TEST_F(XadesVerifierTest, SignerAmongSeveralKeyInfoCertificates) {
    const auto &signer = pki.get("rsa2048");
    const auto document = ours();
    const auto certificate = "<ds:X509Certificate>" + base64Of(signer) + "</ds:X509Certificate>";
    const auto entry = [](const test::TestCert &c) {
        return "<ds:X509Certificate>" + base64Of(c) + "</ds:X509Certificate>";
    };
    // The signer is held as a pointer to an entry of the shared PKI, which outlives the table.
    // `others` lists the remaining certificates in document order.
    struct Row {
        std::string name;
        std::string keyInfo;
        const test::TestCert *expectedSigner;
        std::vector<core::Bytes> others;
        bool signatureValid;
    };
    const auto &inter = pki.get("inter");
    const auto &topbit = pki.get("topbit");
    const auto &p256 = pki.get("p256");
    // In the fourth row two certificates fit the signature, because topbit has the signer's key;
    // the one named in the signed properties must win although it comes second. In the last row
    // none fits: the first certificate is reported as a best guess, the signature is invalid, and
    // problems must not be empty.
    const Row rows[] = {
        {"intermediate after the signer", certificate + entry(inter), &signer, {inter.der}, true},
        {"intermediate before the signer", entry(inter) + certificate, &signer, {inter.der}, true},
        {"intermediate in a second X509Data",
         certificate + "</ds:X509Data><ds:X509Data>" + entry(inter),
         &signer,
         {inter.der},
         true},
        {"another certificate of the signer's key first", entry(topbit) + certificate, &signer, {topbit.der}, true},
        {"no certificate of the signer's key", entry(p256) + entry(inter), &p256, {inter.der}, false},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        // `certificate` is replaced with its tags, so a row can place entries before or after it,
        // or close the X509Data and open a second one in between.
        const auto result = XadesVerifier::verify(replaced(document, certificate, row.keyInfo));
        EXPECT_EQ(result.certificate, row.expectedSigner->der);
        EXPECT_EQ(result.otherCertificates, row.others);
        EXPECT_EQ(result.signatureValid, row.signatureValid);
        EXPECT_EQ(result.problems.empty(), row.signatureValid);
    }
}

// XAdES documents signed by xmlsec1 whose signed properties carry SigningCertificate (1.3.2) or
// SigningCertificateV2, naming the signer or not.
TEST_F(XadesVerifierTest, SigningCertificateInXmlsecXades) {
    const auto &signer = pki.get("rsa2048");
    // "SHA1" selects SHA-1 and any other name SHA-256, so a misspelt name would silently give the
    // longer digest.
    const auto digestOf = [](const test::TestCert &c, const char *md) {
        return crypto::base64Encode(std::string_view(md) == "SHA1"
                                        ? crypto::sha1(c.der)
                                        : crypto::Hasher::digest(core::HashAlgorithm::sha256, c.der));
    };
    // X509SerialNumber is a decimal number in XML, whereas the certificate stores an ASN.1
    // integer. BN_bn2dec allocates its text, which is copied before it is released with
    // OPENSSL_free; the serial returned by the get0 function still belongs to the certificate and
    // must not be freed.
    const auto serialDecimal = [](const test::TestCert &c) {
        crypto::BignumPtr bn(ASN1_INTEGER_to_BN(X509_get0_serialNumber(c.cert.get()), nullptr));
        char *text = BN_bn2dec(bn.get());
        std::string out(text);
        OPENSSL_free(text);
        return out;
    };
    // IssuerSerial of RFC 5035: the issuer as a directoryName, and the serial number.
    const auto issuerSerialV2 = [](const test::TestCert &c) {
        // Given a null pointer, the i2d functions allocate the buffer themselves, so both have to
        // be released here. The views handed to the writer point into these buffers, and the frees
        // may come only after the sequence has been built. The issuer goes into the explicit tag 4
        // of GeneralName, inside a sequence of one name, with the serial number after it.
        unsigned char *name = nullptr;
        const int nameLength = i2d_X509_NAME(X509_get_issuer_name(c.cert.get()), &name);
        unsigned char *serial = nullptr;
        const int serialLength = i2d_ASN1_INTEGER(X509_get0_serialNumber(c.cert.get()), &serial);
        const auto der = asn1::der::sequence({asn1::der::sequence({asn1::der::explicitContext(
                                                  4, core::ByteView(name, static_cast<std::size_t>(nameLength)))}),
                                              core::ByteView(serial, static_cast<std::size_t>(serialLength))});
        OPENSSL_free(name);
        OPENSSL_free(serial);
        return crypto::base64Encode(der);
    };
    // The arguments go into the XML unescaped, so they must not contain markup characters. The ds
    // prefix is declared on the Signature element of the template that the text is inserted into.
    const auto v1 = [](const std::string &method, const std::string &digest, const std::string &issuer,
                       const std::string &serial) {
        return R"(<xades:SigningCertificate><xades:Cert><xades:CertDigest><ds:DigestMethod Algorithm=")" + method +
               R"("/><ds:DigestValue>)" + digest +
               "</ds:DigestValue></xades:CertDigest><xades:IssuerSerial><ds:X509IssuerName>" + issuer +
               "</ds:X509IssuerName><ds:X509SerialNumber>" + serial +
               "</ds:X509SerialNumber></xades:IssuerSerial></xades:Cert></xades:SigningCertificate>";
    };
    // The digest method is fixed to SHA-256, so digestOf has to be called with that hash for this
    // form. An empty issuerSerial leaves an empty element, which the row without issuer and serial
    // removes again.
    const auto v2 = [](const std::string &digest, const std::string &issuerSerial) {
        return R"(<xades:SigningCertificateV2><xades:Cert><xades:CertDigest><ds:DigestMethod )"
               R"(Algorithm="http://www.w3.org/2001/04/xmlenc#sha256"/><ds:DigestValue>)" +
               digest + "</ds:DigestValue></xades:CertDigest><xades:IssuerSerialV2>" + issuerSerial +
               "</xades:IssuerSerialV2></xades:Cert></xades:SigningCertificateV2>";
    };
    const std::string sha1 = std::string(kDsig) + "sha1";
    const std::string sha256 = "http://www.w3.org/2001/04/xmlenc#sha256";
    // Most specific part first, as RFC 4514 writes names. One row gives the same parts in the
    // order of the certificate, country first and with blanks, and must match just as well.
    const std::string issuer = "CN=Tavrel Test Intermediate,O=Tavrel Test,C=TR";
    const auto &topbit = pki.get("topbit");
    struct Row {
        std::string name;
        std::string properties;
        std::vector<std::string> problems;
    };
    // Rows differ in what the properties claim about the signer. The digest decides whether the
    // certificate is the right one, and issuer and serial number must then agree with it. With an
    // unknown digest method there is nothing to compare, so two messages are expected: the
    // unsupported method, and that the signer was not confirmed.
    const Row rows[] = {
        {"1.3.2 with a SHA-1 digest", v1(sha1, digestOf(signer, "SHA1"), issuer, serialDecimal(signer)), {}},
        {"1.3.2 with the issuer in certificate order",
         v1(sha256, digestOf(signer, "SHA256"), "C=TR, O=Tavrel Test, CN=Tavrel Test Intermediate",
            serialDecimal(signer)),
         {}},
        {"V2", v2(digestOf(signer, "SHA256"), issuerSerialV2(signer)), {}},
        {"V2 without issuer and serial",
         replaced(v2(digestOf(signer, "SHA256"), ""), "<xades:IssuerSerialV2></xades:IssuerSerialV2>", ""),
         {}},
        {"V2 naming another certificate",
         v2(digestOf(pki.get("p256"), "SHA256"), issuerSerialV2(pki.get("p256"))),
         {kNotTheSigner}},
        {"V2 with another certificate's serial",
         v2(digestOf(signer, "SHA256"), issuerSerialV2(topbit)),
         {kIssuerSerialMismatch}},
        {"1.3.2 with another certificate's serial",
         v1(sha256, digestOf(signer, "SHA256"), issuer, serialDecimal(topbit)),
         {kIssuerSerialMismatch}},
        {"1.3.2 with another issuer",
         v1(sha256, digestOf(signer, "SHA256"), "CN=Tavrel Test Root,O=Tavrel Test,C=TR", serialDecimal(signer)),
         {kIssuerSerialMismatch}},
        {"1.3.2 naming another certificate",
         v1(sha256, digestOf(topbit, "SHA256"), issuer, serialDecimal(topbit)),
         {kNotTheSigner}},
        {"1.3.2 with an unknown digest method",
         v1("http://example.com/md5", digestOf(signer, "SHA256"), issuer, serialDecimal(signer)),
         {"The signed properties give a certificate digest with the unsupported digest method "
          "http://example.com/md5.",
          kNotTheSigner}},
    };
    const auto &xades = xmlsecCases()[4];
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        // The property is inserted before signing, so xmlsec1 covers it with the digest of the
        // signed properties. Added afterwards it would fail that digest, and the rows could not
        // show what the verifier makes of the claim itself.
        const auto templ =
            replaced(replaced(xades.templ, "METHOD", "http://www.w3.org/2001/04/xmldsig-more#rsa-sha256"),
                     "</xades:SigningTime>", "</xades:SigningTime>" + row.properties);
        const auto signedDoc = xmlsecSign(templ, signer, xades.idAttributes);
        ASSERT_TRUE(xmlsecAccepts(signedDoc, xades.idAttributes));
        const auto result = XadesVerifier::verify(signedDoc);
        EXPECT_EQ(core::texts(result.problems), row.problems);
        // Holds even for rows that name the wrong certificate: xmlsec1 signed those properties as
        // they stand, so the signature is genuine and the contradiction must show up in problems
        // alone.
        EXPECT_TRUE(result.signatureValid);
        EXPECT_TRUE(result.signingTime.has_value());
    }
}

// A certificate like rsa2048's whose issuer is the subject of `issuer`; only the name matters.
core::Bytes certificateIssuedBy(const test::TestCert &issuer) {
    const auto &base = test::TestPki::shared().get("rsa2048");
    // Works on a copy, because the certificate in the shared PKI is used by other tests.
    crypto::X509Ptr cert(X509_dup(base.cert.get()));
    X509_set_issuer_name(cert.get(), X509_get_subject_name(issuer.cert.get()));
    // Signing anew makes OpenSSL encode the changed certificate body again, so that the new issuer
    // reaches the DER. The key used is the certificate's own and not the issuer's, which suffices
    // as long as nothing checks the chain.
    X509_sign(cert.get(), base.key.get(), EVP_sha256());
    unsigned char *der = nullptr;
    const int length = i2d_X509(cert.get(), &der);
    // The length comes from i2d_X509, which allocated the buffer; the bytes are copied out before
    // the buffer is released.
    core::Bytes out(der, der + length);
    OPENSSL_free(der);
    return out;
}

// X509IssuerName as producers write it: RFC 4514 order or certificate order, other separators
// and spacing, type names of other libraries, escapes and quoting, and Turkish names in T.61.
TEST(XadesVerifierCases, IssuerNameTexts) {
    const auto &pki = test::TestPki::shared();
    const auto intermediate = pki.get("rsa2048").der;
    const auto comma = certificateIssuedBy(pki.get("comma"));
    const auto t61 = certificateIssuedBy(pki.get("t61"));
    const auto utf8 = certificateIssuedBy(pki.get("utf8"));
    struct Row {
        const core::Bytes &certificate;
        std::string text;
        bool matches;
    };
    // Matching ignores letter case, repeated blanks and the order in which the whole name is
    // written, but not its parts: a missing, an extra or a joined ("+") attribute fails. Values
    // beginning with `#` are the encoded value in hexadecimal; changing the last byte or cutting
    // the value short must fail. A backslash may precede the character itself or the two
    // hexadecimal digits of a UTF-8 byte. Letters stripped of their marks are not equal to the
    // originals.
    const Row rows[] = {
        {intermediate, "CN=Tavrel Test Intermediate,O=Tavrel Test,C=TR", true},
        {intermediate, "C=TR, O=Tavrel Test, CN=Tavrel Test Intermediate", true},
        {intermediate, " cn=tavrel  test intermediate; o=TAVREL TEST ;c=tr ", true},
        {intermediate, "2.5.4.3=Tavrel Test Intermediate,OID.2.5.4.10=Tavrel Test,C=TR", true},
        {intermediate, "CN=Tavrel Test Root,O=Tavrel Test,C=TR", false},
        {intermediate, "CN=Tavrel Test Intermediate,O=Tavrel Test", false},
        {intermediate, "CN=Tavrel Test Intermediate,O=Tavrel Test,C=TR,L=Ankara", false},
        {intermediate, "CN=Tavrel Test Intermediate+O=Tavrel Test,C=TR", false},
        {intermediate, "CN=Tavrel Test Intermediate,O=#0C0B54617672656C2054657374,C=TR", true},
        {intermediate, "CN=Tavrel Test Intermediate,O=#0C0B54617672656C2054657375,C=TR", false},
        {intermediate, "CN=Tavrel Test Intermediate,O=#0C0B5461,C=TR", false},
        {intermediate, "", false},
        {intermediate, "not a name", false},
        {comma, "CN=Yılmaz\\, Ahmet,C=TR", true},
        {comma, "CN=\"Yılmaz, Ahmet\",C=TR", true},
        {comma, "CN=Y\\C4\\B1lmaz\\2C Ahmet,C=TR", true},
        {comma, "CN=Yılmaz,C=TR", false},
        {t61, "CN=Çağrı Ğülşen Özçelik,O=Şeker A.Ş.,L=İSTANBUL,C=TR", true},
        {t61, "CN=Cagri Gulsen Ozcelik,O=Seker A.S.,L=ISTANBUL,C=TR", false},
        {utf8,
         "OID.1.3.6.1.4.1.99999.1=custom, E=sukru@example.com.tr, CN=Şükrü Çağlayan İğdeli, "
         "OID.2.5.4.97=VATTR-1234567890, SERIALNUMBER=TCKN12345678901, C=TR",
         true},
    };
    for (const auto &row : rows) {
        EXPECT_EQ(XadesVerifier::_issuerNameMatches(row.text, row.certificate), row.matches) << row.text;
    }
}

// Per-signature structure faults stay in that signature's result.
TEST(XadesVerifierCases, SignatureStructureProblems) {
    // Left open after the namespace declaration, so that each row supplies the closing bracket and
    // the content.
    const std::string ds = R"(<ds:Signature xmlns:ds="http://www.w3.org/2000/09/xmldsig#")";
    // The lists are compared in order. A missing SignedInfo is reported alone, without the
    // complaints about its content that would follow from it. Duplicated elements likewise come
    // without them: the third row's empty SignedInfo has no method and no reference, yet only the
    // duplicates are named.
    const std::pair<std::string, std::vector<std::string>> rows[] = {
        {ds + "><ds:SignatureValue/></ds:Signature>", {"Missing <ds:SignedInfo>."}},
        {ds +
             R"(><ds:SignedInfo><ds:CanonicalizationMethod Algorithm="http://www.w3.org/TR/2001/REC-xml-c14n-20010315"/>)"
             "</ds:SignedInfo></ds:Signature>",
         {"Missing <ds:SignatureValue>.", "Missing <ds:SignatureMethod>.", "No <ds:Reference> in <ds:SignedInfo>."}},
        {ds + "><ds:SignedInfo/><ds:SignedInfo/><ds:SignatureValue/><ds:KeyInfo/><ds:KeyInfo/></ds:Signature>",
         {"The signature has more than one <ds:SignedInfo>.", "The signature has more than one <ds:KeyInfo>."}},
    };
    for (const auto &[document, problems] : rows) {
        const auto result = XadesVerifier::verify(document);
        EXPECT_EQ(core::texts(result.problems), problems) << document;
        EXPECT_FALSE(result.signatureValid);
    }
}

// RSASSA-PSS (MGF1 with the same hash, salt as long as the hash), with an RSA key and with an
// RSA-PSS key; the PKCS#1 v1.5 method does not pass for a PSS signature.
TEST_F(XadesVerifierTest, RsaPssSignatureMethods) {
    const std::string pkcs1 = "http://www.w3.org/2001/04/xmldsig-more#rsa-sha256";
    const std::string pss = "http://www.w3.org/2007/05/xmldsig-more#sha256-rsa-MGF1";
    struct Row {
        std::string signer;
        std::string method;
        bool valid;
    };
    // In the last row the signature is still made with PSS padding while the document names the
    // PKCS#1 v1.5 method. The references are fine, so signatureValid is the only thing that may
    // differ.
    const Row rows[] = {{"rsa2048", pss, true}, {"rsapss", pss, true}, {"rsa2048", pkcs1, false}};
    for (const auto &row : rows) {
        SCOPED_TRACE(row.signer + " " + row.method);
        const auto &signer = pki.get(row.signer);
        const auto input = dir / "input.bin";
        test::writeFile(input, "contract text");
        auto prepared = XadesBuilder::prepare(input, HashAlgorithm::sha256, "text/plain", signer.der, core::nowUtc());
        // The builder writes the PKCS#1 method, so it is exchanged in the prepared text. From here
        // on prepared.hashToSign belongs to the old text, which is why the code below signs
        // prepared.signedInfo itself and does not use tokenSign.
        prepared.signedInfo = replaced(prepared.signedInfo, pkcs1, row.method);
        crypto::EvpMdCtxPtr ctx(EVP_MD_CTX_new());
        // Set by EVP_DigestSignInit and owned by the digest context, so it must not be freed
        // separately. The padding settings have to be made between the initialisation and the
        // first EVP_DigestSign.
        EVP_PKEY_CTX *pctx = nullptr;
        ASSERT_EQ(EVP_DigestSignInit(ctx.get(), &pctx, EVP_sha256(), nullptr, signer.key.get()), 1);
        ASSERT_EQ(EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_PKCS1_PSS_PADDING), 1);
        // Makes the salt as long as the hash, 32 bytes for SHA-256. The hash for MGF1 is not set
        // because OpenSSL takes the signature's own hash by default.
        ASSERT_EQ(EVP_PKEY_CTX_set_rsa_pss_saltlen(pctx, RSA_PSS_SALTLEN_DIGEST), 1);
        std::size_t length = 0;
        const auto data = core::asBytes(prepared.signedInfo);
        // The first call has no buffer and only reports the space needed; the second writes the
        // signature. An RSA signature has the length of the modulus, so the buffer needs no
        // trimming afterwards.
        ASSERT_EQ(EVP_DigestSign(ctx.get(), nullptr, &length, data.data(), data.size()), 1);
        core::Bytes signature(length);
        ASSERT_EQ(EVP_DigestSign(ctx.get(), signature.data(), &length, data.data(), data.size()), 1);
        std::ostringstream out;
        XadesBuilder::assemble(prepared, signature, input, out);
        const auto result = XadesVerifier::verify(out.str());
        EXPECT_TRUE(result.problems.empty()) << result.problems.front().text;
        EXPECT_EQ(result.signatureValid, row.valid);
    }
}

}  // namespace
}  // namespace tavrel::xml
