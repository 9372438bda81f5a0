/*
 * Draws the application's bottom strip (activity, speeds, task counts, scope summary) and places
 * the clickable triggers at its right end, which open popovers for speed limits, delayed shutdown
 * and proxy mode or call the feedback link. The bar holds the state that outlives a popover: the
 * typed field texts, the limits last seen and which popover is open. Popover controls call back
 * into the bar, which writes to the settings or the shutdown service; their change signals then
 * refresh both the bar and an open popover. Closing a popover also applies numbers typed into it,
 * so the field texts must live in the bar and not in the content.
 */
#include "widgets/status_bar.h"

#include "i18n/locale_scope.h"
#include "models/download_controller.h"
#include "models/screen_links.h"
#include "models/settings_provider.h"
#include "models/view_prefs.h"
#include "services/shutdown_service.h"
#include "services/system_proxy_status_service.h"
#include "widgets/kit/animation.h"
#include "widgets/kit/icon.h"
#include "widgets/kit/kit_button.h"
#include "widgets/kit/kit_input.h"
#include "widgets/kit/kit_overlays.h"
#include "widgets/kit/kit_surface.h"
#include "widgets/kit/kit_toggles.h"
#include "widgets/status_bar_logic.h"

#include <QHBoxLayout>
#include <QRegularExpressionValidator>
#include <QVBoxLayout>

#include <cmath>

