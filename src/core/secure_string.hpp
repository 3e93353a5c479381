// A text that holds a secret (a PIN, a password). It owns its buffer, so no copy of the secret is
// left behind anywhere we do not know of: growing the buffer wipes the old one, and clearing,
// moving from and destroying it wipe what it held. It cannot be copied, only moved.
#pragma once

#include <algorithm>
#include <cstddef>
#include <memory>
#include <string_view>

#include "core/bytes.hpp"

namespace tavrel::core {

class SecureString {
public:
    SecureString() noexcept = default;
    // Takes a copy of text the caller holds (a test's literal, a value the caller wipes itself).
    explicit SecureString(std::string_view text) {
        reserve(text.size());
        std::copy(text.begin(), text.end(), buffer_.get());
        size_ = text.size();
    }
    ~SecureString() { clear(); }
    SecureString(const SecureString &) = delete;
    SecureString &operator=(const SecureString &) = delete;
    SecureString(SecureString &&other) noexcept
        : buffer_(std::move(other.buffer_)), size_(other.size_), capacity_(other.capacity_) {
        other.size_ = 0;
        other.capacity_ = 0;
    }
    SecureString &operator=(SecureString &&other) noexcept {
        if (this != &other) {
            clear();
            buffer_ = std::move(other.buffer_);
            size_ = other.size_;
            capacity_ = other.capacity_;
            other.size_ = 0;
            other.capacity_ = 0;
        }
        return *this;
    }

    // Room for `capacity` characters without a reallocation; a reader that knows its limit asks
    // for it up front.
    void reserve(std::size_t capacity) {
        if (capacity <= capacity_) return;
        auto grown = std::make_unique<char[]>(capacity);
        if (size_ > 0) std::copy(buffer_.get(), buffer_.get() + size_, grown.get());
        wipeBuffer();
        buffer_ = std::move(grown);
        capacity_ = capacity;
    }
    void push_back(char c) {
        if (size_ == capacity_) reserve(capacity_ < 16 ? 32 : capacity_ * 2);
        buffer_[size_++] = c;
    }
    void pop_back() noexcept {
        if (size_ == 0) return;
        buffer_[--size_] = '\0';
        secureWipe(buffer_.get() + size_, 1);
    }
    // Wipes the text; the buffer stays for reuse.
    void clear() noexcept {
        wipeBuffer();
        size_ = 0;
    }

    const char *data() const noexcept { return buffer_ ? buffer_.get() : ""; }
    std::size_t size() const noexcept { return size_; }
    bool empty() const noexcept { return size_ == 0; }
    // A view into the buffer, valid until the next change; never turned into a std::string.
    std::string_view view() const noexcept { return {data(), size_}; }

    // Compares without stopping at the first difference, so the time taken says nothing about
    // how much of a guess was right.
    bool equals(std::string_view other) const noexcept {
        unsigned char difference = size_ == other.size() ? 0 : 1;
        const std::size_t n = std::min(size_, other.size());
        for (std::size_t i = 0; i < n; ++i) {
            difference |= static_cast<unsigned char>(buffer_[i] ^ other[i]);
        }
        return difference == 0;
    }

private:
    void wipeBuffer() noexcept {
        if (buffer_) secureWipe(buffer_.get(), capacity_);
    }

    std::unique_ptr<char[]> buffer_;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
};

// A secret kept in a record that is copied as a value (the settings): the copies share one
// wiping buffer instead of each holding the text, and the buffer is wiped when the last copy goes.
class SharedSecret {
public:
    SharedSecret() = default;
    SharedSecret(std::string_view text) : secret_(std::make_shared<const SecureString>(text)) {}  // NOLINT
    SharedSecret(const char *text) : SharedSecret(std::string_view(text)) {}                      // NOLINT
    // Takes the buffer over: the secret is not copied.
    explicit SharedSecret(SecureString &&secret) : secret_(std::make_shared<const SecureString>(std::move(secret))) {}

    std::string_view view() const noexcept { return secret_ ? secret_->view() : std::string_view(); }
    bool empty() const noexcept { return view().empty(); }
    // A buffer of its own, for a caller that takes the secret away (a timestamp request).
    SecureString copy() const { return SecureString(view()); }

    friend bool operator==(const SharedSecret &a, const SharedSecret &b) noexcept { return a.view() == b.view(); }

private:
    std::shared_ptr<const SecureString> secret_;
};

}  // namespace tavrel::core
