// Result<T>: the outcome of an operation that can fail in a way the user should hear about.
// A Failure carries an AppException whose message is shown as it stands; failures are values,
// never thrown. Depends on the standard library and OpenSSL (random numbers, wiping memory) only.
#pragma once

#include <type_traits>
#include <utility>
#include <variant>

#include "core/app_exception.hpp"

namespace tavrel::core {

template <typename T>
struct Success {
    T value;
};

template <>
struct Success<void> {};

Success()->Success<void>;

struct Failure {
    AppException exception;
};

template <typename T>
class [[nodiscard]] Result {
public:
    using ValueType = T;

    Result(Success<T> s) : state_(std::move(s)) {}  // NOLINT(google-explicit-constructor)
    Result(Failure f) : state_(std::move(f)) {}     // NOLINT(google-explicit-constructor)
    // Any AppException kind converts to a failure, so `return PinException("...")` reads naturally.
    Result(AppException e) : state_(Failure{std::move(e)}) {}  // NOLINT(google-explicit-constructor)
    template <typename U = T>
    requires(!std::is_void_v<U> && std::is_constructible_v<T, U &&> &&
             !std::is_base_of_v<AppException, std::decay_t<U>> && !std::is_same_v<std::decay_t<U>, Result<T>>)
        Result(U &&value)
        : state_(Success<T>{T(std::forward<U>(value))}) {}  // NOLINT

    bool isSuccess() const noexcept { return std::holds_alternative<Success<T>>(state_); }
    bool isFailure() const noexcept { return !isSuccess(); }
    explicit operator bool() const noexcept { return isSuccess(); }

    // The value of a Success. Calling it on a Failure is a programming error.
    template <typename U = T>
    requires(!std::is_void_v<U>) const U &value() const & { return std::get<Success<T>>(state_).value; }
    template <typename U = T>
    requires(!std::is_void_v<U>) U &value() & { return std::get<Success<T>>(state_).value; }
    template <typename U = T>
    requires(!std::is_void_v<U>) U && value() && {
        return std::move(std::get<Success<T>>(state_).value);
    }

    // The exception of a Failure. Calling it on a Success is a programming error.
    const AppException &exception() const & { return std::get<Failure>(state_).exception; }

    // Calls exactly one of the two functions and gives back what it returns.
    template <typename OnSuccess, typename OnFailure>
    decltype(auto) when(OnSuccess &&onSuccess, OnFailure &&onFailure) const & {
        if (const auto *s = std::get_if<Success<T>>(&state_)) {
            if constexpr (std::is_void_v<T>) {
                (void)s;
                return std::forward<OnSuccess>(onSuccess)();
            } else {
                return std::forward<OnSuccess>(onSuccess)(s->value);
            }
        }
        return std::forward<OnFailure>(onFailure)(std::get<Failure>(state_).exception);
    }

private:
    std::variant<Success<T>, Failure> state_;
};

using VoidResult = Result<void>;

inline VoidResult ok() {
    return Success<void>{};
}

}  // namespace tavrel::core
