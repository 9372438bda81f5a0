// The client side of local-network pairing and of sending downloads straight to a paired
// device. The engine's link does all network work; this service sends one LinkCommand per
// operation and folds the LinkEvents into state that the screens read.
#pragma once

#include "bindings/messages.h"
#include "bindings/signal_stream.h"
#include "models/screen_links.h"

#include <QDateTime>
#include <QList>
#include <QString>

#include <functional>
#include <map>
#include <memory>
#include <optional>

namespace velmora {

class Timer;

struct LocalDevice {
    QString fingerprint;
    QString name;
    QString platform;
    bool isOnline = false;
    static LocalDevice fromPiece(const bindings::LinkDevicePiece& piece);
    bool operator==(const LocalDevice&) const = default;
};

struct LocalDiscoveredPeer {
    QString fingerprint;
    QString name;
    QString platform;
    QString host;
    int port = 0;
    static LocalDiscoveredPeer fromPiece(const bindings::LinkDiscoveredPiece& piece);
    // The fingerprint, or host:port for a peer without one.
    QString dedupeKey() const;
    bool operator==(const LocalDiscoveredPeer&) const = default;
};

struct PairingChallenge {
    QString token;
    QString code;
    QString peerName;
    static PairingChallenge fromEvent(const bindings::LinkEvent& event);
};

struct IncomingPairing {
    QString sessionId;
    QString code;
    QString peerName;
    QString platform;
    // The requesting device's key fingerprint, shown so the user can tell who asks.
    QString fingerprint;
    static IncomingPairing fromEvent(const bindings::LinkEvent& event);
};

// How this side's last outgoing pairing ended.
enum class OutgoingPairingEnd {
    none,     // nothing ended since the last beginPairing
    paired,   // "paired" arrived
    failed,   // an error, now in lastError
    refused,  // the other device refused, or did not answer in time
};

class LocalPairingService : public LocalPairingSource {
    Q_OBJECT

public:
    static constexpr int kDispatchTimeoutMs = 15000;
    static constexpr int kIncomingLifetimeSecs = 60;
    static inline const QString kTag = QStringLiteral("LocalPairing");

    explicit LocalPairingService(QObject* parent = nullptr);
    ~LocalPairingService() override;

    static LocalPairingService& instance();
    static void resetForTests();

    void attach() override;
    bool attached() const { return subscription_.has_value(); }

    void startDiscovery();
    void stopDiscovery();
    void generateCode();
    void stopAdvertising();
    void beginPairing(const QString& code, const QString& host, int port);
    void confirmPairing(bool accept);
    void approveIncoming(bool accept);
    void dismissIncomingPairingTimeout(const QString& sessionId);
    void refreshDevices();
    void removeDevice(const QString& fingerprint);
    // Ends with no error once the device created the task, else with the error text.
    using DispatchDone = std::function<void(std::optional<QString> error)>;
    void dispatchTask(const QString& fingerprint, const QString& url, const QString& saveDir,
                      const QString& fileName, DispatchDone done);

    const QList<LocalDiscoveredPeer>& discoveredPeers() const { return discoveredPeers_; }
    const QList<LocalDevice>& localDevices() const { return devices_; }
    const std::optional<PairingChallenge>& pendingChallenge() const { return challenge_; }
    const std::optional<IncomingPairing>& incomingPairing() const { return incoming_; }
    const std::optional<QDateTime>& incomingDeadline() const { return incomingDeadline_; }
    const std::optional<QString>& lastError() const { return lastError_; }
    const std::optional<QString>& pairingCode() const { return pairingCode_; }
    const std::optional<QDateTime>& codeExpiresAt() const { return codeExpiresAt_; }
    OutgoingPairingEnd outgoingEnd() const { return outgoingEnd_; }
    int pendingDispatchCount() const { return int(pending_.size()); }
    bool hasLocalDevices() const { return !devices_.isEmpty(); }
    bool codeExpired() const;

    // LocalPairingSource
    QList<LocalDeviceInfo> devices() const override;
    bool hasIncomingPairing() const override { return incoming_.has_value(); }

    // Exposed for tests: applies one event as if the engine had posted it.
    void onLinkEvent(const bindings::LinkEvent& event);

private:
    struct Waiting {
        QString fingerprint;
        quint64 order = 0;
        DispatchDone done;
        std::unique_ptr<Timer> timer;
    };
    struct Fields {
        QString host;
        int port = 0;
        QString code;
        QString token;
        bool accept = false;
        QString fingerprint;
        QString sessionId;
        QString url;
        QString saveDir;
        QString fileName;
    };
    void send(QStringView kind);
    void send(QStringView kind, const Fields& fields);
    void upsertDiscovered(const bindings::LinkDiscoveredPiece& piece);
    // Whether an ending event (paired, refused) names the outgoing or the incoming pairing; one
    // without an id ends both.
    bool endsChallenge(const bindings::LinkEvent& e) const;
    bool endsIncoming(const bindings::LinkEvent& e) const;
    // The dispatch an answer belongs to: by its echoed id, else the oldest of the fingerprint.
    void completeDispatch(const QString& sessionId, const QString& fingerprint,
                          std::optional<QString> error);

    std::optional<bindings::Subscription> subscription_;
    QList<LocalDiscoveredPeer> discoveredPeers_;
    QList<LocalDevice> devices_;
    std::optional<PairingChallenge> challenge_;
    std::optional<IncomingPairing> incoming_;
    std::optional<QDateTime> incomingDeadline_;
    std::optional<QString> lastError_;
    std::optional<QString> pairingCode_;
    std::optional<QDateTime> codeExpiresAt_;
    OutgoingPairingEnd outgoingEnd_ = OutgoingPairingEnd::none;
    std::map<QString, Waiting> pending_;  // dispatch id -> waiting caller
    quint64 nextOrder_ = 0;
};

}  // namespace velmora
