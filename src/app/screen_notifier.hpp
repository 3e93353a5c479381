// The selected destination of the navigation rail, shared by the rail and the tray commands.
#pragma once

#include "core/state_notifier.hpp"

namespace tavrel::app {

// Positions of the navigation destinations, in rail order.
enum class Screen { home = 0, tokens = 1, certificates = 2, sign = 3, verify = 4, settings = 5, logs = 6 };
inline constexpr int kScreenCount = 7;

class ScreenNotifier : public core::StateNotifier<int> {
public:
    ScreenNotifier() : StateNotifier(0) {}
    void select(int position) {
        if (position >= 0 && position < kScreenCount && position != state()) setState(position);
    }
};

}  // namespace tavrel::app
