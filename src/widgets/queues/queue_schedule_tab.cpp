/*
 * Lets the user edit a queue's weekly schedule: a switch, two time fields, seven day chips and a
 * line that sums them up. Each edit is written to fields_ first, then sync() sets the widgets from
 * fields_, and then changed_ tells the owner. A time field doesn't store a picked time itself: it
 * reports the text through onChange_, and the new value comes back through setValue(). Picking
 * happens in a TimeGridPanel on the window's overlay layer, which hands over hour and minute on
 * confirm and is then closed.
 */
#include "widgets/queues/queue_schedule_tab.h"

#include "i18n/locale_scope.h"
#include "widgets/common/choice_chip.h"
#include "widgets/kit/icon.h"
#include "widgets/kit/kit_button.h"
#include "widgets/kit/kit_overlays.h"
#include "widgets/kit/kit_surface.h"
#include "widgets/kit/kit_toggles.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QVBoxLayout>

namespace velmora {

namespace {

// Side of the clear button in logical units; the chevron shown in its place uses the same width.
constexpr double kClearSide = 18;

KitLabel* fieldLabel(const QString& text, QWidget* parent) {
    return new KitLabel(text, 12.5, QFont::Medium, kit_colors::textSecondary, parent);
}

// One hour or minute of the panel's grids: 32 × 26, tabular figures.
class GridCell final : public KitControl {
public:
    GridCell(int value, QWidget* parent) : KitControl(parent), value_(value) {
        // The cells take no keyboard focus, so Tab doesn't have to pass through all 36 of them to
        // reach the panel's buttons.
        setFocusPolicy(Qt::NoFocus);
    }
    int value() const { return value_; }
    void setChosen(bool chosen) {
        chosen_ = chosen;
        update();
    }
    bool isChosen() const { return chosen_; }

protected:
    QSizeF logicalSizeHint() const override { return {32, 26}; }
    void paintEvent(QPaintEvent*) override {
        KitPaint p(this);
        if (!p)
            return;
        const KitContext& k = p.kit();
        QColor bg = Qt::transparent;
        // The chosen look wins over hover, so the white text below always has the accent colour
        // behind it.
        if (chosen_)
            bg = k.colors.accent();
        else if (isHovered())
            bg = k.colors.elementHover();
        paintRoundedRect(*p, p.rect, k.metrics.brSm(), bg);
        const QFont font = kitFont(this, 12.5, chosen_ ? QFont::DemiBold : QFont::Normal);
        drawElidedText(*p, p.rect, twoDigits(value_), font,
                       chosen_ ? QColor(Qt::white) : k.colors.textPrimary(), Qt::AlignCenter);
    }

private:
    int value_;
    bool chosen_ = false;
};

// The 1 px line between the hour and the minute grids.
class VerticalRule final : public QWidget {
public:
    explicit VerticalRule(QWidget* parent) : QWidget(parent) {
        // Fixed at one pixel wide, but free to grow in height, so the row stretches it along the
        // grids.
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    }
    QSize sizeHint() const override { return QSize(1, 1); }

protected:
    void paintEvent(QPaintEvent*) override {
        KitPaint p(this);
        if (!p)
            return;
        p->fillRect(p.rect, p.kit().colors.borderDefault());
    }
};

}  // namespace

// The icon before the summary line: a plain clock, or a warning in amber.
class SummaryGlyph final : public QWidget {
public:
    explicit SummaryGlyph(QWidget* parent) : QWidget(parent) {}
    void setWarning(bool warning) {
        warning_ = warning;
        update();
    }
    QSize sizeHint() const override {
        // The hint follows the kit's scale, cut to whole pixels: at a scale of 1.25, 17.5 becomes
        // 17.
        const double s = kitScale(this);
        return QSize(int(14 * s), int(14 * s));
    }

protected:
    void paintEvent(QPaintEvent*) override {
        KitPaint p(this);
        if (!p)
            return;
        const KitContext& k = p.kit();
        Icon(warning_ ? "triangleAlert" : "calendarClock")
            .paint(*p, p.rect, 13, warning_ ? status_colors::amber : k.colors.textSecondary());
    }

private:
    bool warning_ = false;
};

// ---- time field ---------------------------------------------------------------------------------

TimePickerField::TimePickerField(const QString& placeholder,
                                 std::function<void(const QString&)> onChange, QWidget* parent)
    : KitControl(parent), placeholder_(placeholder), onChange_(std::move(onChange)) {}

// Doesn't call onChange_, so sync() can set the value while handling a change without starting
// another one.
void TimePickerField::setValue(const QString& value) {
    if (value_ == value)
        return;
    value_ = value;
    update();
}

// An inactive field keeps and shows its value, but is drawn at half opacity and ignores
// activation.
void TimePickerField::setActive(bool active) {
    active_ = active;
    setHoverCursor(active ? Qt::PointingHandCursor : Qt::ArrowCursor);
    update();
}

QString TimePickerField::shownText() const {
    // Pads a short hour, so "7:05" reads "07:05". Text that is not in the form of a time shows the
    // placeholder; value_ itself stays as it was.
    const auto parts = timeParts(value_);
    return parts ? twoDigits(parts->first) + QLatin1Char(':') + twoDigits(parts->second)
                 : placeholder_;
}

// Painting and click handling both ask this, so the button can be hit only when it is drawn.
bool TimePickerField::showsClearButton() const {
    return active_ && timeParts(value_).has_value();
}

QRectF TimePickerField::clearButtonRect() const {
    // Works in logical units, as painting and the release position do. A field of 200 × 36 gives a
    // left edge of 200 - 8 - 18 = 174 and a top of (36 - 18) / 2 = 9.
    const double s = kitScale(this);
    const double w = width() / s;
    const double h = height() / s;
    return QRectF(w - 8 - kClearSide, (h - kClearSide) / 2, kClearSide, kClearSide);
}

void TimePickerField::mouseReleaseEvent(QMouseEvent* event) {
    // The position is held only while the base handler runs, so that activate() can tell which
    // part of the field was clicked. Without the reset, a later activation by other means would
    // reuse an old click and might clear the time.
    releasedAt_ = event->position() / kitScale(this);
    KitControl::mouseReleaseEvent(event);
    releasedAt_.reset();
}

void TimePickerField::activate() {
    if (!active_)
        return;
    // With no release position the whole field counts as one button and the panel opens.
    if (releasedAt_ && showsClearButton() && clearButtonRect().contains(*releasedAt_)) {
        if (onChange_)
            onChange_(QString());
        return;
    }
    openPanel();
}

void TimePickerField::openPanel() {
    // A panel that is still open blocks a second one. The field must be visible and have a width,
    // because the panel is placed from its rectangle.
    if (!active_ || !isVisible() || width() <= 0 || (panel_ && panel_->isOpen()))
        return;
    const QRectF field = logicalRectInWindow(this);
    const QPointF anchor(field.left(), field.bottom() + 6);
    const auto parts = timeParts(value_);
    OverlayLayer& layer = OverlayLayer::of(this);
    // The panel belongs to the overlay host and not to this field, so the callbacks check that the
    // field still exists before using it.
    QPointer<TimePickerField> self = this;
    // Reads panel_ when called and not now, because it is set only by the push at the end.
    auto close = [self] {
        if (self && self->panel_)
            self->panel_->close();
    };
    // The panel starts from the current time, or with nothing chosen when the value can't be read
    // as one. A confirmed 7 and 5 are reported as "07:05".
    auto* panel = new TimeGridPanel(
        parts ? std::optional(parts->first) : std::nullopt,
        parts ? std::optional(parts->second) : std::nullopt,
        [self](int hour, int minute) {
            if (self && self->onChange_)
                self->onChange_(twoDigits(hour) + QLatin1Char(':') + twoDigits(minute));
        },
        close);
    auto* surface = new KitSurface(panel, [](const KitContext& k) {
        return popoverSurfaceStyle(k, QMarginsF(12, 12, 12, 12));
    });
    surface->setParent(layer.host());
    surface->setBoxWidth(kTimePanelWidth);
    OverlayOptions options;
    options.barrier = true;
    options.dismissOnBarrier = true;
    options.closeOnEscape = true;
    // The size passed in includes the surface's shadow, while the position rules are about the
    // visible box. With margins of 20 on each side, 329 × 276 becomes 289 × 236. The anchor is the
    // one taken on opening.
    options.place = [surface, anchor](const QSize& window, const QSize& size) {
        const QMarginsF m = surface->shadowMargins();
        const QSizeF box(size.width() - m.left() - m.right(), size.height() - m.top() - m.bottom());
        return surfaceRectForBox(*surface, QRectF(timePanelTopLeft(anchor, QSizeF(window)), box));
    };
    panel_ = layer.push(surface, options);
}

void TimePickerField::paintEvent(QPaintEvent*) {
    KitPaint p(this);
    if (!p)
        return;
    const KitContext& k = p.kit();
    if (!active_)
        p->setOpacity(0.5);
    const KitFieldStyle& f = k.theme->field;
    const QColor border = active_ && isHovered() ? k.colors.accent() : f.border;
    // Moved in by half a unit, so that a border one unit wide lies inside the widget and is not
    // cut at its edge.
    paintRoundedRect(*p, p.rect.adjusted(0.5, 0.5, -0.5, -0.5), f.radius, f.background, border,
                     f.borderWidth);
    paintFocusRing(*p, p.rect, f.radius);
    Icon("clock").paint(*p, QRectF(10, 0, 14, p.rect.height()), 14, k.colors.textMuted());
    const bool set = timeParts(value_).has_value();
    const QFont font = kitFont(this, 13);
    // Leaves 32 on both sides: in a field 200 wide the text ends at 168, before the clear button's
    // left edge at 174.
    drawElidedText(*p, QRectF(32, 0, p.rect.width() - 32 - 32, p.rect.height()), shownText(), font,
                   set ? k.colors.textPrimary() : k.colors.textMuted());
    if (showsClearButton()) {
        const QRectF r = clearButtonRect();
        // The cursor position is in widget pixels and is divided by the scale to compare it with
        // the logical rectangle.
        if (releasedAt_ || (isHovered() && r.contains(mapFromGlobal(QCursor::pos()) / p.scale)))
            paintRoundedRect(*p, r, r.height() / 2, k.colors.elementHover());
        Icon("x").paint(*p, r, 12, k.colors.textSecondary());
    } else {
        Icon("chevronDown")
            .paint(*p, QRectF(p.rect.width() - 8 - kClearSide, 0, kClearSide, p.rect.height()), 13,
                   k.colors.textMuted());
    }
}

// ---- time panel ---------------------------------------------------------------------------------

TimeGridPanel::TimeGridPanel(std::optional<int> hour, std::optional<int> minute,
                             std::function<void(int, int)> onConfirm, std::function<void()> onClose,
                             QWidget* parent)
    : QWidget(parent),
      hour_(hour),
      minute_(minute),
      onConfirm_(std::move(onConfirm)),
      onClose_(std::move(onClose)) {
    const S s = LocaleScope::of(parent ? parent : this);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(12);
    auto* sections = new QHBoxLayout();
    sections->setContentsMargins(0, 0, 0, 0);
    sections->setSpacing(10);

    // Builds one labelled grid, filled row by row: hour 13 in four columns lands in row 3, column
    // 1, and minute 35 (cell 7) in three columns in row 2, column 1, both counted from 0.
    auto section = [&](const QString& label, bool isHour, int count, int step, int columns) {
        auto* box = new QVBoxLayout();
        box->setSpacing(6);
        box->addWidget(new KitLabel(label, 11.5, QFont::Medium, kit_colors::textMuted, this));
        auto* grid = new QGridLayout();
        grid->setSpacing(4);
        for (int i = 0; i < count; ++i) {
            auto* cell = new GridCell(i * step, this);
            // An unset optional equals no number, so no cell is chosen then. A minute between the
            // steps, such as 07, also has no cell, but minute_ keeps it, and confirming without
            // picking a minute returns 07.
            cell->setChosen(isHour ? hour_ == i * step : minute_ == i * step);
            cell->setOnActivate([this, isHour, v = i * step] { choose(isHour, v); });
            grid->addWidget(cell, i / columns, i % columns);
            cells_.append(cell);
        }
        box->addLayout(grid);
        box->addStretch(1);
        return box;
    };
    // The hours must be built before the minutes: choose() tells the two grids apart by a cell's
    // index in cells_.
    sections->addLayout(section(s.scheduleHourLabel(), true, kHourCells, 1, 4));
    sections->addWidget(new VerticalRule(this));
    sections->addLayout(section(s.scheduleMinuteLabel(), false, kMinuteCells, kMinuteStep, 3));
    sections->addStretch(1);
    outer->addLayout(sections);

    auto* buttons = new QHBoxLayout();
    buttons->setSpacing(8);
    buttons->addStretch(1);
    cancel_ = new KitButton(KitButtonVariant::outline, s.cancel(), this);
    cancel_->setButtonSize(KitSize::small);
    confirm_ = new KitButton(KitButtonVariant::primary, s.confirm(), this);
    confirm_->setButtonSize(KitSize::small);
    cancel_->setOnClicked([this] {
        if (onClose_)
            onClose_();
    });
    confirm_->setOnClicked([this] { confirm(); });
    buttons->addWidget(cancel_);
    buttons->addWidget(confirm_);
    outer->addLayout(buttons);
}

void TimeGridPanel::choose(bool isHour, int value) {
    (isHour ? hour_ : minute_) = value;
    // The first 24 entries are hours and the rest minutes. Only the grid that was clicked is
    // updated, so choosing hour 5 leaves minute 05 as it is. The cast relies on cells_ holding
    // nothing but GridCell objects.
    for (int i = 0; i < cells_.size(); ++i) {
        auto* cell = static_cast<GridCell*>(cells_[i]);
        const bool hourCell = i < kHourCells;
        if (hourCell == isHour)
            cell->setChosen(cell->value() == value);
    }
}

void TimeGridPanel::confirm() {
    // The callbacks may close the panel, which deletes this widget.
    const int hour = hour_.value_or(0);
    // An unset part counts as 0: choosing only hour 9 confirms 09:00, and confirming with nothing
    // chosen gives 00:00.
    const int minute = minute_.value_or(0);
    auto onConfirm = onConfirm_;
    auto onClose = onClose_;
    // The time is delivered before closing. From here on only local copies are used, no members.
    if (onConfirm)
        onConfirm(hour, minute);
    if (onClose)
        onClose();
}

// ---- the tab ------------------------------------------------------------------------------------

QueueScheduleTab::QueueScheduleTab(QueueManagerFields& fields, QString& error,
                                   std::function<void()> changed, QWidget* parent)
    : QWidget(parent), fields_(fields), errorText_(error), changed_(std::move(changed)) {
    const S s = LocaleScope::of(parent ? parent : this);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);

