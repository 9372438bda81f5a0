/*
 * Builds two dialogs about a plugin: one that describes it and one that edits the settings it
 * declares. The description is first flattened into one struct, so installed plugins and market
 * entries share the same layout code, and empty members drop out of it. The settings form keeps
 * the edited values itself and redraws its rows from them. Saving is asynchronous: submit()
 * validates, sends the values and waits, and a later change signal from the provider either closes
 * the dialog or brings the errors back into the form.
 */
#include "widgets/plugins/plugin_dialogs.h"

#include "i18n/locale_scope.h"
#include "models/file_picker.h"
#include "models/plugin_provider.h"
#include "services/desktop_actions.h"
#include "services/file_picker_service.h"
#include "widgets/common/dialog_header.h"
#include "widgets/common/dir_picker_field.h"
#include "widgets/kit/kit_button.h"
#include "widgets/kit/kit_input.h"
#include "widgets/kit/kit_overlays.h"
#include "widgets/kit/kit_select.h"
#include "widgets/kit/kit_surface.h"
#include "widgets/kit/kit_text_area.h"
#include "widgets/kit/kit_toggles.h"
#include "widgets/plugins/plugin_logic.h"
#include "widgets/settings/section_parts.h"
#include "widgets/settings/settings_blocks.h"

#include <QClipboard>
#include <QGridLayout>
#include <QGuiApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QVBoxLayout>

