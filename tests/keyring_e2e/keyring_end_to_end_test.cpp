// The secrets of a session against a real keyring: gnome-keyring-daemon, unlocked, on a private
// session bus of the test's own (nothing activatable on it), and without one. A session sets every
// secret, downloads with cookies, a header, a login and a link's token, and (without a keyring)
// pairs with another device; after a restart all of it still works, and no file but the keyring
// or the private secrets file holds a secret. Each run of the application is a child process of
// the test, as after a restart: the session bus, QtKeychain's back end and libsecret's connection
// are made once per process. Time bound: each case ends in well under a minute; the test's limit
// is 180 s.
#include "bindings/messages.h"
#include "platform/credential_store.h"
#include "store/credentials.h"
#include "support/engine_harness.h"
#include "support/http_server.h"
#include "support/loopback_listener.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QMessageAuthenticationCode>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>
#include <thread>

namespace velmora::test {
namespace {

using namespace std::chrono_literals;

// The secrets of one session, each text found nowhere else.
const QString kProxyPassword = QStringLiteral("proxy-pw-7c1e9a");
const QString kApiToken = QStringLiteral("0f3c5e7a9b1d2f4a6c8e0a2b4d6f8a1c");
const QString kSignSecret = QStringLiteral("vlmsk_5b7d9f1a3c5e7b9d1f3a5c7e9b1d3f5a");
const QString kHeaderValue = QStringLiteral("Bearer hook-hdr-4e6a8c");
const QString kSitePassword = QStringLiteral("site-pass-2d4f6b");
const QString kCloudToken = QStringLiteral("cloud-at-8b0d2f4a");
const QString kFeedPassword = QStringLiteral("feed-pw-6a8c0e");
const QString kFeedKey = QStringLiteral("feed-key-1b3d5f");
const QString kFeedCookie = QStringLiteral("feed-cookie-9e7c5a");
const QString kTaskPassword = QStringLiteral("dl-pass-3f5b7d");
const QString kTaskToken = QStringLiteral("dl-token-8a0c2e");
const QString kTaskCookie = QStringLiteral("dl-cookie-4c6e8a");
const QString kTaskHeader = QStringLiteral("dl-header-0e2a4c");
const std::string kTaskContent = "the private download's bytes";

// A private feed: a password in its link, a key in its query, a cookie; fetched from a port
// that answers nothing, so its failures go to the log as well.
QString feedLink() {
    return QStringLiteral("http://me:%1@127.0.0.1:9/rss?apikey=%2").arg(kFeedPassword, kFeedKey);
}

QString endpointsJson(const QString& url) {
    const engine::Json list =
        engine::Json::array({{{"id", "ep1"},
                              {"name", "Receiver"},
                              {"preset", "custom"},
                              {"url", url.toStdString()},
                              {"enabled", true},
                              {"events", {"task.completed"}},
                              {"queueId", ""},
                              {"headers", {{"Authorization", kHeaderValue.toStdString()}}},
                              {"bodyTemplate", ""},
                              {"signSecret", kSignSecret.toStdString()},
                              {"allowHttp", true},
                              {"useProxy", false}}});
    return QString::fromStdString(list.dump());
}

// The secrets file holds no secret value (the names of what the keyring holds may stay).
bool fileHoldsNoSecret(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return true;
    const engine::Json root = engine::Json::parse(f.readAll().toStdString(), nullptr, false);
    const auto secrets = root.is_object() ? root.find("secrets") : root.end();
    return secrets != root.end() && secrets->is_object() && secrets->empty();
}

bool spinUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(5);
    }
    return true;
}

// A private download on the test's file server: a token in its link, a cookie, a header and the
// password of its HTTP login (given as the task's login, or inside the link).
bindings::CreateTask privateDownload(const QString& files, bool passwordInLink) {
    bindings::CreateTask create{};
    QString link = files + QStringLiteral("/private.bin?token=") + kTaskToken;
    if (passwordInLink) {
        link.replace(QStringLiteral("http://"), QStringLiteral("http://dl:%1@").arg(kTaskPassword));
    } else {
        create.httpUser = QStringLiteral("dl");
        create.httpPassword = kTaskPassword;
    }
    create.url = link;
    create.saveDir = qEnvironmentVariable("VELMORA_PHASE_SAVE");
    create.fileName = passwordInLink ? QStringLiteral("later.bin") : QStringLiteral("now.bin");
    create.cookies = QStringLiteral("sid=") + kTaskCookie;
    create.extraHeaders.insert(QStringLiteral("X-Api-Key"), kTaskHeader);
    create.startPaused = passwordInLink;
    return create;
}