    auto* switchRow = new QHBoxLayout();
    switchRow->addWidget(
        new KitLabel(s.queueScheduleEnable(), 13, QFont::Medium, kit_colors::textPrimary, this));
    switchRow->addStretch(1);
    switch_ = new KitSwitch(this);
    connect(switch_, &KitSwitch::toggled, this, [this](bool on) {
        // Must come before sync(), which sets the switch from this field and would otherwise turn
        // it back.
        fields_.scheduleEnabled = on;
        sync();
        if (changed_)
            changed_();
    });
    switchRow->addWidget(switch_);
    layout->addLayout(switchRow);
    auto* desc =
        new KitLabel(s.queueScheduleDesc(), 12, QFont::Normal, kit_colors::textMuted, this);
    desc->setWordWrap(true);
    layout->addWidget(desc);
    layout->addSpacing(4);

    auto* times = new QGridLayout();
    times->setHorizontalSpacing(12);
    times->setVerticalSpacing(6);
    times->addWidget(fieldLabel(s.queueScheduleStartLabel(), this), 0, 0);
    times->addWidget(fieldLabel(s.queueScheduleStopLabel(), this), 0, 1);
    // Each field's callback is bound to its own text in fields_, so timeChanged() serves both
    // start and stop.
    start_ = new TimePickerField(
        s.queueScheduleTimeHint(), [this](const QString& v) { timeChanged(&fields_.start, v); },
        this);
    stop_ = new TimePickerField(
        s.queueScheduleTimeHint(), [this](const QString& v) { timeChanged(&fields_.stop, v); },
        this);
    times->addWidget(start_, 1, 0);
    times->addWidget(stop_, 1, 1);
    times->setColumnStretch(0, 1);
    times->setColumnStretch(1, 1);
    layout->addLayout(times);
    layout->addSpacing(4);

