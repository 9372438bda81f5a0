/*
 * Draws the strip with activity, speeds and counts, and runs the controls at its right end with
 * their popovers. Notifications from the controller, settings, view preferences and shutdown
 * service lead to rebuild(), which sets the labels, places the controls through relayout() and
 * repaints. Painting depends on that placement, because the text on the left ends where
 * triggersLeft_ says the controls begin. The popovers hold no values of their own: they call back
 * into the bar, which keeps the typed texts and writes settings and services. One popover is open
 * at a time, tracked by entry_ and open_.
 */
#include "widgets/status_bar/status_bar.h"

#include "i18n/locale_scope.h"
#include "models/download_controller.h"
#include "models/screen_links.h"
#include "models/settings_provider.h"
#include "models/system_proxy_status_service.h"
#include "models/view_prefs.h"
#include "services/shutdown_service.h"
#include "widgets/kit/icon.h"
#include "widgets/kit/kit_overlays.h"
#include "widgets/kit/kit_surface.h"
#include "widgets/status_bar/proxy_popover.h"
#include "widgets/status_bar/shutdown_popover.h"
#include "widgets/status_bar/speed_limit_popover.h"
#include "widgets/status_bar/status_bar_logic.h"
#include "widgets/status_bar/status_popover_parts.h"

#include <cmath>

