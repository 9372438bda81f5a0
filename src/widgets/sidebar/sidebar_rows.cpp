// The sidebar's entry rows and what they paint.
#include "widgets/sidebar/sidebar_rows.h"

#include "i18n/locale_scope.h"
#include "models/download_controller.h"
#include "models/queue_group_values.h"
#include "models/rss_provider.h"
#include "widgets/kit/icon.h"
#include "widgets/kit/kit_select.h"
#include "widgets/kit/kit_surface.h"
#include "widgets/kit/tooltip.h"
#include "widgets/sidebar/sidebar_logic.h"

#include <QMouseEvent>

#include <cmath>

namespace velmora {

namespace {

// These sizes are logical units. Paint code uses them as they are, while code that places child
// widgets multiplies them by kitScale first.
constexpr double kRowHeight = 32;
constexpr double kRowInsetX = 8;
constexpr double kGlyphPx = 15;
constexpr double kLabelPx = 13;
constexpr double kSideMargin = 8;

// The UI fonts' digits are of one width already, so counts line up as tabular figures.
QFont countFont(const QWidget* w, bool selected) {
    return kitFont(w, 11.5, selected ? QFont::Medium : QFont::Normal);
}

// The row box inside the sidebar's margins.
QRectF rowBox(const QRectF& rect) {
    // Code that needs only the horizontal edge passes a rect of height 0. The 1 px trims then give
    // a height of -2, which does no harm because such callers read nothing but right().
    return rect.adjusted(kSideMargin, 1, -kSideMargin, -1);
}

// Selection wins over hover, so a selected row looks the same with the pointer on it. A row that
// is neither gets no background at all.
void paintRowBackground(QPainter& p, const KitContext& k, const QRectF& box, bool selected,
                        bool hovered) {
    if (selected)
        paintRoundedRect(p, box, k.metrics.brMd(), k.colors.accentBackground());
    else if (hovered)
        paintRoundedRect(p, box, k.metrics.brMd(), k.colors.elementHover());
}

// The hollow form takes its stroke colour from fill and ignores ring.
void paintDot(QPainter& p, const QPointF& center, const QColor& fill, const QColor& ring,
              bool hollow = false) {
    const QRectF r(center.x() - 3, center.y() - 3, 6, 6);
    if (hollow) {
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(fill, 1.2));
        // The 1.2 px stroke is centred on the outline, so insetting by half of it, 0.6, keeps the
        // outer edge on the same 6 px circle: 4.8 across for the outline plus 0.6 on each side.
        p.drawEllipse(r.adjusted(0.6, 0.6, -0.6, -0.6));
        return;
    }
    // The ring is also centred on the outline and covers the fill's edge. With a 6 px circle and a
    // 1.5 px pen, 4.5 px of fill stays visible and the whole dot measures 7.5 px.
    p.setPen(QPen(ring, 1.5));
    p.setBrush(fill);
    p.drawEllipse(r);
}

}  // namespace

// ---- row base -----------------------------------------------------------------------------------

SidebarRow::SidebarRow(QWidget* parent) : KitControl(parent) {
    // A row takes keyboard focus neither by Tab nor by a click, so clicking an entry leaves the
    // focus where it was.
    setFocusPolicy(Qt::NoFocus);
}

// A right-button release is consumed here even when no handler is set, so KitControl does not see
// it. Other buttons go on to the base class.
void SidebarRow::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::RightButton) {
        if (onSecondaryTap)
            onSecondaryTap(event->globalPosition().toPoint());
        event->accept();
        return;
    }
    KitControl::mouseReleaseEvent(event);
}

// ---- entry rows ---------------------------------------------------------------------------------

NavRow::NavRow(std::function<NavData()> data, QWidget* parent)
    : SidebarRow(parent), data_(std::move(data)) {}

