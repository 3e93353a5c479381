// A streaming scanner that follows just enough of XML's syntax (tags, attribute values, comments,
// CDATA sections, processing instructions, element depth) to know when it is in character data.
// Whatever it does not follow (a document type declaration, a document in an encoding that is not
// ASCII-compatible) switches it off for the rest of the document: being unsure means leaving the
// text alone.
#include "xml/large_text_filter.hpp"

#include <algorithm>
#include <array>
#include <cstring>

namespace tavrel::xml {
namespace {

constexpr std::array<bool, 256> runCharacters() {
    std::array<bool, 256> table{};
    for (int c = 'A'; c <= 'Z'; ++c) table[static_cast<std::size_t>(c)] = true;
    for (int c = 'a'; c <= 'z'; ++c) table[static_cast<std::size_t>(c)] = true;
    for (int c = '0'; c <= '9'; ++c) table[static_cast<std::size_t>(c)] = true;
    // Line feeds, spaces and tabs pass canonicalisation unchanged; a carriage return does not
    // (the parser turns it into a line feed), so it always ends a run.
    for (const char c : {'+', '/', '=', ' ', '\t', '\n'}) table[static_cast<unsigned char>(c)] = true;
    return table;
}

constexpr auto kRunCharacters = runCharacters();

std::string lowercase(std::string_view text) {
    std::string lower(text);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
    return lower;
}

// Encodings in which every character the scanner looks at is the ASCII byte itself.
bool asciiCompatible(std::string_view encoding) {
    const auto name = lowercase(encoding);
    return name == "utf-8" || name == "utf8" || name == "us-ascii" || name == "ascii" || name.starts_with("iso-8859-");
}

bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

}  // namespace

LargeTextFilter::LargeTextFilter(std::string marker, std::size_t minimumRun)
    : marker_(std::move(marker)), minimumRun_(std::max<std::size_t>(minimumRun, 1)) {}

bool LargeTextFilter::isRunCharacter(char c) {
    return kRunCharacters[static_cast<unsigned char>(c)];
}

// Eight lookups combined without a branch between them: this loop is where the time of reading a
// large data object goes.
std::size_t LargeTextFilter::runPrefix(std::string_view text) {
    const auto *p = reinterpret_cast<const unsigned char *>(text.data());
    const std::size_t size = text.size();
    std::size_t i = 0;
    while (i + 8 <= size && (kRunCharacters[p[i]] & kRunCharacters[p[i + 1]] & kRunCharacters[p[i + 2]] &
                             kRunCharacters[p[i + 3]] & kRunCharacters[p[i + 4]] & kRunCharacters[p[i + 5]] &
                             kRunCharacters[p[i + 6]] & kRunCharacters[p[i + 7]])) {
        i += 8;
    }
    while (i < size && kRunCharacters[p[i]]) ++i;
    return i;
}

// The scanner reads bytes as ASCII, which holds for UTF-8 and the ISO 8859 family. Anything else
// (a byte order mark of UTF-16, a declared encoding of another kind, an XML declaration that does
// not end early) turns it off. Returns false while the start seen so far cannot tell.
bool LargeTextFilter::decideEncoding(std::string_view start, bool complete) {
    constexpr std::string_view bom = "\xEF\xBB\xBF";
    constexpr std::string_view xmlDeclaration = "<?xml";
    constexpr std::size_t longestDeclaration = 1024;
    if (!complete && bom.starts_with(start)) return false;
    if (start.starts_with(bom)) start.remove_prefix(bom.size());
    if (!complete && start.size() < xmlDeclaration.size() && xmlDeclaration.starts_with(start)) return false;

    if (start.starts_with(xmlDeclaration) && start.find("?>") == std::string_view::npos && !complete &&
        start.size() < longestDeclaration) {
        return false;
    }
    state_ = State::Off;
    if (start.starts_with(xmlDeclaration)) {
        const auto end = start.find("?>");
        if (end == std::string_view::npos) return true;
        const auto declaration = start.substr(0, end);
        auto pos = declaration.find("encoding");
        if (pos != std::string_view::npos) {
            pos += 8;
            while (pos < declaration.size() && (isSpace(declaration[pos]) || declaration[pos] == '=')) ++pos;
            if (pos >= declaration.size() || (declaration[pos] != '"' && declaration[pos] != '\'')) return true;
            const auto close = declaration.find(declaration[pos], pos + 1);
            if (close == std::string_view::npos || !asciiCompatible(declaration.substr(pos + 1, close - pos - 1))) {
                return true;
            }
        }
    } else {
        const auto first = std::find_if_not(start.begin(), start.end(), isSpace);
        if (first == start.end() && !complete && start.size() < longestDeclaration) {
            state_ = State::Start;
            return false;
        }
        if (first == start.end() || *first != '<') return true;
    }
    state_ = State::Content;
    return true;
}

void LargeTextFilter::feed(std::string_view piece, std::string &out) {
    if (piece.empty()) return;
    if (state_ != State::Start) return scan(piece, out);
    head_.append(piece);
    if (!decideEncoding(head_, false)) return;
    const std::string head = std::move(head_);
    head_.clear();
    scan(head, out);
}

void LargeTextFilter::finish(std::string &out) {
    if (state_ == State::Start && !head_.empty()) {
        decideEncoding(head_, true);
        const std::string head = std::move(head_);
        head_.clear();
        scan(head, out);
    }
    endRun(out);
}

void LargeTextFilter::scan(std::string_view piece, std::string &out) {
    offset_ += piece.size();
    std::size_t i = 0;
    while (i < piece.size()) {
        if (state_ == State::Off) {
            emit(piece.substr(i), out);
            return;
        }
        if (state_ == State::Content) {
            i = content(piece, i, out);
        } else {
            markup(piece[i], out);
            ++i;
        }
    }
}

// Character data from `at`; returns where markup (or the end of the piece) begins.
std::size_t LargeTextFilter::content(std::string_view piece, std::size_t at, std::string &out) {
    const std::uint64_t pieceOffset = offset_ - piece.size();
    if (depth_ == 0) {
        // Outside the root element only white space is allowed; it is never replaced.
        const auto tag = piece.find('<', at);
        const auto end = tag == std::string_view::npos ? piece.size() : tag;
        emit(piece.substr(at, end - at), out);
        if (end == piece.size()) return end;
        state_ = State::TagOpen;
        emit("<", out);
        return end + 1;
    }

    const std::size_t end = at + runPrefix(piece.substr(at));
    const auto span = piece.substr(at, end - at);
    if (inRun_) {
        const auto lineFeeds = static_cast<std::uint64_t>(std::count(span.begin(), span.end(), '\n'));
        runs_.back().length += span.size();
        runs_.back().lineFeeds += lineFeeds;
        out.append(static_cast<std::size_t>(lineFeeds), '\n');
    } else if (!span.empty()) {
        if (pending_.empty()) pendingOffset_ = pieceOffset + at;
        pending_.append(span);
        if (pending_.size() >= minimumRun_) {
            const auto pendingLineFeeds =
                static_cast<std::uint64_t>(std::count(pending_.begin(), pending_.end(), '\n'));
            runs_.push_back({pendingOffset_, pending_.size(), pendingLineFeeds});
            emitPlaceholder(out);
            out.append(static_cast<std::size_t>(pendingLineFeeds), '\n');
            pending_.clear();
            inRun_ = true;
        }
    }
    if (end == piece.size()) return end;

    endRun(out);
    const char c = piece[end];
    if (c == '<') state_ = State::TagOpen;
    emit(piece.substr(end, 1), out);
    return end + 1;
}

void LargeTextFilter::markup(char c, std::string &out) {
    emit(std::string_view(&c, 1), out);
    switch (state_) {
        case State::TagOpen:
            previous_ = beforePrevious_ = 0;
            if (c == '/') {
                state_ = State::EndTag;
            } else if (c == '!') {
                state_ = State::Bang;
                bang_.clear();
            } else if (c == '?') {
                state_ = State::Instruction;
            } else if (c == '>' || c == '<') {
                state_ = State::Off;  // not a tag; the parser reports it
            } else {
                state_ = State::StartTag;
            }
            return;
        case State::StartTag:
            if (c == '"' || c == '\'') {
                state_ = State::Quoted;
                quote_ = c;
            } else if (c == '>') {
                if (previous_ != '/') ++depth_;
                state_ = State::Content;
            }
            previous_ = c;
            return;
        case State::Quoted:
            if (c == quote_) state_ = State::StartTag;
            previous_ = c;
            return;
        case State::EndTag:
            if (c == '>') {
                if (depth_ == 0) {
                    state_ = State::Off;
                } else {
                    --depth_;
                    state_ = State::Content;
                }
            }
            return;
        case State::Bang: {
            bang_ += c;
            constexpr std::string_view comment = "--";
            constexpr std::string_view cdata = "[CDATA[";
            if (bang_ == comment) {
                state_ = State::Comment;
            } else if (bang_ == cdata) {
                state_ = State::CData;
            } else if (!comment.starts_with(bang_) && !cdata.starts_with(bang_)) {
                state_ = State::Off;  // a document type declaration: its internal subset is not followed
            }
            return;
        }
        case State::Comment:
        case State::CData:
        case State::Instruction: {
            const char closer = state_ == State::Comment ? '-' : state_ == State::CData ? ']' : '?';
            const bool closed =
                c == '>' && previous_ == closer && (state_ == State::Instruction || beforePrevious_ == closer);
            beforePrevious_ = previous_;
            previous_ = c;
            if (closed) state_ = State::Content;
            return;
        }
        case State::Start:
        case State::Content:
        case State::Off: return;
    }
}

void LargeTextFilter::endRun(std::string &out) {
    if (inRun_) {
        inRun_ = false;
    } else if (!pending_.empty()) {
        emit(pending_, out);
        pending_.clear();
    }
}

// Everything the document says passes here, so that a document containing the marker is noticed.
// The marker's first character occurs nowhere else in it: after a mismatch, matching can start
// over at the mismatching character.
void LargeTextFilter::emit(std::string_view text, std::string &out) {
    out.append(text);
    std::size_t i = 0;
    while (i < text.size()) {
        if (matched_ == 0) {
            const void *first = std::memchr(text.data() + i, marker_[0], text.size() - i);
            if (first == nullptr) return;
            i = static_cast<std::size_t>(static_cast<const char *>(first) - text.data()) + 1;
            matched_ = 1;
        } else if (text[i] == marker_[matched_]) {
            ++i;
            ++matched_;
        } else {
            matched_ = 0;
            continue;
        }
        if (matched_ == marker_.size()) {
            collided_ = true;
            matched_ = 0;
        }
    }
}

void LargeTextFilter::emitPlaceholder(std::string &out) {
    static constexpr char digits[] = "0123456789abcdef";
    out += marker_;
    const std::size_t index = runs_.size() - 1;
    for (std::size_t d = kIndexDigits; d-- > 0;) out += digits[(index >> (4 * d)) & 0xF];
    matched_ = 0;
}

}  // namespace tavrel::xml
