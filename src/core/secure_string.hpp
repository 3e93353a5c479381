// A text that holds a secret (a PIN): its buffer is wiped when it is replaced or destroyed.
#pragma once

#include <string>
#include <utility>

#include "core/bytes.hpp"

namespace tavrel::core {

class SecureString {
public:
    SecureString() = default;
    explicit SecureString(std::string value) : value_(std::move(value)) {}
    ~SecureString() { wipe(); }
    SecureString(const SecureString &) = delete;
    SecureString &operator=(const SecureString &) = delete;
    SecureString(SecureString &&other) noexcept : value_(std::move(other.value_)) { other.wipe(); }
    SecureString &operator=(SecureString &&other) noexcept {
        if (this != &other) {
            wipe();
            value_ = std::move(other.value_);
            other.wipe();
        }
        return *this;
    }

    const std::string &str() const noexcept { return value_; }

private:
    void wipe() noexcept {
        // Wipe the whole buffer, including a short string's inline storage.
        secureWipe(value_.data(), value_.capacity());
        value_.clear();
    }
    std::string value_;
};

}  // namespace tavrel::core
