/*
 * Pairs this device with others over encrypted channels, passes download links between paired
 * devices and finds devices on this machine or the LAN. Commands enter through handle() and
 * connections through takeConnection(); blocking network work runs on threads made by spawn(), and
 * results leave as posted events. Pairing needs a code proof and a yes from both users before
 * storePeer() keeps the other's fingerprint, which later pings and dispatches are checked against.
 * mutex_ guards the peers, the code and the pending pairings, admissionMutex_ the connection
 * slots, threadsMutex_ the thread list. start() comes first, then portOpened() once the server
 * listens; stop() ends and joins everything.
 */
#include "link/link_service.h"

#include "bindings/message_codes.h"
#include "engine.h"
#include "file_names.h"
#include "link/link_crypto.h"
#include "server/local_server.h"
#include "store/credentials.h"
#include "store/state_file.h"
#include "store/state_saves.h"
#include "tasks/tasks.h"

#include <QDateTime>
#include <QDir>
#include <QUrl>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <set>
#include <system_error>
#include <thread>

namespace velmora::engine {

namespace lc = bindings::link_command;
namespace le = bindings::link_event;
using Json = LinkChannel::Json;
using SteadyClock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

// Both ends must derive the exported value with the same label: the pairing proof and the
// verification code are computed from it, so a differing label makes every pairing fail as a wrong
// code.
constexpr const char* kExportLabel = "EXPORTER-velmora-link";
// Shared by the two halves of LAN discovery: bindUdp() listens here and discoverLoop() broadcasts
// to it.
constexpr int kDiscoveryPort = 17899;
// Connections served at once, and connections still shaking hands (the oldest goes first).
constexpr size_t kMaxServedConnections = 16;
constexpr size_t kMaxWaitingConnections = 16;
// The listener answers a datagram only when its bytes equal this text exactly, so changing it cuts
// discovery between devices that hold different values.
constexpr const char* kQuery = "velmora-link-query";
const char* kDevicesFile = "link_devices.json";

// A missing key or a value of another type gives an empty string instead of an exception, so a
// malformed message from a peer falls into the ordinary refusals of the callers.
std::string str(const Json& j, const char* key) {
    const auto it = j.find(key);
    return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}

QString qstr(const Json& j, const char* key) {
    return QString::fromStdString(str(j, key));
}

// Zero stands for a missing or non-integer value, and a number such as 80.0 counts as non-integer.
// Callers treat 0 as invalid: discovery rejects port 0 and processAlive() rejects pid 0.
int integer(const Json& j, const char* key) {
    const auto it = j.find(key);
    return it != j.end() && it->is_number_integer() ? it->get<int>() : 0;
}

bool isDownloadLink(const QString& text) {
    const QString scheme = QUrl(text.trimmed()).scheme().toLower();
    return scheme == QLatin1StringView("http") || scheme == QLatin1StringView("https") ||
           scheme == QLatin1StringView("ftp") || scheme == QLatin1StringView("ftps");
}

// The sender's folder only when it lies inside ours (compared by cleaned components).
QString receivingFolder(const QString& asked, const QString& base) {
    // An empty or relative request falls back to the base folder. An empty base is returned as it
    // is, since nothing could be shown to lie inside it.
    if (asked.isEmpty() || !QDir::isAbsolutePath(asked) || base.isEmpty())
        return base;
    // The raw components are examined before any cleaning, because cleanPath() would resolve the
    // dots away. With base /srv/dl, a request for /srv/dl/../etc is answered with the base folder.
    const QStringList parts = QDir::fromNativeSeparators(asked).split(u'/', Qt::SkipEmptyParts);
    if (parts.contains(QStringLiteral(".")) || parts.contains(QStringLiteral("..")))
        return base;
    const QStringList root = QDir::cleanPath(base).split(u'/', Qt::SkipEmptyParts);
    // Whole components are compared, not a text prefix. With base /srv/dl, /srv/dl/video matches
    // on [srv, dl] and is used, and /srv/dl itself too; /srv/dl2 shares the prefix but differs in
    // its second component and gives the base.
    if (parts.size() < root.size() || parts.mid(0, root.size()) != root)
        return base;
    return QDir::cleanPath(asked);
}

// announce() writes here and discoverLoop() reads here, so instances find each other only when
// both arrive at the same path. The user id in the fallback keeps users apart in the shared /tmp;
// a variable that is set but empty also takes the fallback.
std::string announceDir() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime && *runtime)
        return std::string(runtime) + "/velmora-link";
    return "/tmp/velmora-link-" + std::to_string(::getuid());
}

// A peer that hangs up makes a write fail with EPIPE on this thread instead of raising SIGPIPE
// in the application.
void blockSigpipe() {
    // The mask belongs to the calling thread alone, so each thread that writes to a channel has to
    // call this itself or inherit it from its creator.
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

// Signal 0 delivers nothing and only checks that the process exists; EPERM means it exists but
// belongs to another user. Zero and negative numbers are excluded first because kill() takes them
// as process groups.
bool processAlive(int pid) {
    return pid > 0 && (::kill(pid, 0) == 0 || errno == EPERM);
}

// The key names are the file format: loadPeers() reads the same ones back, so a rename here needs
// the same rename there.
Json peerJson(const LinkService::Peer& p) {
    return {{"fingerprint", p.fingerprint.toStdString()},
            {"name", p.name.toStdString()},
            {"platform", p.platform.toStdString()},
            {"publicKey", p.publicKey.toStdString()},
            {"host", p.host.toStdString()},
            {"port", p.port},
            {"pairedAt", p.pairedAt}};
}

}  // namespace

// A pairing request from another device that waits for the local user. An empty answer means
// undecided; handle() fills it under mutex_ when the approval's session id matches, and the
// serving thread picks it up through decide().
struct LinkService::Incoming {
    QString sessionId;
    std::optional<bool> answer;
};

