// Two engines on two data folders and ports pair over the local link and send each other
// downloads; strangers are turned away.
#include "store/state_file.h"
#include "support/engine_harness.h"
#include "support/http_server.h"
#include "support/loopback_listener.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include <gtest/gtest.h>

namespace velmora::test {
namespace {

using bindings::LinkCommand;
using bindings::LinkEvent;

// Value-initialises the command, so a test fills in only the fields that its kind of command needs
// and the others keep their defaults.
LinkCommand command(const char* kind) {
    LinkCommand c{};
    c.command = QString::fromLatin1(kind);
    return c;
}

// One engine with the link on, its own port and download folder.
struct Node {
    // The config is written before the harness exists, because the engine takes its port from it.
    // The constructor returns once the link listens on that port, so a test can connect to a new
    // Node at once. A failed wait is reported with EXPECT, since gtest's fatal ASSERT cannot be
    // used in a constructor.
    explicit Node(engine::LinkTimings timings = {},
                  std::vector<std::pair<std::string, std::string>> extra = {}) {
        port = freeLoopbackPort();
        const std::string data = dir.path().toStdString() + "/data";
        downloads = dir.path() + QStringLiteral("/downloads");
        QDir().mkpath(downloads);
        engine::Json config = {{"local_server_port", std::to_string(port)},
                               {"default_save_dir", downloads.toStdString()},
                               {"max_auto_retries", "0"}};
        for (const auto& [k, v] : extra)
            config[k] = v;
        writeEngineConfig(data, config);
        // `timings` is copied into the callback, which therefore does not depend on the
        // constructor's parameter.
        harness = std::make_unique<EngineHarness>(data, nullptr, false, std::nullopt,
                                                  [timings](engine::EngineOptions& o) {
                                                      o.link = true;
                                                      o.linkTimings = timings;
                                                  });
        EXPECT_TRUE(harness->posts().waitUntil(
            [&] { return harness->engine().link().listenPort() == port; }));
        // Kept as a copy, so tests can still compare against it after the harness has been
        // stopped.
        fingerprint = harness->engine().link().fingerprint();
    }
    void send(const LinkCommand& c) { harness->send(c); }
    // The position after the last post so far, counting posts of all types. Take it before sending
    // a command: the answer may arrive quickly, and a later mark would skip it.
    size_t mark() const { return harness->posts().count(); }
    // Searches posts from index `from` on, including those that have already arrived, and gives up
    // after kWait with an empty result. With the default 0 the whole history counts, so an old
    // event can satisfy the wait. An empty `also` accepts any event of the right kind.
    std::optional<LinkEvent> waitEvent(const QString& kind, size_t from = 0,
                                       std::function<bool(const LinkEvent&)> also = {}) {
        return harness->posts().waitFor<LinkEvent>(
            [&](const LinkEvent& e) { return e.kind == kind && (!also || also(e)); }, kWait, from);
    }
    QString generateCode() {
        // Marking first matters when a node makes a second code: without it the wait would find
        // the earlier "code" event and return the old code.
        const size_t from = mark();
        send(command("generateCode"));
        auto code = waitEvent(QStringLiteral("code"), from);
        EXPECT_TRUE(code);
        EXPECT_EQ(code->expiresIn, 300);
        return code ? code->code : QString();
    }
    // Starts pairing with `other` under `code`; the error text when it is refused at once.
    std::optional<QString> begin(Node& other, const QString& code) {
        const size_t from = mark();
        LinkCommand c = command("beginPairing");
        c.host = QStringLiteral("127.0.0.1");
        c.port = other.port;
        c.code = code;
        send(c);
        std::optional<LinkEvent> outcome;
        // Waits for either outcome at once, as waiting for the challenge alone would use up the
        // whole timeout on each refusal. The predicate rescans the posts since the mark and keeps
        // the first match. Errors that belong to other commands are passed over.
        harness->posts().waitUntil([&] {
            for (const LinkEvent& e : allSince(from)) {
                if (e.kind == QLatin1String("pairingChallenge") ||
                    (e.kind == QLatin1String("error") &&
                     e.command == QLatin1String("beginPairing"))) {
                    outcome = e;
                    return true;
                }
            }
            return false;
        });
        // A timeout also ends in nullopt below, so this check is what separates it from a
        // challenge that really came.
        EXPECT_TRUE(outcome);
        if (outcome && outcome->kind == QLatin1String("error"))
            return outcome->error;
        return std::nullopt;
    }
    // Decodes the link events from post index `from` on. The index counts posts of every type, as
    // mark() does, so the name is checked before the bytes are decoded as a LinkEvent. A `from` at
    // or past the end gives an empty list.
    std::vector<LinkEvent> allSince(size_t from) const {
        std::vector<LinkEvent> out;
        const auto all = harness->posts().all();
        for (size_t i = from; i < all.size(); ++i) {
            if (all[i].name == LinkEvent::kTypeName)
                out.push_back(bindings::fromBytes<LinkEvent>(all[i].bytes));
        }
        return out;
    }

