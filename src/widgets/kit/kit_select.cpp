/*
 * Draws a drop-down select and a spinning ring. KitSelect::open() puts a SelectList in a popover;
 * the list reads the options and current value from its owner instead of copying them, and hands a
 * picked row to choose(), which closes the popover and emits chosen. The box goes on showing the
 * old value until setValue() is called. entry_ doubles as the open flag. Lengths are logical: size
 * hints multiply by kitScale(), and mouse positions are divided by it.
 */
#include "widgets/kit/kit_select.h"

#include "widgets/kit/animation.h"
#include "widgets/kit/icon.h"
#include "widgets/kit/kit_overlays.h"

#include <QFontMetricsF>
#include <QKeyEvent>
#include <QMouseEvent>

namespace velmora {

namespace {

constexpr double kItemHeight = 32;
constexpr double kDetailItemHeight = 46;
constexpr double kListPad = 4;

// The list's sizeHint(), indexAt() and paintEvent() must all add up these heights after kListPad;
// if one differed, a click would land on another row than the one drawn.
double itemHeight(const KitSelectOption& option) {
    return option.detail.isEmpty() ? kItemHeight : kDetailItemHeight;
}

// The open list of a select.
class SelectList final : public QWidget {
public:
    SelectList(KitSelect* owner, double width) : owner_(owner), width_(width) {
        setMouseTracking(true);
        setFocusPolicy(Qt::StrongFocus);
        for (int i = 0; i < owner->options().size(); ++i) {
            // With duplicate values the last match is highlighted; with no match active_ stays -1,
            // meaning no row.
            if (owner->options()[i].value == owner->value())
                active_ = i;
        }
    }
    QSize sizeHint() const override {
        const double s = kitScale(this);
        double h = 2 * kListPad;
        for (const auto& o : owner_->options())
            h += itemHeight(o);
        return QSize(int(width_ * s), int(std::ceil(h * s)));
    }

protected:
    int indexAt(const QPointF& pos) const {
        // Takes row heights off y until it goes negative. At scale 1.5 with plain rows, y = 60 is
        // 40 logical, 36 after the pad, 4 after row 0 and -28 after row 1, so the result is 1.
        // Either pad gives -1.
        double y = pos.y() / kitScale(this) - kListPad;
        if (y < 0)
            return -1;
        const auto& options = owner_->options();
        for (int i = 0; i < options.size(); ++i) {
            y -= itemHeight(options[i]);
            if (y < 0)
                return i;
        }
        return -1;
    }
    void mouseMoveEvent(QMouseEvent* e) override {
        const int i = indexAt(e->position());
        // A disabled row becomes active_ too, so paintEvent() checks enabled before drawing the
        // highlight, and choose() turns the row down.
        if (i >= 0 && i != active_) {
            active_ = i;
            update();
        }
    }
    void mouseReleaseEvent(QMouseEvent* e) override {
        const int i = indexAt(e->position());
        if (e->button() == Qt::LeftButton && i >= 0)
            owner_->choose(i);
    }
    void keyPressEvent(QKeyEvent* e) override {
        if (e->key() == Qt::Key_Down || e->key() == Qt::Key_Up) {
            step(e->key() == Qt::Key_Down ? 1 : -1);
        } else if ((e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter ||
                    e->key() == Qt::Key_Space) &&
                   active_ >= 0) {
            owner_->choose(active_);
        } else {
            QWidget::keyPressEvent(e);
        }
    }
    // Moves to the next row that can be chosen; a row that cannot is never highlighted, so the
    // keys pass over it.
    void step(int direction) {
        const auto& options = owner_->options();
        // Stops at the ends without wrapping. From -1, Down begins at row 0, while Up begins at -2
        // and does nothing.
        for (int i = active_ + direction; i >= 0 && i < options.size(); i += direction) {
            if (options[i].enabled) {
                active_ = i;
                update();
                return;
            }
        }
    }
    void paintEvent(QPaintEvent*) override {
        KitPaint p(this);
        if (!p)
            return;
        const KitContext& k = p.kit();
        const QFont font = kitFont(this, 13);
        const QFont small = kitFont(this, 11.5);
        const QFont tagFont = kitFont(this, 10.5, QFont::Medium);
        const auto& options = owner_->options();
        double top = kListPad;
        for (int i = 0; i < options.size(); ++i) {
            const KitSelectOption& o = options[i];
            const QRectF row(kListPad, top, p.rect.width() - 2 * kListPad, itemHeight(o));
            top += row.height();
            if (i == active_ && o.enabled)
                paintRoundedRect(*p, row, k.metrics.brSm(), k.colors.elementHover());
            const bool current = o.value == owner_->value();
            const QColor labelColor =
                o.enabled && !o.muted ? k.colors.textPrimary() : k.colors.textMuted();
            QRectF labelRect = row.adjusted(10, 0, -28, 0);
            if (!o.detail.isEmpty()) {
                labelRect = QRectF(row.left() + 10, row.top() + 5, row.width() - 38, 20);
                drawElidedText(*p, QRectF(labelRect.left(), row.top() + 25, labelRect.width(), 16),
                               o.detail, small, k.colors.textMuted());
            }
            double tagsWidth = 0;
            // Tags are reserved first and the label is cut to what is left. In a 154-wide label
            // area, a tag text of 30 takes 30 + 12 + 6 = 48, so the label gets at most 106 and the
            // pill runs from 112 to 154.
            for (const QString& tag : o.tags)
                tagsWidth += textWidth(tagFont, tag) + 12 + 6;
            const double labelWidth =
                std::min(textWidth(font, o.label), std::max(0.0, labelRect.width() - tagsWidth));
            // The extra unit is slack: textWidth() measures without a device and drawElidedText()
            // for the painter's, and a small difference could cut a label that fits.
            drawElidedText(
                *p, QRectF(labelRect.left(), labelRect.top(), labelWidth + 1, labelRect.height()),
                o.label, font, labelColor);
            double x = labelRect.left() + labelWidth + 6;
            for (const QString& tag : o.tags) {
                const double w = textWidth(tagFont, tag) + 12;
                const QRectF pill(x, labelRect.center().y() - 8, w, 16);
                paintRoundedRect(*p, pill, 8, k.colors.elementHover(), k.colors.borderDefault());
                drawElidedText(*p, pill, tag, tagFont, k.colors.textMuted(), Qt::AlignCenter);
                x += w + 6;
            }
            if (current)
                Icon("check").paint(*p, QRectF(row.right() - 24, row.top(), 16, row.height()), 14,
                                    k.colors.textPrimary());
        }
    }

private:
    KitSelect* owner_;
    double width_;
    int active_ = -1;
};

}  // namespace

KitSelect::KitSelect(QWidget* parent) : KitControl(parent) {}

void KitSelect::setOptions(QList<KitSelectOption> options) {
    options_ = std::move(options);
    updateGeometry();
    update();
}

void KitSelect::setValue(const QVariant& value) {
    value_ = value;
    update();
}

void KitSelect::setClosedLabel(std::optional<QString> label) {
    closedLabel_ = std::move(label);
    updateGeometry();
    update();
}

void KitSelect::reset() {
    if (entry_)
        entry_->close();
    entry_ = nullptr;
}

double KitSelect::labelsWidth() const {
    const QFontMetricsF fm(kitFont(this, 13), this);
    double w = 0;
    // Measures every option, not just the current one, so the box keeps its width when the value
    // changes. A widest text of 90 gives 132.
    for (const auto& o : options_)
        w = std::max(w, fm.horizontalAdvance(o.label));
    if (closedLabel_)
        w = std::max(w, fm.horizontalAdvance(*closedLabel_));
    return std::ceil(w + 20 + 22);
}

QSizeF KitSelect::logicalSizeHint() const {
    return {std::max(100.0, labelsWidth()), 36};
}

QSize KitSelect::sizeHint() const {
    QSize size = KitControl::sizeHint();
    size.setWidth(std::max(size.width(), int(std::ceil(labelsWidth() * kitScale(this)))));
    return size;
}

void KitSelect::activate() {
    open();
    KitControl::activate();
}

void KitSelect::open() {
    if (entry_ || options_.isEmpty())
        return;
    // width() is in pixels but the list takes logical units: a 150-pixel box at scale 1.5 is 100,
    // raised to 120.
    auto* list = new SelectList(this, std::max(width() / kitScale(this), 120.0));
    entry_ = showPopover(this, list, PopoverPlacement{PopoverSide::below, PopoverAlign::start, 4});
    list->setFocus(Qt::PopupFocusReason);
    connect(entry_, &OverlayEntry::closed, this, [this] {
        entry_ = nullptr;
        update();
    });
}

void KitSelect::choose(int index) {
    if (index < 0 || index >= options_.size() || !options_[index].enabled)
        return;
    // A copy, emitted last, so a receiver may replace the options without disturbing the value it
    // was handed.
    const QVariant v = options_[index].value;
    if (entry_)
        entry_->close();
    setFocus(Qt::OtherFocusReason);
    emit chosen(v);
}

void KitSelect::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Down) {
        open();
        event->accept();
        return;
    }
    KitControl::keyPressEvent(event);
}