// The asking side's counterpart, matched by token instead of session id. The thread and the member
// share ownership, so the thread can still read its session after outgoing_ is cleared.
struct LinkService::Outgoing {
    QString token;
    std::optional<bool> answer;
};

LinkService::LinkService(Engine& engine) : engine_(engine) {}

// Worker threads hold a plain pointer to this object, so they have to be joined before its members
// go away.
LinkService::~LinkService() {
    stop();
}

// ---- threads and posting -----------------------------------------------------------------

bool LinkService::spawn(std::function<void()> fn) {
    // The stopping check and the insertion happen under one lock. Either stop() has set the flag
    // and nothing is started, or the thread is in the list before stop() takes that list over to
    // join it.
    std::lock_guard lock(threadsMutex_);
    if (stopping_)
        return false;
    // Reap the threads that ended.
    for (auto it = threads_.begin(); it != threads_.end();) {
        // The flag is set after the thread's work has returned, so this join hardly waits. A
        // thread that calls spawn() itself, as pairing does through listDevices(), has its flag
        // still unset and therefore never joins itself.
        if (*it->second) {
            it->first.join();
            it = threads_.erase(it);
        } else {
            ++it;
        }
    }
    // Shared between the list entry and the thread, so the flag stays valid while entries are
    // moved about or erased.
    auto done = std::make_shared<std::atomic<bool>>(false);
    try {
        threads_.emplace_back(std::thread([fn = std::move(fn), done] {
                                  blockSigpipe();
                                  fn();
                                  *done = true;
                              }),
                              done);
    } catch (const std::system_error&) {
        return false;  // out of threads: the caller gives the work up
    }
    return true;
}

void LinkService::post(bindings::LinkEvent event) {
    engine_.poster().post(event);
}

// The fingerprint and session id are passed back so that the receiver can tie the failure to the
// device or request it concerns; both are empty for errors that concern neither.
void LinkService::postError(const QString& command, const QString& error,
                            const QString& fingerprint, const QString& sessionId) {
    bindings::LinkEvent e;
    e.kind = le::error.toString();
    e.command = command;
    e.error = error;
    e.fingerprint = fingerprint;
    e.sessionId = sessionId;
    post(e);
}

void LinkService::postDevices(const QList<std::pair<Peer, bool>>& devices) {
    bindings::LinkEvent e;
    e.kind = le::devices.toString();
    for (const auto& [p, online] : devices)
        e.devices.append({p.fingerprint, p.name, p.platform, online, p.pairedAt});
    post(e);
}

QString LinkService::deviceName() const {
    // One byte is held back from gethostname() because it may leave a truncated name without a
    // terminator; the zeroed array then supplies it. A failed call or an empty name gives the
    // fixed fallback.
    char host[256] = {0};
    if (::gethostname(host, sizeof host - 1) != 0 || !*host)
        return QStringLiteral("Velmora");
    return QString::fromLocal8Bit(host);
}

// ---- life ---------------------------------------------------------------------------------

void LinkService::start() {
    // There are three outcomes. Without an identity no connections are taken, and commands are
    // answered with the stored reason. With an identity that could not be kept, connections are
    // taken but handle() refuses the pairing commands; as no code can then be generated,
    // servePairing() refuses too. Otherwise everything is on.
    QString error;
    identity_ =
        LinkIdentity::loadOrCreate(engine_.credentials(), QString::fromLatin1(kKeyName), &error);
    if (!identity_) {
        unavailable_ = error;
        engine_.log(QStringLiteral("local link: ") + error);
        // The paired devices still show (offline), and sending to them says why it fails.
        loadPeers();
        return;
    }
    if (!identity_->keepTrouble().isEmpty()) {
        // Pairings made now would not survive a restart: none are made.
        unavailable_ =
            QStringLiteral("the pairing key could not be stored: ") + identity_->keepTrouble();
        engine_.log(QStringLiteral("local link: ") + unavailable_);
    }
    loadPeers();
    engine_.server().setTlsHandler(
        [this](int fd, const QString& address) { takeConnection(fd, address); });
}

// The announcement and the UDP listener both depend on listenPort(), so this work waits until the
// server has opened its port rather than being done in start().
void LinkService::portOpened() {
    if (!identity_)
        return;
    reportPort();
    bindUdp();
    // The paired devices as stored, then as the probes find them.
    listDevices();
}

void LinkService::stop() {
    {
        // The first caller sets the flag and does the work; a later call, such as the destructor's
        // after an explicit stop, returns here.
        std::lock_guard lock(threadsMutex_);
        if (stopping_)
            return;
        stopping_ = true;
    }
    // The signals go out before any join: the discovery flag ends its loop, and the notification
    // wakes a pairing that waits for its user, which then sees stopping_.
    if (discovering_)
        *discovering_ = false;
    answered_.notify_all();
    engine_.server().setTlsHandler({});
    withdraw();
    closeUdp();
    std::vector<std::pair<std::thread, std::shared_ptr<std::atomic<bool>>>> threads;
    {
        // The list is taken out under the lock but joined outside it. A thread still finishing may
        // call spawn(), which needs this mutex; joining while holding it would leave both waiting
        // for ever.
        std::lock_guard lock(threadsMutex_);
        threads.swap(threads_);
    }
    // A thread in the middle of a connect or receive ends when that call returns, so stopping can
    // last as long as the timeout in use.
    for (auto& t : threads)
        t.first.join();
}

void LinkService::configChanged(const QString& key) {
    if (!identity_ || stopping_)
        return;
    // Both settings change what others are told. The old announcement carries the old port, so it
    // is withdrawn before a new one is written, and the listener is closed before bindUdp()
    // because assigning to a std::thread that is still joinable terminates the process.
    if (key == QLatin1StringView("local_server_port") ||
        key == QLatin1StringView("local_server_lan_enabled")) {
        withdraw();
        reportPort();
        closeUdp();
        bindUdp();
    }
}

