// Signature extraction from PDFs signed by our signer, by pdfsig and by podofosign, and the
// attacks on PDF signatures: gaps that hide unsigned bytes, ranges that do not reach the end of a
// revision, a forged or partial later signature, and updates appended after signing.
#include "pdf/pades_extractor.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <map>

#include "cms/cms_builder.hpp"
#include "cms/cms_oids.hpp"
#include "cms/cms_parser.hpp"
#include "crypto/digest.hpp"
#include "openssl_test_signer.hpp"
#include "pdf/pades_helper.hpp"
#include "pdf/revision_comparison.hpp"
#include "support/pdf_files.hpp"
#include "support/test_support.hpp"

namespace tavrel::pdf {
namespace {

namespace fs = std::filesystem;
using test::readFile;
using test::runProcess;
using test::TempDir;
using test::withSignatureUpdate;
using test::withUpdate;
using test::writeFile;

const fs::path dataFolder = fs::path(TAVREL_TEST_DATA) / "pdf";

// A fixed time keeps the signed files predictable. The test that forges a signature searches for
// the year 2026 in the signature's /M entry, so the two must change together.
core::DateTime signingTime() {
    return *core::fromUtcCalendar(core::CalendarTime{2026, 2, 3, 10, 0, 0});
}

// A one-page classic PDF: 1 catalog, 2 page tree, 3 page (with `pageExtra`), then `more` objects.
std::string classicPdf(const std::string &pageExtra, const std::vector<std::string> &more = {}) {
    // Object numbers follow from the position: the first body is object 1, and the first of `more`
    // is object 4. /Size also counts the free object 0, so one extra object makes four bodies and
    // /Size 5.
    std::vector<std::string> bodies = {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                                       "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200]" + pageExtra + " >>"};
    bodies.insert(bodies.end(), more.begin(), more.end());
    return test::classicPdf(bodies, "/Size " + std::to_string(bodies.size() + 1) + " /Root 1 0 R");
}

// /Length counts the data alone, not the line feed before endstream: "0 0 m 10 10 l S" gives 15.
std::string streamObject(const std::string &data) {
    return "<< /Length " + std::to_string(data.size()) + " >>\nstream\n" + data + "\nendstream";
}

// The PDF with one of the numbers of its last ByteRange replaced, in a field of the same width.
std::string withRangeNumber(std::string pdf, int index, std::uint64_t value) {
    // The last match belongs to the newest signature, since updates are appended. The 12 skips the
    // characters of "/ByteRange [" and lands on the first number.
    const auto at = pdf.rfind("/ByteRange [") + 12;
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
    // An index past the fourth number throws from at() instead of damaging some other part of the
    // file.
    auto [offset, length] = numbers.at(static_cast<std::size_t>(index));
    auto text = std::to_string(value);
    // Our signer pads the numbers with spaces; the first one is a bare "0".
    if (text.size() > length) {
        // Grows the field into the padding behind it but leaves one space before the next number.
        // With "999  1000" the first field can take 4 characters, so 1000 still fits there; a
        // longer text fails the expectation.
        const auto room = pdf.find_first_not_of(' ', offset + length) - offset - 1;
        EXPECT_LE(text.size(), room);
        length = room;
    }
    // Filling up with spaces keeps the file's length, and with it the cross-reference offsets and
    // the other byte ranges. Otherwise a case would fail for a reason other than the number it
    // changed.
    pdf.replace(offset, length, text + std::string(length - text.size(), ' '));
    return pdf;
}

core::Bytes sha256(core::ByteView data) {
    return crypto::Hasher::digest(core::HashAlgorithm::sha256, data);
}

// Works with one signer per suite and one directory per test. Creating the RSA key is slow, so
// SetUpTestSuite does it once and the tests share it through the static pointer, treating it as
// read-only. A suite derived from this class runs both static functions again and gets a key of
// its own. The helpers build on each other: signWith() prepares, signs and embeds,
// extractAllBoth() reads a file back in two ways, and extractOnly() narrows that to a single
// signature.
class PadesExtraction : public ::testing::Test {
protected:
    static void SetUpTestSuite() { signer_ = new test::OpensslTestSigner("Tavrel PDF Extraction Test"); }
    static void TearDownTestSuite() {
        // Deleting the signer removes its key files as well, so nothing may use their paths after
        // the suite. The pointer is reset for a derived suite that sets it again.
        delete signer_;
        signer_ = nullptr;
    }

    // Writes content.bin and cms.der into the test's directory and replaces those of the call
    // before, so a test must not use these names for its own files.
    core::Bytes opensslCms(const std::string &content) { return signer_->cms(content, dir_.path()); }

    // What a signing run leaves for comparison. An empty cms means that preparing failed. The
    // offset and length in `prepared` locate the hex string, and tests use them to damage the file
    // at exact places.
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
        // The expectation above has already failed the test; returning here avoids reading the
        // value of a failed result.
        if (!prepared) return {};
        const auto &r = prepared.value();
        const auto file = readFile(out);
        // contentsOffset points at the opening bracket and hexStringLength counts both brackets,
        // so the two pieces joined here are exactly the bytes that the signature covers.
        Signed s{{}, file.substr(0, r.contentsOffset) + file.substr(r.contentsOffset + r.hexStringLength), r};
        s.cms = makeCms(s.content);
        // Embedding comes after signing and is harmless to the digest, because it changes just the
        // hex string that the content leaves out.
        auto embedded = PadesHelper::embedSignature(s.cms, out, r.hexStringLength, r.contentsOffset);
        EXPECT_TRUE(embedded.isSuccess()) << embedded.exception().message();
        return s;
    }
    Signed sign(const fs::path &in, const fs::path &out) {
        return signWith(in, out, [&](const std::string &content) { return opensslCms(content); });
    }

