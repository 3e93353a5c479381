// The implementation of what pdf_source.hpp declares;
// it may use core, crypto, asn1, platform and qpdf.
#include "pdf/pdf_source.hpp"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "core/format_error.hpp"

namespace tavrel::pdf {

namespace fs = std::filesystem;

core::ByteView MemorySource::view(std::uint64_t offset, std::size_t length, std::vector<std::uint8_t> &) {
    if (offset >= bytes_.size()) return {};
    const auto at = static_cast<std::size_t>(offset);
    return bytes_.subspan(at, std::min(length, bytes_.size() - at));
}

FileSource::FileSource(const fs::path &file) : in_(file, std::ios::binary) {
    std::error_code error;
    size_ = fs::file_size(file, error);
    if (!in_ || error) throw core::FormatError("Cannot read the PDF file.");
}

core::ByteView FileSource::view(std::uint64_t offset, std::size_t length, std::vector<std::uint8_t> &scratch) {
    if (offset >= size_) return {};
    length = static_cast<std::size_t>(std::min<std::uint64_t>(length, size_ - offset));
    scratch.resize(length);
    // qpdf's tokenizer asks for a few bytes at a time; when it scans a damaged file for objects,
    // that is every byte of the file. Small reads are served from a window read ahead. The window
    // starts at a multiple of half its size, so the step back a tokenizer takes after a token
    // (or to an object just before) stays inside it instead of reading the window again.
    if (length <= readAhead) {
        if (offset < windowStart_ || offset + length > windowStart_ + window_.size()) {
            std::uint64_t start = offset - offset % (readAhead / 2);
            if (offset + length > start + readAhead) start = offset;
            window_.resize(static_cast<std::size_t>(std::min<std::uint64_t>(readAhead, size_ - start)));
            windowStart_ = start;
            in_.clear();
            in_.seekg(static_cast<std::streamoff>(start));
            in_.read(reinterpret_cast<char *>(window_.data()), static_cast<std::streamsize>(window_.size()));
            if (static_cast<std::size_t>(in_.gcount()) != window_.size()) {
                window_.clear();
                throw core::FormatError("Cannot read the PDF file.");
            }
        }
        std::memcpy(scratch.data(), window_.data() + (offset - windowStart_), length);
        return scratch;
    }
    in_.clear();
    in_.seekg(static_cast<std::streamoff>(offset));
    in_.read(reinterpret_cast<char *>(scratch.data()), static_cast<std::streamsize>(length));
    if (static_cast<std::size_t>(in_.gcount()) != length) throw core::FormatError("Cannot read the PDF file.");
    return scratch;
}

std::size_t FileSource::readNext(std::uint8_t *out, std::size_t length) {
    in_.read(reinterpret_cast<char *>(out), static_cast<std::streamsize>(length));
    if (in_.bad()) throw core::FormatError("Cannot read the PDF file.");
    return static_cast<std::size_t>(in_.gcount());
}

qpdf_offset_t QpdfInput::findAndSkipNextEOL() {
    while (true) {
        const auto view = source_.view(position_, static_cast<std::size_t>(remaining(4096)), scratch_);
        if (view.empty()) return static_cast<qpdf_offset_t>(position_);
        const auto eol = std::find_if(view.begin(), view.end(), [](auto c) { return c == '\r' || c == '\n'; });
        if (eol == view.end()) {
            position_ += view.size();
            continue;
        }
        const auto result = position_ + static_cast<std::uint64_t>(eol - view.begin());
        position_ = result;
        char c = 0;
        while (read(&c, 1) == 1) {
            if (c != '\r' && c != '\n') {
                unreadCh(c);
                break;
            }
        }
        return static_cast<qpdf_offset_t>(result);
    }
}

void QpdfInput::seek(qpdf_offset_t offset, int whence) {
    long long base = 0;
    if (whence == SEEK_CUR) base = static_cast<long long>(position_);
    if (whence == SEEK_END) base = static_cast<long long>(limit_);
    const long long target = base + offset;
    if (target < 0) throw std::runtime_error("seek before the start of the PDF");
    position_ = static_cast<std::uint64_t>(target);
}

size_t QpdfInput::read(char *out, size_t length) {
    last_offset = static_cast<qpdf_offset_t>(position_);
    const auto view = source_.view(position_, static_cast<std::size_t>(remaining(length)), scratch_);
    if (!view.empty()) std::memcpy(out, view.data(), view.size());
    position_ += view.size();
    return view.size();
}

std::unique_ptr<QPDF> openWithQpdf(Source &source, std::uint64_t limit, bool repair) {
    auto pdf = std::make_unique<QPDF>();
    pdf->setSuppressWarnings(true);
    pdf->setAttemptRecovery(repair);
    pdf->processInputSource(std::make_shared<QpdfInput>(source, limit));
    return pdf;
}

}  // namespace tavrel::pdf
