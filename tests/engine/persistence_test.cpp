// Configuration, tasks and queues survive a restart; secrets stay out of the files; unreadable
// state files are kept aside and reported.
#include "support/engine_harness.h"
#include "support/http_server.h"

#include "bindings/engine_errors.h"
#include "store/state_file.h"
#include "store/state_secrets.h"
#include "tasks/model.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace velmora::test {
namespace {

int modeOf(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 0777) : -1;
}

class PersistenceTest : public ::testing::Test {
protected:
    QTemporaryDir root;
    std::string dataDir = root.path().toStdString() + "/velmora";
    std::shared_ptr<engine::CredentialStore> keychain =
        std::make_shared<engine::MemoryCredentialStore>();
};

TEST_F(PersistenceTest, ConfigurationSurvivesARestartAndSecretsStayOutOfTheFile) {
    const QString endpoints = QStringLiteral(
        R"([{"id":"ep1","name":"n","url":"https://hook.test/x","signSecret":"s3cr3t-sign",)"
        R"("headers":{"Authorization":"Bearer t0ken-value","X-Two":"second-value"}}])");
    {
        EngineHarness engine(dataDir, keychain);
        engine.send(
            bindings::SaveConfig{QStringLiteral("max_concurrent_tasks"), QStringLiteral("2")});
        engine.send(
            bindings::SaveConfig{QStringLiteral("proxy_password"), QStringLiteral("hunter2-pw")});
        engine.send(bindings::SaveConfig{QStringLiteral("webhook.endpoints"), endpoints});
        auto loaded = requestConfig(engine);
        ASSERT_TRUE(loaded);
        EXPECT_EQ(configValue(*loaded, QStringLiteral("max_concurrent_tasks")),
                  QStringLiteral("2"));
    }
    const QByteArray file = readFile(dataDir + "/engine_config.json");
    ASSERT_FALSE(file.isEmpty());
    EXPECT_FALSE(file.contains("hunter2-pw"));
    EXPECT_FALSE(file.contains("s3cr3t-sign"));
    EXPECT_FALSE(file.contains("t0ken-value"));
    EXPECT_FALSE(file.contains("second-value"));
    EXPECT_TRUE(file.contains("X-Two"));
    EXPECT_EQ(modeOf(dataDir + "/engine_config.json"), 0600);
    EXPECT_EQ(modeOf(dataDir), 0700);

    // Same keychain: everything comes back, secrets included.
    {
        EngineHarness engine(dataDir, keychain);
        auto loaded = requestConfig(engine);
        ASSERT_TRUE(loaded);
        EXPECT_EQ(configValue(*loaded, QStringLiteral("max_concurrent_tasks")),
                  QStringLiteral("2"));
        EXPECT_EQ(configValue(*loaded, QStringLiteral("proxy_password")),
                  QStringLiteral("hunter2-pw"));
        const auto value = configValue(*loaded, QStringLiteral("webhook.endpoints"));
        ASSERT_TRUE(value);
        EXPECT_TRUE(value->contains(QStringLiteral("s3cr3t-sign")));
        EXPECT_TRUE(value->contains(QStringLiteral(
            R"("headers":{"Authorization":"Bearer t0ken-value","X-Two":"second-value"})")));
        // Removing the endpoint drops its credential items.
        engine.send(
            bindings::SaveConfig{QStringLiteral("webhook.endpoints"), QStringLiteral("[]")});
        ASSERT_TRUE(requestConfig(engine));
        EXPECT_FALSE(keychain->read(QStringLiteral("webhook.headers.ep1")));
        EXPECT_FALSE(keychain->read(QStringLiteral("webhook.signSecret.ep1")));
        engine.send(bindings::SaveConfig{QStringLiteral("webhook.endpoints"), endpoints});
        ASSERT_TRUE(requestConfig(engine));
    }
    // No keychain to read from: the secrets are gone, the rest is there.
    {
        EngineHarness engine(dataDir);
        auto loaded = requestConfig(engine);
        ASSERT_TRUE(loaded);
        EXPECT_EQ(configValue(*loaded, QStringLiteral("max_concurrent_tasks")),
                  QStringLiteral("2"));
        EXPECT_FALSE(configValue(*loaded, QStringLiteral("proxy_password")));
        EXPECT_FALSE(configValue(*loaded, QStringLiteral("webhook.endpoints"))
                         ->contains(QStringLiteral("s3cr3t-sign")));
    }
}