    // Declared before `harness`, so it is destroyed after it: the engine is gone before its data
    // folder is deleted.
    QTemporaryDir dir;
    QString downloads;
    int port = 0;
    std::unique_ptr<EngineHarness> harness;
    QString fingerprint;
};

// `asker` pairs with `answerer`; both users accept.
void pair(Node& asker, Node& answerer) {
    const QString code = answerer.generateCode();
    // Both marks precede begin(), so the events found below belong to this pairing and not to an
    // earlier one.
    const size_t a0 = asker.mark(), b0 = answerer.mark();
    ASSERT_FALSE(asker.begin(answerer, code));
    // begin() has already seen this event but returns only an error text. Searching again from the
    // same mark finds it among the kept posts, this time with its token and verify code.
    auto challenge = asker.waitEvent(QStringLiteral("pairingChallenge"), a0);
    auto incoming = answerer.waitEvent(QStringLiteral("incomingPairing"), b0);
    ASSERT_TRUE(challenge && incoming);
    EXPECT_EQ(challenge->verifyCode.size(), 6);
    // The two users compare this code by eye, so both sides must show the same one.
    EXPECT_EQ(challenge->verifyCode, incoming->verifyCode);
    EXPECT_EQ(incoming->fingerprint, asker.fingerprint);
    EXPECT_EQ(incoming->platform, QStringLiteral("linux"));
    // Each side answers with its own handle: the answerer with the session id from
    // "incomingPairing", the asker with the token from its challenge.
    LinkCommand approve = command("approveIncoming");
    approve.sessionId = incoming->sessionId;
    approve.accept = true;
    answerer.send(approve);
    LinkCommand confirm = command("confirmPairing");
    confirm.token = challenge->token;
    confirm.accept = true;
    asker.send(confirm);
    // Waiting on both sides means a caller can use the pairing from either node as soon as this
    // returns.
    ASSERT_TRUE(asker.waitEvent(QStringLiteral("paired"), a0));
    ASSERT_TRUE(answerer.waitEvent(QStringLiteral("paired"), b0));
}

// True once a device list arrives that holds exactly this one device, online. The size is tested
// first, so an empty list is never indexed, and a list of two fails even if the fingerprint is in
// it.
bool listsOnline(Node& node, const QString& fingerprint, size_t from) {
    return bool(node.waitEvent(QStringLiteral("devices"), from, [&](const LinkEvent& e) {
        return e.devices.size() == 1 && e.devices[0].fingerprint == fingerprint &&
               e.devices[0].isOnline;
    }));
}

TEST(LinkTest, PairedEnginesListEachOtherAndKeepThePeerPrivately) {
    Node a, b;
    ASSERT_NE(a.fingerprint, b.fingerprint);
    EXPECT_EQ(a.fingerprint.size(), 64);
    pair(a, b);
    // No "listDevices" has been sent yet, so these lists come unasked. They may have been posted
    // while pair() was still running, hence the search from 0.
    EXPECT_TRUE(listsOnline(a, b.fingerprint, 0));
    EXPECT_TRUE(listsOnline(b, a.fingerprint, 0));
    // The private key is in the credential store, the peers in a private file.
    EXPECT_TRUE(a.harness->credentials()->read(QStringLiteral("link_identity_key")));
    const QString file = QString::fromStdString(a.harness->dataDir()) + "/link_devices.json";
    ASSERT_TRUE(QFileInfo::exists(file));
    // Qt's permission flags use one hex digit per class, unlike octal Unix modes: 0x0070 is group
    // and 0x0007 is other. Mode 0600 leaves nothing under the mask, while 0644 would leave 0x0044.
    EXPECT_EQ(QFileInfo(file).permissions() & 0x0077, 0);  // no group or other bits
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray stored = f.readAll();
    EXPECT_TRUE(stored.contains(b.fingerprint.toLatin1()));
    // The header of a PEM private key contains this word, so a key written to the file in that
    // form would be noticed.
    EXPECT_FALSE(stored.contains("PRIVATE"));

    // A fresh list after the peer stops shows it offline; unpairing removes it.
    b.harness->stop();
    // Marked after the stop, so the lists posted while b was online are not searched.
    size_t from = a.mark();
    a.send(command("listDevices"));
    EXPECT_TRUE(a.waitEvent(QStringLiteral("devices"), from, [&](const LinkEvent& e) {
        return e.devices.size() == 1 && !e.devices[0].isOnline;
    }));
    from = a.mark();
    LinkCommand remove = command("removeDevice");
    remove.fingerprint = b.fingerprint;
    a.send(remove);
    EXPECT_TRUE(a.waitEvent(QStringLiteral("unpaired"), from,
                            [&](const LinkEvent& e) { return e.fingerprint == b.fingerprint; }));
    // `from` still points before the removal, so an empty list posted by the removal itself
    // satisfies the wait as well as the answer to this command.
    a.send(command("listDevices"));
    EXPECT_TRUE(a.waitEvent(QStringLiteral("devices"), from,
                            [](const LinkEvent& e) { return e.devices.isEmpty(); }));
}

TEST(LinkTest, WrongCodesAreCountedAndTheFifthVoidsTheCode) {
    Node a, b;
    const QString code = b.generateCode();
    // Keeps the guess wrong for every possible code: if b happens to show 000000, the guess
    // becomes 111111.
    const QString wrong =
        code == QLatin1String("000000") ? QStringLiteral("111111") : QStringLiteral("000000");
    // begin() returns nullopt when a challenge comes, which never equals a text, so an accepted
    // wrong code fails here too.
    for (int i = 1; i <= 4; ++i)
        EXPECT_EQ(a.begin(b, wrong), QStringLiteral("Wrong pairing code")) << i;
    EXPECT_EQ(
        a.begin(b, wrong),
        QStringLiteral("Too many wrong codes; the other device must show a new pairing code"));
    // The right code now gets the same answer as no code at all, which shows that the fifth
    // failure voided it and did not merely refuse that one attempt.
    EXPECT_EQ(a.begin(b, code),
              QStringLiteral("The other device is not showing a valid pairing code"));
    // A new code works again; "stopAdvertising" withdraws it.
    const QString next = b.generateCode();
    b.send(command("stopAdvertising"));
    EXPECT_EQ(a.begin(b, next),
              QStringLiteral("The other device is not showing a valid pairing code"));
    // Makes sure there are events to look through, as the loop below would pass on an empty list.
    EXPECT_TRUE(b.allSince(0).size() > 0);
    // None of the refused attempts may have reached b's user as a pairing request.
    for (const LinkEvent& e : b.allSince(0))
        EXPECT_NE(e.kind, QStringLiteral("incomingPairing"));
}

TEST(LinkTest, UnreachablePeerIsAReadableError) {
    Node a;
    // Starts and stops a whole node to get a port that was in use a moment ago and has no listener
    // now. The wait happens inside the lambda, so `gone` lives until the answer is in.
    const auto error = [&] {
        Node gone;
        const int port = gone.port;
        gone.harness->stop();
        LinkCommand c = command("beginPairing");
        c.host = QStringLiteral("127.0.0.1");
        c.port = port;
        c.code = QStringLiteral("123456");
        const size_t from = a.mark();
        a.send(c);
        return a.waitEvent(QStringLiteral("error"), from);
    }();
    ASSERT_TRUE(error);
    EXPECT_EQ(error->command, QStringLiteral("beginPairing"));
    EXPECT_TRUE(error->error.startsWith(QStringLiteral("cannot connect to 127.0.0.1:")))
        << error->error.toStdString();
}

TEST(LinkTest, ARefusalOrSilenceEndsWithRejectedOnBothSides) {
    engine::LinkTimings quick;
    // Shortens the time allowed for a decision to 1.5 seconds, so the silent round ends by itself
    // soon.
    quick.decision = std::chrono::milliseconds(1500);
    for (const bool silent : {false, true}) {
        SCOPED_TRACE(silent ? "silence" : "refusal");
        Node a(quick), b(quick);
        const QString code = b.generateCode();
        const size_t a0 = a.mark(), b0 = b.mark();
        ASSERT_FALSE(a.begin(b, code));
        auto challenge = a.waitEvent(QStringLiteral("pairingChallenge"), a0);
        auto incoming = b.waitEvent(QStringLiteral("incomingPairing"), b0);
        ASSERT_TRUE(challenge && incoming);
        // The asker accepts in both rounds, so the rejection can only come from b's refusal or b's
        // silence.
        LinkCommand confirm = command("confirmPairing");
        confirm.token = challenge->token;
        confirm.accept = true;
        a.send(confirm);
        if (!silent) {
            LinkCommand refuse = command("approveIncoming");
            refuse.sessionId = incoming->sessionId;
            refuse.accept = false;
            b.send(refuse);
        }
        auto rejectedA = a.waitEvent(QStringLiteral("pairingRejected"), a0);
        auto rejectedB = b.waitEvent(QStringLiteral("pairingRejected"), b0);
        ASSERT_TRUE(rejectedA && rejectedB);
        EXPECT_EQ(rejectedB->sessionId, incoming->sessionId);
        // The nodes are new in each round, so searching from 0 covers this round's whole history
        // and nothing older.
        for (Node* n : {&a, &b}) {
            for (const LinkEvent& e : n->allSince(0))
                EXPECT_NE(e.kind, QStringLiteral("paired"));
        }
    }
}

TEST(LinkTest, ADispatchedLinkDownloadsOnThePeer) {
    TestHttpServer server;
    const std::string body(300000, 'x');
    server.addFile("/file.bin", body);
    Node a, b;
    pair(a, b);
    size_t from = a.mark();
    // Taken on b before the dispatch, because the new task appears in b's posts and not in a's.
    const size_t tasksFrom = b.mark();
    LinkCommand d = command("dispatch");
    d.fingerprint = b.fingerprint;
    d.sessionId = QStringLiteral("dispatch-1");
    d.url = QString::fromStdString(server.url("/file.bin"));
    d.saveDir = QStringLiteral("/etc");  // outside the peer's folder: not used there
    // Tries to climb out of the download folder; the file must still land directly in b's folder,
    // as the listing below checks.
    d.fileName = QStringLiteral("../sent.bin");
    a.send(d);
    auto answer = a.waitEvent(QStringLiteral("dispatched"), from);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->fingerprint, b.fingerprint);
    EXPECT_EQ(answer->sessionId, QStringLiteral("dispatch-1"));
    const QString id = b.harness->waitForNewTaskId(tasksFrom);
    ASSERT_FALSE(id.isEmpty());
    auto done = b.harness->waitFinished(id);
    ASSERT_TRUE(done);
    EXPECT_EQ(done->status, kCompleted);
    // Hidden files are listed too, so a leftover from the download would raise the count above
    // one. Subfolders are not searched.
    const QStringList files = QDir(b.downloads).entryList(QDir::Files | QDir::Hidden);
    ASSERT_EQ(files.size(), 1);
    EXPECT_FALSE(files[0].contains(QLatin1Char('/')));
    EXPECT_EQ(sha256OfFile(b.downloads + "/" + files[0]), sha256Of(body));