namespace velmora {

namespace {

// Logical units, before scaling. Painting uses them as they stand because the painter's rectangle
// is in the same units; widget geometry needs them multiplied by kitScale.
constexpr double kStripHeight = 28;
constexpr double kTextPx = 10.5;
constexpr double kSideInset = 16;
constexpr double kTriggerIconPx = 11;
constexpr double kDropdownPx = 9;

QColor mutedText(const KitContext& k) {
    return k.colors.textMuted();
}
QColor accentColor(const KitContext& k) {
    return k.colors.accent();
}

// Turns a logical length into whole widget pixels, halves rounded up: at a scale of 1.25, 5
// becomes 6 (6.25) and 10 becomes 13 (12.5).
int px(const QWidget* w, double logical) {
    return static_cast<int>(std::lround(logical * kitScale(w)));
}

// ---- shared popover pieces ----------------------------------------------------------------------

// A selectable pill of the popovers; inert ones ignore clicks and draw their text disabled.
class StatusChip final : public KitControl {
public:
    // Without a focus policy a click on a chip leaves the keyboard focus where it was, for example
    // in the number field of the same popover.
    StatusChip(QString text, QWidget* parent) : KitControl(parent), text_(std::move(text)) {
        setFocusPolicy(Qt::NoFocus);
        fade_.setOnTick([this] { update(); });
    }
    // Popovers call this on every refresh, so the fade restarts only when the selection really
    // differs; a repeated call with the same state just repaints. An inert chip is disabled as a
    // widget too, which is what makes it ignore clicks.
    void setState(bool selected, bool inert) {
        if (!stateSet_) {
            // The first state is drawn as it is; only later changes fade.
            stateSet_ = true;
            selected_ = selected;
            fade_.setValue(1);
        } else if (selected != selected_) {
            selected_ = selected;
            fade_.setValue(0);
            fade_.forward();
        }
        inert_ = inert;
        setEnabled(!inert);
        update();
    }
    bool isSelected() const { return selected_; }

protected:
    // Leaves 10 units on either side of the text. The width is rounded up so that a fractional
    // text width does not cut the last glyph.
    QSizeF logicalSizeHint() const override {
        return {std::ceil(textWidth(kitFont(this, 11.5, QFont::Medium), text_) + 20), 24};
    }
    void paintEvent(QPaintEvent*) override {
        if (!KitContext::available(this))
            return;
        KitPainter p(this);
        const KitContext k = KitContext::of(this);
        const double t = fade_.value();
        // The fade runs from the look of the opposite state (0) to the look of the current one
        // (1). That is why each colour below is mixed in one direction when selected and in the
        // reverse direction when not.
        auto mix = [t](const QColor& from, const QColor& to) { return mixColors(from, to, t); };
        const QColor offText = inert_ ? k.colors.textDisabled() : k.colors.textSecondary();
        const QColor onBg = k.colors.accent();
        const QColor offBg = k.colors.surface2();
        const QColor bg = selected_ ? mix(offBg, onBg) : mix(onBg, offBg);
        const QColor border =
            selected_ ? mix(k.colors.borderDefault(), onBg) : mix(onBg, k.colors.borderDefault());
        const QColor text = selected_ ? mix(offText, Qt::white) : mix(Qt::white, offText);
        paintRoundedRect(*p, p.rect.adjusted(0.25, 0.25, -0.25, -0.25), k.metrics.brMd(), bg,
                         border, selected_ ? 1.0 : 0.5);
        p->setFont(kitFont(this, 11.5, QFont::Medium));
        p->setPen(text);
        p->drawText(p.rect, Qt::AlignCenter, text_);
    }

private:
    QString text_;
    bool stateSet_ = false;
    bool selected_ = false;
    bool inert_ = false;
    KitAnimation fade_{120, 1.0};
};

// Children laid out left to right, wrapping, with 5 px between them.
class ChipFlow final : public QWidget {
public:
    using QWidget::QWidget;
    // The order of the calls is the order on screen, and the popovers rely on it when they pair
    // chips with their presets by index.
    void add(QWidget* chip) {
        chip->setParent(this);
        chips_.append(chip);
    }
    const QList<QWidget*>& chips() const { return chips_; }
    // The height depends on the width, so the hint measures with the width the widget has at the
    // moment; a layout that asks heightForWidth gets the figure for the width it plans.
    QSize sizeHint() const override { return QSize(width(), place(width(), false)); }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int w) const override { return place(w, false); }

protected:
    void resizeEvent(QResizeEvent*) override { place(width(), true); }

private:
    // One pass serves both measuring and placing, so the height reported to the layout matches the
    // rows that are drawn. With apply false nothing moves. Example with a gap of 5, a width of 100
    // and three chips of 40 by 24: the first two sit at x 0 and 45, the third would end at 130 and
    // wraps to y 29, and the result is 53. Without chips the result is 0.
    int place(int width, bool apply) const {
        const int gap = px(this, 5);
        int x = 0;
        int y = 0;
        int rowH = 0;
        for (QWidget* chip : chips_) {
            const QSize s = chip->sizeHint();
            // A chip wider than the whole flow stays at the start of its row: without the x > 0
            // test it would wrap and leave an empty row above it.
            if (x > 0 && x + s.width() > width) {
                x = 0;
                y += rowH + gap;
                rowH = 0;
            }
            if (apply)
                chip->setGeometry(x, y, s.width(), s.height());
            x += s.width() + gap;
            rowH = std::max(rowH, s.height());
        }
        return y + rowH;
    }
    QList<QWidget*> chips_;
};

// A hairline. The owners fix its height to 1 widget pixel without px(), so it does not grow
// thicker with the scale.
class LineDivider final : public QWidget {
public:
    using QWidget::QWidget;
    QSize sizeHint() const override { return QSize(10, 1); }

protected:
    void paintEvent(QPaintEvent*) override {
        if (!KitContext::available(this))
            return;
        KitPainter p(this);
        p->fillRect(p.rect, KitContext::of(this).colors.borderDefault());
    }
};

// The pattern accepts an empty text and sets no upper bound, so whoever reads the field must cope
// with both. The validator is a child of the input and is destroyed with it.
KitInput* digitsField(QWidget* parent, const QString& placeholder) {
    auto* input = new KitInput(parent);
    input->setValidator(
        new QRegularExpressionValidator(QRegularExpression(QStringLiteral("\\d*")), input));
    input->setPlaceholderText(placeholder);
    input->setTextPixelSize(12);
    return input;
}

KitLabel* label(const QString& text, double size, int weight, KitLabel::ColorFn color,
                QWidget* parent) {
    auto* l = new KitLabel(text, size, weight, std::move(color), parent);
    return l;
}

// The margin is in logical units. Spacing is 0 because the popovers set each gap themselves with
// addSpacing, which lets neighbouring rows have different distances.
QVBoxLayout* column(QWidget* owner, double margin) {
    auto* layout = new QVBoxLayout(owner);
    const int m = px(owner, margin);
    layout->setContentsMargins(m, m, m, m);
    layout->setSpacing(0);
    return layout;
}

// ---- speed-limit popover ------------------------------------------------------------------------

class SpeedLimitPopover final : public QWidget {
public:
    SpeedLimitPopover(StatusBar* bar, SettingsProvider& settings) : bar_(bar), settings_(settings) {
        setFixedWidth(px(bar, 220));
        auto* layout = column(this, 0);
        section(layout, false);
        auto* divider = new LineDivider(this);
        divider->setFixedHeight(1);
        layout->addWidget(divider);
        section(layout, true);
        // The bar connected to the same signal in its constructor, and Qt runs slots in the order
        // of connection. Its field texts are therefore already up to date when this refresh copies
        // them into the inputs.
        connect(&settings_, &SettingsProvider::changed, this, [this] { refresh(); });
        // Must come after both section() calls, since it goes through the toggle and field
        // pointers that they fill in.
        refresh();
    }

private:
    // The widgets belong to their Qt parents; these are plain references to them. The chips stand
    // in the order of kSpeedLimitPresets, and refreshSection depends on that.
    struct Section {
        KitSwitch* toggle;
        QList<StatusChip*> chips;
        KitInput* field;
    };

