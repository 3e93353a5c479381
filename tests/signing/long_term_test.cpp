// Long-term PAdES signatures made with a PKI whose validation data must be fetched: a root, an
// intermediate whose CRL the root publishes over HTTP, and a signer whose status the
// intermediate's OCSP responder (`openssl ocsp`) gives and whose issuer is published only at its
// caIssuers address. The signer's key lives on a SoftHSM2 token of its own. What was written is
// read back by qpdf, pdfsig and openssl (ocsp, crl, ts), never by our own reader.
#include <algorithm>
#include <map>
#include <regex>

#include <gtest/gtest.h>
#include <httplib.h>
#include <openssl/bn.h>
#include <openssl/x509v3.h>
#include <nlohmann/json.hpp>

#include "asn1/der_writer.hpp"
#include "cms/cms_parser.hpp"
#include "crypto/digest.hpp"
#include "crypto/encoding.hpp"
#include "crypto/openssl.hpp"
#include "long_term_fixture.hpp"
#include "signing/long_term_extension.hpp"
#include "signing/pkcs11_signing_provider.hpp"
#include "support/demo_token.hpp"
#include "support/local_servers.hpp"
#include "support/test_pki.hpp"
#include "support/test_support.hpp"
#include "verify/real_verification_provider.hpp"
#include "x509/x509_parser.hpp"
#include "xml/xades_verifier.hpp"
#include "xml_document.hpp"

