// The one dark theme of the window: the palette and the style sheet every widget takes its colours
// from. Widgets say what they are (object names, the "status" property); this sheet says how it looks.
#pragma once

#include <QColor>
#include <QString>

#include "core/enums.hpp"

namespace tavrel::ui::theme {

inline const QColor kBackground{0x0F, 0x11, 0x17};
inline const QColor kPrimary{0x6C, 0x5C, 0xE7};
inline const QColor kSecondary{0x00, 0xCE, 0xC9};
inline const QColor kSurface{0x1E, 0x1E, 0x2E};
inline const QColor kRaised{0x26, 0x26, 0x37};
inline const QColor kText{0xCD, 0xD6, 0xF4};
inline const QColor kOutline{0x45, 0x47, 0x5A};
inline const QColor kSplashMiddle{0x1A, 0x1D, 0x26};
inline const QColor kSplashEnd{0x12, 0x14, 0x1C};

QColor statusColor(core::StatusType status);
// "success", "error", "warning" or "info": the value of a widget's "status" property.
QString statusName(core::StatusType status);

QString styleSheet();

// The colours of a status card tinted by `color`. A card sets this on itself, so a change of its
// status can pass through the colours in between.
QString statusCardSheet(const QColor &color);

inline constexpr int kStatusFadeMs = 300;

}  // namespace tavrel::ui::theme
