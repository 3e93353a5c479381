// The bytes of a document on their way through the check: the sources it is read from (memory or
// a file, read once in order for the parser and again by range for the long text runs the parser
// was shown placeholders for) and the sinks canonical forms and decoded data are written to.
// Internal to the XML verifier. Depends on core, crypto and xml_tree.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/callback_guard.hpp"
#include "core/format_error.hpp"
#include "crypto/digest.hpp"
#include "crypto/encoding.hpp"
#include "xml/large_text_filter.hpp"
#include "xml/xml_tree.hpp"

namespace tavrel::xml {

// Byte sinks: where canonical forms and decoded data go, piece by piece.

class ByteSink {
public:
    virtual ~ByteSink() = default;
    virtual bool write(const char *data, std::size_t size) = 0;
    virtual bool finish() = 0;
};

class HashSink : public ByteSink {
public:
    explicit HashSink(crypto::Digest algorithm) : hasher_(algorithm) {}
    bool write(const char *data, std::size_t size) override {
        hasher_.update(std::string_view(data, size));
        return true;
    }
    bool finish() override { return true; }
    core::Bytes digest() { return hasher_.finish(); }

private:
    crypto::Hasher hasher_;
};

class StringSink : public ByteSink {
public:
    bool write(const char *data, std::size_t size) override {
        text.append(data, size);
        return true;
    }
    bool finish() override { return true; }
    std::string text;
};

// Base64 decoding as the base64 transform does it: line breaks and spaces are ignored, anything
// else outside the alphabet, or data after the padding, is an error.
class Base64DecodeSink : public ByteSink {
public:
    explicit Base64DecodeSink(ByteSink &next) : next_(next) {}

    bool write(const char *data, std::size_t size) override {
        for (std::size_t i = 0; i < size; ++i) {
            const char c = data[i];
            if (isXmlSpace(c)) continue;
            if (c == '=') {
                if (++padding_ > 2) return false;
                continue;
            }
            const int value = crypto::base64DigitValue(c);
            if (value < 0 || padding_ > 0) return false;
            ++symbols_;
            bits_ = (bits_ << 6) | static_cast<std::uint32_t>(value);
            bitCount_ += 6;
            if (bitCount_ >= 8) {
                bitCount_ -= 8;
                out_[used_++] = static_cast<char>((bits_ >> bitCount_) & 0xFF);
                if (used_ == out_.size() && !flush()) return false;
            }
        }
        return true;
    }

    bool finish() override {
        if (symbols_ % 4 == 1) return false;
        if (padding_ > 0 && (symbols_ + padding_) % 4 != 0) return false;
        return flush() && next_.finish();
    }

private:
    bool flush() {
        const bool ok = used_ == 0 || next_.write(out_.data(), used_);
        used_ = 0;
        return ok;
    }