    layout->addWidget(fieldLabel(s.queueScheduleDays(), this));
    auto* dayRow = new QHBoxLayout();
    dayRow->setSpacing(6);
    const QString names = s.weekdaysShort();
    for (int day = 0; day < kWeekdayCount; ++day) {
        auto* chip = new ChoiceChip(weekdayChipLabel(names, day), ChoiceChipLook::bordered, this);
        chip->setChosenWeight(QFont::DemiBold);
        chip->setLogicalSize({40, 30});
        chip->setOnActivate([this, day] {
            // While the schedule is off, a chip leaves the stored days alone.
            if (!fields_.scheduleEnabled)
                return;
            // Flips one day: with all days set, Wednesday (2) turns 127 into 123, and a second
            // click brings back 127.
            fields_.days ^= weekdayBit(day);
            sync();
            if (changed_)
                changed_();
        });
        dayRow->addWidget(chip);
        days_.append(chip);
    }
    dayRow->addStretch(1);
    layout->addLayout(dayRow);

    summaryRow_ = new QWidget(this);
    auto* summary = new QHBoxLayout(summaryRow_);
    summary->setContentsMargins(0, 4, 0, 0);
    summary->setSpacing(6);
    summaryGlyph_ = new SummaryGlyph(summaryRow_);
    summary_ = new KitLabel(QString(), 12.5, QFont::Normal, kit_colors::textSecondary, summaryRow_);
    summary->addWidget(summaryGlyph_);
    summary->addWidget(summary_, 1);
    layout->addWidget(summaryRow_);