    // Builds one half of the popover. The upload flag is captured by every handler and picks the
    // field text and the setting in the bar, so the two halves share all code and differ in that
    // flag and the title.
    void section(QVBoxLayout* outer, bool upload) {
        const S s = LocaleScope::of(bar_);
        auto* box = new QWidget(this);
        auto* layout = column(box, 12);
        auto* header = new QHBoxLayout();
        header->addWidget(label(upload ? s.uploadLimit() : s.speedLimitTitle(), 12.5,
                                QFont::DemiBold, kit_colors::textPrimary, box),
                          1);
        auto* toggle = new KitSwitch(box);
        toggle->setLogicalSize({34, 18});
        toggle->setFocusPolicy(Qt::NoFocus);
        connect(toggle, &KitSwitch::toggled, this,
                [this, upload](bool on) { bar_->toggleLimit(upload, on); });
        header->addWidget(toggle);
        layout->addLayout(header);
        layout->addSpacing(px(this, 10));
        auto* flow = new ChipFlow(box);
        Section sec{toggle, {}, nullptr};
        for (const SpeedLimitPreset& preset : kSpeedLimitPresets) {
            auto* chip = new StatusChip(QString::fromUtf8(preset.label), flow);
            const qint64 kbs = preset.kbs;
            chip->setOnActivate([this, upload, kbs] { bar_->applyPreset(upload, kbs); });
            flow->add(chip);
            sec.chips.append(chip);
        }
        layout->addWidget(flow);
        layout->addSpacing(px(this, 10));
        auto* divider = new LineDivider(box);
        divider->setFixedHeight(1);
        layout->addWidget(divider);
        layout->addSpacing(px(this, 8));
        layout->addWidget(label(s.speedLimitCustom(), 11, QFont::Normal, mutedText, box));
        layout->addSpacing(px(this, 6));
        auto* row = new QHBoxLayout();
        sec.field = digitsField(box, s.statusSpeedLimitHint());
        sec.field->setText(upload ? bar_->uploadField : bar_->downloadField);
        // textEdited fires for typing but not for setText, so the text that a refresh puts into
        // the field is not reported back as user input. Storing each edit in the bar keeps the
        // number available after the popover has gone.
        connect(sec.field, &QLineEdit::textEdited, this, [this, upload](const QString& text) {
            (upload ? bar_->uploadField : bar_->downloadField) = text;
        });
        // Return applies the number at once and leaves the popover open; without Return it is
        // applied when the popover closes.
        connect(sec.field, &QLineEdit::returnPressed, this,
                [this, upload] { bar_->applyCustomInput(upload); });
        row->addWidget(sec.field, 1);
        row->addSpacing(px(this, 6));
        row->addWidget(label(s.statusSpeedLimitKbs(), 12, QFont::Normal, mutedText, box));
        layout->addLayout(row);
        outer->addWidget(box);
        (upload ? upload_ : download_) = sec;
    }

    void refresh() {
        refreshSection(download_, settings_.speedLimitBytes(), bar_->downloadField);
        refreshSection(upload_, settings_.uploadLimitBytes(), bar_->uploadField);
    }

    // Shows the limit in force. A chip is selected when its preset in KB/s equals the limit in
    // bytes: 512 matches 524288. With the limit off no chip is selected, and a custom limit that
    // equals no preset selects none either.
    static void refreshSection(Section& sec, qint64 limit, const QString& fieldText) {
        sec.toggle->setChecked(limit > 0);
        for (qsizetype i = 0; i < sec.chips.size(); ++i)
            sec.chips[i]->setState(limit > 0 && kSpeedLimitPresets[i].kbs * 1024 == limit, false);
        // setText moves the cursor to the end, so an equal text is not written again; otherwise
        // any settings change would disturb someone who is typing in the middle of the number.
        if (sec.field->text() != fieldText)
            sec.field->setText(fieldText);
    }