bindings::LinkCommand linkCommand(const char* kind) {
    bindings::LinkCommand c{};
    c.command = QString::fromLatin1(kind);
    return c;
}

// The first link event after `from` of `kind`, or an error answering `command`.
std::optional<bindings::LinkEvent> linkAnswer(EngineHarness& engine, size_t from, const char* kind,
                                              const char* command) {
    return engine.posts().waitFor<bindings::LinkEvent>(
        [&](const bindings::LinkEvent& e) {
            return e.kind == QLatin1String(kind) ||
                   (e.kind == QLatin1String("error") && e.command == QLatin1String(command));
        },
        kWait, from);
}

// ---- one run of the application (the child) -------------------------------------------------

// "write": the user sets every secret; "read": a later start finds them and signs a delivery;
// "wait-for-keyring": writes, says so, then waits until a keyring that appears takes the file's
// secrets. What it learns goes to the file named by VELMORA_PHASE_OUT.
int runPhase(const QString& phase) {
    const QString dataDir = qEnvironmentVariable("VELMORA_DATA_DIR");
    const QString out = qEnvironmentVariable("VELMORA_PHASE_OUT");
    const QString hook = qEnvironmentVariable("VELMORA_PHASE_HOOK");
    const QString files = qEnvironmentVariable("VELMORA_PHASE_FILES");
    engine::Json report = engine::Json::object();
    auto fail = [&](const std::string& why) {
        report["failure"] = why;
        QFile f(out);
        f.open(QIODevice::WriteOnly);
        f.write(QByteArray::fromStdString(report.dump()));
        return 1;
    };

    std::shared_ptr<engine::CredentialStore> store(engine::makeSystemCredentialStore());
    auto harness =
        std::make_unique<EngineHarness>(dataDir.toStdString(), store, false, std::nullopt,
                                        [](engine::EngineOptions& o) { o.link = true; });
    EngineHarness& engine = *harness;
    if (phase == QLatin1String("keyring-gone")) {
        // The key is in a keyring that is not running: pairing says so, and no key is made.
        bindings::LinkCommand generate{};
        generate.command = QStringLiteral("generateCode");
        engine.send(generate);
        const auto error = engine.posts().waitFor<bindings::LinkEvent>(
            [](const bindings::LinkEvent& e) { return e.kind == QLatin1String("error"); });
        report["pairingError"] = error ? error->error.toStdString() : std::string();
        report["fingerprint"] = engine.engine().link().fingerprint().toStdString();
        harness.reset();
        QFile f(out);
        f.open(QIODevice::WriteOnly);
        f.write(QByteArray::fromStdString(report.dump()));
        return 0;
    }
    if (!engine.posts().waitUntil([&] { return !engine.engine().link().fingerprint().isEmpty(); }))
        return fail("no link identity");
    report["fingerprint"] = engine.engine().link().fingerprint().toStdString();
    CredentialStore& client = CredentialStore::instance();

    auto requestConfig = [&] {
        const size_t from = engine.posts().count();
        engine.send(bindings::RequestConfig{});
        return engine.posts().waitFor<bindings::ConfigLoaded>({}, kWait, from);
    };
    if (phase != QLatin1String("read")) {
        for (const auto& [key, value] :
             {std::pair{"proxy_host", QStringLiteral("127.0.0.1")},
              std::pair{"proxy_username", QStringLiteral("me")},
              std::pair{"proxy_password", kProxyPassword},
              std::pair{"local_server_token", kApiToken},
              std::pair{
                  "site_auth_credentials",
                  QStringLiteral(R"({"files.test":{"user":"u","pass":"%1"}})").arg(kSitePassword)},
              std::pair{"webhook.endpoints", endpointsJson(hook)}}) {
            engine.send(bindings::SaveConfig{QString::fromLatin1(key), value});
        }
        if (!requestConfig())
            return fail("no configuration");
        bindings::RssSourceEntry feed{};
        feed.url = feedLink();
        feed.name = QStringLiteral("Private");
        feed.enabled = true;
        feed.intervalMinutes = 60;
        feed.cookies = QStringLiteral("pass=") + kFeedCookie;
        engine.send(bindings::CreateRssSource{feed});
        const auto feeds = engine.posts().waitFor<bindings::AllRssSources>(
            [](const bindings::AllRssSources& all) { return !all.sources.isEmpty(); });
        if (!feeds)
            return fail("the feed was not made");
        engine.send(bindings::RefreshRssSource{feeds->sources.first().id});
        if (!engine.posts().waitFor<bindings::AllRssSources>(
                [](const bindings::AllRssSources& all) {
                    return !all.sources.isEmpty() && !all.sources.first().lastError.isEmpty();
                }))
            return fail("the feed was not fetched");
        bool written = false;
        QString error;
        client.write(QStringLiteral("cloud_access_token"), kCloudToken, [&](const QString& e) {
            error = e;
            written = true;
        });
        if (!spinUntil([&] { return written; }, 20s) || !error.isEmpty())
            return fail("the cloud token was not kept: " + error.toStdString());
        // One download now, one left for the next start.
        const auto done = engine.waitFinished(engine.createTask(privateDownload(files, false)));
        if (!done || done->status != kCompleted)
            return fail("the private download failed: " +
                        (done ? done->errorMessage.toStdString() : std::string("no answer")));
        if (engine.createTask(privateDownload(files, true)).isEmpty())
            return fail("the second download was not made");
        // Paired with the test's peer under the code it showed; the peer's user approves there.
        if (const QString code = qEnvironmentVariable("VELMORA_PHASE_PEER_CODE"); !code.isEmpty()) {
            bindings::LinkCommand begin = linkCommand("beginPairing");
            begin.host = QStringLiteral("127.0.0.1");
            begin.port = qEnvironmentVariableIntValue("VELMORA_PHASE_PEER_PORT");
            begin.code = code;
            const size_t from = engine.posts().count();
            engine.send(begin);
            const auto challenge = linkAnswer(engine, from, "pairingChallenge", "beginPairing");
            if (!challenge || challenge->kind != QLatin1String("pairingChallenge"))
                return fail("no pairing: " + (challenge ? challenge->error.toStdString() : ""));
            bindings::LinkCommand confirm = linkCommand("confirmPairing");
            confirm.token = challenge->token;
            confirm.accept = true;
            engine.send(confirm);
            if (!linkAnswer(engine, from, "paired", "confirmPairing"))
                return fail("not paired");
        }
    } else {
        const auto loaded = requestConfig();
        if (!loaded)
            return fail("no configuration");
        for (const char* key : {"proxy_password", "local_server_token", "site_auth_credentials",
                                "webhook.endpoints"}) {
            report["config"][key] =
                configValue(*loaded, QString::fromLatin1(key)).value_or(QString()).toStdString();
        }
        std::optional<SecretRead> read;
        client.read(QStringLiteral("cloud_access_token"), [&](const SecretRead& r) { read = r; });
        if (!spinUntil([&] { return read.has_value(); }, 20s))
            return fail("the cloud token was not read");
        report["cloud"] = read->value.value_or(QStringLiteral("<none>")).toStdString();
        engine.send(bindings::RequestAllRssSources{});
        const auto feeds = engine.posts().waitFor<bindings::AllRssSources>(
            [](const bindings::AllRssSources& all) { return !all.sources.isEmpty(); });
        if (!feeds)
            return fail("no feeds");
        report["feed"] = {{"url", feeds->sources.first().url.toStdString()},
                          {"cookies", feeds->sources.first().cookies.toStdString()}};
        // A delivery of the kept endpoint, signed with the kept secret.
        const size_t from = engine.posts().count();
        engine.send(bindings::SimulateWebhookEvent{});
        if (!engine.posts().waitFor<bindings::WebhookDeliveriesDelta>({}, kWait, from))
            return fail("no delivery");
        // The peer paired before the restart still takes a link from this device.
        if (const QString peer = qEnvironmentVariable("VELMORA_PHASE_PEER_FP"); !peer.isEmpty()) {
            bindings::LinkCommand dispatch = linkCommand("dispatch");
            dispatch.fingerprint = peer;
            dispatch.sessionId = QStringLiteral("after-restart");
            dispatch.url = files + QStringLiteral("/public.bin");
            const size_t from = engine.posts().count();
            engine.send(dispatch);
            const auto answer = linkAnswer(engine, from, "dispatched", "dispatch");
            report["dispatch"] = !answer ? std::string("no answer")
                                 : answer->kind == QLatin1String("dispatched")
                                     ? std::string("dispatched")
                                     : answer->error.toStdString();
        }
        // The download left for this start goes out with its kept secrets.
        engine.send(bindings::RequestAllTasks{});
        const auto later = engine.posts().waitFor<bindings::AllTasks>(
            [](const bindings::AllTasks& all) { return all.tasks.size() == 2; });
        if (!later)
            return fail("the tasks were not read");
        for (const auto& task : later->tasks) {
            if (task.fileName != QLatin1String("later.bin"))
                continue;
            engine.send(bindings::ControlTask{task.id, 1});
            const auto done = engine.waitFinished(task.id);
            report["later"] = done ? (done->status == kCompleted ? std::string("completed")
                                                                 : done->errorMessage.toStdString())
                                   : std::string("no answer");
        }
    }
    const size_t from = engine.posts().count();
    engine.send(bindings::RunDiagnostics{17800, false});
    const auto diagnostics = engine.posts().waitFor<bindings::DiagnosticsReport>({}, kWait, from);
    if (!diagnostics)
        return fail("no diagnostics");
    for (const QString& line : diagnostics->environment) {
        if (line.startsWith(QLatin1String("Secrets:")))
            report["secrets"] = line.toStdString();
    }
    if (phase == QLatin1String("wait-for-keyring")) {
        QFile(out + QStringLiteral(".written")).open(QIODevice::WriteOnly);
        const QString file = dataDir + QStringLiteral("/secrets.json");
        if (!spinUntil([&] { return fileHoldsNoSecret(file); }, 60s))
            return fail("the file's secrets did not move into the keyring");
    }
    harness.reset();
    QFile f(out);
    if (!f.open(QIODevice::WriteOnly))
        return 1;
    f.write(QByteArray::fromStdString(report.dump()));
    return 0;
}

