// Keeps long runs of plain character data (a Base64 data object of many MB) out of the parsed
// document. The filter sits between the document bytes and the XML parser: every run of at least
// `minimumRun` characters that canonicalisation leaves unchanged, inside element content, reaches
// the parser as a short placeholder followed by the run's line feeds (so line numbers stay right).
// The runs are remembered by offset in the document; whoever turns the parsed text back into
// bytes puts the original characters in place of each placeholder.
//
// A placeholder is `marker()` followed by the run's index as kIndexDigits lowercase hex digits.
// The marker is chosen at random by the caller; if the document itself contains it anywhere,
// collided() says so and the parse must be repeated without the filter.
// Depends on core, crypto, asn1, x509, cms, libxml2 and OpenSSL.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tavrel::xml {

struct TextRun {
    std::uint64_t offset = 0;  // in the document as given to the filter
    std::uint64_t length = 0;
    std::uint64_t lineFeeds = 0;  // '\n' characters in the run; they follow the placeholder

    friend bool operator==(const TextRun &, const TextRun &) = default;
};

class LargeTextFilter {
public:
    static constexpr std::size_t kMinimumRun = 64 * 1024;
    static constexpr std::size_t kIndexDigits = 8;

    // `marker` must start with a character that occurs nowhere else in it and consist of ASCII
    // letters and digits.
    explicit LargeTextFilter(std::string marker, std::size_t minimumRun = kMinimumRun);

    // Takes the next piece of the document and appends what the parser is to see to `out`.
    void feed(std::string_view piece, std::string &out);
    // The document has ended.
    void finish(std::string &out);

    const std::string &marker() const { return marker_; }
    const std::vector<TextRun> &runs() const { return runs_; }
    bool collided() const { return collided_; }

    // Whether canonical text output keeps this character as it is, so a run may hold it.
    static bool isRunCharacter(char c);
    // How many characters at the start of `text` may be part of a run.
    static std::size_t runPrefix(std::string_view text);

private:
    enum class State {
        Start,        // nothing seen yet: the encoding is decided on the first piece
        Content,      // character data (or the prolog and epilogue when depth_ is 0)
        TagOpen,      // after '<'
        Bang,         // after "<!", collecting "--" or "[CDATA["
        StartTag,     // inside a start tag
        Quoted,       // inside an attribute value of a start tag
        EndTag,       // inside an end tag
        Comment,      // after "<!--"
        CData,        // after "<![CDATA["
        Instruction,  // after "<?"
        Off,          // something this scanner does not follow: everything passes unchanged
    };

    bool decideEncoding(std::string_view start, bool complete);
    void scan(std::string_view piece, std::string &out);
    std::size_t content(std::string_view piece, std::size_t at, std::string &out);
    void markup(char c, std::string &out);
    void endRun(std::string &out);
    void emit(std::string_view text, std::string &out);
    void emitPlaceholder(std::string &out);

    std::string marker_;
    std::size_t minimumRun_;
    State state_ = State::Start;
    std::string head_;          // the start of the document until its encoding is decided
    std::uint64_t offset_ = 0;  // of the next byte fed
    std::size_t depth_ = 0;
    std::string bang_;
    char quote_ = 0;
    char previous_ = 0;  // the byte before in a tag, comment, CDATA section or instruction
    char beforePrevious_ = 0;
    std::string pending_;  // a run not yet known to be long enough
    std::uint64_t pendingOffset_ = 0;
    bool inRun_ = false;  // a placeholder was emitted for the current run
    std::vector<TextRun> runs_;
    std::size_t matched_ = 0;  // marker characters just emitted
    bool collided_ = false;
};

}  // namespace tavrel::xml