    // Not owned. The bar has to outlive this widget, because each handler and each refresh goes
    // through it.
    StatusBar* bar_;
    SettingsProvider& settings_;
    Section download_{};
    Section upload_{};
};

// ---- shutdown popover ---------------------------------------------------------------------------

class ShutdownPopover final : public QWidget {
public:
    ShutdownPopover(StatusBar* bar, DownloadController& controller, std::function<void()> relayout)
        : bar_(bar), relayout_(std::move(relayout)) {
        const S s = LocaleScope::of(bar);
        setFixedWidth(px(bar, 240));
        auto* layout = column(this, 12);
        auto* header = new QHBoxLayout();
        header->addWidget(
            label(s.shutdownTitle(), 12.5, QFont::DemiBold, kit_colors::textPrimary, this), 1);
        toggle_ = new KitSwitch(this);
        toggle_->setLogicalSize({34, 18});
        toggle_->setFocusPolicy(Qt::NoFocus);
        connect(toggle_, &KitSwitch::toggled, this, [this](bool on) { bar_->toggleShutdown(on); });
        header->addWidget(toggle_);
        layout->addLayout(header);

        needActive_ = label(s.shutdownNeedActiveTask(), 11, QFont::Normal, mutedText, this);
        needActive_->setWordWrap(true);
        layout->addSpacing(px(this, 6));
        layout->addWidget(needActive_);

        countdownRow_ = new QWidget(this);
        auto* cd = new QHBoxLayout(countdownRow_);
        cd->setContentsMargins(0, 0, 0, 0);
        auto* icon = new QWidget(countdownRow_);
        cd->addWidget(icon);
        countdown_ = label(
            QString(), 11.5, QFont::DemiBold,
            [](const KitContext& k) { return k.colors.warning(); }, countdownRow_);
        cd->addWidget(countdown_, 1);
        auto* cancel =
            new KitButton(KitButtonVariant::destructive, s.shutdownCancelButton(), countdownRow_);
        cancel->setButtonSize(KitSize::small);
        cancel->setTextPixelSize(11.5);
        cancel->setFocusPolicy(Qt::NoFocus);
        // The same service call that switching the toggle off makes through the bar.
        cancel->setOnClicked([] { ShutdownService::instance().cancel(); });
        cd->addWidget(cancel);
        layout->addWidget(countdownRow_);

        armedHint_ = label(QString(), 11, QFont::Normal, mutedText, this);
        armedHint_->setWordWrap(true);
        layout->addWidget(armedHint_);
        layout->addSpacing(px(this, 10));

        auto* flow = new ChipFlow(this);
        for (int minutes : kShutdownDelayPresets) {
            auto* chip = new StatusChip(
                minutes == 0 ? s.shutdownImmediate() : s.shutdownDelayMinutes(minutes), flow);
            // A chip also arms the shutdown when it is not armed yet; it does not just fill in the
            // number.
            chip->setOnActivate([this, minutes] { bar_->applyShutdownPreset(minutes); });
            flow->add(chip);
            chips_.append(chip);
        }
        layout->addWidget(flow);
        layout->addSpacing(px(this, 10));
        auto* divider = new LineDivider(this);
        divider->setFixedHeight(1);
        layout->addWidget(divider);
        layout->addSpacing(px(this, 8));
        layout->addWidget(label(s.shutdownDelayLabel(), 11, QFont::Normal, mutedText, this));
        layout->addSpacing(px(this, 6));
        auto* row = new QHBoxLayout();
        field_ = digitsField(this, QString());
        field_->setText(bar_->minutesField);
        connect(field_, &QLineEdit::textEdited, this,
                [this](const QString& text) { bar_->minutesField = text; });
        connect(field_, &QLineEdit::returnPressed, this,
                [this] { bar_->applyShutdownMinutesInput(); });
        row->addWidget(field_, 1);
        row->addSpacing(px(this, 6));
        row->addWidget(label(s.shutdownMinutesUnit(), 12, QFont::Normal, mutedText, this));
        layout->addLayout(row);

        connect(&ShutdownService::instance(), &ShutdownService::changed, this,
                [this] { refresh(); });
        // Whether the shutdown can be armed is asked of the service again on every controller
        // change, so the controls switch between enabled and disabled while the popover stays
        // open.
        connect(&controller, &DownloadController::changed, this, [this] { refresh(); });
        refresh();
    }

private:
    // Copies the service's state into the widgets. At most one of the countdown row and the armed
    // hint shows, because the hint requires that nothing is counting.
    void refresh() {
        const ShutdownService& service = ShutdownService::instance();
        const S s = LocaleScope::of(bar_);
        // Armed counts as usable even when arming anew would be refused; otherwise the user could
        // no longer switch the shutdown off or change its delay here.
        const bool usable = service.canArm() || service.armed();
        // A negative number means that no countdown runs; 0 is still its last second, so the row
        // stays visible.
        const bool counting = service.remainingSeconds() >= 0;
        toggle_->setChecked(service.armed());
        toggle_->setEnabled(usable);
        // Has to be worked out before the setVisible calls below, which would make every
        // comparison equal. Each term is true when a row's present state contradicts the wanted
        // one: with usable false, a hidden notice gives true == true, a change. isHidden is used
        // because isVisible is also false for all children while the popover itself is not on
        // screen.
        const bool layoutChanged = needActive_->isHidden() == !usable ||
                                   countdownRow_->isHidden() == counting ||
                                   armedHint_->isHidden() == (!counting && service.armed());
        needActive_->setVisible(!usable);
        countdownRow_->setVisible(counting);
        countdown_->setText(s.shutdownCountdown(service.remainingText()));
        armedHint_->setVisible(!counting && service.armed());
        armedHint_->setText(service.delayMinutes() == 0
                                ? s.shutdownArmedHintImmediate()
                                : s.shutdownArmedHint(service.delayMinutes()));
        // Chips and presets run in the same order. A chip is marked only while the shutdown is
        // armed, so a delay that is merely stored in the service does not look active.
        for (qsizetype i = 0; i < chips_.size(); ++i) {
            chips_[i]->setState(
                service.armed() && service.delayMinutes() == kShutdownDelayPresets[i], !usable);
        }
        field_->setEnabled(usable);
        if (field_->text() != bar_->minutesField)
            field_->setText(bar_->minutesField);
        // Only rows that appear or vanish alter the height. A countdown tick that changes just the
        // text skips the resizing and the repositioning.
        if (layoutChanged && relayout_) {
            adjustSize();
            relayout_();
        }
    }

