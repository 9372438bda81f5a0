#include "widgets/webhooks/webhook_settings_card.h"

#include "base/clock.h"
#include "base/log.h"
#include "bindings/bridge.h"
#include "i18n/locale_scope.h"
#include "models/download_controller.h"
#include "models/screen_links.h"
#include "models/settings_provider.h"
#include "models/webhook_provider.h"
#include "widgets/kit/kit_button.h"
#include "widgets/kit/kit_surface.h"
#include "widgets/settings/settings_blocks.h"
#include "widgets/webhooks/webhook_delivery_panel.h"
#include "widgets/webhooks/webhook_editor.h"
#include "widgets/webhooks/webhook_endpoint_list.h"
#include "widgets/webhooks/webhook_parts.h"

#include <QCursor>
#include <QHBoxLayout>
#include <QTimer>
#include <QVBoxLayout>

#include <cmath>

namespace velmora {

namespace {

int px(const QWidget* w, double logical) {
    return int(std::lround(logical * kitScale(w)));
}

void requestDeliveries() {
    try {
        bindings::sendToEngine(bindings::RequestWebhookDeliveries{});
    } catch (const std::exception& e) {
        logError(QStringLiteral("Webhook"), QStringLiteral("delivery log not requested"),
                 QString::fromUtf8(e.what()));
    }
}

// The empty card: a title, a line of text and the add button.
class EmptyCard final : public QWidget {
public:
    EmptyCard(const S& s, std::function<void()> add, QWidget* parent) : QWidget(parent) {
        auto* v = new QVBoxLayout(this);
        v->setContentsMargins(px(parent, 20), px(parent, 20), px(parent, 20), px(parent, 20));
        v->setSpacing(px(parent, 6));
        auto* title =
            new KitLabel(s.webhookEmptyTitle(), 13, QFont::Medium, kit_colors::textPrimary, this);
        title->setAlignment(Qt::AlignCenter);
        auto* desc =
            new KitLabel(s.webhookEmptyDesc(), 12, QFont::Normal, kit_colors::textMuted, this);
        desc->setAlignment(Qt::AlignCenter);
        desc->setWordWrap(true);
        auto* button = new KitButton(KitButtonVariant::primary, s.webhookAddEndpoint(), this);
        button->setButtonSize(KitSize::small);
        button->setOnClicked(std::move(add));
        v->addWidget(title);
        v->addWidget(desc);
        v->addSpacing(px(parent, 6));
        v->addWidget(button, 0, Qt::AlignHCenter);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        KitPaint p(this);
        if (!p)
            return;
        const KitContext& k = p.kit();
        paintRoundedRect(*p, p.rect.adjusted(0.5, 0.5, -0.5, -0.5),
                         k.metrics.tokens().radiusDialog(), k.colors.surface1(),
                         k.metrics.borderMedium(k.colors.borderDefault()));
    }
};

}  // namespace

WebhookSettingsCard::WebhookSettingsCard(SettingsProvider& settings, DownloadController* controller,
                                         QWidget* parent)
    : QWidget(parent),
      settings_(settings),
      controller_(controller),
      provider_(std::make_unique<WebhookProvider>()) {
    const S s = LocaleScope::of(parent ? parent : this);
    auto* v = new QVBoxLayout(this);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(px(parent, 8));

    auto* header = new QHBoxLayout();
    header->setSpacing(px(parent, 6));
    auto* label =
        new KitLabel(s.notifyGroupWebhook(), 12, QFont::DemiBold, kit_colors::textSecondary);
    header->addWidget(new HighlightRegion(s.notifyGroupWebhook(), s.webhookEmptyDesc(), label));
    header->addStretch(1);
    auto* log = new KitButton(KitButtonVariant::ghost, s.webhookDeliveryLog());
    log->setButtonSize(KitSize::small);
    log->setOnClicked([this] { openLog({}); });
    header->addWidget(new HighlightRegion(s.webhookDeliveryLog(), s.webhookLogSubtitle(), log));
    auto* add = new KitButton(KitButtonVariant::primary, s.webhookAddEndpoint(), this);
    add->setButtonSize(KitSize::small);
    add->setIcon(Icon("plus"), 12);
    add->setOnClicked([this] { openEditor(std::nullopt); });
    header->addWidget(add);
    v->addLayout(header);

    unreadable_ = new KitLabel(
        s.webhookStoredUnreadable(), 11.5, QFont::Normal,
        [](const KitContext& k) { return k.colors.warning(); }, this);
    unreadable_->setWordWrap(true);
    v->addWidget(unreadable_);

    content_ = new QVBoxLayout();
    content_->setContentsMargins(0, 0, 0, 0);
    v->addLayout(content_);
    auto* foot = new KitLabel(s.webhookSemantics(), 11, QFont::Normal, kit_colors::textMuted, this);
    foot->setWordWrap(true);
    v->addWidget(foot);

    const auto queueRebuild = [this] {
        if (rebuildQueued_)
            return;
        rebuildQueued_ = true;
        // Later: the press that caused the change may still be running in a row.
        QTimer::singleShot(0, this, [this] {
            rebuildQueued_ = false;
            rebuild();
        });
    };
    connect(&settings_, &SettingsProvider::changed, this, queueRebuild);
    connect(provider_.get(), &WebhookProvider::changed, this, queueRebuild);
    rebuild();
    requestDeliveries();
}

WebhookSettingsCard::~WebhookSettingsCard() {
    armTimer_.reset();
    provider_->dispose();
}

WebhookEndpointEditor* WebhookSettingsCard::editor() const {
    return editor_;
}

bool WebhookSettingsCard::unreadableShown() const {
    return !unreadable_->isHidden();
}

void WebhookSettingsCard::rebuild() {
    unreadable_->setVisible(settings_.webhookEndpointsUnreadable());
    clearLayout(content_);
    list_ = nullptr;
    emptyCard_ = nullptr;
    const QList<WebhookEndpoint>& endpoints = settings_.webhookEndpoints();
    if (endpoints.isEmpty()) {
        emptyCard_ = new EmptyCard(
            LocaleScope::of(this), [this] { openEditor(std::nullopt); }, this);
        content_->addWidget(emptyCard_);
    } else {
        WebhookListActions actions;
        actions.onToggle = [this](const WebhookEndpoint& e, bool on) {
            settings_.upsertWebhookEndpoint(e.copyWith(on));
        };
        actions.onTest = [this](const WebhookEndpoint& e) {
            provider_->testEndpoint(e);
            openLog(e.id);
        };
        actions.onLogs = [this](const WebhookEndpoint& e) { openLog(e.id); };
        actions.onEdit = [this](const WebhookEndpoint& e) { openEditor(e); };
        actions.onDelete = [this](const WebhookEndpoint& e) { armOrDelete(e); };
        list_ = new WebhookEndpointList(endpoints, *provider_, armedId_, std::move(actions), this);
        content_->addWidget(list_);
        // The pointer that was over a row stays over its new copy.
        const QPoint cursor = list_->mapFromGlobal(QCursor::pos());
        for (WebhookEndpointRow* row : list_->rows()) {
            if (underMouse() && row->geometry().contains(cursor))
                row->setHovered(true);
        }
    }
    showAddedChildren(this);
}

void WebhookSettingsCard::armOrDelete(const WebhookEndpoint& endpoint) {
    armTimer_.reset();
    if (!armedId_.isEmpty() && armedId_ == endpoint.id) {
        armedId_.clear();
        rebuild();
        settings_.removeWebhookEndpoint(endpoint.id);
        return;
    }
    armedId_ = endpoint.id;
    rebuild();
    armTimer_ = startSingleShot(kArmMs, [this] {
        armedId_.clear();
        rebuild();
    });
}

WebhookEndpointEditor* WebhookSettingsCard::openEditor(
    const std::optional<WebhookEndpoint>& endpoint) {
    const QList<DownloadQueue> queues =
        controller_ ? controller_->queues() : QList<DownloadQueue>{};
    QPointer<WebhookSettingsCard> self(this);
    editor_ = showWebhookEndpointDialog(this, endpoint, queues, *provider_,
                                        [self](std::optional<WebhookEndpoint> result) {
                                            if (self && result)
                                                self->settings_.upsertWebhookEndpoint(*result);
                                        });
    return editor_;
}

OverlayEntry* WebhookSettingsCard::openLog(const QString& endpointId) {
    requestDeliveries();
    return showWebhookDeliveryPanel(this, endpointId, settings_.webhookEndpoints(), *provider_);
}

void installWebhookSettingsLink(HomeLinks& links) {
    links.makeWebhookSettings = [](SettingsProvider& settings, DownloadController* controller,
                                   QWidget* parent) -> QWidget* {
        return new WebhookSettingsCard(settings, controller, parent);
    };
}

}  // namespace velmora
