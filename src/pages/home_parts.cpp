/*
 * Implements three self-painted widgets for the main window. The divider turns pointer moves into
 * logical-pixel steps for a callback and picks its line colour from its hover and drag flags. The
 * banner copies boost data from the controller when refreshed, then paints and sizes itself from
 * that copy. The overlay listens to the controller's change signal, runs a progress bar towards
 * the confirmed fraction and hides itself shortly after the batch ends. Painting and hit tests use
 * logical pixels, so raw widget sizes and mouse positions are divided by the kit scale first.
 */
#include "pages/home_parts.h"

#include "i18n/locale_scope.h"
#include "models/download_controller.h"
#include "widgets/kit/icon.h"

#include <QMouseEvent>

#include <algorithm>
#include <cmath>

namespace velmora {

// ---- divider ------------------------------------------------------------------------------------

ResizeHandle::ResizeHandle(bool horizontal,
                           std::function<ResizeHandleColors(const KitContext&)> colors,
                           QWidget* parent)
    : QWidget(parent), horizontal_(horizontal), colors_(std::move(colors)) {
    setCursor(horizontal ? Qt::SizeVerCursor : Qt::SizeHorCursor);
    setAttribute(Qt::WA_Hover);
    fade_.setOnTick([this] { update(); });
}

ResizeHandleColors ResizeHandle::sideColors(const KitContext& k) {
    const QColor accent = k.colors.accent();
    const QColor hover = k.metrics.selectedBorder(accent);
    // Idle keeps the hover colour's red, green and blue and drops only the alpha to 0, which
    // paintEvent treats as nothing to draw.
    QColor idle = hover;
    idle.setAlpha(0);
    return {idle, hover, k.metrics.focusRing(accent)};
}

ResizeHandleColors ResizeHandle::bottomColors(const KitContext& k) {
    ResizeHandleColors c = sideColors(k);
    c.idle = k.colors.borderDefault();
    return c;
}

// Dragging wins over hover, so the drag colour stays while the button is held, whatever the hover
// flag says.
QColor ResizeHandle::targetColor(const KitContext& k) const {
    const ResizeHandleColors c = colors_(k);
    return dragging_ ? c.drag : hovered_ ? c.hover : c.idle;
}

void ResizeHandle::stateChanged() {
    // The callers set their flag before calling this, so without a kit context the new state is
    // still recorded and only the fade is skipped.
    if (!KitContext::available(this))
        return;
    // Start from the colour shown now, wherever a running change had got to.
    const KitContext k = KitContext::of(this);
    QColor shown = targetColor(k);
    if (from_)
        shown = mixColors(*from_, shown, fade_.value());
    from_ = shown;
    fade_.setValue(0);
    fade_.forward();
}

void ResizeHandle::paintEvent(QPaintEvent*) {
    KitPaint p(this);
    if (!p)
        return;
    const KitContext& k = p.kit();
    const QColor target = targetColor(k);
    const QColor color = from_ ? mixColors(*from_, target, fade_.value()) : target;
    if (color.alpha() == 0)
        return;
    const QRectF r = p.rect;
    // The line is one logical pixel thick and centred: in a strip 7 wide the centre is 3.5, so it
    // covers 3 to 4.
    const QRectF line = horizontal_ ? QRectF(r.left(), r.center().y() - 0.5, r.width(), 1)
                                    : QRectF(r.center().x() - 0.5, r.top(), 1, r.height());
    p->fillRect(line, color);
}

void ResizeHandle::enterEvent(QEnterEvent* event) {
    hovered_ = true;
    stateChanged();
    QWidget::enterEvent(event);
}

void ResizeHandle::leaveEvent(QEvent* event) {
    hovered_ = false;
    stateChanged();
    QWidget::leaveEvent(event);
}

void ResizeHandle::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton)
        return QWidget::mousePressEvent(event);
    dragging_ = true;
    lastGlobal_ = event->globalPosition();
    stateChanged();
    event->accept();
}

