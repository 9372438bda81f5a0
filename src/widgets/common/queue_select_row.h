// One queue as a choice: its icon, name and running dot, filled and checked when it is the
// current one, the hover fill fading in. The move-to-queue dialog and the detail panel's queue
// tab list queues with it.
#pragma once

#include "models/queue_group_values.h"
#include "widgets/kit/animation.h"
#include "widgets/kit/icon.h"
#include "widgets/kit/kit_control.h"

namespace velmora {

class QueueSelectRow final : public KitControl {
public:
    QueueSelectRow(const DownloadQueue& queue, bool current, QWidget* parent);

protected:
    QSizeF logicalSizeHint() const override { return {200, 38}; }
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void paintEvent(QPaintEvent*) override;

private:
    QString name_;
    Icon icon_;
    bool running_;
    bool current_;
    KitAnimation fade_{120};
};

}  // namespace velmora
