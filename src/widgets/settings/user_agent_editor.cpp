/*
 * Ties one stored text, the global user agent, to a select and a text field. Edits move the select
 * through detectUaPreset but store nothing until commit runs; a chosen preset goes the other way,
 * from select to field to settings. Changes made elsewhere come back through followStored. The
 * settings object is held by a guarded pointer, so each use after construction first tests that it
 * still exists.
 */
#include "widgets/settings/user_agent_editor.h"

#include "i18n/locale_scope.h"
#include "models/download_options.h"
#include "models/settings_provider.h"
#include "widgets/kit/kit_input.h"
#include "widgets/kit/kit_select.h"
#include "widgets/settings/settings_blocks.h"

#include <QEvent>
#include <QHBoxLayout>

namespace velmora {

namespace {

// A key that is not in the table gives an empty string, so choosing it clears the field and stores
// empty text.
QString presetText(const QString& key) {
    for (const UserAgentPreset& preset : kUserAgentPresets) {
        if (key == QLatin1StringView(preset.key))
            return QString::fromLatin1(preset.userAgent);
    }
    return {};
}

// The closed select names the browsers by their own names.
QString closedLabel(const S& s, const QString& key) {
    if (key == u"default")
        return s.userAgentPresetDefault();
    if (key == u"chrome")
        return QStringLiteral("Chrome");
    if (key == u"firefox")
        return QStringLiteral("Firefox");
    if (key == u"edge")
        return QStringLiteral("Edge");
    if (key == u"safari")
        return QStringLiteral("Safari");
    return s.userAgentPresetCustom();
}

}  // namespace

UserAgentEditor::UserAgentEditor(SettingsProvider& settings, QWidget* parent)
    : QWidget(parent), settings_(&settings) {
    const S s = LocaleScope::of(parent ? parent : this);
    select_ = new KitSelect(this);
    select_->setOptions({
        {QStringLiteral("default"), s.userAgentPresetDefault()},
        {QStringLiteral("chrome"), s.userAgentPresetChrome()},
        {QStringLiteral("firefox"), s.userAgentPresetFirefox()},
        {QStringLiteral("edge"), s.userAgentPresetEdge()},
        {QStringLiteral("safari"), s.userAgentPresetSafari()},
        {QStringLiteral("custom"), s.userAgentPresetCustom()},
    });
    select_->setLogicalSize({130, 32});
    field_ = new KitInput(this);
    field_->setPlaceholderText(s.userAgentPlaceholder());
    field_->setText(settings.globalUserAgent());
    field_->installEventFilter(this);
    // QLineEdit::setText does not emit textEdited, so the select must be set by hand after the
    // field is filled, here and in followStored.
    showPreset(detectUaPreset(field_->text()));

    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    layout->addWidget(select_);
    layout->addWidget(field_, 1);

    connect(select_, &KitSelect::chosen, this,
            [this](const QVariant& value) { choosePreset(value.toString()); });
    connect(field_, &QLineEdit::textEdited, this, &UserAgentEditor::onTextChanged);
    connect(field_, &QLineEdit::returnPressed, this, &UserAgentEditor::commit);
    connect(&settings, &SettingsProvider::changed, this, &UserAgentEditor::followStored);
}

// The field is a child widget and is still alive in this body, so its text can be read. The
// callback gets copies of the text and the guarded pointer instead of this, so it needs neither
// the editor nor the field when it runs.
UserAgentEditor::~UserAgentEditor() {
    if (!settings_ || field_->text() == settings_->globalUserAgent())
        return;
    commitOnUnmount([settings = settings_, text = field_->text()] {
        if (settings)
            settings->setGlobalUserAgent(text);
    });
}

void UserAgentEditor::showPreset(const QString& key) {
    preset_ = key;
    select_->setValue(key);
    select_->setClosedLabel(closedLabel(LocaleScope::of(this), key));
}

void UserAgentEditor::choosePreset(const QString& key) {
    if (key.isEmpty())
        return;
    showPreset(key);
    // Custom has no text of its own: the field and the stored value stay, and the select shows
    // custom even if the text still equals a preset, until the next edit detects it again.
    if (key == u"custom")
        return;
    const QString text = presetText(key);
    // The field is filled before the store, so that a changed signal raised by the store finds
    // equal texts in followStored and stops there.
    field_->setText(text);
    if (settings_)
        settings_->setGlobalUserAgent(text);
}

void UserAgentEditor::onTextChanged(const QString& text) {
    const QString detected = detectUaPreset(text);
    if (detected != preset_)
        showPreset(detected);
}

void UserAgentEditor::commit() {
    if (settings_)
        settings_->setGlobalUserAgent(field_->text());
}

void UserAgentEditor::followStored() {
    // While the user is in the field its text wins; a stored value arriving now would overwrite
    // half-typed input.
    if (!settings_ || field_->hasFocus())
        return;
    const QString stored = settings_->globalUserAgent();
    if (stored == field_->text())
        return;
    field_->setText(stored);
    showPreset(detectUaPreset(stored));
}

// Only watches: the event is passed on, so the field still does its own focus handling.
bool UserAgentEditor::eventFilter(QObject* watched, QEvent* event) {
    if (watched == field_ && event->type() == QEvent::FocusOut)
        commit();
    return QWidget::eventFilter(watched, event);
}

}  // namespace velmora
