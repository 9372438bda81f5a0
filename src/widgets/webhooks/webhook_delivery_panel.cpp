/*
 * Paints a scrolling log of webhook deliveries and sets it in a side panel with an endpoint
 * filter, a pending row and clear and simulate buttons. A button calls the provider and a filter
 * choice sets filterId_; rebuild() then reads the provider again, filters the deliveries and hands
 * them to the log through setEntries(). The log turns its entries and open ids into row positions
 * in relayout(), and painting, clicks and visibleRange() search those positions. Positions are
 * device pixels while painting works in logical units, so paintEvent() divides by the scale.
 */
#include "widgets/webhooks/webhook_delivery_panel.h"

#include "i18n/locale_scope.h"
#include "models/webhook_provider.h"
#include "widgets/kit/kit_button.h"
#include "widgets/kit/kit_overlays.h"
#include "widgets/kit/kit_select.h"
#include "widgets/kit/kit_surface.h"
#include "widgets/webhooks/webhook_parts.h"
#include "widgets/webhooks/webhook_spinner.h"

#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QScrollBar>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace velmora {

namespace {

constexpr double kSheetWidth = 560;
// The height of a row's line in logical units. relayout() reserves it in device pixels and
// paintEvent() draws with it under a scaled painter, so both must take it from here.
constexpr double kLineHeight = 34;
// The space between an open row's details and the box painted round them. relayout() insets the
// widget by it and paintEvent() grows the widget's geometry by it again, so the two uses must
// match.
constexpr double kDetailPad = 10;

// Gives whole device pixels for a logical length, halves rounding away from zero: 34 at a scale of
// 1.25 is 42.5 and becomes 43.
int px(const QWidget* w, double logical) {
    return int(std::lround(logical * kitScale(w)));
}

// An event other than these two, an unknown one included, falls through to the accent colour, so a
// new event name still gets a coloured badge.
QColor eventColor(const KitContext& k, const QString& event) {
    if (event == u"task.completed")
        return k.colors.success();
    if (event == u"task.failed")
        return k.colors.error();
    return k.colors.accent();
}

}  // namespace

// The widget inside the scroll area, as tall as all rows together. It holds no rows itself: as a
// friend of the view it reads entries_, tops_ and details_ directly, so those must agree whenever
// it paints or takes a click; relayout() brings them in line.
class DeliveryLogContent final : public QWidget {
public:
    explicit DeliveryLogContent(DeliveryLogView* view) : QWidget(view), view_(view) {
        setCursor(Qt::PointingHandCursor);
    }

protected:
    void mousePressEvent(QMouseEvent* event) override {
        const int y = event->position().toPoint().y();
        const auto& tops = view_->tops_;
        // Finds the row whose top is the last one at or above y. With three closed rows of 34 the
        // tops are 0, 34, 68 and 102: y = 50 stops at 68 and gives row 1, while y = 110 passes all
        // four and gives 3, which the range check rejects.
        const auto it = std::upper_bound(tops.begin(), tops.end(), y);
        const int index = int(it - tops.begin()) - 1;
        if (index < 0 || index >= view_->entries_.size())
            return;
        // An open row reaches below its line. A press in the space around its details must not
        // fold it away, so only the line itself toggles.
        if (y < tops[index] + view_->lineHeight())
            view_->toggle(view_->entries_[index].id);
    }