    // Every signature; reading from memory and from the file agree, and the one-pass digests of
    // the file equal those of the extracted content. The in-memory result is returned.
    std::vector<PadesExtractedSignature> extractAllBoth(const fs::path &file) {
        const auto bytes = readFile(file);
        auto memory = PadesExtractor::extractAll(core::asBytes(bytes));
        const auto streamed = PadesExtractor::extractAllFile(file);
        EXPECT_EQ(streamed.size(), memory.size());
        std::vector<DigestRequest> requests;
        std::vector<core::Bytes> expected;
        // Bounded by the shorter list, so a difference in count is reported once above and does
        // not turn into a read past the end.
        for (std::size_t i = 0; i < std::min(streamed.size(), memory.size()); ++i) {
            const auto &m = memory[i];
            const auto &f = streamed[i];
            EXPECT_EQ(f.cms, m.cms);
            EXPECT_EQ(f.byteRange, m.byteRange);
            EXPECT_EQ(f.fieldName, m.fieldName);
            EXPECT_EQ(f.revision, m.revision);
            EXPECT_EQ(f.revisionCount, m.revisionCount);
            EXPECT_EQ(f.coversWholeDocument, m.coversWholeDocument);
            EXPECT_EQ(f.warnings, m.warnings);
            EXPECT_EQ(f.errors, m.errors);
            // The file-based call leaves the content out and reports ranges alone; the digests
            // requested below are what ties those ranges to the right bytes.
            EXPECT_TRUE(f.signedContent.empty());
            // Ranges that were found faulty are not hashed, as they may overlap or run past the
            // end of the file.
            if (m.errors.empty()) {
                // Each range with its own algorithm, and all with one, whose hasher they share
                // as far as their bytes agree.
                const auto hash = i % 2 ? core::HashAlgorithm::sha384 : core::HashAlgorithm::sha512;
                requests.push_back({m.byteRange, hash});
                expected.push_back(crypto::Hasher::digest(hash, m.signedContent));
                requests.push_back({m.byteRange, core::HashAlgorithm::sha256});
                expected.push_back(sha256(m.signedContent));
            }
        }
        // The digests must come back in the order of the requests, two for each signature without
        // errors. With no requests, both sides are empty.
        EXPECT_EQ(PadesExtractor::digestSignedContents(file, requests), expected);
        return memory;
    }
    // The one signature of a file.
    PadesExtractedSignature extractOnly(const fs::path &file) {
        auto all = extractAllBoth(file);
        EXPECT_EQ(all.size(), 1u);
        // An empty result gives a default signature, so callers can go on comparing after the
        // count has failed instead of reading from an empty vector.
        return all.empty() ? PadesExtractedSignature{} : all.front();
    }

    // Whether the signer's own digest, read from the CMS, matches the extracted content.
    static bool cmsCoversContent(const PadesExtractedSignature &s) {
        const auto cms = cms::CmsParser::parse(s.cms);
        // Without this check a CMS that has no signer would pass, since the loop would find
        // nothing to object to.
        if (cms.signerInfos.empty()) return false;
        for (const auto &signer : cms.signerInfos) {
            const auto hash = cms::hashAlgorithmForOid(signer.digestAlgorithmOid);
            if (!hash || !signer.messageDigest) return false;
            // Compares the digest attribute and nothing more; the signature value is not verified.
            // That is why a CMS with made-up signature bytes can pass here too.
            if (*signer.messageDigest != crypto::Hasher::digest(*hash, s.signedContent)) return false;
        }
        return true;
    }

