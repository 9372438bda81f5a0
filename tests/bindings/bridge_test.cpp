// The bridge: stream delivery rules, dispatch of posted messages and its failures, sending.
#include "bindings/bridge.h"
#include "bindings/message_list.h"
#include "support/fake_engine.h"
#include "support/log_capture.h"
#include "support/wait_until.h"

#include <gtest/gtest.h>

#include <QTemporaryFile>

#include <unistd.h>

namespace velmora::bindings {
namespace {

using test::BridgeTest;
using test::spinEventLoop;

// Collects what one stream delivers.
template <class T>
struct Recorder {
    std::vector<T> got;
    Subscription subscription = signalStream<T>().listen(
        [this](const SignalPack<T>& pack) { got.push_back(pack.message); });
};

TaskProgress progress(const char* id, qint64 downloaded = 0) {
    TaskProgress p;
    p.taskId = id;
    p.downloadedBytes = downloaded;
    return p;
}

class Bridge : public BridgeTest {
protected:
    void SetUp() override {
        BridgeTest::SetUp();
        setUncaughtErrorHook([this](const QString& error) { errors.push_back(error); });
    }
    std::vector<QString> errors;
};

TEST_F(Bridge, EventsAreHeldUntilTheFirstListenerAndDeliveredOnALaterTurn) {
    ASSERT_TRUE(engine->post(progress("a")));
    ASSERT_TRUE(engine->post(progress("b")));
    spinEventLoop();  // dispatched, but nobody listens yet: held

    Recorder<TaskProgress> first;
    EXPECT_TRUE(first.got.empty());  // never inside the subscribe
    spinEventLoop();
    ASSERT_EQ(first.got.size(), 2u);
    EXPECT_EQ(first.got[0].taskId, "a");
    EXPECT_EQ(first.got[1].taskId, "b");

    // Held events went to the first listener only.
    Recorder<TaskProgress> late;
    spinEventLoop();
    EXPECT_TRUE(late.got.empty());
}

TEST_F(Bridge, AnAddIsNeverDeliveredInsideTheAdd) {
    Recorder<TaskProgress> listener;
    spinEventLoop();
    signalStream<TaskProgress>().add({progress("x")});
    EXPECT_TRUE(listener.got.empty());
    spinEventLoop();
    EXPECT_EQ(listener.got.size(), 1u);
}

TEST_F(Bridge, EventsAreLostWhileNobodyListens) {
    {
        Recorder<TaskProgress> gone;
        spinEventLoop();
    }
    engine->post(progress("lost"));
    spinEventLoop();
    Recorder<TaskProgress> next;
    engine->post(progress("seen"));
    spinEventLoop();
    ASSERT_EQ(next.got.size(), 1u);
    EXPECT_EQ(next.got[0].taskId, "seen");
}

TEST_F(Bridge, ALateListenerSeesOnlyLaterEvents) {
    Recorder<TaskProgress> early;
    engine->post(progress("one"));
    spinEventLoop();
    Recorder<TaskProgress> late;
    engine->post(progress("two"));
    spinEventLoop();
    EXPECT_EQ(early.got.size(), 2u);
    ASSERT_EQ(late.got.size(), 1u);
    EXPECT_EQ(late.got[0].taskId, "two");
}

TEST_F(Bridge, EveryListenerSeesEveryEventAndACancelStopsOnlyItsOwn) {
    Recorder<TaskProgress> a;
    auto b = std::make_unique<Recorder<TaskProgress>>();
    engine->post(progress("1"));
    spinEventLoop();
    b.reset();
    engine->post(progress("2"));
    spinEventLoop();
    EXPECT_EQ(a.got.size(), 2u);
}

TEST_F(Bridge, MessagesOfDifferentTypesArriveInPostingOrder) {
    std::vector<std::string> order;
    auto s1 = signalStream<TaskProgress>().listen(
        [&](const auto& p) { order.push_back("progress " + p.message.taskId.toStdString()); });
    auto s2 = signalStream<AllTasks>().listen([&](const auto&) { order.push_back("all"); });
    spinEventLoop();
    engine->post(progress("1"));
    engine->post(AllTasks{});
    engine->post(progress("2"));
    ASSERT_TRUE(test::waitUntil([&] { return order.size() == 3; }));
    EXPECT_EQ(order, (std::vector<std::string>{"progress 1", "all", "progress 2"}));
}

TEST_F(Bridge, LatestConfigIsStoredAfterTheAdd) {
    EXPECT_FALSE(latestSignal().has_value());
    const ConfigLoaded first{{ConfigEntry{"k", "1"}}};
    const ConfigLoaded second{{ConfigEntry{"k", "2"}}};

    std::vector<ConfigLoaded> seenAtDelivery;
    auto sub = signalStream<ConfigLoaded>().listen([&](const SignalPack<ConfigLoaded>&) {
        seenAtDelivery.push_back(latestSignal()->message);
    });
    spinEventLoop();

    signalHandlers().at("ConfigLoaded")(toBytes(first), {});
    ASSERT_TRUE(latestSignal().has_value());  // kept at once, delivered later
    EXPECT_EQ(latestSignal()->message, first);
    EXPECT_TRUE(seenAtDelivery.empty());

    signalHandlers().at("ConfigLoaded")(toBytes(second), {});
    spinEventLoop();
    // A listener that runs later finds this pack or a newer one.
    EXPECT_EQ(seenAtDelivery, (std::vector<ConfigLoaded>{second, second}));
    EXPECT_EQ(latestSignal()->message, second);
}

TEST_F(Bridge, UnknownNamesAndBadBytesAreDroppedAndReported) {
    Recorder<TaskProgress> listener;
    spinEventLoop();
    engine->post("taskProgress", toBytes(progress("lower")));
    engine->post("TaskProgress", toBytes(progress("short")).chopped(1));
    engine->post("TaskProgress", toBytes(progress("long")) + "!");
    engine->post("TaskProgress", std::nullopt);  // null bytes: empty, which cannot decode
    engine->post(progress("good"));
    ASSERT_TRUE(test::waitUntil([&] { return !listener.got.empty(); }));
    spinEventLoop();
    ASSERT_EQ(listener.got.size(), 1u);
    EXPECT_EQ(listener.got[0].taskId, "good");
    ASSERT_EQ(errors.size(), 4u);
    EXPECT_TRUE(errors[0].contains("taskProgress"));
    EXPECT_EQ(errors[2], "Some input bytes were not read");
}

TEST_F(Bridge, ANullPayloadIsFine) {
    Recorder<TaskProgress> listener;
    spinEventLoop();
    engine->post("TaskProgress", toBytes(progress("p")), std::nullopt);
    engine->post("TaskProgress", toBytes(progress("q")), QByteArray("ignored"));
    ASSERT_TRUE(test::waitUntil([&] { return listener.got.size() == 2; }));
    EXPECT_TRUE(errors.empty());
}

TEST_F(Bridge, AFailingListenerIsReportedAndDeliveryGoesOn) {
    auto bad = signalStream<TaskProgress>().listen(
        [](const auto&) { throw std::runtime_error("listener broke"); });
    Recorder<TaskProgress> good;
    engine->post(progress("1"));
    engine->post(progress("2"));
    ASSERT_TRUE(test::waitUntil([&] { return good.got.size() == 2; }));
    EXPECT_EQ(errors, (std::vector<QString>{"listener broke", "listener broke"}));
}

TEST_F(Bridge, WithoutAHookDroppedMessagesAreLoggedAsPlatformErrors) {
    setUncaughtErrorHook({});
    test::LogCapture log;
    engine->post("NoSuchMessage", QByteArray());
    ASSERT_TRUE(test::waitUntil([&] { return log.contains("NoSuchMessage"); }));
    EXPECT_TRUE(log.contains("[PlatformError] ERROR: Uncaught async error"))
        << log.joined().toStdString();
}

// Captures what the process writes to standard error while `run` runs and the loop spins.
QString captureStderr(const std::function<void()>& run) {
    QTemporaryFile file;
    if (!file.open())
        return {};
    std::fflush(stderr);
    const int saved = dup(STDERR_FILENO);
    dup2(file.handle(), STDERR_FILENO);
    run();
    std::fflush(stderr);
    dup2(saved, STDERR_FILENO);
    close(saved);
    file.seek(0);
    return QString::fromUtf8(file.readAll());
}

TEST_F(Bridge, EngineOutPrintsThePayloadAndIgnoresTheMessageBytes) {
    test::LogCapture log;
    const QString out = captureStderr([&] {
        engine->post("EngineOut", QByteArray("\xff garbage"),
                     QString::fromUtf8("engine says h\u00e9llo").toUtf8());
        engine->post("EngineOut", std::nullopt, QByteArray(2050, 'x'));
        engine->post("EngineOut", std::nullopt,
                     "[engine] fetching https://bob:pw-one@host/f?sig=sig-two");
        spinEventLoop();
    });
    // The day's log has them too, masked, under the engine's tag.
    EXPECT_TRUE(log.contains(QStringLiteral("[engine] fetching https://***@host/f?sig=[REDACTED]")))
        << log.lines.join(u'\n').toStdString();
    EXPECT_FALSE(log.contains(QStringLiteral("pw-one")));
    EXPECT_TRUE(log.contains(QString::fromUtf8("[engine] engine says h\u00e9llo")));
    EXPECT_TRUE(out.contains(QString::fromUtf8("engine says h\u00e9llo\n"))) << out.toStdString();
    EXPECT_TRUE(out.contains(QStringLiteral("fetching https://***@host/f?sig=[REDACTED]\n")))
        << out.toStdString();
    // Long output wraps at 1024 characters.
    EXPECT_TRUE(out.contains(QString(1024, 'x') + "\n" + QString(1024, 'x') + "\nxx\n"));
    EXPECT_TRUE(errors.empty());
}

TEST_F(Bridge, HandlerTableHasEveryEngineToClientTypeAndEngineOut) {
    const SignalHandlerTable& handlers = signalHandlers();
#define VELM_EXPECT_HANDLER(Name) EXPECT_TRUE(handlers.count(#Name)) << #Name;
    VELM_ENGINE_TO_CLIENT_MESSAGES(VELM_EXPECT_HANDLER)
#undef VELM_EXPECT_HANDLER
    EXPECT_TRUE(handlers.count("EngineOut"));
    EXPECT_EQ(handlers.size(), 59u);
}

TEST_F(Bridge, SendEncodesWithAnEmptyPayload) {
    sendToEngine(RequestAllTasks{});
    sendToEngine(MoveTaskToQueue{"t", "later"});
    ASSERT_EQ(engine->sent.size(), 2u);
    EXPECT_EQ(engine->sent[0].entryPoint, "engine_send_signal_request_all_tasks");
    EXPECT_TRUE(engine->sent[0].bytes.isEmpty());
    EXPECT_TRUE(engine->sent[0].payload.isEmpty());
    EXPECT_EQ(engine->sentOf<MoveTaskToQueue>(),
              (std::vector<MoveTaskToQueue>{MoveTaskToQueue{"t", "later"}}));
    EXPECT_TRUE(engine->sent[1].payload.isEmpty());
}

TEST_F(Bridge, AnOutOfRangeInt32FailsWithItsTextAndSendsNothing) {
    try {
        sendToEngine(UpdateTaskSegments{"t", 2147483648LL});
        ADD_FAILURE() << "did not fail";
    } catch (const CodecError& e) {
        EXPECT_STREQ(e.what(), "The integer literal 2147483648 can't be represented in 32 bits.");
    }
    EXPECT_TRUE(engine->sent.empty());
}

TEST(EntryPointNames, MatchTheSnakeCaseNamesOfTheList) {
    int count = 0;
#define VELM_EXPECT_NAME(Name, snake)                                \
    EXPECT_EQ(snakeCase(#Name), #snake);                             \
    EXPECT_EQ(entryPointName<Name>(), "engine_send_signal_" #snake); \
    ++count;
    VELM_CLIENT_TO_ENGINE_MESSAGES(VELM_EXPECT_NAME)
#undef VELM_EXPECT_NAME
    EXPECT_EQ(count, 77);
    EXPECT_EQ(snakeCase("UpdateEd2kServerSubscription"), "update_ed2k_server_subscription");
}

}  // namespace
}  // namespace velmora::bindings