TEST_F(PersistenceTest, TasksAndQueuesSurviveARestart) {
    QString taskId;
    QString queueId;
    {
        EngineHarness engine(dataDir, keychain);
        engine.send(
            bindings::CreateQueue{QStringLiteral("Nightly"), 100, 0, 2, QString(), 4, QString()});
        auto queues = engine.posts().waitFor<bindings::AllQueues>(
            [](const bindings::AllQueues& all) { return all.queues.size() == 3; });
        ASSERT_TRUE(queues);
        queueId = queues->queues.last().queueId;
        EXPECT_EQ(queues->queues.last().name, QStringLiteral("Nightly"));

        bindings::CreateTask create;
        create.url = QStringLiteral("http://127.0.0.1:9/file.bin");
        create.saveDir = root.path() + QStringLiteral("/out");
        create.fileName = QStringLiteral("file.bin");
        create.queueId = queueId;
        create.startPaused = true;
        create.extraHeaders.insert(QStringLiteral("X-Test"), QStringLiteral("1"));
        engine.send(create);
        auto all = engine.posts().waitFor<bindings::AllTasks>(
            [](const bindings::AllTasks& a) { return a.tasks.size() == 1; });
        ASSERT_TRUE(all);
        taskId = all->tasks.first().id;
    }
    EngineHarness engine(dataDir, keychain);
    engine.send(bindings::RequestAllQueues{});
    engine.send(bindings::RequestAllTasks{});
    auto queues = engine.posts().waitFor<bindings::AllQueues>();
    auto tasks = engine.posts().waitFor<bindings::AllTasks>();
    ASSERT_TRUE(queues && tasks);
    ASSERT_EQ(queues->queues.size(), 3);
    EXPECT_EQ(queues->queues[0].queueId, QStringLiteral("main"));
    EXPECT_EQ(queues->queues[1].queueId, QStringLiteral("later"));
    EXPECT_EQ(queues->queues[2].queueId, queueId);
    EXPECT_EQ(queues->queues[2].maxConcurrent, 2);
    ASSERT_EQ(tasks->tasks.size(), 1);
    const bindings::TaskInfo& task = tasks->tasks.first();
    EXPECT_EQ(task.id, taskId);
    EXPECT_EQ(task.fileName, QStringLiteral("file.bin"));
    EXPECT_EQ(task.queueId, queueId);
    EXPECT_EQ(task.status, 2);              // paused
    EXPECT_EQ(task.configuredSegments, 4);  // the queue's default
}

TEST_F(PersistenceTest, TheTaskFileKeepsNoSecretOfATasksLinks) {
    const QString link =
        QStringLiteral("http://bob:pw-s3cret@127.0.0.1:9/file.bin?token=tok-s3cret&n=1#top");
    const QString publicLink = QStringLiteral("http://bob@127.0.0.1:9/file.bin?token=&n=1#top");
    const QString proxy = QStringLiteral("http://pu:proxy-s3cret@127.0.0.1:9");
    auto tasksAfterStart = [&](std::shared_ptr<engine::CredentialStore> store) {
        EngineHarness engine(dataDir, std::move(store));
        engine.send(bindings::RequestAllTasks{});
        auto all = engine.posts().waitFor<bindings::AllTasks>();
        return all ? all->tasks : QList<bindings::TaskInfo>();
    };
    QString taskId;
    {
        EngineHarness engine(dataDir, keychain);
        bindings::CreateTask create;
        create.url = link;
        create.proxyUrl = proxy;
        create.saveDir = root.path() + QStringLiteral("/out");
        create.startPaused = true;
        taskId = engine.createTask(create);
    }
    const QByteArray file = readFile(dataDir + "/engine_tasks.json");
    for (const char* secret : {"pw-s3cret", "tok-s3cret", "proxy-s3cret"})
        EXPECT_FALSE(file.contains(secret)) << secret << "\n" << file.toStdString();
    EXPECT_TRUE(file.contains(publicLink.toUtf8())) << file.toStdString();

    // The store gives the whole links back; without it the task keeps the public ones.
    const auto whole = tasksAfterStart(keychain);
    ASSERT_EQ(whole.size(), 1);
    EXPECT_EQ(whole.first().url, link);
    EXPECT_EQ(whole.first().originUrl, link);
    EXPECT_EQ(whole.first().proxyUrl, proxy);
    const auto bare = tasksAfterStart(std::make_shared<engine::MemoryCredentialStore>());
    ASSERT_EQ(bare.size(), 1);
    EXPECT_EQ(bare.first().url, publicLink);
    EXPECT_EQ(bare.first().proxyUrl, QStringLiteral("http://pu@127.0.0.1:9"));
    {
        // Nor does it go out with the public ones.
        EngineHarness engine(dataDir, std::make_shared<engine::MemoryCredentialStore>());
        engine.send(bindings::ControlTask{taskId, 1});
        const auto failed = engine.waitFinished(taskId);
        ASSERT_TRUE(failed);
        EXPECT_EQ(bindings::uncodedErrorText(failed->errorMessage),
                  QStringLiteral("The saved login, cookies, headers or link of this task could "
                                 "not be read: they are missing from the secret store"));
    }

    // Deleting the task forgets its links.
    {
        EngineHarness engine(dataDir, keychain);
        engine.send(bindings::ControlTask{taskId, 4});
        ASSERT_TRUE(engine.posts().waitFor<bindings::AllTasks>(
            [](const bindings::AllTasks& all) { return all.tasks.isEmpty(); }));
    }
    EXPECT_FALSE(keychain->read(QStringLiteral("tasks")).value_or(QString()).contains(taskId));
}

