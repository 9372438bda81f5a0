// The detail panel of the selected task group: summary, an overview tab (progress figures,
// member counts, sparkline, actions and fields) and a members tab whose rows open a member's own
// panel. It follows the controller in place.
#pragma once

#include "models/list_entity.h"
#include "models/screen_links.h"

#include <QPointer>
#include <QWidget>

class QVBoxLayout;

namespace velmora {

class DetailTabBar;
class DownloadController;
class InfoRowList;
class KitButton;
struct KitContext;

class GroupDetailPanel final : public QWidget {
    Q_OBJECT

public:
    GroupDetailPanel(const DetailPanelArgs& args, QWidget* parent);

    int currentTab() const { return tab_; }
    void selectTab(int tab);

    // Parts of what is shown, for tests.
    bool showsHint() const { return showingHint_; }
    QString countsLine() const;
    // Taps the counts line as a pointer would.
    void tapCountsLine();
    QList<QWidget*> memberRows() const { return memberRows_; }
    KitButton* mainButton() const { return main_; }
    KitButton* retryButton() const { return retry_; }
    KitButton* folderButton() const { return folder_; }
    InfoRowList* fields() const { return fields_; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    void refresh();
    void build(const GroupEntity& group);
    QString shape(const GroupEntity& group) const;

    DetailPanelArgs args_;
    QPointer<DownloadController> controller_;
    int tab_ = 0;
    bool showingHint_ = false;
    QString builtShape_;
    QVBoxLayout* bodyLayout_ = nullptr;
    class GroupSummary* summary_ = nullptr;
    DetailTabBar* tabBar_ = nullptr;
    class GroupProgressBlock* progress_ = nullptr;
    InfoRowList* fields_ = nullptr;
    KitButton* main_ = nullptr;
    KitButton* retry_ = nullptr;
    KitButton* folder_ = nullptr;
    QList<QWidget*> memberRows_;
};

// The counts line: the parts of the task list's group row joined with " · ".
QString groupCountsText(const S& s, const GroupEntity& group, const KitContext& k);
// The status line: the speed and remaining time of the active members, or the status label
// while they move slower than 1 B/s; then the number of items.
QString groupStatusLine(const S& s, const GroupEntity& group);

}  // namespace velmora