    void paintEvent(QPaintEvent* event) override {
        KitPaint p(this);
        if (!p)
            return;
        const KitContext& k = p.kit();
        const S s = LocaleScope::of(this);
        const auto& tops = view_->tops_;
        const auto& entries = view_->entries_;
        if (entries.isEmpty())
            return;
        const int clipTop = event->rect().top();
        const int clipBottom = event->rect().bottom();
        // Starts at the row that covers the top of the dirty area, found by binary search, so a
        // long log costs no more than the rows to be repainted. An open row whose line lies above
        // the area still starts the loop, because its box may reach into it.
        int first = int(std::upper_bound(tops.begin(), tops.end(), clipTop) - tops.begin()) - 1;
        first = std::max(first, 0);
        const QFont mono = webhookMonoFont(this, 11);
        const QFont badgeFont = webhookMonoFont(this, 10);
        const QFont nameFont = kitFont(this, 12);
        const double w = p.rect.width();
        const QColor divider = k.metrics.borderFaint(k.colors.borderDefault());
        for (int i = first; i < entries.size() && tops[i] <= clipBottom; ++i) {
            const auto& d = entries[i];
            const double top = tops[i] / p.scale;
            const double h = kLineHeight;
            const QString time = deliveryTimeText(d.timestamp);
            double x = 4;
            const double timeW = textWidth(mono, time);
            drawElidedText(*p, QRectF(x, top, timeW + 2, h), time, mono, k.colors.textMuted());
            x += timeW + 10;
            const QColor ec = eventColor(k, d.event);
            // The badge has 6 units of padding on each side of its text and stops growing at 140;
            // a longer event name is elided inside it.
            const double badgeW = std::min(140.0, textWidth(badgeFont, d.event) + 12);
            const QRectF badge(x, top + (h - 18) / 2, badgeW, 18);
            paintRoundedRect(*p, badge.adjusted(0.5, 0.5, -0.5, -0.5), 4, k.metrics.faint(ec),
                             k.metrics.soft(ec));
            drawElidedText(*p, badge.adjusted(6, 0, -6, 0), d.event, badgeFont, ec,
                           Qt::AlignCenter);
            x += badgeW + 10;
            const QString outcome = deliveryOutcome(s, d);
            // The outcome is measured before the name is drawn, because the name gets what is left
            // between badge and outcome. It may take at most 40% of the width: 208 of 520. The 12
            // taken off the name's width are the outcome's 4 from the right edge and a gap of 8,
            // and the lower bound of 0 keeps a narrow panel from giving a negative width.
            const double outW = std::min(textWidth(mono, outcome) + 2, w * 0.4);
            drawElidedText(*p, QRectF(x, top, std::max(0.0, w - x - outW - 12), h), d.endpointName,
                           nameFont, k.colors.textPrimary());
            drawElidedText(*p, QRectF(w - outW - 4, top, outW, h), outcome, mono,
                           d.success ? k.colors.success() : k.colors.error(),
                           Qt::AlignRight | Qt::AlignVCenter);
            // A closed row has no entry in details_, so the lookup gives null and no box is drawn.
            // For an open row the box is derived from the widget's own geometry, which is in
            // device pixels and is divided by the scale before painting.
            if (auto* detail = view_->details_.value(d.id)) {
                const QRectF box = QRectF(detail->geometry())
                                       .adjusted(-kDetailPad * p.scale, -kDetailPad * p.scale,
                                                 kDetailPad * p.scale, kDetailPad * p.scale);
                const QRectF logical(box.x() / p.scale, box.y() / p.scale, box.width() / p.scale,
                                     box.height() / p.scale);
                paintRoundedRect(*p, logical.adjusted(0.5, 0.5, -0.5, -0.5),
                                 k.metrics.tokens().radiusMd(), k.colors.surface2(),
                                 k.colors.borderDefault());
            }
            // A pen of 1 / scale stays one device pixel wide at every scale.
            p->setPen(QPen(divider, 1.0 / p.scale));
            // The row's lower edge is the next row's top, details included. For the last row this
            // reads the total height that relayout() stores after the tops.
            const double bottom = tops[i + 1] / p.scale - 0.5;
            p->drawLine(QPointF(0, bottom), QPointF(w, bottom));
        }
    }

private:
    DeliveryLogView* view_;
};

DeliveryLogView::DeliveryLogView(QWidget* parent) : QScrollArea(parent) {
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // relayout() sizes the content itself; a resizable one would be stretched by the scroll area
    // and no longer match tops_.
    setWidgetResizable(false);
    content_ = new DeliveryLogContent(this);
    setSeeThroughContent(this, content_);
    useThinScrollBars(this);
}