TEST_F(PersistenceTest, ALinkWithItsPasswordStillDownloadsAfterARestart) {
    TestHttpServer server;
    TestHttpServer::Resource resource;
    const std::string content = TestHttpServer::randomContent(64 * 1024, 7);
    resource.content = std::make_shared<const std::string>(content);
    resource.authorization = "Basic " + QByteArray("bob:pw-s3cret").toBase64().toStdString();
    server.add("/private.bin", resource);
    const std::string url = server.url("/private.bin");
    const QString link = QString::fromStdString(url).replace(QStringLiteral("://"),
                                                             QStringLiteral("://bob:pw-s3cret@"));
    QString taskId;
    {
        EngineHarness engine(dataDir, keychain);
        bindings::CreateTask create;
        create.url = link;
        create.saveDir = root.path() + QStringLiteral("/out");
        create.startPaused = true;
        taskId = engine.createTask(create);
    }
    EngineHarness engine(dataDir, keychain);
    engine.send(bindings::ControlTask{taskId, 1});
    auto done = engine.waitFinished(taskId);
    ASSERT_TRUE(done);
    ASSERT_EQ(done->status, kCompleted) << done->errorMessage.toStdString();
    EXPECT_EQ(sha256OfFile(done->saveDir + u'/' + done->fileName), sha256Of(content));
}

TEST(TaskSecretsTest, LinksCookiesHeaderValuesAndLoginLeaveTheRecordAndComeBack) {
    engine::MemoryCredentialStore store;
    engine::Task task;
    task.id = QStringLiteral("t1");
    task.url = QStringLiteral("https://page.test/watch?v=1");
    task.originUrl = task.effectiveUrl = task.url;
    task.cookies = QStringLiteral("sid=cookie-1");
    task.headers.insert(QStringLiteral("Authorization"), QStringLiteral("Bearer header-1"));
    task.httpUser = QStringLiteral("me");
    task.httpPassword = QStringLiteral("login-1");
    task.job =
        engine::Json::parse(R"({"kind":"hls","playlist":"https://cdn.test/a.m3u8?token=tok-1",
        "variants":[{"url":"https://u:pw-2@cdn.test/v.m3u8"},{"url":"https://cdn.test/w.m3u8"}],
        "headers":["Cookie: page-cookie-3"],"answer":2})");
    engine::Json record = engine::toJson(task);
    engine::StateSecrets kept(store, QStringLiteral("tasks"));
    kept.split(task.id, record, engine::taskSecretMembers());
    ASSERT_TRUE(kept.save().isEmpty());
    const std::string file = record.dump();
    for (const char* secret : {"tok-1", "pw-2", "cookie-1", "header-1", "login-1", "cookie-3"})
        EXPECT_EQ(file.find(secret), std::string::npos) << secret << " " << file;
    EXPECT_EQ(record["job"]["playlist"], "https://cdn.test/a.m3u8?token=");
    EXPECT_EQ(record["job"]["variants"][0]["url"], "https://u@cdn.test/v.m3u8");
    EXPECT_NE(file.find("Authorization"), std::string::npos);

    engine::StateSecrets later(store, QStringLiteral("tasks"));
    ASSERT_TRUE(later.load().isEmpty());
    engine::Json read = engine::Json::parse(file);
    ASSERT_TRUE(later.join(task.id, read, engine::taskSecretMembers()));
    EXPECT_EQ(engine::taskFromJson(read), task);
}