// The data callback runs on each paint, so it must be non-empty and cheap. The glyph is placed
// from the left, the count from the right, and the label gets the width left between them.
void NavRow::paintEvent(QPaintEvent*) {
    KitPaint p(this);
    if (!p)
        return;
    const KitContext& k = p.kit();
    const NavData d = data_();
    const QRectF box = rowBox(p.rect);
    paintRowBackground(*p, k, box, d.selected, isHovered());
    const QColor fg = d.selected ? k.colors.accent() : k.colors.textSecondary();
    const QRectF glyph(box.left() + kRowInsetX, box.center().y() - kGlyphPx / 2, kGlyphPx,
                       kGlyphPx);
    Icon(d.icon).paint(*p, glyph, kGlyphPx, fg);
    const QPointF dotAt(glyph.right() - 1, glyph.top() + 1);
    // An activity dot takes precedence over the online state, so at most one dot is drawn. An
    // entry with neither set has none.
    if (d.activityDot) {
        paintDot(*p, dotAt, status_colors::green, k.colors.surface1());
    } else if (d.online) {
        // The test above asked whether an online state exists; this one reads it. Online gives a
        // filled green dot, offline a hollow muted one.
        if (*d.online)
            paintDot(*p, dotAt, status_colors::green, k.colors.surface1());
        else
            paintDot(*p, dotAt, k.colors.textMuted(), k.colors.surface1(), true);
    }
    // This is the right limit of the free space. It moves left as trailing items are placed, and
    // the label is cut off at its final value.
    double right = box.right() - kRowInsetX;
    if (d.count) {
        const QFont f = countFont(this, d.selected);
        const QString text = QString::number(*d.count);
        const double w = textWidth(f, text);
        right -= w;
        // The rect is 1 px wider than the measured text, which leaves some slack before the number
        // would be elided.
        drawElidedText(*p, QRectF(right, box.top(), w + 1, box.height()), text, f,
                       d.selected ? k.colors.accent() : k.colors.textMuted());
        right -= 8;
    }
    // In a row 200 wide the box spans 8 to 192 and the glyph 16 to 31, so the label starts at 41.
    // A count 20 wide moves the right limit from 184 to 156, leaving 115 for the label. The max
    // keeps the width from going negative in a very narrow row.
    const double left = glyph.right() + 10;
    drawElidedText(*p, QRectF(left, box.top(), std::max(0.0, right - left), box.height()), d.label,
                   kitFont(this, kLabelPx, d.selected ? QFont::Medium : QFont::Normal), fg);
}

QueueActionIcon::QueueActionIcon(QString icon, bool destructive, QWidget* parent)
    : KitGlyphButton(std::move(icon), 18, 11, 120, parent), destructive_(destructive) {}

QColor QueueActionIcon::glyphColor(const KitContext& k) const {
    return destructive_ ? status_colors::red : k.colors.textSecondary();
}

QColor QueueActionIcon::hoverColor(const KitContext& k, const QColor& glyph) const {
    // The background is derived from the glyph's own colour, so a destructive action is tinted
    // from its red.
    return k.metrics.soft(glyph);
}

// The row owns the new button as its Qt parent. The button starts hidden, and layoutActions shows
// it only while its "available" property reads true; an unset property reads as false. This method
// neither sets the property nor lays the row out, so the caller uses the returned pointer for
// that. Order matters: the first action added sits leftmost, and the queue and RSS rows treat it
// as the one whose state they change.
QueueActionIcon* ActionRow::addAction(const QString& icon, bool destructive,
                                      std::function<void()> fn) {
    auto* a = new QueueActionIcon(icon, destructive, this);
    a->setOnActivate(std::move(fn));
    a->hide();
    actions_.append(a);
    return a;
}

// The base class handles the event first, because layoutActions then reads the hover state through
// actionsShown.
void ActionRow::enterEvent(QEnterEvent* event) {
    SidebarRow::enterEvent(event);
    layoutActions();
}

void ActionRow::leaveEvent(QEvent* event) {
    SidebarRow::leaveEvent(event);
    layoutActions();
}

// The buttons have absolute positions counted from the right edge, so they must be placed again
// whenever the width changes.
void ActionRow::resizeEvent(QResizeEvent* event) {
    SidebarRow::resizeEvent(event);
    layoutActions();
}

// This follows the visibility that layoutActions last set, so call it after that. For a row 240
// wide the start is 232 - 8 + 4 = 228, and two shown actions bring it to 188. The leftmost button
// itself starts at 190, since the 2 px gap beside it is counted too.
double ActionRow::actionsLeft() const {
    double left = rowBox(QRectF(0, 0, width() / kitScale(this), 0)).right() - kRowInsetX + 4;
    for (QueueActionIcon* a : actions_) {
        // isVisibleTo ignores whether the row itself is on screen, so the result also holds before
        // the sidebar is first shown.
        if (a->isVisibleTo(this))
            left -= 18 + 2;
    }
    return left;
}