namespace velmora {

namespace {

constexpr double kStripHeight = 28;
constexpr double kSideInset = 16;
constexpr double kTriggerIconPx = 11;
constexpr double kDropdownPx = 9;

}  // namespace

using namespace status_bar_parts;

// ---- trigger ------------------------------------------------------------------------------------

StatusTrigger::StatusTrigger(QString icon, bool dropdown, QWidget* parent)
    : KitControl(parent), icon_(std::move(icon)), dropdown_(dropdown) {
    setFocusPolicy(Qt::NoFocus);
}

// The new label can change the width, but the bar places its triggers by hand, so a caller has to
// run StatusBar::relayout() afterwards, as rebuild() does.
void StatusTrigger::set(const QString& label, ColorFn color) {
    label_ = label;
    color_ = std::move(color);
    updateGeometry();
    update();
}

// Adds up the same pieces that paintEvent places: icon 11, gap 4, text, and with a dropdown a gap
// of 2 and a chevron of 9. A text 40.3 wide gives 66.3, rounded up to 67 so that the label is not
// elided for a fraction of a unit.
QSizeF StatusTrigger::logicalSizeHint() const {
    double w = kTriggerIconPx + 4 + textWidth(kitFont(this, kTextPx), label_);
    if (dropdown_)
        w += 2 + kDropdownPx;
    return {std::ceil(w), kStripHeight};
}

void StatusTrigger::paintEvent(QPaintEvent*) {
    KitPaint p(this);
    // color_ is empty until the first set(), and calling an empty std::function would throw.
    if (!p || !color_)
        return;
    const KitContext& k = p.kit();
    const QColor color = color_(k);
    Icon(icon_).paint(*p, QRectF(0, 0, kTriggerIconPx, p.rect.height()), kTriggerIconPx, color);
    const double textLeft = kTriggerIconPx + 4;
    const double textRight = p.rect.width() - (dropdown_ ? 2 + kDropdownPx : 0);
    drawElidedText(*p, QRectF(textLeft, 0, textRight - textLeft, p.rect.height()), label_,
                   kitFont(this, kTextPx), color);
    if (dropdown_) {
        Icon("chevronDown")
            .paint(*p, QRectF(textRight + 2, 0, kDropdownPx, p.rect.height()), kDropdownPx, color);
    }
}

// ---- bar ----------------------------------------------------------------------------------------

StatusBar::StatusBar(DownloadController& controller, SettingsProvider& settings,
                     ViewPrefsStore& viewPrefs, const HomeLinks& links,
                     std::function<void()> onOpenProxySettings, QWidget* parent)
    : QWidget(parent),
      controller_(controller),
      settings_(settings),
      viewPrefs_(viewPrefs),
      links_(links),
      onOpenProxySettings_(std::move(onOpenProxySettings)),
      speedTrigger_(new StatusTrigger(QStringLiteral("gauge"), true, this)),
      shutdownTrigger_(new StatusTrigger(QStringLiteral("power"), true, this)),
      proxyTrigger_(new StatusTrigger(QStringLiteral("globe"), true, this)),
      feedbackTrigger_(new StatusTrigger(QStringLiteral("messageSquare"), false, this)) {
    downloadField = kbsText(settings_.speedLimitBytes());
    uploadField = kbsText(settings_.uploadLimitBytes());
    // Records the limits that the field texts were made from. onSettingsChanged() compares against
    // these to tell a changed limit from another setting.
    lastDownload_ = settings_.speedLimitBytes();
    lastUpload_ = settings_.uploadLimitBytes();
    minutesField = QString::number(ShutdownService::instance().delayMinutes());

    speedTrigger_->setOnActivate([this] { togglePopover(Popover::speed, speedTrigger_); });
    shutdownTrigger_->setOnActivate([this] { togglePopover(Popover::shutdown, shutdownTrigger_); });
    proxyTrigger_->setOnActivate([this] {
        // Each opening starts a fresh detection.
        if (open_ != Popover::proxy)
            SystemProxyStatusService::instance().refresh();
        togglePopover(Popover::proxy, proxyTrigger_);
    });
    feedbackTrigger_->setOnActivate([this] {
        if (links_.showFeedbackDialog)
            links_.showFeedbackDialog(this);
    });

    connect(&controller_, &DownloadController::changed, this, &StatusBar::rebuild);
    connect(&settings_, &SettingsProvider::changed, this, &StatusBar::onSettingsChanged);
    connect(&viewPrefs_, &ViewPrefsStore::changed, this, &StatusBar::rebuild);
    connect(&ShutdownService::instance(), &ShutdownService::changed, this, &StatusBar::rebuild);
    LocaleScope::watch(this, [this] { rebuild(); });
    // Gives the triggers their first labels and colours; without it they would paint nothing until
    // some notification arrives.
    rebuild();
}

StatusBar::~StatusBar() {
    // The popover's content reads this bar whenever what it follows notifies, so it goes now
    // rather than on a later turn.
    if (entry_) {
        // close() may already destroy the content. The QPointer then turns null and the delete
        // below does nothing; otherwise the delete removes the content before the bar's members
        // go.
        const QPointer<QWidget> content = entry_->content();
        entry_->close();
        delete content;
    }
}

// The width of 0 makes no demand on the window's layout, and the height follows the kit scale: at
// 1.25 it is 35 pixels.
QSize StatusBar::sizeHint() const {
    return QSize(0, int(std::ceil(kStripHeight * kitScale(this))));
}

// Returns the popover's own widget, not the surface that may be wrapped around it, and null while
// nothing is open.
QWidget* StatusBar::openPopover() const {
    if (!entry_ || !entry_->isOpen())
        return nullptr;
    auto* surface = qobject_cast<KitSurface*>(entry_->content());
    return surface ? surface->content() : entry_->content();
}

QString StatusBar::activityText() const {
    const S s = LocaleScope::of(this);
    return controller_.shownCounts().active >= 1 ? s.statusDownloadingLabel() : s.statusIdle();
}

QString StatusBar::downloadSpeedText() const {
    return DownloadTask::formatBytes(controller_.totalDownloadSpeed()) + QStringLiteral("/s");
}

// An empty result tells paintEvent to leave out the arrow and the gap as well. The speed is shown
// while something seeds, even at zero, or while there is upload traffic without seeding.
QString StatusBar::uploadSpeedText() const {
    if (controller_.shownCounts().seeding <= 0 && controller_.totalUploadSpeed() <= 0)
        return {};
    return DownloadTask::formatBytes(controller_.totalUploadSpeed()) + QStringLiteral("/s");
}

QString StatusBar::summaryText() const {
    const DownloadController::ShownCounts& counts = controller_.shownCounts();
    return LocaleScope::of(this).statusSummary(counts.active, counts.paused, counts.total);
}

// The count, the bytes and the hidden completed items are all worked out from the preferences
// resolved for the current status tab, so the three figures describe the same list.
QString StatusBar::scopeText() const {
    const ViewPrefs prefs = viewPrefs_.resolve(enumName(controller_.statusTab()));
    const QList<ListSection> sections = controller_.buildListSections(prefs);
    return scopeSummaryText(LocaleScope::of(this), controller_.visibleEntityExpandedCount(prefs),
                            scopeTotalBytes(sections), controller_.hiddenCompletedCount(prefs));
}

// Derives all trigger labels from the current state, so it can be called at any time and in any
// order of notifications. The labels and the visibility have to be set before relayout(), which
// reads both.
void StatusBar::rebuild() {
    const S s = LocaleScope::of(this);
    const qint64 d = settings_.speedLimitBytes();
    const qint64 u = settings_.uploadLimitBytes();
    // The accent colour shows that at least one of the two limits is on.
    speedTrigger_->set(speedLimitLabel(s, d, u), d > 0 || u > 0 ? accentColor : mutedText);

    const ShutdownService& shutdown = ShutdownService::instance();
    switch (shutdownTriggerState(shutdown.remainingSeconds(), shutdown.armed())) {
        case ShutdownTriggerState::countdown:
            shutdownTrigger_->set(s.shutdownCountdown(shutdown.remainingText()),
                                  [](const KitContext& k) { return k.colors.warning(); });
            break;
        case ShutdownTriggerState::armed:
            shutdownTrigger_->set(s.shutdownTriggerLabel(), accentColor);
            break;
        case ShutdownTriggerState::idle:
            shutdownTrigger_->set(s.shutdownTriggerLabel(), mutedText);
            break;
    }
    const QString mode = settings_.proxyMode();
    proxyTrigger_->set(proxyModeLabel(s, mode), mode != u"none" ? accentColor : mutedText);
    feedbackTrigger_->set(s.feedback(), mutedText);
    // Without a feedback callback the trigger is hidden, and relayout() and the dividers then skip
    // it.
    feedbackTrigger_->setVisible(static_cast<bool>(links_.showFeedbackDialog));
    relayout();
    update();
}

// Refills a field only when its own limit changed. If the proxy mode changes while the user has
// typed half a number, the limits equal the remembered ones and the text is left alone.
void StatusBar::onSettingsChanged() {
    const qint64 d = settings_.speedLimitBytes();
    const qint64 u = settings_.uploadLimitBytes();
    if (d != lastDownload_) {
        lastDownload_ = d;
        downloadField = kbsText(d);
    }
    if (u != lastUpload_) {
        lastUpload_ = u;
        uploadField = kbsText(u);
    }
    rebuild();
}

void StatusBar::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    relayout();
}

