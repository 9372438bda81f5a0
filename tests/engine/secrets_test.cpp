// The engine's secrets: one found in a state file moves to the store and leaves the file; one the
// store cannot read fails the feature that needs it with the reason, instead of the feature
// carrying on without it (an unsigned delivery, a new pairing key).
#include "base/secret_store.h"
#include "bindings/engine_errors.h"
#include "server/local_server.h"
#include "store/credentials.h"
#include "store/state_file.h"
#include "store/state_secrets.h"
#include "support/engine_harness.h"
#include "support/http_client.h"
#include "support/http_server.h"
#include "support/loopback_listener.h"
#include "tasks/model.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace velmora::test {
namespace {

using namespace bindings;

// A store whose items under `locked` cannot be read, as with a keyring that does not answer.
class LockedCredentialStore final : public engine::CredentialStore {
public:
    std::optional<QString> read(const QString& key) override { return fetch(key).value; }
    void write(const QString& key, const QString& value) override { keep(key, value); }
    void remove(const QString& key) override {
        std::lock_guard lock(mutex);
        values.remove(key);
    }
    SecretRead fetch(const QString& key) override {
        std::lock_guard lock(mutex);
        if (locked)
            return {std::nullopt, QStringLiteral("the keyring is locked")};
        if (values.contains(key))
            return {values.value(key), {}};
        return {};
    }
    QString keep(const QString& key, const QString& value) override {
        std::lock_guard lock(mutex);
        values.insert(key, value);
        return {};
    }

    std::mutex mutex;
    QHash<QString, QString> values;
    bool locked = false;
};

class EngineSecretsTest : public ::testing::Test {
protected:
    void writeConfig(const engine::Json& config) {
        engine::ensurePrivateDir(dataDir);
        engine::writeFileAtomically(dataDir + "/engine_config.json",
                                    engine::Json{{"version", 1}, {"config", config}}.dump());
    }