    ByteSink &next_;
    std::array<char, 48 * 1024> out_{};
    std::size_t used_ = 0;
    std::uint32_t bits_ = 0;
    int bitCount_ = 0;
    std::size_t symbols_ = 0;
    int padding_ = 0;
};

// Document bytes: read once in order for the parser, and again by range for the long text runs
// the parser was shown placeholders for.

class DocumentSource {
public:
    virtual ~DocumentSource() = default;
    // The next bytes in order; 0 at the end, -1 when they cannot be read.
    virtual int read(char *buffer, std::size_t length) = 0;
    virtual bool rewind() = 0;
    // Hands the `length` bytes from `offset` to `chunk` piece by piece; false when they cannot be
    // read or `chunk` says stop.
    virtual bool readRange(std::uint64_t offset, std::uint64_t length,
                           const std::function<bool(std::string_view)> &chunk) = 0;
    // Why the document cannot be checked after a failed read, in a sentence.
    virtual std::string unreadable() const = 0;
};

class MemorySource : public DocumentSource {
public:
    explicit MemorySource(std::string_view document) : document_(document) {}
    int read(char *buffer, std::size_t length) override {
        const std::size_t count = std::min(length, document_.size() - position_);
        std::memcpy(buffer, document_.data() + position_, count);
        position_ += count;
        return static_cast<int>(count);
    }
    bool rewind() override {
        position_ = 0;
        return true;
    }
    bool readRange(std::uint64_t offset, std::uint64_t length,
                   const std::function<bool(std::string_view)> &chunk) override {
        if (offset > document_.size() || length > document_.size() - offset) return false;
        return chunk(document_.substr(static_cast<std::size_t>(offset), static_cast<std::size_t>(length)));
    }
    std::string unreadable() const override { return "The document changed while it was checked."; }

private:
    std::string_view document_;
    std::size_t position_ = 0;
};

class FileSource : public DocumentSource {
public:
    explicit FileSource(const std::filesystem::path &path) : path_(path) {
        // A folder opens as a stream on some systems and fails only on the first read, with the
        // C library's words; a person is told what it is instead.
        std::error_code error;
        if (std::filesystem::is_directory(path, error)) {
            throw core::FormatError(path.string() + " is a folder, not an XML document.");
        }
        in_.open(path, std::ios::binary);
        if (!in_) throw core::FormatError("Cannot open " + path.string() + ".");
        if (std::filesystem::file_size(path, error) == 0 && !error) {
            throw core::FormatError(path.string() + " is empty.");
        }
    }
    int read(char *buffer, std::size_t length) override {
        in_.read(buffer, static_cast<std::streamsize>(length));
        if (in_.bad()) {
            failed_ = true;
            return -1;
        }
        return static_cast<int>(in_.gcount());
    }
    bool rewind() override {
        in_.clear();
        return static_cast<bool>(in_.seekg(0));
    }
    bool readRange(std::uint64_t offset, std::uint64_t length,
                   const std::function<bool(std::string_view)> &chunk) override {
        in_.clear();
        if (!in_.seekg(static_cast<std::streamoff>(offset))) return false;
        buffer_.resize(std::size_t{1} << 20);
        while (length > 0) {
            const auto want = static_cast<std::streamsize>(std::min<std::uint64_t>(length, buffer_.size()));
            in_.read(buffer_.data(), want);
            if (in_.gcount() != want) return false;
            if (!chunk(std::string_view(buffer_.data(), static_cast<std::size_t>(want)))) return false;
            length -= static_cast<std::uint64_t>(want);
        }
        return true;
    }
    std::string unreadable() const override { return "Cannot read " + path_.string() + "."; }
    bool failed() const { return failed_; }

private:
    std::filesystem::path path_;
    std::ifstream in_;
    std::vector<char> buffer_;
    bool failed_ = false;
};

// Feeds the parser through a LargeTextFilter.
class FilteredReader {
public:
    FilteredReader(DocumentSource &source, std::string marker) : source_(source), filter_(std::move(marker)) {}

    static int read(void *context, char *buffer, int length) {
        auto *self = static_cast<FilteredReader *>(context);
        return self->guard_.run([&] { return self->next(buffer, static_cast<std::size_t>(length)); }, -1);
    }
    const LargeTextFilter &filter() const { return filter_; }
    core::CallbackGuard &guard() { return guard_; }

private:
    int next(char *buffer, std::size_t length) {
        while (position_ == out_.size()) {
            if (ended_) return 0;
            out_.clear();
            position_ = 0;
            block_.resize(kBlock);
            const int got = source_.read(block_.data(), block_.size());
            if (got < 0) return -1;
            if (got == 0) {
                filter_.finish(out_);
                ended_ = true;
            } else {
                filter_.feed(std::string_view(block_.data(), static_cast<std::size_t>(got)), out_);
            }
        }
        const std::size_t count = std::min(length, out_.size() - position_);
        std::memcpy(buffer, out_.data() + position_, count);
        position_ += count;
        return static_cast<int>(count);
    }

    static constexpr std::size_t kBlock = std::size_t{256} << 10;
    DocumentSource &source_;
    LargeTextFilter filter_;
    std::vector<char> block_;
    std::string out_;
    std::size_t position_ = 0;
    bool ended_ = false;
    core::CallbackGuard guard_;
};

// The long text runs of a parsed document and where their characters are.
class Restorer {
public:
    Restorer(const LargeTextFilter &filter, DocumentSource &source)
        : marker_(filter.marker()), runs_(filter.runs()), source_(source) {}

