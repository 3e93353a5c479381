// The bytes of a PDF under verification, in memory or in a file, and the view of them that qpdf
// reads: qpdf parses only what it is asked for, so opening even a large file reads its
// cross-reference sections and the few objects the extractor looks at, never the whole file.
// Depends on core, crypto, asn1, platform and qpdf.
#pragma once

#include <qpdf/InputSource.hh>
#include <qpdf/QPDF.hh>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "core/bytes.hpp"

namespace tavrel::pdf {

class Source {
public:
    virtual ~Source() = default;
    virtual std::uint64_t size() const = 0;
    // The bytes [offset, offset + length), fewer at the end of the source. `scratch` holds them
    // when they have to be copied.
    virtual core::ByteView view(std::uint64_t offset, std::size_t length, std::vector<std::uint8_t> &scratch) = 0;
    virtual std::string name() const = 0;
};

class MemorySource final : public Source {
public:
    explicit MemorySource(core::ByteView bytes) : bytes_(bytes) {}
    std::uint64_t size() const override { return bytes_.size(); }
    core::ByteView view(std::uint64_t offset, std::size_t length, std::vector<std::uint8_t> &) override;
    std::string name() const override { return "PDF in memory"; }

private:
    core::ByteView bytes_;
};

// Throws core::FormatError when the file cannot be read.
class FileSource final : public Source {
public:
    explicit FileSource(const std::filesystem::path &file);
    std::uint64_t size() const override { return size_; }
    core::ByteView view(std::uint64_t offset, std::size_t length, std::vector<std::uint8_t> &scratch) override;
    std::string name() const override { return "PDF file"; }
    // Sequential reading for the digest pass, which sees every byte once.
    std::size_t readNext(std::uint8_t *out, std::size_t length);

private:
    static constexpr std::size_t readAhead = std::size_t{64} << 10;
    std::ifstream in_;
    std::uint64_t size_ = 0;
    std::vector<std::uint8_t> window_;  // the bytes from windowStart_
    std::uint64_t windowStart_ = 0;
};

// The first `limit` bytes of a source as qpdf's input, so that a signed revision can be opened on
// its own without copying it.
class QpdfInput final : public InputSource {
public:
    QpdfInput(Source &source, std::uint64_t limit) : source_(source), limit_(limit), name_(source.name()) {}

    qpdf_offset_t findAndSkipNextEOL() override;
    std::string const &getName() const override { return name_; }
    qpdf_offset_t tell() override { return static_cast<qpdf_offset_t>(position_); }
    void seek(qpdf_offset_t offset, int whence) override;
    void rewind() override { position_ = 0; }
    size_t read(char *out, size_t length) override;
    void unreadCh(char) override {
        if (position_ > 0) --position_;
    }

private:
    std::uint64_t remaining(std::uint64_t wanted) const {
        return position_ >= limit_ ? 0 : std::min<std::uint64_t>(wanted, limit_ - position_);
    }

    Source &source_;
    std::uint64_t limit_;
    std::uint64_t position_ = 0;
    std::string name_;
    std::vector<std::uint8_t> scratch_;
};

// The first `limit` bytes of `source` opened with qpdf, without its repairs unless asked for: a
// damaged update must not be patched up into something that looks harmless. Throws what qpdf
// throws.
std::unique_ptr<QPDF> openWithQpdf(Source &source, std::uint64_t limit, bool repair = false);

}  // namespace tavrel::pdf
