// The detail panel of the selected task, beside or below the task list: header bar, file header,
// four tabs (general, queue, log, advanced) and the general tab's actions footer. It follows the
// controller in place; the shown tab survives a move of the panel and a different task opens the
// general tab.
#pragma once

#include "base/clock.h"
#include "models/screen_links.h"

#include <QPointer>
#include <QWidget>

#include <memory>
#include <optional>

class QVBoxLayout;

namespace velmora {

class DownloadController;
class DownloadTask;
class InfoRowList;
class KitButton;
class ProgressSection;
class RssProvider;

// What a window's task panel remembers across its rebuilds and moves.
struct DetailPanelMemory {
    int tab = 0;
    std::optional<QString> lastTaskId;
};

enum DetailTab { kTabGeneral = 0, kTabQueue = 1, kTabLog = 2, kTabAdvanced = 3 };

class DetailPanel final : public QWidget {
    Q_OBJECT

public:
    DetailPanel(const DetailPanelArgs& args, std::shared_ptr<DetailPanelMemory> memory,
                QWidget* parent);
    ~DetailPanel() override;

    int currentTab() const { return memory_->tab; }
    void selectTab(int tab);

    // Parts of what is shown, for tests.
    bool showsHint() const;
    ProgressSection* progress() const { return progress_; }
    InfoRowList* fields() const { return fields_; }
    InfoRowList* tabRows() const { return tabRows_; }
    KitButton* primaryButton() const { return primary_; }
    KitButton* deleteButton() const { return delete_; }
    KitButton* folderButton() const { return folder_; }
    KitButton* copyLinkButton() const { return copyLink_; }
    KitButton* ignorePluginButton() const { return ignorePlugin_; }
    KitButton* queuePauseButton() const { return queuePause_; }
    QList<QWidget*> queueRows() const { return queueRows_; }
    QWidget* footer() const { return footer_; }
    QWidget* tabContent() const { return tabContent_; }
    QString statusText() const;
    bool pluginTickerActive() const;
    bool seedTickerActive() const;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    void refresh();
    void buildBody(const DownloadTask& task);
    void buildTab(const DownloadTask& task);
    void updateTab(const DownloadTask& task);
    QWidget* buildGeneralTab(const DownloadTask& task);
    QWidget* buildFooter(const DownloadTask& task);
    QWidget* buildQueueTab(const DownloadTask& task);
    QWidget* buildRowsTab(const DownloadTask& task, bool log);
    void updateGeneral(const DownloadTask& task);
    void syncTicker(std::unique_ptr<Timer>& ticker, bool run);
    // The text that changes when the shown tab must be built anew rather than updated.
    QString tabShape(const DownloadTask& task) const;

    DetailPanelArgs args_;
    std::shared_ptr<DetailPanelMemory> memory_;
    QPointer<DownloadController> controller_;
    QVBoxLayout* bodyLayout_ = nullptr;
    QWidget* body_ = nullptr;
    QVBoxLayout* tabLayout_ = nullptr;
    QWidget* tabContent_ = nullptr;
    QString builtTaskId_;
    QString builtShape_;
    bool showingHint_ = false;

    class FileHeader* header_ = nullptr;
    class DetailTabBar* tabBar_ = nullptr;
    ProgressSection* progress_ = nullptr;
    InfoRowList* errorRows_ = nullptr;
    InfoRowList* fields_ = nullptr;
    InfoRowList* tabRows_ = nullptr;
    KitButton* primary_ = nullptr;
    KitButton* delete_ = nullptr;
    KitButton* folder_ = nullptr;
    KitButton* copyLink_ = nullptr;
    KitButton* ignorePlugin_ = nullptr;
    KitButton* queuePause_ = nullptr;
    QList<QWidget*> queueRows_;
    QWidget* footer_ = nullptr;

    std::unique_ptr<Timer> pluginTicker_;
    std::unique_ptr<Timer> seedTicker_;
};

// The rows of the general tab under the progress section; `context` opens dialogs and toasts.
QList<struct InfoRowSpec> generalFieldRows(QWidget* context, DownloadController& controller,
                                           RssProvider* rss, const DownloadTask& task);
// The rows of the advanced tab.
QList<struct InfoRowSpec> advancedRows(QWidget* context, DownloadController& controller,
                                       const DownloadTask& task);

// Fills `makeDetailPanel` and `makeGroupDetailPanel`; each window keeps its own tab memory.
void installDetailPanelLinks(HomeLinks& links);

}  // namespace velmora
