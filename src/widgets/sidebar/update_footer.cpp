/*
 * Shows the current version at the foot of the sidebar, with a progress bar, a spinner or an
 * action button depending on the update's state. A source object supplies the state as a model and
 * carries out the download and install requests that the buttons send back. Each change signal
 * leads to rebuild, which sets the children's visibility and labels, then asks for new geometry
 * and a repaint. Painting reads the model again but takes the space to reserve from the children's
 * visibility, so a state change has to pass through rebuild first.
 */
#include "widgets/sidebar/update_footer.h"

#include "i18n/locale_scope.h"
#include "services/update_service.h"
#include "widgets/kit/icon.h"
#include "widgets/kit/kit_button.h"
#include "widgets/kit/kit_select.h"
#include "widgets/kit/tooltip.h"

#include <algorithm>
#include <cmath>

namespace velmora {

namespace {

// The bar is added on top of the row while a download runs, making the footer 31 high instead of
// 28.
constexpr double kRowHeight = 28;
constexpr double kBarHeight = 3;
constexpr double kSideInset = 12;
constexpr double kButtonSize = 22;

bool showsArrow(UpdateFooterStatus status) {
    return status == UpdateFooterStatus::available || status == UpdateFooterStatus::downloading ||
           status == UpdateFooterStatus::readyToInstall;
}

// A total of at least 1 is required, so the divisions that rely on this check cannot divide by
// zero.
bool hasProgress(const UpdateFooterModel& m) {
    return m.downloaded && m.total && *m.total >= 1;
}

// The application's update service as a footer source.
class ServiceFooterSource final : public UpdateFooterSource {
public:
    // The service's signal is connected straight to this source's own signal, so the footer does
    // not need to know the service.
    explicit ServiceFooterSource(QObject* parent)
        : UpdateFooterSource(parent), service_(&UpdateService::instance()) {
        connect(service_, &UpdateService::changed, this, &UpdateFooterSource::changed);
    }
    UpdateFooterModel model() const override {
        UpdateFooterModel m{.currentVersion = UpdateService::currentVersion()};
        if (!service_)
            return m;
        // The cast goes by number, so a new state must be put at the same place in both enums.
        m.status = static_cast<UpdateFooterStatus>(service_->status());
        m.latestVersion = service_->latestVersion();
        // Without progress both byte counts stay empty, which the footer shows as "..." and an
        // empty bar.
        if (const auto& progress = service_->progress()) {
            m.downloaded = progress->downloaded;
            m.total = progress->total;
        }
        return m;
    }
    void downloadUpdate() override {
        if (service_)
            service_->downloadUpdate();
    }
    void installUpdate() override {
        if (service_)
            service_->installUpdate();
    }

private:
    // The QPointer turns null when the service is destroyed, and the methods test it for that
    // reason. The model then holds just the current version.
    QPointer<UpdateService> service_;
};

// Both enums list the states in the same order.
static_assert(static_cast<int>(UpdateStatus::readyToInstall) ==
              static_cast<int>(UpdateFooterStatus::readyToInstall));
static_assert(static_cast<int>(UpdateStatus::error) == static_cast<int>(UpdateFooterStatus::error));

}  // namespace

// With an update from 1.2.0 to 1.3.0 available this gives "v1.2.0 -> v1.3.0"; in states without a
// pending version just "v1.2.0".
QString updateVersionText(const UpdateFooterModel& model) {
    QString text = QStringLiteral("v") + model.currentVersion;
    if (showsArrow(model.status))
        text += QStringLiteral(" -> v") + model.latestVersion;
    return text;
}

double updateProgressValue(const UpdateFooterModel& model) {
    if (!hasProgress(model))
        return 0;
    // The clamp keeps the bar inside its track if more arrives than announced: 150 of 100 gives
    // 1.0.
    return std::clamp(static_cast<double>(*model.downloaded) / static_cast<double>(*model.total),
                      0.0, 1.0);
}

QString updatePercentText(const UpdateFooterModel& model) {
    if (!hasProgress(model))
        return QStringLiteral("...");
    // Rounding is to the nearest whole number, with halves going up: 45 of 120 is 37.5 and shows
    // as 38%.
    const double percent =
        static_cast<double>(*model.downloaded) / static_cast<double>(*model.total) * 100.0;
    return QString::number(std::llround(percent)) + u'%';
}

// A 22 px square glyph button in one colour whose background fades in while hovered.
class UpdateActionButton final : public KitGlyphButton {
public:
    UpdateActionButton(QString icon, QColor color, QWidget* parent)
        : KitGlyphButton(std::move(icon), kButtonSize, 13, 150, parent), color_(color) {
        // The tooltip reads label through a callback, so rebuild can change the text without
        // attaching it again.
        TooltipController::instance().attach(
            this, [this] { return label; }, 500);
    }
    QString label;

protected:
    QColor glyphColor(const KitContext&) const override { return color_; }
    QColor hoverColor(const KitContext& k, const QColor& glyph) const override {
        return k.metrics.active(glyph);
    }

private:
    QColor color_;
};

// Without a given source the footer creates one for the application's service and owns it as its
// child. A source passed in keeps its own parent.
UpdateFooter::UpdateFooter(UpdateFooterSource* source, QWidget* parent)
    : QWidget(parent),
      source_(source ? source : new ServiceFooterSource(this)),
      download_(new UpdateActionButton(QStringLiteral("download"), status_colors::red, this)),
      install_(new UpdateActionButton(QStringLiteral("rotateCw"), status_colors::green, this)),
      spinner_(new KitSpinner(12, this)) {
    download_->setOnActivate([this] {
        if (source_)
            source_->downloadUpdate();
    });
    install_->setOnActivate([this] {
        if (source_)
            source_->installUpdate();
    });
    if (source_)
        connect(source_, &UpdateFooterSource::changed, this, &UpdateFooter::rebuild);
    // The button labels are translated texts stored in the buttons, so a language change has to
    // rebuild them.
    LocaleScope::watch(this, [this] { rebuild(); });
    rebuild();
}

UpdateFooterModel UpdateFooter::model() const {
    return source_ ? source_->model() : UpdateFooterModel{};
}

// isHidden tells whether the button itself was hidden, not whether it is on screen, so this also
// works before the footer is shown. rebuild shows at most one of the two.
QWidget* UpdateFooter::actionButton() const {
    if (!download_->isHidden())
        return download_;
    if (!install_->isHidden())
        return install_;
    return nullptr;
}

QString UpdateFooter::actionTooltip() const {
    if (!download_->isHidden())
        return download_->label;
    if (!install_->isHidden())
        return install_->label;
    return {};
}

bool UpdateFooter::isSpinnerShown() const {
    return !spinner_->isHidden();
}

// The width of 0 leaves the width to the layout. While downloading at scale 1.25, 31 * 1.25 =
// 38.75 is rounded up to 39.
QSize UpdateFooter::sizeHint() const {
    const bool bar = model().status == UpdateFooterStatus::downloading;
    const double h = kRowHeight + (bar ? kBarHeight : 0);
    return QSize(0, static_cast<int>(std::ceil(h * kitScale(this))));
}

void UpdateFooter::rebuild() {
    const UpdateFooterModel m = model();
    const S s = LocaleScope::of(this);
    download_->label = s.downloadUpdateVersion(m.latestVersion);
    install_->label = s.installAndRestart();
    download_->setVisible(m.status == UpdateFooterStatus::available);
    install_->setVisible(m.status == UpdateFooterStatus::readyToInstall);
    spinner_->setVisible(m.status == UpdateFooterStatus::checking);
    // The height hint depends on the status, so the layout must be told. relayout is still called
    // directly, because a change that keeps the size brings no resizeEvent.
    updateGeometry();
    relayout();
    update();
}

void UpdateFooter::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    relayout();
}