void ResizeHandle::mouseMoveEvent(QMouseEvent* event) {
    if (!dragging_)
        return QWidget::mouseMoveEvent(event);
    // Global positions are used because the handle itself moves when its owner applies a step,
    // which would shift local coordinates under the pointer.
    const QPointF now = event->globalPosition();
    const QPointF step = now - lastGlobal_;
    // Stored before the callback runs, so each step is measured from the previous event and
    // counted once. At scale 1.5, a move of 15 pixels is reported as 10.
    lastGlobal_ = now;
    const double delta = (horizontal_ ? step.y() : step.x()) / kitScale(this);
    if (delta != 0 && onDelta_)
        onDelta_(delta);
    event->accept();
}

void ResizeHandle::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || !dragging_)
        return QWidget::mouseReleaseEvent(event);
    dragging_ = false;
    stateChanged();
    event->accept();
}

// ---- boost banner -------------------------------------------------------------------------------

namespace {
constexpr double kBannerSideInset = 16;
constexpr double kBannerVerticalInset = 6;
constexpr double kBannerTextPx = 12;
constexpr double kBannerIconPx = 13;
}  // namespace

BoostBanner::BoostBanner(DownloadController& controller, QWidget* parent)
    : QWidget(parent), controller_(controller) {
    setMouseTracking(true);
    refresh();
}

// The constructor connects to no controller signal, so later changes reach the banner only through
// calls to this method. An active boost whose task can't be found counts as not shown.
void BoostBanner::refresh() {
    bool shown = false;
    if (controller_.isBoostActive()) {
        if (const auto task = controller_.taskById(controller_.boostedTaskId())) {
            shown = true;
            fileName_ = task->fileName();
            pausedCount_ = controller_.autoPausedCount();
        }
    }
    // The height hint depends on whether the banner is shown, not on the file name or count, so
    // the layout is told only when that flips. A text change needs just the repaint below.
    if (shown != shown_) {
        shown_ = shown;
        updateGeometry();
    }
    update();
}

QSize BoostBanner::sizeHint() const {
    if (!shown_)
        return QSize(0, 0);
    // With a line height of 15 the banner is 15 + 2 * 6 = 27 logical pixels high, or 40.5 at scale
    // 1.5, rounded up to 41 so the text isn't cut.
    const double line = std::ceil(QFontMetricsF(kitFont(this, kBannerTextPx)).height());
    return QSize(0,
                 static_cast<int>(std::ceil((line + 2 * kBannerVerticalInset) * kitScale(this))));
}

// Shared by painting, the cursor and the click test, so the three agree. The area is as wide as
// the label but spans the full height: at a logical width of 400 and a label of 40 it starts at
// 400 - 16 - 40 = 344.
QRectF BoostBanner::cancelRect() const {
    const S s = LocaleScope::of(this);
    const double scale = kitScale(this);
    const QFont font = kitFont(this, kBannerTextPx, QFont::Medium);
    const double w = textWidth(font, s.boostBannerCancel());
    const double logicalWidth = width() / scale;
    return QRectF(logicalWidth - kBannerSideInset - w, 0, w, height() / scale);
}

void BoostBanner::paintEvent(QPaintEvent*) {
    if (!shown_)
        return;
    KitPaint p(this);
    if (!p)
        return;
    const KitContext& k = p.kit();
    const S s = LocaleScope::of(this);
    const QColor amber = status_colors::amber;
    p->fillRect(p.rect, k.metrics.muted(amber));

    const QRectF r = p.rect.adjusted(kBannerSideInset, kBannerVerticalInset, -kBannerSideInset,
                                     -kBannerVerticalInset);
    Icon("zap").paint(*p, QRectF(r.left(), r.top(), kBannerIconPx, r.height()), kBannerIconPx,
                      amber);
    const QRectF cancel = cancelRect();
    QFont cancelFont = kitFont(this, kBannerTextPx, QFont::Medium);
    cancelFont.setUnderline(true);
    p->setFont(cancelFont);
    p->setPen(amber);
    p->drawText(cancel, Qt::AlignVCenter | Qt::AlignLeft, s.boostBannerCancel());
    const double textLeft = r.left() + kBannerIconPx + 8;
    // The message runs from 16 + 13 + 8 = 37 to 12 before the cancel label, so a label starting at
    // 344 leaves 295. A narrow banner would make this negative, hence the floor of 0.
    const QRectF text(textLeft, r.top(), std::max(0.0, cancel.left() - 12 - textLeft), r.height());
    drawElidedText(*p, text, s.boostBannerActive(fileName_, pausedCount_),
                   kitFont(this, kBannerTextPx, QFont::Medium), amber);
}