// ---- the session (the test) ------------------------------------------------------------------

class KeyringSession : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* tool : {"dbus-daemon", "gnome-keyring-daemon", "secret-tool"}) {
            if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty())
                GTEST_SKIP() << tool << " is not installed (scripts/setup installs it)";
        }
        QDir().mkpath(home.filePath("run"));
        ::chmod(QFile::encodeName(home.filePath("run")).constData(), 0700);
        startBus();
        hook.addStatus("/hook", 200);
        TestHttpServer::Resource download;
        download.content = std::make_shared<const std::string>(kTaskContent);
        download.authorization =
            "Basic " + QByteArray("dl:" + kTaskPassword.toUtf8()).toBase64().toStdString();
        files.add("/private.bin", download);
        files.addFile("/public.bin", kTaskContent);
        // The application's link on a port of its own.
        writeEngineConfig(dataDir().toStdString(),
                          {{"local_server_port", std::to_string(freeLoopbackPort())}});
    }
    void TearDown() override {
        for (QProcess* p : {&keyring, &bus}) {
            if (p->state() != QProcess::NotRunning) {
                p->terminate();
                if (!p->waitForFinished(5000))
                    p->kill();
                p->waitForFinished(5000);
            }
        }
    }

    QString dataDir() const { return home.filePath("data/velmora"); }

    QProcessEnvironment environment() const {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("HOME", home.path());
        env.insert("XDG_RUNTIME_DIR", home.filePath("run"));
        env.insert("XDG_DATA_HOME", home.filePath("share"));
        env.insert("XDG_CONFIG_HOME", home.filePath("config"));
        env.insert("VELMORA_DATA_DIR", dataDir());
        env.insert("DBUS_SESSION_BUS_ADDRESS", address);
        env.remove("DISPLAY");
        env.remove("WAYLAND_DISPLAY");
        return env;
    }

    // A session bus on which nothing can be started: no keyring unless the test starts one.
    void startBus() {
        const QString config = home.filePath("bus.conf");
        QFile f(config);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(
            QStringLiteral(
                R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-BUS Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=%1</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)")
                .arg(home.filePath("run"))
                .toUtf8());
        f.close();
        bus.start("dbus-daemon", {"--config-file=" + config, "--nofork", "--print-address=1"});
        ASSERT_TRUE(bus.waitForStarted(10000));
        ASSERT_TRUE(spinUntil([&] { return bus.canReadLine(); }, 10s));
        address = QString::fromUtf8(bus.readLine()).trimmed();
        ASSERT_FALSE(address.isEmpty());
    }

    void startKeyring() {
        keyring.setProcessEnvironment(environment());
        keyring.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        keyring.start("gnome-keyring-daemon", {"--foreground", "--unlock", "--components=secrets"});
        ASSERT_TRUE(keyring.waitForStarted(10000));
        keyring.write("keyring-e2e");
        keyring.closeWriteChannel();
        QDBusConnection probe = QDBusConnection::connectToBus(address, "keyring-e2e-probe");
        ASSERT_TRUE(probe.isConnected());
        EXPECT_TRUE(spinUntil(
            [&] {
                return probe.interface()->isServiceRegistered("org.freedesktop.secrets").value();
            },
            20s));
        QDBusConnection::disconnectFromBus("keyring-e2e-probe");
    }

    // Runs one phase as a child process; returns what it reported.
    engine::Json runPhase(const QString& phase, std::function<void()> whileRunning = {}) {
        const QString out = reports.filePath("phase-" + phase + ".json");
        QFile::remove(out);
        QProcess child;
        QProcessEnvironment env = environment();
        env.insert("VELMORA_PHASE", phase);
        env.insert("VELMORA_PHASE_OUT", out);
        env.insert("VELMORA_PHASE_HOOK", QString::fromStdString(hook.url("/hook")));
        env.insert("VELMORA_PHASE_FILES", QString::fromStdString(files.url("")));
        env.insert("VELMORA_PHASE_SAVE", home.filePath("Downloads"));
        if (peer) {
            if (phase == QLatin1String("write")) {
                env.insert("VELMORA_PHASE_PEER_PORT", QString::number(peer->port));
                env.insert("VELMORA_PHASE_PEER_CODE", peerCode());
            } else {
                env.insert("VELMORA_PHASE_PEER_FP", peer->fingerprint);
            }
        }
        child.setProcessEnvironment(env);
        child.setProcessChannelMode(QProcess::ForwardedChannels);
        child.start(QCoreApplication::applicationFilePath(), {"--phase"});
        EXPECT_TRUE(child.waitForStarted(10000));
        if (whileRunning) {
            EXPECT_TRUE(spinUntil([&] { return QFile::exists(out + ".written"); }, 60s));
            whileRunning();
        }
        EXPECT_TRUE(child.waitForFinished(120000));
        QFile f(out);
        EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << "phase " << phase.toStdString();
        const engine::Json report = engine::Json::parse(f.readAll().toStdString(), nullptr, false);
        EXPECT_FALSE(report.contains("failure")) << report.dump();
        EXPECT_EQ(child.exitCode(), 0) << phase.toStdString();
        return report;
    }

    // Another device with the link on (its own data folder, outside the home folder), whose
    // user approves the pairing the application asks for.
    struct Peer {
        QTemporaryDir dir;
        int port = freeLoopbackPort();
        std::unique_ptr<EngineHarness> harness;
        QString fingerprint;
        std::thread approver;
        ~Peer() {
            if (approver.joinable())
                approver.join();
        }
    };
    void startPeer() {
        peer = std::make_unique<Peer>();
        const std::string data = peer->dir.path().toStdString() + "/data";
        writeEngineConfig(data, {{"local_server_port", std::to_string(peer->port)},
                                 {"default_save_dir", peer->dir.path().toStdString()}});
        peer->harness = std::make_unique<EngineHarness>(
            data, nullptr, false, std::nullopt, [](engine::EngineOptions& o) { o.link = true; });
        ASSERT_TRUE(peer->harness->posts().waitUntil(
            [&] { return peer->harness->engine().link().listenPort() == peer->port; }));
        peer->fingerprint = peer->harness->engine().link().fingerprint();
    }
    QString peerCode() {
        EngineHarness& other = *peer->harness;
        const size_t from = other.posts().count();
        other.send(linkCommand("generateCode"));
        const auto code = linkAnswer(other, from, "code", "generateCode");
        EXPECT_TRUE(code && !code->code.isEmpty());
        peer->approver = std::thread([&other, from] {
            const auto incoming = linkAnswer(other, from, "incomingPairing", "approveIncoming");
            if (!incoming || incoming->kind != QLatin1String("incomingPairing"))
                return;
            bindings::LinkCommand approve = linkCommand("approveIncoming");
            approve.sessionId = incoming->sessionId;
            approve.accept = true;
            other.send(approve);
        });
        return code ? code->code : QString();
    }

    // The item as QtKeychain keeps it, read by another client of the keyring.
    QString inKeyring(const QString& service, const QString& key) {
        QProcess tool;
        tool.setProcessEnvironment(environment());
        tool.start("secret-tool", {"lookup", "user", key, "server", service, "type", "plaintext"});
        tool.waitForFinished(20000);
        return QString::fromUtf8(tool.readAllStandardOutput());
    }

    // Every file under the home folder (the data folder is inside) that holds `secret`.
    QStringList filesHolding(const QString& secret) const {
        QStringList found;
        QDirIterator it(home.path(), QDir::Files | QDir::Hidden | QDir::System,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            QFile f(path);
            if (f.open(QIODevice::ReadOnly) && f.readAll().contains(secret.toUtf8()))
                found << QDir(home.path()).relativeFilePath(path);
        }
        return found;
    }

    void expectTheReadPhaseFindsEverything(const engine::Json& written) {
        const engine::Json read = runPhase("read");
        EXPECT_EQ(read.value("fingerprint", ""), written.value("fingerprint", "x"))
            << "the pairing key was made anew";
        const engine::Json& config = read["config"];
        EXPECT_EQ(config.value("proxy_password", ""), kProxyPassword.toStdString());
        EXPECT_EQ(config.value("local_server_token", ""), kApiToken.toStdString());
        EXPECT_NE(config.value("site_auth_credentials", "").find(kSitePassword.toStdString()),
                  std::string::npos);
        const std::string endpoints = config.value("webhook.endpoints", "");
        EXPECT_NE(endpoints.find(kSignSecret.toStdString()), std::string::npos);
        EXPECT_NE(endpoints.find(kHeaderValue.toStdString()), std::string::npos);
        EXPECT_EQ(read.value("cloud", ""), kCloudToken.toStdString());
        EXPECT_EQ(read["feed"].value("url", ""), feedLink().toStdString());
        EXPECT_EQ(read["feed"].value("cookies", ""), "pass=" + kFeedCookie.toStdString());

        // Every delivery (the simulated one, those of the downloads) went out signed with the
        // kept secret, with the kept header.
        const auto received = hook.received();
        ASSERT_GE(received.size(), 1u);
        for (const auto& delivery : received) {
            EXPECT_EQ(TestHttpServer::headerValue(delivery.head, "authorization"),
                      kHeaderValue.toStdString());
            const std::string signature =
                TestHttpServer::headerValue(delivery.head, "x-velmora-signature");
            const auto comma = signature.find(',');
            ASSERT_NE(comma, std::string::npos) << delivery.head;
            const QByteArray mac = QMessageAuthenticationCode::hash(
                QByteArray::fromStdString(signature.substr(2, comma - 2) + "." + delivery.body),
                kSignSecret.toUtf8(), QCryptographicHash::Sha256);
            EXPECT_EQ(signature.substr(comma + 4), mac.toHex().toStdString());
        }

        if (peer) {
            EXPECT_EQ(read.value("dispatch", ""), "dispatched");
            EXPECT_TRUE(peer->harness->posts().waitUntil([&] {
                return QFileInfo::exists(peer->dir.filePath("public.bin"));
            })) << "the peer did not download the link";
        }

        // Both downloads, the one of the first start and the one of this, asked with every
        // secret of theirs.
        EXPECT_EQ(read.value("later", ""), "completed");
        const std::string login =
            "Basic " + QByteArray("dl:" + kTaskPassword.toUtf8()).toBase64().toStdString();
        // (A login given as the task's asks the server which scheme it takes: its first request
        // of each connection goes without.)
        int authorized = 0;
        for (const auto& request : files.received()) {
            if (request.target == "/public.bin")
                continue;  // the peer's
            const std::string& head = request.head;
            EXPECT_EQ(TestHttpServer::headerValue(head, "cookie"),
                      "sid=" + kTaskCookie.toStdString())
                << head;
            EXPECT_EQ(TestHttpServer::headerValue(head, "x-api-key"), kTaskHeader.toStdString())
                << head;
            EXPECT_NE(request.target.find("token=" + kTaskToken.toStdString()), std::string::npos)
                << request.target;
            authorized += TestHttpServer::headerValue(head, "authorization") == login ? 1 : 0;
        }
        EXPECT_GE(authorized, 2);
        for (const char* name : {"now.bin", "later.bin"}) {
            QFile file(home.filePath(QStringLiteral("Downloads/") + QLatin1String(name)));
            ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << name;
            EXPECT_EQ(file.readAll().toStdString(), kTaskContent);
        }
    }

    QTemporaryDir home;
    QTemporaryDir reports;  // outside the home folder, which is searched for secrets
    QString address;
    QProcess bus;
    QProcess keyring;
    TestHttpServer hook;
    TestHttpServer files;  // the private downloads
    std::unique_ptr<Peer> peer;
};

