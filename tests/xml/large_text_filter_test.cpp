// The scanner that keeps long text runs away from the parser: which runs it replaces, where it
// must leave text alone, and that the runs it records give the document back exactly.
#include <gtest/gtest.h>

#include "xml/large_text_filter.hpp"

namespace tavrel::xml {
namespace {

constexpr std::size_t kRun = 4;  // small, so that the cases stay readable
const std::string kMarker = "Qm";

std::string placeholder(int index) {
    return kMarker + std::string(LargeTextFilter::kIndexDigits - 1, '0') + std::to_string(index);
}

struct Filtered {
    std::string text;
    std::vector<TextRun> runs;
    bool collided;
};

Filtered filterWhole(const std::string &document) {
    LargeTextFilter filter(kMarker, kRun);
    std::string out;
    filter.feed(document, out);
    filter.finish(out);
    return {out, filter.runs(), filter.collided()};
}

Filtered filterBytewise(const std::string &document) {
    LargeTextFilter filter(kMarker, kRun);
    std::string out;
    for (const char c : document) filter.feed(std::string_view(&c, 1), out);
    filter.finish(out);
    return {out, filter.runs(), filter.collided()};
}

// The document as the placeholders stand for it: each placeholder and the line feeds after it
// replaced by the recorded run.
std::string restored(const std::string &document, const Filtered &filtered) {
    std::string text = filtered.text;
    for (std::size_t i = 0; i < filtered.runs.size(); ++i) {
        const auto &run = filtered.runs[i];
        const auto at = text.find(placeholder(static_cast<int>(i)));
        if (at == std::string::npos) return "placeholder " + std::to_string(i) + " missing";
        const auto size = placeholder(0).size() + run.lineFeeds;
        if (text.substr(at + placeholder(0).size(), run.lineFeeds) != std::string(run.lineFeeds, '\n')) {
            return "line feeds of run " + std::to_string(i) + " missing";
        }
        text.replace(at, size, document.substr(run.offset, run.length));
    }
    return text;
}

TEST(LargeTextFilter, ReplacesOnlyLongRunsInElementContent) {
    struct Row {
        std::string document;
        std::string parsed;  // what the parser is given
    };
    const auto p0 = placeholder(0);
    const auto p1 = placeholder(1);
    const Row rows[] = {
        {"<a>ABCDEFGH</a>", "<a>" + p0 + "</a>"},
        // The threshold: three characters stay, four are replaced.
        {"<a>ABC</a>", "<a>ABC</a>"},
        {"<a>ABCD</a>", "<a>" + p0 + "</a>"},
        {"<a><b>AB</b>CD</a>", "<a><b>AB</b>CD</a>"},
        // Line feeds, spaces and tabs belong to a run; the line feeds reach the parser too.
        {"<a>\n AB+/\n\tC= \n</a>", "<a>" + p0 + "\n\n\n</a>"},
        // Carriage returns, references and other characters end a run.
        {"<a>ABCDE\rFGHIJ</a>", "<a>" + p0 + "\r" + p1 + "</a>"},
        {"<a>ABCDE&amp;FGHIJ</a>", "<a>" + p0 + "&amp;" + p1 + "</a>"},
        {"<a>ABCD.EF</a>", "<a>" + p0 + ".EF</a>"},
        {"<a>AB\xC3\xA7"
         "CDEFG</a>",
         "<a>AB\xC3\xA7" + p0 + "</a>"},
        // Markup holding '>' or long runs is never taken for content.
        {"<a x='>ABCDEFGH' y=\">IJKLMNOP\">ab</a>", "<a x='>ABCDEFGH' y=\">IJKLMNOP\">ab</a>"},
        {"<a><!-- > ABCDEFGH --></a>", "<a><!-- > ABCDEFGH --></a>"},
        {"<a><!-->ABCDEFGH--></a>", "<a><!-->ABCDEFGH--></a>"},
        {"<a><![CDATA[>ABCDEFGH]]>IJKLMNOP</a>", "<a><![CDATA[>ABCDEFGH]]>" + p0 + "</a>"},
        {"<a><?pi >ABCDEFGH?>IJKLMNOP</a>", "<a><?pi >ABCDEFGH?>" + p0 + "</a>"},
        {"<a><b/>ABCDEFGH<c\n/>IJKL</a>", "<a><b/>" + p0 + "<c\n/>" + p1 + "</a>"},
        // Outside the root element: white space the parser must still see as white space.
        {"<?xml version='1.0'?>\n        \n<a>ABCD</a>\n        ",
         "<?xml version='1.0'?>\n        \n<a>" + p0 + "</a>\n        "},
        {"<a/>ABCDEFGH", "<a/>ABCDEFGH"},
        // What the scanner does not follow switches it off.
        {"<!DOCTYPE a>\n<a>ABCDEFGH</a>", "<!DOCTYPE a>\n<a>ABCDEFGH</a>"},
        {"<?xml version=\"1.0\" encoding=\"UTF-16\"?><a>ABCDEFGH</a>",
         "<?xml version=\"1.0\" encoding=\"UTF-16\"?><a>ABCDEFGH</a>"},
        {std::string("\xFF\xFE<\0a\0>\0", 8), std::string("\xFF\xFE<\0a\0>\0", 8)},
        {"<?xml version='1.0' encoding='ISO-8859-9'?><a>ABCDEFGH</a>",
         "<?xml version='1.0' encoding='ISO-8859-9'?><a>" + p0 + "</a>"},
        {"\xEF\xBB\xBF<a>ABCDEFGH</a>", "\xEF\xBB\xBF<a>" + p0 + "</a>"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.document);
        const auto whole = filterWhole(row.document);
        EXPECT_EQ(whole.text, row.parsed);
        EXPECT_FALSE(whole.collided);
        EXPECT_EQ(restored(row.document, whole), row.document);
        for (const auto &run : whole.runs) EXPECT_GE(run.length, kRun);

        // Pieces of any size give the same result: state carries over between them.
        const auto bytewise = filterBytewise(row.document);
        EXPECT_EQ(bytewise.text, whole.text);
        EXPECT_EQ(bytewise.runs, whole.runs);
    }
}

TEST(LargeTextFilter, NoticesTheMarkerInTheDocument) {
    const std::pair<std::string, bool> rows[] = {
        {"<a>.Qm.</a>", true},
        {"<a x='Qm'/>", true},
        {"<a><!--Qm--></a>", true},
        {"<Qm/>", true},
        {"<!DOCTYPE a>\n<a>Qm</a>", true},
        {"<a>Q m QQ mQ</a>", false},
        {"<a>ABCDQm</a>", false},  // inside a replaced run: the parser never sees it
    };
    for (const auto &[document, collided] : rows) {
        SCOPED_TRACE(document);
        EXPECT_EQ(filterWhole(document).collided, collided);
        EXPECT_EQ(filterBytewise(document).collided, collided);
    }
}

TEST(LargeTextFilter, RunsLongerThanAPieceAreOneRun) {
    std::string data;
    for (int i = 0; i < 300000; ++i) data += static_cast<char>('A' + i % 26);
    for (std::size_t i = 76; i < data.size(); i += 77) data[i] = '\n';
    const std::string document = "<r><o Id='x'>\n" + data + "\n</o></r>";
    LargeTextFilter filter(kMarker);  // the real threshold
    std::string out;
    for (std::size_t at = 0; at < document.size(); at += 4000)
        filter.feed(std::string_view(document).substr(at, 4000), out);
    filter.finish(out);
    ASSERT_EQ(filter.runs().size(), 1u);
    EXPECT_EQ(filter.runs()[0].offset, document.find('>', 4) + 1);
    EXPECT_EQ(filter.runs()[0].length, data.size() + 2);
    EXPECT_EQ(filter.runs()[0].lineFeeds, static_cast<std::uint64_t>(std::count(data.begin(), data.end(), '\n')) + 2);
    EXPECT_LT(out.size(), 10000u);
}

}  // namespace
}  // namespace tavrel::xml
