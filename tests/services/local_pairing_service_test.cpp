#include "services/cloud/local_pairing_service.h"

#include "support/fake_clock.h"
#include "support/fake_engine.h"
#include "support/log_capture.h"
#include "support/wait_until.h"

#include <gtest/gtest.h>

#include <functional>

namespace velmora {
namespace {

using bindings::LinkCommand;
using bindings::LinkEvent;

LinkEvent ev(const QString& kind) {
    LinkEvent e;
    e.kind = kind;
    return e;
}

LinkEvent errorFor(const QString& command, const QString& text, const QString& fingerprint = {},
                   const QString& sessionId = {}) {
    LinkEvent e = ev(QStringLiteral("error"));
    e.command = command;
    e.error = text;
    e.fingerprint = fingerprint;
    e.sessionId = sessionId;
    return e;
}

LinkEvent challenge(const QString& token = QStringLiteral("t1")) {
    LinkEvent e = ev(QStringLiteral("pairingChallenge"));
    e.token = token;
    e.verifyCode = QStringLiteral("123456");
    e.deviceName = QStringLiteral("Laptop");
    return e;
}

LinkEvent incoming(const QString& session) {
    LinkEvent e = ev(QStringLiteral("incomingPairing"));
    e.sessionId = session;
    e.verifyCode = QStringLiteral("654321");
    e.deviceName = QStringLiteral("Desk");
    e.platform = QStringLiteral("linux");
    e.fingerprint = QStringLiteral("ab12cd34");
    return e;
}

LinkEvent devicesEvent(const QStringList& fingerprints) {
    LinkEvent e = ev(QStringLiteral("devices"));
    for (const QString& f : fingerprints)
        e.devices.append({f, QStringLiteral("n-") + f, QStringLiteral("linux"), true, 7});
    return e;
}

LinkEvent discovered(const QString& fingerprint, const QString& name, const QString& host,
                     int port) {
    LinkEvent e = ev(QStringLiteral("discovered"));
    e.discovered = bindings::LinkDiscoveredPiece{
        fingerprint, name, QStringLiteral("linux"), host, port, QString(), QString()};
    return e;
}

LinkEvent answer(const QString& kind, const QString& fingerprint, const QString& sessionId) {
    LinkEvent e = ev(kind);
    e.fingerprint = fingerprint;
    e.sessionId = sessionId;
    return e;
}

class LocalPairingTest : public test::BridgeTest {
protected:
    void SetUp() override {
        BridgeTest::SetUp();
        LocalPairingService::resetForTests();
        connect();
    }
    void TearDown() override {
        LocalPairingService::resetForTests();
        BridgeTest::TearDown();
    }
    void connect() {
        QObject::connect(&service(), &LocalPairingSource::changed, [this] { ++notified; });
    }
    LocalPairingService& service() { return LocalPairingService::instance(); }
    std::vector<LinkCommand> sent() const { return engine->sentOf<LinkCommand>(); }
    QStringList sentKinds() const {
        QStringList out;
        for (const LinkCommand& c : sent())
            out.append(c.command);
        return out;
    }
    // Applies `e` and returns how many times listeners were told.
    int apply(const LinkEvent& e) {
        notified = 0;
        service().onLinkEvent(e);
        return notified;
    }