const QStringList& allSecrets() {
    static const QStringList secrets = {kProxyPassword, kApiToken,     kSignSecret,   kHeaderValue,
                                        kSitePassword,  kCloudToken,   kFeedPassword, kFeedKey,
                                        kFeedCookie,    kTaskPassword, kTaskToken,    kTaskCookie,
                                        kTaskHeader};
    return secrets;
}

TEST_F(KeyringSession, SecretsLiveInTheKeyringAndInNoFile) {
    startKeyring();
    const engine::Json written = runPhase("write");
    EXPECT_NE(written.value("secrets", "").find("system keyring"), std::string::npos)
        << written.dump();
    expectTheReadPhaseFindsEverything(written);

    EXPECT_EQ(inKeyring("velmora-engine", "config.proxy_password"), kProxyPassword);
    EXPECT_EQ(inKeyring("velmora-engine", "config.local_server_token"), kApiToken);
    EXPECT_EQ(inKeyring("velmora-engine", "webhook.signSecret.ep1"), kSignSecret);
    EXPECT_EQ(inKeyring("velmora", "cloud_access_token"), kCloudToken);
    const QString pem = inKeyring("velmora-engine", "link_identity_key");
    EXPECT_TRUE(pem.startsWith("-----BEGIN PRIVATE KEY-----")) << pem.toStdString();
    EXPECT_TRUE(fileHoldsNoSecret(dataDir() + "/secrets.json"));
    for (const QString& secret : allSecrets() + QStringList{pem.section('\n', 1, 1)})
        EXPECT_EQ(filesHolding(secret).join(u' ').toStdString(), "") << secret.toStdString();
}

