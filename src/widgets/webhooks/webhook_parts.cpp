#include "widgets/webhooks/webhook_parts.h"

#include "widgets/webhooks/webhook_spinner.h"

#include <QEvent>
#include <QFontDatabase>
#include <QTextDocument>

namespace velmora {

QFont webhookMonoFont(const QWidget* widget, double pixelSize) {
    QFont f = kitFont(widget, pixelSize);
    f.setFamilies({QFontDatabase::systemFont(QFontDatabase::FixedFont).family()});
    f.setStyleHint(QFont::Monospace);
    return f;
}

QColor webhookToneColor(const KitContext& k, WebhookTone tone) {
    switch (tone) {
        case WebhookTone::success:
            return k.colors.success();
        case WebhookTone::error:
            return k.colors.error();
        case WebhookTone::warning:
            return k.colors.warning();
        case WebhookTone::muted:
            break;
    }
    return k.colors.textMuted();
}

QLabel* plainLabel(QLabel* label) {
    label->setTextFormat(Qt::PlainText);
    return label;
}

// ---- pill ---------------------------------------------------------------------------------------

WebhookPill::WebhookPill(const QString& text, ColorFn color, bool mono, QWidget* parent)
    : QWidget(parent), text_(text), color_(std::move(color)), mono_(mono) {
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QFont WebhookPill::font() const {
    return mono_ ? webhookMonoFont(this, 10.5) : kitFont(this, 10.5, QFont::Medium);
}

QSize WebhookPill::sizeHint() const {
    const double s = kitScale(this);
    return QSize(qRound((textWidth(font(), text_) + 18) * s), qRound(18 * s));
}

void WebhookPill::paintEvent(QPaintEvent*) {
    KitPaint p(this);
    if (!p)
        return;
    const KitContext& k = p.kit();
    const QColor c = color_(k);
    const QRectF r = p.rect.adjusted(0.5, 0.5, -0.5, -0.5);
    paintRoundedRect(*p, r, r.height() / 2, k.metrics.faint(c), k.metrics.borderMedium(c));
    drawElidedText(*p, p.rect.adjusted(7, 0, -7, 0), text_, font(), c, Qt::AlignCenter);
}

// ---- mini button --------------------------------------------------------------------------------

WebhookMiniButton::WebhookMiniButton(const QString& label, std::function<void()> action,
                                     bool danger, bool busy, QWidget* parent)
    : KitControl(parent), label_(label), action_(std::move(action)), danger_(danger), busy_(busy) {
    if (busy_) {
        spinner_ = new WebhookSpinner(QColor(), 9, this);
        setHoverCursor(Qt::ArrowCursor);
    }
}

QSizeF WebhookMiniButton::logicalSizeHint() const {
    return {textWidth(kitFont(this, 11, QFont::Medium), label_) + 20 + (busy_ ? 14 : 0), 24};
}

void WebhookMiniButton::activate() {
    if (busy_ || !action_)
        return;
    KitControl::activate();
    action_();
}

void WebhookMiniButton::resizeEvent(QResizeEvent* event) {
    KitControl::resizeEvent(event);
    if (spinner_) {
        const double s = kitScale(this);
        spinner_->setGeometry(qRound(9 * s), (height() - qRound(9 * s)) / 2, qRound(9 * s),
                              qRound(9 * s));
    }
}

void WebhookMiniButton::paintEvent(QPaintEvent*) {
    KitPaint p(this, 0.5);
    if (!p)
        return;
    const KitContext& k = p.kit();
    QColor text = k.colors.textSecondary();
    QColor fill = k.colors.surface2();
    QColor border = k.metrics.borderMedium(k.colors.borderDefault());
    if (danger_) {
        text = k.colors.error();
        fill = k.metrics.subtle(k.colors.error());
        border = k.colors.error();
    } else if (isHovered() && !busy_) {
        text = k.colors.textPrimary();
        fill = k.colors.elementHover();
        border = k.metrics.borderStrong(k.colors.borderDefault());
    }
    paintRoundedRect(*p, p.rect.adjusted(0.5, 0.5, -0.5, -0.5), k.metrics.tokens().radiusSm(), fill,
                     border);
    if (spinner_)
        spinner_->setColor(text);
    const QRectF textBox = p.rect.adjusted(busy_ ? 22 : 10, 0, -10, 0);
    drawElidedText(*p, textBox, label_, kitFont(this, 11, QFont::Medium), text, Qt::AlignCenter);
    if (showsFocusRing())
        paintFocusRing(*p, p.rect, k.metrics.tokens().radiusSm());
}

// ---- selectable text ----------------------------------------------------------------------------

SelectableMonoText::SelectableMonoText(const QString& text, double pixelSize, double lineHeight,
                                       QWidget* parent)
    : QLabel(parent), px_(pixelSize), lineHeight_(lineHeight) {
    // Shown as an HTML block only to set the line height; the text itself is escaped.
    setTextFormat(Qt::RichText);
    setWordWrap(true);
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    setContextMenuPolicy(Qt::DefaultContextMenu);
    setAlignment(Qt::AlignLeft | Qt::AlignTop);
    setMonoText(text);
}

void SelectableMonoText::setMonoText(const QString& text) {
    raw_ = text;
    applyStyle();
}

bool SelectableMonoText::event(QEvent* event) {
    const bool handled = QLabel::event(event);
    if (event->type() == QEvent::ParentChange || event->type() == QEvent::Polish ||
        event->type() == QEvent::StyleChange)
        applyStyle();
    return handled;
}

void SelectableMonoText::applyStyle() {
    if (!KitContext::available(this)) {
        setFont(webhookMonoFont(this, px_));
    } else {
        const KitContext k = KitContext::of(this);
        setFont(webhookMonoFont(this, px_));
        QPalette pal = palette();
        pal.setColor(QPalette::WindowText, k.colors.textMuted());
        pal.setColor(QPalette::Text, k.colors.textMuted());
        pal.setColor(QPalette::Highlight, k.metrics.soft(k.colors.accent()));
        pal.setColor(QPalette::HighlightedText, k.colors.textPrimary());
        setPalette(pal);
    }
    const QString body = raw_.toHtmlEscaped().replace(u'\n', QStringLiteral("<br>"));
    setText(QStringLiteral("<div style=\"line-height:%1%; white-space:pre-wrap;\">%2</div>")
                .arg(qRound(lineHeight_ * 100))
                .arg(body));
}

}  // namespace velmora