// Places the visible triggers from right to left in logical units and converts to pixels at the
// end. At scale 1 and width 1000 the right edge starts at 984; a feedback trigger 80 wide lands at
// 904, and a proxy trigger 60 wide at 904 - 25 - 60 = 819. The 25 is a divider of 1 with 12 on
// each side.
void StatusBar::relayout() {
    const double s = kitScale(this);
    double right = width() / s - kSideInset;
    const QList<StatusTrigger*> triggers = {feedbackTrigger_, proxyTrigger_, shutdownTrigger_,
                                            speedTrigger_};
    bool first = true;
    for (StatusTrigger* t : triggers) {
        // isVisibleTo() ignores whether the bar itself is on screen, so the placement is already
        // right before the first show.
        if (!t->isVisibleTo(this))
            continue;
        if (!first)
            right -= 12 + 1 + 12;
        first = false;
        const double w = t->sizeHint().width() / s;
        right -= w;
        // The left edge is rounded down and the width up, so rounding does not make the trigger
        // narrower than its text needs.
        t->setGeometry(int(right * s), 0, int(std::ceil(w * s)), height());
    }
    // The left edge of the leftmost trigger, in logical units; paintEvent ends the scope summary
    // 12 before it.
    triggersLeft_ = right;
}

void StatusBar::paintEvent(QPaintEvent*) {
    KitPaint p(this);
    if (!p)
        return;
    const KitContext& k = p.kit();
    p->fillRect(p.rect, k.colors.surface1());
    p->fillRect(QRectF(0, 0, p.rect.width(), 1), k.colors.borderDefault());

    const QFont font = kitFont(this, kTextPx);
    const QColor muted = k.colors.textMuted();
    const double h = p.rect.height();
    double x = kSideInset;
    const bool active = controller_.shownCounts().active >= 1;
    paintRoundedRect(*p, QRectF(x, h / 2 - 4, 8, 8), 4, active ? status_colors::green : muted);
    x += 8 + 6;
    // Draws at x and moves x past the text, so the order of the calls below is the order on
    // screen. With the default maxRight the text gets its natural width.
    auto text = [&](const QString& t, double maxRight = 1e9) {
        const double w = std::min(textWidth(font, t), std::max(0.0, maxRight - x));
        drawElidedText(*p, QRectF(x, 0, w, h), t, font, muted);
        x += w;
    };
    text(activityText());
    x += 20;
    Icon("arrowDown").paint(*p, QRectF(x, 0, 10, h), 10, status_colors::green);
    x += 10 + 3;
    text(downloadSpeedText());
    const QString upload = uploadSpeedText();
    if (!upload.isEmpty()) {
        x += 12;
        Icon("arrowUp").paint(*p, QRectF(x, 0, 10, h), 10, status_colors::green);
        x += 10 + 3;
        text(upload);
    }
    x += 20;
    text(summaryText());
    x += 20;
    // The scope summary takes what is left before the controls, cut when needed.
    const double scopeRight = triggersLeft_ - 12;
    // With no room left the summary is dropped, and scopeText(), which builds the list sections,
    // is not computed.
    if (scopeRight > x)
        drawElidedText(*p, QRectF(x, 0, scopeRight - x, h), scopeText(), font, muted);

    // Dividers between the controls.
    const QList<StatusTrigger*> order = {speedTrigger_, shutdownTrigger_, proxyTrigger_,
                                         feedbackTrigger_};
    const QWidget* previous = nullptr;
    const double s = p.scale;
    for (StatusTrigger* t : order) {
        if (!t->isVisibleTo(this))
            continue;
        if (previous) {
            // QRect::right() is the last pixel inside, hence the + 1. With a trigger at 819, 60
            // wide, and the next at 904, the middle is (879 + 904) / 2 = 891.5, so the line covers
            // 891 to 892 with 12 free on both sides. Geometry is in pixels, so dividing by s
            // returns to the painter's logical units.
            const double mid = (previous->geometry().right() + 1 + t->geometry().left()) / 2.0 / s;
            p->fillRect(QRectF(mid - 0.5, h / 2 - 6, 1, 12), k.colors.borderDefault());
        }
        previous = t;
    }
}