QString LinkService::fingerprint() const {
    return identity_ ? identity_->fingerprint() : QString();
}

QString LinkService::listenHost() const {
    return engine_.server().port().host();
}

int LinkService::listenPort() const {
    return engine_.server().port().port();
}

// ---- connections -----------------------------------------------------------------------------

void LinkService::reportPort() {
    // A device whose port did not open is not announced, as others would be sent to a port where
    // nobody answers; the reason goes to the log and out as an error of the "listen" command.
    const QString error = engine_.server().portError();
    if (error.isEmpty()) {
        announce();
        return;
    }
    engine_.log(QStringLiteral("local link: ") + error);
    postError(QStringLiteral("listen"), error);
}

void LinkService::setTimings(const LinkTimings& timings) {
    timings_ = timings;
    std::lock_guard lock(admissionMutex_);
    // The admission holds the limits it was built with, so new timings reach it only by building
    // it anew.
    admission_ = ConnectionAdmission(admissionLimits());
}

// The time allowed for the first message is the same timings_.connect that serve() uses for its
// own deadline, so the admission and the serving thread agree on how long a silent connection may
// wait.
AdmissionLimits LinkService::admissionLimits() const {
    return {.firstFrame = timings_.connect,
            .maxWaiting = kMaxWaitingConnections,
            .maxWaitingPerPeer = 0,
            .maxInService = kMaxServedConnections};
}

// Takes ownership of the descriptor: whichever way this goes, it is closed here or by
// endConnection().
void LinkService::takeConnection(int fd, const QString& address) {
    if (stopping_ || !identity_) {
        ::close(fd);
        return;
    }
    ConnectionAdmission::Id id = 0;
    {
        std::lock_guard lock(admissionMutex_);
        // Connections are known by a running number rather than by descriptor, since the system
        // reuses descriptor numbers as soon as they are closed.
        id = nextConnection_++;
        const auto admitted = admission_.admit(id, std::string(), SteadyClock::now());
        // The oldest connection still shaking hands makes room; its thread sees its socket end.
        for (const auto dropped : admitted.dropped) {
            if (auto it = connectionFds_.find(dropped); it != connectionFds_.end())
                ::shutdown(it->second, SHUT_RDWR);
        }
        connectionFds_[id] = fd;
    }
    // Without a thread nobody would ever end this connection, so its slot and descriptor are given
    // back at once.
    if (!spawn([this, id, fd, address] { serve(id, fd, address); }))
        endConnection(id);
}

void LinkService::endConnection(ConnectionAdmission::Id id) {
    // The close and the erase share the lock under which takeConnection() shuts dropped sockets
    // down, so a descriptor found in the map is still open and still belongs to that connection.
    std::lock_guard lock(admissionMutex_);
    admission_.release(id);
    if (auto it = connectionFds_.find(id); it != connectionFds_.end()) {
        ::close(it->second);
        connectionFds_.erase(it);
    }
}

void LinkService::serve(ConnectionAdmission::Id id, int fd, QString address) {
    // The channel works on a copy of the descriptor, so that a drop (a shutdown of the socket
    // under the admission's lock) never meets a descriptor number already given to another.
    struct End {
        LinkService* self;
        ConnectionAdmission::Id id;
        ~End() { self->endConnection(id); }
    } end{this, id};
    // Declared after the guard, the channel is destroyed before it on every return; the slot is
    // therefore released only when the channel is done with its copy.
    const int own = ::dup(fd);
    if (own < 0)
        return;
    // One deadline covers the handshake and the first message together. With a limit of 5 s and a
    // handshake of 3 s, 2 s remain for the message; when the time is used up, the 1 ms floor still
    // picks up a message that has already arrived.
    const auto deadline = SteadyClock::now() + timings_.connect;
    QString error;
    auto ch = LinkChannel::accept(*identity_, own, timings_.connect, &error);
    if (!ch)
        return;
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now());
    const auto first = ch->receive(std::max(left, std::chrono::milliseconds(1)));
    if (!first)
        return;
    {
        // Promotion moves the connection out of the waiting group, from which newcomers may push
        // it. It comes after the first message, so a peer that connects and says nothing never
        // takes one of the serving places.
        std::lock_guard lock(admissionMutex_);
        if (!admission_.promote(id))
            return;  // as many served as there may be
    }
    const std::string type = str(*first, "type");
    if (type == "pair") {
        servePairing(*ch, address, *first);
    } else if (type == "dispatch") {
        serveDispatch(*ch, *first);
    } else if (type == "ping") {
        // Only a paired device learns that this one is here.
        if (peerOf(ch->peerFingerprint()))
            ch->send({{"type", "pong"}});
    }
}

// ---- pairing, answering side ----------------------------------------------------------------

