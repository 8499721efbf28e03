/*
 * Picks a window's first size from what its content asks and what its screen offers, and keeps
 * Qt's saved geometry as base64 text in the user profile so the binary bytes fit a text entry.
 */
#include "platform/gui/window_geometry.h"

#include <QByteArray>
#include <QScreen>
#include <QStyle>
#include <QWidget>
#include <QWindow>

namespace zyn::platform {

QSize firstStartSize(QWidget& window, QSize content) {
    const QScreen* screen = window.screen();
    if (screen == nullptr) {
        return content;
    }
    // The frame around the window stays on screen too, as far as the
    // platform tells it before the window is shown.
    window.winId();
    const QMargins frame =
        window.windowHandle() != nullptr ? window.windowHandle()->frameMargins() : QMargins();
    const QSize available = screen->availableGeometry().size() -
                            QSize(frame.left() + frame.right(), frame.top() + frame.bottom());
    if (content.height() > available.height()) {
        // Taller content means a vertical scroll bar will appear, so its extent is added to the
        // width first; boundedTo may then still cut both sides to the available area.
        content.rwidth() += window.style()->pixelMetric(QStyle::PM_ScrollBarExtent);
    }
    return content.boundedTo(available);
}

bool restoreWindowGeometry(QWidget& window, UserProfile& profile, std::string_view section,
                           std::string_view key) {
    const std::string kept = profile.getString(section, key);
    // An empty entry means nothing is kept, and restoreGeometry is not asked to read empty bytes.
    if (kept.empty()) {
        return false;
    }
    return window.restoreGeometry(QByteArray::fromBase64(QByteArray::fromStdString(kept)));
}

void saveWindowGeometry(const QWidget& window, UserProfile& profile, std::string_view section,
                        std::string_view key) {
    profile.writeString(section, key, window.saveGeometry().toBase64().toStdString());
}

}  // namespace zyn::platform
