// The delivery log in a side sheet: one line per delivery, each opening to its request and
// answer; narrowed to one endpoint, with what is still on its way, clear and simulate.
#pragma once

#include "bindings/messages.h"
#include "models/settings_webhooks.h"

#include <QHash>
#include <QList>
#include <QPointer>
#include <QScrollArea>
#include <QSet>
#include <QWidget>

namespace velmora {

class KitButton;
class KitLabel;
class KitSelect;
class OverlayEntry;
class SelectableMonoText;
class WebhookProvider;

// The rows, painted; only the open ones hold a widget (their selectable details).
class DeliveryLogView : public QScrollArea {
public:
    explicit DeliveryLogView(QWidget* parent = nullptr);
    void setEntries(QList<bindings::WebhookDeliveryEntry> entries);
    const QList<bindings::WebhookDeliveryEntry>& entries() const { return entries_; }
    void toggle(const QString& id);
    bool isOpen(const QString& id) const { return open_.contains(id); }
    SelectableMonoText* detailOf(const QString& id) const { return details_.value(id); }
    // The row's line in content coordinates (tests click it).
    QRect lineRect(int index) const;
    // Rows whose line is inside the viewport, painted on the next frame.
    QPair<int, int> visibleRange() const;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    friend class DeliveryLogContent;
    void relayout();
    int lineHeight() const;

    class DeliveryLogContent* content_;
    QList<bindings::WebhookDeliveryEntry> entries_;
    QList<int> tops_;  // device pixels, one per entry, then the total height
    QSet<QString> open_;
    QHash<QString, SelectableMonoText*> details_;
};

class WebhookDeliveryPanel : public QWidget {
    Q_OBJECT
public:
    WebhookDeliveryPanel(const QString& endpointId, QList<WebhookEndpoint> endpoints,
                         WebhookProvider& provider, QWidget* parent = nullptr);

    void setFilter(const QString& endpointId);
    const QString& filter() const { return filterId_; }
    DeliveryLogView* log() const { return log_; }
    KitSelect* filterSelect() const { return filterSelect_; }
    QString pendingText() const;
    bool emptyShown() const;
    KitButton* simulateButton() const { return simulate_; }
    QString footerHint() const;

private:
    void rebuild();

    QString filterId_;
    QList<WebhookEndpoint> endpoints_;
    WebhookProvider& provider_;
    KitSelect* filterSelect_ = nullptr;
    QWidget* pendingRow_;
    KitLabel* pendingLabel_;
    DeliveryLogView* log_;
    KitLabel* empty_;
    KitButton* simulate_;
    class WebhookSpinner* simulateSpinner_;
    KitLabel* hint_;
};

// Opens the panel in a sheet at the window's right edge (at most 560 wide).
OverlayEntry* showWebhookDeliveryPanel(QWidget* context, const QString& endpointId,
                                       const QList<WebhookEndpoint>& endpoints,
                                       WebhookProvider& provider);

}  // namespace velmora