void ActionRow::layoutActions() {
    const double s = kitScale(this);
    const bool shown = actionsShown();
    double x = rowBox(QRectF(0, 0, width() / s, 0)).right() - kRowInsetX + 4;
    // Going from the last action to the first puts the last one at the right end and keeps the
    // left-to-right order of addition.
    for (qsizetype i = actions_.size() - 1; i >= 0; --i) {
        QueueActionIcon* a = actions_[i];
        a->setVisible(shown && a->property("available").toBool());
        // A hidden action takes no space, so those before it move right to close the gap.
        if (!a->isVisibleTo(this))
            continue;
        x -= 18;
        // Positions are cut to whole pixels and sizes rounded up. At scale 1.25 the top is 7 *
        // 1.25 = 8.75, giving 8, and the side is 22.5, giving 23.
        a->setGeometry(int(x * s), int((kRowHeight - 18) / 2 * s), int(std::ceil(18 * s)),
                       int(std::ceil(18 * s)));
        x -= 2;
    }
}

// The controller is held by reference and must outlive the row. rssActive is fixed at
// construction, so a change needs a new row.
QueueRow::QueueRow(DownloadController& controller, QString queueId, bool rssActive, QWidget* parent)
    : ActionRow(parent),
      controller_(controller),
      queueId_(std::move(queueId)),
      rssActive_(rssActive) {}

// A queue that no longer exists counts as not running.
bool QueueRow::running() const {
    const auto q = controller_.queueById(queueId_);
    return q && q->running;
}

// The first action is taken to be the play/pause button, so it has to be added before any others.
// Call this when the queue's state changes, because the icon name is not updated by painting.
void QueueRow::refreshActions() {
    if (!actions().isEmpty())
        actions().first()->setIconName(running() ? QStringLiteral("pause")
                                                 : QStringLiteral("play"));
    layoutActions();
}

void QueueRow::paintEvent(QPaintEvent*) {
    // The queue is looked up by id on each paint, so a row that outlives its queue paints nothing
    // instead of using old data.
    const auto queue = controller_.queueById(queueId_);
    if (!queue)
        return;
    KitPaint p(this);
    if (!p)
        return;
    const KitContext& k = p.kit();
    const S s = LocaleScope::of(this);
    // While an RSS view is active no queue row is highlighted, even if the queue filter still
    // names this one.
    const bool selected = !rssActive_ && controller_.queueFilter() == queueId_;
    const QRectF box = rowBox(p.rect);
    paintRowBackground(*p, k, box, selected, isHovered());
    const QColor fg = selected         ? k.colors.accent()
                      : queue->running ? k.colors.textSecondary()
                                       : k.colors.textMuted();
    const QRectF glyph(box.left() + kRowInsetX, box.center().y() - kGlyphPx / 2, kGlyphPx,
                       kGlyphPx);
    Icon(queueIconName(queueId_)).paint(*p, glyph, kGlyphPx, fg);
    double right = box.right() - kRowInsetX;
    // Under the pointer the action buttons take the place of the count. The dot and the schedule
    // mark stay, and move left of the buttons.
    if (isHovered()) {
        right = actionsLeft() - 4;
    } else {
        const QFont f = countFont(this, selected);
        const QString text = QString::number(controller_.countForQueue(queueId_));
        const double w = textWidth(f, text);
        right -= w;
        drawElidedText(*p, QRectF(right, box.top(), w + 1, box.height()), text, f,
                       selected ? k.colors.accent() : k.colors.textMuted());
        right -= 8;
    }
    // The running dot, then the schedule mark.
    right -= 6;
    // The dot is drawn in either state and only its colour changes, so the label does not shift
    // when the queue starts or stops.
    paintRoundedRect(*p, QRectF(right, box.center().y() - 3, 6, 6), 3,
                     queue->running ? status_colors::green : k.colors.textMuted());
    right -= 6;
    // The mark needs an enabled schedule with at least one of the two times set. Without it no
    // space is reserved and the label reaches further right.
    if (queue->scheduleEnabled && (!queue->startTime.isEmpty() || !queue->stopTime.isEmpty())) {
        right -= 12;
        Icon("calendarClock").paint(*p, QRectF(right, box.top(), 12, box.height()), 11, fg);
        right -= 4;
    }
    const double left = glyph.right() + 10;
    drawElidedText(*p, QRectF(left, box.top(), std::max(0.0, right - left), box.height()),
                   queueDisplayName(s, *queue),
                   kitFont(this, kLabelPx, selected ? QFont::Medium : QFont::Normal), fg);
}

