/*
 * Draws the configured webhook endpoints as a bordered stack of rows, one for each endpoint in the
 * order given. A row reads its endpoint, test state and latest delivery once, in its constructor,
 * so later changes show only when the list is built again. Hovering swaps the event pills for
 * action buttons. Clicks and switch changes leave through the WebhookListActions callbacks with a
 * copy of the endpoint, and nothing here edits the endpoint itself. The list paints the surface
 * and dividers, while rows paint only their hover fill.
 */
#include "widgets/webhooks/webhook_endpoint_list.h"

#include "i18n/locale_scope.h"
#include "models/webhook_provider.h"
#include "widgets/kit/kit_surface.h"
#include "widgets/kit/kit_toggles.h"
#include "widgets/webhooks/webhook_marks.h"
#include "widgets/webhooks/webhook_parts.h"

#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QVBoxLayout>

#include <cmath>

namespace velmora {

namespace {

constexpr double kDisabledOpacity = 0.62;
constexpr double kHealthWidth = 150;
// Matches the left margin of a row, so dividers start about level with the preset tile. It is in
// logical units and used unscaled, because the painter already applies the scale.
constexpr double kDividerInset = 16;

// Converts logical units to whole widget pixels for layouts and size hints. Halves round away from
// zero: 11 at scale 1.5 is 16.5 and becomes 17.
int px(const QWidget* w, double logical) {
    return int(std::lround(logical * kitScale(w)));
}

}  // namespace

// A dot and one line of small text.
class HealthView final : public QWidget {
public:
    HealthView(WebhookHealth health, QWidget* parent)
        : QWidget(parent), health_(std::move(health)) {
        // Painting elides text that does not fit, so the tooltip keeps the full wording reachable.
        setToolTip(health_.text);
    }
    // The hint ignores the text, so short and long health lines ask for the same column width in
    // each row.
    QSize sizeHint() const override { return {px(this, kHealthWidth), px(this, 18)}; }
    const QString& text() const { return health_.text; }

protected:
    void paintEvent(QPaintEvent*) override {
        KitPaint p(this);
        if (!p)
            return;
        const KitContext& k = p.kit();
        const QColor dot = webhookToneColor(k, health_.tone);
        // Only an error colours the words; the other tones show in the dot alone.
        const QColor text =
            health_.tone == WebhookTone::error ? k.colors.error() : k.colors.textMuted();
        const QFont font = kitFont(this, 11.5);
        // Reserves 12 units left of the text for the dot. At a width of 150 the text gets at most
        // 138 and starts at x = 12, and the dot, centred 9 to the left with radius 3, spans 0 to
        // 6.
        const double w = std::min(textWidth(font, health_.text), p.rect.width() - 12);
        const double x = p.rect.right() - w;
        p->setPen(Qt::NoPen);
        p->setBrush(dot);
        p->drawEllipse(QPointF(x - 9, p.rect.center().y()), 3, 3);
        drawElidedText(*p, QRectF(x, 0, w, p.rect.height()), health_.text, font, text,
                       Qt::AlignRight | Qt::AlignVCenter);
    }

private:
    WebhookHealth health_;
};

WebhookEndpointRow::WebhookEndpointRow(const WebhookEndpoint& endpoint,
                                       const WebhookProvider& provider, bool armed,
                                       const WebhookListActions& actions, QWidget* parent)
    : QWidget(parent), endpoint_(endpoint) {
    const S s = LocaleScope::of(parent ? parent : this);
    setAttribute(Qt::WA_Hover);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(px(parent, 16), px(parent, 10), px(parent, 16), px(parent, 10));
    layout->setSpacing(px(parent, 12));
    layout->addWidget(new WebhookPresetTile(endpoint.preset, 30, this));

    auto* titles = new QVBoxLayout();
    titles->setSpacing(px(parent, 2));
    auto* title = new KitLabel(endpoint.name.isEmpty() ? endpoint.url : endpoint.name, 13,
                               QFont::Medium, kit_colors::textPrimary, this);
    plainLabel(title);
    auto* url =
        new KitLabel(maskWebhookUrl(endpoint.url), 11, QFont::Normal, kit_colors::textMuted, this);
    plainLabel(url)->setFont(webhookMonoFont(parent, 11));
    // An explicit minimum replaces the one the label would ask for, so a long name or URL cannot
    // force the row wider than its list.
    title->setMinimumWidth(px(parent, 60));
    url->setMinimumWidth(px(parent, 60));
    titles->addWidget(title);
    titles->addWidget(url);
    // The titles are the only item with stretch, so they take the spare width and push the rest to
    // the right edge.
    layout->addLayout(titles, 1);

    chips_ = new QWidget(this);
    auto* chipRow = new QHBoxLayout(chips_);
    chipRow->setContentsMargins(0, 0, 0, 0);
    chipRow->setSpacing(px(parent, 4));
    const auto muted = [](const KitContext& k) { return k.colors.textSecondary(); };
    // Shows at most three events and counts the rest: five events give three pills and "+2", three
    // give no counter, and none leave the box empty.
    for (qsizetype i = 0; i < std::min<qsizetype>(3, endpoint.events.size()); ++i)
        chipRow->addWidget(new WebhookPill(s.webhookEventLabel(endpoint.events[i]), muted));
    if (endpoint.events.size() > 3) {
        chipRow->addWidget(new WebhookPill(
            QStringLiteral("+") + QString::number(endpoint.events.size() - 3), muted));
    }

    buttons_ = new QWidget(this);
    auto* buttonRow = new QHBoxLayout(buttons_);
    buttonRow->setContentsMargins(0, 0, 0, 0);
    buttonRow->setSpacing(px(parent, 4));
    const bool testing = provider.isTesting(endpoint.id);
    // The returned handler owns copies of the callback and the endpoint, since the constructor's
    // reference arguments may be gone by the time of a click. An unset callback makes the click do
    // nothing.
    const auto call = [endpoint](const std::function<void(const WebhookEndpoint&)>& fn) {
        return [fn, endpoint] {
            if (fn)
                fn(endpoint);
        };
    };
    buttonRow->addWidget(new WebhookMiniButton(testing ? s.webhookTesting() : s.webhookRowTest(),
                                               call(actions.onTest), false, testing));
    buttonRow->addWidget(new WebhookMiniButton(s.webhookRowLogs(), call(actions.onLogs)));
    buttonRow->addWidget(new WebhookMiniButton(s.webhookRowEdit(), call(actions.onEdit)));
    // Armed or not, a press calls the same onDelete. The row keeps no confirmation state, so the
    // owner of the armed id must tell a first press from a confirming one.
    buttonRow->addWidget(new WebhookMiniButton(
        armed ? s.webhookRowDeleteConfirm() : s.webhookRowDelete(), call(actions.onDelete), armed));
    // Matches the state without hover. Hidden widgets take no layout space, so pills and buttons
    // can share one place in the row.
    buttons_->hide();
    layout->addWidget(chips_);
    layout->addWidget(buttons_);

    health_ = new HealthView(
        webhookHealth(s, endpoint, latestDelivery(provider.deliveries(), endpoint.id)), this);
    layout->addWidget(health_);

    auto* toggle = new KitSwitch(this);
    // Set before the connection below, so showing the stored state cannot call onToggle.
    toggle->setChecked(endpoint.enabled);
    // The endpoint passed on is the copy from construction, so its enabled field may differ from
    // the switch; the new state is in `on`.
    connect(toggle, &KitSwitch::toggled, this, [endpoint, fn = actions.onToggle](bool on) {
        if (fn)
            fn(endpoint, on);
    });
    layout->addWidget(toggle);

    if (!endpoint.enabled) {
        // The effect fades the row with all its children but disables none of them, so the switch
        // can still turn the endpoint back on. The row takes ownership of the effect.
        auto* dim = new QGraphicsOpacityEffect(this);
        dim->setOpacity(kDisabledOpacity);
        setGraphicsEffect(dim);
    }
}

QString WebhookEndpointRow::healthText() const {
    return health_->text();
}

QList<WebhookMiniButton*> WebhookEndpointRow::miniButtons() const {
    // Searches the object tree, not what is visible, so it also works while the buttons are
    // hidden. They are direct children because adding them to the layout of buttons_ reparented
    // them.
    return buttons_->findChildren<WebhookMiniButton*>(Qt::FindDirectChildrenOnly);
}

void WebhookEndpointRow::setHovered(bool hovered) {
    if (hovered == hovered_)
        return;
    hovered_ = hovered;
    chips_->setVisible(!hovered);
    buttons_->setVisible(hovered);
    update();
}

void WebhookEndpointRow::enterEvent(QEnterEvent*) {
    setHovered(true);
}

void WebhookEndpointRow::leaveEvent(QEvent*) {
    setHovered(false);
}

void WebhookEndpointRow::paintEvent(QPaintEvent*) {
    if (!hovered_)
        return;
    KitPaint p(this);
    if (!p)
        return;
    p->fillRect(p.rect, p.kit().colors.elementHover());
}

WebhookEndpointList::WebhookEndpointList(const QList<WebhookEndpoint>& endpoints,
                                         const WebhookProvider& provider, const QString& armedId,
                                         WebhookListActions actions, QWidget* parent)
    : QWidget(parent), actions_(std::move(actions)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(1, 1, 1, 1);
    layout->setSpacing(1);
    for (const WebhookEndpoint& e : endpoints) {
        // The empty check keeps an endpoint without an id from matching when nothing is armed.
        // Rows get the member actions_, because the parameter has already been moved from.
        auto* row = new WebhookEndpointRow(e, provider, !armedId.isEmpty() && armedId == e.id,
                                           actions_, this);
        rows_.append(row);
        layout->addWidget(row);
    }
}

void WebhookEndpointList::paintEvent(QPaintEvent*) {
    KitPaint p(this);
    if (!p)
        return;
    const KitContext& k = p.kit();
    const QColor border = k.metrics.borderMedium(k.colors.borderDefault());
    paintRoundedRect(*p, p.rect.adjusted(0.5, 0.5, -0.5, -0.5), k.metrics.tokens().radiusDialog(),
                     k.colors.surface1(), border);
    // The painter is scaled, so dividing by the scale keeps the line one widget pixel thick.
    p->setPen(QPen(border, 1.0 / p.scale));
    for (qsizetype i = 1; i < rows_.size(); ++i) {
        // Row geometry is in widget pixels and the painter in logical units. With a row top at 52
        // the one-pixel gap spans 51 to 52, so its middle is 51.5, or 25.75 at scale 2. Starting
        // at index 1 leaves no line above the first row and none in a list of one.
        const double y = (rows_[i]->geometry().top() - 0.5) / p.scale;
        p->drawLine(QPointF(kDividerInset, y), QPointF(p.rect.right(), y));
    }
}

}  // namespace velmora