    StatusBar* bar_;
    std::function<void()> relayout_;
    KitSwitch* toggle_;
    KitLabel* needActive_;
    QWidget* countdownRow_;
    KitLabel* countdown_;
    KitLabel* armedHint_;
    QList<StatusChip*> chips_;
    KitInput* field_;
};

// ---- proxy popover ------------------------------------------------------------------------------

class ProxyOption final : public KitControl {
public:
    // The row is moved into row_ first, so the body has to read row_ and not the parameter. A
    // disabled row is disabled as a widget as well as drawn faded.
    ProxyOption(ProxyModeRow row, bool action, QWidget* parent)
        : KitControl(parent), row_(std::move(row)), action_(action) {
        setFocusPolicy(Qt::NoFocus);
        setEnabled(row_.enabled);
    }
    const ProxyModeRow& row() const { return row_; }

protected:
    // Uses the same line heights as paintEvent, so the two have to change together. With font
    // heights of 15 and 13 the label takes 19.5 and the detail 2 + 13, which gives 2 + 6 + 19.5 +
    // 15 + 6 + 2 = 50.5; without a detail it is 35.5. Longer texts are elided, not wrapped.
    QSizeF logicalSizeHint() const override {
        const double label = QFontMetricsF(kitFont(this, 12)).height() * 1.3;
        const double detail =
            row_.detail.isEmpty() ? 0 : 2 + QFontMetricsF(kitFont(this, kTextPx)).height();
        return {200, 2 + 6 + label + detail + 6 + 2};
    }
    void paintEvent(QPaintEvent*) override {
        if (!KitContext::available(this))
            return;
        KitPainter p(this);
        const KitContext k = KitContext::of(this);
        if (!row_.enabled)
            p->setOpacity(0.45);
        const QRectF box = p.rect.adjusted(4, 1, -4, -1);
        // Selection wins over hover, and a disabled row gets no hover background.
        if (row_.selected)
            paintRoundedRect(*p, box, k.metrics.brMd(), k.colors.elementSelected());
        else if (row_.enabled && isHovered())
            paintRoundedRect(*p, box, k.metrics.brMd(), k.colors.surface2());
        const QRectF inner = box.adjusted(8, 6, -8, -6);
        // Room for the check mark, which is 12 wide at the right edge; the other 8 separate it
        // from the text. Rows without a mark use the full width.
        const double checkW = row_.selected ? 20 : 0;
        const QFont labelFont = kitFont(this, 12);
        const double labelH = QFontMetricsF(labelFont).height() * 1.3;
        drawElidedText(*p, QRectF(inner.left(), inner.top(), inner.width() - checkW, labelH),
                       row_.label, labelFont,
                       action_ ? k.colors.textSecondary() : k.colors.textPrimary());
        if (!row_.detail.isEmpty()) {
            const QFont detailFont = kitFont(this, kTextPx);
            drawElidedText(*p,
                           QRectF(inner.left(), inner.top() + labelH + 2, inner.width() - checkW,
                                  QFontMetricsF(detailFont).height()),
                           row_.detail, detailFont, k.colors.textMuted());
        }
        if (row_.selected) {
            Icon("check").paint(*p, QRectF(inner.right() - 12, inner.top(), 12, labelH), 12,
                                k.colors.accent());
        }
    }

private:
    ProxyModeRow row_;
    bool action_;
};

class ProxyPopover final : public QWidget {
public:
    ProxyPopover(StatusBar* bar, SettingsProvider& settings, std::function<void()> onConfigure,
                 std::function<void()> relayout)
        : bar_(bar),
          settings_(settings),
          onConfigure_(std::move(onConfigure)),
          relayout_(std::move(relayout)) {
        setFixedWidth(px(bar, 240));
        layout_ = new QVBoxLayout(this);
        layout_->setContentsMargins(0, 0, 0, px(this, 4));
        layout_->setSpacing(0);
        connect(&settings_, &SettingsProvider::changed, this, [this] { rebuild(); });
        connect(&SystemProxyStatusService::instance(), &SystemProxyStatusService::changed, this,
                [this] { rebuild(); });
        rebuild();
    }

private:
    // Throws all rows away and builds them again, since their number, texts and enabled state all
    // come from the settings and the detection result. It runs once in the constructor and then on
    // every change of either source.
    void rebuild() {
        while (QLayoutItem* item = layout_->takeAt(0)) {
            // deleteLater is needed because a rebuild can start inside a row's own click: the
            // handler calls selectProxyMode, the setting changes, and the signal leads here while
            // that row's code is still running. Deleting it at once would destroy the handler and
            // its captured mode under its feet.
            if (QWidget* w = item->widget())
                w->deleteLater();
            // takeAt hands the item over to the caller. Spacing items have no widget and are
            // finished with this line.
            delete item;
        }
        const S s = LocaleScope::of(bar_);
        auto* title =
            label(s.statusBarProxyLabel(), 12.5, QFont::DemiBold, kit_colors::textPrimary, this);
        title->setContentsMargins(px(this, 12), px(this, 10), px(this, 12), px(this, 6));
        layout_->addWidget(title);
        const SystemProxyStatusService& proxy = SystemProxyStatusService::instance();
        ProxyPopoverInput in;
        in.mode = settings_.proxyMode();
        in.detecting = proxy.detecting();
        in.detected = proxy.enabled();
        in.systemSummary = proxy.summary();
        // The address goes through proxyUrlWithoutPassword before it becomes part of a row's text,
        // so keep this step when changing what the rows show.
        if (const auto manual = manualProxyUrlFromSettings(settings_))
            in.manual = proxyUrlWithoutPassword(*manual);
        const QList<ProxyModeRow> rows = proxyModeRows(s, in);
        for (const ProxyModeRow& row : rows) {
            // A row without a mode is not a choice but the way to the settings page. It gets a
            // divider above it and calls onConfigure_ in place of setting a mode.
            const bool action = row.mode.isEmpty();
            // The way to the settings page shows only where a settings page exists.
            if (action && !onConfigure_)
                continue;
            if (action) {
                layout_->addSpacing(px(this, 4));
                auto* divider = new LineDivider(this);
                divider->setFixedHeight(1);
                layout_->addWidget(divider);
                layout_->addSpacing(px(this, 4));
            }
            auto* option = new ProxyOption(row, action, this);
            // Copied for the handler, because the list of rows is local and is gone by the time of
            // a click.
            const QString mode = row.mode;
            option->setOnActivate([this, mode, action] {
                if (action) {
                    if (onConfigure_)
                        onConfigure_();
                } else {
                    bar_->selectProxyMode(mode);
                }
            });
            layout_->addWidget(option);
        }
        adjustSize();
        if (relayout_)
            relayout_();
    }

