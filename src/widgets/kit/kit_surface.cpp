/*
 * Provides a themed box with shadows around a content widget, a label and a divider that follow
 * the theme, and helpers for layouts and scroll bars. KitSurface asks its style function afresh
 * for each measurement and paint; sizeHint(), resizeEvent() and paintEvent() all use
 * shadowMargins() and the padding, so hint, content and drawn box agree. KitLabel and
 * ThinScrollBars instead store theme colours in Qt's palette or style sheet, and apply them again
 * on events that may mean a new theme.
 */
#include "widgets/kit/kit_surface.h"

#include <QAbstractScrollArea>
#include <QEvent>
#include <QLayout>
#include <QScrollBar>

#include <QEvent>
#include <QPainter>

#include <cmath>

namespace velmora {

KitSurface::KitSurface(QWidget* content, StyleFn style, QWidget* parent)
    : QWidget(parent), content_(content), style_(std::move(style)) {
    // The surface becomes the parent and so deletes the content with itself. Both content and
    // style must be set, as they are used without a check.
    content_->setParent(this);
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_NoSystemBackground);
}

KitSurfaceStyle KitSurface::currentStyle() const {
    if (!KitContext::available(this))
        return {};
    return style_(KitContext::of(this));
}

QMarginsF KitSurface::shadowMargins() const {
    double left = 0, top = 0, right = 0, bottom = 0;
    // Each side takes the furthest reach of any shadow. A blur of 12 with offset (0, 4) needs 12
    // left and right, 8 above and 16 below.
    for (const KitShadow& s : currentStyle().shadows) {
        const double b = std::ceil(s.blur);
        left = std::max(left, b - s.offset.x());
        right = std::max(right, b + s.offset.x());
        top = std::max(top, b - s.offset.y());
        bottom = std::max(bottom, b + s.offset.y());
    }
    return QMarginsF(std::max(0.0, left), std::max(0.0, top), std::max(0.0, right),
                     std::max(0.0, bottom));
}

QRectF KitSurface::boxRect() const {
    const double s = kitScale(this);
    return QRectF(0, 0, width() / s, height() / s).marginsRemoved(shadowMargins());
}

void KitSurface::setBoxWidth(std::optional<double> width) {
    boxWidth_ = width;
    updateGeometry();
}

void KitSurface::setSurfaceOpacity(double opacity) {
    opacity_ = opacity;
    update();
}

QSize KitSurface::sizeHint() const {
    const double s = kitScale(this);
    const KitSurfaceStyle st = currentStyle();
    const QMarginsF m = shadowMargins();
    // Content of a fixed width hints at its layout's width, which can be narrower.
    const QSize c(std::max(content_->sizeHint().width(), content_->minimumWidth()),
                  content_->sizeHint().height());
    // A set box width includes padding but not shadows. At scale 1, content of 200 by 50 with
    // padding 10 makes a box of 220 by 70; margins of 12, 8, 12 and 16 bring the hint to 244 by
    // 94.
    double boxW = boxWidth_ ? *boxWidth_ : c.width() / s + st.padding.left() + st.padding.right();
    double innerW = boxW - st.padding.left() - st.padding.right();
    double contentH = c.height() / s;
    // heightForWidth() works in pixels, hence the scaling in and back out.
    if (content_->hasHeightForWidth())
        contentH = content_->heightForWidth(int(innerW * s)) / s;
    const double boxH = contentH + st.padding.top() + st.padding.bottom();
    return QSize(int(std::ceil((boxW + m.left() + m.right()) * s)),
                 int(std::ceil((boxH + m.top() + m.bottom()) * s)));
}

void KitSurface::paintEvent(QPaintEvent*) {
    KitPaint p(this);
    if (!p)
        return;
    const KitSurfaceStyle st = currentStyle();
    // Fades the box and its shadows; the content is a child widget that paints itself and is not
    // affected.
    p->setOpacity(opacity_);
    const QRectF box = boxRect();
    for (const KitShadow& shadow : st.shadows)
        paintShadow(*p, box, st.radius, shadow, p.scale);
    paintRoundedRect(*p, box, st.radius, st.background, st.border, st.borderWidth);
}

void KitSurface::resizeEvent(QResizeEvent*) {
    const double s = kitScale(this);
    const QRectF inner = boxRect().marginsRemoved(currentStyle().padding);
    content_->setGeometry(QRect(int(std::lround(inner.x() * s)), int(std::lround(inner.y() * s)),
                                int(std::lround(inner.width() * s)),
                                int(std::lround(inner.height() * s))));
}

bool KitSurface::event(QEvent* event) {
    // The surface has no layout of its own, so Qt sends the content's size changes here as
    // LayoutRequest. Without passing them on, the surface's parent would keep the old hint.
    if (event->type() == QEvent::LayoutRequest || event->type() == QEvent::FontChange)
        updateGeometry();
    return QWidget::event(event);
}

QRect surfaceRectForBox(const KitSurface& surface, const QRectF& box) {
    // Rounds the corner down and the size up. With the margins 12, 8, 12 and 16, a box at (20, 20)
    // of 100 by 50 gives (8, 12) and 124 by 74.
    const QRectF r = box.marginsAdded(surface.shadowMargins());
    return QRect(int(std::floor(r.x())), int(std::floor(r.y())), int(std::ceil(r.width())),
                 int(std::ceil(r.height())));
}

// ---- label --------------------------------------------------------------------------------------

KitLabel::KitLabel(const QString& text, double pixelSize, int weight, ColorFn color,
                   QWidget* parent)
    : QLabel(text, parent), px_(pixelSize), weight_(weight), color_(std::move(color)) {
    applyStyle();
}

