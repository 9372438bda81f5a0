/*
 * Shows and controls the shutdown that follows the downloads. The widgets are built once in the
 * constructor; after that refresh() copies the state of ShutdownService into them whenever the
 * service or the download controller notifies. User actions take the other way: the switch, chips
 * and minutes field call the status bar, which talks to the service, while the cancel button calls
 * the service directly. The typed minutes live in the bar's minutesField rather than here, so they
 * outlast the popover.
 */
#include "widgets/status_bar/shutdown_popover.h"

#include "i18n/locale_scope.h"
#include "models/download_controller.h"
#include "models/settings_provider.h"
#include "services/shutdown_service.h"
#include "widgets/kit/kit_button.h"
#include "widgets/kit/kit_input.h"
#include "widgets/kit/kit_toggles.h"
#include "widgets/status_bar/status_bar.h"
#include "widgets/status_bar/status_bar_logic.h"
#include "widgets/status_bar/status_popover_parts.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

namespace velmora {

using namespace status_bar_parts;

namespace {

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
        // No widget is updated here: the countdown row goes away when the service notifies and
        // refresh() runs.
        cancel->setOnClicked([] { ShutdownService::instance().cancel(); });
        cd->addWidget(cancel);
        layout->addWidget(countdownRow_);

        armedHint_ = label(QString(), 11, QFont::Normal, mutedText, this);
        armedHint_->setWordWrap(true);
        layout->addWidget(armedHint_);
        layout->addSpacing(px(this, 10));

        auto* flow = new ChipFlow(this);
        // Chips are appended in the order of kShutdownDelayPresets, and refresh() relies on this
        // to pair chips_[i] with preset i. A preset of 0 gets the wording for an immediate
        // shutdown instead of a number of minutes.
        for (int minutes : kShutdownDelayPresets) {
            auto* chip = new StatusChip(
                minutes == 0 ? s.shutdownImmediate() : s.shutdownDelayMinutes(minutes), flow);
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
        // textEdited fires for typing but not for setText(), so the text that refresh() writes
        // into the field does not come back through this handler.
        connect(field_, &QLineEdit::textEdited, this,
                [this](const QString& text) { bar_->minutesField = text; });
        // Enter applies the number at once; otherwise the bar applies it when the popover closes.
        connect(field_, &QLineEdit::returnPressed, this,
                [this] { bar_->applyShutdownMinutesInput(); });
        row->addWidget(field_, 1);
        row->addSpacing(px(this, 6));
        row->addWidget(label(s.shutdownMinutesUnit(), 12, QFont::Normal, mutedText, this));
        layout->addLayout(row);

        connect(&ShutdownService::instance(), &ShutdownService::changed, this,
                [this] { refresh(); });
        connect(&controller, &DownloadController::changed, this, [this] { refresh(); });
        // Must come last in the constructor, since refresh() touches the widgets created above,
        // including the field.
        refresh();
    }

private:
    // Brings all widgets in line with the service. It can run often, for example on each
    // controller notification, so it works on the existing widgets and asks for a new placement
    // only when a row appears or disappears.
    void refresh() {
        const ShutdownService& service = ShutdownService::instance();
        const S s = LocaleScope::of(bar_);
        // An armed shutdown stays usable even if canArm() is false by now; otherwise the switch
        // would be disabled and could not turn it off.
        const bool usable = service.canArm() || service.armed();
        // A negative value means that no countdown runs, so 0 still counts as counting and keeps
        // the row on screen.
        const bool counting = service.remainingSeconds() >= 0;
        toggle_->setChecked(service.armed());
        toggle_->setEnabled(usable);
        // Compares the rows as they are with what they are about to become, so it has to run
        // before the setVisible() calls. Example: a countdown starts while its row is hidden, so
        // isHidden() is true and counting is true, they are equal, and the layout has changed.
        // isHidden() is used because isVisible() is also false for a shown row whose popover is
        // not on screen yet.
        const bool layoutChanged = needActive_->isHidden() == !usable ||
                                   countdownRow_->isHidden() == counting ||
                                   armedHint_->isHidden() == (!counting && service.armed());
        needActive_->setVisible(!usable);
        countdownRow_->setVisible(counting);
        countdown_->setText(s.shutdownCountdown(service.remainingText()));
        // The hint and the countdown exclude each other: the hint is for an armed shutdown whose
        // countdown has not begun.
        armedHint_->setVisible(!counting && service.armed());
        armedHint_->setText(service.delayMinutes() == 0
                                ? s.shutdownArmedHintImmediate()
                                : s.shutdownArmedHint(service.delayMinutes()));
        for (qsizetype i = 0; i < chips_.size(); ++i) {
            // No chip is lit while the shutdown is not armed, or when the delay is a typed number
            // that matches no preset.
            chips_[i]->setState(
                service.armed() && service.delayMinutes() == kShutdownDelayPresets[i], !usable);
        }
        field_->setEnabled(usable);
        // setText() moves the cursor to the end, so it is skipped when nothing differs. While the
        // user types, minutesField already holds the same text and the cursor stays where it is.
        if (field_->text() != bar_->minutesField)
            field_->setText(bar_->minutesField);
        if (layoutChanged && relayout_) {
            // The widget takes its new height first, because the callback makes the overlay
            // position itself by that size.
            adjustSize();
            relayout_();
        }
    }

    // Not owned. The bar deletes an open popover's content in its destructor, so this pointer
    // stays valid while the popover is attached to it.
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

}  // namespace

QWidget* makeShutdownPopover(StatusBar* bar, DownloadController& controller,
                             std::function<void()> relayout) {
    return new ShutdownPopover(bar, controller, std::move(relayout));
}

}  // namespace velmora