    StatusBar* bar_;
    SettingsProvider& settings_;
    std::function<void()> onConfigure_;
    std::function<void()> relayout_;
    QVBoxLayout* layout_;
};

}  // namespace

// ---- trigger ------------------------------------------------------------------------------------

StatusTrigger::StatusTrigger(QString icon, bool dropdown, QWidget* parent)
    : KitControl(parent), icon_(std::move(icon)), dropdown_(dropdown) {
    setFocusPolicy(Qt::NoFocus);
}

// The colour is kept as a function and evaluated at each paint, so it follows the current context
// without another call. The bar positions its triggers by hand, so after a new label the caller
// must also run StatusBar::relayout.
void StatusTrigger::set(const QString& label, ColorFn color) {
    label_ = label;
    color_ = std::move(color);
    updateGeometry();
    update();
}

// Must agree with the offsets in paintEvent. For a text 40 wide with a chevron: 11 + 4 + 40 + 2 +
// 9 = 66; without the chevron it is 55.
QSizeF StatusTrigger::logicalSizeHint() const {
    double w = kTriggerIconPx + 4 + textWidth(kitFont(this, kTextPx), label_);
    if (dropdown_)
        w += 2 + kDropdownPx;
    return {std::ceil(w), kStripHeight};
}

void StatusTrigger::paintEvent(QPaintEvent*) {
    // Until set() has supplied a colour function there is nothing to draw, and calling an empty
    // std::function would throw.
    if (!KitContext::available(this) || !color_)
        return;
    KitPainter p(this);
    const KitContext k = KitContext::of(this);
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
    // The texts and the remembered limits start from the same values. onSettingsChanged compares
    // against the latter, so both must be set before the first change signal can arrive.
    downloadField = kbsText(settings_.speedLimitBytes());
    uploadField = kbsText(settings_.uploadLimitBytes());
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
    // The link is optional. rebuild() hides this trigger when it is not set.
    feedbackTrigger_->setOnActivate([this] {
        if (links_.showFeedbackDialog)
            links_.showFeedbackDialog(this);
    });

    connect(&controller_, &DownloadController::changed, this, &StatusBar::rebuild);
    connect(&settings_, &SettingsProvider::changed, this, &StatusBar::onSettingsChanged);
    connect(&viewPrefs_, &ViewPrefsStore::changed, this, &StatusBar::rebuild);
    connect(&ShutdownService::instance(), &ShutdownService::changed, this, &StatusBar::rebuild);
    LocaleScope::watch(this, [this] { rebuild(); });
    rebuild();
}

StatusBar::~StatusBar() {
    // The popover's content reads this bar whenever what it follows notifies, so it goes now
    // rather than on a later turn.
    if (entry_) {
        // Fetched before closing and held by a QPointer: if close() already destroys the content,
        // the pointer turns null and the delete does nothing. Closing can also run
        // onPopoverClosed, which writes to the settings, so these must still exist when the bar is
        // destroyed.
        const QPointer<QWidget> content = entry_->content();
        entry_->close();
        delete content;
    }
}

// A width of 0 leaves the width to the parent's layout. The height is rounded up, so 28 at a scale
// of 1.25 gives 35.
QSize StatusBar::sizeHint() const {
    return QSize(0, int(std::ceil(kStripHeight * kitScale(this))));
}

// Returns null when nothing is open. If the entry holds a KitSurface, the popover itself is the
// content inside it, so that one is returned and not the frame.
QWidget* StatusBar::openPopover() const {
    if (!entry_ || !entry_->isOpen())
        return nullptr;
    auto* surface = qobject_cast<KitSurface*>(entry_->content());
    return surface ? surface->content() : entry_->content();
}

QString StatusBar::activityText() const {
    const S s = LocaleScope::of(this);
    return controller_.activeCount() >= 1 ? s.statusDownloadingLabel() : s.statusIdle();
}

QString StatusBar::downloadSpeedText() const {
    return DownloadTask::formatBytes(controller_.totalDownloadSpeed()) + QStringLiteral("/s");
}

