/*
 * Shows the selected source's items as a header, a search field and a list of rows, on top of
 * plain functions that filter, sort and format. A provider notice, an edited search or a changed
 * order all lead to rebuild(), which drops the old header, rows and placeholder and makes new ones
 * from the provider's current data. Rows therefore keep no state across a rebuild; the query and
 * the order live in the list. The body is in one of three states: rows, an empty state, or a
 * no-match text. Item and refresh actions call the provider, and its change notice brings the
 * result back to the screen.
 */
#include "widgets/rss/rss_item_list.h"

#include "base/clock.h"
#include "bindings/message_codes.h"
#include "i18n/locale_scope.h"
#include "models/download_task.h"
#include "models/rss_provider.h"
#include "models/screen_links.h"
#include "rules/rss_rules.h"
#include "widgets/common/overflow_tooltip_text.h"
#include "widgets/kit/icon.h"
#include "widgets/kit/kit_button.h"
#include "widgets/kit/kit_input.h"
#include "widgets/kit/kit_select.h"
#include "widgets/kit/kit_style.h"
#include "widgets/kit/kit_surface.h"
#include "widgets/kit/tooltip.h"

#include <QDateTime>
#include <QHBoxLayout>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>

namespace velmora {

using bindings::RssItemEntry;
using bindings::RssSourceEntry;

// ---- plain rules --------------------------------------------------------------------------------

QString rssReasonLabel(const S& s, const QString& reason) {
    using namespace rss_reason;
    if (reason == QLatin1StringView(notIncluded))
        return s.rssReasonNotIncluded();
    if (reason == QLatin1StringView(excluded))
        return s.rssReasonExcluded();
    if (reason == QLatin1StringView(tooSmall))
        return s.rssReasonTooSmall();
    if (reason == QLatin1StringView(tooLarge))
        return s.rssReasonTooLarge();
    if (reason == QLatin1StringView(dupEpisode))
        return s.rssReasonDupEpisode();
    // The chip takes an empty label as a sign to leave out the separator as well.
    return {};
}

QString rssStatusText(const S& s, qint64 status) {
    switch (bindings::rssItemState(status)) {
        case bindings::RssItemState::newItem:
            return s.rssStatusNew();
        case bindings::RssItemState::downloaded:
            return s.rssStatusDownloaded();
        case bindings::RssItemState::ignored:
            return s.rssStatusIgnored();
        case bindings::RssItemState::duplicate:
            return s.rssStatusDuplicate();
        case bindings::RssItemState::history:
            return s.rssStatusHistory();
        case bindings::RssItemState::filtered:
            // Leaves the switch for the return below it. Having no default lets the compiler warn
            // when an enumerator is not handled here.
            break;
    }
    return s.rssStatusFiltered();
}

// rssVisibleItems lower-cases only the titles, so a query has to come through here first: a raw
// "Linux" would match no title.
QString rssSearchQuery(const QString& text) {
    return text.trimmed().toLower();
}

QList<RssItemEntry> rssVisibleItems(const QList<RssItemEntry>& items, const QString& query,
                                    bool oldestFirst) {
    QList<RssItemEntry> visible;
    for (const auto& item : items) {
        if (query.isEmpty() || item.title.toLower().contains(query))
            visible.append(item);
    }
    // Stable: equal times and undated items keep their incoming order.
    std::stable_sort(visible.begin(), visible.end(),
                     [oldestFirst](const RssItemEntry& a, const RssItemEntry& b) {
                         // A time of 0 means undated, and undated items go last in both orders.
                         // Times 0, 100 and 300 come out as 300, 100, 0 with the newest first and
                         // as 100, 300, 0 with the oldest first.
                         const bool aDated = a.publishedAt != 0;
                         const bool bDated = b.publishedAt != 0;
                         if (aDated != bDated)
                             return aDated;
                         // Two undated items count as equal, which leaves them in their incoming
                         // order.
                         if (!aDated)
                             return false;
                         return oldestFirst ? a.publishedAt < b.publishedAt
                                            : a.publishedAt > b.publishedAt;
                     });
    return visible;
}

QString rssRelativeTime(const S& s, qint64 at, qint64 nowSecs) {
    // A time ahead of `nowSecs` makes this negative and reads as "just now". The divisions below
    // drop the remainder: 7300 seconds give 2 hours, and 172799 seconds give 1 day.
    const qint64 d = nowSecs - at;
    if (d < 60)
        return s.rssJustNow();
    if (d < 3600)
        return s.rssMinutesAgo(d / 60);
    if (d >= 86400)
        return s.rssDaysAgo(d / 86400);
    return s.rssHoursAgo(d / 3600);
}

QString rssStatusLine(const S& s, const RssSourceEntry& source, bool refreshing, qint64 nowSecs) {
    QStringList parts{s.rssEveryMinutes(source.intervalMinutes)};
    // The first state that holds wins: a running refresh hides an earlier failure, and a failure
    // hides the time of the last fetch.
    if (refreshing) {
        parts.append(s.rssRefreshing());
    } else if (bindings::rssFailing(source)) {
        parts.append(s.rssFailedTimes(source.failCount));
        // Failing is the one state that adds two parts, so the line then has four parts instead of
        // three.
        parts.append(source.lastError);
    } else if (source.lastFetchAt < 1) {
        parts.append(s.rssNeverFetched());
    } else {
        parts.append(s.rssLastFetch(rssRelativeTime(s, source.lastFetchAt, nowSecs)));
    }
    parts.append(source.autoDownload ? s.rssAutoDownloadOn() : s.rssCollectMode());
    return parts.join(QStringLiteral(" · "));
}

// Takes seconds since the epoch. Zero would print as a real date around the new year, so the row
// asks for a date only above zero.
QString rssItemDate(qint64 publishedAt) {
    return QDateTime::fromSecsSinceEpoch(publishedAt)
        .toLocalTime()
        .toString(QStringLiteral("MM-dd HH:mm"));
}

RssEmptyKind rssEmptyKind(const RssSourceEntry& source, bool refreshing) {
    // Refreshing is tested first, so a retry after a failure shows the spinner and not the old
    // error.
    if (refreshing)
        return RssEmptyKind::fetching;
    return bindings::rssFailing(source) ? RssEmptyKind::error : RssEmptyKind::plain;
}

namespace {

// Unscaled; the row multiplies it by the kit scale.
constexpr double kActionsWidth = 190;

// Wraps the constant as a function of the context, the form in which KitLabel takes its colour.
QColor red(const KitContext&) {
    return status_colors::red;
}

// The button has no text, so the tooltip is what tells the user its purpose. It is passed as a
// function, which lets the sort button's text follow the current order.
KitButton* iconAction(const QString& icon, std::function<QString()> tooltip,
                      std::function<void()> action, QWidget* parent) {
    auto* button = new KitButton(QString(), parent);
    button->setVariant(KitButtonVariant::ghost);
    button->setButtonSize(KitSize::icon);
    button->setIcon(Icon(icon), 15);
    button->setOnClicked(std::move(action));
    TooltipController::instance().attach(button, std::move(tooltip), OverflowTooltipText::kWaitMs);
    return button;
}

// A rounded tile with the RSS icon, red while the source fails.
class SourceTile final : public QWidget {
public:
    // `failing` is fixed for the tile's life; a changed state shows because rebuild() makes a new
    // header with a new tile.
    SourceTile(bool failing, QWidget* parent) : QWidget(parent), failing_(failing) {
        setFixedSize(36, 36);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        KitPaint p(this, 0.5);
        if (!p)
            return;
        const KitContext& k = p.kit();
        const QColor tint = failing_ ? status_colors::red : k.colors.accent();
        paintRoundedRect(*p, p.rect, k.metrics.brSm(), withAlphaF(tint, 0.12));
        Icon("rss").paint(*p, p.rect, 18, tint);
    }

private:
    bool failing_;
};

}  // namespace

// ---- status chip --------------------------------------------------------------------------------

RssStatusChip::RssStatusChip(const RssItemEntry& item, std::function<void()> reveal,
                             QWidget* parent)
    : KitControl(parent), item_(item) {
    // `reveal_` is stored only for a downloaded item that has a task. Whether it is set decides
    // the rest: the tap in activate(), the stronger hover tint and reveals(). A chip without it
    // takes no focus, so the Tab key passes it by.
    if (item.status == 1 && !item.taskId.isEmpty()) {
        reveal_ = std::move(reveal);
        setHoverCursor(Qt::PointingHandCursor);
    } else {
        setFocusPolicy(Qt::NoFocus);
    }
}

// The reason follows the status after a dot, and only when its code is known. Both are looked up
// on each call, for the size hint as well as for painting.
QString RssStatusChip::text() const {
    const S s = LocaleScope::of(this);
    QString text = rssStatusText(s, item_.status);
    const QString reason = rssReasonLabel(s, item_.reason);
    if (!reason.isEmpty())
        text += QStringLiteral(" · ") + reason;
    return text;
}

QColor RssStatusChip::color(const KitContext& k) const {
    switch (bindings::rssItemState(item_.status)) {
        case bindings::RssItemState::newItem:
            return k.colors.accent();
        case bindings::RssItemState::downloaded:
            return status_colors::green;
        case bindings::RssItemState::duplicate:
            return status_colors::amber;
        // Ignored, history and filtered items share the muted colour.
        default:
            return k.colors.textMuted();
    }
}

// The 16 matches the 8 of padding that paintEvent() leaves at each side. Both use the same font; a
// wider one there alone would cut the text with an ellipsis.
QSizeF RssStatusChip::logicalSizeHint() const {
    return {textWidth(kitFont(this, 11, QFont::Medium), text()) + 16, 20};
}

void RssStatusChip::activate() {
    if (reveal_)
        reveal_();
}

void RssStatusChip::paintEvent(QPaintEvent*) {
    KitPaint p(this);
    if (!p)
        return;
    const KitContext& k = p.kit();
    const QColor c = color(k);
    // A radius of half the height makes the ends round. The fill is the text colour at 12 percent,
    // or 22 percent under the pointer when a tap does something.
    paintRoundedRect(*p, p.rect, p.rect.height() / 2,
                     withAlphaF(c, reveal_ && isHovered() ? 0.22 : 0.12));
    drawElidedText(*p, p.rect.adjusted(8, 0, -8, 0), text(), kitFont(this, 11, QFont::Medium), c,
                   Qt::AlignCenter);
}

// ---- row ----------------------------------------------------------------------------------------

RssItemRow::RssItemRow(RssProvider& rss, const RssItemEntry& item,
                       std::function<void(const QString&)> onRevealTask, QWidget* parent)
    : QWidget(parent), item_(item), marked_(rss.isItemDownloading(item.sourceId, item.itemId)) {
    const S s = LocaleScope::of(parent);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(12, 8, 12, 8);
    row->setSpacing(12);

    auto* text = new QVBoxLayout();
    text->setSpacing(2);
    text->addWidget(
        new OverflowTooltipText(item.title, {.pixelSize = 13, .weight = QFont::Medium}, 1, this));
    QStringList meta;
    if (item.publishedAt > 0)
        meta.append(rssItemDate(item.publishedAt));
    if (item.size > 0)
        meta.append(DownloadTask::formatBytes(item.size));
    // An item with neither date nor size gets no second line at all, instead of an empty one.
    if (!meta.isEmpty()) {
        auto* line = new KitLabel(meta.join(QStringLiteral("  ")), 11.5, QFont::Normal,
                                  kit_colors::textMuted, this);
        text->addWidget(line);
    }
    row->addLayout(text, 1);

    // Copied because `item` is only a reference to an entry in a list local to rebuild(), while
    // the chip's callback runs long after that list is gone.
    const QString taskId = item.taskId;
    chip_ = new RssStatusChip(
        item, [onRevealTask, taskId] { onRevealTask(taskId); }, this);
    row->addWidget(chip_, 0, Qt::AlignRight | Qt::AlignVCenter);

    actionBox_ = new QWidget(this);
    auto* actions = new QHBoxLayout(actionBox_);
    actions->setContentsMargins(0, 0, 0, 0);
    actions->setSpacing(4);
    // One width for every row, so the chips line up whatever actions a row has.
    actionBox_->setFixedWidth(qRound(kActionsWidth * kitScale(parent)));
    // The stretch comes first in the box and pushes the buttons to the right edge.
    actions->addStretch(1);
    // Each button goes into the layout and into `actions_`; the spinner below goes only into the
    // layout, so actions() holds buttons alone.
    auto small = [&](const QString& label) {
        auto* b = new KitButton(label, actionBox_);
        b->setVariant(KitButtonVariant::ghost);
        b->setButtonSize(KitSize::small);
        actions->addWidget(b);
        actions_.append(b);
        return b;
    };
    // `marked_` was read once from the provider in the constructor. A row never changes it; the
    // next notice replaces the row.
    if (marked_) {
        auto* preparing = small(s.rssActionPreparing());
        preparing->setEnabled(false);
        // Index 0 is the stretch, so 1 puts the spinner just left of the disabled button.
        actions->insertWidget(1, new KitSpinner(12, actionBox_));
    } else {
        // The click handlers hold copies of the ids and a pointer to the provider, not the row,
        // since the change they cause can replace the row. The provider must outlive the row.
        const QString sourceId = item.sourceId;
        const QString itemId = item.itemId;
        RssProvider* provider = &rss;
        auto* download = small(item.status == 1 ? s.rssActionRedownload() : s.rssActionDownload());
        download->setIcon(Icon("download"), 13);
        download->setOnClicked(
            [provider, sourceId, itemId] { provider->downloadItem(sourceId, itemId); });
        // Only items with status 0 can be ignored; others get the single download button.
        if (item.status == 0) {
            auto* ignore = small(s.rssActionIgnore());
            ignore->setIcon(Icon("eyeOff"), 13);
            ignore->setOnClicked(
                [provider, sourceId, itemId] { provider->ignoreItem(sourceId, itemId); });
        }
    }
    // Hidden actions take no room, so the chips end at the row's right edge.
    row->addWidget(actionBox_, 0, Qt::AlignRight | Qt::AlignVCenter);
    // A new row starts as not hovered, so its actions stay hidden until an enter event, unless the
    // item is marked.
    syncActions();
}

// A marked item keeps its preparing button and spinner in view without the pointer.
bool RssItemRow::actionsShown() const {
    return hovered_ || marked_;
}

void RssItemRow::syncActions() {
    actionBox_->setVisible(actionsShown());
}

void RssItemRow::enterEvent(QEnterEvent* event) {
    hovered_ = true;
    syncActions();
    // paintEvent() reads `hovered_` for the background, so the row needs a repaint beside the
    // change in its actions.
    update();
    QWidget::enterEvent(event);
}

void RssItemRow::leaveEvent(QEvent* event) {
    hovered_ = false;
    syncActions();
    update();
    QWidget::leaveEvent(event);
}

void RssItemRow::paintEvent(QPaintEvent*) {
    KitPaint p(this, 0.5);
    if (!p)
        return;
    if (hovered_)
        paintRoundedRect(*p, p.rect, p.kit().metrics.brSm(), p.kit().colors.elementHover());
}

// ---- list ---------------------------------------------------------------------------------------

RssItemList::RssItemList(RssProvider& rss, std::function<void(const QString&)> onRevealTask,
                         std::function<void(const QString&)> onEditSource, QWidget* parent)
    : QWidget(parent),
      rss_(rss),
      onRevealTask_(std::move(onRevealTask)),
      onEditSource_(std::move(onEditSource)) {
    layout_ = new QVBoxLayout(this);
    layout_->setContentsMargins(16, 12, 16, 8);
    layout_->setSpacing(10);

    // The host stays for the life of the list and only its content is replaced, which keeps the
    // header's place above the search field.
    headerHost_ = new QWidget(this);
    headerLayout_ = new QVBoxLayout(headerHost_);
    headerLayout_->setContentsMargins(0, 0, 0, 0);
    layout_->addWidget(headerHost_);

    search_ = new KitInput(this);
    search_->setPlaceholderText(LocaleScope::of(parent).rssSearchHint());
    search_->addAction(Icon("search").pixmap(14, QColor(0x88, 0x88, 0x88), devicePixelRatioF()),
                       QLineEdit::LeadingPosition);
    // The field itself survives a rebuild, so its text, cursor and focus stay while the user
    // types.
    connect(search_, &QLineEdit::textChanged, this, [this](const QString& text) {
        query_ = rssSearchQuery(text);
        rebuild();
    });
    layout_->addWidget(search_);

    placeholder_ = nullptr;
    auto* body = new QWidget(this);
    bodyLayout_ = new QVBoxLayout(body);
    bodyLayout_->setContentsMargins(0, 0, 0, 0);
    layout_->addWidget(body, 1);

    scroll_ = new QScrollArea(body);
    scroll_->setWidgetResizable(true);
    scroll_->setFrameShape(QFrame::NoFrame);
    rowsBox_ = new QWidget();
    rowsLayout_ = new QVBoxLayout(rowsBox_);
    rowsLayout_->setContentsMargins(0, 0, 0, 0);
    rowsLayout_->setSpacing(2);
    setSeeThroughContent(scroll_, rowsBox_);
    useThinScrollBars(scroll_);
    // The scroll area has to remain the first item of this layout: rebuild() removes everything
    // after index 0.
    bodyLayout_->addWidget(scroll_);

    // The list keeps a reference to the provider, which must outlive it. Passing `this` as
    // receiver ends the connection when the list is destroyed.
    connect(&rss_, &RssProvider::changed, this, &RssItemList::rebuild);
    rebuild();
}

void RssItemList::paintEvent(QPaintEvent*) {
    KitPaint p(this);
    if (p)
        p->fillRect(p.rect, p.kit().colors.background());
}

void RssItemList::toggleOrder() {
    oldestFirst_ = !oldestFirst_;
    rebuild();
}

QString RssItemList::statusLineText() const {
    return statusLine_ ? statusLine_->text() : QString();
}

// Child widgets come back in the order they were created, which is the sorted order that rebuild()
// adds them in. isVisibleTo() leaves out hidden rows still waiting for deletion and works even
// when the window is not on screen.
QList<RssItemRow*> RssItemList::rows() const {
    if (!scroll_->isVisibleTo(this))
        return {};
    QList<RssItemRow*> shown;
    for (RssItemRow* row : rowsBox_->findChildren<RssItemRow*>(Qt::FindDirectChildrenOnly)) {
        if (row->isVisibleTo(rowsBox_))
            shown.append(row);
    }
    return shown;
}

QString RssItemList::placeholderTitle() const {
    return placeholder_ ? placeholder_->text() : QString();
}

QList<KitButton*> RssItemList::buttons() const {
    QList<KitButton*> out;
    for (KitButton* b : findChildren<KitButton*>()) {
        // Rows' own actions aside, and what a rebuild has dropped.
        if (b->isVisibleTo(this) && !rowsBox_->isAncestorOf(b))
            out.append(b);
    }
    return out;
}

void RssItemList::rebuild() {
    const auto source = rss_.selectedSource();
    clearLayout(headerLayout_);
    // The labels belong to the content being dropped, so both pointers are cleared before anything
    // can read them. They stay null when the new state has no such label, and the text accessors
    // then return an empty string.
    statusLine_ = nullptr;
    placeholder_ = nullptr;
    // The body's placeholder sits after the scroll area.
    while (bodyLayout_->count() > 1) {
        // Later items move down after each take, so index 1 is right every time.
        QLayoutItem* item = bodyLayout_->takeAt(1);
        if (QWidget* w = item->widget()) {
            // deleteLater() waits for the event loop, so the widget is hidden now to keep it from
            // showing beside its successor. The delay also matters when a button inside it started
            // this rebuild, as its click handler is still running.
            w->hide();
            w->deleteLater();
        }
        // takeAt() hands the layout item over to the caller, and the item is separate from the
        // widget it held.
        delete item;
    }
    clearLayout(rowsLayout_);
    if (!source) {
        // Nothing to show: the home page swaps the list out soon.
        headerHost_->hide();
        search_->hide();
        scroll_->hide();
        return;
    }
    headerHost_->show();
    search_->show();
    const bool refreshing = rss_.isRefreshing(source->id);
    headerLayout_->addWidget(buildHeader(*source, refreshing));

    const auto all = rss_.selectedItems();
    const auto visible = rssVisibleItems(all, query_, oldestFirst_);
    // The unfiltered list tells a source without items from a query that hides them all. An empty
    // query keeps every item, so the no-match text needs a query.
    if (all.isEmpty()) {
        scroll_->hide();
        bodyLayout_->addWidget(buildEmpty(*source, refreshing));
    } else if (visible.isEmpty()) {
        scroll_->hide();
        placeholder_ = new KitLabel(LocaleScope::of(this).rssNoMatch(query_), 13, QFont::Normal,
                                    kit_colors::textMuted, this);
        placeholder_->setAlignment(Qt::AlignCenter);
        bodyLayout_->addWidget(placeholder_, 1);
    } else {
        scroll_->show();
        for (const auto& item : visible)
            rowsLayout_->addWidget(new RssItemRow(rss_, item, onRevealTask_, rowsBox_));
        // Takes up the spare height, so a few rows stay at the top instead of spreading out.
        rowsLayout_->addStretch(1);
    }
    // Qt does not show a widget added to a parent that is already visible, so the new children are
    // shown here, after all of them are in place.
    for (QWidget* parent : {headerHost_, bodyLayout_->parentWidget(), rowsBox_})
        showAddedChildren(parent);
}

QWidget* RssItemList::buildHeader(const RssSourceEntry& source, bool refreshing) {
    const S s = LocaleScope::of(this);
    const bool failing = bindings::rssFailing(source);
    auto* header = new QWidget(headerHost_);
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(10);
    row->addWidget(new SourceTile(failing, header));

    auto* names = new QVBoxLayout();
    names->setSpacing(2);
    names->addWidget(new OverflowTooltipText(
        rssDisplayName(source), {.pixelSize = 15, .weight = QFont::DemiBold}, 1, header));
    // The relative time in the status line is worked out at this moment and stays as it is until
    // the next rebuild.
    const qint64 now = Clock::instance().now().toSecsSinceEpoch();
    statusLine_ = new KitLabel(rssStatusLine(s, source, refreshing, now), 12, QFont::Normal,
                               failing ? KitLabel::ColorFn(red) : kit_colors::textMuted, header);
    // Lets the layout shrink the label below its text, so a long error message does not force the
    // whole list wider.
    statusLine_->setMinimumWidth(1);
    names->addWidget(statusLine_);
    row->addLayout(names, 1);

    const QString id = source.id;
    if (failing) {
        auto* check = new KitButton(s.rssCheckConfig(), header);
        check->setVariant(KitButtonVariant::outline);
        check->setButtonSize(KitSize::small);
        check->setOnClicked([this, id] {
            if (onEditSource_)
                onEditSource_(id);
        });
        row->addWidget(check, 0, Qt::AlignVCenter);
    }
    // The tooltip and click functions may be called after the list is gone, so they go through a
    // guarded pointer that turns null with it.
    QPointer<RssItemList> self = this;
    row->addWidget(iconAction(
        oldestFirst_ ? QStringLiteral("arrowUpNarrowWide") : QStringLiteral("arrowDownWideNarrow"),
        [self] {
            if (!self)
                return QString();
            // The order is read when the text is asked for, not when the button is made.
            const S t = LocaleScope::of(self);
            return self->oldestFirst_ ? t.rssSortOldest() : t.rssSortNewest();
        },
        [self] {
            // toggleOrder() rebuilds the header and so drops the very button being clicked.
            // Queuing the call lets the click finish first.
            if (self)
                QMetaObject::invokeMethod(self, &RssItemList::toggleOrder, Qt::QueuedConnection);
        },
        header));
    RssProvider* rss = &rss_;
    row->addWidget(iconAction(
        QStringLiteral("checkCheck"), [s] { return s.rssMarkAllRead(); },
        [rss, id] { rss->markAllRead(id); }, header));
    // While a refresh runs, a spinner takes the place of the refresh button, so this header offers
    // no second refresh. The 28 pixel box is the 16 pixel spinner with a margin of 6 at each side.
    if (refreshing) {
        auto* box = new QWidget(header);
        box->setFixedSize(28, 28);
        auto* l = new QHBoxLayout(box);
        l->setContentsMargins(6, 6, 6, 6);
        l->addWidget(new KitSpinner(16, box));
        TooltipController::instance().attach(
            box, [s] { return s.rssRefreshing(); }, OverflowTooltipText::kWaitMs);
        row->addWidget(box);
    } else {
        row->addWidget(iconAction(
            QStringLiteral("refreshCw"), [s] { return s.rssRefreshNow(); },
            [rss, id] { rss->refresh(id); }, header));
    }
    return header;
}

QWidget* RssItemList::buildEmpty(const RssSourceEntry& source, bool refreshing) {
    const S s = LocaleScope::of(this);
    auto* box = new QWidget(this);
    auto* col = new QVBoxLayout(box);
    col->setSpacing(8);
    // One part of the spare height goes above and two parts go below, from the stretch at the end:
    // of 300 spare pixels, 100 are above, so the block sits higher than the middle.
    col->addStretch(1);
    const RssEmptyKind kind = rssEmptyKind(source, refreshing);
    auto centred = [&](QWidget* w) { col->addWidget(w, 0, Qt::AlignHCenter); };
    if (kind == RssEmptyKind::fetching) {
        centred(new KitSpinner(24, box));
    } else {
        auto* picture = new QLabel(box);
        const bool error = kind == RssEmptyKind::error;
        const QColor c = error ? status_colors::red : QColor(0x9c, 0xa3, 0xaf);
        picture->setPixmap(
            Icon(error ? "circleAlert" : "rss").pixmap(32, c, box->devicePixelRatioF()));
        centred(picture);
    }
    const QString title = kind == RssEmptyKind::fetching ? s.rssEmptyFetching()
                          : kind == RssEmptyKind::error  ? s.rssEmptyError()
                                                         : s.rssEmptyTitle();
    // This title is what placeholderTitle() reports, as the no-match label is in the other case.
    placeholder_ = new KitLabel(
        title, 14, QFont::DemiBold,
        kind == RssEmptyKind::error ? KitLabel::ColorFn(red) : kit_colors::textPrimary, box);
    centred(placeholder_);
    auto* hint = new KitLabel(kind == RssEmptyKind::fetching ? s.rssEmptyFetchingHint()
                              : kind == RssEmptyKind::error  ? s.rssEmptyErrorHint()
                                                             : s.rssEmptyDesc(),
                              12.5, QFont::Normal, kit_colors::textMuted, box);
    hint->setWordWrap(true);
    hint->setAlignment(Qt::AlignCenter);
    // Added without centred(), so that the label gets the full width to wrap in; its text is
    // centred by its own alignment.
    col->addWidget(hint);
    // Only the error state has buttons: one fetches the source again, the other asks the owner to
    // open the source for editing.
    if (kind == RssEmptyKind::error) {
        auto* buttons = new QHBoxLayout();
        buttons->setSpacing(8);
        buttons->addStretch(1);
        const QString id = source.id;
        RssProvider* rss = &rss_;
        auto* retry = new KitButton(s.rssEmptyRetry(), box);
        retry->setVariant(KitButtonVariant::outline);
        retry->setIcon(Icon("refreshCw"), 13);
        retry->setOnClicked([rss, id] { rss->refresh(id); });
        auto* check = new KitButton(s.rssCheckConfig(), box);
        check->setVariant(KitButtonVariant::outline);
        // Capturing `this` works because the button is inside a box that is a child of the list
        // and is deleted with it.
        check->setOnClicked([this, id] {
            if (onEditSource_)
                onEditSource_(id);
        });
        buttons->addWidget(retry);
        buttons->addWidget(check);
        buttons->addStretch(1);
        col->addLayout(buttons);
    }
    col->addStretch(2);
    return box;
}

}  // namespace velmora