// ---- popovers -----------------------------------------------------------------------------------

QWidget* StatusBar::makePopover(Popover which) {
    // The callbacks are stored in the popover, so they hold a QPointer and check it rather than
    // trusting the bar to be there. entry_ is checked too, because the proxy popover calls
    // relayout from its constructor, before showPopover() has returned an entry for it.
    QPointer<StatusBar> self = this;
    auto relayout = [self] {
        if (self && self->entry_)
            self->entry_->relayout();
    };
    switch (which) {
        case Popover::speed:
            return makeSpeedLimitPopover(this, settings_);
        case Popover::shutdown:
            return makeShutdownPopover(this, controller_, relayout);
        case Popover::proxy:
            // An empty function makes the proxy popover leave out its settings row. Otherwise the
            // callback closes the popover first and then opens the settings page.
            return makeProxyPopover(this, settings_,
                                    onOpenProxySettings_ ? std::function<void()>([self] {
                                        if (!self)
                                            return;
                                        if (self->entry_)
                                            self->entry_->close();
                                        if (self->onOpenProxySettings_)
                                            self->onOpenProxySettings_();
                                    })
                                                         : std::function<void()>(),
                                    relayout);
        case Popover::none:
            break;
    }
    return nullptr;
}

void StatusBar::togglePopover(Popover which, StatusTrigger* anchor) {
    if (entry_ && entry_->isOpen()) {
        // Read before close(), since closing leads to onPopoverClosed(), which can reset open_ to
        // none and would make a second click on the same trigger open the popover again.
        const bool same = open_ == which;
        entry_->close();
        if (same)
            return;
    }
    QWidget* content = makePopover(which);
    if (!content)
        return;
    open_ = which;
    // A click on another chip closes this popover and opens that chip's own.
    std::vector<QWidget*> others;
    for (StatusTrigger* trigger : {speedTrigger_, shutdownTrigger_, proxyTrigger_}) {
        if (trigger != anchor)
            others.push_back(trigger);
    }
    entry_ =
        showPopover(anchor, content, {PopoverSide::above, PopoverAlign::end, 8, 4}, {}, others);
    // The kind is captured with the connection, so a closed signal is handled for the popover it
    // belongs to, even if open_ has moved on.
    connect(entry_, &OverlayEntry::closed, this, [this, which] { onPopoverClosed(which); });
}

