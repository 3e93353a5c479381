// Signature extraction from PDFs signed by our signer, by pdfsig and by podofosign, and the
// attacks on PDF signatures: gaps that hide unsigned bytes, ranges that do not reach the end of a
// revision, and updates appended after signing.
#include "pdf/pades_extractor.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <map>

#include "cms/cms_builder.hpp"
#include "cms/cms_oids.hpp"
#include "cms/cms_parser.hpp"
#include "core/hasher.hpp"
#include "openssl_test_signer.hpp"
#include "pdf/pades_helper.hpp"
#include "support/pdf_files.hpp"
#include "support/test_support.hpp"

namespace tavrel::pdf {
namespace {

namespace fs = std::filesystem;
using test::readFile;
using test::runProcess;
using test::TempDir;
using test::withUpdate;
using test::writeFile;

const fs::path dataFolder = fs::path(TAVREL_TEST_DATA) / "pdf";

core::DateTime signingTime() {
    return *core::fromUtcCalendar(core::CalendarTime{2026, 2, 3, 10, 0, 0});
}

// A one-page classic PDF: 1 catalog, 2 page tree, 3 page (with `pageExtra`), then `more` objects.
std::string classicPdf(const std::string &pageExtra, const std::vector<std::string> &more = {}) {
    std::vector<std::string> bodies = {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                                       "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200]" + pageExtra + " >>"};
    bodies.insert(bodies.end(), more.begin(), more.end());
    return test::classicPdf(bodies, "/Size " + std::to_string(bodies.size() + 1) + " /Root 1 0 R");
}

std::string streamObject(const std::string &data) {
    return "<< /Length " + std::to_string(data.size()) + " >>\nstream\n" + data + "\nendstream";
}

// The PDF with one of its ByteRange numbers replaced, in a field of the same width.
std::string withRangeNumber(std::string pdf, int index, std::uint64_t value) {
    const auto at = pdf.find("/ByteRange [") + 12;
    const auto end = pdf.find(']', at);
    std::vector<std::pair<std::size_t, std::size_t>> numbers;  // offset, length
    for (std::size_t i = at; i < end;) {
        if (pdf[i] == ' ') {
            ++i;
            continue;
        }
        const auto start = i;
        while (i < end && pdf[i] != ' ') ++i;
        numbers.emplace_back(start, i - start);
    }
    auto [offset, length] = numbers.at(static_cast<std::size_t>(index));
    auto text = std::to_string(value);
    // Our signer pads the numbers with spaces; the first one is a bare "0".
    if (text.size() > length) {
        const auto room = pdf.find_first_not_of(' ', offset + length) - offset - 1;
        EXPECT_LE(text.size(), room);
        length = room;
    }
    pdf.replace(offset, length, text + std::string(length - text.size(), ' '));
    return pdf;
}

core::Bytes sha256(core::ByteView data) {
    return core::Hasher::digest(core::HashAlgorithm::sha256, data);
}

class PadesExtraction : public ::testing::Test {
protected:
    static void SetUpTestSuite() { signer_ = new test::OpensslTestSigner("Tavrel PDF Extraction Test"); }
    static void TearDownTestSuite() {
        delete signer_;
        signer_ = nullptr;
    }

    core::Bytes opensslCms(const std::string &content) { return signer_->cms(content, dir_.path()); }

    struct Signed {
        core::Bytes cms;
        std::string content;  // the file without the hex string
        PadesPrepareResult prepared;
    };

    // Our signer's update with the CMS that `makeCms` returns for the signed content.
    template <typename MakeCms>
    Signed signWith(const fs::path &in, const fs::path &out, MakeCms makeCms) {
        auto prepared = PadesHelper::prepareForSigning(core::HashAlgorithm::sha256, in, out, {}, signingTime());
        EXPECT_TRUE(prepared.isSuccess()) << prepared.exception().message();
        if (!prepared) return {};
        const auto &r = prepared.value();
        const auto file = readFile(out);
        Signed s{{}, file.substr(0, r.contentsOffset) + file.substr(r.contentsOffset + r.hexStringLength), r};
        s.cms = makeCms(s.content);
        auto embedded = PadesHelper::embedSignature(s.cms, out, r.hexStringLength, r.contentsOffset);
        EXPECT_TRUE(embedded.isSuccess()) << embedded.exception().message();
        return s;
    }
    Signed sign(const fs::path &in, const fs::path &out) {
        return signWith(in, out, [&](const std::string &content) { return opensslCms(content); });
    }

