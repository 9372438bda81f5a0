/*
 * Paints a selectable queue row from values taken out of the queue at construction, so a later
 * change of the queue needs a new row. Pointer entry and exit run the fade forwards and backwards,
 * and each tick repaints the row with the new hover strength.
 */
#include "widgets/common/queue_select_row.h"

#include "i18n/locale_scope.h"
#include "widgets/kit/kit_style.h"
#include "widgets/sidebar/sidebar_logic.h"

namespace velmora {

QueueSelectRow::QueueSelectRow(const DownloadQueue& queue, bool current, QWidget* parent)
    : KitControl(parent),
      name_(queueDisplayName(LocaleScope::of(parent), queue)),
      icon_(queueIconName(queue.queueId)),
      running_(queue.running),
      current_(current) {
    fade_.setOnTick([this] { update(); });
    setProperty("queueId", queue.queueId);
    setProperty("current", current);
}

void QueueSelectRow::enterEvent(QEnterEvent* event) {
    fade_.forward();
    KitControl::enterEvent(event);
}

void QueueSelectRow::leaveEvent(QEvent* event) {
    fade_.reverse();
    KitControl::leaveEvent(event);
}

void QueueSelectRow::paintEvent(QPaintEvent*) {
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
    // `right` moves left past each item, and the name gets what remains. At width 200, a current
    // row has its check at 174 to 190, its dot centred at 163 and its name from 36 to 152; without
    // the check the name reaches 176.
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

}  // namespace velmora
