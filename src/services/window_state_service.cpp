/*
 * Carries the window's geometry between the key-value store and a WindowControl. At startup
 * loadState() must come before applyState(), which works only from the loaded values and needs a
 * window set. Afterwards window events restart a short timer whose expiry writes the state, while
 * saveNow() writes without waiting. lastNormalBounds_ links the two halves: it holds the geometry
 * from before maximising, so that saving a maximised window does not record the maximised size as
 * the normal one.
 */
#include "services/window_state_service.h"

#include "base/clock.h"
#include "base/kv_store.h"
#include "base/log.h"

#include <QLocale>

#include <cmath>

namespace velmora {

namespace {

const QString kTag = QStringLiteral("WindowState");
// These keys are the stored format: renaming one makes the values saved by earlier runs
// unreachable.
const QString kX = QStringLiteral("window_state_x");
const QString kY = QStringLiteral("window_state_y");
const QString kWidth = QStringLiteral("window_state_width");
const QString kHeight = QStringLiteral("window_state_height");
const QString kMaximized = QStringLiteral("window_state_maximized");

std::unique_ptr<WindowStateService>& storage() {
    static std::unique_ptr<WindowStateService> service;
    return service;
}

// A number as the log lines show it: at least one decimal ("1280.0"), "null" when absent.
QString num(std::optional<double> v) {
    if (!v)
        return QStringLiteral("null");
    if (std::isnan(*v))
        return QStringLiteral("NaN");
    if (std::isinf(*v))
        return *v > 0 ? QStringLiteral("Infinity") : QStringLiteral("-Infinity");
    QString text = QString::number(*v, 'g', QLocale::FloatingPointShortest);
    // A whole number such as 1280 comes out without a point and gets ".0" added; exponent forms
    // are left as they are.
    if (!text.contains(QLatin1Char('.')) && !text.contains(QLatin1Char('e'))) {
        text += QStringLiteral(".0");
    }
    return text;
}

QString flag(bool v) {
    return v ? QStringLiteral("true") : QStringLiteral("false");
}

// NaN fails the comparison and so is never in range.
bool inRange(double v) {
    return v >= WindowStateService::kMinPosition && v <= WindowStateService::kMaxPosition;
}

}  // namespace

WindowStateService& WindowStateService::instance() {
    auto& s = storage();
    // The constructor is private, so std::make_unique could not call it; new inside a member
    // function can.
    if (!s)
        s.reset(new WindowStateService());
    return *s;
}

void WindowStateService::resetForTests() {
    storage().reset();
}

// Defined here because the header only forward-declares Timer, and destroying the unique_ptr needs
// the complete type.
WindowStateService::~WindowStateService() = default;

// Takes ownership and destroys the control held before. Until one is set, applying and saving do
// nothing.
void WindowStateService::setWindow(std::unique_ptr<WindowControl> window) {
    window_ = std::move(window);
}

// Moves and resizes only schedule a save; a change of the maximised state is recorded first and
// then scheduled too. The handlers capture this service, so it must outlive their use.
void WindowStateService::attach(QWidget* window) {
    setWindow(makeWidgetWindowControl(
        window,
        WindowEvents{[this] { debounceSave(); },
                     [this](bool maximized) { maximized ? onMaximized() : onUnmaximized(); }}));
}

// A missing width gives 1280 and a stored 600 is raised to 900; there is no upper bound.
double WindowStateService::savedWidth() const {
    return std::max(savedWidth_.value_or(kDefaultWidth), kMinWidth);
}

double WindowStateService::savedHeight() const {
    return std::max(savedHeight_.value_or(kDefaultHeight), kMinHeight);
}

// Reads the store without touching the window. A failure is logged and not passed on, so startup
// continues with whatever was read before it.
void WindowStateService::loadState() {
    try {
        const KvStore& kv = KvStore::instance();
        savedLeft_ = kv.getDouble(kX);
        savedTop_ = kv.getDouble(kY);
        savedWidth_ = kv.getDouble(kWidth);
        savedHeight_ = kv.getDouble(kHeight);
        savedMaximized_ = kv.getBool(kMaximized).value_or(false);
        // Starts from the stored state, so a save made before any maximise event writes the same
        // flag back.
        isMaximized_ = savedMaximized_;
        // Seeds the normal bounds, so a window that starts maximised and is closed that way keeps
        // its earlier geometry. A missing coordinate counts as 0, and the size is the bounded one.
        if (savedWidth_ && savedHeight_) {
            const double left = savedLeft_.value_or(0);
            const double top = savedTop_.value_or(0);
            lastNormalBounds_ = QRectF(QPointF(left, top), QSizeF(savedWidth(), savedHeight()));
        }
        logInfo(kTag, QStringLiteral("loaded: position=(") + num(savedLeft_) +
                          QStringLiteral(", ") + num(savedTop_) + QStringLiteral("), size=(") +
                          num(savedWidth_) + QStringLiteral("x") + num(savedHeight_) +
                          QStringLiteral("), maximized=") + flag(savedMaximized_));
    } catch (const std::exception& e) {
        logError(kTag, QStringLiteral("failed to load window state"), QString::fromUtf8(e.what()));
    }
}

// The order matters: the size comes first because centring depends on it, and maximising comes
// last so that the normal geometry is already in place underneath.
void WindowStateService::applyState() {
    if (!window_)
        return;
    try {
        // Both dimensions are needed: a stored width without a height gives the full default size,
        // not a mixture.
        if (!savedWidth_ || !savedHeight_) {
            window_->setSize(QSizeF(kDefaultWidth, kDefaultHeight));
            // The logged size is fixed text and has to follow kDefaultWidth and kDefaultHeight.
            logInfo(kTag, QStringLiteral("applied default size: 1280x720"));
        } else {
            window_->setSize(QSizeF(savedWidth(), savedHeight()));
            logInfo(kTag, QStringLiteral("applied size: ") + num(savedWidth()) +
                              QStringLiteral("x") + num(savedHeight()));
        }
        if (!savedLeft_ || !savedTop_) {
            window_->center();
            // One missing coordinate is enough to centre the window.
            logInfo(kTag, QStringLiteral("applied center alignment (no saved position)"));
        } else if (inRange(*savedLeft_) && inRange(*savedTop_)) {
            window_->setPosition(QPointF(*savedLeft_, *savedTop_));
            logInfo(kTag, QStringLiteral("applied position: (") + num(savedLeft_) +
                              QStringLiteral(", ") + num(savedTop_) + QStringLiteral(")"));
        } else {
            // The range runs from -500 to 20000, both included. A left edge of -200 is accepted,
            // as a screen to the left of the main one can give; 25000 centres the window instead.
            logInfo(kTag, QStringLiteral("saved position (") + num(savedLeft_) +
                              QStringLiteral(", ") + num(savedTop_) +
                              QStringLiteral(") invalid or off-screen (size ") + num(savedWidth()) +
                              QStringLiteral("x") + num(savedHeight()) +
                              QStringLiteral("), centering instead"));
            window_->center();
        }
        if (savedMaximized_) {
            window_->maximize();
            logInfo(kTag, QStringLiteral("applied maximized"));
        }
    } catch (const std::exception& e) {
        logError(kTag, QStringLiteral("failed to apply window state"), QString::fromUtf8(e.what()));
    }
}

void WindowStateService::debounceSave() {
    // The timer is created once and reused. Each call restarts the wait, so events at 0 and 300 ms
    // lead to one save at about 800 ms.
    if (!debounce_) {
        debounce_ = Clock::instance().createTimer();
        debounce_->setSingleShot(true);
        debounce_->setCallback([this] { save(false); });
    }
    debounce_->start(kSaveDebounceMs);
}

void WindowStateService::onMaximized() {
    // The flag is set before the save is scheduled because save() reads it only when the timer
    // fires.
    isMaximized_ = true;
    debounceSave();
}

void WindowStateService::onUnmaximized() {
    isMaximized_ = false;
    debounceSave();
}

void WindowStateService::save(bool forced) {
    if (!window_)
        return;
    try {
        // A hidden or minimised window may report geometry that is not worth restoring, so timed
        // saves skip it. A forced save goes on and relies on the range check below.
        if (!forced) {
            const bool visible = window_->isVisible();
            const bool minimized = window_->isMinimized();
            if (!visible || minimized) {
                logInfo(kTag, QStringLiteral("save skipped: visible=") + flag(visible) +
                                  QStringLiteral(", minimized=") + flag(minimized));
                return;
            }
        }
        KvStore& kv = KvStore::instance();
        // Written before the geometry is examined, so the flag is stored even when the position is
        // then rejected.
        kv.setBool(kMaximized, isMaximized_);
        // The window's current geometry is the maximised one here, so the remembered normal bounds
        // are written instead. Without them the stored position and size stay unchanged.
        if (isMaximized_) {
            if (lastNormalBounds_) {
                const QRectF& b = *lastNormalBounds_;
                kv.setDouble(kX, b.left());
                kv.setDouble(kY, b.top());
                kv.setDouble(kWidth, b.width());
                kv.setDouble(kHeight, b.height());
                logInfo(kTag, QStringLiteral("saved (maximized=true, normal bounds=") +
                                  num(b.left()) + QStringLiteral(",") + num(b.top()) +
                                  QStringLiteral(" ") + num(b.width()) + QStringLiteral("x") +
                                  num(b.height()) + QStringLiteral(")"));
            } else {
                logInfo(kTag, QStringLiteral("saved (maximized=true, no normal bounds)"));
            }
            return;
        }
        const QPointF pos = window_->position();
        const QSizeF size = window_->size();
        // Position and size are stored together or not at all. A position such as the -32000 that
        // Windows gives minimised windows fails here, and the last good bounds survive both in
        // memory and in the store.
        if (inRange(pos.x()) && inRange(pos.y())) {
            lastNormalBounds_ = QRectF(pos, size);
            kv.setDouble(kX, pos.x());
            kv.setDouble(kY, pos.y());
            kv.setDouble(kWidth, size.width());
            kv.setDouble(kHeight, size.height());
            logInfo(kTag, QStringLiteral("saved: position=(") + num(pos.x()) +
                              QStringLiteral(", ") + num(pos.y()) + QStringLiteral("), size=(") +
                              num(size.width()) + QStringLiteral("x") + num(size.height()) +
                              QStringLiteral("), maximized=false"));
        } else {
            logInfo(kTag, QStringLiteral("save skipped: position (") + num(pos.x()) +
                              QStringLiteral(", ") + num(pos.y()) +
                              QStringLiteral(") out of valid range [") + num(kMinPosition) +
                              QStringLiteral(", ") + num(kMaxPosition) + QStringLiteral("]"));
        }
    } catch (const std::exception& e) {
        logError(kTag, QStringLiteral("failed to save window state"), QString::fromUtf8(e.what()));
    }
}

// Cancels the pending timer first, so the same state is not written again later. The flush runs
// even when no window is set.
void WindowStateService::saveNow() {
    if (debounce_)
        debounce_->stop();
    save(true);
    KvStore::instance().flush();
}

// Drops a pending save without carrying it out; call saveNow() first if it matters. A later
// debounceSave() creates a new timer.
void WindowStateService::dispose() {
    debounce_.reset();
}

}  // namespace velmora