void KitLabel::setColor(ColorFn color) {
    color_ = std::move(color);
    applyStyle();
}

void KitLabel::setPixelSize(double px) {
    px_ = px;
    applyStyle();
}

void KitLabel::applyStyle() {
    // setFont() and setPalette() below trigger changeEvent(), which calls this method again; the
    // flag stops that recursion.
    if (applying_)
        return;
    applying_ = true;
    // QLabel paints without the scaled painter, so the interface scale goes into the font size.
    setFont(kitFont(this, px_ * kitScale(this), weight_));
    if (color_ && KitContext::available(this)) {
        const KitContext& k = KitContext::of(this);
        QPalette pal = palette();
        // Sets the colour for all palette groups, so the disabled colour has to be set after it.
        pal.setColor(QPalette::WindowText, color_(k));
        // A label in a switched-off setting reads as switched off, like the fields beside it.
        pal.setColor(QPalette::Disabled, QPalette::WindowText, k.colors.textDisabled());
        setPalette(pal);
    }
    applying_ = false;
}

bool KitLabel::event(QEvent* event) {
    // Placed into a themed window only now: take the theme in force.
    if (event->type() == QEvent::Polish || event->type() == QEvent::Show)
        applyStyle();
    return QLabel::event(event);
}

void KitLabel::changeEvent(QEvent* event) {
    // A font or palette arriving from outside is replaced by the label's own.
    if (event->type() == QEvent::ParentChange || event->type() == QEvent::PaletteChange ||
        event->type() == QEvent::FontChange) {
        applyStyle();
    }
    QLabel::changeEvent(event);
}

KitDivider::KitDivider(QWidget* parent, double logicalHeight, bool faded)
    : QWidget(parent), height_(logicalHeight), faded_(faded) {
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

QSize KitDivider::sizeHint() const {
    return QSize(10, int(std::ceil(height_ * kitScale(this))));
}

void KitDivider::paintEvent(QPaintEvent*) {
    KitPaint p(this);
    if (!p)
        return;
    const KitContext& k = p.kit();
    const QColor c =
        faded_ ? k.metrics.borderFade(k.colors.borderDefault()) : k.colors.borderDefault();
    p->fillRect(QRectF(0, p.rect.center().y() - 0.5, p.rect.width(), 1), c);
}

namespace kit_colors {
QColor textPrimary(const KitContext& k) {
    return k.colors.textPrimary();
}
QColor textSecondary(const KitContext& k) {
    return k.colors.textSecondary();
}
QColor textMuted(const KitContext& k) {
    return k.colors.textMuted();
}
QColor accent(const KitContext& k) {
    return k.colors.accent();
}
}  // namespace kit_colors

void clearLayout(QLayout* layout) {
    // Widgets are hidden at once because deleteLater() waits for the event loop, and until then
    // they would stay visible. A nested layout is its own item, so deleting the item after the
    // recursion frees the emptied layout. Spacers just go with their item.
    while (QLayoutItem* item = layout->takeAt(0)) {
        if (QWidget* w = item->widget()) {
            w->hide();
            w->deleteLater();
        } else if (QLayout* inner = item->layout()) {
            clearLayout(inner);
        }
        delete item;
    }
}

void showAddedChildren(QWidget* parent) {
    if (!parent->isVisible())
        return;  // shown with the parent
    for (QWidget* w : parent->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        // Qt leaves children added to a visible parent hidden. The attribute marks those shown or
        // hidden by an explicit call, so a deliberately hidden child stays hidden.
        if (!w->isWindow() && w->isHidden() && !w->testAttribute(Qt::WA_WState_ExplicitShowHide))
            w->show();
    }
}

namespace {

// Re-styles the bars whenever the theme in force may have changed.
class ThinScrollBars final : public QObject {
public:
    // Being a child of the area, the filter is deleted along with it.
    explicit ThinScrollBars(QAbstractScrollArea* area) : QObject(area), area_(area) {
        area->installEventFilter(this);
        apply();
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        const QEvent::Type t = event->type();
        if (watched == area_ &&
            (t == QEvent::Polish || t == QEvent::Show || t == QEvent::PaletteChange))
            apply();
        return QObject::eventFilter(watched, event);
    }

private:
    void apply() {
        if (!KitContext::available(area_))
            return;
        const QString thumb = KitContext::of(area_).colors.borderDefault().name(QColor::HexArgb);
        const QString sheet =
            QStringLiteral(
                "QScrollBar:vertical{background:transparent;width:6px;margin:0;border:none;}"
                "QScrollBar::handle:vertical{background:%1;border-radius:3px;min-height:24px;}"
                "QScrollBar::add-line:vertical,QScrollBar::sub-line:vertical{height:0;border:none;}"
                "QScrollBar::add-page:vertical,QScrollBar::sub-page:vertical{"
                "background:transparent;}")
                .arg(thumb);
        // Setting a style sheet makes Qt style the bar again, so an unchanged one is skipped.
        if (area_->verticalScrollBar()->styleSheet() != sheet)
            area_->verticalScrollBar()->setStyleSheet(sheet);
    }

    QAbstractScrollArea* area_;
};

}  // namespace

void useThinScrollBars(QAbstractScrollArea* area) {
    static const char* const kMark = "velmoraThinScrollBars";
    // The mark on the area makes repeated calls harmless: a second filter is not installed.
    if (area->property(kMark).toBool())
        return;
    area->setProperty(kMark, true);
    new ThinScrollBars(area);
}

}  // namespace velmora
