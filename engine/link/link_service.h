// The local link: pairing with another instance by code and confirmation, the list of paired
// devices, finding peers, and handing a download to a paired device. Peers talk TLS 1.3 with
// their identity keys; once paired, each side accepts the other only under the stored key.
//
// Commands arrive on the engine thread; network work runs on threads of this service, which
// post LinkEvents themselves and run task creation on the engine thread.
#pragma once

#include "bindings/messages.h"
#include "link/link_crypto.h"
#include "server/admission.h"

#include <QList>
#include <QString>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace velmora::engine {

class Engine;
class LinkChannel;
class LinkIdentity;

struct LinkTimings {
    std::chrono::milliseconds connect{10000};
    std::chrono::milliseconds decision{60000};  // both users' answers to a pairing
    std::chrono::milliseconds dispatch{14000};  // the peer's answer to a dispatch
    std::chrono::milliseconds probe{1500};
    int codeLifetimeSecs = 300;
    int maxWrongCodes = 5;
};

class LinkService {
public:
    static constexpr const char* kKeyName = "link_identity_key";

    explicit LinkService(Engine& engine);
    ~LinkService();

    void setTimings(const LinkTimings& timings);
    // Engine thread: the identity and the paired devices, before the shared port opens; then
    // what needs the port (announcing it, discovery, the devices' states).
    void start();
    void portOpened();
    void stop();
    // Engine thread: the listening port or the LAN switch changed.
    void configChanged(const QString& key);
    void handle(const bindings::LinkCommand& m);

    // Tests.
    QString fingerprint() const;
    QString listenHost() const;
    int listenPort() const;

    struct Peer {
        QString fingerprint;
        QString name;
        QString platform;
        QString publicKey;  // base64 DER
        QString host;
        int port = 0;
        qint64 pairedAt = 0;
    };

private:
    struct Incoming;
    struct Outgoing;

    void post(bindings::LinkEvent event);
    void postError(const QString& command, const QString& error, const QString& fingerprint = {},
                   const QString& sessionId = {});
    void postDevices(const QList<std::pair<Peer, bool>>& devices);
    // False when no thread could be started (the work did not run).
    bool spawn(std::function<void()> fn);

    // The shared port's state: announced when open, an error event when not.
    void reportPort();
    AdmissionLimits admissionLimits() const;
    // A connection of the shared port that opened with a TLS handshake.
    void takeConnection(int fd, const QString& address);
    void endConnection(ConnectionAdmission::Id id);
    void serve(ConnectionAdmission::Id id, int fd, QString address);
    void servePairing(LinkChannel& ch, const QString& address, const LinkChannel::Json& hello);
    void serveDispatch(LinkChannel& ch, const LinkChannel::Json& request);

    void beginPairing(QString host, int port, QString code);
    // Waits for this user's and the peer's answers; true when both accepted.
    bool decide(LinkChannel& ch, const std::function<std::optional<bool>()>& localAnswer,
                bool* refused);
    void dispatch(const bindings::LinkCommand& m);
    void listDevices();
    bool probe(const Peer& peer);

    void storePeer(Peer peer);
    std::optional<Peer> peerOf(const QString& fingerprint) const;
    void loadPeers();
    void savePeers();

    void announce();
    void withdraw();
    void discoverLoop(std::shared_ptr<std::atomic<bool>> active);
    void bindUdp();
    void closeUdp();

    QString deviceName() const;
    QString hello() const;

    Engine& engine_;
    LinkTimings timings_;
    std::unique_ptr<LinkIdentity> identity_;
    // Why pairing cannot be offered (the key could not be read or stored); set at start.
    QString unavailable_;
    mutable std::mutex mutex_;
    std::condition_variable answered_;
    QList<Peer> peers_;

    // The advertised code.
    std::optional<QString> code_;
    std::chrono::steady_clock::time_point codeExpires_;
    int wrongCodes_ = 0;

    std::shared_ptr<Incoming> incoming_;
    std::shared_ptr<Outgoing> outgoing_;

    int udpFd_ = -1;
    int udpWake_[2] = {-1, -1};
    std::thread udpThread_;
    std::string announcement_;
    std::shared_ptr<std::atomic<bool>> discovering_;

    std::atomic<bool> stopping_{false};
    // The connections handed over by the shared port, under one admission policy.
    std::mutex admissionMutex_;
    ConnectionAdmission admission_{AdmissionLimits{}};
    std::map<ConnectionAdmission::Id, int> connectionFds_;
    ConnectionAdmission::Id nextConnection_ = 1;
    std::mutex threadsMutex_;
    std::vector<std::pair<std::thread, std::shared_ptr<std::atomic<bool>>>> threads_;
};

}  // namespace velmora::engine
