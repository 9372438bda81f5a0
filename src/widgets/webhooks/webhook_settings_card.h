// The webhook part of the notification settings: header with the log and add buttons, the rows
// or an empty card, and a footnote. It owns the webhook state object for its own lifetime.
#pragma once

#include "models/settings_webhooks.h"

#include <QPointer>
#include <QString>
#include <QVBoxLayout>
#include <QWidget>

#include <memory>

namespace velmora {

class DownloadController;
struct HomeLinks;
class KitLabel;
class OverlayEntry;
class SettingsProvider;
class Timer;
class WebhookEndpointEditor;
class WebhookEndpointList;
class WebhookProvider;

class WebhookSettingsCard : public QWidget {
public:
    static constexpr int kArmMs = 2000;

    WebhookSettingsCard(SettingsProvider& settings, DownloadController* controller,
                        QWidget* parent = nullptr);
    ~WebhookSettingsCard() override;

    WebhookProvider& provider() const { return *provider_; }
    WebhookEndpointList* list() const { return list_; }
    bool emptyCardShown() const { return emptyCard_ != nullptr; }
    const QString& armedId() const { return armedId_; }
    bool unreadableShown() const;

    WebhookEndpointEditor* openEditor(const std::optional<WebhookEndpoint>& endpoint);
    OverlayEntry* openLog(const QString& endpointId);
    void armOrDelete(const WebhookEndpoint& endpoint);
    WebhookEndpointEditor* editor() const;

private:
    void rebuild();

    SettingsProvider& settings_;
    QPointer<DownloadController> controller_;
    std::unique_ptr<WebhookProvider> provider_;
    QString armedId_;
    std::unique_ptr<Timer> armTimer_;
    QVBoxLayout* content_;
    KitLabel* unreadable_;
    WebhookEndpointList* list_ = nullptr;
    QWidget* emptyCard_ = nullptr;
    QPointer<WebhookEndpointEditor> editor_;
    bool rebuildQueued_ = false;
};

// Puts the webhook card into the notification settings.
void installWebhookSettingsLink(HomeLinks& links);

}  // namespace velmora