void LinkService::servePairing(LinkChannel& ch, const QString& address, const Json& hello) {
    auto refuse = [&](const QString& text) {
        ch.send({{"type", "error"}, {"error", text.toStdString()}});
    };
    // The peer's identity is taken from the channel's key, not from the message, so the sender
    // cannot name another device here.
    const QString peer = ch.peerFingerprint();
    const QByteArray exported = ch.exported(kExportLabel);
    std::shared_ptr<Incoming> session;
    {
        std::lock_guard lock(mutex_);
        // Expiry is checked when a request arrives, there being no timer; the lapsed code is
        // dropped at that moment.
        if (!code_ || SteadyClock::now() > codeExpires_) {
            code_.reset();
            return refuse(QStringLiteral("The other device is not showing a valid pairing code"));
        }
        // Checked before the proof, so a request that arrives while another waits does not use up
        // one of the permitted wrong codes.
        if (incoming_)
            return refuse(QStringLiteral("The other device is answering another pairing request"));
        // The code is the HMAC key and is never sent. The message is the exported value, then the
        // asking device's fingerprint, then the answering one's; beginPairing() must join them in
        // the same order. Binding the proof to this channel makes it useless on another.
        const QString expected = hmacHex(
            code_->toUtf8(), exported + peer.toLatin1() + identity_->fingerprint().toLatin1());
        if (exported.isEmpty() || qstr(hello, "proof") != expected) {
            // The counter starts at zero with each generated code. If maxWrongCodes is 3, the
            // first two failures leave the code usable and the third removes it, after which even
            // the right code is refused.
            if (++wrongCodes_ >= timings_.maxWrongCodes) {
                code_.reset();
                return refuse(QStringLiteral(
                    "Too many wrong codes; the other device must show a new pairing code"));
            }
            return refuse(QStringLiteral("Wrong pairing code"));
        }
        session = std::make_shared<Incoming>();
        session->sessionId = secureHex(8);
        incoming_ = session;
    }
    // These come from the other device and are stored and shown, so their length is bounded here.
    const QString name = qstr(hello, "name").left(128);
    const QString platform = qstr(hello, "platform").left(32);
    // Both sides compute this from the same exported value, so the users see equal codes only if
    // they are on the two ends of one channel.
    const QString verify = verificationCode(exported);
    bindings::LinkEvent e;
    e.kind = le::incomingPairing.toString();
    e.sessionId = session->sessionId;
    e.verifyCode = verify;
    e.deviceName = name;
    e.platform = platform;
    e.fingerprint = peer;
    post(e);
    ch.send({{"type", "challenge"},
             {"name", deviceName().toStdString()},
             {"platform", bindings::thisPlatformKey().toStdString()}});

    bool refused = false;
    // The lock is taken inside the callback for each look at the answer; decide() must be entered
    // without mutex_, because it also locks it to wait.
    const bool ok = decide(
        ch,
        [this, session]() -> std::optional<bool> {
            std::lock_guard lock(mutex_);
            return session->answer;
        },
        &refused);
    {
        std::lock_guard lock(mutex_);
        // Cleared on acceptance, refusal and timeout alike, since a session left in place would
        // make every later request be told that another is being answered.
        if (incoming_ == session)
            incoming_.reset();
    }
    if (!ok) {
        bindings::LinkEvent r;
        r.kind = le::pairingRejected.toString();
        r.sessionId = session->sessionId;
        post(r);
        return;
    }
    // The address is where the connection came from, but the port is the one the sender says it
    // listens on: the source port of an outgoing connection could not be used to call it back.
    Peer p{peer,
           name,
           platform,
           ch.peerKey(),
           address,
           integer(hello, "port"),
           QDateTime::currentSecsSinceEpoch()};
    storePeer(p);
    // A code pairs one device: the one that used it is in, and the screen stops offering it.
    {
        std::lock_guard lock(mutex_);
        code_.reset();
    }
    bindings::LinkEvent used;
    // A code event without a code in it is what tells the screen that none is on offer.
    used.kind = le::code.toString();
    post(used);
    bindings::LinkEvent paired;
    paired.kind = le::paired.toString();
    paired.fingerprint = peer;
    paired.deviceName = name;
    paired.sessionId = session->sessionId;
    post(paired);
    listDevices();
}

// Both sides run this same loop, each sending its own answer once and waiting for the other's. It
// gives true only when both said yes; a refusal by either, a closed channel, the deadline or a
// stop gives false.
bool LinkService::decide(LinkChannel& ch, const std::function<std::optional<bool>()>& localAnswer,
                         bool* refused) {
    const auto deadline = SteadyClock::now() + timings_.decision;
    bool sent = false;
    std::optional<bool> remote;
    while (!stopping_) {
        const std::optional<bool> local = localAnswer();
        // The local answer is sent before it is acted on, so that a local no also reaches the
        // other device and does not leave it waiting for its deadline.
        if (local && !sent) {
            ch.send({{"type", "answer"}, {"accept", *local}});
            sent = true;
        }
        if ((local && !*local) || (remote && !*remote)) {
            *refused = true;
            return false;
        }
        if (local && remote)
            return true;
        if (SteadyClock::now() >= deadline)
            return false;
        // Short turns of 100 ms let one thread watch two sources: while the remote answer is
        // missing it listens on the channel and looks at the local one in between. Messages of
        // other types are ignored, and an answer without "accept" counts as no.
        if (!remote) {
            if (auto m = ch.receive(100ms)) {
                if (str(*m, "type") == "answer")
                    remote = m->value("accept", false);
            } else if (ch.closed()) {
                return false;  // the other side went away without answering
            }
        } else {
            // Only the local user is awaited now. An answer given between the check above and this
            // wait would miss its notification; the 100 ms limit makes the loop look again
            // regardless.
            std::unique_lock lock(mutex_);
            answered_.wait_for(lock, 100ms);
        }
    }
    return false;
}

// ---- pairing, asking side -------------------------------------------------------------------

