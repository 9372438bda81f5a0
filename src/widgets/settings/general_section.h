// The general settings: start-up and tray, system integration, the main window's sidebar sections
// and title-bar buttons, and the file categories. Every switch writes one setting at once.
#pragma once

#include <QWidget>

#include <functional>
#include <vector>

namespace velmora {

struct HomeLinks;
class KitSwitch;
class SettingRow;
class SettingsProvider;

class GeneralContent : public QWidget {
    Q_OBJECT

public:
    GeneralContent(SettingsProvider& settings, const HomeLinks& links, QWidget* parent = nullptr);

    // The row with a title, for tests; nullptr when it is not there or hidden.
    SettingRow* row(const QString& title) const;
    KitSwitch* switchOf(const QString& title) const;

private:
    struct Bound {
        SettingRow* row;
        KitSwitch* control;
        std::function<bool()> value;
    };
    SettingRow* addSwitch(const QString& title, const QString& desc, std::function<bool()> value,
                          std::function<void(bool)> onChange);
    void refresh();
    void changeAutoStartup(bool on);

    SettingsProvider& settings_;
    const HomeLinks& links_;
    std::vector<Bound> rows_;
    SettingRow* activeOnlyRow_ = nullptr;
};

}  // namespace velmora
