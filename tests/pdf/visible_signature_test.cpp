// Visible PDF signatures: the stamp is drawn where it was asked for and nowhere else (pdftoppm),
// its text - Turkish letters included - is read back from the page (pdftotext), the signature
// stays valid (pdfsig) and the file sound (qpdf --check); a page's own annotations stay; requests
// that cannot be honoured fail with a sentence and leave nothing behind.
#include <gtest/gtest.h>
#include <zlib.h>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageObjectHelper.hh>

#include <array>
#include <cstdlib>
#include <sstream>

#include "openssl_test_signer.hpp"
#include "pdf/pades_helper.hpp"
#include "pdf/png_image.hpp"
#include "pdf/signature_appearance.hpp"
#include "support/pdf_files.hpp"
#include "support/test_support.hpp"

namespace tavrel::pdf {
namespace {

namespace fs = std::filesystem;
using test::readFile;
using test::runProcess;
using test::TempDir;
using test::writeFile;

const fs::path dataFolder = fs::path(TAVREL_TEST_DATA) / "pdf";
// Six of these letters (ğ, ı, İ, ş, Ğ, Ş) do not exist in Latin-1, so text in a plain western
// one-byte encoding could not carry the string to the page and back.
const std::string turkish = "çğıİöşü ÇĞÖŞÜ";

// One fixed moment for every signature here, given in UTC, so the expected stamp texts can be
// written out in full: 08:20:05 becomes 11:20:05 in Istanbul.
core::DateTime signingTime() {
    return *core::fromUtcCalendar(core::CalendarTime{2026, 12, 16, 8, 20, 5});
}

// --- PNG files made here, byte by byte ---------------------------------------------------------

std::string chunk(const std::string &type, const std::string &body) {
    // A PNG chunk is a four-byte big-endian length, a four-letter type, the body and a CRC. The
    // length counts the body alone: a 13-byte IHDR body starts with 00 00 00 0D.
    std::string out;
    for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((body.size() >> shift) & 0xFF);
    out += type + body;
    // The CRC covers type and body but not the length, hence the skip of 4 bytes and the size of 4
    // + body. This relies on `type` having exactly four letters.
    const auto crc = crc32(crc32(0, nullptr, 0), reinterpret_cast<const Bytef *>(out.data() + 4),
                           static_cast<uInt>(4 + body.size()));
    for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((crc >> shift) & 0xFF);
    return out;
}

// The defaults describe a 4 by 3 picture of 8-bit RGB, so a test names only what it changes.
// Nothing checks that the fields agree: `pixel` must have the length that colour type and depth
// call for.
struct PngRecipe {
    std::uint32_t width = 4;
    std::uint32_t height = 3;
    int colourType = 2;
    int depth = 8;
    std::string pixel;  // the stored samples of every pixel (or the packed row for small depths)
    std::string palette;
    std::string transparency;
    // Only sets the flag in the header; the rows are still written in plain order. That is enough
    // for a reader that refuses interlaced files.
    int interlace = 0;
    int filter = 0;  // the row filter written (the data is made so that it decodes to `pixel`)
};

// Builds the file in the order PNG requires: signature, IHDR, optional palette and transparency,
// compressed rows, IEND. With the default size and a three-byte pixel, a row is 12 bytes, and the
// three rows with their filter bytes make 39 bytes before compression.
std::string makePng(const PngRecipe &s) {
    std::string ihdr;
    for (auto v : {s.width, s.height}) {
        for (int shift = 24; shift >= 0; shift -= 8) ihdr += static_cast<char>((v >> shift) & 0xFF);
    }
    ihdr += static_cast<char>(s.depth);
    ihdr += static_cast<char>(s.colourType);
    // The two zeros are the compression and filter methods, for which PNG defines only the value
    // 0. With them and the interlace byte the header has its fixed 13 bytes.
    ihdr += std::string(2, '\0');
    ihdr += static_cast<char>(s.interlace);
    std::string raw;
    // From 8 bits up, one pixel is repeated `width` times. Below that several pixels share a byte,
    // so the recipe gives the packed row itself: four 2-bit pixels fit in the single byte 0x55.
    const std::string row = s.depth < 8 ? s.pixel : [&] {
        std::string r;
        for (std::uint32_t x = 0; x < s.width; ++x) r += s.pixel;
        return r;
    }();
    for (std::uint32_t y = 0; y < s.height; ++y) {
        // Each row starts with its filter byte. The first is always stored unfiltered, so that a
        // following "Up" row has real samples above it to repeat.
        raw += static_cast<char>(y == 0 ? 0 : s.filter);
        // "Up" (2) repeats the row above with zero differences.
        raw += y == 0 || s.filter == 0 ? row : std::string(row.size(), '\0');
    }
    // compressBound gives the largest size the result can have. compress then overwrites `size`
    // with the real length, and the string must be cut to it or the IDAT chunk would end in
    // padding.
    uLongf size = compressBound(static_cast<uLong>(raw.size()));
    std::string packed(size, '\0');
    compress(reinterpret_cast<Bytef *>(packed.data()), &size, reinterpret_cast<const Bytef *>(raw.data()),
             static_cast<uLong>(raw.size()));
    packed.resize(size);
    std::string png = "\x89PNG\r\n\x1a\n";
    png += chunk("IHDR", ihdr);
    // PNG wants PLTE before tRNS and both before IDAT, because the transparency entries refer to
    // palette entries and a reader needs both to decode the rows.
    if (!s.palette.empty()) png += chunk("PLTE", s.palette);
    if (!s.transparency.empty()) png += chunk("tRNS", s.transparency);
    png += chunk("IDAT", packed);
    png += chunk("IEND", "");
    return png;
}

// --- rendering -----------------------------------------------------------------------------------

struct Raster {
    int width = 0;
    int height = 0;
    std::string rgb;
    // `x` and `y` must lie inside the picture. The casts matter where char is signed: 200 would
    // otherwise come back as -56 and never equal an expected colour.
    std::array<int, 3> at(int x, int y) const {
        const auto i =
            (static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)) * 3;
        return {static_cast<unsigned char>(rgb[i]), static_cast<unsigned char>(rgb[i + 1]),
                static_cast<unsigned char>(rgb[i + 2])};
    }
};

// Page `page` at 72 dpi, so that a pixel is a point (rows from the top).
Raster render(const fs::path &file, int page, const fs::path &work) {
    fs::create_directories(work);
    const auto prefix = work / ("page-" + std::to_string(page));
    // The same number for first and last page limits the output to one page, and -singlefile keeps
    // pdftoppm from adding a page number to the name, so the result is exactly the prefix plus
    // ".ppm".
    auto p = runProcess({"pdftoppm", "-r", "72", "-f", std::to_string(page), "-l", std::to_string(page), "-singlefile",
                         file.string(), prefix.string()});
    EXPECT_EQ(p.exitCode, 0) << p.err;
    const std::string ppm = readFile(prefix.string() + ".ppm");
    std::istringstream header(ppm);
    std::string magic;
    int max = 0;
    Raster r;
    header >> magic >> r.width >> r.height >> max;
    EXPECT_EQ(magic, "P6");
    // After the maximum value the header ends with exactly one whitespace byte, and the samples
    // follow. Skipping whitespace with >> instead could swallow samples that happen to have the
    // value of a space or line break.
    const auto start = static_cast<std::size_t>(header.tellg()) + 1;
    r.rgb = ppm.substr(start);
    // Three bytes per pixel must account for the whole rest of the file; a wrong start or a
    // cut-off picture shows up here and not later as a strange pixel difference.
    EXPECT_EQ(r.rgb.size(), static_cast<std::size_t>(r.width) * static_cast<std::size_t>(r.height) * 3);
    return r;
}

std::string pageText(const fs::path &file, int page) {
    auto p = runProcess({"pdftotext", "-f", std::to_string(page), "-l", std::to_string(page), file.string(), "-"});
    EXPECT_EQ(p.exitCode, 0) << p.err;
    return p.out;
}

// The text inside a rectangle of a page (points from its lower-left corner), and only there.
std::string textIn(const fs::path &file, int page, double x, double y, double w, double h) {
    QPDF pdf;
    pdf.processFile(file.string().c_str());
    auto box = QPDFPageObjectHelper(pdf.getAllPages().at(static_cast<std::size_t>(page - 1))).getMediaBox();
    // pdftotext measures its crop box from the top of the page, the callers from the bottom. On a
    // page 200 points high, a box with y = 20 and h = 70 starts 110 points from the top.
    const double top = box.getArrayItem(3).getNumericValue() - (y + h);
    // Fractions are cut off, so the width and height passed below are one point larger; otherwise
    // a glyph at the far edge could be lost.
    const auto n = [](double v) { return std::to_string(static_cast<int>(v)); };
    auto p = runProcess({"pdftotext", "-r", "72", "-f", std::to_string(page), "-l", std::to_string(page), "-x", n(x),
                         "-y", n(top), "-W", n(w + 1), "-H", n(h + 1), file.string(), "-"});
    EXPECT_EQ(p.exitCode, 0) << p.err;
    return p.out;
}

// Gives each test its own temporary folder and all of them one shared signer. `sign` runs the
// whole route from input file to signed file; the static helpers hand the result to outside tools
// and return what they say.
class VisibleSignature : public ::testing::Test {
protected:
    static void SetUpTestSuite() { signer_ = new test::OpensslTestSigner("Tavrel Visible Test"); }
    static void TearDownTestSuite() {
        delete signer_;
        signer_ = nullptr;
    }