void BoostBanner::mouseMoveEvent(QMouseEvent* event) {
    const QPointF logical = event->position() / kitScale(this);
    setCursor(cancelRect().contains(logical) ? Qt::PointingHandCursor : Qt::ArrowCursor);
    QWidget::mouseMoveEvent(event);
}

void BoostBanner::mouseReleaseEvent(QMouseEvent* event) {
    const QPointF logical = event->position() / kitScale(this);
    // cancelRect gives a rectangle even while the banner is not shown, so the flag has to be
    // tested as well.
    if (shown_ && event->button() == Qt::LeftButton && cancelRect().contains(logical)) {
        controller_.cancelBoost();
        event->accept();
        return;
    }
    QWidget::mouseReleaseEvent(event);
}

// ---- batch-delete overlay -----------------------------------------------------------------------

namespace {
constexpr double kCardWidth = 320;
constexpr double kCardPadding = 20;
constexpr double kBarHeight = 6;
}  // namespace

BatchDeleteOverlay::BatchDeleteOverlay(DownloadController& controller, QWidget* parent)
    : QWidget(parent), controller_(controller) {
    anim_.setCurves(QEasingCurve(QEasingCurve::OutCubic), QEasingCurve(QEasingCurve::OutCubic));
    // Only the card changes on a tick.
    anim_.setOnTick([this] { update(); });
    connect(&controller_, &DownloadController::changed, this,
            &BatchDeleteOverlay::onControllerChanged);
    setShown(false);
    // A batch may already be running when the overlay is created. Setting wasDeleting_ here lets
    // onControllerChanged recognise the end of that batch too.
    if (controller_.isBatchDeleting()) {
        wasDeleting_ = true;
        startAnimation();
    }
}

double BatchDeleteOverlay::fraction(qint64 done, qint64 total) {
    if (total < 1)
        return 0;
    return static_cast<double>(done) / static_cast<double>(total);
}

int BatchDeleteOverlay::driveDurationMs(double distance) {
    // Time grows with distance but has a floor: a step of 0.5 takes 200 ms, while 0.25 would give
    // 100 and is raised to 150.
    return static_cast<int>(std::clamp(distance * 400.0, 150.0, 500.0));
}

double BatchDeleteOverlay::barValue() const {
    return from_ + (to_ - from_) * anim_.curved();
}

void BatchDeleteOverlay::setShown(bool shown) {
    setVisible(shown);
    if (shown)
        raise();
}

void BatchDeleteOverlay::startAnimation() {
    visible_ = true;
    finishing_ = false;
    const double target = fraction(controller_.batchDeleteDone(), controller_.batchDeleteTotal());
    from_ = 0;
    to_ = target;
    anim_.stop();
    anim_.setValue(0);
    // A batch that is already complete sends the bar across its full width, so it gets 400 ms
    // instead of 200.
    anim_.setDuration(target >= 1 ? 400 : 200);
    anim_.forward();
    setShown(true);
    update();
}

void BatchDeleteOverlay::driveTo(double target) {
    // Read before anything below changes, since barValue depends on from_, to_ and the animation
    // together. A new target arriving mid-run therefore continues from the bar's present place
    // without a jump.
    const double current = barValue();
    // A target at or behind the bar is ignored, which keeps it from moving backwards.
    if (target <= current)
        return;
    from_ = current;
    to_ = target;
    anim_.stop();
    anim_.setValue(0);
    anim_.setDuration(driveDurationMs(target - current));
    anim_.forward();
}