TEST_F(KeyringSession, WithoutAKeyringSecretsSurviveInThePrivateFileAlone) {
    startPeer();
    const engine::Json written = runPhase("write");
    EXPECT_NE(written.value("secrets", "").find("no system keyring found"), std::string::npos)
        << written.dump();
    expectTheReadPhaseFindsEverything(written);

    const QString file = dataDir() + "/secrets.json";
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(file).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(QFile::encodeName(dataDir()).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    for (const QString& secret : allSecrets())
        EXPECT_EQ(filesHolding(secret).join(u' ').toStdString(), "data/velmora/secrets.json")
            << secret.toStdString();
}

TEST_F(KeyringSession, AKeyringThatAppearsWhileRunningTakesTheSecrets) {
    const engine::Json written = runPhase("wait-for-keyring", [&] { startKeyring(); });
    EXPECT_NE(written.value("secrets", "").find("no system keyring found"), std::string::npos)
        << written.dump();
    EXPECT_TRUE(fileHoldsNoSecret(dataDir() + "/secrets.json"));
    EXPECT_EQ(inKeyring("velmora-engine", "config.proxy_password"), kProxyPassword);
    EXPECT_EQ(inKeyring("velmora", "cloud_access_token"), kCloudToken);
    for (const QString& secret : allSecrets())
        EXPECT_EQ(filesHolding(secret).join(u' ').toStdString(), "") << secret.toStdString();
    expectTheReadPhaseFindsEverything(written);
}

TEST_F(KeyringSession, AKeyringThatIsGoneLeavesItsSecretsAloneAndPairingSaysWhy) {
    startKeyring();
    const engine::Json written = runPhase("write");
    keyring.terminate();
    ASSERT_TRUE(keyring.waitForFinished(10000));
    const engine::Json gone = runPhase("keyring-gone");
    EXPECT_EQ(gone.value("fingerprint", "x"), "");
    EXPECT_NE(gone.value("pairingError", "").find("kept in the system keyring"), std::string::npos)
        << gone.dump();
    // Back with the keyring, the same key: the paired devices still know this one.
    startKeyring();
    expectTheReadPhaseFindsEverything(written);
}

}  // namespace
}  // namespace velmora::test

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc >= 2 && std::strcmp(argv[1], "--phase") == 0)
        return velmora::test::runPhase(qEnvironmentVariable("VELMORA_PHASE"));
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
