/*
 * Commands go out without waiting for a result; what they led to arrives later in onLinkEvent,
 * which matches an event to the outgoing challenge by its token, to the incoming request by its
 * session id, and to a waiting dispatch by its own id. Until attach() has subscribed, no engine
 * event reaches this state. A dispatch stays in pending_ until an answer or its timer removes it,
 * and whichever comes first calls the callback. Methods that change what screens read emit
 * changed() afterwards.
 */
#include "services/cloud/local_pairing_service.h"

#include "base/clock.h"
#include "base/log.h"
#include "bindings/bridge.h"
#include "bindings/message_codes.h"

#include <QUuid>

#include <exception>

namespace velmora {

namespace lc = bindings::link_command;
namespace le = bindings::link_event;

namespace {

// Owns the shared instance. After resetForTests() empties it, the next instance() builds a new
// service that has to be attached again.
std::unique_ptr<LocalPairingService>& slot() {
    static std::unique_ptr<LocalPairingService> service;
    return service;
}

}  // namespace

LocalDevice LocalDevice::fromPiece(const bindings::LinkDevicePiece& piece) {
    return {piece.fingerprint, piece.name, piece.platform, piece.isOnline};
}

LocalDiscoveredPeer LocalDiscoveredPeer::fromPiece(const bindings::LinkDiscoveredPiece& piece) {
    return {piece.fingerprint, piece.name, piece.platform, piece.host, int(piece.port)};
}

QString LocalDiscoveredPeer::dedupeKey() const {
    if (!fingerprint.isEmpty())
        return fingerprint;
    // A peer "desk" on port 4000 gets the key "desk:4000".
    return host + QLatin1Char(':') + QString::number(port);
}

// The token is kept because confirmPairing sends it back and endsChallenge compares later events
// with it.
PairingChallenge PairingChallenge::fromEvent(const bindings::LinkEvent& event) {
    return {event.token, event.verifyCode, event.deviceName};
}

IncomingPairing IncomingPairing::fromEvent(const bindings::LinkEvent& event) {
    return {event.sessionId, event.verifyCode, event.deviceName, event.platform, event.fingerprint};
}

LocalPairingService::LocalPairingService(QObject* parent) : LocalPairingSource(parent) {}

LocalPairingService::~LocalPairingService() = default;

LocalPairingService& LocalPairingService::instance() {
    auto& s = slot();
    if (!s)
        s = std::make_unique<LocalPairingService>();
    return *s;
}

void LocalPairingService::resetForTests() {
    slot().reset();
}

// A second call returns at once; a second subscription would apply each event twice.
void LocalPairingService::attach() {
    if (subscription_)
        return;
    subscription_ = bindings::signalStream<bindings::LinkEvent>().listen(
        [this](const bindings::SignalPack<bindings::LinkEvent>& pack) {
            onLinkEvent(pack.message);
        });
}

// With no code there is no expiry and the answer is false. The comparison is strict, so at the
// exact second of expiry the code still counts as valid.
bool LocalPairingService::codeExpired() const {
    return codeExpiresAt_ && Clock::instance().now() > *codeExpiresAt_;
}

QList<LocalDeviceInfo> LocalPairingService::devices() const {
    QList<LocalDeviceInfo> out;
    for (const LocalDevice& d : devices_)
        out.append({d.fingerprint, d.name, d.platform, d.isOnline});
    return out;
}

void LocalPairingService::send(QStringView kind) {
    send(kind, Fields());
}

// Fields the caller leaves out keep their defaults: empty text, 0 or false. The values are passed
// by position, so their order here must follow the members of LinkCommand.
void LocalPairingService::send(QStringView kind, const Fields& f) {
    bindings::LinkCommand m{kind.toString(), f.host,    qint32(f.port), f.code,
                            f.token,         f.accept,  f.fingerprint,  f.sessionId,
                            f.url,           f.saveDir, f.fileName};
    // A throw ends here as a log line and callers learn nothing of it. A dispatch that could not
    // be sent therefore ends through its timeout.
    try {
        bindings::sendToEngine(m);
    } catch (const std::exception& e) {
        logError(kTag, QStringLiteral("send ") + m.command + QStringLiteral(" failed"),
                 QString::fromUtf8(e.what()));
    }
}

void LocalPairingService::startDiscovery() {
    lastError_.reset();
    outgoingEnd_ = OutgoingPairingEnd::none;
    // The old peers go before the command does, so that the list holds only what this search
    // finds.
    discoveredPeers_.clear();
    emit changed();
    send(lc::startDiscovery);
}

void LocalPairingService::stopDiscovery() {
    emit changed();
    send(lc::stopDiscovery);
}

void LocalPairingService::generateCode() {
    send(lc::generateCode);
}

void LocalPairingService::stopAdvertising() {
    send(lc::stopAdvertising);
    // A code that still runs is kept, together with its expiry; only an expired one is cleared.
    if (codeExpired()) {
        pairingCode_.reset();
        codeExpiresAt_.reset();
        emit changed();
    }
}

// Clears the end and the error of the attempt before, so that what screens read next belongs to
// this one.
void LocalPairingService::beginPairing(const QString& code, const QString& host, int port) {
    lastError_.reset();
    outgoingEnd_ = OutgoingPairingEnd::none;
    emit changed();
    send(lc::beginPairing, {.host = host, .port = port, .code = code});
}

void LocalPairingService::confirmPairing(bool accept) {
    if (!challenge_) {
        logInfo(kTag, QStringLiteral("confirmPairing skipped: no pending challenge"));
        return;
    }
    send(lc::confirmPairing, {.token = challenge_->token, .accept = accept});
    // After an accept the challenge stays, because the paired or rejected event needs it to set
    // outgoingEnd_. A refusal drops it at once, so a rejection arriving afterwards leaves
    // outgoingEnd_ as it is.
    if (!accept) {
        challenge_.reset();
        emit changed();
    }
}

void LocalPairingService::approveIncoming(bool accept) {
    if (!incoming_) {
        logInfo(kTag, QStringLiteral("approveIncoming skipped: no pending incoming pairing"));
        return;
    }
    // The session id has to be read before the reset below. Either answer closes the request here
    // without waiting for the engine.
    send(lc::approveIncoming, {.accept = accept, .sessionId = incoming_->sessionId});
    incoming_.reset();
    incomingDeadline_.reset();
    emit changed();
}

void LocalPairingService::dismissIncomingPairingTimeout(const QString& sessionId) {
    // The id must match, so that the timeout of an older request cannot close a newer one. Nothing
    // is sent to the engine.
    if (!incoming_ || incoming_->sessionId != sessionId)
        return;
    incoming_.reset();
    incomingDeadline_.reset();
    emit changed();
}

void LocalPairingService::refreshDevices() {
    send(lc::listDevices);
}

void LocalPairingService::removeDevice(const QString& fingerprint) {
    send(lc::removeDevice, {.fingerprint = fingerprint});
}

void LocalPairingService::dispatchTask(const QString& fingerprint, const QString& url,
                                       const QString& saveDir, const QString& fileName,
                                       DispatchDone done) {
    // Each dispatch has an id of its own, so that two sends to one device end by their own
    // answers.
    const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    // The entry is stored before the command goes out, so that even an immediate answer finds it.
    Waiting& waiting = pending_[id];
    waiting.fingerprint = fingerprint;
    waiting.order = nextOrder_++;
    waiting.done = std::move(done);
    waiting.timer = Clock::instance().createTimer();
    waiting.timer->setSingleShot(true);
    // The callback holds the id and not the entry, which may already be gone when it runs.
    waiting.timer->setCallback([this, id] {
        auto it = pending_.find(id);
        if (it == pending_.end())
            return;
        // Erasing the entry destroys its timer too, the one running this callback, so all that is
        // needed afterwards moves into locals first.
        DispatchDone finish = std::move(it->second.done);
        const QString message = QStringLiteral("local dispatch to ") + it->second.fingerprint +
                                QStringLiteral(" timed out");
        pending_.erase(it);
        if (finish)
            finish(message);
    });
    waiting.timer->start(kDispatchTimeoutMs);
    send(lc::dispatch, {.fingerprint = fingerprint,
                        .sessionId = id,
                        .url = url,
                        .saveDir = saveDir,
                        .fileName = fileName});
}

void LocalPairingService::completeDispatch(const QString& sessionId, const QString& fingerprint,
                                           std::optional<QString> error) {
    auto found = pending_.end();
    // An answer with an id ends that dispatch or none. One that comes after the timeout finds no
    // entry and is ignored.
    if (!sessionId.isEmpty()) {
        found = pending_.find(sessionId);
    } else {
        // Without an id the lowest order wins: of two dispatches to one device with orders 3 and
        // 5, the answer ends 3. The map is sorted by random ids, so its own order says nothing
        // about age.
        for (auto it = pending_.begin(); it != pending_.end(); ++it) {
            if (it->second.fingerprint == fingerprint &&
                (found == pending_.end() || it->second.order < found->second.order)) {
                found = it;
            }
        }
    }
    if (found == pending_.end())
        return;
    // The entry is removed before the callback runs, so a callback that dispatches again or reads
    // the pending count sees it gone.
    DispatchDone finish = std::move(found->second.done);
    pending_.erase(found);
    if (finish)
        finish(std::move(error));
}

bool LocalPairingService::endsChallenge(const bindings::LinkEvent& e) const {
    return challenge_ && (e.sessionId.isEmpty() || e.sessionId == challenge_->token);
}

bool LocalPairingService::endsIncoming(const bindings::LinkEvent& e) const {
    return incoming_ && (e.sessionId.isEmpty() || e.sessionId == incoming_->sessionId);
}

// A known peer is replaced where it stands, so repeated sightings update its data without moving
// it in the list.
void LocalPairingService::upsertDiscovered(const bindings::LinkDiscoveredPiece& piece) {
    const LocalDiscoveredPeer peer = LocalDiscoveredPeer::fromPiece(piece);
    QList<LocalDiscoveredPeer> next = discoveredPeers_;
    const QString key = peer.dedupeKey();
    auto it = std::find_if(next.begin(), next.end(),
                           [&](const LocalDiscoveredPeer& p) { return p.dedupeKey() == key; });
    if (it == next.end())
        next.append(peer);
    else
        *it = peer;
    discoveredPeers_ = next;
    emit changed();
}

// Most branches fall through to the changed() at the end. A discovered peer is announced by
// upsertDiscovered, and an unknown kind changes nothing, so both return early.
void LocalPairingService::onLinkEvent(const bindings::LinkEvent& e) {
    const QString& kind = e.kind;
    if (kind == le::code) {
        pairingCode_ = e.code;
        // The event gives a duration, stored as a point in time: 120 seconds received at 10:00
        // expire at 10:02.
        codeExpiresAt_ = Clock::instance().now().addSecs(e.expiresIn);
    } else if (kind == le::discovered) {
        if (e.discovered)
            upsertDiscovered(*e.discovered);
        return;
    } else if (kind == le::pairingChallenge) {
        challenge_ = PairingChallenge::fromEvent(e);
    } else if (kind == le::incomingPairing) {
        incoming_ = IncomingPairing::fromEvent(e);
        // Only the deadline is recorded here; dismissIncomingPairingTimeout is what clears an
        // unanswered request.
        incomingDeadline_ = Clock::instance().now().addSecs(kIncomingLifetimeSecs);
    } else if (kind == le::paired) {
        // An event with an id ends only the pairing it names: one asked of this device must not
        // end the one this device asks for, nor the other way round.
        if (endsChallenge(e)) {
            outgoingEnd_ = OutgoingPairingEnd::paired;
            challenge_.reset();
        }
        if (endsIncoming(e)) {
            incoming_.reset();
            incomingDeadline_.reset();
        }
        lastError_.reset();
        // The new device is not added here. The list is asked for, and the devices event replaces
        // devices_ as a whole.
        send(lc::listDevices);
    } else if (kind == le::pairingRejected) {
        if (endsChallenge(e)) {
            outgoingEnd_ = OutgoingPairingEnd::refused;
            challenge_.reset();
        }
        if (endsIncoming(e)) {
            incoming_.reset();
            incomingDeadline_.reset();
        }
    } else if (kind == le::unpaired) {
        devices_.removeIf([&](const LocalDevice& d) { return d.fingerprint == e.fingerprint; });
    } else if (kind == le::devices) {
        QList<LocalDevice> next;
        for (const bindings::LinkDevicePiece& piece : e.devices)
            next.append(LocalDevice::fromPiece(piece));
        devices_ = next;
    } else if (kind == le::dispatched) {
        completeDispatch(e.sessionId, e.fingerprint, std::nullopt);
    } else if (kind == le::error) {
        if (e.command == lc::beginPairing || e.command == lc::confirmPairing) {
            lastError_ = e.error;
            // An error for beginPairing is a failed attempt even before a challenge exists. One
            // for confirmPairing counts only while a challenge is open, so a refusal made here
            // does not turn into a failure.
            if (challenge_ || e.command == lc::beginPairing)
                outgoingEnd_ = OutgoingPairingEnd::failed;
            challenge_.reset();
        } else if (e.command == lc::approveIncoming) {
            lastError_ = e.error;
            incoming_.reset();
            incomingDeadline_.reset();
        } else if (e.command == lc::dispatch) {
            // A dispatch error goes to the waiting caller and leaves lastError_ alone, which is
            // about pairing and the other commands.
            completeDispatch(e.sessionId, e.fingerprint, e.error);
        } else {
            lastError_ = e.error;
        }
    } else {
        logInfo(kTag, QStringLiteral("unhandled LinkEvent kind: ") + kind);
        return;
    }
    emit changed();
}

}  // namespace velmora
