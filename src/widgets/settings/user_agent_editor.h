// The default user agent of all downloads: a preset select beside a free text field. A preset is
// stored at once; typed text on Enter, on focus loss, and when the editor goes away.
#pragma once

#include <QPointer>
#include <QWidget>

namespace velmora {

class KitInput;
class KitSelect;
class SettingsProvider;

class UserAgentEditor : public QWidget {
    Q_OBJECT

public:
    explicit UserAgentEditor(SettingsProvider& settings, QWidget* parent = nullptr);
    ~UserAgentEditor() override;

    KitSelect* select() const { return select_; }
    KitInput* field() const { return field_; }
    const QString& selectedPreset() const { return preset_; }

    void choosePreset(const QString& key);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void onTextChanged(const QString& text);
    void commit();
    void followStored();
    void showPreset(const QString& key);

    QPointer<SettingsProvider> settings_;
    KitSelect* select_;
    KitInput* field_;
    QString preset_;
};

}  // namespace velmora