void KitSelect::paintEvent(QPaintEvent*) {
    KitPaint p(this, 0.5);
    if (!p)
        return;
    const KitContext& k = p.kit();
    const KitFieldStyle& f = k.theme->field;
    // The open list holds the keyboard focus, so entry_ is what keeps the box looking focused
    // meanwhile.
    const bool focus = hasFocus() || entry_;
    paintRoundedRect(*p, p.rect, f.radius, focus ? k.colors.inputFocusBackground() : f.background,
                     focus ? k.colors.inputFocusBorder() : f.border);
    paintFocusRing(*p, p.rect, f.radius);
    QString label = closedLabel_.value_or(QString());
    // A set closedLabel_ wins even when empty. Otherwise the last option with the value is shown,
    // the same one SelectList highlights on opening.
    if (!closedLabel_) {
        for (const auto& o : options_) {
            if (o.value == value_)
                label = o.label;
        }
    }
    drawElidedText(*p, p.rect.adjusted(f.padding.left(), 0, -28, 0), label, kitFont(this, 13),
                   k.colors.textPrimary());
    Icon("chevronDown")
        .paint(*p, QRectF(p.rect.right() - 26, 0, 16, p.rect.height()), 14, k.colors.textMuted());
}

// ---- spinner ------------------------------------------------------------------------------------