int DeliveryLogView::lineHeight() const {
    return px(this, kLineHeight);
}

// Replaces the rows but leaves open_ alone, so an open row that the filter hides has its widget
// dropped here and gets a new one from relayout() when it returns.
void DeliveryLogView::setEntries(QList<bindings::WebhookDeliveryEntry> entries) {
    entries_ = std::move(entries);
    // Open rows stay open (by id) while the sheet lives; only shown ones keep a widget.
    QSet<QString> shown;
    for (const auto& d : entries_) {
        if (open_.contains(d.id))
            shown.insert(d.id);
    }
    // erase() already yields the next iterator, so the loop steps forward by itself only when
    // nothing was erased.
    for (auto it = details_.begin(); it != details_.end();) {
        if (!shown.contains(it.key())) {
            it.value()->deleteLater();
            it = details_.erase(it);
        } else {
            ++it;
        }
    }
    relayout();
}

// remove() tells whether the row was open. Closing takes the widget out of the hash at once, so
// the following relayout() and repaint no longer see it, while opening leaves the widget to be
// made by relayout().
void DeliveryLogView::toggle(const QString& id) {
    if (open_.remove(id)) {
        if (auto* detail = details_.take(id))
            detail->deleteLater();
    } else {
        open_.insert(id);
    }
    relayout();
}

// Details wrap to the viewport's width, so a new width changes their heights and with them the top
// of every row below.
void DeliveryLogView::resizeEvent(QResizeEvent* event) {
    QScrollArea::resizeEvent(event);
    relayout();
}

// Walks the rows from the top, adding up heights. A closed row adds one line; an open one adds the
// line, its text height, the padding twice and a gap of 8. At scale 1, text 100 high makes the row
// 34 + 100 + 20 + 8 = 162. It must run after every change to entries_, open_ or the width.
void DeliveryLogView::relayout() {
    const S s = LocaleScope::of(this);
    const int width = viewport()->width();
    const int pad = px(this, kDetailPad);
    const int line = lineHeight();
    tops_.resize(entries_.size() + 1);
    int y = 0;
    for (qsizetype i = 0; i < entries_.size(); ++i) {
        tops_[i] = y;
        y += line;
        const auto& d = entries_[i];
        if (!open_.contains(d.id))
            continue;
        // A reference into the hash: a missing id is inserted as null, and the new widget assigned
        // below lands in the hash directly. An existing widget gets its text again, as the entry
        // under the same id may have changed.
        SelectableMonoText*& detail = details_[d.id];
        if (!detail) {
            detail = new SelectableMonoText(deliveryDetailText(s, d), 10, 1.7, content_);
            detail->show();
        } else {
            detail->setMonoText(deliveryDetailText(s, d));
        }
        // At scale 1 and a width of 560 the text gets 560 - 20 - 8 = 532 and the painted box runs
        // from 4 to 556. The lower bound of 40 keeps the width positive while the view is still
        // tiny.
        const int innerW = std::max(40, width - 2 * pad - px(this, 8));
        const int h = detail->heightForWidth(innerW);
        detail->setGeometry(pad + px(this, 4), y + pad, innerW, h);
        y += h + 2 * pad + px(this, 8);
    }
    tops_[entries_.size()] = y;
    content_->resize(width, y);
    // Needed even after resize(): when the size stays the same Qt sends no repaint, yet the rows
    // may show other data.
    content_->update();
}

QRect DeliveryLogView::lineRect(int index) const {
    return QRect(0, tops_[index], content_->width(), lineHeight());
}