    // A folder inside the peer's own is kept.
    const QString inside = b.downloads + QStringLiteral("/sub");
    // `d` is reused: the fingerprint and URL stay, and only the session, folder and name change.
    // The new mark keeps the first "dispatched" from answering for the second.
    from = a.mark();
    d.sessionId = QStringLiteral("dispatch-2");
    d.saveDir = inside;
    d.fileName = QStringLiteral("again.bin");
    a.send(d);
    ASSERT_TRUE(a.waitEvent(QStringLiteral("dispatched"), from));
    // The test never creates "sub", so the file appearing at this exact path shows that the folder
    // was made and that both the folder and the name were kept.
    EXPECT_TRUE(
        b.harness->posts().waitUntil([&] { return QFileInfo::exists(inside + "/again.bin"); }));
}

TEST(LinkTest, AStrangerIsRefusedEvenWithTheRightAddress) {
    Node a, b, stranger;
    pair(a, b);
    // The stranger claims b's identity in its own store; its key gives it away.
    const std::string file = stranger.harness->dataDir() + "/link_devices.json";
    // Stopped before its file is replaced, so the running engine cannot write over the forged
    // list; the engine started below then finds it on disk.
    stranger.harness->stop();
    // nlohmann::json turns a list of key and value pairs into an object. The extra pair of braces
    // around the device makes "devices" an array with one entry; without it, "devices" would
    // itself be the object.
    engine::writeFileAtomically(file, engine::Json{{"devices",
                                                    {{{"fingerprint", b.fingerprint.toStdString()},
                                                      {"name", "b"},
                                                      {"platform", "linux"},
                                                      {"host", "127.0.0.1"},
                                                      {"port", b.port}}}}}
                                          .dump());
    // A restarted stranger on the same data folder and credentials.
    EngineHarness again(stranger.harness->dataDir(), stranger.harness->credentials(), false,
                        std::nullopt, [](engine::EngineOptions& o) { o.link = true; });
    const size_t before = b.mark();
    LinkCommand d = command("dispatch");
    d.fingerprint = b.fingerprint;
    d.sessionId = QStringLiteral("s");
    // The address does not have to serve anything, as the dispatch is meant to be refused before a
    // download begins.
    d.url = QStringLiteral("http://127.0.0.1:1/x");
    again.send(d);
    auto refused = again.posts().waitFor<LinkEvent>(
        [](const LinkEvent& e) { return e.kind == QLatin1String("error"); });
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->command, QStringLiteral("dispatch"));
    EXPECT_EQ(refused->sessionId, QStringLiteral("s"));
    // This text differs from the "This device is not paired" expected further down, so the test
    // can tell this refusal from that of an unknown fingerprint.
    EXPECT_EQ(refused->error, QStringLiteral("This device is not paired with the sender"));
    // That nothing happens can only be checked over a span of time, so a passing run spends the
    // full 300 ms here. The empty predicate matches any task progress posted on b since the mark.
    EXPECT_FALSE(b.harness->posts().waitFor<bindings::TaskProgress>(
        {}, std::chrono::milliseconds(300), before));