    // Both ways of reading agree; the in-memory result is returned.
    PadesExtractedSignature extractBoth(const fs::path &file) {
        const auto bytes = readFile(file);
        auto memory = PadesExtractor::extract(core::asBytes(bytes));
        auto streamed = PadesExtractor::extractFile(file);
        EXPECT_EQ(streamed.cms, memory.cms);
        EXPECT_EQ(streamed.byteRange, memory.byteRange);
        EXPECT_EQ(streamed.warnings, memory.warnings);
        EXPECT_TRUE(streamed.signedContent.empty());
        EXPECT_EQ(PadesExtractor::digestSignedContent(file, streamed.byteRange, core::HashAlgorithm::sha256),
                  sha256(memory.signedContent));
        return memory;
    }

    // The signer's own digest, read from the CMS, matches the extracted content.
    static void expectCmsCoversContent(const PadesExtractedSignature &s) {
        const auto cms = cms::CmsParser::parse(s.cms);
        ASSERT_FALSE(cms.signerInfos.empty());
        for (const auto &signer : cms.signerInfos) {
            const auto hash = cms::hashAlgorithmForOid(signer.digestAlgorithmOid);
            ASSERT_TRUE(hash) << signer.digestAlgorithmOid;
            ASSERT_TRUE(signer.messageDigest);
            EXPECT_EQ(*signer.messageDigest, core::Hasher::digest(*hash, s.signedContent));
        }
    }