    QTemporaryDir root;
    std::string dataDir = root.path().toStdString() + "/velmora";
    std::shared_ptr<LockedCredentialStore> store = std::make_shared<LockedCredentialStore>();
};

TEST_F(EngineSecretsTest, SecretsWrittenInTheConfigurationFileMoveToTheStore) {
    const engine::Json endpoints =
        engine::Json::array({{{"id", "ep1"},
                              {"url", "https://hook.test/x"},
                              {"signSecret", "typed-sign-secret"},
                              {"headers", {{"Authorization", "Bearer typed-header"}}}}});
    writeConfig({{"proxy_host", "proxy.test"},
                 {"proxy_password", "typed-proxy-pw"},
                 {"local_server_token", "typed-token"},
                 {"webhook.endpoints", endpoints.dump()}});
    {
        EngineHarness engine(dataDir, store);
        const auto loaded = requestConfig(engine);
        ASSERT_TRUE(loaded);
        EXPECT_EQ(configValue(*loaded, "proxy_password"), QStringLiteral("typed-proxy-pw"));
        EXPECT_EQ(configValue(*loaded, "local_server_token"), QStringLiteral("typed-token"));
        const QString hooks = configValue(*loaded, "webhook.endpoints").value_or(QString());
        EXPECT_TRUE(hooks.contains("typed-sign-secret")) << hooks.toStdString();
        EXPECT_TRUE(hooks.contains("Bearer typed-header")) << hooks.toStdString();
        EXPECT_FALSE(hooks.contains("secretsKept"));
    }
    const QByteArray file = readFile(dataDir + "/engine_config.json");
    for (const char* secret :
         {"typed-proxy-pw", "typed-token", "typed-sign-secret", "Bearer typed-header"})
        EXPECT_FALSE(file.contains(secret)) << secret << "\n" << file.toStdString();
    EXPECT_TRUE(file.contains("proxy.test"));
    EXPECT_EQ(store->values.value("config.proxy_password"), "typed-proxy-pw");
    EXPECT_EQ(store->values.value("webhook.signSecret.ep1"), "typed-sign-secret");

    // And they come back from there.
    EngineHarness engine(dataDir, store);
    const auto loaded = requestConfig(engine);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(configValue(*loaded, "proxy_password"), QStringLiteral("typed-proxy-pw"));
    EXPECT_TRUE(configValue(*loaded, "webhook.endpoints")->contains("typed-sign-secret"));
}

TEST_F(EngineSecretsTest, AnUnreadableSigningSecretFailsTheDeliveryAndIsNotDropped) {
    TestHttpServer receiver;
    receiver.addStatus("/hook", 200);
    const QString endpoints =
        QString::fromStdString(engine::Json::array({{{"id", "ep1"},
                                                     {"url", receiver.url("/hook")},
                                                     {"enabled", true},
                                                     {"events", {"task.completed"}},
                                                     {"signSecret", "kept-sign-secret"},
                                                     {"allowHttp", true}}})
                                   .dump());
    {
        EngineHarness engine(dataDir, store);
        engine.send(SaveConfig{QStringLiteral("webhook.endpoints"), endpoints});
        ASSERT_TRUE(requestConfig(engine));
    }
    store->locked = true;
    EngineHarness engine(dataDir, store);
    const auto loaded = requestConfig(engine);
    ASSERT_TRUE(loaded);
    const QString shown = configValue(*loaded, "webhook.endpoints").value_or(QString());
    EXPECT_FALSE(shown.contains("kept-sign-secret"));

    engine.send(SimulateWebhookEvent{});
    const auto delta = engine.posts().waitFor<WebhookDeliveriesDelta>();
    ASSERT_TRUE(delta);
    ASSERT_EQ(delta->deliveries.size(), 1);
    EXPECT_FALSE(delta->deliveries[0].success);
    EXPECT_TRUE(delta->deliveries[0].error.contains("the keyring is locked"))
        << delta->deliveries[0].error.toStdString();
    EXPECT_EQ(receiver.requests(), 0) << "nothing goes out unsigned";

    // The client saves the list as it was shown (another endpoint's switch, say): the secret it
    // never saw stays kept.
    engine.send(SaveConfig{QStringLiteral("webhook.endpoints"), shown});
    ASSERT_TRUE(requestConfig(engine));
    EXPECT_EQ(store->values.value("webhook.signSecret.ep1"), "kept-sign-secret");
    EXPECT_TRUE(readFile(dataDir + "/engine_config.json").contains("\\\"secretsKept\\\":true"));
}

TEST_F(EngineSecretsTest, AnUnreadablePairingKeyIsNotMadeAnewAndPairingSaysWhy) {
    store->locked = true;
    EngineHarness engine(dataDir, store, false, std::nullopt,
                         [](engine::EngineOptions& o) { o.link = true; });
    LinkCommand generate{};
    generate.command = QStringLiteral("generateCode");
    engine.send(generate);
    const auto error = engine.posts().waitFor<LinkEvent>(
        [](const LinkEvent& e) { return e.kind == QLatin1String("error"); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->command, QStringLiteral("generateCode"));
    EXPECT_TRUE(error->error.contains("the pairing key could not be read: the keyring is locked"))
        << error->error.toStdString();
    EXPECT_FALSE(store->values.contains("link_identity_key"));
}

TEST_F(EngineSecretsTest, AnUnreadableAccessTokenClosesTheLocalApiInsteadOfOpeningIt) {
    const int port = freeLoopbackPort();
    writeConfig({{"local_server_port", std::to_string(port)},
                 {"local_server_token", "0123456789abcdef0123456789abcdef"}});
    auto start = [&] {
        return std::make_unique<EngineHarness>(
            dataDir, store, false, std::nullopt,
            [](engine::EngineOptions& o) { o.localServer = true; });
    };
    std::unique_ptr<EngineHarness> engine = start();
    ASSERT_TRUE(
        engine->posts().waitUntil([&] { return engine->engine().server().port().port() == port; }));
    const QString takeoverKey =
        engine->engine().config().text(QString::fromLatin1(engine::LocalServer::kTakeoverKeyName));
    ASSERT_FALSE(takeoverKey.isEmpty());
    engine.reset();

    store->locked = true;
    engine = start();
    ASSERT_TRUE(
        engine->posts().waitUntil([&] { return engine->engine().server().port().port() == port; }));
    // Without its token a JSON-RPC call from this computer would need none.
    const auto reply = httpCall(port, "POST", "/jsonrpc", {{"Content-Type", "application/json"}},
                                R"({"jsonrpc":"2.0","id":1,"method":"aria2.getVersion"})");
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 503);
    EXPECT_NE(reply->body.find("the keyring is locked"), std::string::npos) << reply->body;
    engine.reset();
    store->locked = false;
    // The takeover key the browser has was not replaced.
    EXPECT_EQ(store->values.value("config.local_server_takeover_key"), takeoverKey);
}

// A download that needs a password the store cannot read now fails with the reason, before a
// request goes out without it (and is answered with a bare 401 or 407).
TEST_F(EngineSecretsTest, ADownloadWhosePasswordCannotBeReadFailsWithTheReason) {
    TestHttpServer server;
    server.addFile("/file.bin", TestHttpServer::randomContent(4096, 54));
    struct Case {
        const char* name;
        engine::Json config;
        QString httpUser;
        QString expected;
    };
    const Case cases[] = {
        {"proxy",
         {{"proxy_mode", "manual"},
          {"proxy_host", "127.0.0.1"},
          {"proxy_port", std::to_string(server.port())},
          {"proxy_username", "me"},
          {"proxy_password", "proxy-pw"}},
         {},
         QStringLiteral("The proxy password could not be read: the keyring is locked")},
        {"site", engine::Json::object(), QStringLiteral("me"),
         QStringLiteral("The saved login, cookies, headers or link of this task could not be "
                        "read: the keyring is locked")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string dir = dataDir + "-" + c.name;
        engine::ensurePrivateDir(dir);
        engine::writeFileAtomically(dir + "/engine_config.json",
                                    engine::Json{{"version", 1}, {"config", c.config}}.dump());
        store->locked = false;
        CreateTask create{};
        create.url = QString::fromStdString(server.url("/file.bin"));
        create.saveDir = root.path() + QStringLiteral("/downloads-") + c.name;
        create.httpUser = c.httpUser;
        create.httpPassword = c.httpUser.isEmpty() ? QString() : QStringLiteral("site-pw");
        create.startPaused = true;
        QString id;
        {
            EngineHarness engine(dir, store);
            id = engine.createTask(create);
            ASSERT_FALSE(id.isEmpty());
        }
        store->locked = true;
        EngineHarness engine(dir, store);
        const int before = server.requests();
        engine.send(ControlTask{id, 1});
        const auto failed = engine.waitFinished(id);
        ASSERT_TRUE(failed);
        EXPECT_EQ(bindings::uncodedErrorText(failed->errorMessage), c.expected);
        EXPECT_EQ(server.requests(), before);
    }
    store->locked = false;
}

// Site logins that could not be read were never shown: one added meanwhile joins them.
TEST_F(EngineSecretsTest, ASiteLoginAddedWhileTheOthersCannotBeReadKeepsThem) {
    const engine::Json kept = {{"old.test", {{"user", "a"}, {"pass", "old-pw"}}}};
    store->values.insert(QStringLiteral("config.site_auth_credentials"),
                         QString::fromStdString(kept.dump()));
    store->locked = true;
    EngineHarness engine(dataDir, store);
    ASSERT_TRUE(requestConfig(engine));
    store->locked = false;
    const engine::Json added = {{"new.test", {{"user", "b"}, {"pass", "new-pw"}}}};
    engine.send(
        SaveConfig{QStringLiteral("site_auth_credentials"), QString::fromStdString(added.dump())});
    const auto loaded = requestConfig(engine);
    ASSERT_TRUE(loaded);
    engine::Json both = kept;
    both.update(added);
    EXPECT_EQ(
        engine::Json::parse(store->values.value("config.site_auth_credentials").toStdString()),
        both);
    EXPECT_EQ(engine::Json::parse(
                  configValue(*loaded, "site_auth_credentials").value_or(QString()).toStdString()),
              both);
}

TEST_F(EngineSecretsTest, TheDiagnosticsSayWhereSecretsAreKept) {
    SecretStore secrets(QString::fromStdString(dataDir), nullptr);
    EngineHarness engine(dataDir, std::shared_ptr(engine::makeCredentialStore(secrets)));
    engine.send(SaveConfig{QStringLiteral("proxy_password"), QStringLiteral("diag-pw")});
    engine.send(RunDiagnostics{17800, false});
    const auto report = engine.posts().waitFor<DiagnosticsReport>();
    ASSERT_TRUE(report);
    const QString expected = QStringLiteral("Secrets: private file %1/secrets.json")
                                 .arg(QString::fromStdString(dataDir));
    EXPECT_TRUE(std::any_of(report->environment.cbegin(), report->environment.cend(),
                            [&](const QString& line) { return line.startsWith(expected); }))
        << report->environment.join('\n').toStdString();
}

TEST(StateSecretsTest, RecordsLoseTheirSecretsForTheFileAndGetThemBack) {
    const engine::SecretMembers members{.links = {"url", "proxyUrl"},
                                        .values = {"cookies", "headers", "byName"},
                                        .nestedLinks = "job",
                                        .nestedHeaderLists = {"headers"}};
    const engine::Json record = {
        {"id", "t1"},
        {"url", "https://me:pa55@files.test/a.bin?id=4&token=t0k#top"},
        {"proxyUrl", "http://proxy.test:3128"},
        {"cookies", "sid=c00kie"},
        {"headers", engine::Json::array({engine::Json::array({"X-Api-Key", "h3ader"}),
                                         engine::Json::array({"Accept", ""})})},
        {"byName", {{"Authorization", "Bearer b34rer"}}},
        {"job",
         {{"playlist", "https://cdn.test/p.m3u8?sig=s1g"},
          {"title", "plain"},
          {"headers", {"Cookie: pg=j0bc00kie", "Referer: https://page.test/?v=1"}}}}};
    engine::Json kept = record;
    const engine::Json secrets = engine::takeSecrets(kept, members);
    const std::string file = kept.dump();
    for (const char* secret : {"pa55", "t0k", "c00kie", "h3ader", "b34rer", "s1g", "page.test"})
        EXPECT_EQ(file.find(secret), std::string::npos) << secret << " in " << file;
    EXPECT_EQ(kept["job"]["headers"], engine::Json::array({"Cookie: ", "Referer: "}));
    EXPECT_EQ(kept["url"], "https://me@files.test/a.bin?id=4&token=#top");
    EXPECT_EQ(kept["proxyUrl"], "http://proxy.test:3128");
    EXPECT_EQ(kept["headers"][0], engine::Json::array({"X-Api-Key", ""}));
    EXPECT_FALSE(secrets.contains("proxyUrl"));

    engine::putSecrets(kept, secrets, members);
    EXPECT_EQ(kept, record);

    // A link changed since (another address) does not take the old one's secrets.
    engine::Json moved = record;
    engine::takeSecrets(moved, members);
    moved["url"] = "https://other.test/b.bin";
    engine::putSecrets(moved, secrets, members);
    EXPECT_EQ(moved["url"], "https://other.test/b.bin");
}

TEST(StateSecretsTest, OneStoreItemPerFileWrittenOnlyWhenItChanged) {
    struct CountingStore final : engine::CredentialStore {
        std::optional<QString> read(const QString& key) override { return memory.read(key); }
        void write(const QString& key, const QString& value) override {
            ++writes;
            memory.write(key, value);
        }
        void remove(const QString& key) override { memory.remove(key); }
        engine::MemoryCredentialStore memory;
        int writes = 0;
    } store;
    const engine::SecretMembers members{.values = {"cookies"}};
    engine::StateSecrets secrets(store, QStringLiteral("tasks"));
    ASSERT_EQ(secrets.load(), QString());
    for (int i = 0; i < 1000; ++i) {
        engine::Json record = {{"id", i}, {"cookies", "c=" + std::to_string(i)}};
        secrets.split(QString::number(i), record, members);
        EXPECT_TRUE(record["secretsKept"].get<bool>());
    }
    EXPECT_EQ(secrets.save(), QString());
    EXPECT_EQ(secrets.save(), QString());
    engine::Json same = {{"id", 7}, {"cookies", "c=7"}};
    secrets.split(QStringLiteral("7"), same, members);
    EXPECT_EQ(secrets.save(), QString());
    EXPECT_EQ(store.writes, 1);

    engine::StateSecrets again(store, QStringLiteral("tasks"));
    ASSERT_EQ(again.load(), QString());
    engine::Json read = {{"id", 7}, {"cookies", ""}, {"secretsKept", true}};
    EXPECT_TRUE(again.join(QStringLiteral("7"), read, members));
    EXPECT_EQ(read, (engine::Json{{"id", 7}, {"cookies", "c=7"}}));
    // Said to be kept, but the store answers without them: not used as if it had none.
    engine::Json lost = {{"id", 1001}, {"cookies", ""}, {"secretsKept", true}};
    EXPECT_FALSE(again.join(QStringLiteral("1001"), lost, members));
    EXPECT_FALSE(again.trouble().isEmpty());
}

TEST(StateSecretsTest, SecretsUnreadableAtLoadOutliveSavesOnceTheStoreAnswers) {
    LockedCredentialStore store;
    const engine::SecretMembers members{.values = {"cookies"}};
    {
        engine::StateSecrets secrets(store, QStringLiteral("tasks"));
        ASSERT_EQ(secrets.load(), QString());
        for (const char* id : {"kept", "deleted"}) {
            engine::Json record = {{"id", id}, {"cookies", std::string("c=") + id}};
            secrets.split(QString::fromLatin1(id), record, members);
        }
        ASSERT_EQ(secrets.save(), QString());
    }
    store.locked = true;
    engine::StateSecrets secrets(store, QStringLiteral("tasks"));
    EXPECT_EQ(secrets.load(), QStringLiteral("the keyring is locked"));
    engine::Json record = {{"id", "kept"}, {"cookies", ""}, {"secretsKept", true}};
    EXPECT_FALSE(secrets.join(QStringLiteral("kept"), record, members));
    secrets.forget(QStringLiteral("deleted"));
    store.locked = false;
    // Saved twice, as the file is, without what could not be read.
    for (int save = 0; save < 2; ++save) {
        engine::Json again = record;
        secrets.split(QStringLiteral("kept"), again, members);
        EXPECT_TRUE(again["secretsKept"].get<bool>());
        secrets.retain({QStringLiteral("kept")});
        EXPECT_EQ(secrets.save(), QString());
    }
    const engine::Json item =
        engine::Json::parse(store.values.value("tasks").toStdString(), nullptr, false);
    EXPECT_EQ(item, (engine::Json{{"kept", {{"cookies", "c=kept"}}}})) << item.dump();
}

TEST_F(EngineSecretsTest, FeedLinksAndCookiesLeaveTheRssFileAndComeBack) {
    RssSourceEntry source{};
    source.url = QStringLiteral("https://me:feedpw@feeds.test/rss?passkey=1&apikey=f33dkey");
    source.cookies = QStringLiteral("uid=7; pass=c00kiepass");
    source.name = QStringLiteral("Private");
    source.intervalMinutes = 30;
    {
        EngineHarness engine(dataDir, store);
        engine.send(CreateRssSource{source});
        ASSERT_TRUE(engine.posts().waitFor<AllRssSources>(
            [](const AllRssSources& all) { return all.sources.size() == 1; }));
    }
    const QByteArray file = readFile(dataDir + "/engine_rss.json");
    ASSERT_FALSE(file.isEmpty());
    for (const char* secret : {"feedpw", "f33dkey", "c00kiepass"})
        EXPECT_FALSE(file.contains(secret)) << secret << "\n" << file.toStdString();

    EngineHarness engine(dataDir, store);
    engine.send(RequestAllRssSources{});
    const auto all = engine.posts().waitFor<AllRssSources>(
        [](const AllRssSources& a) { return a.sources.size() == 1; });
    ASSERT_TRUE(all);
    EXPECT_EQ(all->sources.first().url, source.url);
    EXPECT_EQ(all->sources.first().cookies, source.cookies);
}

TEST_F(EngineSecretsTest, AFeedWhoseKeptCookiesCannotBeReadIsNotFetchedWithout) {
    TestHttpServer feeds;
    feeds.addFile("/rss", "<rss/>");
    RssSourceEntry source{};
    source.url = QString::fromStdString(feeds.url("/rss"));
    source.cookies = QStringLiteral("pass=c00kiepass");
    source.intervalMinutes = 30;
    QString id;
    {
        EngineHarness engine(dataDir, store);
        engine.send(CreateRssSource{source});
        const auto all = engine.posts().waitFor<AllRssSources>(
            [](const AllRssSources& a) { return a.sources.size() == 1; });
        ASSERT_TRUE(all);
        id = all->sources.first().id;
    }
    store->locked = true;
    EngineHarness engine(dataDir, store);
    const int before = feeds.requests();
    engine.send(RefreshRssSource{id});
    const auto all = engine.posts().waitFor<AllRssSources>([](const AllRssSources& a) {
        return a.sources.size() == 1 && !a.sources.first().lastError.isEmpty();
    });
    ASSERT_TRUE(all);
    EXPECT_TRUE(all->sources.first().lastError.contains("the keyring is locked"))
        << all->sources.first().lastError.toStdString();
    EXPECT_EQ(feeds.requests(), before);
}

TEST_F(EngineSecretsTest, AWebhookAddressWithATokenLeavesTheConfigurationFile) {
    const QString url = QStringLiteral("https://hooks.test/in?token=urlt0ken");
    const QString endpoints = QString::fromStdString(
        engine::Json::array({{{"id", "ep1"}, {"url", url.toStdString()}}}).dump());
    {
        EngineHarness engine(dataDir, store);
        engine.send(SaveConfig{QStringLiteral("webhook.endpoints"), endpoints});
        ASSERT_TRUE(requestConfig(engine));
    }
    EXPECT_FALSE(readFile(dataDir + "/engine_config.json").contains("urlt0ken"));
    EngineHarness engine(dataDir, store);
    const auto loaded = requestConfig(engine);
    ASSERT_TRUE(loaded);
    EXPECT_TRUE(configValue(*loaded, "webhook.endpoints")->contains(url));
}

// A task file of the previous version as that engine wrote it, with the store items it kept
// beside the file (a task's whole links, a login's password): while the store does not answer
// nothing is dropped and no request goes out; once it answers, everything moves into the tasks'
// one item, the file keeps none of it, the old items go, and both downloads go out whole.
TEST_F(EngineSecretsTest, ATaskFileOfThePreviousVersionGivesItsSecretsToTheStore) {
    TestHttpServer server;
    const std::string content = "private payload";
    for (const auto& [path, login] :
         {std::pair{"/link.bin", "bob:link-s3cret"}, std::pair{"/login.bin", "bob:login-s3cret"}}) {
        TestHttpServer::Resource resource;
        resource.content = std::make_shared<const std::string>(content);
        resource.authorization = "Basic " + QByteArray(login).toBase64().toStdString();
        server.add(path, resource);
    }
    const QString saveDir = root.path() + QStringLiteral("/out");
    const QString host = QStringLiteral("127.0.0.1:%1").arg(server.port());
    auto fixture = [&](const char* name) {
        return QString::fromUtf8(readFile(std::string(VELMORA_ENGINE_FIXTURES "/") + name))
            .replace(QStringLiteral("@SAVE_DIR@"), saveDir)
            .replace(QStringLiteral("@HOST@"), host)
            .toStdString();
    };
    engine::ensurePrivateDir(dataDir);
    engine::writeFileAtomically(dataDir + "/engine_tasks.json", fixture("engine_tasks_v2.json"));
    const engine::Json items = engine::Json::parse(fixture("engine_tasks_v2_store.json"));
    ASSERT_EQ(items.size(), 2u);
    for (const auto& [key, value] : items.items())
        store->values.insert(QString::fromStdString(key), QString::fromStdString(value));
    const char* secrets[] = {"link-s3cret",   "token-s3cret", "cookie-s3cret",
                             "header-s3cret", "login-s3cret", "cookie2-s3cret"};

    auto startBoth = [&](EngineHarness& engine) {
        engine.send(RequestAllTasks{});
        const auto all = engine.posts().waitFor<AllTasks>();
        EXPECT_TRUE(all && all->tasks.size() == 2);
        std::vector<std::optional<TaskProgress>> ends;
        for (const auto& task : all ? all->tasks : QList<TaskInfo>{}) {
            engine.send(ControlTask{task.id, 1});
            ends.push_back(engine.waitFinished(task.id));
        }
        return ends;
    };
    store->locked = true;
    {
        EngineHarness engine(dataDir, store);
        for (const auto& end : startBoth(engine)) {
            ASSERT_TRUE(end);
            EXPECT_EQ(end->status, kError);
            EXPECT_TRUE(end->errorMessage.endsWith(QStringLiteral(": the keyring is locked")))
                << end->errorMessage.toStdString();
        }
    }
    EXPECT_EQ(server.requests(), 0);
    store->locked = false;
    const engine::Json unchanged = engine::Json::parse(readFile(dataDir + "/engine_tasks.json"));
    EXPECT_EQ(unchanged["version"], 2);
    for (const auto& [key, value] : items.items())
        EXPECT_TRUE(store->values.contains(QString::fromStdString(key))) << key;

    {
        EngineHarness engine(dataDir, store);
        for (const auto& end : startBoth(engine)) {
            ASSERT_TRUE(end);
            EXPECT_EQ(end->status, kCompleted) << end->errorMessage.toStdString();
        }
    }
    for (const auto& request : server.received()) {
        SCOPED_TRACE(request.head);
        EXPECT_NE(TestHttpServer::headerValue(request.head, "cookie").find("-s3cret"),
                  std::string::npos);
        if (request.target.rfind("/link.bin", 0) == 0) {
            EXPECT_EQ(TestHttpServer::headerValue(request.head, "x-api-key"), "header-s3cret");
            EXPECT_NE(request.target.find("token=token-s3cret"), std::string::npos);
        }
    }
    const QByteArray file = readFile(dataDir + "/engine_tasks.json");
    for (const char* secret : secrets)
        EXPECT_FALSE(file.contains(secret)) << secret << "\n" << file.toStdString();
    EXPECT_TRUE(file.contains("X-Api-Key"));
    EXPECT_EQ(engine::Json::parse(file.toStdString())["version"], engine::kTaskFileVersion);
    for (const auto& [key, value] : items.items())
        EXPECT_FALSE(store->values.contains(QString::fromStdString(key))) << key;
    const QString item = store->values.value(QStringLiteral("tasks"));
    for (const char* secret : secrets)
        EXPECT_TRUE(item.contains(secret)) << secret << "\n" << item.toStdString();
}

}  // namespace
}  // namespace velmora::test