void LinkService::beginPairing(QString host, int port, QString code) {
    const QString command = lc::beginPairing.toString();
    auto session = std::make_shared<Outgoing>();
    {
        // The place is reserved before connecting, so a second request fails at once instead of
        // running alongside. From here on every way out has to pass finish(), or no further
        // pairing could begin.
        std::lock_guard lock(mutex_);
        if (outgoing_)
            return postError(command, QStringLiteral("Another pairing is already in progress"));
        session->token = secureHex(8);
        outgoing_ = session;
    }
    auto finish = [&] {
        std::lock_guard lock(mutex_);
        // The comparison makes sure that a thread clears its own session and not a later one.
        if (outgoing_ == session)
            outgoing_.reset();
    };
    QString error;
    auto ch = LinkChannel::connectTo(*identity_, host, port, timings_.connect, &error);
    if (!ch) {
        finish();
        return postError(command, error);
    }
    if (ch->peerFingerprint() == identity_->fingerprint()) {
        finish();
        return postError(command, QStringLiteral("%1:%2 is this device").arg(host).arg(port));
    }
    const QByteArray exported = ch->exported(kExportLabel);
    // Here this device is the asking one, so its own fingerprint comes first. The answering side
    // puts its peer's first, which gives the same bytes.
    const QString proof = hmacHex(code.toUtf8(), exported + identity_->fingerprint().toLatin1() +
                                                     ch->peerFingerprint().toLatin1());
    ch->send({{"type", "pair"},
              {"name", deviceName().toStdString()},
              {"platform", bindings::thisPlatformKey().toStdString()},
              {"port", listenPort()},
              {"proof", proof.toStdString()}});
    // The challenge shows that the code was accepted. An error reply carries the other side's own
    // wording, which is passed on to the user; silence or any other type is reported as no answer.
    const auto reply = ch->receive(timings_.connect);
    if (!reply || str(*reply, "type") != "challenge") {
        finish();
        return postError(command, reply && str(*reply, "type") == "error"
                                      ? qstr(*reply, "error")
                                      : QStringLiteral("No answer from %1:%2").arg(host).arg(port));
    }
    const QString name = qstr(*reply, "name").left(128);
    const QString platform = qstr(*reply, "platform").left(32);
    bindings::LinkEvent challenge;
    challenge.kind = le::pairingChallenge.toString();
    // The token is what confirmPairing must hand back, so that a late click on an earlier dialog
    // cannot answer this pairing.
    challenge.token = session->token;
    challenge.verifyCode = verificationCode(exported);
    challenge.deviceName = name;
    challenge.platform = platform;
    challenge.fingerprint = ch->peerFingerprint();
    post(challenge);

    bool refused = false;
    const bool ok = decide(
        *ch,
        [this, session]() -> std::optional<bool> {
            std::lock_guard lock(mutex_);
            return session->answer;
        },
        &refused);
    finish();
    if (!ok) {
        // The token, not an empty id: an unrelated incoming request on this side stays.
        bindings::LinkEvent r;
        r.kind = le::pairingRejected.toString();
        r.sessionId = session->token;
        return post(r);
    }
    // The address that was just used to reach the device is stored for later; discovery replaces
    // it if the device is found elsewhere.
    storePeer({ch->peerFingerprint(), name, platform, ch->peerKey(), host, port,
               QDateTime::currentSecsSinceEpoch()});
    bindings::LinkEvent paired;
    paired.kind = le::paired.toString();
    paired.fingerprint = ch->peerFingerprint();
    paired.deviceName = name;
    paired.sessionId = session->token;
    post(paired);
    listDevices();
}

// ---- dispatch -------------------------------------------------------------------------------

void LinkService::dispatch(const bindings::LinkCommand& m) {
    const QString command = lc::dispatch.toString();
    const auto peer = peerOf(m.fingerprint);
    if (!peer)
        return postError(command, QStringLiteral("This device is not paired"), m.fingerprint,
                         m.sessionId);
    // The whole exchange shares one time budget. With 15 s for a dispatch and a connection made
    // after 2 s, the reply may take 13 s; connecting alone is held to the smaller of the two
    // limits.
    const auto deadline = SteadyClock::now() + timings_.dispatch;
    QString error;
    auto ch = LinkChannel::connectTo(*identity_, peer->host, peer->port,
                                     std::min(timings_.connect, timings_.dispatch), &error);
    if (!ch)
        return postError(command, QStringLiteral("Cannot reach %1: %2").arg(peer->name, error),
                         m.fingerprint, m.sessionId);
    // The key is pinned: whoever answers at that address must hold the paired device's key.
    if (ch->peerFingerprint() != peer->fingerprint)
        return postError(command,
                         QStringLiteral("The device at %1:%2 is not %3")
                             .arg(peer->host)
                             .arg(peer->port)
                             .arg(peer->name),
                         m.fingerprint, m.sessionId);
    ch->send({{"type", "dispatch"},
              {"id", m.sessionId.toStdString()},
              {"url", m.url.toStdString()},
              {"saveDir", m.saveDir.toStdString()},
              {"fileName", m.fileName.toStdString()}});
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now());
    const auto reply = ch->receive(std::max(left, 1ms));
    // The other side replies after its engine has processed the request, so this waits for that
    // work and not just for delivery.
    if (reply && str(*reply, "type") == "dispatched") {
        bindings::LinkEvent e;
        e.kind = le::dispatched.toString();
        e.fingerprint = m.fingerprint;
        e.sessionId = m.sessionId;
        return post(e);
    }
    postError(command,
              reply && str(*reply, "type") == "error"
                  ? qstr(*reply, "error")
                  : QStringLiteral("%1 did not take the download").arg(peer->name),
              m.fingerprint, m.sessionId);
}

