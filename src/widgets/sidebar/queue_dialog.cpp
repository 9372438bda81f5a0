/*
 * Builds the form for a queue's settings and the dialog that creates a queue with it. The form
 * only moves text: setFields puts strings in, fields() hands strings back, and parsing and
 * clamping are left to readQueueDialog. showQueueDialog wraps a form with default options, reads
 * it on confirm, closes, and then passes the values to the callback. Both selects go through
 * showSegments and showPreset, which set the value and its closed label together so that they
 * cannot drift apart.
 */
#include "widgets/sidebar/queue_dialog.h"

#include "i18n/locale_scope.h"
#include "widgets/kit/icon.h"
#include "widgets/kit/kit_input.h"
#include "widgets/kit/kit_overlays.h"
#include "widgets/kit/kit_select.h"
#include "widgets/kit/kit_surface.h"
#include "widgets/kit/tooltip.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QPointer>
#include <QTimer>
#include <QVBoxLayout>

#include <cmath>

namespace velmora {

namespace {

KitLabel* fieldLabel(const QString& text, QWidget* parent) {
    return new KitLabel(text, 12.5, QFont::Medium, kit_colors::textSecondary, parent);
}

KitInput* textField(const QString& placeholder, bool numeric, QWidget* parent) {
    auto* input = new KitInput(parent);
    input->setPlaceholderText(placeholder);
    // Numeric fields take any text; only the keyboard hint marks them.
    if (numeric)
        input->setInputMethodHints(Qt::ImhDigitsOnly);
    return input;
}

// A small help glyph with the help cursor and a tooltip.
class HelpGlyph final : public QWidget {
public:
    HelpGlyph(std::function<QString()> text, QWidget* parent) : QWidget(parent) {
        setCursor(Qt::WhatsThisCursor);
        TooltipController::instance().attach(this, std::move(text), 200);
    }
    QSize sizeHint() const override {
        // Rounded up so the glyph is not cut at fractional scales: at 1.25, 14 becomes 17.5 and
        // then 18 pixels.
        const int side = int(std::ceil(14 * kitScale(this)));
        return QSize(side, side);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        KitPaint p(this);
        if (!p)
            return;
        Icon("circleHelp").paint(*p, p.rect, 12, p.kit().colors.textMuted());
    }
};

}  // namespace

// Builds the fields from top to bottom. The save folder field exists only when asked for, so
// saveDir_ stays null otherwise and later uses must test it. The selects need their options and a
// first value here, since a create dialog never calls setFields.
QueueSettingsForm::QueueSettingsForm(const Options& options, QWidget* parent) : QWidget(parent) {
    const S s = LocaleScope::of(parent ? parent : this);
    auto* grid = new QVBoxLayout(this);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setSpacing(6);

    grid->addWidget(fieldLabel(s.queueNameLabel(), this));
    name_ = textField(options.builtinName ? *options.builtinName : s.queueNameHint(), false, this);
    grid->addWidget(name_);
    // Kept because setFields runs later, when the options are no longer at hand.
    builtin_ = options.builtinName.has_value();
    if (options.builtinName) {
        name_->setEnabled(false);
        auto* hint = new KitLabel(s.builtinQueueRenameHint(), 12, QFont::Normal,
                                  kit_colors::textMuted, this);
        hint->setWordWrap(true);
        grid->addWidget(hint);
    }
    grid->addSpacing(8);

    // Two equal columns: labels in rows 0 and 3, their fields in rows 1 and 4, and row 2 as an 8
    // pixel gap between the pairs.
    auto* columns = new QGridLayout();
    columns->setHorizontalSpacing(12);
    columns->setVerticalSpacing(6);
    columns->addWidget(fieldLabel(s.queueSpeedLimit(), this), 0, 0);
    auto* uploadLabel = new QHBoxLayout();
    uploadLabel->setSpacing(4);
    uploadLabel->addWidget(fieldLabel(s.queueUploadLimit(), this));
    // The tooltip text is produced on demand, after this constructor has returned, so the strings
    // object is captured by value.
    uploadLabel->addWidget(new HelpGlyph([s] { return s.queueUploadLimitDesc(); }, this));
    // The stretch takes the spare width, which keeps the glyph next to its label.
    uploadLabel->addStretch(1);
    columns->addLayout(uploadLabel, 0, 1);
    speed_ = textField(s.queueSpeedLimitHint(), true, this);
    upload_ = textField(s.queueSpeedLimitHint(), true, this);
    columns->addWidget(speed_, 1, 0);
    columns->addWidget(upload_, 1, 1);
    columns->addItem(new QSpacerItem(0, 8), 2, 0);
    columns->addWidget(fieldLabel(s.queueMaxConcurrent(), this), 3, 0);
    columns->addWidget(fieldLabel(s.queueDefaultSegments(), this), 3, 1);
    concurrent_ = textField(s.queueMaxConcurrentHint(), true, this);
    columns->addWidget(concurrent_, 4, 0);
    segments_ = new KitSelect(this);
    QList<KitSelectOption> segmentOptions;
    for (const char* option : kQueueSegmentOptions) {
        const QString value = QString::fromLatin1(option);
        segmentOptions.append({value, queueSegmentOptionLabel(s, value)});
    }
    segments_->setOptions(segmentOptions);
    showSegments(QStringLiteral("0"));
    connect(segments_, &KitSelect::chosen, this,
            [this](const QVariant& v) { showSegments(v.toString()); });
    columns->addWidget(segments_, 4, 1);
    columns->setColumnStretch(0, 1);
    columns->setColumnStretch(1, 1);
    grid->addLayout(columns);
    grid->addSpacing(8);

    if (options.withSaveDir) {
        grid->addWidget(fieldLabel(s.queueSaveDir(), this));
        saveDir_ = textField(s.queueDirInheritHint(), false, this);
        grid->addWidget(saveDir_);
        grid->addSpacing(8);
    }

    grid->addWidget(fieldLabel(s.queueDefaultUserAgent(), this));
    auto* uaRow = new QHBoxLayout();
    uaRow->setSpacing(8);
    uaSelect_ = new KitSelect(this);
    QList<KitSelectOption> presets;
    for (const char* v : kQueueUaPresetValues) {
        const QString value = QString::fromLatin1(v);
        presets.append({value, queueUaPresetListLabel(s, value)});
    }
    uaSelect_->setOptions(presets);
    // The empty preset means the global User-Agent is inherited, which matches the field being
    // empty at the start.
    showPreset(QString());
    uaSelect_->setLogicalSize({130, 32});
    ua_ = textField(s.queueUaHint(), false, this);
    uaRow->addWidget(uaSelect_);
    uaRow->addWidget(ua_, 1);
    grid->addLayout(uaRow);

    // A preset choice fills the field; typing picks the preset that the text is.
    connect(uaSelect_, &KitSelect::chosen, this, [this](const QVariant& v) {
        // The empty string is a real choice here, so only an invalid value is dropped; a test for
        // empty text would lose the inherit option.
        if (!v.isValid())
            return;
        const QString preset = v.toString();
        showPreset(preset);
        // No text at all (custom) leaves the field alone, while an empty text (inherit) clears it.
        // The test is therefore on the optional, not on the string.
        if (const auto text = queueUaTextForPreset(preset))
            ua_->setText(*text);
    });
    // textEdited fires for user edits only, so the setText above does not come back here and
    // change the preset just chosen.
    connect(ua_, &QLineEdit::textEdited, this, [this](const QString& text) {
        const QString preset = detectQueueUaPreset(text);
        if (preset != uaPreset())
            showPreset(preset);
    });
}

// For a stored "12" the loop finds no match and the label is "12"; for "16" it finds one and no
// label of its own is passed.
void QueueSettingsForm::showSegments(const QString& value) {
    segments_->setValue(value);
    bool listed = false;
    for (const char* option : kQueueSegmentOptions)
        listed = listed || value == QLatin1String(option);
    // A stored count outside the list shows as its number.
    segments_->setClosedLabel(listed ? std::nullopt : std::optional(value));
}

void QueueSettingsForm::showPreset(const QString& preset) {
    uaSelect_->setValue(preset);
    uaSelect_->setClosedLabel(queueUaPresetClosedLabel(LocaleScope::of(this), preset));
}

// Fills the form from stored values. The preset is shown as given and is not derived from the
// User-Agent text, because setText does not trigger the detection; the caller must pass a preset
// that fits the text. The save folder is ignored when the form has no field for it.
void QueueSettingsForm::setFields(const QueueDialogFields& fields, const QString& uaPreset,
                                  const QString& saveDir) {
    // A built-in queue's stored name is the engine's word; its field, which cannot be edited,
    // shows the name in the interface language (the placeholder) instead.
    name_->setText(builtin_ ? QString() : fields.name);
    speed_->setText(fields.speedLimit);
    upload_->setText(fields.uploadLimit);
    concurrent_->setText(fields.maxConcurrent);
    showSegments(fields.segments);
    ua_->setText(fields.userAgent);
    showPreset(uaPreset);
    if (saveDir_)
        saveDir_->setText(saveDir);
}

QueueDialogFields QueueSettingsForm::fields() const {
    // The order must match the members of QueueDialogFields: all are strings, so a swapped pair
    // would still compile. After setFields on a built-in queue the name is empty, and
    // readQueueDialog would return none for it.
    return {name_->text(),
            speed_->text(),
            upload_->text(),
            concurrent_->text(),
            segments_->value().toString(),
            ua_->text()};
}

QString QueueSettingsForm::saveDir() const {
    // A form without the field gives an empty folder, the same as a field left empty.
    return saveDir_ ? saveDir_->text() : QString();
}

QString QueueSettingsForm::uaPreset() const {
    return uaSelect_->value().toString();
}

KitDialog* showQueueDialog(QWidget* context, const QString& title,
                           std::function<void(const QueueDialogValues&)> onConfirm) {
    const S s = LocaleScope::of(context);
    auto* dialog = new KitDialog(title);
    auto* form = new QueueSettingsForm({}, dialog);
    form->setContentsMargins(0, 16, 0, 0);
    dialog->body()->addWidget(form);

    auto* cancel = dialog->addAction(KitButtonVariant::outline, s.cancel());
    auto* confirm = dialog->addAction(KitButtonVariant::primary, s.confirm());
    QPointer<KitDialog> d = dialog;
    cancel->setOnClicked([d] {
        if (d)
            d->close();
    });
    // Shared by the confirm button and Enter in the name field. The form is a child of the dialog,
    // so the guarded dialog pointer also covers the plain form pointer: once the dialog is gone,
    // nothing is touched.
    auto doConfirm = [d, form, onConfirm] {
        if (!d)
            return;
        // The values are copied out before closing, so the callback does not depend on the form. A
        // name of blanks only gives none, and the dialog stays open without calling back.
        const auto values = readQueueDialog(form->fields());
        if (!values)
            return;
        d->close();
        if (onConfirm)
            onConfirm(*values);
    };
    confirm->setOnClicked(doConfirm);
    KitInput* name = form->nameField();
    QObject::connect(name, &QLineEdit::returnPressed, dialog, doConfirm);

    dialog->show(context, DialogOptions{.width = 460});
    // The focus waits for the next turn of the event loop, after the dialog is shown. The field is
    // also the timer's context, so the call is dropped if it is destroyed first.
    QTimer::singleShot(0, name, [name] { name->setFocus(Qt::PopupFocusReason); });
    return dialog;
}

}  // namespace velmora
