// Every client-to-engine message, sent with plausible fields, gets the answer the client waits
// for (or none where it waits for none), and the engine keeps serving afterwards.
#include "bindings/message_list.h"
#include "support/engine_harness.h"
#include "support/http_server.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <set>

namespace velmora::test {
namespace {

using namespace bindings;

// A row is type-erased so that messages of unrelated types fit in one vector. The name serves
// twice: to deliver the bytes to the engine and to prove that the table covers the whole message
// list.
struct Row {
    std::string name;
    std::function<QByteArray()> encode;
    std::vector<std::string> answers;  // message types that must follow; none when empty
};

// The message is captured by value, so a row keeps its own copy and later changes to a local such
// as `first` don't reach it. Encoding is put off until the row is sent. An empty `answers` means
// the loop waits for nothing after sending.
template <ClientToEngine T>
Row row(T message, std::vector<std::string> answers = {}) {
    return Row{T::kTypeName, [message] { return toBytes(message); }, std::move(answers)};
}

TEST(MessageTableTest, EveryRequestGetsItsAnswer) {
    TestHttpServer server;
    // 64 * 1024 is the 65536 that the feed's enclosure and the group item below announce as the
    // size; change all three together.
    server.addFile("/t.bin", TestHttpServer::randomContent(64 * 1024));
    server.addFile("/feed.xml",
                   "<rss><channel><title>Feed</title><item><title>One</title><guid>1</guid>"
                   "<enclosure url=\"" +
                       server.url("/t.bin") +
                       "\" length=\"65536\"/></item>"
                       "</channel></rss>");
    server.addStatus("/hook", 200);
    // The directory and the server are declared before the engine, so they are destroyed after it
    // and outlive any task that still uses them.
    QTemporaryDir root;
    const QString saveDir = root.path() + QStringLiteral("/out");
    const QString existing = root.path() + QStringLiteral("/existing.txt");
    {
        // The inner scope closes the file, and so flushes it, before the engine starts; the
        // CopyPathToClipboard row needs a path that exists.
        QFile f(existing);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("x");
    }
    const QString url = QString::fromStdString(server.url("/t.bin"));
    const QString feed = QString::fromStdString(server.url("/feed.xml"));
    // This is one endpoint as a bare JSON object. TestWebhookEndpoint takes it as it is, while the
    // `webhook.endpoints` setting takes a list, so that row wraps it in square brackets.
    const QString hook =
        QStringLiteral(R"({"id":"e1","name":"h","preset":"custom","url":"%1","enabled":true,)"
                       R"("events":["task.completed"],"allowHttp":true})")
            .arg(QString::fromStdString(server.url("/hook")));

    EngineHarness engine;
    // Sent before any task exists, so that no task in this run is created under another retry
    // setting.
    engine.send(SaveConfig{QStringLiteral("max_auto_retries"), QStringLiteral("0")});
    CreateTask first;
    first.url = url;
    first.saveDir = saveDir;
    first.startPaused = true;
    // The count is taken before the send, so the wait looks only at what is posted from here on.
    // Taken afterwards, it could already include the new task's post, and the wait would miss it.
    const size_t before = engine.posts().count();
    engine.send(first);
    // Many rows address a task by its id, so a real one has to exist before the table is built.
    // Without it those messages would carry an empty id, hence the fatal check that follows.
    const QString taskId = engine.waitForNewTaskId(before);
    ASSERT_FALSE(taskId.isEmpty());

    RssSourceEntry source;
    source.url = feed;
    source.enabled = true;
    source.intervalMinutes = 30;
    source.maxPerFetch = 20;
    BatchCreateTask batch;
    batch.entries = {UrlEntry{url, QStringLiteral("b.bin"), QString(), QString()}};
    batch.saveDir = saveDir;
    batch.startPaused = true;
    CreateTaskGroup group;
    group.groupName = QStringLiteral("G");
    group.saveDir = saveDir;
    group.startPaused = true;
    group.items = {GroupItemEntry{url, QStringLiteral("g.bin"), QStringLiteral("sub"), 65536}};
    ConfirmExternalDownload confirm;
    confirm.url = url;
    confirm.saveDir = saveDir;
    confirm.startPaused = true;
    UpdateQueue updateQueue;
    updateQueue.queueId = QStringLiteral("main");
    updateQueue.name = QStringLiteral("Main");
    UpdateRssSource updateRss;
    updateRss.source = source;
    updateRss.source.id = QStringLiteral("rss_missing");

    // Rows run from top to bottom against one engine, so state carries over: the webhook endpoint
    // is saved in the row before the one that simulates an event. Ids ending in `_missing` belong
    // to nothing created here; where such a row lists an answer, the engine must reply even though
    // there is nothing to act on. A new row should go where the state it needs already exists and
    // where it doesn't spoil what later rows rely on.
    const std::vector<Row> table = {
        row(first, {"TaskProgress", "AllTasks"}),
        row(batch, {"TaskProgress", "AllTasks"}),
        row(group, {"AllGroups", "AllTasks"}),
        row(ControlTask{taskId, 0}),
        row(BatchControlTask{{taskId}, 0}),
        row(GroupControl{QStringLiteral("g_missing"), 0}),
        row(RenameTask{taskId, QStringLiteral("renamed.bin")}, {"RenameTaskResult"}),
        row(SetPriorityTask{taskId}, {"PriorityTaskChanged"}),
        row(SetTaskSeedLimits{taskId, -2, -2, -2, -2, 0}),
        row(RequestAllTasks{}, {"AllTasks"}),
        row(RequestAllGroups{}, {"AllGroups"}),
        row(RequestAllQueues{}, {"AllQueues"}),
        row(CreateQueue{QStringLiteral("Q"), 0, 0, 1, QString(), 0, QString()}, {"AllQueues"}),
        row(updateQueue, {"AllQueues"}),
        row(DeleteQueue{QStringLiteral("q_missing")}, {"AllQueues"}),
        row(StartQueue{QStringLiteral("later")}, {"AllQueues"}),
        row(StopQueue{QStringLiteral("later")}, {"AllQueues"}),
        row(SetQueueSchedule{QStringLiteral("later"), true, QStringLiteral("1:00"), QString(), 0},
            {"AllQueues"}),
        row(ReorderQueueTasks{QStringLiteral("main"), {taskId}}),
        row(MoveTaskToQueue{taskId, QStringLiteral("later")}, {"TaskQueueChanged"}),
        row(UpdateTaskSegments{taskId, 4}, {"TaskSegmentsUpdated"}),
        row(SelectBtFiles{taskId, {-1}}),
        row(ProbeTorrentMeta{QStringLiteral("/tmp/a.torrent"), QByteArray("d4:infoe")},
            {"TorrentMetaResult"}),
        row(SelectHlsQuality{taskId, 0}),
        row(SelectResolveVariant{taskId, -1}),
        row(ResolvePreviewRequest{QStringLiteral("pv_1_1"), url, {}, {}, {}, {}},
            {"ResolvePreviewResult"}),
        row(CreateRssSource{source}, {"AllRssSources", "RssItemsSnapshot"}),
        row(updateRss, {"AllRssSources"}),
        row(DeleteRssSource{QStringLiteral("rss_missing")}, {"AllRssSources"}),
        row(RefreshRssSource{QStringLiteral("rss_missing")}, {"AllRssSources"}),
        row(RequestAllRssSources{}, {"AllRssSources"}),
        row(RequestRssItems{QStringLiteral("rss_missing")}, {"RssItemsSnapshot"}),
        row(SetRssItemAction{QStringLiteral("rss_missing"), QString(), 2}, {"RssItemsSnapshot"}),
        row(ValidateRssFeed{QStringLiteral("r1"), feed, {}, {}, {}}, {"RssValidateResult"}),
        row(confirm, {"TaskProgress", "AllTasks"}),
        row(LinkCommand{QStringLiteral("listDevices"), {}, 0, {}, {}, false, {}, {}, {}, {}, {}},
            {"LinkEvent"}),
        row(LinkCommand{QStringLiteral("generateCode"), {}, 0, {}, {}, false, {}, {}, {}, {}, {}},
            {"LinkEvent"}),
        row(RequestWebhookDeliveries{}, {"WebhookDeliveries"}),
        row(ClearWebhookDeliveries{}, {"WebhookDeliveries"}),
        row(TestWebhookEndpoint{QStringLiteral("t1"), hook}, {"WebhookTestResult"}),
        row(SaveConfig{QStringLiteral("webhook.endpoints"),
                       QLatin1Char('[') + hook + QLatin1Char(']')}),
        row(SimulateWebhookEvent{}, {"WebhookSimulateAck", "WebhookDeliveriesDelta"}),
        row(RequestConfig{}, {"ConfigLoaded"}),
        row(SetUrlProtocol{QStringLiteral("magnet"), false}),
        row(CheckUrlProtocol{QStringLiteral("magnet")}, {"UrlProtocolStatus"}),
        row(SetFileAssociation{false}),
        row(CheckFileAssociation{}, {"FileAssociationStatus"}),
        row(UpdateTrackerSubscription{}, {"TrackerSubscriptionResult"}),
        row(UpdateEd2kServerSubscription{}, {"Ed2kServerSubscriptionResult"}),
        row(DetectSystemProxy{}, {"SystemProxyInfo"}),
        row(TestProxyConnection{QStringLiteral("http"),
                                QStringLiteral("127.0.0.1"),
                                QString::number(server.port()),
                                {},
                                {}},
            {"ProxyTestResult"}),
        row(OpenFile{root.path() + QStringLiteral("/missing.bin")}),
        row(RevealFile{root.path() + QStringLiteral("/missing.bin")}),
        row(CopyPathToClipboard{existing}, {"CopyPathToClipboardResult"}),
        row(RescanFiles{}),
        row(CheckForUpdate{QStringLiteral("0.4.7"), QStringLiteral("stable")},
            {"UpdateCheckResult"}),
        row(DownloadUpdate{QStringLiteral("https://example.com/u.zip"), QStringLiteral("9.9"), 1},
            {"UpdateDownloadProgress"}),
        row(InstallUpdate{QStringLiteral("/tmp/missing.zip")}),
        row(RequestUpdateFailureMarker{}, {"UpdateFailureMarker"}),
        row(RunDiagnostics{17800, true}, {"DiagnosticsReport"}),
        row(RepairNmhRegistration{}, {"NmhRepairResult"}),
        row(RestartNativeListener{}, {"NativeListenerRestartResult"}),
        row(RequestPlugins{}, {"PluginList"}),
        row(InstallPlugin{QByteArray("PK"), QString(), false}, {"PluginOpResult"}),
        row(InstallMarketPlugin{QStringLiteral("p")}, {"PluginOpResult"}),
        row(UninstallPlugin{QStringLiteral("p")}, {"PluginOpResult"}),
        row(SetPluginEnabled{QStringLiteral("p"), true}, {"PluginOpResult"}),
        row(SavePluginSettings{QStringLiteral("p"), {}}, {"PluginOpResult"}),
        row(IgnorePluginRetry{taskId}),
        row(RequestMarketIndex{}, {"MarketIndexLoaded"}),
        row(InstallYtdlp{QString()}, {"YtdlpInstallResult"}),
        row(UninstallYtdlp{}, {"YtdlpInstallResult"}),
        row(RequestYtdlpStatus{}, {"YtdlpStatusReport"}),
        row(RequestYtdlpVersions{}, {"YtdlpVersionList"}),
        row(InstallFfmpeg{QString()}, {"FfmpegInstallResult"}),
        row(UninstallFfmpeg{}, {"FfmpegInstallResult"}),
        row(RequestFfmpegStatus{}, {"FfmpegStatusReport"}),
        row(RequestFfmpegVersions{}, {"FfmpegVersionList"}),
    };

    std::set<std::string> all;
// Turns each entry of the message list into its name as a string; the second macro argument is not
// used.
#define VELM_NAME(Name, snake) all.insert(#Name);
    // The count asserted next pins the size of the list. Adding a message to it makes this test
    // fail until the number is raised and the table gets a row.
    VELM_CLIENT_TO_ENGINE_MESSAGES(VELM_NAME)
#undef VELM_NAME
    ASSERT_EQ(all.size(), 77u);
    std::set<std::string> covered;
    for (const Row& r : table)
        covered.insert(r.name);
    // Set equality works both ways: a listed message without a row fails, and so does a row whose
    // name is not in the list. Repeated rows, such as the two LinkCommand ones, count once.
    EXPECT_EQ(covered, all);

    for (const Row& r : table) {
        SCOPED_TRACE(r.name);
        // Marks where this row's posts begin. It must be read before the message goes in, or a
        // quick answer would fall before the mark and never be found.
        const size_t from = engine.posts().count();
        // The bytes are handed over under their type name, so the row goes through the engine's
        // own lookup and decoding.
        engine.engine().receive(r.name.c_str(), r.encode());
        // Answers are looked up one at a time, each from the same mark, so they may arrive in any
        // order and with other posts between them. Only the name is compared, not the content. A
        // missing answer is reported without stopping the remaining rows.
        for (const std::string& answer : r.answers) {
            EXPECT_TRUE(engine.posts().waitUntil([&] {
                const auto posts = engine.posts().all();
                // The list is fetched anew on each check and the search skips the first `from`
                // posts. The cast gives the iterator arithmetic a signed offset.
                return std::any_of(posts.begin() + static_cast<long>(from), posts.end(),
                                   [&](const Posted& p) { return p.name == answer; });
            })) << "no "
                << answer;
        }
    }

    // Still serving, and nothing was dropped as undecodable or failing.
    const size_t fence = engine.posts().count();
    // The fence was read just before this request, so an AllTasks posted during the table can't
    // pass for the reply.
    engine.send(RequestAllTasks{});
    EXPECT_TRUE(engine.posts().waitFor<AllTasks>({}, kWait, fence));
    // Goes over the posts from the engine's start, setup included, and searches the raw payload of
    // its output messages for the word, without decoding them.
    for (const Posted& p : engine.posts().all()) {
        if (p.name == "EngineOut") {
            EXPECT_FALSE(p.payload.contains("dropped")) << p.payload.constData();
        }
    }
}

TEST(MessageTableTest, MalformedBytesAreDroppedWithoutHarm) {
    EngineHarness engine;
    // Two different failures: a known type with bytes that don't form its message, and a type name
    // the engine doesn't know. Neither gets an answer to wait for, so the proof is that the next
    // proper request is still answered.
    engine.engine().receive("CreateTask", QByteArray("\x01\x02", 2));
    engine.engine().receive("NoSuchMessage", QByteArray());
    const size_t from = engine.posts().count();
    engine.send(RequestAllQueues{});
    EXPECT_TRUE(engine.posts().waitFor<AllQueues>({}, kWait, from));
}

}  // namespace
}  // namespace velmora::test
