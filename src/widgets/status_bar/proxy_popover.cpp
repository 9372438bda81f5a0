/*
 * Builds the popover that lists the proxy modes as clickable rows, with an optional last step to
 * the settings page. The content is thrown away and built again on each change: settings and the
 * detection service both notify, and rebuild() reads their current state, turns it into rows
 * through proxyModeRows and makes one ProxyOption per row kept. A click goes back to the status
 * bar, which stores the mode and closes the popover, or to the configure callback. Each rebuild
 * ends by resizing the widget and then telling the overlay to place it again.
 */
#include "widgets/status_bar/proxy_popover.h"

#include "i18n/locale_scope.h"
#include "models/settings_provider.h"
#include "models/system_proxy_status_service.h"
#include "widgets/kit/icon.h"
#include "widgets/kit/kit_input.h"
#include "widgets/kit/kit_surface.h"
#include "widgets/kit/kit_toggles.h"
#include "widgets/status_bar/status_bar.h"
#include "widgets/status_bar/status_bar_logic.h"
#include "widgets/status_bar/status_popover_parts.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

namespace velmora {

using namespace status_bar_parts;

namespace {

// One row of the list, painted by hand from its own copy of the ProxyModeRow, so it does not
// depend on the list that rebuild() made it from. The row's state never changes after
// construction; a new state means a new ProxyOption.
class ProxyOption final : public KitControl {
public:
    ProxyOption(ProxyModeRow row, bool action, QWidget* parent)
        : KitControl(parent), row_(std::move(row)), action_(action) {
        setFocusPolicy(Qt::NoFocus);
        setEnabled(row_.enabled);
    }
    const ProxyModeRow& row() const { return row_; }

protected:
    // The height has to follow the metrics that paintEvent uses: a label line at 1.3 times the
    // font height, then, when there is a detail, a gap of 2 and the detail line. Painting insets
    // the text by 1 + 6 at the top and bottom, 14 in all, while the hint reserves 16, so the text
    // fits with 2 units to spare. Change both together.
    QSizeF logicalSizeHint() const override {
        const double label = QFontMetricsF(kitFont(this, 12)).height() * 1.3;
        const double detail =
            row_.detail.isEmpty() ? 0 : 2 + QFontMetricsF(kitFont(this, kTextPx)).height();
        return {200, 2 + 6 + label + detail + 6 + 2};
    }
    void paintEvent(QPaintEvent*) override {
        KitPaint p(this);
        if (!p)
            return;
        const KitContext& k = p.kit();
        // The opacity stays on the painter for the rest of the method, so background, label,
        // detail and check mark all fade alike.
        if (!row_.enabled)
            p->setOpacity(0.45);
        const QRectF box = p.rect.adjusted(4, 1, -4, -1);
        // Selection wins over hover, so a selected row keeps its look under the pointer, and a
        // disabled row shows no hover at all.
        if (row_.selected)
            paintRoundedRect(*p, box, k.metrics.brMd(), k.colors.elementSelected());
        else if (row_.enabled && isHovered())
            paintRoundedRect(*p, box, k.metrics.brMd(), k.colors.surface2());
        const QRectF inner = box.adjusted(8, 6, -8, -6);
        // The check mark is 12 wide at the right edge; taking 20 off the text width leaves a gap
        // of 8 before it. Rows that are not selected use the full width.
        const double checkW = row_.selected ? 20 : 0;
        const QFont labelFont = kitFont(this, 12);
        const double labelH = QFontMetricsF(labelFont).height() * 1.3;
        drawElidedText(*p, QRectF(inner.left(), inner.top(), inner.width() - checkW, labelH),
                       row_.label, labelFont,
                       action_ ? k.colors.textSecondary() : k.colors.textPrimary());
        if (!row_.detail.isEmpty()) {
            const QFont detailFont = kitFont(this, kTextPx);
            drawElidedText(*p,
                           QRectF(inner.left(), inner.top() + labelH + 2, inner.width() - checkW,
                                  QFontMetricsF(detailFont).height()),
                           row_.detail, detailFont, k.colors.textMuted());
        }
        if (row_.selected) {
            Icon("check").paint(*p, QRectF(inner.right() - 12, inner.top(), 12, labelH), 12,
                                k.colors.accent());
        }
    }

private:
    ProxyModeRow row_;
    bool action_;
};

class ProxyPopover final : public QWidget {
public:
    ProxyPopover(StatusBar* bar, SettingsProvider& settings, std::function<void()> onConfigure,
                 std::function<void()> relayout)
        : bar_(bar),
          settings_(settings),
          onConfigure_(std::move(onConfigure)),
          relayout_(std::move(relayout)) {
        setFixedWidth(px(bar, 240));
        layout_ = new QVBoxLayout(this);
        layout_->setContentsMargins(0, 0, 0, px(this, 4));
        layout_->setSpacing(0);
        // Passing this as the context object ends both connections when the popover is destroyed,
        // which matters because the settings and the service can outlive it.
        connect(&settings_, &SettingsProvider::changed, this, [this] { rebuild(); });
        connect(&SystemProxyStatusService::instance(), &SystemProxyStatusService::changed, this,
                [this] { rebuild(); });
        rebuild();
    }

private:
    void rebuild() {
        // Detection answers while the popover is open (each opening starts one).
        clearLayout(layout_);
        const S s = LocaleScope::of(bar_);
        auto* title =
            label(s.statusBarProxyLabel(), 12.5, QFont::DemiBold, kit_colors::textPrimary, this);
        title->setContentsMargins(px(this, 12), px(this, 10), px(this, 12), px(this, 6));
        layout_->addWidget(title);
        const SystemProxyStatusService& proxy = SystemProxyStatusService::instance();
        ProxyPopoverInput in;
        in.mode = settings_.proxyMode();
        in.detecting = proxy.detecting();
        in.detected = proxy.enabled();
        in.systemSummary = proxy.summary();
        // The manual address is shown on screen, so the password is cut out before it reaches the
        // row text. Without a manual URL, in.manual keeps its default.
        if (const auto manual = manualProxyUrlFromSettings(settings_))
            in.manual = proxyUrlWithoutPassword(*manual);
        const QList<ProxyModeRow> rows = proxyModeRows(s, in);
        for (const ProxyModeRow& row : rows) {
            // An empty mode marks the row that leads to the settings page; the other rows carry
            // the mode string to store.
            const bool action = row.mode.isEmpty();
            // The way to the settings page shows only where a settings page exists.
            if (action && !onConfigure_)
                continue;
            if (action) {
                layout_->addSpacing(px(this, 4));
                auto* divider = new LineDivider(this);
                divider->setFixedHeight(1);
                layout_->addWidget(divider);
                layout_->addSpacing(px(this, 4));
            }
            auto* option = new ProxyOption(row, action, this);
            // The handler needs its own copy, since row refers into a list that is gone once
            // rebuild() returns.
            const QString mode = row.mode;
            option->setOnActivate([this, mode, action] {
                if (action) {
                    if (onConfigure_)
                        onConfigure_();
                } else {
                    bar_->selectProxyMode(mode);
                }
            });
            layout_->addWidget(option);
        }
        // Qt does not show children that are added to an already visible widget, so rows made by a
        // later rebuild would stay hidden without this call.
        showAddedChildren(this);
        adjustSize();
        // Runs after adjustSize() so that the overlay measures the new height. The first call
        // comes from the constructor, before the popover has been handed to showPopover, so the
        // callback must cope with having no overlay for it yet.
        if (relayout_)
            relayout_();
    }

    StatusBar* bar_;
    SettingsProvider& settings_;
    std::function<void()> onConfigure_;
    std::function<void()> relayout_;
    QVBoxLayout* layout_;
};

}  // namespace

QWidget* makeProxyPopover(StatusBar* bar, SettingsProvider& settings,
                          std::function<void()> onConfigure, std::function<void()> relayout) {
    return new ProxyPopover(bar, settings, std::move(onConfigure), std::move(relayout));
}

}  // namespace velmora