    test::FakeClock clock;
    int notified = 0;
};

TEST_F(LocalPairingTest, AttachListensOnceAndEngineEventsReachTheState) {
    service().attach();
    service().attach();
    EXPECT_TRUE(service().attached());
    EXPECT_TRUE(sent().empty());
    engine->post(devicesEvent({QStringLiteral("f1")}));
    ASSERT_TRUE(test::waitUntil([&] { return service().hasLocalDevices(); }));
    EXPECT_EQ(notified, 1);
    ASSERT_EQ(service().devices().size(), 1);
    EXPECT_EQ(service().devices()[0].fingerprint, QStringLiteral("f1"));
    EXPECT_EQ(service().devices()[0].platform, QStringLiteral("linux"));
}

// Every event kind: its effect on the state, how often listeners hear of it, and what it sends.
TEST_F(LocalPairingTest, EventTable) {
    struct Case {
        const char* name;
        std::function<void(LocalPairingService&)> before;
        LinkEvent event;
        int notifications;
        std::function<void(const LocalPairingService&)> check;
        QStringList sends;
    };
    const auto none = [](LocalPairingService&) {};
    const std::vector<Case> cases = {
        {"code",
         none,
         [] {
             LinkEvent e = ev(QStringLiteral("code"));
             e.code = QStringLiteral("482913");
             e.expiresIn = 300;
             return e;
         }(),
         1,
         [this](const LocalPairingService& s) {
             EXPECT_EQ(s.pairingCode(), QStringLiteral("482913"));
             EXPECT_EQ(s.codeExpiresAt(), clock.now().addSecs(300));
             EXPECT_FALSE(s.codeExpired());
         },
         {}},
        {"discovered without a peer",
         none,
         ev(QStringLiteral("discovered")),
         0,
         [](const LocalPairingService& s) { EXPECT_TRUE(s.discoveredPeers().isEmpty()); },
         {}},
        {"challenge replaces an earlier one",
         [](LocalPairingService& s) { s.onLinkEvent(challenge(QStringLiteral("old"))); },
         challenge(QStringLiteral("new")),
         1,
         [](const LocalPairingService& s) {
             ASSERT_TRUE(s.pendingChallenge());
             EXPECT_EQ(s.pendingChallenge()->token, QStringLiteral("new"));
             EXPECT_EQ(s.pendingChallenge()->code, QStringLiteral("123456"));
             EXPECT_EQ(s.pendingChallenge()->peerName, QStringLiteral("Laptop"));
         },
         {}},
        {"incoming request with its deadline and identity",
         none,
         incoming(QStringLiteral("s1")),
         1,
         [this](const LocalPairingService& s) {
             ASSERT_TRUE(s.incomingPairing());
             EXPECT_EQ(s.incomingPairing()->sessionId, QStringLiteral("s1"));
             EXPECT_EQ(s.incomingPairing()->platform, QStringLiteral("linux"));
             EXPECT_EQ(s.incomingPairing()->fingerprint, QStringLiteral("ab12cd34"));
             EXPECT_EQ(s.incomingDeadline(), clock.now().addSecs(60));
             EXPECT_TRUE(s.hasIncomingPairing());
         },
         {}},
        {"paired clears everything and asks for the list",
         [](LocalPairingService& s) {
             s.onLinkEvent(challenge());
             s.onLinkEvent(incoming(QStringLiteral("s1")));
             s.onLinkEvent(errorFor(QStringLiteral("startDiscovery"), QStringLiteral("x")));
         },
         ev(QStringLiteral("paired")),
         1,
         [](const LocalPairingService& s) {
             EXPECT_FALSE(s.pendingChallenge());
             EXPECT_FALSE(s.incomingPairing());
             EXPECT_FALSE(s.incomingDeadline());
             EXPECT_FALSE(s.lastError());
             EXPECT_EQ(s.outgoingEnd(), OutgoingPairingEnd::paired);
         },
         {QStringLiteral("listDevices")}},
        {"rejected without session clears both",
         [](LocalPairingService& s) {
             s.onLinkEvent(challenge());
             s.onLinkEvent(incoming(QStringLiteral("s1")));
         },
         ev(QStringLiteral("pairingRejected")),
         1,
         [](const LocalPairingService& s) {
             EXPECT_FALSE(s.pendingChallenge());
             EXPECT_FALSE(s.incomingPairing());
             EXPECT_EQ(s.outgoingEnd(), OutgoingPairingEnd::refused);
         },
         {}},
        {"rejected for another session keeps the request and the challenge",
         [](LocalPairingService& s) {
             s.onLinkEvent(challenge());
             s.onLinkEvent(incoming(QStringLiteral("s1")));
         },
         answer(QStringLiteral("pairingRejected"), {}, QStringLiteral("s2")),
         1,
         [](const LocalPairingService& s) {
             EXPECT_TRUE(s.pendingChallenge());
             ASSERT_TRUE(s.incomingPairing());
             EXPECT_TRUE(s.incomingDeadline());
         },
         {}},
        {"the incoming request refused keeps this device's own challenge",
         [](LocalPairingService& s) {
             s.onLinkEvent(challenge());
             s.onLinkEvent(incoming(QStringLiteral("s1")));
         },
         answer(QStringLiteral("pairingRejected"), {}, QStringLiteral("s1")),
         1,
         [](const LocalPairingService& s) {
             ASSERT_TRUE(s.pendingChallenge());
             EXPECT_EQ(s.pendingChallenge()->token, QStringLiteral("t1"));
             EXPECT_FALSE(s.incomingPairing());
             EXPECT_NE(s.outgoingEnd(), OutgoingPairingEnd::refused);
         },
         {}},
        {"paired naming the challenge keeps the incoming request",
         [](LocalPairingService& s) {
             s.onLinkEvent(challenge());
             s.onLinkEvent(incoming(QStringLiteral("s1")));
         },
         answer(QStringLiteral("paired"), {}, QStringLiteral("t1")),
         1,
         [](const LocalPairingService& s) {
             EXPECT_FALSE(s.pendingChallenge());
             EXPECT_EQ(s.outgoingEnd(), OutgoingPairingEnd::paired);
             EXPECT_TRUE(s.incomingPairing());
         },
         {QStringLiteral("listDevices")}},
        {"unpaired of an unknown device keeps the list",
         [](LocalPairingService& s) {
             s.onLinkEvent(devicesEvent({QStringLiteral("a"), QStringLiteral("b")}));
         },
         answer(QStringLiteral("unpaired"), QStringLiteral("zz"), {}),
         1,
         [](const LocalPairingService& s) { EXPECT_EQ(s.localDevices().size(), 2); },
         {}},
        {"unpaired removes the device, others keep their order",
         [](LocalPairingService& s) {
             s.onLinkEvent(
                 devicesEvent({QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")}));
         },
         answer(QStringLiteral("unpaired"), QStringLiteral("b"), {}),
         1,
         [](const LocalPairingService& s) {
             ASSERT_EQ(s.localDevices().size(), 2);
             EXPECT_EQ(s.localDevices()[0].fingerprint, QStringLiteral("a"));
             EXPECT_EQ(s.localDevices()[1].fingerprint, QStringLiteral("c"));
         },
         {}},
        {"empty devices list",
         [](LocalPairingService& s) { s.onLinkEvent(devicesEvent({QStringLiteral("a")})); },
         devicesEvent({}),
         1,
         [](const LocalPairingService& s) { EXPECT_FALSE(s.hasLocalDevices()); },
         {}},
        {"dispatched without a waiting dispatch only notifies",
         none,
         answer(QStringLiteral("dispatched"), QStringLiteral("a"), {}),
         1,
         [](const LocalPairingService& s) { EXPECT_EQ(s.pendingDispatchCount(), 0); },
         {}},
        {"error of beginPairing",
         none,
         errorFor(QStringLiteral("beginPairing"), QStringLiteral("connection refused")),
         1,
         [](const LocalPairingService& s) {
             EXPECT_EQ(s.lastError(), QStringLiteral("connection refused"));
             EXPECT_EQ(s.outgoingEnd(), OutgoingPairingEnd::failed);
         },
         {}},
        {"error of confirmPairing drops the challenge",
         [](LocalPairingService& s) { s.onLinkEvent(challenge()); },
         errorFor(QStringLiteral("confirmPairing"), QStringLiteral("gone")),
         1,
         [](const LocalPairingService& s) {
             EXPECT_FALSE(s.pendingChallenge());
             EXPECT_EQ(s.lastError(), QStringLiteral("gone"));
             EXPECT_EQ(s.outgoingEnd(), OutgoingPairingEnd::failed);
         },
         {}},
        {"error of approveIncoming drops the request",
         [](LocalPairingService& s) { s.onLinkEvent(incoming(QStringLiteral("s1"))); },
         errorFor(QStringLiteral("approveIncoming"), QStringLiteral("late")),
         1,
         [](const LocalPairingService& s) {
             EXPECT_FALSE(s.incomingPairing());
             EXPECT_FALSE(s.incomingDeadline());
             EXPECT_EQ(s.lastError(), QStringLiteral("late"));
         },
         {}},
        {"error of dispatch leaves the error line",
         none,
         errorFor(QStringLiteral("dispatch"), QStringLiteral("offline"), QStringLiteral("a")),
         1,
         [](const LocalPairingService& s) { EXPECT_FALSE(s.lastError()); },
         {}},
        {"error of any other command",
         none,
         errorFor(QStringLiteral("probe"), QStringLiteral("busy port")),
         1,
         [](const LocalPairingService& s) {
             EXPECT_EQ(s.lastError(), QStringLiteral("busy port"));
         },
         {}},
        {"unknown kind",
         none,
         ev(QStringLiteral("mystery")),
         0,
         [](const LocalPairingService& s) { EXPECT_FALSE(s.lastError()); },
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LocalPairingService::resetForTests();
        connect();
        c.before(service());
        engine->clearSent();
        test::LogCapture log;
        EXPECT_EQ(apply(c.event), c.notifications);
        c.check(service());
        EXPECT_EQ(sentKinds(), c.sends);
        if (c.event.kind == QLatin1String("mystery")) {
            EXPECT_TRUE(
                log.contains(QStringLiteral("[LocalPairing] unhandled LinkEvent kind: mystery")));
        }
    }
}

TEST_F(LocalPairingTest, DiscoveredPeersAreKeptOncePerKeyInFirstOrder) {
    service().onLinkEvent(discovered({}, QStringLiteral("A"), QStringLiteral("10.0.0.2"), 17800));
    service().onLinkEvent(
        discovered(QStringLiteral("fp"), QStringLiteral("B"), QStringLiteral("10.0.0.3"), 17801));
    service().onLinkEvent(discovered({}, QStringLiteral("A2"), QStringLiteral("10.0.0.2"), 17800));
    service().onLinkEvent(
        discovered(QStringLiteral("fp2"), QStringLiteral("A3"), QStringLiteral("10.0.0.2"), 17800));
    const auto& peers = service().discoveredPeers();
    ASSERT_EQ(peers.size(), 3);
    EXPECT_EQ(peers[0].name, QStringLiteral("A2"));
    EXPECT_EQ(peers[0].dedupeKey(), QStringLiteral("10.0.0.2:17800"));
    EXPECT_EQ(peers[1].dedupeKey(), QStringLiteral("fp"));
    EXPECT_EQ(peers[2].dedupeKey(), QStringLiteral("fp2"));

    service().onLinkEvent(errorFor(QStringLiteral("stopDiscovery"), QStringLiteral("x")));
    service().stopDiscovery();
    EXPECT_EQ(service().discoveredPeers().size(), 3);
    service().startDiscovery();
    EXPECT_TRUE(service().discoveredPeers().isEmpty());
    EXPECT_FALSE(service().lastError());
}

TEST_F(LocalPairingTest, CommandsCarryTheirFields) {
    service().beginPairing(QStringLiteral("123456"), QStringLiteral("192.168.1.5"), 17800);
    service().confirmPairing(true);  // no challenge: nothing sent
    service().onLinkEvent(challenge(QStringLiteral("tok")));
    service().confirmPairing(true);
    EXPECT_TRUE(service().pendingChallenge());  // stays until the answer
    service().onLinkEvent(incoming(QStringLiteral("s9")));
    service().approveIncoming(false);
    EXPECT_FALSE(service().incomingPairing());
    service().removeDevice(QStringLiteral("fp"));
    const auto commands = sent();
    ASSERT_EQ(commands.size(), 4u);
    EXPECT_EQ(commands[0], (LinkCommand{QStringLiteral("beginPairing"),
                                        QStringLiteral("192.168.1.5"),
                                        17800,
                                        QStringLiteral("123456"),
                                        {},
                                        false,
                                        {},
                                        {},
                                        {},
                                        {},
                                        {}}));
    EXPECT_EQ(commands[1].command, QStringLiteral("confirmPairing"));
    EXPECT_EQ(commands[1].token, QStringLiteral("tok"));
    EXPECT_TRUE(commands[1].accept);
    EXPECT_EQ(commands[2].command, QStringLiteral("approveIncoming"));
    EXPECT_EQ(commands[2].sessionId, QStringLiteral("s9"));
    EXPECT_FALSE(commands[2].accept);
    EXPECT_EQ(commands[3].fingerprint, QStringLiteral("fp"));
}

TEST_F(LocalPairingTest, RefusingTheChallengeClearsItAtOnce) {
    service().onLinkEvent(challenge());
    service().confirmPairing(false);
    EXPECT_FALSE(service().pendingChallenge());
    EXPECT_EQ(sent().back().accept, false);
}

TEST_F(LocalPairingTest, CodeExpiryIsOnTheClockAndOnlyAnExpiredCodeIsGivenUp) {
    LinkEvent code = ev(QStringLiteral("code"));
    code.code = QStringLiteral("111222");
    code.expiresIn = 300;
    service().onLinkEvent(code);
    service().stopAdvertising();  // still valid: kept
    EXPECT_EQ(service().pairingCode(), QStringLiteral("111222"));
    clock.advance(300'000);
    EXPECT_FALSE(service().codeExpired());  // strictly after
    clock.advance(1);
    EXPECT_TRUE(service().codeExpired());
    service().stopAdvertising();
    EXPECT_FALSE(service().pairingCode());
    EXPECT_FALSE(service().codeExpiresAt());
    EXPECT_EQ(sentKinds(),
              (QStringList{QStringLiteral("stopAdvertising"), QStringLiteral("stopAdvertising")}));
}

TEST_F(LocalPairingTest, DismissingTheTimedOutRequestSendsNothing) {
    service().onLinkEvent(incoming(QStringLiteral("s1")));
    service().dismissIncomingPairingTimeout(QStringLiteral("other"));
    EXPECT_TRUE(service().incomingPairing());
    service().dismissIncomingPairingTimeout(QStringLiteral("s1"));
    EXPECT_FALSE(service().incomingPairing());
    EXPECT_TRUE(sent().empty());
}

struct DispatchResult {
    bool done = false;
    std::optional<QString> error;
};

class DispatchTest : public LocalPairingTest {
protected:
    DispatchResult* send(const QString& fingerprint, const QString& url) {
        results.push_back(std::make_unique<DispatchResult>());
        DispatchResult* r = results.back().get();
        service().dispatchTask(fingerprint, url, QStringLiteral("/d"), {},
                               [r](std::optional<QString> error) {
                                   EXPECT_FALSE(r->done) << "ended twice";
                                   r->done = true;
                                   r->error = error;
                               });
        return r;
    }
    std::vector<std::unique_ptr<DispatchResult>> results;
};

TEST_F(DispatchTest, TwoDispatchesToOneDeviceEndByTheirOwnAnswers) {
    DispatchResult* first = send(QStringLiteral("fp"), QStringLiteral("http://h/1"));
    DispatchResult* second = send(QStringLiteral("fp"), QStringLiteral("http://h/2"));
    const auto commands = sent();
    ASSERT_EQ(commands.size(), 2u);
    EXPECT_EQ(commands[0].url, QStringLiteral("http://h/1"));
    EXPECT_EQ(commands[0].saveDir, QStringLiteral("/d"));
    EXPECT_FALSE(commands[0].sessionId.isEmpty());
    EXPECT_NE(commands[0].sessionId, commands[1].sessionId);

    // The second's answer comes first.
    service().onLinkEvent(errorFor(QStringLiteral("dispatch"), QStringLiteral(""),
                                   QStringLiteral("fp"), commands[1].sessionId));
    EXPECT_FALSE(first->done);
    ASSERT_TRUE(second->done);
    EXPECT_EQ(second->error, QString());  // an empty error text still fails
    service().onLinkEvent(
        answer(QStringLiteral("dispatched"), QStringLiteral("fp"), commands[0].sessionId));
    ASSERT_TRUE(first->done);
    EXPECT_FALSE(first->error);
    EXPECT_EQ(service().pendingDispatchCount(), 0);
}

TEST_F(DispatchTest, AnAnswerWithoutIdEndsTheOldestOfThatDevice) {
    DispatchResult* other = send(QStringLiteral("zz"), QStringLiteral("http://h/0"));
    DispatchResult* first = send(QStringLiteral("fp"), QStringLiteral("http://h/1"));
    DispatchResult* second = send(QStringLiteral("fp"), QStringLiteral("http://h/2"));
    service().onLinkEvent(answer(QStringLiteral("dispatched"), QStringLiteral("fp"), {}));
    EXPECT_TRUE(first->done);
    EXPECT_FALSE(second->done);
    EXPECT_FALSE(other->done);
}

TEST_F(DispatchTest, TimesOutAfterFifteenSecondsAndALateAnswerIsIgnored) {
    DispatchResult* r = send(QStringLiteral("fp"), QStringLiteral("http://h/1"));
    const QString id = sent()[0].sessionId;
    clock.advance(14'999);
    EXPECT_FALSE(r->done);
    clock.advance(1);
    ASSERT_TRUE(r->done);
    EXPECT_EQ(r->error, QStringLiteral("local dispatch to fp timed out"));
    EXPECT_EQ(service().pendingDispatchCount(), 0);

    DispatchResult* next = send(QStringLiteral("fp"), QStringLiteral("http://h/2"));
    // The late answer of the first, with its id, does not end the newer one.
    service().onLinkEvent(answer(QStringLiteral("dispatched"), QStringLiteral("fp"), id));
    EXPECT_FALSE(next->done);
    EXPECT_EQ(service().pendingDispatchCount(), 1);
}

}  // namespace
}  // namespace velmora