    TempDir dir_;
    static test::OpensslTestSigner *signer_;
};

test::OpensslTestSigner *PadesExtraction::signer_ = nullptr;

TEST_F(PadesExtraction, OurSignaturesComeBackExactly) {
    // The certificate goes into the CMS built by hand at the end of this test; the signatures in
    // the loop come from the openssl command.
    const auto certificate = core::toBytes(readFile(signer_->derFile()));
    for (const char *name : {"classic-ghostscript.pdf", "xrefstream-luatex.pdf"}) {
        SCOPED_TRACE(name);
        const auto out = dir_ / "signed.pdf";
        const auto s = sign(dataFolder / name, out);
        const auto got = extractOnly(out);
        EXPECT_EQ(got.cms, s.cms);
        // Comparing the bytes themselves, not just a digest, shows that the extractor cut out the
        // same hex string that the signer left room for.
        EXPECT_EQ(core::toString(got.signedContent), s.content);
        EXPECT_TRUE(got.warnings.empty());
        EXPECT_TRUE(got.errors.empty()) << got.errors.front();
        EXPECT_EQ(got.fieldName, "Signature1");
        EXPECT_EQ(got.subFilter, "adbe.pkcs7.detached");
        EXPECT_FALSE(got.documentTimestamp);
        EXPECT_TRUE(got.coversWholeDocument);
        EXPECT_EQ(got.revision, got.revisionCount);
        // The input has at least one revision and signing appends one, so 2 is the smallest
        // possible number whatever the input's own history is.
        EXPECT_GE(got.revision, 2);
        EXPECT_TRUE(cmsCoversContent(got));
        EXPECT_TRUE(PadesExtractor::looksLikePdf(core::asBytes(readFile(out))));
        // The one-signature calls of the verification provider give the same.
        EXPECT_EQ(PadesExtractor::extractFile(out).cms, s.cms);
        EXPECT_EQ(PadesExtractor::digestSignedContent(out, got.byteRange, core::HashAlgorithm::sha256),
                  sha256(got.signedContent));
        // Ranges that do not start the file are hashed as well.
        const auto bytes = readFile(out);
        // The numbers are pairs of offset and length: bytes 5 to 14 and bytes 20 to 26, hashed as
        // one run of 17 bytes.
        EXPECT_EQ(PadesExtractor::digestSignedContent(out, {5, 10, 20, 7}, core::HashAlgorithm::sha256),
                  sha256(core::asBytes(bytes.substr(5, 10) + bytes.substr(20, 7))));
    }

    // A CMS whose last byte is zero is not mistaken for padding.
    const auto s = signWith(dataFolder / "classic-pdftex.pdf", dir_ / "zero.pdf", [&](const std::string &content) {
        // As long as an RSA-2048 signature but not a real one, which suffices because nothing in
        // this test verifies it. The last byte is set to zero on purpose.
        core::Bytes signature(256, 0x5A);
        signature.back() = 0x00;
        return cms::CmsBuilder::buildSignedData(sha256(core::asBytes(content)), core::HashAlgorithm::sha256, signature,
                                                certificate, signingTime());
    });
    // The case depends on the signature standing last in the CMS. If the encoding ended in
    // something else, an extractor that strips trailing zeros would pass unnoticed.
    ASSERT_EQ(s.cms.back(), 0x00);
    const auto got = extractOnly(dir_ / "zero.pdf");
    EXPECT_EQ(got.cms, s.cms);
    EXPECT_TRUE(cmsCoversContent(got));
}

TEST_F(PadesExtraction, BothSignaturesOfATwiceSignedFileAreReportedNewestFirst) {
    // A linearized file has one revision in two cross-reference sections, the first pointing
    // forward to the second.
    auto p = runProcess(
        {"qpdf", "--linearize", (dataFolder / "classic-ghostscript.pdf").string(), (dir_ / "linearized.pdf").string()});
    // Everything about the linearized input rests on this file, so the test stops if qpdf could
    // not write it.
    ASSERT_EQ(p.exitCode, 0) << p.err;
    struct Input {
        fs::path file;
        int revisions;  // of the twice-signed file; 0 when the input's own are not known
    };
    // The linearized file counts as one revision, and two signatures make it three. Counting its
    // two cross-reference sections as revisions would give four.
    for (const auto &[in, revisions] :
         {Input{dataFolder / "classic-dynapdf.pdf", 0}, Input{dataFolder / "xrefstream-xdvipdfmx.pdf", 0},
          Input{dir_ / "linearized.pdf", 3}}) {
        SCOPED_TRACE(in.filename().string());
        const auto first = sign(in, dir_ / "once.pdf");
        // Signs the output of the first run, so the second signature covers the first one, hex
        // string included.
        const auto second = sign(dir_ / "once.pdf", dir_ / "twice.pdf");
        const auto got = extractAllBoth(dir_ / "twice.pdf");
        ASSERT_EQ(got.size(), 2u);
        EXPECT_EQ(got[0].cms, second.cms);
        EXPECT_EQ(got[0].fieldName, "Signature2");
        EXPECT_TRUE(got[0].warnings.empty());
        EXPECT_TRUE(got[0].coversWholeDocument);
        EXPECT_EQ(got[0].revision, got[0].revisionCount);
        EXPECT_EQ(got[1].cms, first.cms);
        EXPECT_EQ(got[1].fieldName, "Signature1");
        // The earlier signature still yields the content it had when it was made; nothing of the
        // second update gets into it.
        EXPECT_EQ(core::toString(got[1].signedContent), first.content);
        EXPECT_EQ(got[1].warnings, std::vector<std::string>{std::string(PadesExtractor::laterSignaturesWarning)});
        EXPECT_FALSE(got[1].coversWholeDocument);
        // The two signatures sit in neighbouring revisions, which holds also where the input's own
        // number of revisions is not known.
        EXPECT_EQ(got[1].revision, got[0].revision - 1);
        if (revisions) {
            EXPECT_EQ(got[0].revisionCount, revisions);
        }
        for (const auto &s : got) EXPECT_TRUE(cmsCoversContent(s));
    }
}

// Adds two independent signing tools that use the key and certificate of the shared signer. Both
// helpers return the path of a new file in the test's directory, so the caller picks distinct
// names when it needs both results at once.
class OtherSigners : public PadesExtraction {
protected:
    fs::path signWithPdfsig(const fs::path &in, const std::string &outName) {
        const auto nss = dir_ / "nss";
        // The NSS database is built on the first call of a test and reused afterwards; the
        // directory's existence is the sign that it is ready.
        if (!fs::exists(nss)) {
            fs::create_directories(nss);
            auto p = runProcess({"certutil", "-N", "-d", "sql:" + nss.string(), "--empty-password"});
            EXPECT_EQ(p.exitCode, 0) << p.err;
            // pk12util imports key and certificate as one PKCS#12 file, hence the detour through
            // signer.p12. The name given here is the nickname by which pdfsig finds the key, and
            // the export password must match the one passed to pk12util.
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
        // Signs with SHA-384 where our own runs use SHA-256, so a check that assumed a fixed
        // algorithm instead of reading it from the CMS would fail.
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
            const auto got = extractOnly(file);
            EXPECT_TRUE(got.errors.empty()) << got.errors.front();
            EXPECT_TRUE(cmsCoversContent(got));
            EXPECT_TRUE(got.warnings.empty()) << got.warnings.front();
            EXPECT_TRUE(got.coversWholeDocument);
            // Everything but the hex string is signed.
            const auto bytes = readFile(file);
            // The range holds offset and length of two parts, so the gap runs from the end of the
            // first part, byteRange[1] as the first starts at 0, to the start of the second.
            const auto gap = bytes.substr(got.byteRange[1], got.byteRange[2] - got.byteRange[1]);
            // Content and gap together make up the whole file, so the second part reaches the last
            // byte and nothing else was left out.
            EXPECT_EQ(got.signedContent.size() + gap.size(), bytes.size());
            EXPECT_EQ(gap.front(), '<');
            EXPECT_EQ(gap.back(), '>');
        }
    }
}

// Another tool may write its update quite differently from ours, for instance in how it rewrites
// the page or the form. The first signature must still report a later signature and not a changed
// document.
TEST_F(OtherSigners, LaterSignaturesOfOtherToolsAreNoChange) {
    const auto ours = sign(dataFolder / "classic-ghostscript.pdf", dir_ / "ours.pdf");
    for (const auto &file :
         {signWithPdfsig(dir_ / "ours.pdf", "then-pdfsig.pdf"), signWithPodofo(dir_ / "ours.pdf", "then-podofo.pdf")}) {
        SCOPED_TRACE(file.filename().string());
        const auto got = extractAllBoth(file);
        ASSERT_EQ(got.size(), 2u);
        EXPECT_TRUE(got[0].errors.empty()) << got[0].errors.front();
        EXPECT_TRUE(cmsCoversContent(got[0]));
        EXPECT_EQ(got[1].cms, ours.cms);
        EXPECT_EQ(got[1].warnings, std::vector<std::string>{std::string(PadesExtractor::laterSignaturesWarning)});
        // Shows that the other tool appended a single revision; its signature is in the one
        // directly after ours.
        EXPECT_EQ(got[1].revision + 1, got[0].revision);
    }
}

// --- attacks and broken files ------------------------------------------------------------------

TEST_F(PadesExtraction, UpdatesAfterSigningAreWarnedAbout) {
    // The page refers to object 5, which the signed revision does not hold.
    writeFile(dir_ / "in.pdf", classicPdf(" /Contents 4 0 R /Resources << >>", {streamObject("0 0 m 10 10 l S")}));
    // The content of this run is the expected one for the cases that name no other, since they
    // append to signed.pdf and leave its signed part as it was.
    const auto signedRevision = sign(dir_ / "in.pdf", dir_ / "signed.pdf");
    const auto signedPdf = readFile(dir_ / "signed.pdf");
    // The first free object number, which is also the /Size of an update that adds no object.
    // Cases that add object 9 pass size + 2, and laterField, which goes up to object 10, passes
    // size + 3.
    const int size = 8;  // objects 1..4 of the input, 5..7 of the signing update
    // Left without its closing brackets so that a case can add its own entries and then close the
    // dictionary.
    const std::string page = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Resources << >>";
    const std::string changed(PadesExtractor::changedWarning);
    const std::string signatures(PadesExtractor::laterSignaturesWarning);

    // Object 9 is named by the page but does not exist, and PDF reads such a reference as null. A
    // later update can define it and so put new content on the page without touching an object
    // that was signed.
    writeFile(dir_ / "dangling.pdf", classicPdf(" /Contents [4 0 R 9 0 R]", {streamObject("0 0 m 10 10 l S")}));
    const auto dangling = sign(dir_ / "dangling.pdf", dir_ / "dangling-signed.pdf");

    // Validation data shared with the page: the security store lists the page's content stream.
    writeFile(dir_ / "dss.pdf",
              test::classicPdf(
                  {"<< /Type /Catalog /Pages 2 0 R /DSS 5 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                   page + " /Contents 4 0 R >>", streamObject("0 0 m 10 10 l S"), "<< /Certs 6 0 R >>", "[4 0 R]"},
                  "/Size 7 /Root 1 0 R"));
    // Object 4 is both page content and an entry of the security store here. Two cases use this:
    // adding to the store is allowed, but rewriting object 4 must not pass as validation data.
    const auto dss = sign(dir_ / "dss.pdf", dir_ / "dss-signed.pdf");
    const auto dssPdf = readFile(dir_ / "dss-signed.pdf");  // objects 7..9 of the signing update

    // A signature field added after signing, its widget on the page: over all of it, or nowhere.
    auto laterField = [&](const std::string &rect) {
        // The appearance paints a white rectangle over the 200 by 200 page. With a /Rect of that
        // size it can hide the signed text; with an empty /Rect nothing is visible. The update
        // also rewrites the form, to list the field, and the page, to show its widget.
        return withUpdate(signedPdf,
                          {{5, "<< /Fields [6 0 R 9 0 R] /SigFlags 3 >>"},
                           {9, "<< /FT /Sig /T (Late) /Type /Annot /Subtype /Widget /Rect " + rect +
                                   " /P 3 0 R /AP << /N 10 0 R >> >>"},
                           {10,
                            "<< /Type /XObject /Subtype /Form /BBox [0 0 200 200] /Length 26 >>\nstream\n"
                            "1 g 0 0 200 200 re f BT ET\nendstream"},
                           {3, page + " /Contents 4 0 R /Annots [9 0 R] >>"}},
                          size + 3);
    };

    struct Case {
        const char *name;
        std::string pdf;
        std::string warning;
        std::string content = {};  // when not the signed revision above
    };
    // What counts is the effect on the signed page. New or rewritten content, an annotation and a
    // covering unsigned widget give the changed warning, and so do bytes that form no update.
    // Validation data and a field without area give the milder warning about later signatures. A
    // single line feed after the end gives none.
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
        {"unsigned signature field whose widget covers the page", laterField("[0 0 200 200]"), changed},
        {"unsigned signature field without area", laterField("[0 0 0 0]"), signatures},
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
        {"validation data added to a signed security store",
         withUpdate(dssPdf, {{6, "[4 0 R 10 0 R]"}, {10, streamObject("certificate bytes")}}, 11), signatures,
         dss.content},
        {"page content that a signed security store also lists, rewritten",
         withUpdate(dssPdf, {{4, streamObject("BT (PAID) Tj ET")}}, 10), changed, dss.content},
        {"a lone line feed", signedPdf + "\n", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(dir_ / "case.pdf", c.pdf);
        // qpdf must accept the file without complaint, so the warning stems from comparing
        // revisions and not from a damaged structure. This includes the case with text appended
        // after the end.
        ASSERT_EQ(runProcess({"qpdf", "--check", (dir_ / "case.pdf").string()}).exitCode, 0);
        const auto got = extractOnly(dir_ / "case.pdf");
        // Whatever was appended, the extracted content is that of the signed revision; the update
        // shows up in the warnings alone.
        EXPECT_EQ(core::toString(got.signedContent), c.content.empty() ? signedRevision.content : c.content);
        EXPECT_TRUE(got.errors.empty()) << got.errors.front();
        if (c.warning.empty()) {
            EXPECT_TRUE(got.warnings.empty()) << got.warnings.front();
        } else {
            // Compares the full list, so a second warning next to the right one fails as well.
            EXPECT_EQ(got.warnings, std::vector<std::string>{c.warning});
        }
    }
}

// Several signatures in one file: each is read from its own dictionary and judged on its own, so
// a forged or partial later one cannot pass under the cover of a good first one.
TEST_F(PadesExtraction, EverySignatureIsJudgedOnItsOwn) {
    // One revision: the page draws a stream whose text quotes a byte range before any signature.
    writeFile(dir_ / "in.pdf",
              classicPdf(" /Contents 4 0 R", {streamObject("% /ByteRange [0 10 20 30] /Contents <3003020105>\n"
                                                           "0 0 m 10 10 l S")}));
    // The quoted /ByteRange sits in object 4, ahead of the real one. An extractor that searched
    // the text instead of following the form would pick up the wrong numbers.
    sign(dir_ / "in.pdf", dir_ / "once.pdf");  // objects 5 form, 6 field, 7 signature
    sign(dir_ / "once.pdf", dir_ / "twice.pdf");
    const auto once = readFile(dir_ / "once.pdf");
    const auto twice = readFile(dir_ / "twice.pdf");
    // The fourth number starts 36 characters in and takes up to ten, so 48 characters hold the
    // whole array. The cut relies on our signer writing both arrays in fields of the same width.
    const auto firstRange = once.substr(once.rfind("/ByteRange ["), 48);

    const auto cms = [&](const std::string &content) { return opensslCms(content); };
    const std::string stamp = "<< /Type /DocTimeStamp /Filter /Adobe.PPKLite /SubFilter /ETSI.RFC3161 @SIGNATURE@ >>";
    const std::string page = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 4 0 R";

    std::string forged = twice;  // the second signature's own revision altered after signing
    // Both strings have 10 characters, so no offset moves and the byte range stays correct. The
    // extraction therefore reports no error, and the change shows only when the digest in the CMS
    // is compared with the content.
    forged.replace(forged.rfind("/M (D:2026"), 10, "/M (D:2027");
    std::string stolenGap = twice;  // the second byte range leaves out the first signature's hex string
    // Replaced by text of the same length, so the rest of the file keeps its place. The second
    // signature now points at the gap in the first revision, where the hex string of the first
    // signature lies.
    stolenGap.replace(stolenGap.rfind("/ByteRange ["), firstRange.size(), firstRange);

    // What one signature should report. A revision of 0 is expected where the range could not be
    // matched to this signature or to the end of a revision, and coversContent is looked at just
    // when no error is expected.
    struct Expected {
        std::string field;
        std::string error;  // the first one, when any
        std::string warning;
        int revision;
        bool coversContent = true;
        bool documentTimestamp = false;
    };
    const std::string later(PadesExtractor::laterSignaturesWarning);
    const std::string changed(PadesExtractor::changedWarning);
    // Signatures are listed newest first, in the order in which the extractor returns them. A
    // revisionCount of 0 stands for one revision per signature plus the unsigned original.
    struct Case {
        const char *name;
        std::string pdf;
        std::vector<Expected> newestFirst;
        int revisionCount = 0;  // when not one more than the signatures
        bool pdfsigCountsAlike = true;
    };
    // The faults concern the second signature alone, and the first keeps its clean result with the
    // warning about later signatures. In the range case, 20 bytes are taken off the length of the
    // last part, so it stops inside the revision. The looping field tree has one signature but
    // three revisions, because the update that adds the loop is itself unsigned.
    const Case cases[] = {
        {"signed once, /ByteRange quoted in the page's text", once, {{"Signature1", "", "", 2}}},
        {"two good signatures", twice, {{"Signature2", "", "", 3}, {"Signature1", "", later, 2}}},
        {"second signature forged", forged, {{"Signature2", "", "", 3, false}, {"Signature1", "", later, 2}}},
        {"second signature ending inside its revision",
         withRangeNumber(twice, 3, std::stoull(twice.substr(twice.rfind("/ByteRange [") + 36, 10)) - 20),
         {{"Signature2", "The signed byte range does not end at the end of a document revision.", "", 0},
          {"Signature1", "", later, 2}}},
        {"second signature's gap taken from the first",
         stolenGap,
         {{"Signature2", "The hex string left out of the signed byte ranges is not this signature's /Contents.", "", 0},
          {"Signature1", "", later, 2}}},
        {"document timestamp after the signature",
         withSignatureUpdate(once,
                             {{5, "<< /Fields [6 0 R 8 0 R] /SigFlags 3 >>"},
                              {8, "<< /FT /Sig /T (Stamp) /V 9 0 R /Subtype /Widget /Rect [0 0 0 0] /F 132 >>"},
                              {9, stamp}},
                             10, cms),
         {{"Stamp", "", "", 3, true, true}, {"Signature1", "", later, 2}}},
        // A second signer's visible stamp is that signer's to answer for: reported in its own right,
        // it is no change to the first signature (an unsigned widget over the page is; see above).
        {"later signature with a visible widget",
         withSignatureUpdate(once,
                             {{5, "<< /Fields [6 0 R 8 0 R] /SigFlags 3 >>"},
                              {8,
                               "<< /FT /Sig /T (Visible) /V 9 0 R /Subtype /Widget /Rect [0 0 200 200] /P 3 0 R "
                               ">>"},
                              {9, "<< /Type /Sig /SubFilter /ETSI.CAdES.detached @SIGNATURE@ >>"},
                              {3, page + " /Annots [8 0 R] >>"}},
                             10, cms),
         {{"Visible", "", "", 3}, {"Signature1", "", later, 2}}},
        // Found once, named by its own parents, whatever path through /Kids reaches it.
        {"field tree looping back on itself",
         withUpdate(once,
                    {{5, "<< /Fields [8 0 R 6 0 R] /SigFlags 3 >>"},
                     {8, "<< /T (A) /FT /Sig /Kids [9 0 R] >>"},
                     {9, "<< /T (B) /Parent 8 0 R /Kids [8 0 R 6 0 R] >>"}},
                    10),
         {{"Signature1", "", changed, 2}},
         3,
         false},  // pdfsig lists the field once for every path that reaches it
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(dir_ / "case.pdf", c.pdf);
        const auto got = extractAllBoth(dir_ / "case.pdf");
        ASSERT_EQ(got.size(), c.newestFirst.size());
        // pdfsig, reading the same form on its own, finds as many signatures.
        const auto pdfsig = runProcess({"pdfsig", (dir_ / "case.pdf").string()});
        // Looking for the number of the last signature and then for the next higher one pins the
        // count from both sides: for two signatures, "#2:" must appear and "#3:" must not.
        if (c.pdfsigCountsAlike) {
            EXPECT_NE(pdfsig.out.find("Signature #" + std::to_string(got.size()) + ":"), std::string::npos)
                << pdfsig.out;
            EXPECT_EQ(pdfsig.out.find("Signature #" + std::to_string(got.size() + 1) + ":"), std::string::npos)
                << pdfsig.out;
        }
        // And it finds a signature that does not hold exactly where we do.
        const bool broken = std::any_of(c.newestFirst.begin(), c.newestFirst.end(),
                                        [](const Expected &e) { return !e.coversContent || !e.error.empty(); });
        EXPECT_EQ(pdfsig.out.find("Digest Mismatch") != std::string::npos, broken) << pdfsig.out;
        for (std::size_t i = 0; i < got.size(); ++i) {
            SCOPED_TRACE(i);
            const auto &want = c.newestFirst[i];
            const auto &s = got[i];
            EXPECT_EQ(s.fieldName, want.field);
            EXPECT_EQ(s.errors.empty() ? "" : s.errors.front(), want.error);
            EXPECT_EQ(s.warnings.empty() ? "" : s.warnings.front(), want.warning);
            EXPECT_EQ(s.revision, want.revision);
            // Two signatures over a one-page original make three revisions, unless the case names
            // its own number.
            EXPECT_EQ(s.revisionCount, c.revisionCount ? c.revisionCount : static_cast<int>(got.size()) + 1);
            EXPECT_EQ(s.documentTimestamp, want.documentTimestamp);
            // With an error reported, the ranges do not describe usable content, so there is
            // nothing to hold against the digest.
            if (s.errors.empty()) {
                EXPECT_EQ(cmsCoversContent(s), want.coversContent);
            }
        }
        if (got.front().documentTimestamp) {
            EXPECT_EQ(got.front().subFilter, "ETSI.RFC3161");
        }
    }
}

TEST_F(PadesExtraction, ForgedRangesAndBrokenFilesAreReported) {
    const auto s = sign(dataFolder / "classic-pdftex.pdf", dir_ / "signed.pdf");
    const auto pdf = readFile(dir_ / "signed.pdf");
    const std::uint64_t size = pdf.size();
    // The range is [0, b, c, d]: the first part ends at b, where the hex string opens, and the
    // second starts at c and runs d bytes to the end. With size 1000, b 400 and a hex string of
    // 200 characters, c is 600 and d is 400.
    const std::uint64_t b = s.prepared.contentsOffset;
    const std::uint64_t c = b + s.prepared.hexStringLength;
    const std::uint64_t d = size - c;
    // Two characters fewer than the hex string's length, because that length includes the
    // brackets. The result has the same size and offsets as the signed file.
    const auto unsigned_ = pdf.substr(0, b) + "<" + std::string(s.prepared.hexStringLength - 2, '0') + ">" +
                           pdf.substr(c);  // the placeholder before embedding

    // Faults of a signature are reported in its errors, next to what else was read. With `thrown`
    // set, the file yields no signature to attach an error to, and every call that extracts has to
    // throw.
    struct Case {
        const char *name;
        std::string pdf;
        std::string message;
        bool thrown = false;  // no signature is found at all
    };
    std::string notContents = pdf;
    // The name starts 10 characters before the opening bracket: 9 for /Contents and one space. A
    // name of the same length keeps the ranges valid, so the missing key is the one fault.
    notContents.replace(b - 10, 9, "/Contentz");
    // The numbers are moved so that one rule breaks at a time. Ending the first part at b - 4
    // leaves out "nts " as well. Starting the second at c + 3 with length d - 3 still ends at the
    // last byte. Starting at 1 with length b - 1 still ends at b, so just the start is wrong. A
    // first part of c + 1 bytes runs one byte into the second. Parts that end at 10 and start at
    // 20 enclose no hex string.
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
        {"hex string of another key", notContents, "The signature dictionary has no /Contents string."},
        {"signed part ends inside a revision", withRangeNumber(pdf, 3, d - 20),
         "The signed byte range does not end at the end of a document revision."},
        {"placeholder never filled", unsigned_, "The /Contents hex string holds no signature."},
        {"truncated after the signature", pdf.substr(0, pdf.size() - 30),
         "ByteRange exceeds PDF length (file=" + std::to_string(size - 30) + ", range=[0, " + std::to_string(b) + ", " +
             std::to_string(c) + ", " + std::to_string(d) + "])."},
        {"truncated before the signature", pdf.substr(0, b - 400), "The PDF contains no signature.", true},
        {"no signature at all", readFile(dataFolder / "classic-pdftex.pdf"), "The PDF contains no signature.", true},
        {"not a PDF", "%PDF-1.7\nnothing else", "The structure of the PDF cannot be read.", true},
    };
    for (const auto &c_ : cases) {
        SCOPED_TRACE(c_.name);
        writeFile(dir_ / "case.pdf", c_.pdf);
        if (!c_.thrown) {
            const auto got = extractOnly(dir_ / "case.pdf");
            // One message and no more: a single fault must not set off a chain of further errors.
            EXPECT_EQ(got.errors, std::vector<std::string>{c_.message});
            EXPECT_TRUE(got.cms.empty() || got.errors.size() == 1);
        }
        // The one-signature calls throw what is wrong.
        for (int streamed = 0; streamed < 2; ++streamed) {
            // Reaching ADD_FAILURE means that a faulty file was accepted. An exception of another
            // type is not caught here and fails the test too.
            try {
                if (streamed) {
                    PadesExtractor::extractFile(dir_ / "case.pdf");
                } else {
                    PadesExtractor::extract(core::asBytes(c_.pdf));
                }
                ADD_FAILURE() << "accepted (streamed " << streamed << ")";
            } catch (const core::FormatError &e) {
                EXPECT_EQ(e.what(), c_.message) << "streamed " << streamed;
            }
        }
        if (c_.thrown) {
            // The call that lists signatures throws here instead of returning an empty list, so a
            // caller cannot take an unsigned or unreadable file for one with nothing to report.
            EXPECT_THROW(PadesExtractor::extractAllFile(dir_ / "case.pdf"), core::FormatError);
        }
    }
}

// Inputs that would make the verifier or the signer spend without bound, and what each gets: a
// page tree and an object chain 25,000 objects long (the comparison with a later revision walks
// them), an array nested 100,000 deep, and a 2 GB file that holds a header and nothing else
// (sparse, so the test writes nothing). Their cost is measured by bench_bounded_inputs.
TEST_F(PadesExtraction, BoundedInputs) {
    constexpr int chain = 25000;
    const std::string changed(PadesExtractor::changedWarning);
    const std::string signatures(PadesExtractor::laterSignaturesWarning);
    // Objects 1 catalog (with `catalogExtra`), 2 page tree, 3 page (with `pageExtra`), then `more`.
    const auto document = [](const std::string &catalogExtra, const std::string &pageTreeKids,
                             const std::string &pageParent, const std::string &pageExtra,
                             std::vector<std::string> more) {
        std::vector<std::string> bodies = {
            "<< /Type /Catalog /Pages 2 0 R" + catalogExtra + " >>",
            "<< /Type /Pages /Kids [" + pageTreeKids + "] /Count 1 >>",
            "<< /Type /Page /Parent " + pageParent + " /MediaBox [0 0 200 200]" + pageExtra + " >>"};
        bodies.insert(bodies.end(), more.begin(), more.end());
        return test::classicPdf(bodies, "/Size " + std::to_string(bodies.size() + 1) + " /Root 1 0 R");
    };
    const auto ref = [](int number) { return std::to_string(number) + " 0 R"; };
    std::vector<std::string> pageTree;  // objects 4.. : each node holds the next, the last the page
    std::vector<std::string> objectChain;
    // The numbers start at 4, after the three fixed objects. The first node is object 4 with
    // parent 2 and kid 5; the last is object 25003, whose kid is the page, object 3. The chain
    // uses the same numbers and ends in an empty dictionary.
    for (int i = 0; i < chain; ++i) {
        const int number = 4 + i;
        pageTree.push_back("<< /Type /Pages /Kids [" + ref(i + 1 < chain ? number + 1 : 3) + "] /Parent " +
                           ref(i == 0 ? 2 : number - 1) + " /Count 1 >>");
        objectChain.push_back(i + 1 < chain ? "<< /Next " + ref(number + 1) + " >>" : "<< >>");
    }
    std::string deepArray;
    // Opened and closed equally often, so the array is well formed and its depth is the only
    // unusual thing about it.
    for (int i = 0; i < 100000; ++i) deepArray += '[';
    for (int i = 0; i < 100000; ++i) deepArray += ']';

    // `objects` is the highest number in the unsigned file. The numbers that signing and the later
    // update will use are worked out from it.
    struct Case {
        const char *name;
        std::string pdf;
        std::string catalogExtra;  // kept by the later update, which rewrites the catalog
        int objects;               // in the unsigned file
        std::vector<std::string> warnings;
    };
    // The page tree is too deep to compare to its end, so the result is the cautious one, changed,
    // along with the reason. The chain of the same length is no obstacle and gives just the
    // warning that validation data causes.
    const Case cases[] = {
        {"page tree 25,000 levels deep",
         document("", ref(4), ref(3 + chain), "", pageTree),
         "",
         3 + chain,
         {changed, RevisionComparison::pageTreeTooDeep}},
        {"chain of 25,000 objects below the catalog",
         document(" /Chain 4 0 R", ref(3), ref(2), "", objectChain),
         " /Chain 4 0 R",
         3 + chain,
         {signatures}},
        // qpdf reads 500 levels of it, alike in both revisions; the page itself is not changed.
        {"array nested 100,000 deep on the page",
         document("", ref(3), ref(2), " /Deep " + deepArray, {}),
         "",
         3,
         {signatures}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(dir_ / "in.pdf", c.pdf);
        // Our signer reads the file as it comes, then validation data is added after signing.
        const auto s = sign(dir_ / "in.pdf", dir_ / "signed.pdf");
        // signWith returns an empty CMS when preparing failed; without a signed file the rest of
        // the round would test nothing.
        ASSERT_FALSE(s.cms.empty());
        // For a file of 3 objects the form is 4, the field 5 and the signature 6. The certificate
        // then gets 7, and the update's /Size is 8.
        const int form = c.objects + 1;  // the signing update adds the form, the field, the signature
        const int certificate = c.objects + 4;
        // The update replaces the whole catalog, so it has to repeat the form, or the signature
        // could no longer be reached, and the chain where there is one. That leaves the /DSS entry
        // as the one real difference.
        writeFile(dir_ / "later.pdf",
                  withUpdate(readFile(dir_ / "signed.pdf"),
                             {{1, "<< /Type /Catalog /Pages 2 0 R" + c.catalogExtra + " /AcroForm " + ref(form) +
                                      " /DSS << /Certs [" + ref(certificate) + "] >> >>"},
                              {certificate, streamObject("certificate bytes")}},
                             certificate + 1));
        const auto got = extractOnly(dir_ / "later.pdf");
        EXPECT_TRUE(got.errors.empty()) << got.errors.front();
        // The large structures must come through signing and reading unharmed, not merely be
        // processed in bounded time.
        EXPECT_EQ(core::toString(got.signedContent), s.content);
        EXPECT_EQ(got.warnings, c.warnings);
    }

    // A header, then 2 GB of nothing.
    const auto sparse = dir_ / "sparse.pdf";
    writeFile(sparse, "%PDF-1.7\n");
    // The 64-bit type is needed: 2 shifted left by 30 is 2,147,483,648, one more than a 32-bit int
    // can hold.
    fs::resize_file(sparse, std::uint64_t{2} << 30);
    // A folder exists and has the right ending but cannot be read as a file, which is a different
    // failure from a missing path.
    fs::create_directory(dir_ / "folder.pdf");
    const std::pair<fs::path, std::string> unreadable[] = {
        {sparse, "The structure of the PDF cannot be read."},
        {dir_ / "folder.pdf", "Cannot read the PDF file."},
    };
    for (const auto &[file, message] : unreadable) {
        SCOPED_TRACE(file.filename().string());
        try {
            // Only the file-based call is tried, as the in-memory one would need the full 2 GB
            // loaded first.
            PadesExtractor::extractAllFile(file);
            ADD_FAILURE() << "accepted";
        } catch (const core::FormatError &e) {
            EXPECT_EQ(e.what(), message);
        }
    }
    // The signer has to turn the same file down as well, looking for startxref near the end, where
    // this file has nothing but zeros.
    const auto prepared =
        PadesHelper::prepareForSigning(core::HashAlgorithm::sha256, sparse, dir_ / "out.pdf", {}, signingTime());
    ASSERT_FALSE(prepared.isSuccess());
    EXPECT_EQ(prepared.exception().message(), "startxref not found near end of PDF.");
    // A refused input leaves no output behind that could be mistaken for a prepared file.
    EXPECT_FALSE(fs::exists(dir_ / "out.pdf"));
}

TEST_F(PadesExtraction, DerLengthAndHexDigits) {
    // A one-revision PDF signed in itself, whose /Contents is given; the ranges fit it exactly.
    auto build = [](const std::string &hex) {
        // The three marks in the byte range are six characters wide, the width that put() fills in
        // again. The signature dictionary is part of the original objects, so the file is signed
        // in its first and only revision.
        auto pdf = test::classicPdf({"<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [4 0 R] >> >>",
                                     "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                                     "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Annots [4 0 R] >>",
                                     "<< /FT /Sig /T (S) /V 5 0 R /Subtype /Widget /Rect [0 0 0 0] /P 3 0 R >>",
                                     "<< /Type /Sig /ByteRange [0 BBBBBB CCCCCC DDDDDD] /Contents <" + hex + "> >>"},
                                    "/Size 6 /Root 1 0 R");
        // The offset of the opening bracket, 10 characters after the slash. The second part starts
        // after the digits and both brackets, hence the 2 in the next line.
        const auto b = pdf.find("/Contents <") + 10;
        const auto c = b + hex.size() + 2;
        auto put = [&](const char *mark, std::size_t value) {
            char text[8];
            // Left-aligned and padded to six characters, the number replaces its mark without
            // moving anything, so b and c stay right although they were computed before. This
            // holds for files below 1,000,000 bytes.
            std::snprintf(text, sizeof text, "%-6zu", value);
            pdf.replace(pdf.find(mark), 6, text);
        };
        put("BBBBBB", b);
        put("CCCCCC", c);
        put("DDDDDD", pdf.size() - c);
        return pdf;
    };
    struct Case {
        const char *name;
        std::string hex;
        std::optional<core::Bytes> cms;  // none: refused
    };
    // The DER length decides where the CMS ends: 30 03 announces three bytes, so five are kept and
    // the zeros after them dropped. 81 03 is the long form of the same length and is kept as
    // written. An indefinite 30 80 ends at two zero bytes and is rewritten as 30 03. Refused are
    // 30 05 with three bytes left, a child that claims ten bytes where its parent has one, an
    // ending with a single zero byte, and 84 without the four length bytes it announces.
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
        const auto all = PadesExtractor::extractAll(core::asBytes(pdf));
        ASSERT_EQ(all.size(), 1u);
        if (c.cms) {
            EXPECT_TRUE(all.front().errors.empty()) << all.front().errors.front();
            EXPECT_EQ(all.front().cms, *c.cms);
            EXPECT_EQ(all.front().revision, 1);
            EXPECT_TRUE(all.front().coversWholeDocument);
        } else {
            // The refusal arrives as an error of the signature, not as an exception, because the
            // dictionary itself was found and read.
            EXPECT_EQ(all.front().errors,
                      std::vector<std::string>{"The /Contents hex string does not start with a complete DER element."});
        }
    }
    // The first input breaks off inside the marker and the second has a space before it; the
    // marker has to be complete and at the first byte.
    EXPECT_FALSE(PadesExtractor::looksLikePdf(core::asBytes("%PD")));
    EXPECT_FALSE(PadesExtractor::looksLikePdf(core::asBytes(" %PDF-1.7")));
    // A missing file raises the same type as a malformed one, so callers need a single handler for
    // both.
    EXPECT_THROW(PadesExtractor::extractAllFile(dir_ / "missing.pdf"), core::FormatError);
}

}  // namespace
}  // namespace tavrel::pdf