    // Prepares with the stamp, signs with openssl and embeds.
    core::VoidResult sign(const fs::path &in, const fs::path &out, const VisibleAppearance &visible,
                          std::optional<std::string> reason = std::nullopt) {
        auto prepared =
            PadesHelper::prepareForSigning(core::HashAlgorithm::sha256, in, out, reason, signingTime(), visible);
        if (prepared.isFailure()) return prepared.exception();
        const auto &r = prepared.value();
        const auto file = readFile(out);
        // What gets signed is the file without the hex string itself. With an offset of 1000 and a
        // length of 200, that is bytes 0 to 999 followed by everything from byte 1200 on.
        const auto content = file.substr(0, r.contentsOffset) + file.substr(r.contentsOffset + r.hexStringLength);
        return PadesHelper::embedSignature(signer_->cms(content, dir_.path()), out, r.hexStringLength,
                                           r.contentsOffset);
    }

    // Returns both output streams and ignores the exit code; the tests look for the sentences they
    // need and print the rest when one is missing.
    static std::string pdfsig(const fs::path &file) {
        auto p = runProcess({"pdfsig", file.string()});
        return p.out + p.err;
    }
    // An empty result means the file passed. Otherwise it is the tool's own output, so comparing
    // with "" puts the reason straight into the failure message.
    static std::string qpdfCheck(const fs::path &file) {
        auto p = runProcess({"qpdf", "--check", file.string()});
        return p.exitCode == 0 && p.out.find("WARNING") == std::string::npos ? "" : p.out + p.err;
    }