    // A device that is not paired is not even tried.
    const size_t from = a.mark();
    // Node a is properly paired with b, but this fingerprint is not in its list.
    d.fingerprint = QStringLiteral("00ff");
    a.send(d);
    auto unknown = a.waitEvent(QStringLiteral("error"), from);
    ASSERT_TRUE(unknown);
    EXPECT_EQ(unknown->error, QStringLiteral("This device is not paired"));
}

TEST(LinkTest, LoopbackOnlyUntilLanAccessIsOnAndABusyPortIsReported) {
    Node a;
    EXPECT_EQ(a.harness->engine().link().listenHost(), QStringLiteral("127.0.0.1"));
    // Changed while the engine runs: the link has to move to the new address without a restart,
    // which is why the result is waited for and not read once.
    a.harness->send(
        bindings::SaveConfig{QStringLiteral("local_server_lan_enabled"), QStringLiteral("true")});
    EXPECT_TRUE(a.harness->posts().waitUntil(
        [&] { return a.harness->engine().link().listenHost() == QStringLiteral("0.0.0.0"); }));

    Node b;
    const size_t from = b.mark();
    // Node a is alive and listening on this port, so b cannot take it over.
    b.harness->send(
        bindings::SaveConfig{QStringLiteral("local_server_port"), QString::number(a.port)});
    auto busy = b.waitEvent(QStringLiteral("error"), from);
    ASSERT_TRUE(busy);
    EXPECT_EQ(busy->error,
              QStringLiteral("Port %1 is already in use; choose another local port").arg(a.port));
}