// Gives a half-open range. With ten closed rows of 34, a scroll position of 50 and a viewport of
// 100, the first row is 1 and the end is 5, since row 4 starts at 136 and row 5 at 170, past 150.
// The end is clamped because tops_ has one more element than there are rows.
QPair<int, int> DeliveryLogView::visibleRange() const {
    const int top = verticalScrollBar()->value();
    const int bottom = top + viewport()->height();
    const int first = int(std::upper_bound(tops_.begin(), tops_.end(), top) - tops_.begin()) - 1;
    const int last = int(std::lower_bound(tops_.begin(), tops_.end(), bottom) - tops_.begin());
    return {std::max(0, first), std::min<int>(int(entries_.size()), last)};
}

// ---- panel --------------------------------------------------------------------------------------

WebhookDeliveryPanel::WebhookDeliveryPanel(const QString& endpointId,
                                           QList<WebhookEndpoint> endpoints,
                                           WebhookProvider& provider, QWidget* parent)
    : QWidget(parent),
      filterId_(endpointId),
      endpoints_(std::move(endpoints)),
      provider_(provider) {
    const S s = LocaleScope::of(parent ? parent : this);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(px(parent, 10));
    layout->addWidget(
        new KitLabel(s.webhookDeliveryLog(), 16, QFont::DemiBold, kit_colors::textPrimary, this));
    layout->addWidget(
        new KitLabel(s.webhookLogSubtitle(), 12, QFont::Normal, kit_colors::textMuted, this));

    // Without endpoints there is nothing to choose from, and filterSelect_ stays null; rebuild()
    // tests for that. The empty id stands for all endpoints.
    if (!endpoints_.isEmpty()) {
        auto* bar = new QHBoxLayout();
        bar->setSpacing(px(parent, 8));
        bar->addWidget(new KitLabel(s.webhookLogFilterLabel(), 12, QFont::Medium,
                                    kit_colors::textSecondary, this));
        filterSelect_ = new KitSelect(this);
        QList<KitSelectOption> options = {{QString(), s.webhookLogFilterAll()}};
        for (const WebhookEndpoint& e : endpoints_)
            options.append({e.id, e.name.isEmpty() ? e.url : e.name});
        filterSelect_->setOptions(options);
        filterSelect_->setLogicalSize({220, 30});
        connect(filterSelect_, &KitSelect::chosen, this,
                [this](const QVariant& value) { setFilter(value.toString()); });
        bar->addWidget(filterSelect_);
        bar->addStretch(1);
        layout->addLayout(bar);
    }

    pendingRow_ = new QWidget(this);
    auto* pending = new QHBoxLayout(pendingRow_);
    pending->setContentsMargins(0, 0, 0, 0);
    pending->setSpacing(px(parent, 6));
    auto* spinner = new WebhookSpinner(QColor(), 11, pendingRow_);
    pending->addWidget(spinner);
    pendingLabel_ = new KitLabel({}, 12, QFont::Normal, kit_colors::textSecondary, pendingRow_);
    pending->addWidget(pendingLabel_, 1);
    layout->addWidget(pendingRow_);

    log_ = new DeliveryLogView(this);
    // The log and the empty note share the same stretch and are not shown together, so whichever
    // is visible fills the middle of the panel.
    layout->addWidget(log_, 1);
    empty_ = new KitLabel(s.webhookLogEmpty(), 12, QFont::Normal, kit_colors::textMuted, this);
    empty_->setAlignment(Qt::AlignCenter);
    layout->addWidget(empty_, 1);

    layout->addWidget(new KitDivider(this));
    auto* footer = new QHBoxLayout();
    footer->setSpacing(px(parent, 8));
    auto* clear = new KitButton(KitButtonVariant::outline, s.webhookLogClear(), this);
    clear->setButtonSize(KitSize::small);
    clear->setOnClicked([this] { provider_.clearDeliveries(); });
    footer->addWidget(clear);
    hint_ = new KitLabel({}, 11.5, QFont::Normal, kit_colors::textMuted, this);
    hint_->setWordWrap(true);
    footer->addWidget(hint_, 1);
    simulateSpinner_ = new WebhookSpinner(QColor(), 11, this);
    footer->addWidget(simulateSpinner_);
    simulate_ = new KitButton(KitButtonVariant::outline, s.webhookLogSimulate(), this);
    simulate_->setButtonSize(KitSize::small);
    simulate_->setOnClicked([this] { provider_.simulate(); });
    footer->addWidget(simulate_);
    layout->addLayout(footer);

    connect(&provider_, &WebhookProvider::changed, this, [this] { rebuild(); });
    // The labels and visibilities left open above get their first values here, after every control
    // that rebuild() touches exists.
    rebuild();
}