void LinkService::serveDispatch(LinkChannel& ch, const Json& request) {
    auto refuse = [&](const QString& text) {
        ch.send({{"type", "error"}, {"error", text.toStdString()}});
    };
    // Pairing is looked up for each request, so a device removed a moment ago is refused even
    // though its own list still has this one.
    const auto peer = peerOf(ch.peerFingerprint());
    if (!peer)
        return refuse(QStringLiteral("This device is not paired with the sender"));
    const QString url = qstr(request, "url").trimmed();
    if (!isDownloadLink(url))
        return refuse(QStringLiteral("Only HTTP, HTTPS and FTP links can be sent"));
    // The folder is only a wish of the sender. It is judged on the engine thread by
    // receivingFolder(), against the default folder in force when the task is made.
    const QString asked = qstr(request, "saveDir");
    const QString fileName = sanitizeFileName(qstr(request, "fileName"));
    // The promise and the state are shared, not local, because the queued work may run after this
    // function has given up and returned.
    auto created = std::make_shared<std::promise<void>>();
    auto done = created->get_future();
    // 0 waiting, 1 begun on the engine thread, 2 given up by the sender's side: exactly one of the
    // two sides moves it on, so the sender is never told no about a task that appears.
    auto state = std::make_shared<std::atomic<int>>(0);
    Engine* engine = &engine_;
    engine_.runOnEngineThread([engine, url, asked, fileName, created, state] {
        int expected = 0;
        // Moving 0 to 1 claims the work. If the waiting side has already moved it to 2, the
        // exchange fails and no task is created, however late the engine thread gets here.
        if (!state->compare_exchange_strong(expected, 1))
            return;
        bindings::CreateTask create{};
        create.url = url;
        create.saveDir = receivingFolder(asked, engine->config().effectiveDefaultSaveDir());
        create.fileName = fileName;
        try {
            engine->tasks().handle(create);
        } catch (...) {
        }
        created->set_value();  // the waiting side always hears the end
    });
    // Suppose the engine thread is busy for 12 s: at 10 s this side moves 0 to 2 and refuses, and
    // at 12 s the queued work finds 2 and leaves. Had the work begun at 9.9 s, the exchange here
    // would fail on 1 and the reply would follow its end.
    if (done.wait_for(10s) != std::future_status::ready) {
        int expected = 0;
        if (state->compare_exchange_strong(expected, 2))
            return refuse(QStringLiteral("The download could not be created"));
        done.wait();  // begun just now: it ends in a moment
    }
    engine_.log(QStringLiteral("local link: download from %1 created").arg(peer->name));
    ch.send({{"type", "dispatched"}, {"id", str(request, "id")}});
}

// ---- devices --------------------------------------------------------------------------------

bool LinkService::probe(const Peer& peer) {
    QString error;
    auto ch = LinkChannel::connectTo(*identity_, peer.host, peer.port, timings_.probe, &error);
    if (!ch || ch->peerFingerprint() != peer.fingerprint || !ch->send({{"type", "ping"}}))
        return false;
    const auto reply = ch->receive(timings_.probe);
    return reply && str(*reply, "type") == "pong";
}

// Runs on its own thread, so callers return at once and the result comes later as an event.
void LinkService::listDevices() {
    spawn([this] {
        QList<Peer> peers;
        {
            // The probes work on a copy. Holding mutex_ while they wait for the network would
            // block commands and pairings for that time.
            std::lock_guard lock(mutex_);
            peers = peers_;
        }
        std::vector<std::future<bool>> probes;
        // The devices are asked in parallel, so the list takes about as long as the slowest one:
        // five unreachable devices at 2 s each cost about 2 s, not 10.
        for (const Peer& p : peers)
            probes.push_back(std::async(std::launch::async, [this, p] {
                blockSigpipe();
                return probe(p);
            }));
        QList<std::pair<Peer, bool>> out;
        // Results are collected by position, which keeps each answer with its device and the list
        // in stored order, whichever probe ends first.
        for (int i = 0; i < peers.size(); ++i)
            out.append({peers[i], probes[size_t(i)].get()});
        postDevices(out);
    });
}

// Returns a copy, since the entry may be changed or removed as soon as the lock is released. An
// empty fingerprint matches nobody, so a command or channel without one counts as unpaired.
std::optional<LinkService::Peer> LinkService::peerOf(const QString& fingerprint) const {
    std::lock_guard lock(mutex_);
    for (const Peer& p : peers_) {
        if (!fingerprint.isEmpty() && p.fingerprint == fingerprint)
            return p;
    }
    return std::nullopt;
}

void LinkService::storePeer(Peer peer) {
    std::lock_guard lock(mutex_);
    // There is one entry for each fingerprint. Pairing a known device again replaces its name,
    // address and time and moves it to the end of the list.
    peers_.removeIf([&](const Peer& p) { return p.fingerprint == peer.fingerprint; });
    peers_.append(std::move(peer));
    savePeers();
}

void LinkService::loadPeers() {
    const StateFile file(engine_.dataDir(), kDevicesFile);
    const auto loaded = file.load();
    engine_.reportLoad(loaded);
    // Without readable contents the list stays as it is. Contents that lack a "devices" array
    // empty it.
    if (!loaded.json)
        return;
    std::lock_guard lock(mutex_);
    peers_.clear();
    const auto list = loaded.json->find("devices");
    if (list == loaded.json->end() || !list->is_array())
        return;
    for (const Json& j : *list) {
        if (!j.is_object())
            continue;
        Peer p{qstr(j, "fingerprint"),        qstr(j, "name"), qstr(j, "platform"),
               qstr(j, "publicKey"),          qstr(j, "host"), integer(j, "port"),
               j.value("pairedAt", qint64(0))};
        // An entry without a fingerprint could never be matched by peerOf() or removed by a
        // command, so it is left out.
        if (!p.fingerprint.isEmpty())
            peers_.append(p);
    }
}

// Under mutex_.
void LinkService::savePeers() {
    // The whole list is written each time. The caller keeps mutex_ so that the list cannot change
    // while it is copied and saves follow the order of the changes.
    Json list = Json::array();
    for (const Peer& p : peers_)
        list.push_back(peerJson(p));
    // A failure is kept and written again by the saves.
    engine_.stateSaves().save(StateFile(engine_.dataDir(), kDevicesFile), Json{{"devices", list}});
}

// ---- commands -------------------------------------------------------------------------------

