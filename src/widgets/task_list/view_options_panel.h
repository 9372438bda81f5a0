// The popover in which the current status tab's view preferences are set: form, density,
// grouping, sort, display switches and, in the list form, the columns. Every change is written at
// once as the tab's own preferences.
#pragma once

#include "models/view_prefs.h"

#include <QWidget>

#include <optional>
#include <utility>

class QScrollArea;
class QVBoxLayout;

namespace velmora {

class DownloadController;
class KitChip;
class KitSegmentedControl;

class ViewOptionsPanel : public QWidget {
    Q_OBJECT

public:
    // `listWidth` is the list's width now, which decides whether one more column fits.
    ViewOptionsPanel(DownloadController& controller, ViewPrefsStore& store,
                     std::function<double()> listWidth, QWidget* parent = nullptr);

    QString tabKey() const;
    // Writes the tab's own preferences through `change`.
    void apply(const std::function<ViewPrefs(const ViewPrefs&)>& change);
    void tapForm(ViewForm form);
    void tapDensity(ViewDensity density);
    void tapGroupBy(ViewGroupBy groupBy);
    void tapSort(ViewSortKey key);
    void tapShowCompleted();
    void tapProtocolBadges();
    void tapColumn(TaskColumnId id);
    void tapReset();

    // For tests: the controls of the current build.
    KitSegmentedControl* densityControl() const { return density_; }
    bool showsColumns() const { return columnsShown_; }
    QList<KitChip*> chips() const;

    QSize sizeHint() const override;

private:
    void rebuild();
    void relayoutEntry();

    DownloadController& controller_;
    ViewPrefsStore& store_;
    std::function<double()> listWidth_;
    // The width assumed when nobody tells the list's own.
    static constexpr double kDefaultListWidth = 900.0;
    QVBoxLayout* sections_;
    QScrollArea* scroll_;
    KitSegmentedControl* density_ = nullptr;
    bool columnsShown_ = false;
    // What the current build shows; the controller notifies on every progress tick, and a build
    // that would show the same is skipped.
    std::optional<std::pair<QString, ViewPrefs>> shown_;
};

}  // namespace velmora
