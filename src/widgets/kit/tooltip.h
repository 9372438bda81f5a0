// The one tooltip controller. Controls ask it to show a text after their own delay (300 ms for
// task action buttons, 500 ms for cut texts, ...); it keeps at most one pending show and one
// bubble. The bubble is an overlay of the owner's window and never takes the pointer.
#pragma once

#include "base/clock.h"

#include <QObject>
#include <QPointer>
#include <QRect>
#include <QString>

#include <functional>
#include <memory>

class QWidget;

namespace velmora {

struct TooltipRequest {
    QString text;
    // The area the tooltip belongs to, in the owner's coordinates; the whole owner when empty.
    QRect anchor;
    int delayMs = 500;
    // Widest the bubble grows (logical pixels) before it wraps.
    int maxWidth = 320;
};

class TooltipController : public QObject {
    Q_OBJECT

public:
    static TooltipController& instance();

    // Shows the text after the request's delay unless cancelled first; replaces any pending
    // request. A shown bubble of another request goes at once.
    void schedule(QWidget* owner, const TooltipRequest& request);
    // Shows at once.
    void show(QWidget* owner, const TooltipRequest& request);
    // Cancels a pending show and hides the bubble, when they belong to `owner` (any owner when
    // none is given).
    void hide(const QWidget* owner = nullptr);

    bool isShown() const { return bubble_ != nullptr; }
    bool isPending() const { return timer_ && timer_->isActive(); }
    QString shownText() const { return shownText_; }
    const QWidget* owner() const { return owner_; }
    QWidget* bubble() const { return bubble_; }

    // Hover tooltips for a whole widget: shown after `delayMs` over it, hidden when the pointer
    // leaves or presses. `text` is read when the tooltip shows; an empty text shows nothing.
    void attach(QWidget* widget, std::function<QString()> text, int delayMs = 500);
    void detach(QWidget* widget);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    TooltipController() = default;
    void showNow();

    QPointer<QWidget> owner_;
    TooltipRequest pending_;
    std::unique_ptr<Timer> timer_;
    QPointer<QWidget> bubble_;
    QString shownText_;
    struct Attached;
    std::vector<std::shared_ptr<Attached>> attached_;
};

}  // namespace velmora
