// The configured webhook endpoints as rows of one card. It keeps no state of its own beyond the
// pointer: every action goes to the owner's callbacks.
#pragma once

#include "models/settings_webhooks.h"

#include <QList>
#include <QWidget>

#include <functional>

namespace velmora {

class WebhookProvider;
class WebhookMiniButton;

struct WebhookListActions {
    std::function<void(const WebhookEndpoint&, bool enabled)> onToggle;
    std::function<void(const WebhookEndpoint&)> onTest;
    std::function<void(const WebhookEndpoint&)> onLogs;
    std::function<void(const WebhookEndpoint&)> onEdit;
    std::function<void(const WebhookEndpoint&)> onDelete;
};

class WebhookEndpointRow : public QWidget {
public:
    WebhookEndpointRow(const WebhookEndpoint& endpoint, const WebhookProvider& provider, bool armed,
                       const WebhookListActions& actions, QWidget* parent = nullptr);
    bool isHovered() const { return hovered_; }
    // Tests: what the pointer would show.
    void setHovered(bool hovered);
    QWidget* chips() const { return chips_; }
    QWidget* buttons() const { return buttons_; }
    QString healthText() const;
    QList<WebhookMiniButton*> miniButtons() const;
    const WebhookEndpoint& endpoint() const { return endpoint_; }

protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    WebhookEndpoint endpoint_;
    QWidget* chips_;
    QWidget* buttons_;
    class HealthView* health_;
    bool hovered_ = false;
};

class WebhookEndpointList : public QWidget {
public:
    WebhookEndpointList(const QList<WebhookEndpoint>& endpoints, const WebhookProvider& provider,
                        const QString& armedId, WebhookListActions actions,
                        QWidget* parent = nullptr);
    const QList<WebhookEndpointRow*>& rows() const { return rows_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    WebhookListActions actions_;
    QList<WebhookEndpointRow*> rows_;
};

}  // namespace velmora
