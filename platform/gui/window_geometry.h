#pragma once
// A window's size at its first start and its geometry from run to run, kept
// in the program's user profile.

#include <QSize>
#include <string_view>

#include "platform/profile/user_profile.h"

class QWidget;

namespace zyn::platform {

// The size a window takes when no geometry is kept: what its content asks
// for, within the available area of its screen. When only part of the
// content fits in height, the width gains room for the vertical scroll bar.
// Creates the window's platform window to learn its frame.
QSize firstStartSize(QWidget& window, QSize content);

// The geometry kept under section/key (Qt's saved geometry in base64);
// false when none is kept or it cannot be read. Qt fits it to the screens
// present now.
bool restoreWindowGeometry(QWidget& window, UserProfile& profile, std::string_view section,
                           std::string_view key);
void saveWindowGeometry(const QWidget& window, UserProfile& profile, std::string_view section,
                        std::string_view key);

}  // namespace zyn::platform