// Empty means that paintEvent leaves out the upload arrow and its text. While something is seeding
// the speed is shown even at 0.
QString StatusBar::uploadSpeedText() const {
    if (controller_.seedingCount() <= 0 && controller_.totalUploadSpeed() <= 0)
        return {};
    return DownloadTask::formatBytes(controller_.totalUploadSpeed()) + QStringLiteral("/s");
}

QString StatusBar::summaryText() const {
    return LocaleScope::of(this).statusSummary(controller_.activeCount(), controller_.pausedCount(),
                                               controller_.localTasks().size());
}

// Resolves the view preferences for the current status tab, so the counts follow that tab. The
// list sections are built anew on each call, and paintEvent calls this on every repaint that has
// room for the text.
QString StatusBar::scopeText() const {
    const ViewPrefs prefs = viewPrefs_.resolve(enumName(controller_.statusTab()));
    const QList<ListSection> sections = controller_.buildListSections(prefs);
    return scopeSummaryText(LocaleScope::of(this), controller_.visibleEntityExpandedCount(prefs),
                            scopeTotalBytes(sections), controller_.hiddenCompletedCount(prefs));
}

// Reads everything afresh from the services and keeps no copy, so any signal may lead here in any
// order.
void StatusBar::rebuild() {
    const S s = LocaleScope::of(this);
    const qint64 d = settings_.speedLimitBytes();
    const qint64 u = settings_.uploadLimitBytes();
    speedTrigger_->set(speedLimitLabel(s, d, u), d > 0 || u > 0 ? accentColor : mutedText);

    const ShutdownService& shutdown = ShutdownService::instance();
    // Chosen from the remaining seconds and the armed flag together, because a countdown needs its
    // own text and the warning colour while the other two states differ only in colour.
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
    feedbackTrigger_->setVisible(static_cast<bool>(links_.showFeedbackDialog));
    // Comes last because the labels set above change the triggers' widths and a hidden feedback
    // trigger must free its place. The texts painted by the bar itself need the separate update().
    relayout();
    update();
}

// A field text is replaced only when its own limit has changed. Changing the proxy mode, or the
// other limit, also fires this signal and must not wipe out a number that is half typed.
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

// Places the triggers from the right edge inwards, in logical units. With a width of 1000 at scale
// 1 the first one ends at 984; if it is 60 wide it starts at 924, and the next one ends at 899,
// since 25 units lie between neighbours for a divider with 12 on either side.
void StatusBar::relayout() {
    const double s = kitScale(this);
    double right = width() / s - kSideInset;
    const QList<StatusTrigger*> triggers = {feedbackTrigger_, proxyTrigger_, shutdownTrigger_,
                                            speedTrigger_};
    bool first = true;
    for (StatusTrigger* t : triggers) {
        // isVisibleTo ignores whether the bar itself is on screen, so the positions come out right
        // before the first show as well.
        if (!t->isVisibleTo(this))
            continue;
        if (!first)
            right -= 12 + 1 + 12;
        first = false;
        const double w = t->sizeHint().width() / s;
        right -= w;
        t->setGeometry(int(right * s), 0, int(std::ceil(w * s)), height());
    }
    // The left edge of the leftmost trigger, in logical units; paintEvent cuts the scope summary
    // in front of it.
    triggersLeft_ = right;
}

void StatusBar::paintEvent(QPaintEvent*) {
    if (!KitContext::available(this))
        return;
    KitPainter p(this);
    const KitContext k = KitContext::of(this);
    p->fillRect(p.rect, k.colors.surface1());
    p->fillRect(QRectF(0, 0, p.rect.width(), 1), k.colors.borderDefault());

    const QFont font = kitFont(this, kTextPx);
    const QColor muted = k.colors.textMuted();
    const double h = p.rect.height();
    double x = kSideInset;
    const bool active = controller_.activeCount() >= 1;
    paintRoundedRect(*p, QRectF(x, h / 2 - 4, 8, 8), 4, active ? status_colors::green : muted);
    x += 8 + 6;
    // Draws at x and moves x on by the width used, so the order of the calls below is the order on
    // screen and each caller adds its own gap.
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
        // Previous is the last visible trigger, so a hidden one leaves no divider of its own and
        // there is none before the first.
        if (previous) {
            // The middle of the gap, converted to logical units. QRect::right() is left + width -
            // 1, hence the + 1: a trigger at 100 with a width of 60 ends at 160, the next starts
            // at 185, and the line is centred on 172.5.
            const double mid = (previous->geometry().right() + 1 + t->geometry().left()) / 2.0 / s;
            p->fillRect(QRectF(mid - 0.5, h / 2 - 6, 1, 12), k.colors.borderDefault());
        }
        previous = t;
    }
}

// ---- popovers -----------------------------------------------------------------------------------