// The provider is held by reference and must outlive the row. The tooltip text is built by a
// callback that looks the source up by id, so it follows later changes of name or error. A failing
// source gets its error on a second line, and one that is gone gives an empty text.
RssRow::RssRow(RssProvider& rss, QString sourceId, QWidget* parent)
    : ActionRow(parent),
      rss_(rss),
      sourceId_(std::move(sourceId)),
      spinner_(new KitSpinner(12, this)) {
    spinner_->hide();
    TooltipController::instance().attach(
        this,
        [this] {
            const auto source = rss_.sourceById(sourceId_);
            if (!source)
                return QString();
            const QString name = rssDisplayName(*source);
            return source->lastError.isEmpty() ? name
                                               : name + QLatin1Char('\n') + source->lastError;
        },
        600);
}

// Buttons and spinner are child widgets that painting does not move, so this must run whenever the
// source, its refreshing state or the hover state changes. The order counts: the first action's
// availability is set before layoutActions, and the spinner's place is taken from actionsLeft
// afterwards.
void RssRow::refreshState() {
    const auto source = rss_.sourceById(sourceId_);
    const bool refreshing = rss_.isRefreshing(sourceId_);
    // A source that is gone is treated as enabled with nothing unread.
    const RssTrailing trailing = rssTrailing(
        isHovered(), refreshing, source ? source->unreadCount : 0, source ? source->enabled : true);
    // While hovered the spinner takes the refresh glyph's place.
    if (!actions().isEmpty())
        actions().first()->setProperty("available", !refreshing);
    layoutActions();
    const bool spin =
        refreshing && (trailing == RssTrailing::spinner || trailing == RssTrailing::actions);
    spinner_->setVisible(spin);
    if (spin) {
        const double s = kitScale(this);
        // Without hover in a row 240 wide, the spinner spans 212 to 224 and paintEvent ends the
        // label at 208. With hover it starts 16 left of the actions and the label ends 20 left of
        // them. Both cases leave 4 px, so change these offsets together with those in paintEvent.
        const double x = isHovered()
                             ? actionsLeft() - 16
                             : rowBox(QRectF(0, 0, width() / s, 0)).right() - kRowInsetX - 12;
        spinner_->setGeometry(int(x * s), int((kRowHeight - 12) / 2 * s), int(std::ceil(12 * s)),
                              int(std::ceil(12 * s)));
    }
    update();
}

// The base class lays out the buttons; refreshState must follow because the spinner also changes
// place with hover.
void RssRow::enterEvent(QEnterEvent* event) {
    ActionRow::enterEvent(event);
    refreshState();
}

void RssRow::leaveEvent(QEvent* event) {
    ActionRow::leaveEvent(event);
    refreshState();
}

