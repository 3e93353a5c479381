// An observable holder of an immutable state value. Listeners are told of every new state, in
// the order the states were published. Safe to use from any thread; listeners run on the
// publishing thread, outside the holder's lock.
// Depends on the standard library and OpenSSL (random numbers, wiping memory) only.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <mutex>
#include <utility>

namespace tavrel::core {

template <typename State>
class StateNotifier {
public:
    using Listener = std::function<void(const State &)>;
    using ListenerId = std::size_t;

    explicit StateNotifier(State initial) : state_(std::move(initial)) {}
    virtual ~StateNotifier() = default;
    StateNotifier(const StateNotifier &) = delete;
    StateNotifier &operator=(const StateNotifier &) = delete;

    State state() const {
        std::lock_guard lock(mutex_);
        return state_;
    }

    ListenerId addListener(Listener listener) {
        std::lock_guard lock(mutex_);
        const auto id = nextId_++;
        listeners_.emplace(id, std::move(listener));
        return id;
    }

    void removeListener(ListenerId id) {
        std::lock_guard lock(mutex_);
        listeners_.erase(id);
    }

protected:
    void setState(State next) {
        std::map<ListenerId, Listener> listeners;
        {
            std::lock_guard lock(mutex_);
            state_ = next;
            listeners = listeners_;
        }
        for (const auto &[id, listener] : listeners) listener(next);
    }

    // Publishes f(current state) atomically with respect to other updates through this function.
    template <typename F>
    State updateState(F &&f) {
        std::unique_lock publish(publishMutex_);
        State next = std::forward<F>(f)(state());
        setState(next);
        return next;
    }

private:
    mutable std::mutex mutex_;
    std::mutex publishMutex_;
    State state_;
    std::map<ListenerId, Listener> listeners_;
    ListenerId nextId_ = 0;
};

}  // namespace tavrel::core
