// The left column of the main window: status tabs, queues, RSS sources, file categories and
// devices, each entry with a live count, their menus, and the update footer at the bottom. The
// entries set the task list's filters on the controller; RSS entries switch the content area to
// a source's items.
#pragma once

#include "widgets/kit/kit_control.h"
#include "widgets/sidebar/sidebar_logic.h"

#include <QPointer>
#include <QWidget>

#include <functional>

class QScrollArea;
class QVBoxLayout;

namespace velmora {

class DownloadController;
struct HomeLinks;
class RssProvider;
class SettingsProvider;

// One entry row: hover, tap and secondary tap; what it draws is read when it paints.
class SidebarRow : public KitControl {
    Q_OBJECT

public:
    explicit SidebarRow(QWidget* parent = nullptr);
    std::function<void(const QPoint& globalPos)> onSecondaryTap;
    // The row's name for tests ("status:paused", "queue:main", ...).
    QString key;

protected:
    QSizeF logicalSizeHint() const override { return {200, 32}; }
    void mouseReleaseEvent(QMouseEvent* event) override;
};

class Sidebar : public QWidget {
    Q_OBJECT

public:
    // `links` are the window's; the sidebar reads them each time it needs one.
    Sidebar(DownloadController& controller, SettingsProvider& settings, RssProvider& rss,
            const HomeLinks& links, QWidget* parent = nullptr);
    ~Sidebar() override;

    // The row with a key, for tests and screenshots; nullptr when it is not shown.
    SidebarRow* row(const QString& key) const;
    QStringList rowKeys() const;

    // Runs the action after leaving the RSS view.
    void selectTaskView(const std::function<void()>& action);
    // A tap on a queue entry; on the one drawn selected it shows every queue again.
    void chooseQueue(const QString& queueId);

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void refresh();
    void rebuild();
    QString structureKey() const;
    bool rssActive() const;
    void syncFilters();
    void onDeviceRosterChanged();

    // Section builders.
    void addStatusSection(QVBoxLayout* layout);
    void addQueueSection(QVBoxLayout* layout);
    void addRssSection(QVBoxLayout* layout);
    void addCategorySection(QVBoxLayout* layout);
    void addDeviceSection(QVBoxLayout* layout);
    void addSectionHeader(QVBoxLayout* layout, const QString& key, const QString& title,
                          void (SettingsProvider::*hide)(bool),
                          std::optional<bool> expanded = std::nullopt,
                          void (SettingsProvider::*setExpanded)(bool) = nullptr,
                          std::function<void()> onAdd = nullptr);

    // Menus and dialogs.
    void showQueueMenu(const QString& queueId, const QPoint& at);
    void showRssMenu(const QString& sourceId, const QPoint& at);
    void showCategoryMenu(const QString& categoryId, const QPoint& at);
    void showCreateQueueDialog();
    void showDeleteQueueDialog(const QString& queueId);
    void showDeleteRssDialog(const QString& sourceId);
    void toggleQueue(const QString& queueId);

    DownloadController& controller_;
    SettingsProvider& settings_;
    RssProvider& rss_;
    const HomeLinks& links_;
    QWidget* dragStrip_;
    QScrollArea* scroll_;
    QString shownKey_;
    QList<QPointer<SidebarRow>> rows_;
    FrameCoalescer filterSync_;
};

}  // namespace velmora