TEST(PublicLinkTest, LeavesOutPasswordsAndSecretQueryValuesOnly) {
    const struct {
        const char* link;
        const char* expected;
    } cases[] = {
        {"https://example.com/a.iso", "https://example.com/a.iso"},
        {"ftp://bob:pw@host:21/f", "ftp://bob@host:21/f"},
        {"ftp://bob@host/f", "ftp://bob@host/f"},
        {"http://u:p@[::1]:8080/x", "http://u@[::1]:8080/x"},
        {"http://h/x?a=1&access_token=t&X-Amz-Signature=s&monkey=2&key",
         "http://h/x?a=1&access_token=&X-Amz-Signature=&monkey=2&key"},
        {"http://h/p@q?sig=1#frag?token=2", "http://h/p@q?sig=#frag?token=2"},
        {"magnet:?xt=urn:btih:abc", "magnet:?xt=urn:btih:abc"},
        {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(engine::publicLink(QString::fromUtf8(c.link)), QString::fromUtf8(c.expected))
            << c.link;
    }
}

TEST_F(PersistenceTest, UnreadableStateFilesAreKeptAsideAndReported) {
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(dataDir)));
    const QByteArray torn = R"({"version":1,"tasks":[{"id":"abc","url":"http://x/)";
    for (const char* name : {"engine_tasks.json", "engine_config.json", "engine_queues.json"}) {
        QFile file(QString::fromStdString(dataDir) + u'/' + QLatin1StringView(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(torn);
    }
    EngineHarness engine(dataDir, keychain);
    engine.send(bindings::RequestAllTasks{});
    engine.send(bindings::RequestAllQueues{});
    auto tasks = engine.posts().waitFor<bindings::AllTasks>();
    auto queues = engine.posts().waitFor<bindings::AllQueues>();
    ASSERT_TRUE(tasks && queues);
    EXPECT_TRUE(tasks->tasks.isEmpty());
    EXPECT_EQ(queues->queues.size(), 2);  // the built-in ones

    const QStringList aside = QDir(QString::fromStdString(dataDir))
                                  .entryList({QStringLiteral("*.corrupt-*")}, QDir::Files);
    ASSERT_EQ(aside.size(), 3);
    for (const QString& name : aside) {
        EXPECT_EQ(readFile(dataDir + "/" + name.toStdString()), torn);
    }

    engine.send(bindings::RunDiagnostics{17800, true});
    auto report = engine.posts().waitFor<bindings::DiagnosticsReport>();
    ASSERT_TRUE(report);
    const auto state =
        std::find_if(report->checks.begin(), report->checks.end(),
                     [](const auto& c) { return c.id == QStringLiteral("engine_state"); });
    ASSERT_NE(state, report->checks.end());
    EXPECT_EQ(state->status, QStringLiteral("warn"));
    EXPECT_TRUE(state->detail.contains(QStringLiteral("engine_tasks.json")));
}

// A save that fails (here the task list's name is taken by a folder, which even root cannot
// rename over) is in the log and the diagnostics, and is written once it can be.
TEST_F(PersistenceTest, AFailedSaveIsLoggedShownAndWrittenLater) {
    EngineHarness engine(dataDir, keychain);
    engine.send(bindings::RequestAllTasks{});
    ASSERT_TRUE(engine.posts().waitFor<bindings::AllTasks>());
    const QString tasksFile =
        QString::fromStdString(dataDir) + QStringLiteral("/engine_tasks.json");
    QFile::remove(tasksFile);
    ASSERT_TRUE(QDir().mkpath(tasksFile + QStringLiteral("/blocker")));

    bindings::CreateTask create;
    create.url = QStringLiteral("http://127.0.0.1:9/kept.bin");
    create.saveDir = QString::fromStdString(dataDir) + QStringLiteral("/out");
    create.startPaused = true;
    const QString id = engine.createTask(create);
    auto logged = [&](const char* text) {
        return engine.posts().waitUntil([&] {
            for (const Posted& p : engine.posts().all()) {
                if (p.name == "EngineOut" && p.payload.contains(text) &&
                    p.payload.contains("engine_tasks.json"))
                    return true;
            }
            return false;
        });
    };
    ASSERT_TRUE(logged("cannot save the state file"));
    auto stateFiles = [&] {
        const size_t from = engine.posts().count();
        engine.send(bindings::RunDiagnostics{17800, false});
        auto report = engine.posts().waitFor<bindings::DiagnosticsReport>({}, kWait, from);
        std::optional<bindings::DiagnosticCheck> found;
        for (const auto& c : report ? report->checks : QList<bindings::DiagnosticCheck>{}) {
            if (c.id == QStringLiteral("state_files"))
                found = c;
        }
        return found;
    };
    auto failing = stateFiles();
    ASSERT_TRUE(failing);
    EXPECT_EQ(failing->status, QStringLiteral("error"));
    EXPECT_EQ(failing->summary, QStringLiteral("engine_tasks.json"));
    EXPECT_TRUE(failing->detail.startsWith(QStringLiteral("Failing since 20")))
        << failing->detail.toStdString();
    EXPECT_EQ(failing->hint, QStringLiteral("check_disk"));

    ASSERT_TRUE(QDir(tasksFile).removeRecursively());
    ASSERT_TRUE(logged("saved again"));
    EXPECT_TRUE(readFile(tasksFile.toStdString()).contains(id.toUtf8()));
    auto recovered = stateFiles();
    ASSERT_TRUE(recovered);
    EXPECT_EQ(recovered->status, QStringLiteral("ok"));
    EXPECT_TRUE(recovered->detail.startsWith(QStringLiteral("Last failure 20")));
}

TEST_F(PersistenceTest, GroupsAndRssSourcesSurviveARestart) {
    TestHttpServer server;
    server.addFile("/feed.xml",
                   "<?xml version=\"1.0\"?><rss version=\"2.0\"><channel><title>Shows</title>"
                   "<item><title>Episode 1</title><guid>e1</guid></item>"
                   "<item><title>Episode 2</title><guid>e2</guid></item></channel></rss>");
    const QString out = root.path() + QStringLiteral("/out");
    QString groupId;
    QString sourceId;
    {
        EngineHarness engine(dataDir, keychain);
        bindings::CreateTaskGroup group;
        group.sourceUrl = QStringLiteral("https://example.test/album");
        group.groupName = QStringLiteral("Album");
        group.saveDir = out;
        group.startPaused = true;
        group.items = {
            {QStringLiteral("http://127.0.0.1:9/a.bin"), QStringLiteral("a.bin"),
             QStringLiteral("disc 1"), 100},
            {QStringLiteral("http://127.0.0.1:9/b.bin"), QStringLiteral("b.bin"), QString(), 200}};
        engine.send(group);
        auto groups = engine.posts().waitFor<bindings::AllGroups>(
            [](const bindings::AllGroups& all) { return all.groups.size() == 1; });
        ASSERT_TRUE(groups);
        groupId = groups->groups.first().id;

        bindings::RssSourceEntry source;
        source.url = QString::fromStdString(server.url("/feed.xml"));
        source.name = QStringLiteral("My shows");
        source.enabled = true;
        source.intervalMinutes = 45;
        source.includeKeywords = QStringLiteral("Episode");
        source.saveDir = out;
        engine.send(bindings::CreateRssSource{source});
        auto items = engine.posts().waitFor<bindings::RssItemsSnapshot>(
            [](const bindings::RssItemsSnapshot& s) { return s.items.size() == 2; });
        ASSERT_TRUE(items);
        sourceId = items->sourceId;
    }

    EngineHarness engine(dataDir, keychain);
    engine.send(bindings::RequestAllGroups{});
    engine.send(bindings::RequestAllTasks{});
    engine.send(bindings::RequestAllRssSources{});
    engine.send(bindings::RequestRssItems{sourceId});
    auto groups = engine.posts().waitFor<bindings::AllGroups>();
    auto tasks = engine.posts().waitFor<bindings::AllTasks>();
    auto sources = engine.posts().waitFor<bindings::AllRssSources>();
    auto items = engine.posts().waitFor<bindings::RssItemsSnapshot>();
    ASSERT_TRUE(groups && tasks && sources && items);

    ASSERT_EQ(groups->groups.size(), 1);
    const bindings::GroupInfo& group = groups->groups.first();
    EXPECT_EQ(group.id, groupId);
    EXPECT_EQ(group.name, QStringLiteral("Album"));
    EXPECT_EQ(group.sourceUrl, QStringLiteral("https://example.test/album"));
    // The group's files go into a folder of its name.
    const QString groupDir = out + QStringLiteral("/Album");
    EXPECT_EQ(group.saveDir, groupDir);
    ASSERT_EQ(tasks->tasks.size(), 2);
    QStringList dirs;
    for (const bindings::TaskInfo& task : tasks->tasks) {
        EXPECT_EQ(task.groupId, groupId);
        EXPECT_EQ(task.status, kPaused);
        dirs << task.saveDir;
    }
    dirs.sort();
    EXPECT_EQ(dirs, (QStringList{groupDir, groupDir + QStringLiteral("/disc 1")}));

    ASSERT_EQ(sources->sources.size(), 1);
    const bindings::RssSourceEntry& source = sources->sources.first();
    EXPECT_EQ(source.id, sourceId);
    EXPECT_EQ(source.url, QString::fromStdString(server.url("/feed.xml")));
    EXPECT_EQ(source.name, QStringLiteral("My shows"));
    EXPECT_EQ(source.intervalMinutes, 45);
    EXPECT_EQ(source.includeKeywords, QStringLiteral("Episode"));
    EXPECT_EQ(source.saveDir, out);
    EXPECT_EQ(items->sourceId, sourceId);
    QStringList titles;
    for (const auto& item : items->items)
        titles << item.title;
    titles.sort();
    EXPECT_EQ(titles, (QStringList{QStringLiteral("Episode 1"), QStringLiteral("Episode 2")}));
}

}  // namespace
}  // namespace velmora::test

