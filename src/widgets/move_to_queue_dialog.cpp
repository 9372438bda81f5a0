/*
 * Shows the controller's queues as rows and moves one task to the queue that is tapped. The rows
 * are made once, from the queues present when the dialog is built, and each carries its target id
 * in its callback. A tap calls the controller if there is something to move and closes the dialog
 * either way.
 */
#include "widgets/move_to_queue_dialog.h"

#include "i18n/locale_scope.h"
#include "models/download_controller.h"
#include "widgets/kit/animation.h"
#include "widgets/kit/icon.h"
#include "widgets/sidebar/sidebar_logic.h"

namespace velmora {

namespace {

// Paints one queue: icon, name, a dot for its running state and a check mark when the task is
// already in it. Hovering fades a background in and out by repainting on each tick; the current
// row keeps its accent background instead.
class MoveTargetRow final : public KitControl {
public:
    MoveTargetRow(const DownloadQueue& queue, bool current, QWidget* parent)
        : KitControl(parent),
          name_(queueDisplayName(LocaleScope::of(parent), queue)),
          icon_(queueIconName(queue.queueId)),
          running_(queue.running),
          current_(current) {
        fade_.setOnTick([this] { update(); });
        // The row type is local to this file, so these dynamic properties let other code read the
        // queue and the flag from a plain QWidget.
        setProperty("queueId", queue.queueId);
        setProperty("current", current);
    }

protected:
    QSizeF logicalSizeHint() const override { return {200, 38}; }
    void enterEvent(QEnterEvent* event) override {
        fade_.forward();
        KitControl::enterEvent(event);
    }
    void leaveEvent(QEvent* event) override {
        fade_.reverse();
        KitControl::leaveEvent(event);
    }
    void paintEvent(QPaintEvent*) override {
        KitPaint p(this);
        if (!p)
            return;
        const KitContext& k = p.kit();
        const QColor bg =
            current_ ? k.colors.accentBackground()
                     : mixColors(QColor(Qt::transparent), k.colors.elementHover(), fade_.value());
        paintRoundedRect(*p, p.rect, k.metrics.brMd(), bg);
        paintFocusRing(*p, p.rect, k.metrics.brMd());
        const double h = p.rect.height();
        icon_.paint(*p, QRectF(10, 0, 16, h), 15,
                    current_ ? k.colors.accent() : k.colors.textSecondary());
        // `right` is the edge still free, moved left as each mark is placed, and the name gets
        // what remains. In a row 380 wide it starts at 370; the check mark takes it to 346 and the
        // dot to 332, leaving 296 for the name. Without the check mark the name gets 320.
        double right = p.rect.width() - 10;
        if (current_) {
            Icon("check").paint(*p, QRectF(right - 16, 0, 16, h), 14, k.colors.accent());
            right -= 24;
        }
        p->setPen(Qt::NoPen);
        p->setBrush(running_ ? status_colors::green : k.colors.textMuted());
        p->drawEllipse(QPointF(right - 3, h / 2), 3, 3);
        right -= 14;
        drawElidedText(*p, QRectF(36, 0, right - 36, h), name_,
                       kitFont(this, 13, current_ ? QFont::Medium : QFont::Normal),
                       current_ ? k.colors.accent() : k.colors.textPrimary());
    }

private:
    QString name_;
    Icon icon_;
    bool running_;
    bool current_;
    KitAnimation fade_{120};
};

}  // namespace

MoveToQueueDialog::MoveToQueueDialog(DownloadController& controller, const DownloadTask& task,
                                     QWidget* parent)
    : KitDialog(LocaleScope::of(parent).moveToQueueAction(), QString(), parent) {
    const S s = LocaleScope::of(parent);
    auto* name = new KitLabel(QString(), 13, QFont::Normal, kit_colors::textSecondary, this);
    // Set before the text, so a file name that looks like markup is shown as written.
    name->setTextFormat(Qt::PlainText);
    name->setText(name->fontMetrics().elidedText(task.fileName(), Qt::ElideRight, 352));
    body()->addSpacing(6);
    body()->addWidget(name);
    body()->addSpacing(12);
    // Ids are copied and the controller is held weakly, because a row may be tapped long after the
    // references passed in have ended.
    QPointer<DownloadController> c = &controller;
    const QString taskId = task.id();
    const QString from = task.queueId();
    for (const DownloadQueue& queue : controller.queues()) {
        auto* row = new MoveTargetRow(queue, queue.queueId == from, this);
        row->setOnActivate([this, c, taskId, from, to = queue.queueId] {
            // Tapping the row of the task's own queue only closes the dialog. `from` is the queue
            // at the time of opening and is not read again.
            if (c && to != from)
                c->moveTaskToQueue(taskId, to);
            close();
        });
        body()->addWidget(row);
        body()->addSpacing(2);
        rows_.append(row);
    }
    auto* cancel = addAction(KitButtonVariant::outline, s.cancel());
    cancel->setOnClicked([this] { close(); });
}

MoveToQueueDialog* showMoveToQueueDialog(QWidget* context, DownloadController& controller,
                                         const DownloadTask& task) {
    auto* dialog = new MoveToQueueDialog(controller, task, context);
    dialog->show(context, DialogOptions{.width = 400});
    return dialog;
}

}  // namespace velmora