namespace velmora {

using bindings::SettingFieldSignal;

// A QLabel guesses by default whether its text is markup. This reaches the labels that exist under
// root at the time of the call, at any depth, so call it after the content is built; labels added
// later have to set the format themselves, as wrapped() does.
void showPlainTextOnly(QWidget* root) {
    for (QLabel* label : root->findChildren<QLabel*>())
        label->setTextFormat(Qt::PlainText);
}

namespace {

QVBoxLayout* vBox(QWidget* owner, int spacing) {
    auto* layout = new QVBoxLayout(owner);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    return layout;
}

KitLabel* wrapped(const QString& text, double size, KitLabel::ColorFn color) {
    auto* label = new KitLabel(text, size, QFont::Normal, std::move(color));
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    return label;
}

KitLabel* errorLabel(const QString& text) {
    return wrapped(text, 11.5, [](const KitContext& k) { return k.colors.error(); });
}

}  // namespace

// Author, publish time, minimum version, tags and yanked label stay empty for an installed plugin,
// and the dialog then leaves out their rows.
PluginDetail PluginDetail::of(const bindings::PluginInfoSignal& p) {
    PluginDetail d;
    d.description = p.description;
    d.homepage = p.homepage;
    d.identity = p.identity;
    d.name = p.name;
    d.permissions = p.permissions;
    d.version = p.version;
    d.settingsCount = int(p.settingFields.size());
    return d;
}

// The settings count stays 0 for a market entry, which hides that row. The yanked label comes
// ready-made from the caller.
PluginDetail PluginDetail::of(const bindings::MarketEntrySignal& e,
                              std::optional<QString> yankedLabel) {
    PluginDetail d;
    d.description = e.description;
    d.homepage = e.homepage;
    d.identity = e.id;
    d.name = e.name;
    d.permissions = e.permissions;
    d.version = e.version;
    d.author = e.author;
    d.minAppVersion = e.minAppVersion;
    d.publishTime = e.publishTime;
    d.tags = e.tags;
    d.yankedLabel = std::move(yankedLabel);
    return d;
}

KitDialog* showPluginDetailDialog(QWidget* context, const PluginDetail& d) {
    const S s = LocaleScope::of(context);
    // The identity stands in for a missing name. With name Notes, version 1.2 and a yanked label
    // Withdrawn, the title reads "Notes  v1.2  · Withdrawn".
    QString title = (d.name.isEmpty() ? d.identity : d.name) + QStringLiteral("  v") + d.version;
    if (d.yankedLabel)
        title += QStringLiteral("  · ") + *d.yankedLabel;
    auto* dialog = new KitDialog(title);

    auto* body = new QWidget();
    auto* layout = vBox(body, 10);
    auto* info = new QWidget();
    auto* grid = new QGridLayout(info);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setHorizontalSpacing(12);
    int row = 0;
    auto addRow = [&](const QString& caption, QWidget* value, Qt::Alignment align = {}) {
        grid->addWidget(new KitLabel(caption, 12, QFont::Medium, kit_colors::textMuted), row, 0,
                        Qt::AlignTop);
        // The row counter moves on here, after the caption has been placed, so both cells land in
        // the same row.
        grid->addWidget(value, row++, 1, align);
    };
    auto addText = [&](const QString& caption, const QString& value) {
        // A skipped value uses up no row number, so the grid has no gaps.
        if (!value.isEmpty())
            addRow(caption, wrapped(value, 12, kit_colors::textPrimary));
    };
    addText(s.pluginDetailIdentity(), d.identity);
    addText(s.pluginDetailAuthor(), d.author);
    addText(s.pluginDetailPublishTime(), d.publishTime);
    addText(s.pluginDetailMinAppVersion(), d.minAppVersion);
    if (d.settingsCount >= 1)
        addText(s.pluginDetailSettings(), d.settingsCount == 1
                                              ? s.pluginDetailSettingsCountOne(1)
                                              : s.pluginDetailSettingsCount(d.settingsCount));
    if (!d.homepage.isEmpty()) {
        // Only an address that isWebAddress() accepts becomes a link that opens something; other
        // text is shown but cannot be clicked.
        if (isWebAddress(d.homepage)) {
            auto* link = new KitButton(KitButtonVariant::link, d.homepage);
            link->setButtonSize(KitSize::small);
            link->setOnClicked([address = d.homepage] { openWebAddress(address); });
            // A link button centres its text: kept at its own width, it lines up with the rows.
            addRow(s.pluginDetailHomepage(), link, Qt::AlignLeft | Qt::AlignTop);
        } else {
            addText(s.pluginDetailHomepage(), d.homepage);
        }
    }
    // The values take the spare width, and the captions stay as narrow as their text.
    grid->setColumnStretch(1, 1);
    layout->addWidget(info);
    if (!d.tags.isEmpty())
        layout->addWidget(wrapped(d.tags.join(QStringLiteral(" · ")), 11, kit_colors::accent));
    if (!d.permissions.isEmpty()) {
        layout->addWidget(settingsTitleLabel(s.pluginDetailPermissions()));
        for (const QString& p : d.permissions)
            layout->addWidget(wrapped(
                pluginPermissionName(s, p) + QStringLiteral(" — ") + pluginPermissionDesc(s, p), 12,
                kit_colors::textSecondary));
    }
    if (!d.description.isEmpty()) {
        layout->addWidget(settingsTitleLabel(s.pluginDetailDescription()));
        layout->addWidget(wrapped(d.description, 12, kit_colors::textSecondary));
    }
    layout->addWidget(settingsTitleLabel(s.pluginDetailUsage()));
    layout->addWidget(wrapped(s.pluginDetailUsageBody(), 12, kit_colors::textSecondary));
    dialog->body()->addWidget(new BoundedScroll(body, 420));
    // The pointer turns null when the dialog is destroyed, so the button's action cannot reach a
    // deleted dialog.
    QPointer<KitDialog> handle(dialog);
    dialog->addAction(KitButtonVariant::outline, s.close())->setOnClicked([handle] {
        if (handle)
            handle->close();
    });
    // Has to come after the body and the action are in place, because it changes just the labels
    // it finds.
    showPlainTextOnly(dialog);
    dialog->show(context, DialogOptions{440});
    return dialog;
}

// The settings form ------------------------------------------------------------------------

PluginSettingForm::PluginSettingForm(bindings::PluginInfoSignal plugin, PluginProvider& provider,
                                     FilePicker& picker, QWidget* parent)
    : QWidget(parent),
      plugin_(std::move(plugin)),
      provider_(provider),
      picker_(picker),
      values_(pluginInitialValues(plugin_)) {
    // By this point the plugin argument has been moved from. The initial values were therefore
    // computed from plugin_, which has to stay declared before values_ in the class.
    const S s = LocaleScope::of(parent ? parent : this);
    auto* layout = vBox(this, 12);
    auto* rowsHost = new QWidget();
    // This layout lives as long as the form; rebuildRows() replaces what is in it and leaves the
    // buttons below alone.
    rows_ = vBox(rowsHost, 14);
    layout->addWidget(new BoundedScroll(rowsHost, 420));
    auto* buttons = new QWidget();
    auto* buttonLayout = new QHBoxLayout(buttons);
    buttonLayout->setContentsMargins(0, 0, 0, 0);
    buttonLayout->addStretch(1);
    cancel_ = new KitButton(KitButtonVariant::outline, s.cancel());
    // onClose is assigned after construction, so it is looked up at the click and may still be
    // empty.
    cancel_->setOnClicked([this] {
        if (onClose)
            onClose();
    });
    save_ = new KitButton(KitButtonVariant::primary, s.pluginSettingsSaveButton());
    save_->setOnClicked([this] { submit(); });
    buttonLayout->addWidget(cancel_);
    buttonLayout->addWidget(save_);
    layout->addWidget(buttons);
    connect(&provider_, &PluginProvider::changed, this, &PluginSettingForm::onProviderChanged);
    rebuildRows();
}

// Returns the first entry with the key, or an empty string for a key that is not in the list.
QString PluginSettingForm::value(const QString& key) const {
    for (const bindings::ConfigEntry& e : values_)
        if (e.key == key)
            return e.value;
    return {};
}

// Changes existing entries and adds none, so an unknown key leaves the values as they were. An
// edit also withdraws the field's error. The label is hidden in place rather than through
// rebuildRows(), which would replace the very input the user is typing in.
void PluginSettingForm::setValue(const QString& key, const QString& value) {
    for (bindings::ConfigEntry& e : values_)
        if (e.key == key)
            e.value = value;
    if (errors_.remove(key) > 0) {
        if (QWidget* label = errorLabels_.value(key))
            label->hide();
    }
}

void PluginSettingForm::submit() {
    // One save at a time: a second call is ignored until the result of the first has arrived.
    if (saving_)
        return;
    const S s = LocaleScope::of(this);
    // Errors are collected afresh for all fields, so the user sees every problem at once and not
    // just the first.
    errors_.clear();
    for (const SettingFieldSignal& field : plugin_.settingFields) {
        const QString error = validatePluginField(s, field, value(field.key));
        if (!error.isEmpty())
            errors_.insert(field.key, error);
    }
    generalError_.reset();
    if (errors_.isEmpty()) {
        saving_ = true;
        // The counter is noted before the request goes out. Were it read afterwards, a result
        // delivered during the call would look like an old one, and the form would wait on.
        recordedSeq_ = provider_.opResultSeq();
        provider_.saveSettings(plugin_.identity, values_);
    }
    // Needed on both paths: it shows the validation errors, or the saving state of the buttons.
    rebuildRows();
}

void PluginSettingForm::onProviderChanged() {
    // The provider signals other changes too, so an unchanged counter means that no operation has
    // finished since the save was sent.
    if (!saving_ || provider_.opResultSeq() == recordedSeq_)
        return;
    const auto& result = provider_.lastOpResult();
    // Another operation may finish first. If 4 was recorded and an install raises the counter to
    // 5, the form keeps waiting; when the save raises it to 6, the result matches here and is
    // handled.
    if (!result || result->op != u"save_settings" || result->identity != plugin_.identity)
        return;
    saving_ = false;
    if (result->success) {
        generalError_.reset();
        // This is the last step on success, since closing the dialog may take the form with it.
        if (onClose)
            onClose();
        return;
    }
    generalError_ = result->error;
    // An error tied to a field appears twice, above the rows and under its field. If no declared
    // field has that key, the line above the rows still tells it.
    if (!result->fieldKey.isEmpty())
        errors_.insert(result->fieldKey, result->error);
    rebuildRows();
}

QString PluginSettingForm::shownFieldError(const QString& key) const {
    const QWidget* label = errorLabels_.value(key);
    // isVisibleTo() asks whether the label would show if the form did, so the answer does not
    // depend on the form being on screen.
    if (!label || !label->isVisibleTo(this))
        return {};
    return static_cast<const QLabel*>(label)->text();
}

void PluginSettingForm::refreshButtons() {
    const S s = LocaleScope::of(this);
    save_->setText(saving_ ? s.pluginSettingsSaving() : s.pluginSettingsSaveButton());
    save_->setEnabled(!saving_);
    // Cancel is locked as well, which keeps its button from closing the form before the save has
    // been answered.
    cancel_->setEnabled(!saving_);
}

// Throws the rows away and builds them again from values_ and errors_. Typed text survives because
// each input writes its edits into values_ as they happen. The label map is emptied along with the
// rows, as its entries belong to the old ones.
void PluginSettingForm::rebuildRows() {
    clearLayout(rows_);
    errorLabels_.clear();
    const S s = LocaleScope::of(this);
    if (generalError_)
        rows_->addWidget(errorLabel(s.pluginSettingsSaveFailed(*generalError_)));
    for (const SettingFieldSignal& field : plugin_.settingFields) {
        auto* row = new QWidget();
        auto* layout = vBox(row, 4);
        auto* caption = new KitLabel(field.label.isEmpty() ? field.key : field.label, 12.5,
                                     QFont::Medium, kit_colors::textPrimary);
        caption->setTextFormat(Qt::PlainText);
        layout->addWidget(caption);
        if (!field.description.isEmpty())
            layout->addWidget(wrapped(field.description, 11.5, kit_colors::textMuted));
        layout->addWidget(buildInput(field));
        if (!field.helperScript.isEmpty()) {
            auto* copy = smallButton(
                KitButtonVariant::outline,
                field.helperLabel.isEmpty() ? s.pluginCopyHelperScript() : field.helperLabel,
                "copy");
            copy->setOnClicked([this, script = field.helperScript] {
                QGuiApplication::clipboard()->setText(script);
                showSectionToast(this, Toast{LocaleScope::of(this).pluginHelperScriptCopied(),
                                             std::nullopt, ToastVariant::primary, std::nullopt});
            });
            layout->addWidget(copy, 0, Qt::AlignLeft);
        }
        // Each field gets a label even without an error, so that setValue() and shownFieldError()
        // can find it by key.
        auto* error = errorLabel(errors_.value(field.key));
        error->setVisible(errors_.contains(field.key));
        errorLabels_.insert(field.key, error);
        layout->addWidget(error);
        rows_->addWidget(row);
    }
    showAddedChildren(rows_->parentWidget());
    // Visibility is set a second time because showAddedChildren() runs over the new rows; this way
    // a label without an error ends up hidden.
    for (auto it = errorLabels_.cbegin(); it != errorLabels_.cend(); ++it)
        if (it.value())
            it.value()->setVisible(errors_.contains(it.key()));
    refreshButtons();
}

// Picks the widget by the declared control, and a control it does not know becomes a plain text
// line. Each widget gets its current value before its signal is connected, so filling it in does
// not count as an edit. All of them report through setValue(), with the value as text.
QWidget* PluginSettingForm::buildInput(const SettingFieldSignal& field) {
    const S s = LocaleScope::of(this);
    const QString key = field.key;
    const QString current = value(key);
    if (field.control == u"toggle") {
        auto* toggle = new KitSwitch();
        // Just the exact text "true" switches it on; an empty or different value reads as off.
        toggle->setChecked(current == u"true");
        connect(toggle, &KitSwitch::toggled, this, [this, key, toggle](bool on) {
            toggle->setChecked(on);
            setValue(key, on ? QStringLiteral("true") : QStringLiteral("false"));
        });
        return toggle;
    }
    if (field.control == u"select") {
        auto* select = new KitSelect();
        QList<KitSelectOption> options;
        // Tells whether the stored value is among the options. With options a and c and a stored
        // b, the closed box reads b, so the user still sees what is set.
        bool known = false;
        for (const bindings::SettingOptionSignal& o : field.options) {
            options.append(KitSelectOption{o.value, o.label});
            known = known || o.value == current;
        }
        select->setOptions(options);
        select->setValue(current);
        if (current.isEmpty())
            select->setClosedLabel(s.pluginSelectPlaceholder());
        else if (!known)
            select->setClosedLabel(current);
        connect(select, &KitSelect::chosen, this, [this, key, select](const QVariant& v) {
            // Drops the placeholder or unknown value set above, which would otherwise go on
            // covering the chosen option.
            select->setClosedLabel(std::nullopt);
            select->setValue(v);
            setValue(key, v.toString());
        });
        return select;
    }
    if (field.control == u"folder") {
        auto* folder = new DirPickerField();
        folder->setPath(current);
        folder->setPlaceholder(s.pluginFolderPickPlaceholder());
        folder->setOnPick([this, key, folder, title = s.pluginFolderPickPlaceholder()] {
            // Read at the click, so the picker starts from the latest folder and not from the one
            // the row was built with.
            const QString path = value(key);
            try {
                // No result means that nothing was chosen, and the value is kept.
                if (const auto chosen = picker_.pickDirectory(
                        title, path.isEmpty() ? std::nullopt : std::optional<QString>(path))) {
                    folder->setPath(*chosen);
                    setValue(key, *chosen);
                }
            } catch (const FilePickerException&) {
                // The value stays as it was.
            }
        });
        return folder;
    }
    if (field.control == u"textarea") {
        auto* area = new KitTextArea();
        area->setText(current);
        area->setLines(3);
        connect(area, &KitTextArea::textChanged, this,
                [this, key](const QString& text) { setValue(key, text); });
        return area;
    }
    auto* input = new KitInput();
    input->setText(current);
    if (field.control == u"password") {
        input->setEchoMode(QLineEdit::Password);
        if (!field.defaultValue.isEmpty())
            input->setPlaceholderText(field.defaultValue);
    } else if (field.control == u"number") {
        // The hint guides on-screen keyboards and does not stop other characters; the check in
        // submit() is what judges the number.
        input->setInputMethodHints(Qt::ImhFormattedNumbersOnly);
        input->setPlaceholderText(pluginRangeHint(field));
    } else if (!field.defaultValue.isEmpty()) {
        input->setPlaceholderText(field.defaultValue);
    }
    // textEdited is sent for the user's edits and not for setText().
    connect(input, &QLineEdit::textEdited, this,
            [this, key](const QString& text) { setValue(key, text); });
    return input;
}

KitDialog* showPluginSettingsDialog(QWidget* context, const bindings::PluginInfoSignal& plugin,
                                    PluginProvider& provider) {
    return showPluginSettingsDialog(context, plugin, provider, systemFilePicker());
}

KitDialog* showPluginSettingsDialog(QWidget* context, const bindings::PluginInfoSignal& plugin,
                                    PluginProvider& provider, FilePicker& picker) {
    const S s = LocaleScope::of(context);
    auto* dialog = new KitDialog(s.pluginSettingsDialogTitle(plugin.name));
    // The form takes its own copy of the plugin, so it goes on showing the settings it was opened
    // with when the provider's list changes.
    auto* form = new PluginSettingForm(plugin, provider, picker);
    QPointer<KitDialog> handle(dialog);
    form->onClose = [handle] {
        if (handle)
            handle->close();
    };
    // The form comes under the dialog here, before the call below searches the dialog for labels.
    dialog->body()->addWidget(form);
    showPlainTextOnly(dialog);
    dialog->show(context, DialogOptions{440});
    return dialog;
}

}  // namespace velmora