namespace velmora::test {
namespace {

// Restores the umask it replaced.
class ScopedUmask {
public:
    explicit ScopedUmask(mode_t mask) : saved_(::umask(mask)) {}
    ~ScopedUmask() { ::umask(saved_); }

private:
    mode_t saved_;
};

TEST(PrivateFolderTest, IsCreatedPrivateEvenUnderAPermissiveUmask) {
    QTemporaryDir root;
    const std::string parent = root.path().toStdString();
    const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(::inotify_add_watch(watch, parent.c_str(), IN_ATTRIB), 0);
    {
        ScopedUmask open(0);
        std::string error;
        ASSERT_TRUE(engine::ensurePrivateDir(parent + "/velmora", &error)) << error;
        ASSERT_TRUE(engine::ensurePrivateDir(parent + "/new/nested/velmora", &error)) << error;
    }
    EXPECT_EQ(modeOf(parent + "/velmora"), 0700);
    EXPECT_EQ(modeOf(parent + "/new"), 0700);
    EXPECT_EQ(modeOf(parent + "/new/nested"), 0700);
    EXPECT_EQ(modeOf(parent + "/new/nested/velmora"), 0700);
    // Created with its final mode: never changed afterwards, so never open for a moment.
    char events[4096];
    EXPECT_LT(::read(watch, events, sizeof events), 0) << "a mode changed after creation";
    ::close(watch);

    // An existing folder that is too open is closed.
    ASSERT_EQ(::chmod((parent + "/velmora").c_str(), 0755), 0);
    EXPECT_TRUE(engine::ensurePrivateDir(parent + "/velmora"));
    EXPECT_EQ(modeOf(parent + "/velmora"), 0700);
}

TEST(PrivateFolderTest, AFolderOfAnotherUserIsRefused) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "giving a folder to another user needs root";
    QTemporaryDir root;
    const std::string theirs = root.path().toStdString() + "/velmora";
    ASSERT_EQ(::mkdir(theirs.c_str(), 0755), 0);
    ASSERT_EQ(::chown(theirs.c_str(), 65534, 65534), 0);
    std::string error;
    EXPECT_FALSE(engine::ensurePrivateDir(theirs, &error));
    EXPECT_EQ(error, "refusing " + theirs + ": it belongs to another user");
    EXPECT_EQ(modeOf(theirs), 0755);
}

}  // namespace
}  // namespace velmora::test
