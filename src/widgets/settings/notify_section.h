// The notification settings: the system notice when a download completes and, once the webhooks
// part of the application provides it, the webhook endpoints card.
#pragma once

#include <QWidget>

namespace velmora {

class DownloadController;
struct HomeLinks;
class KitSwitch;
class SettingsProvider;

class NotifyContent : public QWidget {
    Q_OBJECT

public:
    NotifyContent(SettingsProvider& settings, const HomeLinks& links,
                  DownloadController* controller, QWidget* parent = nullptr);

    KitSwitch* completeSwitch() const { return complete_; }
    // The webhook card; none while the webhooks part is not there.
    QWidget* webhooks() const { return webhooks_; }

private:
    SettingsProvider& settings_;
    KitSwitch* complete_;
    QWidget* webhooks_ = nullptr;
};

}  // namespace velmora
