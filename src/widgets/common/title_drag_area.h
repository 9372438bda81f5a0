// The strip at the top of the main window and the settings view: dragging it moves the window,
// a double click maximizes or restores it. Its child gets pointer events as usual.
#pragma once

#include <QPoint>
#include <QWidget>

#include <memory>
#include <optional>

namespace velmora {

// The four window operations the strip needs.
class WindowDragOps {
public:
    virtual ~WindowDragOps() = default;
    virtual void startDrag(QWidget* window) = 0;
    virtual bool isMaximized(QWidget* window) = 0;
    virtual void maximize(QWidget* window) = 0;
    virtual void restore(QWidget* window) = 0;
};

// Qt's window handle: a system move, and the maximized state of the top-level widget.
WindowDragOps& defaultWindowDragOps();

// Two clicks less than 300 ms apart make a double click; a third quick click starts a new pair.
class DoubleClickDetector {
public:
    static constexpr qint64 kWindowMs = 300;
    // A click at `nowMs` (monotonic); true when it completes a double click.
    bool click(qint64 nowMs);

private:
    // None: as if the last click was long ago.
    std::optional<qint64> last_;
};

class TitleDragArea : public QWidget {
    Q_OBJECT

public:
    explicit TitleDragArea(QWidget* child = nullptr, QWidget* parent = nullptr);

    void setChild(QWidget* child);
    QWidget* child() const { return child_; }
    // Tests put a fake in place of the window's own operations.
    void setWindowOps(WindowDragOps* ops) { ops_ = ops; }

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    QSize sizeHint() const override;

private:
    void toggleMaximize();

    QWidget* child_ = nullptr;
    WindowDragOps* ops_ = &defaultWindowDragOps();
    DoubleClickDetector clicks_;
    std::optional<QPoint> pressAt_;
    bool dragging_ = false;
};

}  // namespace velmora
