// The resolved-page browser: walk the page's folders, search, filter by extension, tick files,
// name the group, choose the folder and shared options, and start the group now or later. It is
// a plain widget, so the main window's dialog and other windows can hold it; the caller decides
// what the submission becomes and what leaving means.
#pragma once

#include "models/manifest_select_state.h"

#include <QPointer>
#include <QWidget>

#include <functional>

namespace velmora {

class ManifestAdvancedPanel;
class ManifestBreadcrumbBar;
class ManifestBrowseList;
class ManifestFooterBar;
class ManifestSummaryHeader;
class ManifestToolbar;
class OverlayEntry;

class ManifestSelectView : public QWidget {
    Q_OBJECT

public:
    struct Options {
        std::function<void(const ManifestGroupSubmission&)> onSubmit;
        std::function<void()> onCancel;
        // A close icon in the header that leaves like cancel.
        bool showClose = false;
    };

    ManifestSelectView(ManifestSelectInput input, FilePicker& picker, Options options,
                       QWidget* parent = nullptr);
    ~ManifestSelectView() override;

    ManifestSelectState* state() const { return state_; }
    QSize sizeHint() const override;

    // Opens the queue menu of the later or start button (or submits when there are no queues).
    void showQueueMenu(QWidget* anchor, bool later);

    ManifestSummaryHeader* header() const { return header_; }
    ManifestToolbar* toolbar() const { return toolbar_; }
    ManifestBreadcrumbBar* breadcrumb() const { return breadcrumb_; }
    ManifestBrowseList* list() const { return list_; }
    ManifestAdvancedPanel* advanced() const { return advanced_; }
    ManifestFooterBar* footer() const { return footer_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void refresh();
    void showCrumbMenu(QWidget* anchor, const QList<ManifestCrumbSegment>& hidden);
    QString queueName() const;
    bool textFieldFocused() const;

    ManifestSelectState* state_;
    Options options_;
    ManifestSummaryHeader* header_ = nullptr;
    ManifestToolbar* toolbar_ = nullptr;
    ManifestBreadcrumbBar* breadcrumb_ = nullptr;
    ManifestBrowseList* list_ = nullptr;
    ManifestAdvancedPanel* advanced_ = nullptr;
    ManifestFooterBar* footer_ = nullptr;

    // What the shown rows were made from; typing a group name does not rebuild them.
    struct RowsKey {
        QString cwd;
        ManifestExtFilter filter;
        QString search;
        ManifestIdSet selected;
        ManifestSortKey sort = ManifestSortKey::name;
        bool operator==(const RowsKey&) const = default;
    };
    std::optional<RowsKey> shownRows_;
};

// The browser in a modal dialog of the window of `context` (at most 780 × 620). A submission
// sends one CreateTaskGroup; `done(true)` then, `done(false)` when it was left.
OverlayEntry* showManifestSelectDialog(QWidget* context, ManifestSelectInput input,
                                       std::function<void(bool created)> done,
                                       FilePicker* picker = nullptr);

}  // namespace velmora