void RssRow::paintEvent(QPaintEvent*) {
    const auto source = rss_.sourceById(sourceId_);
    if (!source)
        return;
    KitPaint p(this);
    if (!p)
        return;
    const KitContext& k = p.kit();
    const bool selected = rss_.selectedId() == sourceId_;
    const bool failing = !source->lastError.isEmpty();
    const bool refreshing = rss_.isRefreshing(sourceId_);
    const QRectF box = rowBox(p.rect);
    paintRowBackground(*p, k, box, selected, isHovered());
    // Selection hides the failure colour of the label, but the glyph below stays red for a failing
    // source, so the error still shows.
    const QColor label = selected          ? k.colors.accent()
                         : failing         ? status_colors::red
                         : source->enabled ? k.colors.textSecondary()
                                           : k.colors.textMuted();
    const QRectF glyph(box.left() + kRowInsetX, box.center().y() - kGlyphPx / 2, kGlyphPx,
                       kGlyphPx);
    Icon(failing ? "circleAlert" : "rss")
        .paint(*p, glyph, kGlyphPx, failing ? status_colors::red : label);
    double right = box.right() - kRowInsetX;
    // This is the same choice refreshState makes, which keeps the space reserved here in step with
    // where the buttons and the spinner really are.
    switch (rssTrailing(isHovered(), refreshing, source->unreadCount, source->enabled)) {
        case RssTrailing::actions:
            right = actionsLeft() - (refreshing ? 20 : 4);
            break;
        case RssTrailing::spinner:
            right -= 16;
            break;
        case RssTrailing::unreadBadge: {
            const QFont f = countFont(this, true);
            const QString text = QString::number(source->unreadCount);
            // The badge is at least 18 wide: a digit 7 wide gives 17 and is raised to 18, while a
            // text 24 wide gives 34. The radius of 8 is half the height of 16, so the ends are
            // round.
            const double w = std::max(18.0, textWidth(f, text) + 10);
            const QRectF badge(right - w, box.center().y() - 8, w, 16);
            paintRoundedRect(*p, badge, 8, k.metrics.soft(k.colors.accent()));
            p->setFont(f);
            p->setPen(k.colors.accent());
            p->drawText(badge, Qt::AlignCenter, text);
            right = badge.left() - 6;
            break;
        }
        case RssTrailing::pausedGlyph:
            right -= 12;
            Icon("pause").paint(*p, QRectF(right, box.top(), 12, box.height()), 11,
                                k.colors.textMuted());
            right -= 6;
            break;
        case RssTrailing::nothing:
            break;
    }
    const double left = glyph.right() + 10;
    drawElidedText(*p, QRectF(left, box.top(), std::max(0.0, right - left), box.height()),
                   rssDisplayName(*source),
                   kitFont(this, kLabelPx, selected ? QFont::Medium : QFont::Normal), label);
}

// The add button of a section title.
class SectionHeaderRow::AddButton final : public KitControl {
public:
    explicit AddButton(QWidget* parent) : KitControl(parent) { setFocusPolicy(Qt::NoFocus); }

protected:
    QSizeF logicalSizeHint() const override { return {16, 16}; }
    void paintEvent(QPaintEvent*) override {
        KitPaint p(this);
        if (!p)
            return;
        const KitContext& k = p.kit();
        if (isHovered())
            paintRoundedRect(*p, p.rect, 4, k.colors.elementHover());
        Icon("plus").paint(*p, p.rect, 12, k.colors.textMuted());
    }
};

SectionHeaderRow::SectionHeaderRow(QString title, std::optional<bool> expanded, QWidget* parent)
    : SidebarRow(parent), title_(std::move(title)), expanded_(expanded) {
    // A title without an expanded state cannot be collapsed, so it keeps the plain arrow cursor.
    if (!expanded_)
        setHoverCursor(Qt::ArrowCursor);
}

// Call this before the row gets its size, because the button is placed only in resizeEvent.
void SectionHeaderRow::setAddAction(std::function<void()> fn) {
    add_ = new AddButton(this);
    add_->setOnActivate(std::move(fn));
}

void SectionHeaderRow::resizeEvent(QResizeEvent* event) {
    SidebarRow::resizeEvent(event);
    if (add_) {
        const double s = kitScale(this);
        const double x = rowBox(QRectF(0, 0, width() / s, 0)).right() - kRowInsetX - 16;
        // The 30 is the row height from logicalSizeHint and has to change with it. It puts the 16
        // px button 7 px from the top.
        add_->setGeometry(int(x * s), int((30 - 16) / 2.0 * s), int(std::ceil(16 * s)),
                          int(std::ceil(16 * s)));
    }
}

