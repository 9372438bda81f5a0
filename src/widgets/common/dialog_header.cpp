#include "widgets/common/dialog_header.h"

#include "widgets/kit/kit_style.h"
#include "widgets/kit/kit_surface.h"

#include "widgets/common/overflow_tooltip_text.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLayout>
#include <QVBoxLayout>

#include <cmath>

namespace velmora {

namespace {

class IconTile final : public QWidget {
public:
    IconTile(const Icon& icon, QWidget* parent) : QWidget(parent), icon_(icon) {}
    QSize sizeHint() const override {
        const int side = int(std::ceil(28 * kitScale(this)));
        return QSize(side, side);
    }
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent*) override {
        KitPaint p(this);
        if (!p)
            return;
        const KitContext& k = p.kit();
        paintRoundedRect(*p, p.rect, k.metrics.brIconTile(), k.metrics.soft(k.colors.accent()));
        icon_.paint(*p, p.rect, 15, k.colors.accent());
    }

private:
    Icon icon_;
};

}  // namespace

ThemedIcon::ThemedIcon(const Icon& icon, double logicalSize, ColorFn color, QWidget* parent)
    : QWidget(parent), icon_(icon), size_(logicalSize), color_(std::move(color)) {}

void ThemedIcon::setIcon(const Icon& icon) {
    icon_ = icon;
    update();
}

void ThemedIcon::setColor(ColorFn color) {
    color_ = std::move(color);
    update();
}

QSize ThemedIcon::sizeHint() const {
    const int side = int(std::ceil(size_ * kitScale(this)));
    return QSize(side, side);
}

void ThemedIcon::paintEvent(QPaintEvent*) {
    KitPaint p(this);
    if (!p || !color_)
        return;
    icon_.paint(*p, p.rect, size_, color_(p.kit()));
}

namespace {

// Holds the scrolled content. A layout would pin the content's minimum height to its height at
// the minimum width (wrapped text), taller than it is at the real width; this holder asks only
// for the height at its width.
class HeightForWidthHolder final : public QWidget {
public:
    explicit HeightForWidthHolder(QWidget* content) {
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSizeConstraint(QLayout::SetNoConstraint);
        if (content->layout())
            content->layout()->setSizeConstraint(QLayout::SetNoConstraint);
        layout->addWidget(content);
    }
    bool hasHeightForWidth() const override { return true; }
    // Content without wrapped text has no height for a width (-1): its hint height stands.
    int heightForWidth(int width) const override {
        const int h = layout()->totalHeightForWidth(width);
        return h >= 0 ? h : layout()->totalSizeHint().height();
    }
    QSize minimumSizeHint() const override { return QSize(0, heightForWidth(width())); }
};

}  // namespace

BoundedScroll::BoundedScroll(QWidget* content, double maxHeight, QWidget* parent)
    : QScrollArea(parent), maxHeight_(maxHeight) {
    // No style sheet: one would restyle every field inside and drop the kit's palette.
    setSeeThroughContent(this, new HeightForWidthHolder(content));
    setWidgetResizable(true);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    useThinScrollBars(this);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

int BoundedScroll::heightForWidth(int width) const {
    const int contentH = widget()->heightForWidth(width);
    // A little room for rounding, so that content that fits shows no scroll bar.
    return std::min(int(std::ceil(maxHeight_ * kitScale(this))), contentH + 2);
}

QSize BoundedScroll::sizeHint() const {
    const int w = widget()->sizeHint().width();
    return QSize(w, heightForWidth(w));
}

QSize BoundedScroll::minimumSizeHint() const {
    return QSize(0, 0);
}

bool BoundedScroll::eventFilter(QObject* watched, QEvent* event) {
    if (watched == widget() && event->type() == QEvent::LayoutRequest)
        updateGeometry();
    return QScrollArea::eventFilter(watched, event);
}

QWidget* makeDialogHeader(const Icon& icon, const QString& title, QWidget* trailing,
                          QWidget* parent) {
    auto* row = new QWidget(parent);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);
    layout->addWidget(new IconTile(icon, row), 0, Qt::AlignVCenter);
    OverflowTextStyle style;
    style.pixelSize = 16;
    style.weight = QFont::DemiBold;
    layout->addWidget(new OverflowTooltipText(title, style, 1, row), 1, Qt::AlignVCenter);
    if (trailing) {
        trailing->setParent(row);
        layout->addWidget(trailing, 0, Qt::AlignVCenter);
    }
    return row;
}

}  // namespace velmora