void LinkService::handle(const bindings::LinkCommand& m) {
    const QString& kind = m.command;
    // These commands lead to a new pairing and are refused when the key could not be stored.
    // Listing, removing, discovery and dispatch need only an identity.
    const bool pairs = kind == lc::generateCode || kind == lc::beginPairing ||
                       kind == lc::confirmPairing || kind == lc::approveIncoming;
    if (!identity_ || (pairs && !unavailable_.isEmpty())) {
        // Probing needs the identity, so the stored devices are listed as offline without any
        // network access.
        if (kind == lc::listDevices) {
            QList<std::pair<Peer, bool>> offline;
            {
                std::lock_guard lock(mutex_);
                for (const Peer& p : peers_)
                    offline.append({p, false});
            }
            return postDevices(offline);
        }
        // The discovery commands and stopAdvertising are dropped without an error, there being
        // nothing for them to start or stop.
        if (kind != lc::stopDiscovery && kind != lc::stopAdvertising && kind != lc::startDiscovery)
            postError(kind,
                      unavailable_.isEmpty()
                          ? QStringLiteral("Local pairing is not available")
                          : QStringLiteral("Local pairing is not available: ") + unavailable_,
                      m.fingerprint, m.sessionId);
        return;
    }
    if (kind == lc::generateCode) {
        QString code = secureDigits(6);
        {
            // A new code replaces the earlier one together with its deadline and its count of
            // wrong attempts, so at most one code is valid at a time.
            std::lock_guard lock(mutex_);
            code_ = code;
            codeExpires_ = SteadyClock::now() + std::chrono::seconds(timings_.codeLifetimeSecs);
            wrongCodes_ = 0;
        }
        bindings::LinkEvent e;
        e.kind = le::code.toString();
        e.code = code;
        e.expiresIn = timings_.codeLifetimeSecs;
        post(e);
    } else if (kind == lc::stopAdvertising) {
        std::lock_guard lock(mutex_);
        code_.reset();
    } else if (kind == lc::startDiscovery) {
        // Each search has a flag of its own. Lowering the old one ends that loop, and as the new
        // search gets a new object, starting it cannot bring the old one back to life. The new
        // loop also reports devices found before.
        if (discovering_)
            *discovering_ = false;
        discovering_ = std::make_shared<std::atomic<bool>>(true);
        auto active = discovering_;
        spawn([this, active] { discoverLoop(active); });
    } else if (kind == lc::stopDiscovery) {
        if (discovering_)
            *discovering_ = false;
    } else if (kind == lc::beginPairing) {
        // The command is copied into the thread, which may outlive the caller's message;
        // connecting here would hold up the calling thread.
        spawn([this, m] { beginPairing(m.host.trimmed(), m.port, m.code.trimmed()); });
    } else if (kind == lc::confirmPairing) {
        std::lock_guard lock(mutex_);
        // An answer counts only for the session it names. One that arrives after a timeout, or for
        // an earlier request, finds no match and is reported.
        if (!outgoing_ || outgoing_->token != m.token)
            return postError(kind, QStringLiteral("This pairing is no longer waiting"));
        outgoing_->answer = m.accept;
        answered_.notify_all();
    } else if (kind == lc::approveIncoming) {
        std::lock_guard lock(mutex_);
        if (!incoming_ || incoming_->sessionId != m.sessionId)
            return postError(kind, QStringLiteral("This pairing request is no longer waiting"));
        incoming_->answer = m.accept;
        answered_.notify_all();
    } else if (kind == lc::listDevices) {
        listDevices();
    } else if (kind == lc::removeDevice) {
        {
            std::lock_guard lock(mutex_);
            // Nothing is sent to the other device. It learns of the removal when its pings stay
            // unanswered and its links are refused. The event is posted even if the fingerprint
            // was not in the list.
            peers_.removeIf([&](const Peer& p) { return p.fingerprint == m.fingerprint; });
            savePeers();
        }
        bindings::LinkEvent e;
        e.kind = le::unpaired.toString();
        e.fingerprint = m.fingerprint;
        post(e);
    } else if (kind == lc::dispatch) {
        spawn([this, m] { dispatch(m); });
    } else {
        postError(kind, QStringLiteral("Unknown link command"));
    }
}

// ---- discovery ------------------------------------------------------------------------------

QString LinkService::hello() const {
    Json j{{"fingerprint", identity_->fingerprint().toStdString()},
           {"name", deviceName().toStdString()},
           {"platform", bindings::thisPlatformKey().toStdString()},
           {"port", listenPort()},
           {"pid", int(::getpid())}};
    return QString::fromStdString(j.dump());
}

void LinkService::announce() {
    const std::string dir = announceDir();
    std::string error;
    if (!ensurePrivateDir(dir, &error)) {
        engine_.log(QStringLiteral("local link: ") + QString::fromStdString(error));
        return;
    }
    // Naming the file after the fingerprint gives each identity one file, so a restart after a
    // crash overwrites the stale one instead of adding another.
    const std::string path = dir + "/" + identity_->fingerprint().toStdString() + ".json";
    // The path is remembered only after a successful write, so withdraw() removes nothing that was
    // not written here.
    if (writeFileAtomically(path, hello().toStdString(), &error))
        announcement_ = path;
}

void LinkService::withdraw() {
    if (!announcement_.empty()) {
        // The error code form does not throw if the file is already gone; clearing the path makes
        // a second call do nothing.
        std::error_code ec;
        std::filesystem::remove(announcement_, ec);
        announcement_.clear();
    }
}

