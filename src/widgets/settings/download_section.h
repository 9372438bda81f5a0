// The download settings: save folder, behaviour, connections, retries, the default user agent
// and the file-manager command, and the per-site logins. Each control writes its one setting
// when it changes; multi-node CDN downloading asks before it turns a system or manual proxy off.
#pragma once

#include <QPointer>
#include <QWidget>

#include <functional>
#include <vector>

namespace velmora {

class DirPickerField;
class DownloadController;
class FilePicker;
class KitButton;
class KitInput;
class KitLabel;
class KitSelect;
class KitSwitch;
class NumberSelector;
class SettingRow;
class SettingsProvider;
class ThreadSelector;

// A number typed into a field, stored on every change and on Enter; the field takes the stored
// value when that reads as another number.
class SettingsNumberInput : public QWidget {
    Q_OBJECT

public:
    SettingsNumberInput(const QString& unit, std::function<qint64()> stored,
                        std::function<void(const QString&)> commit, QWidget* parent = nullptr);
    KitInput* field() const { return field_; }
    void resync();

private:
    KitInput* field_;
    std::function<qint64()> stored_;
};

// The free-text command the engine runs to show a file: stored on Enter, on focus loss and when
// the field goes away with an edit.
class FileManagerCommandInput : public QWidget {
    Q_OBJECT

public:
    explicit FileManagerCommandInput(SettingsProvider& settings, QWidget* parent = nullptr);
    ~FileManagerCommandInput() override;
    KitInput* field() const { return field_; }
    void resync();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void commit();
    QPointer<SettingsProvider> settings_;
    KitInput* field_;
};

class DownloadContent : public QWidget {
    Q_OBJECT

public:
    DownloadContent(SettingsProvider& settings, DownloadController* controller, FilePicker& picker,
                    QWidget* parent = nullptr);

    // The shown row with a title; nullptr when absent or hidden. For tests.
    SettingRow* row(const QString& title) const;
    KitSwitch* cdnSwitch() const { return cdnSwitch_; }
    KitSelect* queueSelect() const { return queueSelect_; }
    SettingsNumberInput* speedLimitInput() const { return speedInput_; }
    SettingsNumberInput* retryDelayInput() const { return delayInput_; }
    FileManagerCommandInput* commandInput() const { return commandInput_; }
    KitButton* connPolicyClearButton() const { return connClear_; }
    KitLabel* connPolicyLabel() const { return connLabel_; }
    DirPickerField* saveDirField() const { return saveDir_; }
    ThreadSelector* segmentSelector() const { return segments_; }

    // What the CDN switch does when toggled.
    void changeCdnMulti(bool on);
    void pickSaveDir();

private:
    struct Bound {
        SettingRow* row;
        std::function<void()> refresh;
        std::function<bool()> shown;
    };
    SettingRow* addRow(const QString& title, const QString& desc, QWidget* control, bool stacked,
                       std::function<void()> refresh, std::function<bool()> shown = {});
    SettingRow* addSwitch(const QString& title, const QString& desc, std::function<bool()> value,
                          std::function<void(bool)> onChange, std::function<bool()> shown = {},
                          KitSwitch** out = nullptr);
    void refresh();
    void refreshQueues();

    SettingsProvider& settings_;
    QPointer<DownloadController> controller_;
    FilePicker& picker_;
    std::vector<Bound> rows_;
    bool picking_ = false;
    DirPickerField* saveDir_ = nullptr;
    KitSwitch* cdnSwitch_ = nullptr;
    KitSelect* queueSelect_ = nullptr;
    ThreadSelector* segments_ = nullptr;
    int segmentsRevision_ = 0;
    SettingsNumberInput* speedInput_ = nullptr;
    SettingsNumberInput* delayInput_ = nullptr;
    FileManagerCommandInput* commandInput_ = nullptr;
    KitButton* connClear_ = nullptr;
    KitLabel* connLabel_ = nullptr;
};

}  // namespace velmora