    TempDir dir_;
    static test::OpensslTestSigner *signer_;
};

test::OpensslTestSigner *VisibleSignature::signer_ = nullptr;

TEST_F(VisibleSignature, TheStampIsDrawnInItsRectangleOnlyAndReadsBackWithTurkishLetters) {
    // Must be set before signing, because the stamp shows local time: 08:20:05 UTC has to appear
    // as 11:20:05 +03:00.
    test::ScopedTimeZone zone("Europe/Istanbul");
    const auto red = std::string("\xC8\x1E\x28", 3);  // (200, 30, 40)
    // A plain 3:2 picture in one colour that can be counted exactly in the rendered page.
    writeFile(dir_ / "seal.png", makePng({.width = 30, .height = 20, .colourType = 2, .pixel = red}));
    struct Case {
        const char *file;
        int page;
        double x, y, w, h;
    };
    // In the bottom margins, where the pages have no text of their own to mix with the stamp's.
    for (const Case &c :
         {Case{"classic-pdftex.pdf", 2, 350, 4, 220, 62}, Case{"xrefstream-luatex.pdf", 3, 150, 2, 240, 56}}) {
        SCOPED_TRACE(c.file);
        const auto in = dataFolder / c.file;
        const auto out = dir_ / (std::string("visible-") + c.file);
        VisibleAppearance visible{.place = {.page = c.page,
                                            .x = c.x,
                                            .y = c.y,
                                            .width = c.w,
                                            .height = c.h,
                                            .imagePath = (dir_ / "seal.png").string()},
                                  .signerName = "Ayşe Çığ Öztürk"};
        const auto done = sign(in, out, visible, "Onay " + turkish);
        ASSERT_TRUE(done.isSuccess()) << done.exception().message();

        const auto report = pdfsig(out);
        EXPECT_NE(report.find("Signature Validation: Signature is Valid."), std::string::npos) << report;
        // Says that the signed range reaches the end of the file, which validity alone does not
        // prove.
        EXPECT_NE(report.find("Total document signed"), std::string::npos) << report;
        EXPECT_EQ(qpdfCheck(out), "");

        // The words with their letters as drawn, in the rectangle: the ToUnicode map gives them back.
        const auto text = textIn(out, c.page, c.x, c.y, c.w, c.h);
        EXPECT_NE(text.find("Ayşe Çığ Öztürk"), std::string::npos) << text;
        EXPECT_NE(text.find(turkish), std::string::npos) << text;
        EXPECT_NE(text.find("2026-12-16 11:20:05 +03:00"), std::string::npos) << text;
        // The name is not on the unsigned page, so the match above can only come from the stamp.
        EXPECT_EQ(pageText(in, c.page).find("Öztürk"), std::string::npos);

        const auto before = render(in, c.page, dir_ / "before");
        const auto after = render(out, c.page, dir_ / "after");
        ASSERT_EQ(before.width, after.width);
        ASSERT_EQ(before.height, after.height);
        const int left = static_cast<int>(c.x);
        const int right = static_cast<int>(c.x + c.w);
        // Turns the rectangle into pixel rows counted from the top. On a page 800 points high, y =
        // 4 and h = 62 give rows 734 to 796.
        const int top = before.height - static_cast<int>(c.y + c.h);
        const int bottom = before.height - static_cast<int>(c.y);
        int changedInside = 0;
        int changedOutside = 0;
        int redInside = 0;
        for (int y = 0; y < after.height; ++y) {
            for (int x = 0; x < after.width; ++x) {
                // Allows one pixel beyond the rectangle on every side, since smoothing and
                // rounding in the renderer may touch a neighbouring pixel. Without it the strict
                // zero for changes outside could fail on a correct stamp.
                const bool inside = x >= left - 1 && x <= right && y >= top - 1 && y <= bottom;
                if (before.at(x, y) != after.at(x, y)) ++(inside ? changedInside : changedOutside);
                // Demands the exact colour, so blended edge pixels do not count and only the
                // picture's solid area does.
                if (inside && after.at(x, y) == std::array<int, 3>{200, 30, 40}) ++redInside;
            }
        }
        EXPECT_EQ(changedOutside, 0);
        EXPECT_GT(changedInside, 500);
        // The picture keeps its shape (3:2) in the left part of the stamp.
        EXPECT_GT(redInside, 200);

        // The font is a subset: a few glyphs of DejaVu Sans, not the whole file.
        QPDF pdf;
        pdf.processFile(out.string().c_str());
        auto page = pdf.getAllPages().at(static_cast<std::size_t>(c.page - 1));
        QPDFObjectHandle widget;
        // A page may hold other annotations, and those without /FT give null, so the type is
        // checked before the name is read. If no signature field is found, `widget` stays unset
        // and the assertion below stops the test.
        for (auto &a : page.getKey("/Annots").aitems()) {
            if (a.getKey("/FT").isName() && a.getKey("/FT").getName() == "/Sig") widget = a;
        }
        ASSERT_TRUE(widget.isDictionary());
        // 4 is the Print flag alone: the stamp also appears on paper, and neither Hidden nor
        // Invisible is set.
        EXPECT_EQ(widget.getKey("/F").getIntValue(), 4);
        EXPECT_EQ(widget.getKey("/P").getObjGen(), page.getObjGen());
        auto ap = widget.getKey("/AP").getKey("/N");
        ASSERT_TRUE(ap.isStream());
        // The appearance has its own coordinates starting at 0 0, whatever the stamp's place on
        // the page. Parsing and unparsing the expected text gives both sides the same spacing.
        EXPECT_EQ(ap.getDict().getKey("/BBox").unparse(),
                  QPDFObjectHandle::parse("[0 0 " + std::to_string(static_cast<int>(c.w)) + " " +
                                          std::to_string(static_cast<int>(c.h)) + "]")
                      .unparse());
        auto font = ap.getDict().getKey("/Resources").getKey("/Font").getKey("/F1");
        // A Type0 font with Identity-H uses two-byte codes that stand for glyphs and not for
        // letters, which is why the text can only be read back through a ToUnicode map.
        EXPECT_EQ(font.getKey("/Subtype").getName(), "/Type0");
        EXPECT_EQ(font.getKey("/Encoding").getName(), "/Identity-H");
        auto fontFile = font.getKey("/DescendantFonts").getArrayItem(0).getKey("/FontDescriptor").getKey("/FontFile2");
        ASSERT_TRUE(fontFile.isStream());
        // The decoded size is used because the font on disk is not compressed by a PDF filter;
        // comparing the packed stream would make a whole font look smaller than it is.
        const auto program = fontFile.getStreamData(qpdf_dl_generalized)->getSize();
        const auto whole = fs::file_size(findSignatureFont());
        // The embedded program must be under a twentieth, or 5%, of the full font.
        EXPECT_LT(program * 20, whole) << program << " bytes of a " << whole << "-byte font";
    }
}

TEST_F(VisibleSignature, ThePagesOwnAnnotationsStay) {
    // Object 5 of the file below. Objects are numbered by their place in the list, so the second
    // page is 4 and the array holding this link is 6.
    const std::string link = "<< /Type /Annot /Subtype /Link /Rect [10 10 50 30] /Border [0 0 0] >>";
    struct Case {
        const char *name;
        std::string pageAnnots;  // the page's /Annots entry
    };
    // /Annots may be missing, written in the page itself, or be a reference to an array elsewhere.
    // The new widget has to be added in each form without losing the link.
    for (const Case &c :
         {Case{"none", ""}, Case{"inline array", "/Annots [5 0 R]"}, Case{"array object", "/Annots 6 0 R"}}) {
        SCOPED_TRACE(c.name);
        const auto in = dir_ / "annots.pdf";
        writeFile(in, test::classicPdf({"<< /Type /Catalog /Pages 2 0 R >>",
                                        "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 /MediaBox [0 0 300 200] >>",
                                        "<< /Type /Page /Parent 2 0 R >>",
                                        "<< /Type /Page /Parent 2 0 R " + c.pageAnnots + " >>", link, "[5 0 R]"},
                                       "/Size 7 /Root 1 0 R"));
        const auto out = dir_ / "annots-signed.pdf";
        const auto done =
            sign(in, out, {.place = {.page = 2, .x = 90, .y = 20, .width = 200, .height = 70}, .signerName = "Test"});
        ASSERT_TRUE(done.isSuccess()) << done.exception().message();
        EXPECT_EQ(qpdfCheck(out), "");
        const auto report = pdfsig(out);
        EXPECT_NE(report.find("Signature is Valid."), std::string::npos) << report;

        QPDF pdf;
        pdf.processFile(out.string().c_str());
        auto pages = pdf.getAllPages();
        ASSERT_EQ(pages.size(), 2u);
        // The stamp was asked for on page 2, so page 1 must not gain an annotation list.
        EXPECT_FALSE(pages[0].hasKey("/Annots"));
        std::vector<std::string> kinds;
        for (auto &a : pages[1].getKey("/Annots").aitems()) kinds.push_back(a.getKey("/Subtype").getName());
        // The order counts too: the existing link stays first and the signature's widget comes
        // after it.
        const auto expected =
            c.pageAnnots.empty() ? std::vector<std::string>{"/Widget"} : std::vector<std::string>{"/Link", "/Widget"};
        EXPECT_EQ(kinds, expected);
        // Inherited from the page tree: the page keeps its parent and its size.
        EXPECT_EQ(QPDFPageObjectHelper(pages[1]).getMediaBox().unparse(), "[ 0 0 300 200 ]");
    }
}

TEST_F(VisibleSignature, RequestsThatCannotBeHonouredFailWithASentenceAndLeaveNothing) {
    writeFile(dir_ / "in.pdf",
              test::classicPdf({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>",
                                "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 200] >>",
                                "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 200] /Rotate 90 >>"},
                               "/Size 5 /Root 1 0 R"));
    writeFile(dir_ / "text.png", "not a picture");
    writeFile(dir_ / "interlaced.png", makePng({.pixel = "\x10\x20\x30", .interlace = 1}));
    auto damaged = makePng({.pixel = "\x10\x20\x30"});
    // The signature takes 8 bytes and the IHDR chunk 25, so IDAT starts at byte 33 and its type
    // fills bytes 37 to 40. Changing byte 40 alters the last letter of the type, and the stored
    // CRC no longer matches.
    damaged[40] = static_cast<char>(damaged[40] ^ 0x5A);
    writeFile(dir_ / "damaged.png", damaged);
    // A request that fits: it ends at 250 of 300 points across and 120 of 200 up. Each case spoils
    // one thing in it, so the message can be traced to that change.
    const VisibleAppearance fine{.place = {.page = 1, .x = 50, .y = 50, .width = 200, .height = 70},
                                 .signerName = "Test"};
    struct Case {
        const char *name;
        VisibleAppearance visible;
        std::string message;
    };
    // Works on a copy, so no change carries over from one case to the next.
    const auto with = [&](auto change) {
        auto v = fine;
        change(v);
        return v;
    };
    const std::string png = (dir_ / "x").string();
    // The rectangle cases go just over a limit: x = 150 plus the width of 200 ends at 350 on a
    // page 300 wide, and y = -1 starts one point below the page. text.png serves twice, as a false
    // picture and as a false font.
    const std::vector<Case> cases{
        {"page 0", with([](auto &v) { v.place.page = 0; }), "Page 0 does not exist: the document has 2 pages."},
        {"page 3", with([](auto &v) { v.place.page = 3; }), "Page 3 does not exist: the document has 2 pages."},
        {"rotated page", with([](auto &v) { v.place.page = 2; }),
         "A visible signature cannot be placed on page 2 because the page is rotated; choose another page or sign "
         "invisibly."},
        {"zero width", with([](auto &v) { v.place.width = 0; }),
         "The visible signature needs a width and a height greater than zero."},
        {"negative height", with([](auto &v) { v.place.height = -5; }),
         "The visible signature needs a width and a height greater than zero."},
        {"past the right edge", with([](auto &v) { v.place.x = 150; }),
         "The signature's rectangle does not fit on page 1, which measures 300 by 200 points."},
        {"below the page", with([](auto &v) { v.place.y = -1; }),
         "The signature's rectangle does not fit on page 1, which measures 300 by 200 points."},
        {"not a PNG", with([&](auto &v) { v.place.imagePath = (dir_ / "text.png").string(); }),
         "The picture " + (dir_ / "text.png").string() + " cannot be used: it is not a PNG file."},
        {"interlaced PNG", with([&](auto &v) { v.place.imagePath = (dir_ / "interlaced.png").string(); }),
         "The picture " + (dir_ / "interlaced.png").string() +
             " cannot be used: interlaced pictures are not supported."},
        {"damaged PNG", with([&](auto &v) { v.place.imagePath = (dir_ / "damaged.png").string(); }),
         "The picture " + (dir_ / "damaged.png").string() + " cannot be used: the file is damaged."},
        {"missing PNG", with([&](auto &v) { v.place.imagePath = (dir_ / "missing.png").string(); }),
         "The picture " + (dir_ / "missing.png").string() + " cannot be used: it cannot be read."},
        {"missing font", with([&](auto &v) { v.fontFile = dir_ / "missing.ttf"; }),
         "The font file " + (dir_ / "missing.ttf").string() + " cannot be read."},
        {"not a font", with([&](auto &v) { v.fontFile = dir_ / "text.png"; }),
         "The font file " + (dir_ / "text.png").string() + " is not a TrueType font that can be used."},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const auto out = dir_ / "out.pdf";
        // Called directly and not through `sign`, because the refusal has to come at this step,
        // before anything is signed.
        auto r = PadesHelper::prepareForSigning(core::HashAlgorithm::sha256, dir_ / "in.pdf", out, {}, signingTime(),
                                                c.visible);
        ASSERT_TRUE(r.isFailure());
        EXPECT_EQ(r.exception().message(), c.message);
        EXPECT_FALSE(fs::exists(out));
    }
}

TEST_F(VisibleSignature, TextShrinksAndWrapsToFitSmallStamps) {
    // A long name in a narrow box: every word is still on the page, in a smaller size.
    const auto in = dataFolder / "classic-dynapdf.pdf";
    const auto out = dir_ / "narrow.pdf";
    const std::string name = "Gülşen Ömür Çağlayan Işıklıoğlu Yıldırımbeyazıt";
    const auto done =
        sign(in, out, {.place = {.page = 1, .x = 20, .y = 20, .width = 110, .height = 90}, .signerName = name},
             "Sözleşmenin ikinci sayfası için onay veriyorum");
    ASSERT_TRUE(done.isSuccess()) << done.exception().message();
    auto text = textIn(out, 1, 20, 20, 110, 90);
    // Words are looked up one by one because the line breaks depend on the size chosen for the
    // text; a search for the whole name would fail where it wraps.
    for (const char *word : {"Gülşen", "Ömür", "Çağlayan", "Işıklıoğlu", "Yıldırımbeyazıt", "Sözleşmenin", "onay"}) {
        EXPECT_NE(text.find(word), std::string::npos) << word << " in\n" << text;
    }
    const auto before = render(in, 1, dir_ / "before");
    const auto after = render(out, 1, dir_ / "after");
    int changedOutside = 0;
    for (int y = 0; y < after.height; ++y) {
        for (int x = 0; x < after.width; ++x) {
            // The rectangle runs from 20 to 130 across and 20 to 110 up, again with a pixel to
            // spare. Counted from the top, that is rows height - 111 to height - 19.
            const bool inside = x >= 19 && x <= 130 && y >= after.height - 111 && y <= after.height - 19;
            if (!inside && before.at(x, y) != after.at(x, y)) ++changedOutside;
        }
    }
    EXPECT_EQ(changedOutside, 0);
}

TEST_F(VisibleSignature, LongTermUpdatesKeepAVisiblySignedFileValid) {
    const auto out = dir_ / "visible.pdf";
    ASSERT_TRUE(sign(dataFolder / "classic-pdftex.pdf", out,
                     {.place = {.page = 1, .x = 36, .y = 4, .width = 200, .height = 64}, .signerName = "Test"}));
    // Runs on the finished, signed file. The signature can stay valid only if the bytes it covers
    // are left as they are.
    ASSERT_TRUE(PadesHelper::appendDss(out, DssData{{core::toBytes(readFile(signer_->derFile()))}, {}, {}}, {}));
    EXPECT_EQ(qpdfCheck(out), "");
    const auto report = pdfsig(out);
    // Asks for validity but not for "Total document signed" as the first test does, since data
    // added after signing lies outside the signed range.
    EXPECT_NE(report.find("Signature is Valid."), std::string::npos) << report;
    EXPECT_NE(textIn(out, 1, 36, 4, 200, 64).find("Digitally signed by"), std::string::npos);

    // A stamp in Turkish: its labels and its date as Turkish users write them, letters intact.
    const auto inTurkish = dir_ / "turkish.pdf";
    ASSERT_TRUE(sign(dataFolder / "classic-pdftex.pdf", inTurkish,
                     {.place = {.page = 1, .x = 36, .y = 4, .width = 220, .height = 80, .language = core::Language::tr},
                      .signerName = "Ayşe Işık"}));
    const auto text = textIn(inTurkish, 1, 36, 4, 220, 80);
    EXPECT_NE(text.find("Dijital olarak imzalayan"), std::string::npos) << text;
    EXPECT_NE(text.find("Ayşe Işık"), std::string::npos) << text;
    EXPECT_NE(text.find("Tarih: "), std::string::npos) << text;
    // The English label must be gone, not merely joined by the Turkish one.
    EXPECT_EQ(text.find("Date"), std::string::npos) << text;
}

TEST(PngImage, EveryColourTypeDecodesToItsSamplesAndMask) {
    TempDir dir;
    // `firstPixel` holds the samples after decoding, always 8 bits each: 16-bit input keeps the
    // high byte of each sample (12 34 56 78 9A BC gives 12 56 9A), and palette input gives the
    // colour behind the index.
    struct Case {
        const char *name;
        PngRecipe recipe;
        int channels;
        std::string firstPixel;
        std::string firstAlpha;  // empty: opaque
    };
    // Strings containing a zero byte are built with an explicit length, as a plain literal would
    // end there. In the 2-bit case 0x55 is 01 01 01 01, four pixels that all point to palette
    // entry 1, which is 11 22 33.
    const std::vector<Case> cases{
        {"grey", {.colourType = 0, .pixel = "\x80"}, 1, "\x80", ""},
        {"grey and alpha", {.colourType = 4, .pixel = "\x40\x7F"}, 1, "\x40", "\x7F"},
        {"RGB with the Up filter", {.colourType = 2, .pixel = "\x01\x02\x03", .filter = 2}, 3, "\x01\x02\x03", ""},
        {"RGBA",
         {.colourType = 6, .pixel = std::string("\x0A\x0B\x0C\x00", 4)},
         3,
         "\x0A\x0B\x0C",
         std::string(1, '\0')},
        {"16-bit RGB", {.colourType = 2, .depth = 16, .pixel = "\x12\x34\x56\x78\x9A\xBC"}, 3, "\x12\x56\x9A", ""},
        {"palette with transparency",
         {.colourType = 3,
          .pixel = "\x01",
          .palette = std::string("\x00\x00\x00\xFF\x80\x00", 6),
          .transparency = std::string("\xFF\x40", 2)},
         3,
         std::string("\xFF\x80\x00", 3),
         "\x40"},
        {"2-bit palette",
         {.colourType = 3, .depth = 2, .pixel = "\x55", .palette = std::string("\x00\x00\x00\x11\x22\x33", 6)},
         3,
         "\x11\x22\x33",
         ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(dir / "p.png", makePng(c.recipe));
        const auto image = PngImage::load(dir / "p.png");
        EXPECT_EQ(image.width, c.recipe.width);
        EXPECT_EQ(image.height, c.recipe.height);
        EXPECT_EQ(image.channels, c.channels);
        // Has to stop the test on a wrong size, because the substr calls below count back from the
        // end and would go out of range on an empty string.
        ASSERT_EQ(image.pixels.size(),
                  std::size_t{c.recipe.width} * c.recipe.height * static_cast<std::size_t>(c.channels));
        EXPECT_EQ(image.pixels.substr(0, static_cast<std::size_t>(c.channels)), c.firstPixel);
        // The last row decodes like the first, whatever its filter.
        EXPECT_EQ(image.pixels.substr(image.pixels.size() - static_cast<std::size_t>(c.channels)), c.firstPixel);
        // On an opaque picture substr gives an empty string, which equals the empty expectation. A
        // fully transparent pixel is one zero byte and so is not mistaken for opaque.
        EXPECT_EQ(image.alpha.substr(0, 1), c.firstAlpha);
        EXPECT_EQ(image.alpha.empty(), c.firstAlpha.empty());
    }
}

TEST(StampTime, LocalTimeWithItsOffset) {
    struct Case {
        const char *zone;
        std::string text;
    };
    // St John's is there for its negative offset with a half hour: 08:20:05 less 3:30 is 04:50:05,
    // and both the sign and the minutes must be right. UTC must still show its offset, as +00:00.
    for (const Case &c :
         {Case{"Europe/Istanbul", "2026-12-16 11:20:05 +03:00"}, Case{"UTC", "2026-12-16 08:20:05 +00:00"},
          Case{"America/St_Johns", "2026-12-16 04:50:05 -03:30"}}) {
        // Lives for one round of the loop, so each case is formatted under its own zone.
        test::ScopedTimeZone zone(c.zone);
        EXPECT_EQ(formatStampTime(signingTime()), c.text) << c.zone;
    }
    // As Turkish users write a date.
    test::ScopedTimeZone istanbul("Europe/Istanbul");
    EXPECT_EQ(formatStampTime(signingTime(), core::Language::tr), "16.12.2026 11:20:05 +03:00");
}

}  // namespace
}  // namespace tavrel::pdf
