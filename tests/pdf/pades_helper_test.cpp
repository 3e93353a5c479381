// PDF signing: the exact bytes of the update for a small classic PDF, and real-world PDFs of
// several producers signed with a CMS made by the openssl command and checked by pdfsig and qpdf.
#include "pdf/pades_helper.hpp"

#include <gtest/gtest.h>
#include <qpdf/QPDF.hh>

#include <cstdio>
#include <sstream>

#include "openssl_test_signer.hpp"
#include "support/pdf_files.hpp"
#include "support/test_support.hpp"

namespace tavrel::pdf {

// Reaches the single steps of preparation.
struct PadesHelperInternals {
    // The number n becomes the object number of the form reference put into the catalog, with
    // generation 0.
    static std::string addAcroFormToCatalog(std::string_view body, long long n) {
        return PadesHelper::_addAcroFormToCatalog(body, n);
    }
    // The order of the two steps matters: the text is first turned into its final bytes and then
    // escaped, because an encoded UTF-16 byte can itself be a parenthesis or a carriage return.
    static std::string pdfText(std::string_view utf8) {
        return PadesHelper::_pdfStringEscape(PadesHelper::_pdfTextBytes(utf8));
    }
};

namespace {

namespace fs = std::filesystem;
using test::classicPdf;
using test::readFile;
using test::runProcess;
using test::TempDir;
using test::writeFile;

// TAVREL_TEST_DATA is a macro that the build has to define as a string literal.
const fs::path dataFolder = fs::path(TAVREL_TEST_DATA) / "pdf";

// The body at index i becomes object i + 1, so the catalog is object 1, the page tree 2 and the
// page 3. A count below 3 still gives these three bodies.
std::vector<std::string> minimalBodies(const std::string &catalog, int count) {
    std::vector<std::string> bodies = {catalog, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                                       "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] >>"};
    // The number in each filler equals its object number: with three bodies present the next one
    // is object 4 and reads /Filler 4.
    while (static_cast<int>(bodies.size()) < count) {
        bodies.push_back("<< /Filler " + std::to_string(bodies.size() + 1) + " >>");
    }
    return bodies;
}

// Joins the two signed ranges around the /Contents value. The skipped part includes the angle
// brackets, so hexStringLength has to count them too.
std::string byteRangeContent(const std::string &file, const PadesPrepareResult &r) {
    return file.substr(0, r.contentsOffset) + file.substr(r.contentsOffset + r.hexStringLength);
}

// The digest of `content` as the openssl command computes it.
core::Bytes opensslDigest(const TempDir &dir, const std::string &content, const std::string &algorithm) {
    writeFile(dir / "ranges.bin", content);
    auto p = runProcess({"openssl", "dgst", "-" + algorithm, "-binary", (dir / "ranges.bin").string()});
    // EXPECT is used because gtest's ASSERT macros need a function that returns void. After a
    // failed command the function still returns whatever was printed, and the caller's digest
    // comparison then fails as well.
    EXPECT_EQ(p.exitCode, 0) << p.err;
    return core::toBytes(p.out);
}

// A fixed moment makes the /M entry predictable: 2026-01-31 14:05:09 UTC must appear as
// D:20260131140509+00'00'.
core::DateTime signingTime() {
    return *core::fromUtcCalendar(core::CalendarTime{2026, 1, 31, 14, 5, 9});
}

// The warnings and errors of `qpdf --check`, without the file's name; empty when it found nothing.
std::string qpdfCheck(const fs::path &file) {
    auto p = runProcess({"qpdf", "--check", file.string()});
    // Exit code 0 decides that the file is fine, whatever qpdf printed.
    if (p.exitCode == 0) return {};
    std::string problems;
    std::istringstream lines(p.out + p.err);
    for (std::string line; std::getline(lines, line);) {
        if (line.starts_with("WARNING") || line.starts_with("ERROR") || line.starts_with("qpdf:")) {
            // Removes the first mention of the path in the line, so that the text doesn't depend
            // on the temporary folder.
            if (auto at = line.find(file.string()); at != std::string::npos) line.erase(at, file.string().size());
            problems += line + "\n";
        }
    }
    // When qpdf fails with lines of another form, its whole output is returned, so that a failure
    // isn't mistaken for the empty result that means no problems.
    return problems.empty() ? p.out + p.err : problems;
}

// --- the exact bytes of the update -------------------------------------------------------------

struct LayoutCase {
    const char *name;
    // Without a final line feed the update has to begin with one of its own, or its first object
    // would continue the %%EOF line.
    bool endsWithLineFeed;
    const char *trailerExtra;  // after /Size and /Root
    int size;                  // the input's /Size
    // No value and an empty string must both leave /Reason out of the signature dictionary.
    std::optional<std::string> reason;
    core::HashAlgorithm hash;
    // The openssl command's name for the same algorithm as in hash; the two must be changed
    // together, or the digests can't match.
    const char *digestName;
    // What the update repeats of the trailer
    const char *expectedSize;
    // The entries expected after /Prev, that is, those carried over from the old trailer besides
    // /Size and /Root.
    const char *expectedTrailerTail;
    const char *expectedReason;
};

TEST(PadesLayout, ClassicPdfGetsExactlyTheDescribedUpdate) {
    // The update adds objects 21, 22 and 23, so /Size must be at least 24. An input with 21 is
    // raised to 24, while one with 30 stays at 30. The new objects start at 21 in both cases:
    // their numbers follow the highest object present, not /Size.
    const LayoutCase cases[] = {
        {"no final line feed, /ID repeated, escaped reason", false, " /ID [<ABCDEF01><abcdef02>]", 21,
         std::string("a (b) \\c"), core::HashAlgorithm::sha256, "sha256", "24", " /ID [<ABCDEF01><abcdef02>]",
         " /Reason (a \\(b\\) \\\\c)"},
        {"final line feed, no /ID, larger /Size, empty reason, /Info kept", true, " /Info 4 0 R", 30, std::string(),
         core::HashAlgorithm::sha384, "sha384", "30", " /Info 4 0 R", ""},
        {"no reason at all", true, "", 21, std::nullopt, core::HashAlgorithm::sha512, "sha512", "24", "", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        // Highest object 20, catalog 1 0 with an old form reference and a string holding ">>".
        auto bodies = minimalBodies("<< /Type /Catalog /Pages 2 0 R /AcroForm 7 0 R /Lang (a>>b) >>", 20);
        // Index 6 is object 7, the target of the old form reference. Its field list is empty, so
        // the new form has nothing to take over and lists just the signature field.
        bodies[6] = "<< /Fields [] >>";
        const std::string input =
            classicPdf(bodies, "/Size " + std::to_string(c.size) + " /Root 1 0 R" + std::string(c.trailerExtra),
                       c.endsWithLineFeed);
        writeFile(dir / "in.pdf", input);

        auto result = PadesHelper::prepareForSigning(c.hash, dir / "in.pdf", dir / "out.pdf", c.reason, signingTime());
        ASSERT_TRUE(result.isSuccess()) << result.exception().message();
        const auto &r = result.value();
        const std::string output = readFile(dir / "out.pdf");

        // The expected file is built front to back, and each offset is noted just before its
        // object is appended. The cross-reference table further down needs these offsets, so the
        // appending order can't change without them.
        std::string expected = input + (c.endsWithLineFeed ? "" : "\n");
        const auto catalogAt = expected.size();
        // The catalog keeps its object number, so this later definition replaces the old one. The
        // double spaces are what remains around the removed /AcroForm entry and the added
        // separators.
        expected += "1 0 obj\n<<  /Type /Catalog /Pages 2 0 R  /Lang (a>>b)  /AcroForm 21 0 R >>\nendobj\n";
        const auto formAt = expected.size();
        expected += "21 0 obj\n<< /Fields [22 0 R] /SigFlags 3 >>\nendobj\n";
        const auto fieldAt = expected.size();
        // The signature field and its widget annotation share one object. The empty rectangle
        // gives the signature no visible area on a page.
        expected +=
            "22 0 obj\n<< /FT /Sig /T (Signature1) /V 23 0 R /Type /Annot /Subtype /Widget /Rect [0 0 0 0] "
            "/F 132 >>\nendobj\n";
        const auto sigAt = expected.size();
        expected +=
            "23 0 obj\n<< /Type /Sig /Filter /Adobe.PPKLite /SubFilter /adbe.pkcs7.detached "
            "/M (D:20260131140509+00'00')" +
            std::string(c.expectedReason) + " /ByteRange [0 ";
        // The three numbers aren't known until the file is laid out to its end, so 32 characters
        // are reserved: three fields of 10 and two spaces between them.
        const auto byteRangeAt = expected.size();
        expected += std::string(32, '?') + "] /Contents ";
        const auto contentsAt = expected.size();
        // 16384 hex digits leave room for a CMS of 8192 bytes.
        expected += "<" + std::string(16384, '0') + ">";
        // One past the closing bracket, which is where the second signed range begins.
        const auto contentsEnd = expected.size();
        expected += " >>\nendobj\n";
        const auto xrefAt = expected.size();
        char table[200];
        // The table has two sections, one for the rewritten object 1 and one for the three
        // consecutive objects from 21. Each entry must be exactly 20 bytes, which the space before
        // the line feed completes: 10 + 1 + 5 + 1 + 1 + 1 + 1.
        std::snprintf(table, sizeof table,
                      "xref\n1 1\n%010zu 00000 n \n21 3\n%010zu 00000 n \n%010zu 00000 n \n%010zu 00000 n \n",
                      catalogAt, formAt, fieldAt, sigAt);
        expected += table;
        // Cuts out the number between the last startxref line and the last %%EOF; the 10 is the
        // length of "startxref" with its line feed. /Prev must repeat it so that readers still
        // find the older objects.
        const auto previousXref =
            input.substr(input.rfind("startxref\n") + 10, input.rfind("\n%%EOF") - input.rfind("startxref\n") - 10);
        expected += "trailer\n<< /Size " + std::string(c.expectedSize) + " /Root 1 0 R /Prev " + previousXref +
                    c.expectedTrailerTail + " >>\nstartxref\n" + std::to_string(xrefAt) + "\n%%EOF\n";
        char numbers[40];
        // The first range is 0 to contentsAt, the second starts at contentsEnd and has the length
        // of what follows. Padding to width 10 fills the 32 reserved characters exactly, so the
        // replacement moves no offset already noted.
        std::snprintf(numbers, sizeof numbers, "%10zu %10zu %10zu", contentsAt, contentsEnd,
                      expected.size() - contentsEnd);
        expected.replace(byteRangeAt, 32, numbers);

        // Compared as a whole; shown without the long placeholder when they differ.
        EXPECT_TRUE(output == expected) << "got:\n"
                                        << output.substr(0, output.find("/Contents <"))
                                        << output.substr(output.find("> >>")) << "\nwanted:\n"
                                        << expected.substr(0, expected.find("/Contents <"))
                                        << expected.substr(expected.find("> >>"));
        EXPECT_EQ(r.contentsOffset, contentsAt);
        // The 16384 digits and the two angle brackets.
        EXPECT_EQ(r.hexStringLength, 16386u);
        // The digest must cover the file with the final /ByteRange numbers in place, since these
        // lie inside the first signed range.
        EXPECT_EQ(r.digest, opensslDigest(dir, byteRangeContent(output, r), c.digestName));
        // qpdf finds no problem in the update (the input with the too large /Size has one already).
        if (qpdfCheck(dir / "in.pdf").empty()) {
            EXPECT_EQ(qpdfCheck(dir / "out.pdf"), "");
        }
    }
}

// Old /AcroForm references go, the new one is put before the closing brackets and the rest of the
// text stays as it was. The scan has to tell the catalog's own >> from one inside a string or a
// nested dictionary.
TEST(PadesLayout, CatalogRewrite) {
    struct Case {
        const char *body;
        const char *expected;
    };
    // The second case has the entry twice, once with a line feed and two spaces inside, and both
    // must go. In the third, the first bracket of >>> closes the hex string and the other two
    // close the catalog.
    const Case cases[] = {
        {"<</Type/Catalog/Pages 2 0 R>>", "<< /Type/Catalog/Pages 2 0 R /AcroForm 9 0 R >>"},
        {"<< /AcroForm 7 0 R /Pages 2 0 R /AcroForm\n12  0 R >>", "<<   /Pages 2 0 R   /AcroForm 9 0 R >>"},
        // Strings with brackets and escapes, nested dictionaries, a hex string before the end.
        {"<< /A (x >> \\) (y) >>) /B << /C 1 >> /ID <AB>>>",
         "<<  /A (x >> \\) (y) >>) /B << /C 1 >> /ID <AB> /AcroForm 9 0 R >>"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(PadesHelperInternals::addAcroFormToCatalog(c.body, 9), c.expected) << c.body;
    }
}

// The expected strings with zero bytes are given a length, as a plain literal would end at the
// first zero. U+0130 becomes 01 30, so four letters and the mark take 10 bytes. U+0128 and U+010D
// become 01 28 and 01 0D, whose second bytes are a parenthesis and a carriage return; each gains a
// backslash, which makes 8 bytes.
TEST(PadesLayout, ReasonText) {
    EXPECT_EQ(PadesHelperInternals::pdfText("a (b) \\c"), "a \\(b\\) \\\\c");
    EXPECT_EQ(PadesHelperInternals::pdfText("Caf\xC3\xA9"), "Caf\xE9");  // Latin-1 fits in one byte each
    // Turkish letters beyond Latin-1 are written as UTF-16BE with a byte-order mark.
    EXPECT_EQ(PadesHelperInternals::pdfText("\xC4\xB0mza"), std::string("\xFE\xFF\x01\x30\x00m\x00z\x00"
                                                                        "a",
                                                                        10));
    // A UTF-16 unit that looks like a parenthesis or a carriage return is escaped.
    EXPECT_EQ(PadesHelperInternals::pdfText("\xC4\xA8\xC4\x8D"), std::string("\xFE\xFF\x01\\(\x01\\r", 8));
}

// Each case must fail with its exact message and leave no output file behind.
TEST(PadesLayout, FailuresUseTheDescribedMessages) {
    TempDir dir;
    const auto good = classicPdf(minimalBodies("<< /Type /Catalog /Pages 2 0 R >>", 3), "/Size 4 /Root 1 0 R", true);
    struct Case {
        const char *name;
        std::string content;
        std::string message;
    };
    std::string noStartXref = good;
    // The replacement has the same length, so the offsets in the file stay right and just the
    // keyword is missing.
    noStartXref.replace(noStartXref.rfind("startxref"), 9, "startxrex");
    std::string noRoot = classicPdf(minimalBodies("<< /Type /Catalog /Pages 2 0 R >>", 3), "/Size 4", true);
    // The only >> in this catalog lies inside the /Lang string, so it must not count as the end of
    // the dictionary.
    std::string unclosed =
        classicPdf(minimalBodies("<< /Type /Catalog /Pages 2 0 R /Lang (>>) ", 3), "/Size 4 /Root 1 0 R", true);
    // The catalog is the last object and its "endobj" is missing (qpdf reads it all the same).
    auto lastCatalog = minimalBodies("<< /Type /Catalog /Pages 1 0 R >>", 4);
    // The four bodies are rearranged so that the catalog becomes object 4. With no object after
    // it, no later endobj can be taken for the missing one.
    lastCatalog[0] = "<< /Type /Pages /Kids [3 0 R] /Count 1 >>";
    lastCatalog[1] = "<< /Type /Filler >>";
    lastCatalog[2] = "<< /Type /Page /Parent 1 0 R /MediaBox [0 0 200 200] >>";
    lastCatalog[3] = "<< /Type /Catalog /Pages 1 0 R >>";
    std::string noEndobj = classicPdf(lastCatalog, "/Size 5 /Root 4 0 R", true);
    const auto catalogEnd = noEndobj.rfind("endobj");
    // Six spaces replace the six letters, which keeps the cross-reference offsets valid.
    noEndobj.replace(catalogEnd, 6, "      ");
    const Case cases[] = {
        {"no endobj after the catalog", noEndobj,
         "endobj not found after offset " + std::to_string(noEndobj.find("\n4 0 obj") + 1) + "."},
        {"no startxref", noStartXref, "startxref not found near end of PDF."},
        {"no /Root", noRoot, "/Root reference not found in trailer."},
        {"catalog never closed", unclosed, "Could not find matching >> in catalog."},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(dir / "in.pdf", c.content);
        auto r = PadesHelper::prepareForSigning(core::HashAlgorithm::sha256, dir / "in.pdf", dir / "out.pdf", {},
                                                signingTime());
        ASSERT_TRUE(r.isFailure());
        EXPECT_EQ(r.exception().message(), c.message);
        // The folder is shared by the cases, so an output left by one of them would also be caught
        // in the next.
        EXPECT_FALSE(fs::exists(dir / "out.pdf"));
    }
}

// --- signed with a real CMS and checked by independent tools -------------------------------

class PadesSigning : public ::testing::Test {
protected:
    // Runs once for the suite, so the tests share one signer and its certificate. gtest builds a
    // new fixture object for each test, which is why the pointer is static while dir_ is fresh
    // every time.
    static void SetUpTestSuite() { signer_ = new test::OpensslTestSigner("Tavrel PDF Test Signer"); }
    static void TearDownTestSuite() {
        delete signer_;
        signer_ = nullptr;
    }

    core::Bytes opensslCms(const std::string &content) { return signer_->cms(content, dir_.path()); }

    // Prepares, signs with openssl and embeds; gives the prepare result.
    PadesPrepareResult sign(const fs::path &in, const fs::path &out, std::optional<std::string> reason = {}) {
        auto prepared =
            PadesHelper::prepareForSigning(core::HashAlgorithm::sha256, in, out, std::move(reason), signingTime());
        EXPECT_TRUE(prepared.isSuccess()) << prepared.exception().message();
        // Returns an empty result after the recorded failure, because there is no value to read.
        if (!prepared) return {};
        const auto &r = prepared.value();
        // Read after preparation and before embedding. Embedding fills just the part that is left
        // out here, so the CMS made from this content still fits the finished file.
        const auto content = byteRangeContent(readFile(out), r);
        EXPECT_EQ(r.digest, opensslDigest(dir_, content, "sha256"));
        auto embedded = PadesHelper::embedSignature(opensslCms(content), out, r.hexStringLength, r.contentsOffset);
        EXPECT_TRUE(embedded.isSuccess()) << embedded.exception().message();
        return r;
    }

    // The numbers count matching phrases over the whole report, so a file with two good signatures
    // has valid equal to 2. The text is kept to be shown when a check fails.
    struct PdfSigReport {
        int signatures = 0;
        int valid = 0;
        int wholeDocument = 0;
        int trusted = 0;
        std::string text;
    };
    PdfSigReport pdfsig(const fs::path &file) {
        // An NSS database of our own that trusts the test signer's self-signed certificate, as a
        // relying party that knows the signer would.
        if (!fs::exists(dir_ / "nss")) {
            fs::create_directories(dir_ / "nss");
            const auto db = "sql:" + (dir_ / "nss").string();
            // The empty password keeps certutil from asking for one, which would stall an
            // unattended run.
            auto made = runProcess({"certutil", "-N", "-d", db, "--empty-password"});
            EXPECT_EQ(made.exitCode, 0) << made.err;
            // The three trust fields are for TLS, e-mail and object signing. C marks the
            // certificate as a trusted authority in each, which a self-signed certificate needs in
            // order to be its own root.
            auto added = runProcess({"certutil", "-A", "-d", db, "-n", "Tavrel PDF Test Signer", "-t", "CT,C,C", "-i",
                                     signer_->certFile().string()});
            EXPECT_EQ(added.exitCode, 0) << added.err;
        }
        // The exit code isn't checked here; if pdfsig fails, the missing phrases show up as counts
        // of 0 in the callers' checks.
        auto p = runProcess({"pdfsig", "-nssdir", (dir_ / "nss").string(), file.string()});
        PdfSigReport report;
        report.text = p.out + p.err;
        auto count = [&](std::string_view what) {
            int n = 0;
            // Moving on by one character keeps find from returning the same match again.
            for (std::size_t at = 0; (at = report.text.find(what, at)) != std::string::npos; ++at) ++n;
            return n;
        };
        // The leading line feed limits the match to headings at the start of a line.
        report.signatures = count("\nSignature #");
        report.valid = count("Signature Validation: Signature is Valid.");
        report.wholeDocument = count("Total document signed");
        report.trusted = count("Certificate Validation: Certificate is Trusted.");
        return report;
    }

    // pdfinfo's lines without the ones that an added signature may change.
    static std::string documentInfo(const fs::path &file) {
        auto p = runProcess({"pdfinfo", file.string()});
        EXPECT_EQ(p.exitCode, 0) << p.err;
        std::string kept;
        std::istringstream lines(p.out);
        for (std::string line; std::getline(lines, line);) {
            // Entries outside this list, such as the file size, are dropped because signing
            // changes them or may do so.
            for (const char *key : {"Title:", "Author:", "Creator:", "Producer:", "CreationDate:", "Pages:"}) {
                if (line.starts_with(key)) kept += line + "\n";
            }
        }
        return kept;
    }

    TempDir dir_;
    // Created and deleted by the suite hooks above; the tests only borrow it.
    static test::OpensslTestSigner *signer_;
};

test::OpensslTestSigner *PadesSigning::signer_ = nullptr;

TEST_F(PadesSigning, RealWorldPdfsAreSignedAndValidated) {
    for (const char *name :
         {"classic-dynapdf.pdf", "classic-ghostscript.pdf", "classic-pdftex.pdf", "classic-xdvipdfmx.pdf",
          "xrefstream-luatex.pdf", "xrefstream-pdftex.pdf", "xrefstream-xdvipdfmx.pdf"}) {
        SCOPED_TRACE(name);
        const auto in = dataFolder / name;
        const auto out = dir_ / (std::string("signed-") + name);
        const auto input = readFile(in);
        const auto r = sign(in, out, "Onay");
        const auto output = readFile(out);
        // An incremental update may only append: a change to earlier bytes would also break
        // signatures that are already in the file.
        EXPECT_EQ(output.compare(0, input.size(), input), 0) << "the input's bytes must come first, unchanged";
        const auto update = output.substr(input.size());
        // The file name's prefix tells which kind of cross-reference the input has, and the update
        // must use the same kind.
        const bool stream = std::string(name).starts_with("xrefstream");
        EXPECT_EQ(update.find("/Type /XRef") != std::string::npos, stream);
        // The line feed before xref keeps the startxref line, which both kinds have, from
        // matching.
        EXPECT_EQ(update.find("\nxref\n") != std::string::npos, !stream);
        EXPECT_EQ(qpdfCheck(out), "");
        const auto report = pdfsig(out);
        EXPECT_EQ(report.signatures, 1) << report.text;
        EXPECT_EQ(report.valid, 1) << report.text;
        EXPECT_EQ(report.trusted, 1) << report.text;
        EXPECT_EQ(report.wholeDocument, 1) << report.text;
        // The document information (title, producer, dates) is still found through the new trailer.
        EXPECT_EQ(documentInfo(out), documentInfo(in));
    }
}

TEST_F(PadesSigning, PdfsRewrittenByQpdfAreSignedAndValidated) {
    // Object and cross-reference streams made from a classic file, and linearized files, whose
    // last startxref points at the first-page section near the start of the file.
    const std::vector<std::vector<std::string>> variants = {
        {"--object-streams=generate"}, {"--linearize"}, {"--linearize", "--object-streams=generate"}};
    for (const auto &options : variants) {
        SCOPED_TRACE(options.back());
        std::vector<std::string> command = {"qpdf"};
        // The options go before the input and output paths, and each round overwrites variant.pdf
        // and signed.pdf.
        command.insert(command.end(), options.begin(), options.end());
        command.push_back((dataFolder / "classic-dynapdf.pdf").string());
        command.push_back((dir_ / "variant.pdf").string());
        auto p = runProcess(command);
        ASSERT_EQ(p.exitCode, 0) << p.err;
        sign(dir_ / "variant.pdf", dir_ / "signed.pdf");
        EXPECT_EQ(qpdfCheck(dir_ / "signed.pdf"), "");
        const auto report = pdfsig(dir_ / "signed.pdf");
        EXPECT_EQ(report.valid, 1) << report.text;
        EXPECT_EQ(report.wholeDocument, 1) << report.text;
    }
}

// The second signature is added to a file whose last cross-reference section was itself written by
// the first signing.
TEST_F(PadesSigning, PdfSignedBeforeIsSignedAgainAfterItsOwnKindOfUpdate) {
    for (const char *name : {"classic-ghostscript.pdf", "xrefstream-xdvipdfmx.pdf"}) {
        SCOPED_TRACE(name);
        const auto once = dir_ / "once.pdf";
        const auto twice = dir_ / "twice.pdf";
        sign(dataFolder / name, once);
        sign(once, twice);
        // The once-signed file must be an unchanged prefix of the twice-signed one, or the first
        // signature's ranges would no longer match.
        EXPECT_EQ(readFile(twice).compare(0, fs::file_size(once), readFile(once)), 0);
        EXPECT_EQ(qpdfCheck(twice), "");
        const auto report = pdfsig(twice);
        EXPECT_EQ(report.signatures, 2) << report.text;
        EXPECT_EQ(report.valid, 2) << report.text;
    }
}

TEST_F(PadesSigning, SecondSignatureKeepsTheFirstAndTheFormFields) {
    // A form with a filled text field, held inline in the catalog.
    auto bodies = minimalBodies(
        "<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [4 0 R] /DA (/Helv 0 Tf 0 g) /NeedAppearances true >> >>",
        4);
    // The page lists object 4 as an annotation, so that object is both the form field and its
    // widget on the page.
    bodies[2] = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Annots [4 0 R] >>";
    bodies[3] = "<< /FT /Tx /T (Name) /V (Ada Lovelace) /Type /Annot /Subtype /Widget /Rect [10 10 150 30] /P 3 0 R >>";
    writeFile(dir_ / "form.pdf", classicPdf(bodies, "/Size 5 /Root 1 0 R", true));

    sign(dir_ / "form.pdf", dir_ / "once.pdf");
    sign(dir_ / "once.pdf", dir_ / "twice.pdf");
    EXPECT_EQ(qpdfCheck(dir_ / "twice.pdf"), "");
    const auto report = pdfsig(dir_ / "twice.pdf");
    EXPECT_EQ(report.signatures, 2) << report.text;
    EXPECT_EQ(report.valid, 2) << report.text;
    EXPECT_EQ(report.trusted, 2) << report.text;
    // The first signature's ranges end where once.pdf ended, so the second update lies outside
    // them.
    EXPECT_EQ(report.wholeDocument, 1) << "only the newest signature covers the whole file\n" << report.text;

    EXPECT_NE(report.text.find("Signature Field Name: Signature1"), std::string::npos) << report.text;
    EXPECT_NE(report.text.find("Signature Field Name: Signature2"), std::string::npos) << report.text;

    // The form keeps its entries and its filled field next to both signature fields.
    QPDF pdf;
    // Read with the qpdf library, which follows the chain of updates and so shows the form as a
    // reader sees it after both signings.
    pdf.processFile((dir_ / "twice.pdf").string().c_str());
    auto form = pdf.getRoot().getKey("/AcroForm");
    ASSERT_TRUE(form.isDictionary());
    EXPECT_EQ(form.getKey("/DA").getUTF8Value(), "/Helv 0 Tf 0 g");
    EXPECT_TRUE(form.getKey("/NeedAppearances").isBool());
    // This entry was not in the original form, so it must have been added next to /DA and
    // /NeedAppearances.
    EXPECT_EQ(form.getKey("/SigFlags").getIntValue(), 3);
    std::vector<std::string> names;
    for (auto &field : form.getKey("/Fields").aitems()) {
        names.push_back(field.getKey("/T").getUTF8Value());
        if (names.back() == "Name") {
            EXPECT_EQ(field.getKey("/V").getUTF8Value(), "Ada Lovelace");
        }
    }
    // Existing fields come first and signature fields are appended in signing order, with the next
    // free number in their names.
    EXPECT_EQ(names, (std::vector<std::string>{"Name", "Signature1", "Signature2"}));
}

TEST_F(PadesSigning, OversizedCmsIsRefusedAndLeavesThePlaceholder) {
    const auto out = dir_ / "out.pdf";
    auto prepared = PadesHelper::prepareForSigning(core::HashAlgorithm::sha256, dataFolder / "classic-pdftex.pdf", out,
                                                   {}, signingTime());
    ASSERT_TRUE(prepared.isSuccess()) << prepared.exception().message();
    const auto &r = prepared.value();
    const auto before = readFile(out);

    // One byte over the limit: 8193 bytes need 16386 hex digits, and the placeholder holds 16384.
    auto tooBig = PadesHelper::embedSignature(core::Bytes(8193, 0xAB), out, r.hexStringLength, r.contentsOffset);
    ASSERT_TRUE(tooBig.isFailure());
    EXPECT_EQ(tooBig.exception().message(), "CMS signature (16386 hex chars) exceeds placeholder (16384).");
    // The size must be checked before anything is written, so a refused CMS leaves the file as it
    // was.
    EXPECT_EQ(readFile(out), before);

    // Exactly the limit: 8192 bytes fill the 16384 digits with no zero left over.
    ASSERT_TRUE(PadesHelper::embedSignature(core::Bytes(8192, 0xAB), out, r.hexStringLength, r.contentsOffset));
    const auto after = readFile(out);
    // The hex digits overwrite the placeholder in place; a change in length would shift the second
    // signed range.
    EXPECT_EQ(after.size(), before.size());
    EXPECT_EQ(after.substr(r.contentsOffset, 5), "<abab");
    // A second embedding would overwrite a signature: refused.
    EXPECT_TRUE(PadesHelper::embedSignature(core::Bytes(10, 1), out, r.hexStringLength, r.contentsOffset).isFailure());
}

TEST_F(PadesSigning, EncryptedPdfIsRefused) {
    // With an empty user password the file opens without asking for one, yet it is still encrypted
    // and must be refused just like the one that needs a password.
    for (const char *userPassword : {"", "user"}) {
        SCOPED_TRACE(std::string("user password \"") + userPassword + "\"");
        auto p = runProcess({"qpdf", "--encrypt", userPassword, "owner", "256", "--",
                             (dataFolder / "classic-pdftex.pdf").string(), (dir_ / "locked.pdf").string()});
        ASSERT_EQ(p.exitCode, 0) << p.err;
        auto r = PadesHelper::prepareForSigning(core::HashAlgorithm::sha256, dir_ / "locked.pdf", dir_ / "out.pdf", {},
                                                signingTime());
        ASSERT_TRUE(r.isFailure());
        EXPECT_EQ(r.exception().message(), "Encrypted PDFs cannot be signed.");
        EXPECT_FALSE(fs::exists(dir_ / "out.pdf"));
    }
}

}  // namespace
}  // namespace tavrel::pdf