void LinkService::discoverLoop(std::shared_ptr<std::atomic<bool>> active) {
    std::set<std::string> reported;
    // Read once for the whole search: a change of the setting affects searches started afterwards.
    const bool lan = engine_.config().flag(QStringLiteral("local_server_lan_enabled"));
    int udp = -1;
    if (lan) {
        udp = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        int one = 1;
        ::setsockopt(udp, SOL_SOCKET, SO_BROADCAST, &one, sizeof one);
    }
    auto report = [&](const Json& j, const QString& host) {
        const std::string fp = str(j, "fingerprint");
        const int port = integer(j, "port");
        // Drops this device's own announcement, which the search finds as well, and entries whose
        // port could not be connected to.
        if (fp.empty() || QString::fromStdString(fp) == identity_->fingerprint() || port <= 0 ||
            port > 65535)
            return;
        if (!reported.insert(fp).second)
            return;
        bindings::LinkEvent e;
        e.kind = le::discovered.toString();
        e.discovered = bindings::LinkDiscoveredPiece{
            QString::fromStdString(fp), qstr(j, "name"), qstr(j, "platform"), host, port, {}, {}};
        post(e);
        // A paired device that moved is reached at its new address, once it answers there
        // under its own key: anyone can announce a fingerprint.
        std::optional<Peer> moved;
        {
            // Only the comparison is done under the lock; the entry is copied out because the
            // probe below waits for the network.
            std::lock_guard lock(mutex_);
            for (const Peer& p : peers_)
                if (p.fingerprint == e.discovered->fingerprint &&
                    (p.host != host || p.port != port))
                    moved = p;
        }
        if (!moved)
            return;
        moved->host = host;
        moved->port = port;
        if (!probe(*moved))
            return;
        std::lock_guard lock(mutex_);
        // The list is searched again since it may have changed during the probe: a device removed
        // meanwhile is not found and so does not come back.
        for (Peer& p : peers_) {
            if (p.fingerprint == moved->fingerprint) {
                p.host = host;
                p.port = port;
                savePeers();
            }
        }
    };
    // Set 10 s back so that the first round passes the 2 s test and sends a query at once. Rounds
    // last about 1 s, so later queries go out in about every second round.
    auto lastQuery = SteadyClock::now() - 10s;
    while (*active && !stopping_) {
        std::error_code ec;
        // With the error code form a folder that does not exist gives an empty loop, which is the
        // normal case when nothing has been announced yet.
        for (const auto& entry : std::filesystem::directory_iterator(announceDir(), ec)) {
            if (entry.path().extension() != ".json")
                continue;
            std::ifstream in(entry.path());
            // Parsing without exceptions turns a damaged or unreadable file into a discarded
            // value, which is not an object and is skipped.
            const Json j = Json::parse(in, nullptr, false);
            if (j.is_object() && processAlive(integer(j, "pid")))
                report(j, QStringLiteral("127.0.0.1"));
        }
        if (udp >= 0 && SteadyClock::now() - lastQuery >= 2s) {
            lastQuery = SteadyClock::now();
            sockaddr_in to{};
            to.sin_family = AF_INET;
            to.sin_port = htons(kDiscoveryPort);
            to.sin_addr.s_addr = htonl(INADDR_BROADCAST);
            ::sendto(udp, kQuery, std::strlen(kQuery), 0, reinterpret_cast<sockaddr*>(&to),
                     sizeof to);
        }
        // Answers are collected for a second before the folder is read again. Both the sleep and
        // the poll last at most 100 ms, so a cancelled search is noticed quickly.
        const auto until = SteadyClock::now() + 1s;
        while (SteadyClock::now() < until && *active && !stopping_) {
            if (udp < 0) {
                std::this_thread::sleep_for(100ms);
                continue;
            }
            pollfd p{udp, POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0)
                continue;
            char buf[2048];
            sockaddr_in from{};
            socklen_t len = sizeof from;
            const ssize_t n =
                ::recvfrom(udp, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
            if (n <= 0)
                continue;
            const Json j = Json::parse(std::string(buf, size_t(n)), nullptr, false);
            // The host is the datagram's source address; the port comes from the message, because
            // the answer is sent from the discovery port and not from the one that takes
            // connections.
            char host[INET_ADDRSTRLEN] = {0};
            ::inet_ntop(AF_INET, &from.sin_addr, host, sizeof host);
            if (j.is_object())
                report(j, QString::fromLatin1(host));
        }
    }
    if (udp >= 0)
        ::close(udp);
}

// While LAN access is on, broadcast queries get this device's announcement.
void LinkService::bindUdp() {
    if (!engine_.config().flag(QStringLiteral("local_server_lan_enabled")) || listenPort() == 0)
        return;
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    // Both options have to be set before bind(). They let several instances on one machine listen
    // on the same fixed port.
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(kDiscoveryPort);
    addr.sin_addr.s_addr = htonl(INADDR_ANY);
    // If either step fails, the device merely stays silent to broadcasts; its port, its
    // announcement file and its own searches work without this listener.
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::pipe2(udpWake_, O_CLOEXEC) != 0) {
        ::close(fd);
        return;
    }
    udpFd_ = fd;
    const int wakeFd = udpWake_[0];
    // The descriptors are captured by value, so the thread does not read members that closeUdp()
    // resets.
    udpThread_ = std::thread([this, fd, wakeFd] {
        for (;;) {
            // The wait has no timeout. The second descriptor is the reading end of a pipe, and the
            // byte written by closeUdp() is what ends it.
            pollfd p[2] = {{fd, POLLIN, 0}, {wakeFd, POLLIN, 0}};
            if (::poll(p, 2, -1) < 0 && errno != EINTR)
                return;
            if (p[1].revents || stopping_)
                return;
            char buf[256];
            sockaddr_in from{};
            socklen_t len = sizeof from;
            const ssize_t n =
                ::recvfrom(fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
            if (n <= 0 || std::string(buf, size_t(n)) != kQuery)
                continue;
            // Built for each query, so a changed host name or port is reported without restarting
            // the listener.
            const std::string answer = hello().toStdString();
            ::sendto(fd, answer.data(), answer.size(), 0, reinterpret_cast<sockaddr*>(&from), len);
        }
    });
}

void LinkService::closeUdp() {
    // The thread is woken and joined before anything is closed; otherwise it could poll a
    // descriptor number that the system has already given to something else.
    if (udpThread_.joinable()) {
        const char b = 1;
        [[maybe_unused]] ssize_t n = ::write(udpWake_[1], &b, 1);
        udpThread_.join();
    }
    // Resetting to -1 makes a repeated call harmless and leaves the members ready for the next
    // bindUdp().
    for (int* fd : {&udpFd_, &udpWake_[0], &udpWake_[1]}) {
        if (*fd >= 0)
            ::close(*fd);
        *fd = -1;
    }
}

}  // namespace velmora::engine