    error_ = new KitLabel(
        QString(), 12.5, QFont::Normal, [](const KitContext&) { return status_colors::red; }, this);
    error_->setWordWrap(true);
    layout->addWidget(error_);
    layout->addStretch(1);
    // Has to come last, since it uses the switch, both time fields, the chips, the summary row and
    // the error label.
    sync();
}

void QueueScheduleTab::timeChanged(QString* target, const QString& value) {
    *target = value;
    // An edited time makes the last refusal out of date. It is cleared before sync(), which then
    // hides the label in the same pass.
    errorText_.clear();
    sync();
    if (changed_)
        changed_();
}

// Copies state one way, from fields_ and errorText_ to the widgets, and changes neither. Run it
// after any change to them, or the tab shows old values.
void QueueScheduleTab::sync() {
    const bool on = fields_.scheduleEnabled;
    switch_->setChecked(on);
    // Shown without outer spaces, just as the save step reads it; the stored text is not changed.
    start_->setValue(fields_.start.trimmed());
    stop_->setValue(fields_.stop.trimmed());
    start_->setActive(on);
    stop_->setActive(on);
    for (int day = 0; day < days_.size(); ++day) {
        // With the schedule off no chip looks chosen, but the mask is kept, so turning it on again
        // brings back the same days.
        days_[day]->setChosen(on && (fields_.days & weekdayBit(day)));
        days_[day]->setInert(!on);
    }
    summaryRow_->setVisible(on);
    // The summary is worked out only while its row is visible; turning the schedule on runs sync()
    // again and refreshes it.
    if (on) {
        const ScheduleSummary summary =
            scheduleSummary(LocaleScope::of(this), fields_.start, fields_.stop);
        const bool warning = summary.kind == ScheduleSummaryKind::needOneTime;
        summary_->setText(summary.text);
        summary_->setColor(
            warning ? KitLabel::ColorFn([](const KitContext&) { return status_colors::amber; })
                    : KitLabel::ColorFn(kit_colors::textSecondary));
        summaryGlyph_->setWarning(warning);
    }
    // Not tied to the switch: saving also refuses a malformed time while the schedule is off, and
    // that message has to be visible.
    error_->setText(errorText_);
    error_->setVisible(!errorText_.isEmpty());
}

}  // namespace velmora