void UpdateFooter::relayout() {
    const double scale = kitScale(this);
    const double w = width() / scale;
    // The row is anchored to the bottom, so the progress bar takes the space above it without
    // moving the row's content.
    const double rowTop = height() / scale - kRowHeight;
    const double centerY = rowTop + kRowHeight / 2;
    auto place = [&](QWidget* widget, double size) {
        // Both sizes share a right edge 8 px from the side. In a footer 240 wide a button spans
        // 210 to 232 and the spinner 220 to 232.
        const QRectF r(w - kSideInset + 4 - size, centerY - size / 2, size, size);
        widget->setGeometry(QRect(static_cast<int>(std::lround(r.left() * scale)),
                                  static_cast<int>(std::lround(r.top() * scale)),
                                  static_cast<int>(std::ceil(size * scale)),
                                  static_cast<int>(std::ceil(size * scale))));
    };
    place(download_, kButtonSize);
    place(install_, kButtonSize);
    place(spinner_, 12);
    // The footer may be laid out before a kit context exists, so the colour is set only once there
    // is one.
    if (KitContext::available(this))
        spinner_->setColor(KitContext::of(this).colors.textMuted());
}

void UpdateFooter::paintEvent(QPaintEvent*) {
    KitPaint p(this);
    if (!p)
        return;
    const KitContext& k = p.kit();
    const UpdateFooterModel m = model();
    const QRectF r = p.rect;
    const double rowTop = r.bottom() - kRowHeight;
    if (m.status == UpdateFooterStatus::downloading) {
        const QRectF track(r.left(), rowTop - kBarHeight, r.width(), kBarHeight);
        p->fillRect(track, k.colors.surface2());
        p->fillRect(
            QRectF(track.left(), track.top(), track.width() * updateProgressValue(m), kBarHeight),
            k.colors.accent());
    }
    p->fillRect(QRectF(r.left(), rowTop, r.width(), 1), k.colors.borderDefault());
    // The row starts 1 px lower to stay clear of the border line.
    const QRectF row(r.left() + kSideInset, rowTop + 1, r.width() - 2 * kSideInset, kRowHeight - 1);
    double textRight = row.right();
    if (m.status == UpdateFooterStatus::downloading) {
        const QFont font = kitFont(this, 10, QFont::DemiBold);
        const QString percent = updatePercentText(m);
        const double pw = textWidth(font, percent);
        drawElidedText(*p, QRectF(row.right() - pw, row.top(), pw + 1, row.height()), percent, font,
                       k.colors.accent());
        textRight -= pw + 8;
    } else if (!download_->isHidden() || !install_->isHidden()) {
        // The button's left edge is 30 px from the side and the text ends at 38, leaving a gap of
        // 8. The 16 for the spinner leaves the same gap, so these values depend on the offsets in
        // relayout.
        textRight -= kButtonSize + 4;
    } else if (!spinner_->isHidden()) {
        textRight -= 16;
    }
    drawElidedText(
        *p, QRectF(row.left(), row.top(), std::max(0.0, textRight - row.left()), row.height()),
        updateVersionText(m), kitFont(this, 10.5), k.colors.textMuted());
}

}  // namespace velmora