TEST(LinkTest, LocalInstancesFindEachOtherThroughAnnouncements) {
    Node a, b;
    const size_t from = a.mark();
    a.send(command("startDiscovery"));
    // Other engines on the same machine may announce themselves too, so the wait filters by b's
    // fingerprint. `discovered` is tested before it is read.
    auto found = a.waitEvent(QStringLiteral("discovered"), from, [&](const LinkEvent& e) {
        return e.discovered && e.discovered->fingerprint == b.fingerprint;
    });
    ASSERT_TRUE(found);
    EXPECT_EQ(found->discovered->host, QStringLiteral("127.0.0.1"));
    EXPECT_EQ(found->discovered->port, b.port);
    a.send(command("stopDiscovery"));
    // Leaves time for further announcements to show up as reports, if they were going to.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    // Counts from before the discovery started, so a repeat during the discovery fails the check
    // just as a report after the stop does. Each match adds 1 to the sum.
    int reports = 0;
    for (const LinkEvent& e : a.allSince(from))
        reports += e.kind == QLatin1String("discovered") && e.discovered &&
                   e.discovered->fingerprint == b.fingerprint;
    EXPECT_EQ(reports, 1);
}

TEST(LinkTest, AnAnnouncementClaimingAPairedDeviceDoesNotMoveIt) {
    Node a, b;
    pair(a, b);
    const int realPort = b.port;
    const QString fingerprint = b.fingerprint;
    b.harness->stop();

    // Anyone can announce a paired device's fingerprint at an address of their own.
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    // Has to be the folder where engines look for announcements: under XDG_RUNTIME_DIR when that
    // is set and not empty, otherwise a folder in /tmp named after the user id.
    const std::string dir = (runtime && *runtime)
                                ? std::string(runtime) + "/velmora-link"
                                : "/tmp/velmora-link-" + std::to_string(::getuid());
    // The process id in the name keeps test processes running at the same time from overwriting
    // each other's file.
    const std::string forged = dir + "/forged-" + std::to_string(::getpid()) + ".json";
    // A free port, so nothing answers when the forged address is probed.
    const int forgedPort = freeLoopbackPort();
    ASSERT_TRUE(
        engine::writeFileAtomically(forged, engine::Json{{"fingerprint", fingerprint.toStdString()},
                                                         {"name", "Impostor"},
                                                         {"platform", "linux"},
                                                         {"port", forgedPort},
                                                         {"pid", int(::getpid())}}
                                                .dump()));
    const size_t from = a.mark();
    a.send(command("startDiscovery"));
    // Waiting for the forged port proves that a has read the announcement. Without this the checks
    // on the stored file could pass simply because nothing had been noticed yet.
    EXPECT_TRUE(a.waitEvent(QStringLiteral("discovered"), from, [&](const LinkEvent& e) {
        return e.discovered && e.discovered->port == forgedPort;
    }));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));  // the probe is refused at once
    a.send(command("stopDiscovery"));
    // Removed so that later discoveries on this machine do not pick up the impostor.
    std::filesystem::remove(forged);

    QFile file(QString::fromStdString(a.harness->dataDir()) + "/link_devices.json");
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // With exceptions turned off, bad JSON gives a discarded value, which the next line turns into
    // a plain test failure.
    const engine::Json stored = engine::Json::parse(file.readAll().toStdString(), nullptr, false);
    ASSERT_FALSE(stored.is_discarded());
    // Searching the dump and not the raw file makes the spacing predictable: dump() without an
    // indent writes "port": and the number with no blank between, however the file is laid out.
    EXPECT_NE(stored.dump().find("\"port\":" + std::to_string(realPort)), std::string::npos)
        << stored.dump();
    EXPECT_EQ(stored.dump().find("\"port\":" + std::to_string(forgedPort)), std::string::npos);
}