// Applies what was typed but not confirmed with Enter. A speed already applied equals the
// remembered limit and is not written again.
void StatusBar::onPopoverClosed(Popover which) {
    // If another popover has been opened meanwhile, open_ already names that one and must not be
    // cleared.
    if (open_ == which)
        open_ = Popover::none;
    if (which == Popover::speed) {
        applyCustomInput(false);
        applyCustomInput(true);
    } else if (which == Popover::shutdown) {
        applyShutdownMinutesInput();
    }
}

void StatusBar::toggleLimit(bool upload, bool on) {
    auto setter =
        upload ? &SettingsProvider::setUploadLimitBytes : &SettingsProvider::setSpeedLimitBytes;
    QString& field = upload ? uploadField : downloadField;
    // Switching off stores a limit of 0. This branch does not touch the field text, which is what
    // switching on reads.
    if (!on) {
        rememberedLimit(upload) = 0;
        (settings_.*setter)(0);
        return;
    }
    qint64 kbs = parseKbsField(field);
    // Switching on needs a positive limit, as 0 would mean off. A field that parses to less than 1
    // falls back to 512, which is written to the field and stored as 524288 bytes.
    if (kbs < 1) {
        kbs = 512;
        field = QStringLiteral("512");
    }
    // Remembered before the setter runs, so the value is already in place if the setter notifies
    // at once and onSettingsChanged() is entered from inside it.
    rememberedLimit(upload) = kbs * 1024;
    (settings_.*setter)(kbs * 1024);
}

// Unlike applyCustomInput(), this does not look at the current limit, so a click on a chip also
// turns on a limit that was off.
void StatusBar::applyPreset(bool upload, qint64 kbs) {
    (upload ? uploadField : downloadField) = QString::number(kbs);
    rememberedLimit(upload) = kbs * 1024;
    (settings_.*(upload ? &SettingsProvider::setUploadLimitBytes
                        : &SettingsProvider::setSpeedLimitBytes))(kbs * 1024);
}

void StatusBar::applyCustomInput(bool upload) {
    const qint64 current = upload ? settings_.uploadLimitBytes() : settings_.speedLimitBytes();
    // A typed number does not switch on a limit that is off; the text waits in the field for
    // toggleLimit().
    if (current <= 0)
        return;
    const qint64 kbs = parseKbsField(upload ? uploadField : downloadField);
    // Input that gives no positive number keeps the old limit. So does an unchanged one: 600
    // against a remembered 614400 is skipped, which spares a needless write each time the popover
    // closes.
    if (kbs <= 0 || kbs * 1024 == rememberedLimit(upload))
        return;
    rememberedLimit(upload) = kbs * 1024;
    (settings_.*(upload ? &SettingsProvider::setUploadLimitBytes
                        : &SettingsProvider::setSpeedLimitBytes))(kbs * 1024);
}

void StatusBar::toggleShutdown(bool on) {
    ShutdownService& service = ShutdownService::instance();
    if (!on) {
        service.cancel();
        return;
    }
    // The parse result is handed on even when it holds no number, and arm() decides. On success
    // the field takes the delay that the service reports; on failure the typed text stays.
    if (service.arm(parseMinutesField(minutesField)))
        minutesField = QString::number(service.delayMinutes());
}

void StatusBar::applyShutdownPreset(int minutes) {
    // Written before the service is called, so a refresh set off by its notification already shows
    // the preset in the field.
    minutesField = QString::number(minutes);
    ShutdownService& service = ShutdownService::instance();
    // A running arrangement only gets the new delay, while an idle one is armed, so one click on a
    // chip is enough to start it.
    if (service.armed())
        service.setDelayMinutes(minutes);
    else
        service.arm(minutes);
}

// Changes the delay of an armed shutdown and does not arm one. Without a valid number or an armed
// shutdown the text is kept, and toggleShutdown() can use it later.
void StatusBar::applyShutdownMinutesInput() {
    ShutdownService& service = ShutdownService::instance();
    const auto minutes = parseMinutesField(minutesField);
    if (!minutes || !service.armed())
        return;
    service.setDelayMinutes(*minutes);
    // Read back from the service, so the field shows the delay that is really in force.
    minutesField = QString::number(service.delayMinutes());
}

// Choosing a mode finishes the task of the popover, so it closes once the setting is stored. The
// trigger's label follows through the settings notification and rebuild().
void StatusBar::selectProxyMode(const QString& mode) {
    settings_.setProxyMode(mode);
    if (entry_)
        entry_->close();
}

}  // namespace velmora