    TempDir dir_;
    static test::OpensslTestSigner *signer_;
};

test::OpensslTestSigner *PadesExtraction::signer_ = nullptr;

TEST_F(PadesExtraction, OurSignaturesComeBackExactly) {
    const auto certificate = core::toBytes(readFile(signer_->derFile()));
    for (const char *name : {"classic-ghostscript.pdf", "xrefstream-luatex.pdf"}) {
        SCOPED_TRACE(name);
        const auto out = dir_ / "signed.pdf";
        const auto s = sign(dataFolder / name, out);
        const auto got = extractBoth(out);
        EXPECT_EQ(got.cms, s.cms);
        EXPECT_EQ(core::toString(got.signedContent), s.content);
        EXPECT_TRUE(got.warnings.empty());
        expectCmsCoversContent(got);
        EXPECT_TRUE(PadesExtractor::looksLikePdf(core::asBytes(readFile(out))));
    }

    // A CMS whose last byte is zero is not mistaken for padding.
    const auto s = signWith(dataFolder / "classic-pdftex.pdf", dir_ / "zero.pdf", [&](const std::string &content) {
        core::Bytes signature(256, 0x5A);
        signature.back() = 0x00;
        return cms::CmsBuilder::buildSignedData(sha256(core::asBytes(content)), core::HashAlgorithm::sha256, signature,
                                                certificate, signingTime());
    });
    ASSERT_EQ(s.cms.back(), 0x00);
    const auto got = extractBoth(dir_ / "zero.pdf");
    EXPECT_EQ(got.cms, s.cms);
    expectCmsCoversContent(got);
}

TEST_F(PadesExtraction, SecondSignatureIsReportedButIsNoChange) {
    for (const char *name : {"classic-dynapdf.pdf", "xrefstream-xdvipdfmx.pdf"}) {
        SCOPED_TRACE(name);
        const auto first = sign(dataFolder / name, dir_ / "once.pdf");
        sign(dir_ / "once.pdf", dir_ / "twice.pdf");
        const auto got = extractBoth(dir_ / "twice.pdf");
        EXPECT_EQ(got.cms, first.cms);
        EXPECT_EQ(core::toString(got.signedContent), first.content);
        EXPECT_EQ(got.warnings, std::vector<std::string>{std::string(PadesExtractor::laterSignaturesWarning)});
    }
}

class OtherSigners : public PadesExtraction {
protected:
    fs::path signWithPdfsig(const fs::path &in, const std::string &outName) {
        const auto nss = dir_ / "nss";
        if (!fs::exists(nss)) {
            fs::create_directories(nss);
            auto p = runProcess({"certutil", "-N", "-d", "sql:" + nss.string(), "--empty-password"});
            EXPECT_EQ(p.exitCode, 0) << p.err;
            p = runProcess({"openssl", "pkcs12", "-export", "-inkey", signer_->keyFile().string(), "-in",
                            signer_->certFile().string(), "-name", "signer", "-passout", "pass:test", "-out",
                            (dir_ / "signer.p12").string()});
            EXPECT_EQ(p.exitCode, 0) << p.err;
            p = runProcess(
                {"pk12util", "-i", (dir_ / "signer.p12").string(), "-d", "sql:" + nss.string(), "-W", "test"});
            EXPECT_EQ(p.exitCode, 0) << p.out << p.err;
        }
        const auto out = dir_ / outName;
        auto p = runProcess(
            {"pdfsig", "-nssdir", nss.string(), "-add-signature", "-nick", "signer", in.string(), out.string()});
        EXPECT_EQ(p.exitCode, 0) << p.out << p.err;
        return out;
    }
    fs::path signWithPodofo(const fs::path &in, const std::string &outName) {
        const auto out = dir_ / outName;
        auto p = runProcess({"podofosign", "-in", in.string(), "-out", out.string(), "-cert",
                             signer_->certFile().string(), "-pkey", signer_->keyFile().string(), "-digest", "SHA384"});
        EXPECT_EQ(p.exitCode, 0) << p.out << p.err;
        return out;
    }
};

TEST_F(OtherSigners, TheirSignaturesAreFoundAndCoverWhatTheySigned) {
    for (const char *name : {"classic-pdftex.pdf", "xrefstream-pdftex.pdf"}) {
        SCOPED_TRACE(name);
        for (const auto &file :
             {signWithPdfsig(dataFolder / name, "pdfsig.pdf"), signWithPodofo(dataFolder / name, "podofo.pdf")}) {
            SCOPED_TRACE(file.filename().string());
            const auto got = extractBoth(file);
            expectCmsCoversContent(got);
            EXPECT_TRUE(got.warnings.empty()) << got.warnings.front();
            // Everything but the hex string is signed.
            const auto bytes = readFile(file);
            const auto gap = bytes.substr(got.byteRange[1], got.byteRange[2] - got.byteRange[1]);
            EXPECT_EQ(got.signedContent.size() + gap.size(), bytes.size());
            EXPECT_EQ(gap.front(), '<');
            EXPECT_EQ(gap.back(), '>');
        }
    }
}

TEST_F(OtherSigners, LaterSignaturesOfOtherToolsAreNoChange) {
    const auto ours = sign(dataFolder / "classic-ghostscript.pdf", dir_ / "ours.pdf");
    for (const auto &file :
         {signWithPdfsig(dir_ / "ours.pdf", "then-pdfsig.pdf"), signWithPodofo(dir_ / "ours.pdf", "then-podofo.pdf")}) {
        SCOPED_TRACE(file.filename().string());
        const auto got = extractBoth(file);
        EXPECT_EQ(got.cms, ours.cms);
        EXPECT_EQ(got.warnings, std::vector<std::string>{std::string(PadesExtractor::laterSignaturesWarning)});
    }
}

// --- attacks and broken files ------------------------------------------------------------------

TEST_F(PadesExtraction, UpdatesAfterSigningAreWarnedAbout) {
    // The page refers to object 5, which the signed revision does not hold.
    writeFile(dir_ / "in.pdf", classicPdf(" /Contents 4 0 R /Resources << >>", {streamObject("0 0 m 10 10 l S")}));
    const auto signedRevision = sign(dir_ / "in.pdf", dir_ / "signed.pdf");
    const auto signedPdf = readFile(dir_ / "signed.pdf");
    const int size = 8;  // objects 1..4 of the input, 5..7 of the signing update
    const std::string page = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Resources << >>";
    const std::string changed(PadesExtractor::changedWarning);
    const std::string signatures(PadesExtractor::laterSignaturesWarning);

    writeFile(dir_ / "dangling.pdf", classicPdf(" /Contents [4 0 R 9 0 R]", {streamObject("0 0 m 10 10 l S")}));
    const auto dangling = sign(dir_ / "dangling.pdf", dir_ / "dangling-signed.pdf");

    struct Case {
        const char *name;
        std::string pdf;
        std::string warning;
        std::string content = {};  // when not the signed revision above
    };
    const Case cases[] = {
        {"page content replaced",
         withUpdate(signedPdf, {{9, streamObject("BT /F1 24 Tf (PAID) Tj ET")}, {3, page + " /Contents 9 0 R >>"}},
                    size + 2),
         changed},
        {"content stream rewritten in place", withUpdate(signedPdf, {{4, streamObject("0 0 m 99 99 l S")}}, size),
         changed},
        {"text annotation added",
         withUpdate(signedPdf,
                    {{9, "<< /Type /Annot /Subtype /Text /Rect [0 0 10 10] /Contents (ok) >>"},
                     {3, page + " /Contents 4 0 R /Annots [9 0 R] >>"}},
                    size + 2),
         changed},
        {"object the signed revision refers to but lacks",
         withUpdate(readFile(dir_ / "dangling-signed.pdf"), {{9, streamObject("BT (PAID) Tj ET")}}, 10), changed,
         dangling.content},
        {"bytes that are no update", signedPdf + "garbage after the signature\n", changed},
        {"validation data",
         withUpdate(signedPdf,
                    {{1, "<< /Type /Catalog /Pages 2 0 R /AcroForm 5 0 R /DSS << /Certs [9 0 R] >> >>"},
                     {9, streamObject("certificate bytes")}},
                    size + 2),
         signatures},
        {"a lone line feed", signedPdf + "\n", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(dir_ / "case.pdf", c.pdf);
        const auto got = extractBoth(dir_ / "case.pdf");
        EXPECT_EQ(core::toString(got.signedContent), c.content.empty() ? signedRevision.content : c.content);
        if (c.warning.empty()) {
            EXPECT_TRUE(got.warnings.empty()) << got.warnings.front();
        } else {
            EXPECT_EQ(got.warnings, std::vector<std::string>{c.warning});
        }
    }
}

TEST_F(PadesExtraction, ForgedRangesAndBrokenFilesAreRefused) {
    const auto s = sign(dataFolder / "classic-pdftex.pdf", dir_ / "signed.pdf");
    const auto pdf = readFile(dir_ / "signed.pdf");
    const std::uint64_t size = pdf.size();
    const std::uint64_t b = s.prepared.contentsOffset;
    const std::uint64_t c = b + s.prepared.hexStringLength;
    const std::uint64_t d = size - c;
    const auto unsigned_ = pdf.substr(0, b) + "<" + std::string(s.prepared.hexStringLength - 2, '0') + ">" +
                           pdf.substr(c);  // the placeholder before embedding

    struct Case {
        const char *name;
        std::string pdf;
        std::string message;
    };
    std::string notContents = pdf;
    notContents.replace(b - 10, 9, "/Contentz");
    const Case cases[] = {
        {"gap starts before the hex string", withRangeNumber(pdf, 1, b - 4),
         "The signed byte ranges leave out more than the /Contents hex string."},
        {"gap ends after the hex string", withRangeNumber(withRangeNumber(pdf, 2, c + 3), 3, d - 3),
         "The signed byte ranges leave out more than the /Contents hex string."},
        {"range not starting at 0", withRangeNumber(withRangeNumber(pdf, 0, 1), 1, b - 1),
         "The signed byte range does not start at the beginning of the file."},
        {"ranges beyond the file", withRangeNumber(pdf, 3, d + 1),
         "ByteRange exceeds PDF length (file=" + std::to_string(size) + ", range=[0, " + std::to_string(b) + ", " +
             std::to_string(c) + ", " + std::to_string(d + 1) + "])."},
        {"overlapping ranges", withRangeNumber(pdf, 1, c + 1), "The signed byte ranges overlap."},
        {"gap without a hex string", withRangeNumber(withRangeNumber(pdf, 1, 10), 2, 20),
         "No /Contents <...> hex string found after /ByteRange."},
        {"hex string of another key", notContents,
         "The hex string left out of the signed byte ranges is not a /Contents value."},
        {"signed part ends inside a revision", withRangeNumber(pdf, 3, d - 20),
         "The signed byte range does not end at the end of a document revision."},
        {"placeholder never filled", unsigned_, "The /Contents hex string holds no signature."},
        {"truncated after the signature", pdf.substr(0, pdf.size() - 30),
         "ByteRange exceeds PDF length (file=" + std::to_string(size - 30) + ", range=[0, " + std::to_string(b) + ", " +
             std::to_string(c) + ", " + std::to_string(d) + "])."},
        {"truncated before the signature", pdf.substr(0, b - 400), "No /ByteRange found in PDF."},
        {"no signature at all", readFile(dataFolder / "classic-pdftex.pdf"), "No /ByteRange found in PDF."},
    };
    for (const auto &c_ : cases) {
        SCOPED_TRACE(c_.name);
        writeFile(dir_ / "case.pdf", c_.pdf);
        for (int streamed = 0; streamed < 2; ++streamed) {
            try {
                if (streamed) {
                    PadesExtractor::extractFile(dir_ / "case.pdf");
                } else {
                    PadesExtractor::extract(core::asBytes(c_.pdf));
                }
                ADD_FAILURE() << "accepted (streamed " << streamed << ")";
            } catch (const PadesExtractException &e) {
                EXPECT_EQ(e.message(), c_.message) << "streamed " << streamed;
                EXPECT_EQ(e.toString(), "PadesExtractException: " + c_.message);
            }
        }
    }
}

TEST_F(PadesExtraction, DerLengthAndHexDigits) {
    // A small hand-made signed revision whose /Contents is given; the ranges fit it exactly.
    auto build = [](const std::string &hex) {
        const std::string head = "%PDF-1.4\n1 0 obj\n<< /ByteRange [0 BBBBBB CCCCCC DDDDDD] /Contents ";
        const std::string tail = " >>\nendobj\ntrailer\n<< >>\n%%EOF\n";
        std::string pdf = head + "<" + hex + ">" + tail;
        auto put = [&](const char *mark, std::size_t value) {
            char text[8];
            std::snprintf(text, sizeof text, "%-6zu", value);
            pdf.replace(pdf.find(mark), 6, text);
        };
        put("BBBBBB", head.size());
        put("CCCCCC", head.size() + hex.size() + 2);
        put("DDDDDD", tail.size());
        return pdf;
    };
    struct Case {
        const char *name;
        std::string hex;
        std::optional<core::Bytes> cms;  // none: refused
    };
    const Case cases[] = {
        {"short form, padding dropped",
         "3003020105"
         "000000",
         core::Bytes{0x30, 0x03, 0x02, 0x01, 0x05}},
        {"odd digit count, last digit ignored",
         "3003020105"
         "0",
         core::Bytes{0x30, 0x03, 0x02, 0x01, 0x05}},
        {"long form",
         "308103020105"
         "00",
         core::Bytes{0x30, 0x81, 0x03, 0x02, 0x01, 0x05}},
        {"upper case digits", "30030401AB", core::Bytes{0x30, 0x03, 0x04, 0x01, 0xAB}},
        {"length past the string", "3005020105", std::nullopt},
        // Indefinite lengths (NSS writes them) become definite ones.
        {"indefinite length",
         "30800201050000"
         "0000",
         core::Bytes{0x30, 0x03, 0x02, 0x01, 0x05}},
        {"nested indefinite lengths", "3080308004010A00000000", core::Bytes{0x30, 0x05, 0x30, 0x03, 0x04, 0x01, 0x0A}},
        {"indefinite length never ended", "308002010500", std::nullopt},
        {"child running past its parent", "3003020A0B", std::nullopt},
        {"length of length past the string", "3084", std::nullopt},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const auto pdf = build(c.hex);
        if (c.cms) {
            EXPECT_EQ(PadesExtractor::extract(core::asBytes(pdf)).cms, *c.cms);
        } else {
            EXPECT_THROW(PadesExtractor::extract(core::asBytes(pdf)), PadesExtractException);
        }
    }
    EXPECT_FALSE(PadesExtractor::looksLikePdf(core::asBytes("%PD")));
    EXPECT_FALSE(PadesExtractor::looksLikePdf(core::asBytes(" %PDF-1.7")));
    EXPECT_THROW(PadesExtractor::extractFile(dir_ / "missing.pdf"), PadesExtractException);
}

}  // namespace
}  // namespace tavrel::pdf