TEST(LinkTest, StalledConnectionsDoNotLockOutAPairedDevice) {
    Node a, b;
    pair(a, b);
    // Opens a plain TCP connection to b and returns the socket, which the caller must close. The
    // kernel completes the connect for a listening port, so this works even before b accepts.
    auto connectRaw = [&](bool startTls) {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(quint16(b.port));
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
        // The first byte of a TLS handshake, and then nothing.
        const char hello = 0x16;
        // MSG_NOSIGNAL turns a connection already closed by b into a failed send; otherwise
        // SIGPIPE could end the whole test process.
        if (startTls)
            EXPECT_EQ(::send(fd, &hello, 1, MSG_NOSIGNAL), 1);
        return fd;
    };
    // More silent and half-begun handshakes than the link serves at once.
    std::vector<int> stalled;
    // Even values of `i` send the one byte and odd ones stay silent, giving 20 connections of each
    // sort.
    for (int i = 0; i < 40; ++i)
        stalled.push_back(connectRaw(i % 2 == 0));
    // Gives b time to accept the connections before the paired device tries to get through.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // The peer still reaches b at once: the oldest stalled handshakes made room.
    const size_t from = a.mark();
    a.send(command("listDevices"));
    // Calls waitFor directly because waitEvent() always uses kWait, while this check sets its own
    // limit of five seconds.
    auto devices = a.harness->posts().waitFor<LinkEvent>(
        [&](const LinkEvent& e) {
            return e.kind == QLatin1String("devices") && !e.devices.isEmpty() &&
                   e.devices.front().isOnline;
        },
        std::chrono::seconds(5), from);
    EXPECT_TRUE(devices) << "the paired device is not reached past the stalled connections";
    // Closed only after the wait, so the test's ends stay open while a tries to reach b.
    for (const int fd : stalled)
        ::close(fd);
}

}  // namespace
}  // namespace velmora::test
