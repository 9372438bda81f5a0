// The plugins tab: the developer switch, installs from a zip or a development folder, the
// installed plugins with their switches, and the plugin market; each operation's outcome shows
// as a toast.
#pragma once

#include "bindings/messages.h"
#include "widgets/plugins/plugin_logic.h"

#include <QPointer>
#include <QWidget>

#include <functional>

class QVBoxLayout;

namespace velmora {

class FilePicker;
class KitButton;
class KitInput;
class PluginProvider;

// Packages over this size are refused before they are read.
constexpr qint64 kPluginZipMaxBytes = 64LL * 1024 * 1024;

// The developer-mode switch: one value for the whole run, off at start, never stored.
bool pluginDeveloperMode();
void setPluginDeveloperMode(bool on);

// A framed row that reports clicks on itself (not on its buttons).
class PluginFrame : public QWidget {
    Q_OBJECT

public:
    explicit PluginFrame(QWidget* parent = nullptr);
    std::function<void()> onClick;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
};

class PluginListView : public QWidget {
    Q_OBJECT

public:
    PluginListView(PluginProvider& provider, FilePicker& picker,
                   std::function<void()> onOpenComponents, QWidget* parent = nullptr);

    void pickZip();
    void pickDevDir();
    void installDevDir();
    const QString& devDir() const { return devFolder_.folder(); }
    void setSearch(const QString& text);
    void showMore();

    KitInput* searchBox() const { return search_; }
    // The market cards' install buttons, in shown order; the plugin cards' switches likewise.
    QList<KitButton*> marketButtons() const;
    QList<class KitSwitch*> pluginSwitches() const;
    QList<PluginFrame*> pluginCards() const;
    QList<PluginFrame*> marketCards() const;
    KitButton* showMoreButton() const { return showMore_; }
    // Every text shown by the page's labels and buttons.
    QStringList shownTexts() const;

private:
    void onProviderChanged();
    void rebuild();
    void buildInstallArea();
    void buildPlugins();
    void buildMarket();
    QWidget* pluginCard(const bindings::PluginInfoSignal& plugin);
    QWidget* marketCard(const bindings::MarketEntrySignal& entry, bool installed);
    void installMarketEntry(const bindings::MarketEntrySignal& entry);
    void confirmUninstall(const bindings::PluginInfoSignal& plugin);
    void showDepsReminder(const QStringList& missing);
    // Asks before a plugin runs; `onAgreed` switches it on (or installs it first).
    void askConsent(const QString& name, const QStringList& permissions, const QString& confirm,
                    std::function<void()> onAgreed);
    // Plugins just installed that wait for consent get the question once the list shows them.
    void askPendingConsents();

    PluginProvider& provider_;
    FilePicker& picker_;
    std::function<void()> onOpenComponents_;
    bool pickingZip_ = false;
    bool pickingDir_ = false;
    DevFolderInstall devFolder_;
    QString searchText_;
    int shownCount_;
    int recordedSeq_;
    // Market entries that were asked to install and whose result has not come.
    QSet<QString> installing_;
    // Installed by this page and not yet asked about; market installs with what the user agreed
    // to before installing.
    QSet<QString> consentPending_;
    QHash<QString, QStringList> marketAgreed_;
    QVBoxLayout* installBox_;
    QVBoxLayout* pluginsBox_;
    QVBoxLayout* marketBox_;
    KitInput* search_ = nullptr;
    KitButton* showMore_ = nullptr;
};

}  // namespace velmora
