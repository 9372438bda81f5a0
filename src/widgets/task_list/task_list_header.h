// The bars above the task list's body: the 36 px header (select-all box, manage toggle, column
// headers, view-options button) and, on the seeding tab, the seeding summary.
#pragma once

#include "i18n/s.h"
#include "widgets/kit/kit_control.h"
#include "widgets/kit/overlay_layer.h"

#include <QList>
#include <QPointer>
#include <QWidget>

namespace velmora {

class DownloadController;
class TaskListView;
class ViewPrefsStore;

// The 22 px button that opens and closes the view options popover.
class ViewOptionsButton : public KitControl {
    Q_OBJECT

public:
    // `listWidth` is the list's width now, which decides whether one more column fits.
    ViewOptionsButton(DownloadController& controller, ViewPrefsStore& store,
                      std::function<double()> listWidth, QWidget* parent = nullptr);
    bool isPanelOpen() const { return entry_ && entry_->isOpen(); }
    void togglePanel();

protected:
    QSizeF logicalSizeHint() const override { return {22, 22}; }
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    DownloadController& controller_;
    ViewPrefsStore& store_;
    std::function<double()> listWidth_;
    QPointer<OverlayEntry> entry_;
};

class TaskListHeader : public QWidget {
    Q_OBJECT

public:
    explicit TaskListHeader(TaskListView& view);

    ViewOptionsButton* viewOptionsButton() const { return options_; }
    // Hit areas in logical pixels, for tests and painting.
    QRectF checkboxRect() const;
    QRectF manageToggleRect() const;
    bool showsManageToggle() const;
    void relayout();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    enum class Part { none, checkbox, manage };
    Part partAt(const QPointF& logical) const;

    TaskListView& view_;
    ViewOptionsButton* options_;
    Part hovered_ = Part::none;
};

// Seeders of every tab: active and queued counts, upload speed and uploaded bytes.
struct SeedingSummary {
    int active = 0;
    int queued = 0;
    qint64 uploadSpeed = 0;
    qint64 uploaded = 0;
};
SeedingSummary seedingSummary(const DownloadController& controller);

class SeedingSummaryBar : public QWidget {
    Q_OBJECT

public:
    explicit SeedingSummaryBar(DownloadController& controller, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    DownloadController& controller_;
};

}  // namespace velmora
