// Pieces of the main window's layout: the draggable dividers, the strip shown while a task is
// boosted, and the overlay that blocks the window while a batch delete runs.
#pragma once

#include "widgets/kit/animation.h"
#include "widgets/kit/kit_style.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

namespace velmora {

class DownloadController;

// ---- divider ------------------------------------------------------------------------------------

struct ResizeHandleColors {
    QColor idle;
    QColor hover;
    QColor drag;
};

// A 7 px hit area with a 1 px line in its middle. Vertical handles report horizontal drag steps,
// horizontal handles vertical ones, in logical pixels (positive right or down).
class ResizeHandle : public QWidget {
    Q_OBJECT

public:
    ResizeHandle(bool horizontal, std::function<ResizeHandleColors(const KitContext&)> colors,
                 QWidget* parent = nullptr);

    void setOnDelta(std::function<void(double)> fn) { onDelta_ = std::move(fn); }
    bool isHovered() const { return hovered_; }
    bool isDragging() const { return dragging_; }

    // The colours of the vertical dividers and of the one above a bottom panel.
    static ResizeHandleColors sideColors(const KitContext& k);
    static ResizeHandleColors bottomColors(const KitContext& k);

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    QColor targetColor(const KitContext& k) const;
    void stateChanged();

    bool horizontal_;
    std::function<ResizeHandleColors(const KitContext&)> colors_;
    std::function<void(double)> onDelta_;
    bool hovered_ = false;
    bool dragging_ = false;
    QPointF lastGlobal_;
    KitAnimation fade_{120, 1.0};
    std::optional<QColor> from_;
};

// ---- boost banner -------------------------------------------------------------------------------

class BoostBanner : public QWidget {
    Q_OBJECT

public:
    explicit BoostBanner(DownloadController& controller, QWidget* parent = nullptr);

    // Follows the controller: shown while the boosted task is in the list.
    void refresh();
    bool isShown() const { return shown_; }
    QRectF cancelRect() const;

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    DownloadController& controller_;
    bool shown_ = false;
    QString fileName_;
    qint64 pausedCount_ = 0;
};

// ---- batch-delete overlay -----------------------------------------------------------------------

// Covers the whole window while a batch delete runs, takes every pointer event and shows the
// progress of the engine's confirmations. The bar only moves forward.
class BatchDeleteOverlay : public QWidget {
    Q_OBJECT

public:
    static constexpr int kFinishDelayMs = 500;

    explicit BatchDeleteOverlay(DownloadController& controller, QWidget* parent = nullptr);

    bool isOverlayVisible() const { return visible_; }
    bool isFinishing() const { return finishing_; }
    // The bar's value, 0..1.
    double barValue() const;
    // Runs when a batch ends without every confirmation (the controller gave up waiting).
    void setOnGaveUp(std::function<void()> fn) { onGaveUp_ = std::move(fn); }

    // The fraction of confirmations; 0 while the total is below 1.
    static double fraction(qint64 done, qint64 total);
    // How long the bar takes to move forward by `distance`.
    static int driveDurationMs(double distance);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

private:
    void onControllerChanged();
    void startAnimation();
    void driveTo(double target);
    void setShown(bool shown);

    DownloadController& controller_;
    bool visible_ = false;
    bool finishing_ = false;
    bool wasDeleting_ = false;
    // The bar runs from `from_` to `to_` along the animation's curve.
    KitAnimation anim_{200};
    double from_ = 0;
    double to_ = 0;
    std::function<void()> onGaveUp_;
};

}  // namespace velmora