void BatchDeleteOverlay::onControllerChanged() {
    const bool deleting = controller_.isBatchDeleting();
    // Only the change from deleting to not deleting with confirmations still outstanding, such as
    // 7 of 10, runs the callback. That is why wasDeleting_ is updated after this test.
    if (wasDeleting_ && !deleting &&
        controller_.batchDeleteDone() < controller_.batchDeleteTotal() && onGaveUp_) {
        onGaveUp_();
    }
    wasDeleting_ = deleting;
    if (deleting) {
        if (!visible_)
            startAnimation();
        else
            driveTo(fraction(controller_.batchDeleteDone(), controller_.batchDeleteTotal()));
        return;
    }
    // finishing_ keeps further change signals from scheduling a second hide. Filling the bar takes
    // at most 400 ms, for a distance of 1, so it is full before the 500 ms delay ends.
    if (visible_ && !finishing_) {
        driveTo(1);
        finishing_ = true;
        Clock::instance().singleShot(kFinishDelayMs, this, [this] {
            visible_ = false;
            finishing_ = false;
            setShown(false);
        });
    }
}

void BatchDeleteOverlay::paintEvent(QPaintEvent*) {
    if (!visible_)
        return;
    KitPaint p(this);
    if (!p)
        return;
    const KitContext& k = p.kit();
    const S s = LocaleScope::of(this);
    p->fillRect(p.rect, k.metrics.scrim(QColor(Qt::black)));

    const QFont titleFont = kitFont(this, 14, QFont::DemiBold);
    const QFont textFont = kitFont(this, 12);
    const double titleH = QFontMetricsF(titleFont).height();
    const double textH = QFontMetricsF(textFont).height();
    // The terms follow the order in which y advances below, so a changed gap must be changed in
    // both places. With text heights of 17 and 15 the card is 40 + 17 + 12 + 6 + 10 + 15 = 100
    // high.
    const double cardH = kCardPadding * 2 + titleH + 12 + kBarHeight + 10 + textH;
    const QRectF card(p.rect.center().x() - kCardWidth / 2, p.rect.center().y() - cardH / 2,
                      kCardWidth, cardH);
    paintShadow(*p, card, k.metrics.brDialog(), k.theme->dialog.shadow, p.scale);
    paintRoundedRect(*p, card, k.metrics.brDialog(), k.theme->dialog.background,
                     k.theme->dialog.border);

    double y = card.top() + kCardPadding;
    const double left = card.left() + kCardPadding;
    const double inner = kCardWidth - 2 * kCardPadding;
    drawElidedText(*p, QRectF(left, y, inner, titleH), s.batchDeletingTitle(), titleFont,
                   k.colors.textPrimary());
    y += titleH + 12;
    const QRectF track(left, y, inner, kBarHeight);
    paintRoundedRect(*p, track, kBarHeight / 2, k.colors.surface3());
    // Clamped because fraction doesn't limit its result when done exceeds total. The inner width
    // is 320 - 40 = 280, so a value of 0.25 fills 70.
    const double value = std::clamp(barValue(), 0.0, 1.0);
    if (value > 0) {
        paintRoundedRect(*p, QRectF(left, y, inner * value, kBarHeight), kBarHeight / 2,
                         k.colors.accent());
    }
    y += kBarHeight + 10;
    drawElidedText(
        *p, QRectF(left, y, inner, textH),
        s.batchDeletingProgress(controller_.batchDeleteDone(), controller_.batchDeleteTotal()),
        textFont, k.colors.textMuted());
}

// Nothing under the overlay reacts to the mouse while it shows.
void BatchDeleteOverlay::mousePressEvent(QMouseEvent* event) {
    event->accept();
}
void BatchDeleteOverlay::mouseReleaseEvent(QMouseEvent* event) {
    event->accept();
}
void BatchDeleteOverlay::mouseDoubleClickEvent(QMouseEvent* event) {
    event->accept();
}
void BatchDeleteOverlay::wheelEvent(QWheelEvent* event) {
    // An ignored wheel event would be passed on by Qt to the parent widget, which could then
    // scroll behind the overlay.
    event->accept();
}

}  // namespace velmora