void WebhookDeliveryPanel::setFilter(const QString& endpointId) {
    filterId_ = endpointId;
    rebuild();
}

QString WebhookDeliveryPanel::pendingText() const {
    // Asks isHidden(), not isVisible(), so the answer holds even while the panel itself is not on
    // screen.
    return pendingRow_->isHidden() ? QString() : pendingLabel_->text();
}

bool WebhookDeliveryPanel::emptyShown() const {
    return !empty_->isHidden();
}

QString WebhookDeliveryPanel::footerHint() const {
    return hint_->text();
}

void WebhookDeliveryPanel::rebuild() {
    const S s = LocaleScope::of(this);
    if (filterSelect_) {
        filterSelect_->setValue(filterId_);
        filterSelect_->setClosedLabel(
            filterId_.isEmpty()
                ? s.webhookLogFilterAll()
                : deliveryEndpointName(filterId_, endpoints_, provider_.deliveries()));
    }
    // This count is not narrowed by filterId_. The number is added from two on; a single pending
    // delivery shows the text alone.
    const int pending = provider_.pendingCount();
    pendingRow_->setVisible(pending > 0);
    pendingLabel_->setText(pending >= 2 ? s.webhookLogPending() + QStringLiteral(" \u00b7 ") +
                                              QString::number(pending)
                                        : s.webhookLogPending());

    QList<bindings::WebhookDeliveryEntry> shown;
    if (filterId_.isEmpty()) {
        shown = provider_.deliveries();
    } else {
        for (const auto& d : provider_.deliveries()) {
            if (d.endpointId == filterId_)
                shown.append(d);
        }
    }
    // Taken before the list is moved into the log, as shown may be empty afterwards.
    const bool any = !shown.isEmpty();
    log_->setEntries(std::move(shown));
    log_->setVisible(any);
    // While something is pending the empty note stays away, and the pending row speaks for the
    // log.
    empty_->setVisible(!any && pending == 0);

    // Zero alone brings the warning; any other value leaves the ordinary hint.
    const bool noTarget = provider_.lastSimulateTargets() == 0;
    hint_->setText(noTarget ? s.webhookSimulateNoTarget() : s.webhookLogSimulateHint());
    hint_->setColor(noTarget
                        ? KitLabel::ColorFn([](const KitContext& k) { return k.colors.warning(); })
                        : KitLabel::ColorFn(kit_colors::textMuted));
    // The button stays off after the call itself has ended for as long as deliveries are still
    // expected.
    const bool busy = provider_.simulating() || provider_.expectedDeliveries() > 0;
    simulate_->setEnabled(!busy);
    simulate_->setText(busy ? s.webhookLogPending() : s.webhookLogSimulate());
    simulateSpinner_->setVisible(busy);
}

OverlayEntry* showWebhookDeliveryPanel(QWidget* context, const QString& endpointId,
                                       const QList<WebhookEndpoint>& endpoints,
                                       WebhookProvider& provider) {
    auto* panel = new WebhookDeliveryPanel(endpointId, endpoints, provider, context);
    // The sheet's width is logical, so the window's device pixels are divided first: 800 at a
    // scale of 2 leaves 400, which is less than 560 and wins.
    const double windowWidth = context->window()->width() / kitScale(context);
    return showSideSheet(context, panel, std::min(kSheetWidth, windowWidth));
}

}  // namespace velmora