void SectionHeaderRow::paintEvent(QPaintEvent*) {
    KitPaint p(this);
    if (!p)
        return;
    const KitContext& k = p.kit();
    const QRectF box = rowBox(p.rect);
    // Only collapsible titles react to the pointer.
    const QColor color = expanded_ && isHovered() ? k.colors.textSecondary() : k.colors.textMuted();
    QFont f = kitFont(this, 10.5, QFont::DemiBold);
    f.setLetterSpacing(QFont::AbsoluteSpacing, 0.5);
    double left = box.left() + kRowInsetX;
    if (expanded_) {
        // The outer test asks whether the title can collapse at all; the dereferenced value picks
        // the chevron's direction.
        Icon(*expanded_ ? "chevronDown" : "chevronRight")
            .paint(*p, QRectF(left - 2, box.top(), 12, box.height()), 11, color);
        left += 14;
    }
    // The 28 px at the end are kept free whether or not there is an add button. The button starts
    // 24 px before the box's end, so the title stops 4 px short of it.
    drawElidedText(*p, QRectF(left, box.top(), box.right() - left - 28, box.height()), title_, f,
                   color);
}

// This is a plain widget, not a SidebarRow, so it has no hover background or click handling. It
// shows the device as given at construction.
LocalDeviceRow::LocalDeviceRow(LocalDeviceInfo device, QWidget* parent)
    : QWidget(parent), device_(std::move(device)) {}

QSize LocalDeviceRow::sizeHint() const {
    // Only the height is scaled, for example 32 * 1.25 = 40.
    return QSize(100, int(std::ceil(kRowHeight * kitScale(this))));
}

void LocalDeviceRow::paintEvent(QPaintEvent*) {
    KitPaint p(this);
    if (!p)
        return;
    const KitContext& k = p.kit();
    const S s = LocaleScope::of(this);
    const QRectF box = rowBox(p.rect);
    const QRectF glyph(box.left() + kRowInsetX, box.center().y() - kGlyphPx / 2, kGlyphPx,
                       kGlyphPx);
    Icon("wifi").paint(*p, glyph, kGlyphPx, k.colors.textSecondary());
    const QString status = device_.online ? s.deviceOnline() : s.deviceOffline();
    const QFont small = kitFont(this, 11);
    // The status is measured first and keeps its full width; the name is elided to what remains,
    // less a gap of 8.
    const double w = textWidth(small, status);
    const double right = box.right() - kRowInsetX;
    drawElidedText(*p, QRectF(right - w, box.top(), w + 1, box.height()), status, small,
                   device_.online ? k.colors.success() : k.colors.textMuted());
    const double left = glyph.right() + 10;
    drawElidedText(*p, QRectF(left, box.top(), std::max(0.0, right - w - 8 - left), box.height()),
                   device_.name, kitFont(this, kLabelPx), k.colors.textSecondary());
}

// The left margin of 8 + 8 lines the text up with the entries' glyphs. The scale is read once from
// the parent: at 1.5 the side margins are 24 and 12, while the top and bottom ones stay at 2 and
// 6.
KitLabel* sidebarHintLabel(const QString& text, QWidget* parent) {
    auto* l = new KitLabel(text, 11, QFont::Normal, kit_colors::textMuted, parent);
    l->setWordWrap(true);
    l->setContentsMargins(int(std::lround((kSideMargin + kRowInsetX) * kitScale(parent))), 2,
                          int(std::lround(kSideMargin * kitScale(parent))), 6);
    return l;
}

// The switch has no default, so compilers that check enum switches can point out a tab added
// later. A value outside the list gives an empty name.
QString statusTabIcon(StatusTab tab) {
    switch (tab) {
        case StatusTab::all:
            return QStringLiteral("inbox");
        case StatusTab::downloading:
            return QStringLiteral("arrowDownToLine");
        case StatusTab::completed:
            return QStringLiteral("circleCheck");
        case StatusTab::paused:
            return QStringLiteral("circlePause");
        case StatusTab::error:
            return QStringLiteral("circleX");
        case StatusTab::seeding:
            return QStringLiteral("sprout");
    }
    return {};
}

QString statusTabLabel(const S& s, StatusTab tab) {
    switch (tab) {
        case StatusTab::all:
            return s.tabAll();
        case StatusTab::downloading:
            return s.tabDownloading();
        case StatusTab::completed:
            return s.tabCompleted();
        case StatusTab::paused:
            return s.tabPaused();
        case StatusTab::error:
            return s.tabError();
        case StatusTab::seeding:
            return s.tabSeeding();
    }
    return {};
}

}  // namespace velmora