KitSpinner::KitSpinner(double logicalSize, QWidget* parent)
    : QWidget(parent), size_(logicalSize), spin_(std::make_unique<KitAnimation>(900)) {
    spin_->setOnTick([this] { update(); });
}

QSize KitSpinner::sizeHint() const {
    const int side = int(std::ceil(size_ * kitScale(this)));
    return QSize(side, side);
}

void KitSpinner::showEvent(QShowEvent* event) {
    // Runs from show to hide, so a hidden spinner asks for no repaints.
    spin_->repeat(false);
    QWidget::showEvent(event);
}

void KitSpinner::hideEvent(QHideEvent* event) {
    spin_->stop();
    QWidget::hideEvent(event);
}

void KitSpinner::paintEvent(QPaintEvent*) {
    KitPaint p(this);
    if (!p)
        return;
    const KitContext& k = p.kit();
    const QColor c = color_.value_or(k.colors.textMuted());
    // The 2-wide pen straddles the ellipse, so the diameter gives up 2 to keep the stroke inside
    // the rectangle.
    const double d = std::min(p.rect.width(), p.rect.height()) - 2;
    const QRectF r(p.rect.center().x() - d / 2, p.rect.center().y() - d / 2, d, d);
    p->setPen(QPen(withAlphaF(c, 0.25), 2));
    p->drawEllipse(r);
    QPen pen(c, 2);
    pen.setCapStyle(Qt::RoundCap);
    p->setPen(pen);
    // Qt counts sixteenths of a degree, counterclockwise from three o'clock. The arc starts at
    // twelve and moves clockwise as the value grows: 0.25 gives -1440, which puts the start at
    // three. The negative span sweeps 100 degrees clockwise.
    const int start = int(-spin_->value() * 360 * 16);
    p->drawArc(r, 90 * 16 + start, -100 * 16);
}

}  // namespace velmora
