// The plugin detail dialog and the plugin settings form.
#pragma once

#include "bindings/messages.h"

#include <QMap>
#include <QPointer>
#include <QWidget>

#include <optional>

class QVBoxLayout;

namespace velmora {

class FilePicker;
class KitButton;
class KitDialog;
class PluginProvider;

// Manifest and market texts are shown as written: no label under `root` reads markup.
void showPlainTextOnly(QWidget* root);

// What the detail dialog shows, from an installed plugin or a market entry.
struct PluginDetail {
    QString description, homepage, identity, name;
    QStringList permissions;
    QString version, author, minAppVersion, publishTime;
    int settingsCount = 0;
    QStringList tags;
    std::optional<QString> yankedLabel;

    static PluginDetail of(const bindings::PluginInfoSignal& plugin);
    static PluginDetail of(const bindings::MarketEntrySignal& entry,
                           std::optional<QString> yankedLabel);
};

KitDialog* showPluginDetailDialog(QWidget* context, const PluginDetail& detail);

// The form built from the settings an installed plugin declares; it saves through the provider
// and closes when the engine reports success.
class PluginSettingForm : public QWidget {
    Q_OBJECT

public:
    PluginSettingForm(bindings::PluginInfoSignal plugin, PluginProvider& provider,
                      FilePicker& picker, QWidget* parent = nullptr);

    const QList<bindings::ConfigEntry>& values() const { return values_; }
    QString value(const QString& key) const;
    void setValue(const QString& key, const QString& value);
    void submit();
    bool isSaving() const { return saving_; }
    const QMap<QString, QString>& fieldErrors() const { return errors_; }
    const std::optional<QString>& generalError() const { return generalError_; }
    // The error label under a field, when it shows one.
    QString shownFieldError(const QString& key) const;
    KitButton* saveButton() const { return save_; }
    KitButton* cancelButton() const { return cancel_; }
    // Closes the dialog holding the form (set by the dialog).
    std::function<void()> onClose;

private:
    void onProviderChanged();
    void rebuildRows();
    QWidget* buildInput(const bindings::SettingFieldSignal& field);
    void refreshButtons();

    bindings::PluginInfoSignal plugin_;
    PluginProvider& provider_;
    FilePicker& picker_;
    QList<bindings::ConfigEntry> values_;
    QMap<QString, QString> errors_;
    std::optional<QString> generalError_;
    bool saving_ = false;
    int recordedSeq_ = -1;
    QVBoxLayout* rows_;
    QMap<QString, QPointer<QWidget>> errorLabels_;
    QPointer<QWidget> generalBox_;
    KitButton* save_;
    KitButton* cancel_;
};

KitDialog* showPluginSettingsDialog(QWidget* context, const bindings::PluginInfoSignal& plugin,
                                    PluginProvider& provider);
// Tests hand in their own picker.
KitDialog* showPluginSettingsDialog(QWidget* context, const bindings::PluginInfoSignal& plugin,
                                    PluginProvider& provider, FilePicker& picker);

}  // namespace velmora
