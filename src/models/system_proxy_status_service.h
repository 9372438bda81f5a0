// The system proxy as the engine detects it, for the status bar, the download dialogs and the
// quick popup.
#pragma once

#include "bindings/signal_stream.h"

#include <QObject>
#include <QString>

#include <memory>
#include <optional>

namespace velmora {

class SettingsProvider;

namespace bindings {
struct SystemProxyInfo;
}

class SystemProxyStatusService : public QObject {
    Q_OBJECT
public:
    static SystemProxyStatusService& instance();
    // Tests: a fresh service, subscribed to the current stream.
    static void resetForTests();

    bool detecting() const { return detecting_; }
    bool enabled() const { return enabled_; }
    // "scheme://host[:port]" of the detected proxy; empty when there is none.
    const QString& summary() const { return summary_; }

    // Asks the engine to detect the system proxy, unless a detection is open.
    void refresh();

signals:
    void changed();

private:
    SystemProxyStatusService();
    void onResult(const bindings::SystemProxyInfo& info);

    bindings::Subscription sub_;
    bool detecting_ = false;
    bool enabled_ = false;
    QString summary_;
};

struct ManualProxySettings {
    QString proxyType;
    QString proxyHost;
    QString proxyPort;
    QString proxyUsername;
    QString proxyPassword;
};

// The manual proxy of the settings as a URL ("http://user:pass@host:8080"), or nothing when
// the host is empty or the port is not a valid port number. The result carries the password:
// hand it on as task data, never log or show it.
std::optional<QString> manualProxyUrlFromSettings(const ManualProxySettings& settings);
std::optional<QString> manualProxyUrlFromSettings(const SettingsProvider& settings);

}  // namespace velmora
