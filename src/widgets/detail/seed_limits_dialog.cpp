/*
 * Edits the seeding limits of one task and hands them to the controller. The constructor fills the
 * widgets from a SeedLimitsForm made from the task, and form() reads them back into the same
 * shape. confirm() passes that form to confirmSeedLimits and gets either limits to apply or the
 * fields to mark as invalid. limitRow stores each row's widgets in arrays indexed by field, so the
 * rows for all fields must exist before form() runs.
 */
#include "widgets/detail/seed_limits_dialog.h"

#include "i18n/locale_scope.h"
#include "models/download_controller.h"
#include "widgets/kit/kit_button.h"
#include "widgets/kit/kit_input.h"
#include "widgets/kit/kit_select.h"
#include "widgets/kit/kit_surface.h"
#include "widgets/kit/kit_toggles.h"
#include "widgets/kit/overlay_layer.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

namespace velmora {

SeedLimitsDialog::SeedLimitsDialog(DownloadController& controller, const DownloadTask& task,
                                   QWidget* parent)
    : KitDialog(LocaleScope::of(parent).btSeedLimitsTitle(), QString(), parent),
      controller_(&controller),
      taskId_(task.id()) {
    const S s = LocaleScope::of(parent);
    using F = SeedLimitsForm;
    const SeedLimitsForm form = SeedLimitsForm::fromTask(task);
    mode_ = form.mode;
    select_ = new KitSelect(this);
    select_->setOptions({{QVariant(int(SeedMode::global)), s.btSeedLimitsModeGlobal()},
                         {QVariant(int(SeedMode::unlimited)), s.btSeedLimitsModeUnlimited()},
                         {QVariant(int(SeedMode::custom)), s.btSeedLimitsModeCustom()}});
    select_->setValue(int(mode_));
    // An invalid value is skipped because toInt() would turn it into 0 and select a mode nobody
    // chose.
    connect(select_, &KitSelect::chosen, this, [this](const QVariant& value) {
        if (value.isValid())
            setMode(SeedMode(value.toInt()));
    });
    body()->addSpacing(8);
    body()->addWidget(select_);
    body()->addSpacing(8);
    // Four limits share this parent so that one call hides them together. The upload row is added
    // to the body instead and stays in view in all three modes.
    custom_ = new QWidget(this);
    auto* customColumn = new QVBoxLayout(custom_);
    customColumn->setContentsMargins(0, 0, 0, 0);
    customColumn->setSpacing(6);
    const QString minutes = s.timeUnitMinutes();
    customColumn->addWidget(limitRow(F::ratio, s.btSeedRatioLimit(), QString(),
                                     form.enabled[F::ratio], form.text[F::ratio]));
    customColumn->addWidget(limitRow(F::postRatio, s.btSeedPostRatioLimit(), QString(),
                                     form.enabled[F::postRatio], form.text[F::postRatio]));
    customColumn->addWidget(
        limitRow(F::time, s.btSeedTimeLimit(), minutes, form.enabled[F::time], form.text[F::time]));
    customColumn->addWidget(limitRow(F::inactive, s.btSeedInactiveTimeLimit(), minutes,
                                     form.enabled[F::inactive], form.text[F::inactive]));
    body()->addWidget(custom_);
    body()->addWidget(limitRow(F::upload, s.btSeedUploadLimit(), s.speedUnitKbps(),
                               form.enabled[F::upload], form.text[F::upload]));
    auto* hint =
        new KitLabel(s.btSeedUploadLimitHint(), 12, QFont::Normal, kit_colors::textMuted, this);
    hint->setWordWrap(true);
    body()->addWidget(hint);
    // Sets the first state directly; later changes go through setMode, which also renews the
    // layout.
    custom_->setVisible(mode_ == SeedMode::custom);

    addAction(KitButtonVariant::outline, s.cancel())->setOnClicked([this] { close(); });
    addAction(KitButtonVariant::primary, s.confirm())->setOnClicked([this] { confirm(); });
}

// Builds one row with a hidden error line beneath it and records its switch, input and error under
// the field. Call it once per field: a second call would replace the pointers, and form() would no
// longer read the first row.
QWidget* SeedLimitsDialog::limitRow(SeedLimitsForm::Field field, const QString& label,
                                    const QString& unit, bool enabled, const QString& text) {
    auto* box = new QWidget(this);
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(2);
    auto* row = new QHBoxLayout;
    row->setSpacing(8);
    auto* toggle = new KitSwitch(box);
    toggle->setChecked(enabled);
    auto* input = new KitInput(box);
    input->setText(text);
    input->setEnabled(enabled);
    input->setFixedWidth(int(72 * kitScale(this)));
    // These are hints for input methods such as on-screen keyboards and do not reject typed text,
    // so the values are still checked on confirm.
    input->setInputMethodHints(field == SeedLimitsForm::ratio || field == SeedLimitsForm::postRatio
                                   ? Qt::ImhFormattedNumbersOnly
                                   : Qt::ImhDigitsOnly);
    auto* error = new KitLabel(
        QString(), 11.5, QFont::Normal, [](const KitContext&) { return status_colors::red; }, box);
    error->setVisible(false);
    // Switching a limit off clears its error but keeps its text, so switching it on again brings
    // the value back.
    connect(toggle, &KitSwitch::toggled, input, [input, error](bool on) {
        input->setEnabled(on);
        if (!on) {
            input->setInvalid(false);
            error->setVisible(false);
        }
    });
    // An edit withdraws the error at once; the new text is judged at the next confirm.
    connect(input, &KitInput::textEdited, error, [input, error] {
        input->setInvalid(false);
        error->setVisible(false);
    });
    row->addWidget(toggle, 0, Qt::AlignVCenter);
    row->addWidget(new KitLabel(label, 13, QFont::Normal, kit_colors::textPrimary, box), 1);
    row->addWidget(input);
    if (!unit.isEmpty())
        row->addWidget(new KitLabel(unit, 12, QFont::Normal, kit_colors::textMuted, box));
    column->addLayout(row);
    column->addWidget(error, 0, Qt::AlignRight);
    switches_[field] = toggle;
    inputs_[field] = input;
    errors_[field] = error;
    return box;
}

// Reads hidden rows as well, so the form carries custom values even while another mode is chosen.
SeedLimitsForm SeedLimitsDialog::form() const {
    SeedLimitsForm form;
    form.mode = mode_;
    for (int i = 0; i < SeedLimitsForm::fieldCount; ++i) {
        form.enabled[i] = switches_[i]->isChecked();
        form.text[i] = inputs_[i]->text();
    }
    return form;
}

// Sets the select too, so that a call from elsewhere keeps it in step with mode_.
void SeedLimitsDialog::setMode(SeedMode mode) {
    mode_ = mode;
    select_->setValue(int(mode));
    custom_->setVisible(mode == SeedMode::custom);
    relayout();
}

void SeedLimitsDialog::relayout() {
    // Shown or hidden rows and errors change the dialog's height.
    if (entry())
        entry()->relayout();
}

// isVisible() is false while a parent is hidden, whereas isHidden() tells of the label's own
// state. Testing both returns a raised error even when the dialog is not on screen.
QString SeedLimitsDialog::errorOf(SeedLimitsForm::Field field) const {
    return errors_[field]->isVisible() || !errors_[field]->isHidden() ? errors_[field]->text()
                                                                      : QString();
}

bool SeedLimitsDialog::customRowsShown() const {
    return !custom_->isHidden();
}

// Rejected input leaves the dialog open with all reported fields marked at once, and nothing
// reaches the controller.
void SeedLimitsDialog::confirm() {
    const SeedLimitsOutcome outcome = confirmSeedLimits(form());
    if (!outcome.limits) {
        const S s = LocaleScope::of(this);
        for (SeedLimitsForm::Field field : outcome.invalid) {
            // The two ratios may have fractions, so their message asks for a number; the other
            // fields ask for a whole number.
            const bool ratio = field == SeedLimitsForm::ratio || field == SeedLimitsForm::postRatio;
            errors_[field]->setText(ratio ? s.btSeedLimitInvalidNumber()
                                          : s.btSeedLimitInvalidWholeNumber());
            errors_[field]->setVisible(true);
            inputs_[field]->setInvalid(true);
        }
        relayout();
        return;
    }
    // Without a controller the limits are dropped, and the dialog still closes.
    if (controller_)
        controller_->setTaskSeedLimits(taskId_, *outcome.limits);
    close();
}

// The context is the dialog's parent, the source of its language and the widget it is shown for.
SeedLimitsDialog* showSeedLimitsDialog(QWidget* context, DownloadController& controller,
                                       const DownloadTask& task) {
    auto* dialog = new SeedLimitsDialog(controller, task, context);
    dialog->show(context, DialogOptions{.width = 420});
    return dialog;
}

}  // namespace velmora