QWidget* StatusBar::makePopover(Popover which) {
    QPointer<StatusBar> self = this;
    // The popovers call this from their constructors too, before togglePopover has stored the new
    // entry, so a missing entry has to be accepted here.
    auto relayout = [self] {
        if (self && self->entry_)
            self->entry_->relayout();
    };
    switch (which) {
        case Popover::speed:
            return new SpeedLimitPopover(this, settings_);
        case Popover::shutdown:
            return new ShutdownPopover(this, controller_, relayout);
        case Popover::proxy:
            // An empty function is passed on when the bar has no such callback; the popover tests
            // for that to leave the settings row out.
            return new ProxyPopover(this, settings_,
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

// A second click on the same trigger closes its popover; a click on another one closes the open
// popover first and then opens its own, so the bar tracks one entry at a time.
void StatusBar::togglePopover(Popover which, StatusTrigger* anchor) {
    if (entry_ && entry_->isOpen()) {
        // Has to be read before close(), which can reach onPopoverClosed and reset open_ to none.
        const bool same = open_ == which;
        entry_->close();
        if (same)
            return;
    }
    QWidget* content = makePopover(which);
    if (!content)
        return;
    open_ = which;
    entry_ = showPopover(anchor, content, {PopoverSide::above, PopoverAlign::end, 8, 4});
    connect(entry_, &OverlayEntry::closed, this, [this, which] { onPopoverClosed(which); });
}

// The popover is passed in because the signal may arrive after another one has opened; open_ is
// then left alone, while the closed popover's typed numbers are still applied.
void StatusBar::onPopoverClosed(Popover which) {
    if (open_ == which)
        open_ = Popover::none;
    if (which == Popover::speed) {
        // Both fields are applied whether or not they were edited. applyCustomInput drops a number
        // that is already in force, so an untouched popover writes nothing.
        applyCustomInput(false);
        applyCustomInput(true);
    } else if (which == Popover::shutdown) {
        applyShutdownMinutesInput();
    }
}

// Switching on takes the typed number, or 512 when the field yields less than 1: "300" gives
// 307200 bytes, an empty field 524288. Switching off stores 0, which stands for no limit.
void StatusBar::toggleLimit(bool upload, bool on) {
    auto setter =
        upload ? &SettingsProvider::setUploadLimitBytes : &SettingsProvider::setSpeedLimitBytes;
    QString& field = upload ? uploadField : downloadField;
    if (!on) {
        rememberedLimit(upload) = 0;
        (settings_.*setter)(0);
        return;
    }
    qint64 kbs = parseKbsField(field);
    if (kbs < 1) {
        kbs = 512;
        field = QStringLiteral("512");
    }
    // Written before the setter, here and in the methods below, so that code run by the change
    // signal already sees the new value.
    rememberedLimit(upload) = kbs * 1024;
    (settings_.*setter)(kbs * 1024);
}

// Also switches the limit on when it was off. With the field text and the remembered limit set to
// the same number, applyCustomInput finds nothing to do when the popover closes.
void StatusBar::applyPreset(bool upload, qint64 kbs) {
    (upload ? uploadField : downloadField) = QString::number(kbs);
    rememberedLimit(upload) = kbs * 1024;
    (settings_.*(upload ? &SettingsProvider::setUploadLimitBytes
                        : &SettingsProvider::setSpeedLimitBytes))(kbs * 1024);
}

// Changes a limit that is on but does not switch one on: with no limit in force the typed number
// just waits for the toggle. Empty or zero input is ignored and does not remove the limit. With
// 512 in force, "800" stores 819200, and a second call returns early because the remembered limit
// already matches.
void StatusBar::applyCustomInput(bool upload) {
    const qint64 current = upload ? settings_.uploadLimitBytes() : settings_.speedLimitBytes();
    if (current <= 0)
        return;
    const qint64 kbs = parseKbsField(upload ? uploadField : downloadField);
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
    // The parsed value may be empty and is passed on as such, leaving the delay to the service.
    // The field is then filled from the service, so it shows the delay in force; if arming is
    // refused, the typed text stays.
    if (service.arm(parseMinutesField(minutesField)))
        minutesField = QString::number(service.delayMinutes());
}

// While armed, just the delay is changed; otherwise the click arms the shutdown with this delay. 0
// is a valid preset and stands for shutting down without a wait.
void StatusBar::applyShutdownPreset(int minutes) {
    minutesField = QString::number(minutes);
    ShutdownService& service = ShutdownService::instance();
    if (service.armed())
        service.setDelayMinutes(minutes);
    else
        service.arm(minutes);
}

// Runs on Return and when the popover closes. Unless the shutdown is armed it does nothing, so
// closing the popover cannot arm it; the text stays in the bar for the next time the toggle is
// switched on.
void StatusBar::applyShutdownMinutesInput() {
    ShutdownService& service = ShutdownService::instance();
    const auto minutes = parseMinutesField(minutesField);
    if (!minutes || !service.armed())
        return;
    service.setDelayMinutes(*minutes);
    // Read back from the service, so the field shows the delay it holds and not merely the text as
    // typed.
    minutesField = QString::number(service.delayMinutes());
}

// Reached from a row's click handler. Setting the mode can rebuild the rows before the popover
// closes, which works because the old rows are deleted later. Picking the mode already in force
// closes the popover as well.
void StatusBar::selectProxyMode(const QString& mode) {
    settings_.setProxyMode(mode);
    if (entry_)
        entry_->close();
}

}  // namespace velmora
