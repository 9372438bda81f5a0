/*
 * Works out whether the desktop looks dark and emits changed when that answer flips. Application
 * events and the override both lead to recheck, which compares the current answer with the last
 * one announced.
 */
#include "platform/appearance.h"

#include <QEvent>
#include <QGuiApplication>
#include <QPalette>
#include <QStyleHints>

namespace velmora {

// The filter is installed only if the application object exists by now, so the first use of the
// instance must come after it for later theme changes to be noticed.
PlatformAppearance::PlatformAppearance() {
    if (QCoreApplication::instance())
        QCoreApplication::instance()->installEventFilter(this);
    lastDark_ = isDark();
}

PlatformAppearance& PlatformAppearance::instance() {
    static PlatformAppearance* appearance = new PlatformAppearance();  // lives with the app
    return *appearance;
}

bool PlatformAppearance::platformIsDark() const {
#if QT_VERSION >= QT_VERSION_CHECK(6, 5, 0)
    const Qt::ColorScheme scheme = QGuiApplication::styleHints()->colorScheme();
    if (scheme != Qt::ColorScheme::Unknown)
        return scheme == Qt::ColorScheme::Dark;
#endif
    // The application palette is the platform's: themes style windows, never the application.
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        return false;
    const QPalette palette = QGuiApplication::palette();
    // Dark means the background is darker than its text: lightness 40 under 220 is dark, 240 under
    // 20 is not.
    return palette.color(QPalette::Window).lightness() <
           palette.color(QPalette::WindowText).lightness();
}

bool PlatformAppearance::isDark() const {
    return override_.value_or(platformIsDark());
}

void PlatformAppearance::setOverride(std::optional<bool> dark) {
    override_ = dark;
    recheck();
}

void PlatformAppearance::recheck() {
    const bool dark = isDark();
    if (dark == lastDark_)
        return;
    // Stored before the signal, so a slot that leads back here finds nothing new and doesn't emit
    // again.
    lastDark_ = dark;
    emit changed();
}

bool PlatformAppearance::eventFilter(QObject* watched, QEvent* event) {
    if (watched == QCoreApplication::instance() &&
        (event->type() == QEvent::ApplicationPaletteChange ||
         event->type() == QEvent::ThemeChange)) {
        recheck();
    }
    // The event is only observed; returning true would keep it from the application.
    return false;
}

}  // namespace velmora