namespace tavrel::signing {
namespace {

using core::SignatureLevel;

// The file as qpdf reads it: objects by reference, the catalog, raw stream data.
class QpdfView {
public:
    // qpdf prints the whole document as JSON on standard output. In version 2 of that format
    // "qpdf" is an array of two: a header, then the map of objects, which is the part kept here.
    // qpdf exits with 3 when it has warnings, so a file it merely grumbles about throws here as
    // well.
    explicit QpdfView(fs::path file) : file_(std::move(file)) {
        const auto r = test::runProcess({"qpdf", "--json=2", file_.string()});
        if (r.exitCode != 0) throw std::runtime_error("qpdf --json: " + r.err);
        json_ = nlohmann::json::parse(r.out)["qpdf"][1];
    }
    // The map's keys look like "obj:12 0 R", so a reference can be used as it stands in the JSON.
    // A stream has "stream" in place of "value", so at() throws for one; streamData() reads those.
    nlohmann::json object(const std::string &ref) const { return json_.at("obj:" + ref).at("value"); }
    nlohmann::json catalog() const { return object(json_["trailer"]["value"]["/Root"].get<std::string>()); }
    // qpdf takes the bare object number, so "12 0 R" is cut to "12". With --raw-stream-data no
    // filter is undone: callers that compare the result with DER rely on the stream having been
    // written without compression.
    std::string streamData(const std::string &ref) const {
        const auto number = ref.substr(0, ref.find(' '));
        const auto r = test::runProcess({"qpdf", "--show-object=" + number, "--raw-stream-data", file_.string()});
        if (r.exitCode != 0) throw std::runtime_error("qpdf --show-object: " + r.err);
        return r.out;
    }

private:
    fs::path file_;
    nlohmann::json json_;
};

// The /ByteRange bytes and the /Contents value (cut to its DER length) of the file's last
// signature dictionary, read from the text.
struct LastSignature {
    // The two ranges joined, with the /Contents value between them left out. Its digest is what
    // the signature or timestamp has to match.
    std::string signedBytes;
    core::Bytes contents;
};
// Searching from the end finds the signature added by the newest update, since updates are
// appended to a PDF. A caller that wants an earlier signature passes the text cut off before the
// later one. The text must hold at least one /ByteRange written in just this spelling.
LastSignature lastSignature(const std::string &pdf) {
    const auto range = pdf.rfind("/ByteRange [");
    // The 12 skips "/ByteRange [" itself, and 64 characters are room for the four numbers and
    // whatever padding follows them.
    std::istringstream numbers(pdf.substr(range + 12, 64));
    std::size_t a = 0, b = 0, c = 0, d = 0;
    numbers >> a >> b >> c >> d;
    // The first range starts at 0, so b is also the offset of the "<" that opens the hex string,
    // and c is the offset just after the ">". With b = 100 and c = 300 the digits start at 101 and
    // there are 198 of them, giving 99 bytes.
    auto contents = crypto::fromHex(pdf.substr(b + 1, c - b - 2)).value();
    // A definite-length SEQUENCE: its header says how much of the zero padding is not the token.
    std::size_t length = contents[1] < 0x80 ? contents[1] + 2u : 0;
    // Long form: the low seven bits give the number of length octets that follow. For 30 82 0B 10,
    // n is 2, the loop builds 0x0B10 = 2832, and adding the two length octets and the two before
    // them gives 2836 bytes in all.
    if (contents[1] >= 0x80) {
        const std::size_t n = contents[1] & 0x7F;
        for (std::size_t i = 0; i < n; ++i) length = (length << 8) | contents[2 + i];
        length += 2 + n;
    }
    // The padding has to go before the value is hashed or given to openssl, because the /VRI name
    // and the token check both work on the exact DER.
    contents.resize(length);
    return {pdf.substr(a, b) + pdf.substr(c, d), contents};
}

// A level asked for, the level made, and what the result says about the difference.
struct LevelCase {
    SignatureLevel asked;
    SignatureLevel made;
    // Compared as a whole list, so an extra warning fails a case just as a lost one does.
    std::vector<std::string> warnings;
};

// Signs two PDFs, one with a classic cross-reference table and one with a cross-reference stream,
// at four levels. Each result goes through the same checks in turn: the file's structure, the
// signature, the visible stamp, the validation data in the /DSS, the /VRI name, and, for LTA, the
// document timestamp. The level asked for and the level made differ in two cases: baseline_lta_tsa
// is made as LTA without a warning, and extended_x falls back to LT with one.
TEST_F(LongTermSigningTest, PadesLevelsCarryTheirValidationDataAndTimestamps) {
    test::LocalTsa tsa;
    const std::vector<LevelCase> cases = {
        {SignatureLevel::baseline_lt, SignatureLevel::baseline_lt, {}},
        {SignatureLevel::baseline_lta, SignatureLevel::baseline_lta, {}},
        {SignatureLevel::baseline_lta_tsa, SignatureLevel::baseline_lta, {}},
        {SignatureLevel::extended_x,
         SignatureLevel::baseline_lt,
         {"Level X is not defined for PDF; the signature was made at level LT."}},
    };
    for (const auto &c : cases) {
        for (const char *name : {"classic-pdftex.pdf", "xrefstream-luatex.pdf"}) {
            SCOPED_TRACE(std::string(core::name(c.asked)) + " " + name);
            auto signerProvider = provider(tsa);
            auto req = request(pdfCopy(name), core::SignatureType::pades, c.asked);
            // The further updates of the long-term levels leave a visible signature's page and stamp (in the
            // bottom margin, clear of the page's own text) alone.
            const bool visible = c.asked == SignatureLevel::baseline_lta;
            // The test is on the level asked for, so baseline_lta_tsa, which is also made at LTA,
            // stays invisible. Both a visible and an invisible signature are therefore followed by
            // a document timestamp.
            if (visible) req.visibleSignature = core::VisibleSignature{1, 36, 4, 220, 56, std::nullopt};
            auto result = signerProvider.sign(req, core::SecureString("1234"));
            ASSERT_TRUE(result.isSuccess()) << result.exception().message();
            EXPECT_EQ(result.value().level, c.made);
            EXPECT_EQ(result.value().warnings, c.warnings);
            const fs::path output = result.value().outputPath;
            const auto bytes = test::readFile(output);

            EXPECT_EQ(test::runProcess({"qpdf", "--check", output.string()}).exitCode, 0);
            const auto sig = test::runProcess({"pdfsig", output.string()});
            EXPECT_NE(sig.out.find("Signature is Valid."), std::string::npos) << sig.out << sig.err;
            const auto text = test::runProcess({"pdftotext", "-f", "1", "-l", "1", output.string(), "-"}).out;
            // An equality and not a plain search: the stamp's text must be on page 1 when it was
            // asked for and must be absent in the other cases.
            EXPECT_EQ(text.find("Digitally signed by") != std::string::npos, visible) << text;

            // The store holds the path signer, intermediate, root; the signer's OCSP answer; the root's CRL.
            const QpdfView view(output);
            // The catalog must name the /DSS by reference. A dictionary written inline would make
            // get<std::string>() throw.
            const auto dss = view.object(view.catalog().at("/DSS").get<std::string>());
            std::vector<std::string> certs;
            for (const auto &ref : dss.at("/Certs")) certs.push_back(view.streamData(ref.get<std::string>()));
            // The vectors are compared in order and byte for byte, so this fails on a duplicate,
            // on a changed order from signer to root, and on a certificate that was encoded anew.
            EXPECT_EQ(certs, (std::vector<std::string>{core::toString(env->signer.der), core::toString(env->inter.der),
                                                       core::toString(env->root.der)}));
            // These two stop the test before the [0] lookups further down, which need an element
            // to be there.
            ASSERT_EQ(dss.at("/OCSPs").size(), 1u);
            ASSERT_EQ(dss.at("/CRLs").size(), 1u);
            const auto ocspFile = dir / "answer.der";
            test::writeFile(ocspFile, view.streamData(dss["/OCSPs"][0].get<std::string>()));
            // openssl ocsp builds the certificate ID from the issuer read so far, so -issuer has
            // to stand before -cert. The root is enough for -CAfile, as the answer leads back to
            // it through the intermediate.
            const auto ocsp = test::runProcess({"openssl", "ocsp", "-respin", ocspFile.string(), "-issuer",
                                                env->inter.pemFile.string(), "-cert", env->signer.pemFile.string(),
                                                "-CAfile", env->root.pemFile.string()});
            // The status of the certificate goes to standard output and the verdict on the
            // answer's own signature to standard error, hence the two streams. Both matter: "good"
            // alone says nothing about who signed the answer.
            EXPECT_NE(ocsp.out.find(": good"), std::string::npos) << ocsp.out << ocsp.err;
            EXPECT_NE(ocsp.err.find("Response verify OK"), std::string::npos) << ocsp.err;
            // What the HTTP route served must be stored unchanged. A CRL that had been parsed and
            // written again could differ in bytes and lose its signature.
            EXPECT_EQ(view.streamData(dss["/CRLs"][0].get<std::string>()), env->routes.at("/root.crl"));

            // The signature's /VRI entry is named by the SHA-1 of its CMS.
            const auto signedPart = bytes.substr(0, bytes.find("/Type /DSS"));
            const auto cms = lastSignature(signedPart).contents;
            ASSERT_EQ(dss.at("/VRI").size(), 1u);
            EXPECT_TRUE(dss["/VRI"].contains("/" + crypto::toHexUpper(crypto::sha1(cms)))) << dss["/VRI"].dump();

            const bool archived = c.made == SignatureLevel::baseline_lta;
            const auto stampAt = bytes.find("/SubFilter /ETSI.RFC3161");
            EXPECT_EQ(stampAt != std::string::npos, archived);
            if (archived) {
                // The document timestamp comes after the store and covers it.
                EXPECT_GT(stampAt, bytes.find("/Type /DSS"));
                // On the full text the last signature is the document timestamp. Its /Contents is
                // the timestamp token itself, and the token's imprint is the SHA-256 of the two
                // byte ranges.
                const auto stamp = lastSignature(bytes);
                std::string openssl;
                EXPECT_TRUE(test::opensslVerifiesToken(
                    stamp.contents,
                    crypto::Hasher::digest(core::HashAlgorithm::sha256, core::asBytes(stamp.signedBytes)), openssl))
                    << openssl;
            }
        }
    }
}

// One element of `openssl asn1parse -i`: where it starts, its depth, header and content lengths.
struct Asn1Line {
    // All four are counted in bytes except depth, which is the nesting level, 0 for the outermost
    // element. Offsets refer to the parsed input, so bytes() and content() need the same string
    // that was given to openssl.
    std::size_t offset, depth, header, length;
    std::string text;
    // Header and content together, for comparing or hashing a complete element. For an OCTET
    // STRING with a 32-byte digest this gives 34 bytes, while content() gives the 32.
    std::string bytes(const std::string &der) const { return der.substr(offset, header + length); }
    std::string content(const std::string &der) const { return der.substr(offset + header, length); }
};

// Runs openssl and keeps one entry per element, in the order of the file, so a parent comes before
// what it holds. OCTET STRING contents are not opened; a structure wrapped in one has to be cut
// out and parsed again, as ocspParts() does.
std::vector<Asn1Line> asn1parse(const fs::path &file) {
    const auto r = test::runProcess({"openssl", "asn1parse", "-inform", "DER", "-in", file.string()});
    if (r.exitCode != 0) throw std::runtime_error("openssl asn1parse: " + r.err);
    // A line such as "    4:d=1  hl=2 l=   9 prim: OBJECT            :x" gives offset 4, depth 1,
    // header 2, length 9 and the text from "OBJECT" on. An indefinite length is printed as "l=inf"
    // and does not match, so such an element is left out: these helpers are for DER.
    static const std::regex line(R"(^\s*(\d+):d=(\d+)\s+hl=(\d+)\s+l=\s*(\d+)\s+(?:cons|prim):\s*(.*)$)");
    std::vector<Asn1Line> out;
    std::istringstream in(r.out);
    for (std::string text; std::getline(in, text);) {
        std::smatch m;
        if (std::regex_match(text, m, line)) {
            out.push_back({std::stoul(m[1]), std::stoul(m[2]), std::stoul(m[3]), std::stoul(m[4]), m[5]});
        }
    }
    return out;
}

// The elements at `depth` that lie inside `parent`, in order.
std::vector<Asn1Line> childrenOf(const std::vector<Asn1Line> &all, const Asn1Line &parent) {
    std::vector<Asn1Line> out;
    for (const auto &e : all) {
        // Depth alone would also match the children of the parent's neighbours, so the offset must
        // lie within the parent's content. For a parent at offset 4 with a 4-byte header and 100
        // bytes of content, children start at 8 up to 107. An empty parent gives an empty vector,
        // so callers that index the result first assert its size or rely on a fixed structure.
        if (e.depth == parent.depth + 1 && e.offset >= parent.offset + parent.header &&
            e.offset < parent.offset + parent.header + parent.length) {
            out.push_back(e);
        }
    }
    return out;
}

int occurrences(const std::string &text, const std::string &word) {
    int n = 0;
    // The search goes on one character after the last hit, so overlapping hits would count too.
    // The words looked for here cannot overlap themselves.
    for (auto at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) ++n;
    return n;
}

std::string sha256(const std::string &bytes) {
    // The result is the 32 raw bytes held in a string, not hex, so that it can be joined to other
    // DER pieces.
    return core::toString(crypto::Hasher::digest(core::HashAlgorithm::sha256, core::asBytes(bytes)));
}

// A DER SEQUENCE of OCTET STRINGs, each a SHA-256 digest (short enough for one-octet lengths
// in these fixtures' sizes, which the assertion on the index bytes would expose otherwise).
std::string hashList(const std::vector<std::string> &items) {
    std::string content;
    // 0x04 0x20 is the tag and length of an OCTET STRING of 32 bytes, which makes 34 bytes an
    // item. The path's three certificates give 102 bytes of content, still below the 128 at which
    // a length needs more than one octet.
    for (const auto &item : items) content += std::string("\x04\x20") + sha256(item);
    return core::toString(asn1::der::tlv(0x30, core::asBytes(content)));
}

// Signs a text file with a detached CAdES signature at LT and LTA. OpenSSL first verifies it and
// prints it, which shows that the certificates and revocation data are embedded. At LTA the test
// then rebuilds, from OpenSSL's parse of the file, the hash index and the message the archive
// timestamp must cover, and has openssl check the token against that digest.
TEST_F(LongTermSigningTest, CadesLevelsCarryValuesAndAnArchiveTimestampV3) {
    test::LocalTsa tsa;
    const auto input = dir / "contract.txt";
    test::writeFile(input, "Bu s\xC3\xB6zle\xC5\x9Fme imzalan\xC4\xB1yor.\n");
    const std::vector<LevelCase> cases = {
        {SignatureLevel::baseline_lt, SignatureLevel::baseline_lt, {}},
        {SignatureLevel::baseline_lta, SignatureLevel::baseline_lta, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(core::name(c.asked));
        auto result =
            provider(tsa).sign(request(input, core::SignatureType::cades, c.asked), core::SecureString("1234"));
        ASSERT_TRUE(result.isSuccess()) << result.exception().message();
        EXPECT_EQ(result.value().level, c.made);
        EXPECT_EQ(result.value().warnings, c.warnings);
        const fs::path p7s = result.value().outputPath;

        const auto verify = opensslCmsVerify(p7s, input);
        EXPECT_EQ(verify.exitCode, 0) << verify.err;
        const auto printed = opensslCmsPrint(p7s);
        // The path, the root's CRL and the signer's OCSP answer as another revocation format
        // (id-ri-ocsp-response).
        EXPECT_EQ(occurrences(printed, "cert_info:"), 3) << printed;
        EXPECT_NE(printed.find("CN=Long Term Root"), std::string::npos);
        EXPECT_NE(printed.find("(1.3.6.1.5.5.7.16.2)"), std::string::npos) << printed;
        const auto stamp = printed.find("id-smime-aa-timeStampToken");
        // The archive-time-stamp-v3 attribute, looked for by its dotted number. Its place in the
        // printout is compared with that of the signature timestamp below.
        const auto archive = printed.find("0.4.0.1733.2.4");
        ASSERT_NE(stamp, std::string::npos);
        EXPECT_EQ(archive != std::string::npos, c.made == SignatureLevel::baseline_lta);
        // An LT signature has no archive timestamp, so the rest of the loop body has nothing to
        // check for it.
        if (archive == std::string::npos) continue;
        EXPECT_LT(stamp, archive) << "the archive timestamp comes after the signature timestamp";

        // The archive timestamp's imprint, computed from OpenSSL's parse of the file.
        const auto der = test::readFile(p7s);
        const auto all = asn1parse(p7s);
        // The file is a ContentInfo: a type, then an explicit [0] that wraps the SignedData. The
        // inner call takes that wrapper as child 1, the outer one the single element inside it.
        const auto signedData = childrenOf(all, childrenOf(all, all[0])[1])[0];
        const auto fields = childrenOf(all, signedData);
        // Both optional fields, certificates and crls, must be there. Without them the fixed
        // indexes 2 to 5 below would point at the wrong fields.
        ASSERT_EQ(fields.size(), 6u);  // version, algorithms, content, certificates, crls, signers
        std::vector<std::string> certificates, crls, attributes;
        for (const auto &e : childrenOf(all, fields[3])) certificates.push_back(e.bytes(der));
        // Holds two elements, the CRL and the OCSP answer in its tagged wrapper. Both are hashed
        // whole, tag included, in the order they have in the file.
        for (const auto &e : childrenOf(all, fields[4])) crls.push_back(e.bytes(der));
        const auto signerInfo = childrenOf(all, childrenOf(all, fields[5])[0]);
        // Version, signer identifier, digest algorithm, signed attributes, signature algorithm,
        // signature and unsigned attributes. The last two are reached below as indexes 5 and 6.
        ASSERT_EQ(signerInfo.size(), 7u);
        const auto unsignedAttributes = childrenOf(all, signerInfo[6]);
        // The signature timestamp comes first and the archive timestamp second. Just the first
        // goes into the index, as a timestamp cannot cover itself.
        ASSERT_EQ(unsignedAttributes.size(), 2u);
        // The signature timestamp's type followed by its one value.
        const auto stampAttribute = childrenOf(all, unsignedAttributes[0]);
        attributes.push_back(stampAttribute[0].bytes(der) + childrenOf(all, stampAttribute[1])[0].bytes(der));
        // Three lists in a fixed order, certificates, crls, unsigned attributes, each a SEQUENCE
        // of its own inside the outer one. Swapping two of them would change the digest the token
        // has to match.
        const auto index = core::toString(
            asn1::der::tlv(0x30, core::asBytes(hashList(certificates) + hashList(crls) + hashList(attributes))));
        // The imprint joins the content type's OID, the digest of the signed file, the first six
        // SignerInfo fields as encoded, and the index. The file is detached, so its digest is
        // computed from the input. Field 6, the unsigned attributes, is left out because the
        // archive timestamp is stored in it; the earlier attribute is covered through the index.
        std::string imprint = childrenOf(all, fields[2])[0].bytes(der) + sha256(test::readFile(input));
        for (std::size_t i = 0; i < 6; ++i) imprint += signerInfo[i].bytes(der);
        imprint += index;
        const auto token = childrenOf(all, childrenOf(all, unsignedAttributes[1])[1])[0].bytes(der);
        // A plain byte search works because the index is sought with its outer tag and length, so
        // the token must contain this exact encoding.
        EXPECT_NE(token.find(index), std::string::npos) << "the token carries the hash index";
        std::string openssl;
        EXPECT_TRUE(test::opensslVerifiesToken(
            core::toBytes(token), crypto::Hasher::digest(core::HashAlgorithm::sha256, core::asBytes(imprint)), openssl))
            << openssl;
    }
}

std::vector<xmlNodePtr> unsignedSignatureProperties(const XmlDocument &doc) {
    // The path is absolute, so the signature must be the root element of the document. The
    // properties come in document order, and the tests use their positions as indexes.
    return doc.select(
        "/ds:Signature/ds:Object/xades:QualifyingProperties/xades:UnsignedProperties/"
        "xades:UnsignedSignatureProperties/*");
}

std::vector<std::string> localNames(const std::vector<xmlNodePtr> &nodes) {
    std::vector<std::string> names;
    // libxml2 keeps the name without its namespace prefix, so the expected lists do not depend on
    // the prefixes the signer chose.
    for (auto *node : nodes) names.emplace_back(reinterpret_cast<const char *>(node->name));
    return names;
}

void expectArchiveTimeStampCovers(const XmlDocument &doc, const std::vector<xmlNode *> &properties, std::size_t at);

// Signs a binary file as XAdES at LT and LTA. xmlsec1 verifies the signature, then the unsigned
// properties are read through libxml2: their names and order first, as the later checks index into
// them, then the embedded certificates, the CRL and the OCSP answer. At LTA the archive timestamp
// is checked against data canonicalised here.
TEST_F(LongTermSigningTest, XadesLevelsCarryValuesAndAnArchiveTimeStamp) {
    test::LocalTsa tsa;
    const auto input = dir / "data.bin";
    // XML 1.0 does not allow the character 0x05, so these 50,003 bytes cannot stand in the
    // document as plain text.
    test::writeFile(input, std::string(50'000, '\x05') + "son");
    const std::vector<LevelCase> cases = {
        {SignatureLevel::baseline_lt, SignatureLevel::baseline_lt, {}},
        {SignatureLevel::baseline_lta, SignatureLevel::baseline_lta, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(core::name(c.asked));
        auto result =
            provider(tsa).sign(request(input, core::SignatureType::xades, c.asked), core::SecureString("1234"));
        ASSERT_TRUE(result.isSuccess()) << result.exception().message();
        EXPECT_EQ(result.value().level, c.made);
        EXPECT_EQ(result.value().warnings, c.warnings);
        const auto &output = result.value().outputPath;

        const auto v = xmlsecVerify(output);
        EXPECT_EQ(v.exitCode, 0) << v.err;

        const XmlDocument doc(output);
        const auto properties = unsignedSignatureProperties(doc);
        const auto names = localNames(properties);
        const bool archived = c.made == SignatureLevel::baseline_lta;
        std::vector<std::string> expected{"SignatureTimeStamp", "CertificateValues", "RevocationValues"};
        if (archived) expected.emplace_back("ArchiveTimeStamp");
        // An ASSERT, since properties[1], [2] and [3] below mean CertificateValues,
        // RevocationValues and ArchiveTimeStamp just as long as this list holds.
        ASSERT_EQ(names, expected);

        std::vector<std::string> certs;
        for (auto *node : doc.select("xades:EncapsulatedX509Certificate", properties[1])) {
            // xmlNodeGetContent() returns a copy that the caller owns and must give back through
            // xmlFree, which the pointer does at the end of each pass.
            std::unique_ptr<xmlChar, decltype(xmlFree)> text(xmlNodeGetContent(node), xmlFree);
            certs.push_back(core::toString(*crypto::base64Decode(reinterpret_cast<const char *>(text.get()))));
        }
        EXPECT_EQ(certs, (std::vector<std::string>{core::toString(env->signer.der), core::toString(env->inter.der),
                                                   core::toString(env->root.der)}));
        EXPECT_EQ(core::toString(
                      *crypto::base64Decode(doc.text(properties[2], "xades:CRLValues/xades:EncapsulatedCRLValue"))),
                  env->routes.at("/root.crl"));
        EXPECT_EQ(doc.select("xades:OCSPValues/xades:EncapsulatedOCSPValue", properties[2]).size(), 1u);
        if (!archived) continue;

        expectArchiveTimeStampCovers(doc, properties, 3);
    }
}

// The unsigned signature property `at` is an ArchiveTimeStamp whose token (checked by openssl)
// covers what libxml2 canonicalises: the references' data (inclusive, as a reference without
// transforms is turned into octets), then SignedInfo, SignatureValue, KeyInfo and the properties
// before it (exclusive, as the stamp names).
void expectArchiveTimeStampCovers(const XmlDocument &doc, const std::vector<xmlNode *> &properties, std::size_t at) {
    // An ASSERT that fails returns from this helper alone, and the calling test carries on.
    // GoogleTest permits ASSERT in functions that return void, which is why this one does.
    ASSERT_LT(at, properties.size());
    EXPECT_EQ(doc.text(properties[at], "ds:CanonicalizationMethod/@Algorithm"),
              "http://www.w3.org/2001/10/xml-exc-c14n#");
    std::string covered;
    // The order counts, as the pieces are joined before hashing: the signed properties, then the
    // data object. Exactly one Object may carry an Id, so the second path cannot pick up another
    // one unnoticed.
    for (const char *path : {"/ds:Signature/ds:Object/xades:QualifyingProperties/xades:SignedProperties",
                             "/ds:Signature/ds:Object[@Id]"}) {
        const auto node = doc.select(path);
        ASSERT_EQ(node.size(), 1u) << path;
        covered += doc.canonical(node[0], XML_C14N_1_0);
    }
    for (const char *path :
         {"/ds:Signature/ds:SignedInfo", "/ds:Signature/ds:SignatureValue", "/ds:Signature/ds:KeyInfo"}) {
        covered += doc.canonical(doc.select(path).at(0), XML_C14N_EXCLUSIVE_1_0);
    }
    // With `at` = 3 this takes in SignatureTimeStamp, CertificateValues and RevocationValues.
    // After a renewal it takes in the older ArchiveTimeStamp too, which is how a new stamp
    // protects the one before it.
    for (std::size_t i = 0; i < at; ++i) covered += doc.canonical(properties[i], XML_C14N_EXCLUSIVE_1_0);
    const auto token = crypto::base64Decode(doc.text(properties[at], "xades:EncapsulatedTimeStamp"));
    ASSERT_TRUE(token);
    std::string openssl;
    EXPECT_TRUE(test::opensslVerifiesToken(
        *token, crypto::Hasher::digest(core::HashAlgorithm::sha256, core::asBytes(covered)), openssl))
        << openssl;
}

// The SHA-256 of `bytes` as `openssl dgst` computes it.
std::string opensslSha256(const fs::path &folder, const std::string &bytes) {
    // The same scratch file is written over by each call. With -binary openssl prints the 32 raw
    // bytes, which compare directly with a digest found in DER or decoded from Base64.
    const auto file = folder / "digest-input.bin";
    test::writeFile(file, bytes);
    const auto r = test::runProcess({"openssl", "dgst", "-sha256", "-binary", file.string()});
    if (r.exitCode != 0) throw std::runtime_error("openssl dgst: " + r.err);
    return r.out;
}

// `bytes` written to a file and parsed by `openssl asn1parse`.
std::vector<Asn1Line> asn1parseBytes(const fs::path &folder, const std::string &bytes) {
    // Offsets in the result count from the start of `bytes`. When a part of a larger structure is
    // parsed this way, its elements have to be cut from that part and not from the larger one.
    const auto file = folder / "asn1parse-input.der";
    test::writeFile(file, bytes);
    return asn1parse(file);
}

// The parts of an OCSPResponse the references name, read by openssl asn1parse.
struct OcspParts {
    std::string basic;        // the BasicOCSPResponse
    std::string responderId;  // as encoded
    std::string producedAt;   // as encoded
};
// Needs a successful response, as one with just an error status has no response bytes to go into.
// The first parse reaches the OCTET STRING that holds the BasicOCSPResponse; that is parsed a
// second time because asn1parse does not open it.
OcspParts ocspParts(const fs::path &folder, const std::string &response) {
    const auto outer = asn1parseBytes(folder, response);
    // Step by step: child 1 of the response is the explicit [0] after the status, its one child is
    // the ResponseBytes, and that holds the type at 0 and the OCTET STRING at 1.
    const auto bytes = childrenOf(outer, childrenOf(outer, childrenOf(outer, outer[0])[1])[0]);
    OcspParts out;
    out.basic = bytes[1].content(response);
    const auto basic = asn1parseBytes(folder, out.basic);
    const auto data = childrenOf(basic, childrenOf(basic, basic[0])[0]);
    // The version is an explicit [0] that DER leaves out when it has its default value. The
    // responder ID is tagged [1] or [2], so it cannot be taken for it.
    const std::size_t first = data[0].text.starts_with("cont [ 0 ]") ? 1 : 0;
    out.responderId = data[first].bytes(out.basic);
    out.producedAt = data[first + 1].bytes(out.basic);
    return out;
}

// A certificate's or CRL's issuer Name as encoded, and a certificate's serial INTEGER, found by
// openssl asn1parse: the issuer is the SEQUENCE just before the validity (a certificate) or the
// thisUpdate (a CRL).
struct IssuedBy {
    // `time` is filled for a CRL and stays empty for a certificate. `serial` has a meaning for a
    // certificate alone: in a CRL the first INTEGER is the version.
    std::string issuer, serial, time;
};
IssuedBy issuedBy(const fs::path &folder, const std::string &der) {
    const auto all = asn1parseBytes(folder, der);
    const auto tbs = childrenOf(all, childrenOf(all, all[0])[0]);
    IssuedBy out;
    // In a version 3 certificate the fields are version, serial, algorithm, issuer, validity, so
    // the loop stops at 4 and takes 3. In a version 2 CRL they are version, algorithm, issuer,
    // thisUpdate, so it stops at 3 and takes 2. Starting at 1 keeps i - 1 valid.
    for (std::size_t i = 1; i < tbs.size(); ++i) {
        const bool crlTime = tbs[i].text.starts_with("UTCTIME") || tbs[i].text.starts_with("GENERALIZEDTIME");
        // A validity is told from the algorithm and the issuer by its first child: theirs are an
        // OBJECT and a SET. A validity that begins with a GENERALIZEDTIME is not recognised, so
        // the certificates passed in must use UTCTIME there.
        const bool validity = tbs[i].text.starts_with("SEQUENCE") && !childrenOf(all, tbs[i]).empty() &&
                              childrenOf(all, tbs[i])[0].text.starts_with("UTCTIME");
        if (!crlTime && !validity) continue;
        out.issuer = tbs[i - 1].bytes(der);
        if (crlTime) out.time = tbs[i].bytes(der);
        // A CRL's nextUpdate follows its thisUpdate and would match as well, so the search must
        // end at the first hit.
        break;
    }
    for (const auto &field : tbs) {
        // A certificate's version sits inside an explicit [0], one level deeper, so the first
        // INTEGER at this level is the serial number.
        if (field.text.starts_with("INTEGER")) {
            out.serial = field.bytes(der);
            break;
        }
    }
    return out;
}

std::string attributeType(const Asn1Line &oid) {
    // asn1parse prints "OBJECT", padding, a colon and then the name, so "OBJECT
    // :id-smime-aa-timeStampToken" gives the part after the colon.
    return oid.text.substr(oid.text.find(':') + 1);
}

// Signs at levels C, X and XL, where each level adds attributes to those of the one before. For
// each result the test takes the attributes apart with asn1parse: first their order, then the
// references against digests, issuers and serials worked out by openssl, then the timestamp over
// the references, then the embedded values. The project's own parser is run on the same file and
// must cut out the same bytes.
TEST_F(LongTermSigningTest, CadesExtendedLevelsReferenceTimestampAndCarryTheirValidationData) {
    test::LocalTsa tsa;
    const auto input = dir / "sozlesme.txt";
    test::writeFile(input, "Taraflar \xC5\x9Fu maddelerde anla\xC5\x9Ft\xC4\xB1.\n");
    const std::vector<std::string> c{"id-smime-aa-timeStampToken", "id-smime-aa-ets-CertificateRefs",
                                     "id-smime-aa-ets-RevocationRefs"};
    auto x = c;
    x.emplace_back("id-smime-aa-ets-escTimeStamp");
    // The values come after the timestamp, which covers the signature and the references but not
    // the values added later.
    auto xl = x;
    xl.emplace_back("id-smime-aa-ets-certValues");
    xl.emplace_back("id-smime-aa-ets-revocationValues");
    const std::vector<std::pair<SignatureLevel, std::vector<std::string>>> cases = {
        {SignatureLevel::extended_c, c}, {SignatureLevel::extended_x, x}, {SignatureLevel::extended_xl, xl}};
    const auto crl = env->routes.at("/root.crl");
    for (const auto &[level, attributes] : cases) {
        SCOPED_TRACE(core::name(level));
        std::vector<std::string> answers;
        // Keeps the OCSP answers the signing received. The references hash those very bytes, and a
        // second query to the responder could bring an answer with another producedAt.
        auto result = signKeepingOcspAnswers(tsa, input, core::SignatureType::cades, level, answers);
        ASSERT_TRUE(result.isSuccess()) << result.exception().message();
        EXPECT_EQ(result.value().level, level);
        // GoogleTest evaluates what follows << just when the check fails, so front() is not called
        // on an empty list.
        EXPECT_TRUE(result.value().warnings.empty()) << result.value().warnings.front();
        ASSERT_EQ(answers.size(), 1u) << "the signer's status, from its OCSP responder";
        const fs::path p7s = result.value().outputPath;

        const auto verify = opensslCmsVerify(p7s, input);
        EXPECT_EQ(verify.exitCode, 0) << verify.err;

        const auto der = test::readFile(p7s);
        const auto all = asn1parse(p7s);
        // The number of SignedData fields depends on which optional ones are present. The signer
        // infos are the last field in either case, so they are taken from the back.
        const auto fields = childrenOf(all, childrenOf(all, childrenOf(all, all[0])[1])[0]);
        const auto signerInfo = childrenOf(all, childrenOf(all, fields.back())[0]);
        ASSERT_EQ(signerInfo.size(), 7u);
        const auto unsignedAttributes = childrenOf(all, signerInfo[6]);
        std::vector<std::string> types;
        std::vector<Asn1Line> values;
        for (const auto &a : unsignedAttributes) {
            const auto parts = childrenOf(all, a);
            types.push_back(attributeType(parts[0]));
            // `types` and `values` stay in step: values[1] and values[2] are the two reference
            // attributes, values[3] the timestamp, values[4] and values[5] the embedded data. An
            // attribute holds its type and a SET, of which the first value is taken.
            values.push_back(childrenOf(all, parts[1]).at(0));
        }
        ASSERT_EQ(types, attributes) << "the attributes, in the order they build on each other";

        // complete-certificate-references: the intermediate and the root, by hash and IssuerSerial.
        const auto certIds = childrenOf(all, values[1]);
        // The path has three certificates, but the signer's own is not among the references.
        ASSERT_EQ(certIds.size(), 2u);
        const std::vector<const test::TestCert *> authorities{&env->inter, &env->root};
        for (std::size_t i = 0; i < 2; ++i) {
            const auto cert = core::toString(authorities[i]->der);
            const auto id = childrenOf(all, certIds[i]);
            // The hash is a SEQUENCE of an algorithm and an OCTET STRING, so hash[0] leads to the
            // algorithm's OID and hash[1] holds the digest itself.
            const auto hash = childrenOf(all, id[0]);
            EXPECT_NE(childrenOf(all, hash[0])[0].text.find("sha256"), std::string::npos) << hash[0].text;
            EXPECT_EQ(hash[1].content(der), opensslSha256(dir.path(), cert));
            const auto issuerSerial = childrenOf(all, id[1]);
            // The issuer is wrapped twice, in a list of general names and in the explicit tag of a
            // directory name. Both are peeled off to reach the Name that can be compared with the
            // certificate's own bytes.
            const auto directoryName = childrenOf(all, childrenOf(all, issuerSerial[0])[0])[0];
            const auto expected = issuedBy(dir.path(), cert);
            EXPECT_EQ(directoryName.bytes(der), expected.issuer);
            EXPECT_EQ(issuerSerial[1].bytes(der), expected.serial);
        }

        // complete-revocation-references: the signer's OCSP answer, the intermediate's CRL, and
        // nothing for the root, in the order of the certificates.
        const auto refs = childrenOf(all, values[2]);
        // One entry for each certificate of the path, signer included, although the certificate
        // references leave the signer out.
        ASSERT_EQ(refs.size(), 3u);
        const auto ocsp = ocspParts(dir.path(), answers.front());
        const auto signerRef = childrenOf(all, refs[0]);
        ASSERT_EQ(signerRef.size(), 1u);
        EXPECT_TRUE(signerRef[0].text.starts_with("cont [ 1 ]")) << signerRef[0].text;
        // Below the [1] tag come the list's wrapper, the list of answers and its first entry. That
        // entry's children are the identifier at 0 and the hash at 1.
        const auto ocspId = childrenOf(all, childrenOf(all, childrenOf(all, childrenOf(all, signerRef[0])[0])[0])[0]);
        const auto identifier = childrenOf(all, ocspId[0]);
        EXPECT_EQ(identifier[0].bytes(der), ocsp.responderId);
        EXPECT_EQ(identifier[1].bytes(der), ocsp.producedAt);
        // The digest is over the BasicOCSPResponse, not the whole response with its status. XAdES,
        // tested further down, hashes the whole answer.
        EXPECT_EQ(childrenOf(all, ocspId[1])[1].content(der), opensslSha256(dir.path(), ocsp.basic));
        const auto interRef = childrenOf(all, refs[1]);
        ASSERT_EQ(interRef.size(), 1u);
        EXPECT_TRUE(interRef[0].text.starts_with("cont [ 0 ]")) << interRef[0].text;
        // The nesting is the same as for OCSP, but the entry's fields come the other way round:
        // the hash is at 0 and the identifier at 1.
        const auto crlId = childrenOf(all, childrenOf(all, childrenOf(all, childrenOf(all, interRef[0])[0])[0])[0]);
        EXPECT_EQ(childrenOf(all, crlId[0])[1].content(der), opensslSha256(dir.path(), crl));
        const auto crlIdentifier = childrenOf(all, crlId[1]);
        const auto crlIssued = issuedBy(dir.path(), crl);
        EXPECT_EQ(crlIdentifier[0].bytes(der), crlIssued.issuer);
        EXPECT_EQ(crlIdentifier[1].bytes(der), crlIssued.time);
        // An empty SEQUENCE holds the root's place, so that the entries still line up with the
        // certificates.
        EXPECT_EQ(refs[2].length, 0u);

        const auto parsed = cms::CmsParser::parse(core::asBytes(der)).signerInfos.at(0);
        // The parser must hand out the attribute values with their own tag and length, exactly as
        // openssl delimits them.
        EXPECT_EQ(parsed.completeCertificateRefs, core::toBytes(values[1].bytes(der)));
        EXPECT_EQ(parsed.completeRevocationRefs, core::toBytes(values[2].bytes(der)));
        // Level C ends with the references, so there must be no timestamp over them and values[3]
        // does not exist.
        if (level == SignatureLevel::extended_c) {
            EXPECT_FALSE(parsed.escTimestampToken);
            continue;
        }

        // The CAdES-C-time-stamp covers the signature value and the three attributes before it,
        // each without its own tag and length.
        std::string covered = signerInfo[5].content(der);
        for (std::size_t i = 0; i < 3; ++i) covered += unsignedAttributes[i].content(der);
        const auto token = values[3].bytes(der);
        std::string openssl;
        EXPECT_TRUE(test::opensslVerifiesToken(core::toBytes(token), core::toBytes(opensslSha256(dir.path(), covered)),
                                               openssl))
            << openssl;
        EXPECT_EQ(parsed.escTimestampToken, core::toBytes(token));
        // The parser's idea of the covered bytes is compared with the one built here, since a
        // verifier computes the token's digest from it.
        EXPECT_EQ(parsed.escTimestampCovered, core::toBytes(covered));
        if (level == SignatureLevel::extended_x) continue;

        // certificate-values: what the references name; revocation-values: the CRL and the OCSP
        // answer as a BasicOCSPResponse.
        std::vector<std::string> certificates;
        for (const auto &e : childrenOf(all, values[4])) certificates.push_back(e.bytes(der));
        // As with the references, the signer's certificate is not repeated here; the XAdES
        // counterpart does hold it.
        EXPECT_EQ(certificates,
                  (std::vector<std::string>{core::toString(env->inter.der), core::toString(env->root.der)}));
        const auto revocationValues = childrenOf(all, values[5]);
        ASSERT_EQ(revocationValues.size(), 2u);
        EXPECT_TRUE(revocationValues[0].text.starts_with("cont [ 0 ]"));
        EXPECT_TRUE(revocationValues[1].text.starts_with("cont [ 1 ]"));
        // Each tag wraps a list: the inner call reaches the list and the outer one its items.
        const auto crls = childrenOf(all, childrenOf(all, revocationValues[0])[0]);
        const auto basics = childrenOf(all, childrenOf(all, revocationValues[1])[0]);
        ASSERT_EQ(crls.size(), 1u);
        ASSERT_EQ(basics.size(), 1u);
        EXPECT_EQ(crls[0].bytes(der), crl);
        EXPECT_EQ(basics[0].bytes(der), ocsp.basic);
        ASSERT_TRUE(parsed.certificateValues);
        EXPECT_EQ(parsed.certificateValues->size(), 2u);
        EXPECT_EQ(parsed.crlValues, (std::vector<core::Bytes>{core::toBytes(crl)}));
        EXPECT_EQ(parsed.ocspValues, (std::vector<core::Bytes>{core::toBytes(ocsp.basic)}));
    }
}

// An X509IssuerName-style text of a certificate field, as openssl prints it (RFC 2253 order).
std::string opensslName(const test::TestCert &cert, const char *field) {
    const auto r =
        test::runProcess({"openssl", "x509", "-noout", field, "-nameopt", "RFC2253", "-in", cert.pemFile.string()});
    // The output looks like "issuer=CN=Long Term Root" and a newline. Cutting at the first "="
    // keeps the ones inside the name, and the loop drops the line end so that the text can be
    // compared with an element's content.
    auto text = r.out.substr(r.out.find('=') + 1);
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    return text;
}

std::string opensslDecimalSerial(const test::TestCert &cert) {
    // openssl prints "serial=" and hex digits, while XML signatures write the serial in decimal:
    // "serial=1000" has to become "4096". A serial can be longer than a machine integer, hence the
    // big number.
    const auto r = test::runProcess({"openssl", "x509", "-noout", "-serial", "-in", cert.pemFile.string()});
    auto hex = r.out.substr(r.out.find('=') + 1);
    while (!hex.empty() && hex.back() == '\n') hex.pop_back();
    // BN_hex2bn() allocates the number because the pointer starts out null, and `value` then owns
    // it. The decimal text is a separate allocation, freed by hand once it is copied into `out`.
    BIGNUM *raw = nullptr;
    BN_hex2bn(&raw, hex.c_str());
    const crypto::BignumPtr value(raw);
    char *dec = BN_bn2dec(value.get());
    std::string out(dec);
    OPENSSL_free(dec);
    return out;
}

// The fourth unsigned signature property is a SigAndRefsTimeStamp whose token (checked by openssl)
// covers what libxml2 canonicalises as the stamp names: SignatureValue, the signature timestamp and
// both references. Gives the token, and what it covers in `covered`.
core::Bytes expectSigAndRefsTimeStampCovers(const XmlDocument &doc, const std::vector<xmlNode *> &properties,
                                            const fs::path &scratch, std::string &covered) {
    // A function that returns a value cannot use ASSERT, so the failure is recorded first and an
    // empty token is returned before properties[3] is touched.
    EXPECT_GE(properties.size(), 4u);
    if (properties.size() < 4) return {};
    EXPECT_EQ(doc.text(properties[3], "ds:CanonicalizationMethod/@Algorithm"),
              "http://www.w3.org/2001/10/xml-exc-c14n#");
    // Assigned and not appended, so whatever `covered` held before the call is dropped.
    // SignatureValue must come first; the three properties follow in document order.
    covered = doc.canonical(doc.select("/ds:Signature/ds:SignatureValue").at(0), XML_C14N_EXCLUSIVE_1_0);
    for (std::size_t i = 0; i < 3; ++i) covered += doc.canonical(properties[i], XML_C14N_EXCLUSIVE_1_0);
    const auto token = crypto::base64Decode(doc.text(properties[3], "xades:EncapsulatedTimeStamp"));
    EXPECT_TRUE(token);
    if (!token) return {};
    std::string openssl;
    EXPECT_TRUE(test::opensslVerifiesToken(*token, core::toBytes(opensslSha256(scratch, covered)), openssl)) << openssl;
    return *token;
}

// The XAdES counterpart of the CAdES test for C, X and XL. The expected property lists again grow
// from level to level, and the references are compared with what openssl says of the certificates,
// the CRL and the kept OCSP answer. The file is then read by the project's verifier, which must
// find no problem and report the same references, token and covered bytes.
TEST_F(LongTermSigningTest, XadesExtendedLevelsReferenceTimestampAndCarryTheirValidationData) {
    test::LocalTsa tsa;
    const auto input = dir / "beyanname.xml";
    // The literal is split because a hex escape takes in as many hex digits as follow it: the "de"
    // of the next word would otherwise become part of \xB6.
    test::writeFile(input,
                    "<beyan tutar=\"1200\">\xC3\xB6"
                    "deme</beyan>");
    const std::vector<std::string> c{"SignatureTimeStamp", "CompleteCertificateRefs", "CompleteRevocationRefs"};
    auto x = c;
    x.emplace_back("SigAndRefsTimeStamp");
    auto xl = x;
    xl.emplace_back("CertificateValues");
    xl.emplace_back("RevocationValues");
    const std::vector<std::pair<SignatureLevel, std::vector<std::string>>> cases = {
        {SignatureLevel::extended_c, c}, {SignatureLevel::extended_x, x}, {SignatureLevel::extended_xl, xl}};
    for (const auto &[level, expected] : cases) {
        SCOPED_TRACE(core::name(level));
        std::vector<std::string> answers;
        auto result = signKeepingOcspAnswers(tsa, input, core::SignatureType::xades, level, answers);
        ASSERT_TRUE(result.isSuccess()) << result.exception().message();
        EXPECT_EQ(result.value().level, level);
        EXPECT_TRUE(result.value().warnings.empty()) << result.value().warnings.front();
        ASSERT_EQ(answers.size(), 1u);
        const auto &output = result.value().outputPath;

        const auto v = xmlsecVerify(output);
        EXPECT_EQ(v.exitCode, 0) << v.err;

        const XmlDocument doc(output);
        const auto properties = unsignedSignatureProperties(doc);
        const auto names = localNames(properties);
        ASSERT_EQ(names, expected);

        // The intermediate and the root, by digest, issuer and serial as openssl reads them.
        const auto certs = doc.select("xades:CertRefs/xades:Cert", properties[1]);
        ASSERT_EQ(certs.size(), 2u);
        const std::vector<const test::TestCert *> authorities{&env->inter, &env->root};
        // XAdES states the issuer as text and the serial as a decimal number, so the values to
        // compare with come from openssl's printed form and not from DER.
        for (std::size_t i = 0; i < 2; ++i) {
            const auto &cert = *authorities[i];
            EXPECT_EQ(doc.text(certs[i], "xades:CertDigest/ds:DigestMethod/@Algorithm"),
                      "http://www.w3.org/2001/04/xmlenc#sha256");
            EXPECT_EQ(core::toString(*crypto::base64Decode(doc.text(certs[i], "xades:CertDigest/ds:DigestValue"))),
                      opensslSha256(dir.path(), core::toString(cert.der)));
            EXPECT_EQ(doc.text(certs[i], "xades:IssuerSerial/ds:X509IssuerName"), opensslName(cert, "-issuer"));
            EXPECT_EQ(doc.text(certs[i], "xades:IssuerSerial/ds:X509SerialNumber"), opensslDecimalSerial(cert));
        }

        // The root's CRL by digest and issuer; the signer's OCSP answer by responder and digest.
        const auto crl = env->routes.at("/root.crl");
        EXPECT_EQ(core::toString(*crypto::base64Decode(
                      doc.text(properties[2], "xades:CRLRefs/xades:CRLRef/xades:DigestAlgAndValue/ds:DigestValue"))),
                  opensslSha256(dir.path(), crl));
        // The CRL covers the intermediate but was issued by the root, so it is the root's subject
        // that has to appear.
        EXPECT_EQ(doc.text(properties[2], "xades:CRLRefs/xades:CRLRef/xades:CRLIdentifier/xades:Issuer"),
                  opensslName(env->root, "-subject"));
        // The digest is over the complete OCSP response as it was received, unlike in CAdES, where
        // it is over the BasicOCSPResponse inside.
        EXPECT_EQ(core::toString(*crypto::base64Decode(
                      doc.text(properties[2], "xades:OCSPRefs/xades:OCSPRef/xades:DigestAlgAndValue/ds:DigestValue"))),
                  opensslSha256(dir.path(), answers.front()));
        // The intermediate answers for its own certificates, so the responder is named by the
        // intermediate's subject.
        EXPECT_EQ(
            doc.text(properties[2], "xades:OCSPRefs/xades:OCSPRef/xades:OCSPIdentifier/xades:ResponderID/xades:ByName"),
            opensslName(env->inter, "-subject"));

        const auto verified = xml::XadesVerifier::verifyFile(output);
        EXPECT_TRUE(verified.problems.empty()) << verified.problems.front().text;
        EXPECT_TRUE(verified.hasCompleteCertificateRefs && verified.hasCompleteRevocationRefs);
        EXPECT_EQ(verified.certificateRefs.size(), 2u);
        ASSERT_EQ(verified.ocspRefs.size(), 1u);
        EXPECT_EQ(core::toString(verified.ocspRefs[0].digest), opensslSha256(dir.path(), answers.front()));
        if (level == SignatureLevel::extended_c) {
            EXPECT_TRUE(verified.sigAndRefsTimestamps.empty());
            continue;
        }

        std::string covered;
        const auto token = expectSigAndRefsTimeStampCovers(doc, properties, dir.path(), covered);
        ASSERT_EQ(verified.sigAndRefsTimestamps.size(), 1u);
        EXPECT_EQ(verified.sigAndRefsTimestamps[0].token, token);
        // The verifier has to canonicalise to the same bytes as libxml2 does here. A difference
        // would make it reject a good timestamp.
        EXPECT_EQ(core::toString(verified.sigAndRefsTimestamps[0].covered), covered);
        if (level == SignatureLevel::extended_x) continue;

        // Three certificates, although the references name two: the signer's own is included in
        // the values.
        EXPECT_EQ(doc.select("xades:EncapsulatedX509Certificate", properties[4]).size(), 3u);
        EXPECT_EQ(core::toString(
                      *crypto::base64Decode(doc.text(properties[5], "xades:CRLValues/xades:EncapsulatedCRLValue"))),
                  crl);
        EXPECT_EQ(core::toString(
                      *crypto::base64Decode(doc.text(properties[5], "xades:OCSPValues/xades:EncapsulatedOCSPValue"))),
                  answers.front());
    }
}

// Verifies CAdES signatures with the network closed off, so that the embedded data is all there is
// to judge revocation by. LT is judged now, LTA at a moment after the signer's certificate has
// expired, and both must be valid with a warning that says on what ground. A T signature has no
// such data and must come out as indeterminate, which is neither valid nor a finding against the
// signature.
TEST_F(LongTermSigningTest, CadesVerifiesFromItsEmbeddedDataOfflineAndAfterTheSignerExpired) {
    test::LocalTsa tsa;
    const auto input = dir / "invoice.txt";
    test::writeFile(input, "<fatura no=\"7\"/>");
    // 24 * 365 * 2 = 17,520 hours, about two years from now.
    const auto later = core::nowUtc() + std::chrono::hours(24 * 365 * 2);  // the signer expires within a year
    struct Case {
        SignatureLevel level;
        // The time handed to the verifier as its present, so expiry can be tested without touching
        // the clock.
        core::DateTime verifiedAt;
        core::VerificationStatus status;
        std::string warning;  // a text one of the warnings contains
    };
    const std::vector<Case> cases = {
        {SignatureLevel::baseline_lt, core::nowUtc(), core::VerificationStatus::valid,
         "The revocation status comes from the validation data embedded in the signature (OCSP), as the network did "
         "not answer."},
        {SignatureLevel::baseline_lta, later, core::VerificationStatus::valid,
         "The signer's certificate has expired since the signature was made; it was judged at "},
        // Without embedded data (not even the intermediate) there is nothing to judge revocation by.
        {SignatureLevel::baseline_t, core::nowUtc(), core::VerificationStatus::indeterminate,
         "Revocation must be checked for a valid verdict, and it could not be."},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(core::name(c.level));
        auto signed_ =
            provider(tsa).sign(request(input, core::SignatureType::cades, c.level), core::SecureString("1234"));
        ASSERT_TRUE(signed_.isSuccess()) << signed_.exception().message();
        const auto v =
            verifyOffline(input, fs::path(signed_.value().outputPath), core::SignatureType::cades, c.verifiedAt);
        // Warnings and errors go into one text, so the search below finds the sentence in either
        // list, and a failed check prints everything the verifier said.
        std::string said;
        for (const auto &w : v.warnings) said += w + "\n";
        for (const auto &e : v.errors) said += "error: " + e + "\n";
        EXPECT_EQ(v.status, c.status) << said;
        EXPECT_NE(said.find(c.warning), std::string::npos) << said;
    }
}

// A timestamped signature made earlier is raised to LT and then to LTA, and LTA is renewed: each
// step adds to what is there, and the signature stays valid for the independent validators.
TEST_F(LongTermSigningTest, ExtendingRaisesTimestampedSignaturesAndRenewsArchiveTimestamps) {
    test::LocalTsa tsa;
    const auto context = extensionContext(tsa);
    const auto text = dir / "note.txt";
    test::writeFile(text, "uzun s\xC3\xBCreli");
    auto cades = provider(tsa).sign(request(text, core::SignatureType::cades, SignatureLevel::baseline_t),
                                    core::SecureString("1234"));
    auto pades = provider(tsa).sign(
        request(pdfCopy("classic-pdftex.pdf"), core::SignatureType::pades, SignatureLevel::baseline_t),
        core::SecureString("1234"));
    ASSERT_TRUE(cades.isSuccess() && pades.isSuccess());
    const fs::path p7s = cades.value().outputPath, pdf = pades.value().outputPath;

    // LTA stands twice on purpose: the first time it raises the LT signature, the second time it
    // renews the archive timestamp.
    const std::vector<SignatureLevel> steps{SignatureLevel::baseline_lt, SignatureLevel::baseline_lta,
                                            SignatureLevel::baseline_lta};
    for (std::size_t i = 0; i < steps.size(); ++i) {
        SCOPED_TRACE(i);
        // No archive timestamp after the LT step, then one more with each LTA step, so the count
        // equals i: 0, 1, 2.
        const int archives = i == 0 ? 0 : static_cast<int>(i);
        // The signature file is changed in place, so each step starts from the result of the one
        // before. A detached CAdES signature needs the signed file as well; for the PDF below the
        // second path is empty.
        auto extended = extendSignatureFile(text, p7s, steps[i], context);
        ASSERT_TRUE(extended.isSuccess()) << extended.exception().message();
        EXPECT_EQ(extended.value().level, steps[i]);
        const auto verify = opensslCmsVerify(p7s, text);
        EXPECT_EQ(verify.exitCode, 0) << verify.err;
        const auto printed = opensslCmsPrint(p7s);
        // Still three after the third step: extending again must not store certificates that are
        // already there.
        EXPECT_EQ(occurrences(printed, "cert_info:"), 3);
        EXPECT_EQ(occurrences(printed, "0.4.0.1733.2.4"), archives);

        extended = extendSignatureFile(pdf, std::nullopt, steps[i], context);
        ASSERT_TRUE(extended.isSuccess()) << extended.exception().message();
        const auto bytes = test::readFile(pdf);
        // Each step appends an update with a new store, and the older ones stay in the file's
        // bytes: 1, 2, then 3. Replacing an earlier one would break the timestamps that cover it.
        EXPECT_EQ(occurrences(bytes, "/Type /DSS"), static_cast<int>(i) + 1);
        EXPECT_EQ(occurrences(bytes, "/SubFilter /ETSI.RFC3161"), archives);
        const auto check = test::runProcess({"qpdf", "--check", pdf.string()});
        EXPECT_EQ(check.exitCode, 0) << check.out << check.err;
        const auto sig = test::runProcess({"pdfsig", pdf.string()});
        EXPECT_NE(sig.out.find("Signature is Valid."), std::string::npos) << sig.out << sig.err;
        if (archives > 0) {
            // The last signature is the timestamp this step added, so it is the newest token that
            // is checked each time.
            const auto stamp = lastSignature(bytes);
            std::string openssl;
            EXPECT_TRUE(test::opensslVerifiesToken(
                stamp.contents, crypto::Hasher::digest(core::HashAlgorithm::sha256, core::asBytes(stamp.signedBytes)),
                openssl))
                << openssl;
        }
    }
    // Nothing to extend in a PDF without a signature.
    const auto unsignedPdf = pdfCopy("xrefstream-luatex.pdf");
    // Kept to show that a refused call leaves the file's bytes as they were.
    const auto before = test::readFile(unsignedPdf);
    auto refused = extendSignatureFile(unsignedPdf, std::nullopt, SignatureLevel::baseline_lt, context);
    ASSERT_TRUE(refused.isFailure());
    EXPECT_NE(refused.exception().message().find("The PDF contains no signature."), std::string::npos)
        << refused.exception().message();
    EXPECT_EQ(test::readFile(unsignedPdf), before);
}

// A timestamped CAdES signature made earlier is raised to C, X and XL: the attributes of each level
// follow the signature timestamp, and the signature stays valid for openssl.
TEST_F(LongTermSigningTest, ExtendingRaisesTimestampedCadesToTheExtendedLevels) {
    test::LocalTsa tsa;
    const auto context = extensionContext(tsa);
    const auto text = dir / "karar.txt";
    test::writeFile(text, "Kurul karar\xC4\xB1 ekte.");
    // The last two numbers of the S/MIME attribute OIDs: 2.14 is the signature timestamp, 2.21 and
    // 2.22 the references, 2.25 the timestamp over them, 2.23 and 2.24 the values. 2.25 precedes
    // 2.23 because the order is that of adding, not of numbers.
    const std::vector<std::pair<SignatureLevel, std::vector<std::string>>> cases = {
        {SignatureLevel::extended_c, {"2.14", "2.21", "2.22"}},
        {SignatureLevel::extended_x, {"2.14", "2.21", "2.22", "2.25"}},
        {SignatureLevel::extended_xl, {"2.14", "2.21", "2.22", "2.25", "2.23", "2.24"}},
    };
    for (const auto &[level, arcs] : cases) {
        SCOPED_TRACE(core::name(level));
        // Each level starts from a fresh T signature, so XL is reached in one call and not by way
        // of C and X.
        auto cades = provider(tsa).sign(request(text, core::SignatureType::cades, SignatureLevel::baseline_t),
                                        core::SecureString("1234"));
        ASSERT_TRUE(cades.isSuccess()) << cades.exception().message();
        const fs::path p7s = cades.value().outputPath;
        auto extended = extendSignatureFile(text, p7s, level, context);
        ASSERT_TRUE(extended.isSuccess()) << extended.exception().message();
        EXPECT_EQ(extended.value().level, level);

        const auto verify = opensslCmsVerify(p7s, text);
        EXPECT_EQ(verify.exitCode, 0) << verify.err;
        const auto printed = opensslCmsPrint(p7s);
        // Signed attributes can have OIDs from the same arc and are printed earlier, so the search
        // has to start at the unsigned ones.
        const auto unsignedPart = printed.substr(printed.find("unsignedAttrs:"));
        std::vector<std::string> found;
        // From a line such as "object: id-smime-aa-timeStampToken (1.2.840.113549.1.9.16.2.14)" it
        // captures "2.14". The dots are escaped and the arc is spelled out, so OIDs from elsewhere
        // do not match.
        static const std::regex object(R"(object: [^(]*\(1\.2\.840\.113549\.1\.9\.16\.(2\.\d+)\))");
        for (std::sregex_iterator it(unsignedPart.begin(), unsignedPart.end(), object), end; it != end; ++it) {
            found.push_back((*it)[1]);
        }
        EXPECT_EQ(found, arcs) << unsignedPart.substr(0, 2000);
    }
}

// A timestamped XAdES document made earlier is raised in place: to LT, to LTA and LTA again (each
// archive timestamp over everything before it), and to XL; xmlsec1 still verifies it. What cannot
// be extended is refused, and the file stays as it was.
TEST_F(LongTermSigningTest, ExtendingRaisesATimestampedXadesDocument) {
    test::LocalTsa tsa;
    const auto context = extensionContext(tsa);
    const auto input = dir / "dilekce.txt";
    // Split for the hex escapes: the "e" after \xA7 would otherwise be read as a further digit of
    // it.
    test::writeFile(input,
                    "Dilek\xC3\xA7"
                    "e: ba\xC5\x9F"
                    "vuru ekte.\n");
    // Signs the same input anew at the given level. A failed signing is recorded and gives an
    // empty path, as ASSERT cannot be used in a lambda that returns a value. The test counts on a
    // separate file per call: `basic` is still extended after a later call has been made.
    const auto signXades = [&](SignatureLevel level) {
        auto made = provider(tsa).sign(request(input, core::SignatureType::xades, level), core::SecureString("1234"));
        EXPECT_TRUE(made.isSuccess()) << made.exception().message();
        return made.isSuccess() ? fs::path(made.value().outputPath) : fs::path();
    };
    const auto xml = signXades(SignatureLevel::baseline_t);
    ASSERT_FALSE(xml.empty());
    const std::vector<std::string> lt{"CertificateValues", "RevocationValues"};
    // What should be in the document, kept up to date step by step: 1 entry to start with, then 3
    // after LT, 6 after the first LTA and 9 after the second.
    std::vector<std::string> expected{"SignatureTimeStamp"};
    for (const auto level : {SignatureLevel::baseline_lt, SignatureLevel::baseline_lta, SignatureLevel::baseline_lta}) {
        SCOPED_TRACE(expected.size());
        auto extended = extendSignatureFile(xml, std::nullopt, level, context);
        ASSERT_TRUE(extended.isSuccess()) << extended.exception().message();
        EXPECT_EQ(extended.value().level, level);
        // Each step adds a new pair of values after the existing properties, even from LT to LTA.
        // What an archive timestamp covers must stay as it is, so nothing earlier may be replaced.
        expected.insert(expected.end(), lt.begin(), lt.end());
        if (level == SignatureLevel::baseline_lta) expected.emplace_back("ArchiveTimeStamp");
        const auto v = xmlsecVerify(xml.string());
        EXPECT_EQ(v.exitCode, 0) << v.err;
        const XmlDocument doc(xml);
        const auto properties = unsignedSignatureProperties(doc);
        ASSERT_EQ(localNames(properties), expected);
        // The newest CertificateValues holds the signer, the intermediate and the root.
        const auto values = std::find(expected.rbegin(), expected.rend(), "CertificateValues").base() - 1;
        EXPECT_EQ(doc.select("xades:EncapsulatedX509Certificate", properties[values - expected.begin()]).size(), 3u);
        // The newest stamp is the last property, and it must cover each one before it, older
        // archive timestamps included.
        if (level == SignatureLevel::baseline_lta) expectArchiveTimeStampCovers(doc, properties, expected.size() - 1);
    }

    const auto toXl = signXades(SignatureLevel::baseline_t);
    auto extended = extendSignatureFile(toXl, std::nullopt, SignatureLevel::extended_xl, context);
    ASSERT_TRUE(extended.isSuccess()) << extended.exception().message();
    EXPECT_EQ(extended.value().level, SignatureLevel::extended_xl);
    EXPECT_EQ(xmlsecVerify(toXl.string()).exitCode, 0);
    const XmlDocument doc(toXl);
    const auto properties = unsignedSignatureProperties(doc);
    ASSERT_EQ(localNames(properties),
              (std::vector<std::string>{"SignatureTimeStamp", "CompleteCertificateRefs", "CompleteRevocationRefs",
                                        "SigAndRefsTimeStamp", "CertificateValues", "RevocationValues"}));
    std::string covered;
    (void)expectSigAndRefsTimeStampCovers(doc, properties, dir.path(), covered);

    // Refused: a signature without a signature timestamp, and one whose signed data was changed.
    const auto basic = signXades(SignatureLevel::baseline_b);
    const auto changed = dir / "changed.xml";
    auto text = test::readFile(signXades(SignatureLevel::baseline_t));
    const auto data = text.find("RGlsZWvD");  // the Base64 of the document's first six bytes
    ASSERT_NE(data, std::string::npos);
    // "R" stands for 17 and "Q" for 16, so the first byte turns from "D" (0x44) into "@" (0x40).
    // The Base64 stays well formed, so the refusal has to come from the reference's digest and not
    // from decoding.
    text[data] = 'Q';
    test::writeFile(changed, text);
    const std::vector<std::pair<fs::path, std::string>> refusals{
        {basic,
         "The XAdES signature has no signature timestamp; only a signature at level T or above can be extended."},
        {changed, "The XAdES signature is not intact"},
    };
    for (const auto &[file, message] : refusals) {
        SCOPED_TRACE(file.filename().string());
        // Read before the call so that the last check can tell that the refusal came without a
        // write to the file.
        const auto before = test::readFile(file);
        auto refused = extendSignatureFile(file, std::nullopt, SignatureLevel::baseline_lt, context);
        ASSERT_TRUE(refused.isFailure());
        EXPECT_NE(refused.exception().message().find(message), std::string::npos) << refused.exception().message();
        EXPECT_EQ(test::readFile(file), before);
    }
}

// Asks for an LT signature while part of the validation data cannot be had: once without
// revocation servers, once without trusted certificates. The signing has to fail as a whole, with
// a message that names the cause, and must not fall back to a lower level or leave a file.
TEST_F(LongTermSigningTest, MissingValidationDataFailsTheSigningAndWritesNothing) {
    test::LocalTsa tsa;
    struct Case {
        std::string what;
        // Applied to the case's own provider after it is made and before it signs, so one case's
        // options do not reach the next.
        std::function<void(Pkcs11SigningProvider &)> setUp;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"responders down",
         [](Pkcs11SigningProvider &p) {
             // Issuers can still be fetched; no OCSP responder or CRL server answers.
             p.setValidationDataOptions({[] { return env->anchors; },
                                         [](const std::string &url, const core::Bytes *ocspRequest, auto timeout,
                                            std::size_t maxBytes) -> std::optional<core::Bytes> {
                                             // A request body marks an OCSP query and the ending
                                             // marks the CRL; nullopt stands for a server that
                                             // gave no answer. The caIssuers address fits neither
                                             // test and is fetched as usual, so the path can still
                                             // be built and the failure is about revocation alone.
                                             if (ocspRequest != nullptr || url.ends_with(".crl")) return std::nullopt;
                                             return net::fetchRevocationData(url, ocspRequest, timeout, maxBytes);
                                         }});
         },
         "no revocation information for \u201cLong Term Signer\u201d"},
        {"no anchors",
         [](Pkcs11SigningProvider &p) {
             // An empty list of trusted certificates: the path has nowhere to end, so the signing
             // stops before revocation comes into it.
             p.setValidationDataOptions({[] { return std::vector<core::CertificateInfo>{}; }});
         },
         "the signer's certificate path to a trusted certificate (no trusted certificates are configured."},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        auto p = provider(tsa);
        c.setUp(p);
        const auto req =
            request(pdfCopy("classic-pdftex.pdf"), core::SignatureType::pades, SignatureLevel::baseline_lt);
        auto result = p.sign(req, core::SecureString("1234"));
        ASSERT_TRUE(result.isFailure()) << result.value().outputPath;
        EXPECT_EQ(result.exception().kind(), core::AppException::Kind::signing);
        // The fixed opening and the case's own text are sought as one string, so the cause has to
        // follow directly after the general statement.
        EXPECT_NE(result.exception().message().find(
                      "The validation data of a long-term signature could not be obtained: " + c.message),
                  std::string::npos)
            << result.exception().message();
        // Only the input is there: no lower-level signature was left behind.
        EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator{}), 1);
    }
}

}  // namespace
}  // namespace tavrel::signing