    const std::string &marker() const { return marker_; }
    const std::vector<TextRun> &runs() const { return runs_; }

    // Sends run `index` to `sink`. The characters are checked again on the way: if the document
    // changed after it was parsed, what is digested is no longer what was parsed.
    bool copy(std::size_t index, ByteSink &sink) {
        const TextRun &run = runs_[index];
        bool clean = true;
        std::uint64_t lineFeeds = 0;
        bool sinkOk = true;
        const bool read = source_.readRange(run.offset, run.length, [&](std::string_view chunk) {
            clean = LargeTextFilter::runPrefix(chunk) == chunk.size();
            lineFeeds += static_cast<std::uint64_t>(std::count(chunk.begin(), chunk.end(), '\n'));
            sinkOk = clean && sink.write(chunk.data(), chunk.size());
            return sinkOk;
        });
        if (!clean || (read && lineFeeds != run.lineFeeds) || (!read && sinkOk)) failed_ = true;
        return read && !failed_;
    }

    // Throws when a run could not be read back as it was parsed.
    void check() const {
        if (failed_) throw core::FormatError(source_.unreadable());
    }

private:
    std::string marker_;
    std::vector<TextRun> runs_;
    DocumentSource &source_;
    bool failed_ = false;
};

// Puts the original characters back where a placeholder stands, and drops the line feeds that
// followed it in the parsed text (they were the run's own).
class RestoringSink : public ByteSink {
public:
    RestoringSink(Restorer &restorer, ByteSink &next) : restorer_(restorer), next_(next) {}

    bool write(const char *data, std::size_t size) override {
        const std::string &marker = restorer_.marker();
        std::size_t i = 0;
        while (i < size) {
            if (skip_ > 0) {
                if (data[i] != '\n') return false;
                --skip_;
                ++i;
            } else if (matched_ == 0) {
                const void *first = std::memchr(data + i, marker[0], size - i);
                const std::size_t end =
                    first != nullptr ? static_cast<std::size_t>(static_cast<const char *>(first) - data) : size;
                if (end > i && !next_.write(data + i, end - i)) return false;
                if (first == nullptr) return true;
                matched_ = 1;
                i = end + 1;
            } else if (matched_ < marker.size()) {
                if (data[i] == marker[matched_]) {
                    ++matched_;
                    ++i;
                } else {
                    // The characters held back were the document's own.
                    if (!next_.write(marker.data(), matched_)) return false;
                    matched_ = 0;
                }
            } else {
                const int digit = crypto::hexDigitValue(data[i++]);
                if (digit < 0) return false;
                index_ = index_ * 16 + static_cast<std::size_t>(digit);
                if (++digits_ == LargeTextFilter::kIndexDigits) {
                    if (index_ >= restorer_.runs().size() || !restorer_.copy(index_, next_)) return false;
                    skip_ = restorer_.runs()[index_].lineFeeds;
                    matched_ = digits_ = index_ = 0;
                }
            }
        }
        return true;
    }

    bool finish() override {
        if (skip_ > 0 || matched_ == restorer_.marker().size()) return false;
        if (matched_ > 0 && !next_.write(restorer_.marker().data(), matched_)) return false;
        matched_ = 0;
        return next_.finish();
    }

private:
    Restorer &restorer_;
    ByteSink &next_;
    std::size_t matched_ = 0;  // marker characters seen and held back
    std::size_t digits_ = 0;
    std::size_t index_ = 0;
    std::uint64_t skip_ = 0;
};

// A parsed document with what is needed to read its text: `restorer` is empty when no run was
// replaced.
struct ParsedDocument {
    DocPtr doc;
    std::unique_ptr<Restorer> restorer;
};

// Parses the document from `source` through a LargeTextFilter; a document that holds the filter's
// marker itself is parsed again as it stands.
ParsedDocument parseDocument(DocumentSource &source, ErrorCapture &errors);

}  // namespace tavrel::xml
