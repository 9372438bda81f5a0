// Plugins in the engine: packages are checked before anything is placed, nothing lands outside
// the plugins folder, secrets stay out of files, a developer's folder survives its uninstall, and
// the market is read only from its configured loopback address.
#include "archive_writer.h"
#include "plugins/plugins.h"
#include "scoped_env.h"
#include "support/engine_harness.h"
#include "support/http_server.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <set>

namespace velmora::test {
namespace {

using namespace bindings;
using updater::testing::buildZip;
using updater::testing::ZipItem;

// The extra text goes in as it is, between version and permissions, so it must be whole members
// followed by a comma, or empty. The id isn't escaped or checked either, which lets a test write a
// bad one such as "../x".
std::string manifestText(const std::string& id, const std::string& extra = {}) {
    return R"({"id":")" + id + R"(","name":"Sample","version":"1.2.0",)" + extra +
           R"("permissions":["network"]})";
}

// Made to be passed as the extra text above, hence the comma at its end. It has one required
// password and one choice with a default, and names three tools, of which the install test
// supplies only ffmpeg.
constexpr char kSettings[] =
    R"("requires":["ffmpeg","ytdlp","velmora-no-such-tool"],)"
    R"("settings":[{"key":"token","label":"Token","control":"password","required":true},)"
    R"({"key":"mode","control":"select","options":[{"value":"fast","label":"Fast"}],)"
    R"("defaultValue":"fast"}],)";

QByteArray zipOf(const std::vector<ZipItem>& items) {
    return QByteArray::fromStdString(buildZip(items));
}

// Every file below `root`, with `skip` left out (the engine's own state files).
std::set<QString> filesBelow(const QString& root, const QString& skip = {}) {
    std::set<QString> out;
    // Hidden entries are included so that a leftover folder with a dot name is noticed, and
    // folders are listed as well as files, so even an empty one counts.
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        // Leaves out only what lies directly in the skipped folder. With data skipped,
        // data/plugins.json is ignored, but data/plugins/x/main.js is still listed, and so is data
        // itself, whose parent is the root.
        if (skip.isEmpty() || QFileInfo(path).absolutePath() != skip)
            out.insert(path);
    }
    return out;
}

// Holds the data folder and a folder beside it that no install may touch.
struct PluginFixture {
    // First, because the paths below are built from it; the whole tree is deleted with the
    // fixture, so an engine using it has to be declared after the fixture.
    QTemporaryDir root;
    QString data = root.path() + QStringLiteral("/data");
    QString outside = root.path() + QStringLiteral("/outside");
    QString plugins = data + QStringLiteral("/plugins");

    // The plugins folder is left for the engine to make. Listing it works either way, since a
    // folder that doesn't exist yields no entries.
    PluginFixture() {
        QDir().mkpath(outside);
        QDir().mkpath(data);
    }

    // Places a file below the outside folder, making parent folders as needed, and returns its
    // full path, from which callers take the folder to install. The file is closed on return, so
    // its text is written by then.
    QString write(const QString& relative, const std::string& text) const {
        const QString path = outside + u'/' + relative;
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text.data(), static_cast<qint64>(text.size()));
        return path;
    }
};

// Finds the first result of the operation at or after the position, whether it succeeded or
// failed, so callers check success themselves. Position 0 searches the whole log and fits only
// while the operation has run once in this engine.
std::optional<PluginOpResult> waitOp(EngineHarness& engine, const QString& op, size_t from) {
    return engine.posts().waitFor<PluginOpResult>([&](const auto& r) { return r.op == op; }, kWait,
                                                  from);
}

// An empty list stands in until the first one is posted, so conditions on the size can be tried at
// any time. Index into the result only after a wait has shown that the plugin is there.
PluginList lastList(EngineHarness& engine) {
    const auto lists = engine.posts().allOf<PluginList>();
    return lists.empty() ? PluginList{} : lists.back();
}

// The message is built by a function because some cases need the fixture's paths or have to lay
// files beside the data folder first.
struct BadPackage {
    const char* name;
    std::function<InstallPlugin(PluginFixture&)> make;
    const char* errorPart;
};

// Every case gets its own fixture and engine, so a package that slips through can't affect the
// next one. The part of the error text matters: it shows the refusal came from the intended check
// and not from another fault in the package.
TEST(PluginTest, BadPackagesAreRefusedAndWriteNothingOutsideThePluginsFolder) {
    const std::vector<BadPackage> cases = {
        {"no manifest",
         [](PluginFixture&) {
             return InstallPlugin{zipOf({{"readme.txt", "hello"}}), {}, false};
         },
         "no manifest.json"},
        {"id with a parent step",
         [](PluginFixture&) {
             // The id names the plugin's folder, as sample goes to plugins/sample, so an id with a
             // parent step would place files elsewhere.
             return InstallPlugin{zipOf({{"manifest.json", manifestText("../x")}}), {}, false};
         },
         "id must be"},
        {"entry climbing out",
         [](PluginFixture&) {
             // The manifest is valid here, so only the second entry can be the cause of the
             // refusal.
             return InstallPlugin{
                 zipOf({{"manifest.json", manifestText("ok")}, {"../../evil", "x"}}), {}, false};
         },
         "outside its folder"},
        {"absolute entry",
         [](PluginFixture& f) {
             // Points into the watched outside folder, so a file written there would show up in
             // the comparison after the install.
             return InstallPlugin{zipOf({{"manifest.json", manifestText("ok")},
                                         {(f.outside + "/abs-evil").toStdString(), "x"}}),
                                  {},
                                  false};
         },
         "outside its folder"},
        {"package over 64 MiB",
         [](PluginFixture&) {
             // One byte over the limit: 64 * 1024 * 1024 + 1 = 67108865. The bytes are no zip
             // archive at all, so the expected message also shows that the size is checked before
             // the content is read.
             return InstallPlugin{QByteArray(64 * 1024 * 1024 + 1, 'x'), {}, false};
         },
         "larger than 64 MiB"},
        {"declared sizes over 256 MiB",
         [](PluginFixture&) {
             // The archive is really tiny; only its stated size is raised, so the refusal has to
             // come from adding up the declared sizes and not from unpacking.
             std::string zip = buildZip({{"manifest.json", manifestText("ok")}, {"big", "x"}});
             // The central directory's size of the last entry claims 257 MiB.
             const size_t header = zip.rfind("PK\x01\x02");
             // 257 MiB is 0x10100000, stored with the lowest byte first as 00 00 10 10. In a zip's
             // central directory record the unpacked size stands 24 bytes after the signature.
             const uint32_t size = 257u * 1024 * 1024;
             for (int i = 0; i < 4; ++i)
                 zip[header + 24 + i] = static_cast<char>((size >> (8 * i)) & 0xff);
             return InstallPlugin{QByteArray::fromStdString(zip), {}, false};
         },
         "more than 256 MiB"},
        {"script outside the folder",
         [](PluginFixture& f) {
             // The script really exists, so the refusal can't be put down to a missing file.
             f.write(QStringLiteral("outside.js"), "function beforeStart() {}");
             return InstallPlugin{
                 zipOf(
                     {{"manifest.json",
                       manifestText("ok", R"("hooks":["beforeStart"],"main":"../outside.js",)")}}),
                 {},
                 false};
         },
         "inside the plugin's folder"},
        {"unknown hook",
         [](PluginFixture&) {
             // A main.js is supplied so that the hook's name is the only thing wrong with the
             // package.
             return InstallPlugin{
                 zipOf({{"manifest.json", manifestText("ok", R"("hooks":["beforeEverything"],)")},
                        {"main.js", "1"}}),
                 {},
                 false};
         },
         "unknown hook"},
        {"folder with a link",
         [](PluginFixture& f) {
             const QString manifest =
                 f.write(QStringLiteral("linked/manifest.json"), manifestText("ok"));
             // Lies outside the folder being installed; following the link while copying would
             // bring its text into the plugins folder.
             const QString secret = f.write(QStringLiteral("secret.txt"), "private");
             QFile::link(secret, QFileInfo(manifest).absolutePath() + "/secret.txt");
             return InstallPlugin{{}, QFileInfo(manifest).absolutePath(), false};
         },
         "symbolic link"},
    };
    for (const BadPackage& c : cases) {
        SCOPED_TRACE(c.name);
        PluginFixture f;
        const InstallPlugin message = c.make(f);
        // Taken after the case has laid out its own files and before the engine starts, so any
        // difference later is the engine's doing.
        const auto before = filesBelow(f.root.path(), f.data);
        EngineHarness engine(f.data.toStdString());
        engine.send(message);
        const auto result = waitOp(engine, QStringLiteral("install"), 0);
        ASSERT_TRUE(result);
        EXPECT_FALSE(result->success);
        EXPECT_TRUE(result->error.contains(QLatin1StringView(c.errorPart)))
            << result->error.toStdString();
        // Stopped before the folders are compared, so that nothing is still being written or
        // tidied up during the check.
        engine.stop();
        EXPECT_EQ(filesBelow(f.root.path(), f.data), before);
        EXPECT_TRUE(filesBelow(f.plugins).empty());
        // A refused package leaves no registry behind either, so a later start has no trace of it.
        EXPECT_FALSE(QFile::exists(f.data + "/plugins.json"));
    }
}

// Fake tools as the only search path; yt-dlp only when asked.
struct FakeTools {
    // Declared before the changed PATH, so it is destroyed after it and PATH doesn't outlive the
    // folder it names.
    QTemporaryDir dir;
    std::unique_ptr<ScopedEnv> path;

    // Create this before the engine, so that the engine looks for its tools with the changed PATH.
    // The version lines imitate what the real tools print: a sentence for ffmpeg, a bare date for
    // yt-dlp.
    explicit FakeTools(bool withYtdlp) {
        script("ffmpeg", "echo 'ffmpeg version 6.1.1-fake Copyright (c) the authors'");
        if (withYtdlp)
            script("yt-dlp", "echo '2024.03.10'");
        // Replaces PATH instead of adding to it, so tools installed on the machine can't change
        // the result. The scripts still run, as they name /bin/sh in full and use only echo, which
        // the shell has built in.
        path = std::make_unique<ScopedEnv>("PATH", dir.path().toStdString());
    }
    void script(const QString& name, const std::string& body) {
        QFile file(dir.path() + u'/' + name);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(("#!/bin/sh\n" + body + "\n").c_str());
        // Closed before anyone runs it: the text must be on disk, and Linux refuses to execute a
        // file that is still open for writing.
        file.close();
        // Without the execute right the file would not count as a program on PATH.
        file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
};

// Follows one plugin through two engines on the same data folder: install, switch, settings and
// reinstall in the first, then a restart and the uninstall in the second. The files are searched
// for the password between the two.
TEST(PluginTest, InstallSwitchSaveAndUninstallKeepSecretsOutOfFiles) {
    PluginFixture f;
    const FakeTools tools(false);
    // Held outside both engines, so the second one finds the password that the first stored,
    // though no file carries it.
    const auto credentials = std::make_shared<engine::MemoryCredentialStore>();
    // The files sit in a folder inside the archive. That folder is not kept as an extra level:
    // main.js ends up in plugins/sample, not in plugins/sample/sample.
    const QByteArray zip = zipOf({{"sample/manifest.json", manifestText("sample", kSettings)},
                                  {"sample/main.js", "console.log(1)"}});
    {
        EngineHarness engine(f.data.toStdString(), credentials);
        engine.send(InstallPlugin{zip, {}, false});
        auto installed = waitOp(engine, QStringLiteral("install"), 0);
        ASSERT_TRUE(installed);
        ASSERT_TRUE(installed->success) << installed->error.toStdString();
        EXPECT_EQ(installed->identity, QStringLiteral("sample"));
        // Three tools are required and ffmpeg is found on the fake PATH, which leaves two, in the
        // manifest's order and under the names used there.
        EXPECT_EQ(installed->missingDeps, (QList<QString>{QStringLiteral("ytdlp"),
                                                          QStringLiteral("velmora-no-such-tool")}));
        EXPECT_TRUE(QFile::exists(f.plugins + "/sample/main.js"));
        ASSERT_TRUE(engine.posts().waitUntil([&] { return lastList(engine).plugins.size() == 1; }));
        const PluginInfoSignal info = lastList(engine).plugins.first();
        EXPECT_EQ(info.name, QStringLiteral("Sample"));
        // New code waits for the user's consent.
        EXPECT_FALSE(info.enabled);
        EXPECT_TRUE(info.disabledReason.isEmpty());
        EXPECT_FALSE(info.devMode);
        EXPECT_EQ(info.settingFields.size(), 2);
        // The tools it may run are asked for with its permissions.
        EXPECT_EQ(
            info.permissions,
            (QList<QString>{QStringLiteral("network"), QStringLiteral("ffmpeg"),
                            QStringLiteral("ytdlp"), QStringLiteral("velmora-no-such-tool")}));

        size_t from = engine.posts().count();
        // The plugin was off already, but without a reason. Switching it off by hand records
        // "Manual", which tells a user's choice from a plugin still waiting for consent.
        engine.send(SetPluginEnabled{QStringLiteral("sample"), false});
        ASSERT_TRUE(waitOp(engine, QStringLiteral("set_enabled"), from)->success);
        ASSERT_TRUE(engine.posts().waitUntil([&] {
            return lastList(engine).plugins[0].disabledReason == QLatin1StringView("Manual");
        }));
        EXPECT_FALSE(lastList(engine).plugins[0].enabled);

        // One key the manifest doesn't declare, and a required field filled only with spaces,
        // which counts as empty. The result names the field, so the message can be shown beside
        // it.
        const struct {
            QList<ConfigEntry> values;
            const char* fieldKey;
        } refused[] = {
            {{{QStringLiteral("other"), QStringLiteral("1")}}, "other"},
            {{{QStringLiteral("token"), QStringLiteral("  ")}}, "token"},
        };
        for (const auto& r : refused) {
            from = engine.posts().count();
            engine.send(SavePluginSettings{QStringLiteral("sample"), r.values});
            const auto result = waitOp(engine, QStringLiteral("save_settings"), from);
            ASSERT_TRUE(result);
            EXPECT_FALSE(result->success);
            EXPECT_EQ(result->fieldKey, QLatin1StringView(r.fieldKey));
        }
        from = engine.posts().count();
        engine.send(SavePluginSettings{QStringLiteral("sample"),
                                       {{QStringLiteral("token"), QStringLiteral("s3cret-token")},
                                        {QStringLiteral("mode"), QStringLiteral("fast")}}});
        ASSERT_TRUE(waitOp(engine, QStringLiteral("save_settings"), from)->success);
        ASSERT_TRUE(engine.posts().waitUntil(
            [&] { return lastList(engine).plugins[0].settingValues.size() == 2; }));
        EXPECT_EQ(lastList(engine).plugins[0].settingValues[0].value,
                  QStringLiteral("s3cret-token"));
        // Credentials are filed under "plugin:", the plugin's id and the setting's key, so plugins
        // that use the same key don't share a value.
        EXPECT_EQ(credentials->read(QStringLiteral("plugin:sample:token")),
                  QStringLiteral("s3cret-token"));

        // Installed again: the files are replaced, the switch and settings stay.
        from = engine.posts().count();
        engine.send(InstallPlugin{zip, {}, false});
        ASSERT_TRUE(waitOp(engine, QStringLiteral("install"), from)->success);
        // The empty condition accepts the first list posted after the mark, so older lists, which
        // would look the same, can't satisfy the wait.
        const auto again = engine.posts().waitFor<PluginList>({}, kWait, from);
        ASSERT_TRUE(again);
        ASSERT_EQ(again->plugins.size(), 1);
        EXPECT_FALSE(again->plugins[0].enabled);
        EXPECT_EQ(again->plugins[0].settingValues.size(), 2);
        EXPECT_TRUE(QFile::exists(f.plugins + "/sample/main.js"));
        // No staging folder is left beside it.
        EXPECT_EQ(QDir(f.plugins).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                  QStringList{QStringLiteral("sample")});
    }
    // No file of the data folder holds the password; the registry is private.
    for (const QString& path : filesBelow(f.data)) {
        QFile file(path);
        if (QFileInfo(path).isFile() && file.open(QIODevice::ReadOnly)) {
            EXPECT_FALSE(file.readAll().contains("s3cret-token")) << path.toStdString();
        }
    }
    // Only the owner may read or write the registry: the mask keeps the nine permission bits, and
    // 0600 leaves none for group or others.
    struct stat st {};
    ASSERT_EQ(::stat((f.data + "/plugins.json").toLocal8Bit().constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // A new start lists the plugin as it was left; uninstalling removes files and secret.
    EngineHarness engine(f.data.toStdString(), credentials);
    engine.send(RequestPlugins{});
    ASSERT_TRUE(engine.posts().waitUntil([&] { return lastList(engine).plugins.size() == 1; }));
    EXPECT_FALSE(lastList(engine).plugins[0].enabled);
    EXPECT_EQ(lastList(engine).plugins[0].settingValues.size(), 2);
    engine.send(UninstallPlugin{QStringLiteral("sample")});
    // Position 0 is enough, since this engine has its own log and has been asked for one
    // uninstall.
    ASSERT_TRUE(waitOp(engine, QStringLiteral("uninstall"), 0)->success);
    ASSERT_TRUE(engine.posts().waitUntil([&] { return lastList(engine).plugins.isEmpty(); }));
    EXPECT_FALSE(QFile::exists(f.plugins + "/sample"));
    // The credential store isn't part of the plugin's folder, so deleting the files alone would
    // leave the password behind.
    EXPECT_FALSE(credentials->read(QStringLiteral("plugin:sample:token")));
}

// One plugin is installed again and again with changing permissions. The rule: it stays on while
// it asks for nothing beyond what was agreed to, and a permission that is new switches it off
// until the user enables it again.
TEST(PluginTest, NewPluginWaitsForConsentAndAnAddedPermissionAsksAgain) {
    PluginFixture f;
    // Only id and permissions are given, so nothing else differs from one version to the next.
    const auto version = [](const std::string& permissions) {
        return zipOf({{"manifest.json", R"({"id":"grow","permissions":)" + permissions + "}"}});
    };
    EngineHarness engine(f.data.toStdString());
    // Returns the plugin as the first list after this install shows it, which is why the mark is
    // taken anew on each call.
    const auto install = [&](const std::string& permissions) {
        const size_t from = engine.posts().count();
        engine.send(InstallPlugin{version(permissions), {}, false});
        EXPECT_TRUE(waitOp(engine, QStringLiteral("install"), from)->success);
        return engine.posts().waitFor<PluginList>({}, kWait, from)->plugins.value(0);
    };
    const auto enable = [&] {
        const size_t from = engine.posts().count();
        engine.send(SetPluginEnabled{QStringLiteral("grow"), true});
        EXPECT_TRUE(waitOp(engine, QStringLiteral("set_enabled"), from)->success);
        // The list that follows, so that the next install's list is the next one.
        EXPECT_TRUE(engine.posts().waitFor<PluginList>({}, kWait, from));
    };
    EXPECT_FALSE(install(R"(["network"])").enabled);
    enable();
    EXPECT_TRUE(install(R"(["network"])").enabled);
    // Giving up a permission needs no new consent, so the plugin stays on.
    EXPECT_TRUE(install(R"([])").enabled);
    // tasks.read was never agreed to, so the plugin goes off. The reason is empty, as for a new
    // plugin, because it waits for consent and was not switched off by the user.
    const PluginInfoSignal asking = install(R"(["network","tasks.read"])");
    EXPECT_FALSE(asking.enabled);
    EXPECT_TRUE(asking.disabledReason.isEmpty());
    enable();
    // tasks.read was part of the last consent, so asking for it alone is again no increase.
    EXPECT_TRUE(install(R"(["tasks.read"])").enabled);
}

TEST(PluginTest, OperationsOnAnUnknownIdentityFail) {
    PluginFixture f;
    EngineHarness engine(f.data.toStdString());
    // The three messages are sent together; each is answered under its own operation name, so the
    // loop can search the whole log for each one.
    engine.send(UninstallPlugin{QStringLiteral("../data")});
    engine.send(SetPluginEnabled{QStringLiteral("nope"), true});
    engine.send(SavePluginSettings{QStringLiteral("nope"), {}});
    for (const char* op : {"uninstall", "set_enabled", "save_settings"}) {
        const auto result = waitOp(engine, QString::fromLatin1(op), 0);
        ASSERT_TRUE(result) << op;
        EXPECT_FALSE(result->success) << op;
    }
    EXPECT_TRUE(QFileInfo::exists(f.data));
}

TEST(PluginTest, DeveloperFolderIsRegisteredInPlaceAndKeptOnUninstall) {
    PluginFixture f;
    const QString manifest = f.write(QStringLiteral("dev/manifest.json"), manifestText("dev"));
    const QString folder = QFileInfo(manifest).absolutePath();
    EngineHarness engine(f.data.toStdString());
    // The last member marks a developer's folder: it is used where it lies, and the next checks
    // show the flag in the list and no copy in the plugins folder.
    engine.send(InstallPlugin{{}, folder, true});
    const auto installed = waitOp(engine, QStringLiteral("install"), 0);
    ASSERT_TRUE(installed && installed->success) << installed->error.toStdString();
    ASSERT_TRUE(engine.posts().waitUntil([&] { return lastList(engine).plugins.size() == 1; }));
    EXPECT_TRUE(lastList(engine).plugins[0].devMode);
    EXPECT_FALSE(QFile::exists(f.plugins + "/dev"));

    engine.send(UninstallPlugin{QStringLiteral("dev")});
    ASSERT_TRUE(waitOp(engine, QStringLiteral("uninstall"), 0)->success);
    ASSERT_TRUE(engine.posts().waitUntil([&] { return lastList(engine).plugins.isEmpty(); }));
    // Uninstalling drops only the registration here, because the files are the developer's own and
    // no other copy exists.
    EXPECT_TRUE(QFile::exists(manifest));

    // A folder among the engine's own copies is not a developer's folder.
    QDir().mkpath(f.plugins + "/inside");
    // The manifest is a valid one and its id is free again after the uninstall, so the refusal can
    // only come from where the folder lies.
    QFile::copy(manifest, f.plugins + "/inside/manifest.json");
    // An install has already succeeded in this engine, so the search must begin after it or it
    // would find that first result.
    const size_t from = engine.posts().count();
    engine.send(InstallPlugin{{}, f.plugins + "/inside", true});
    const auto refused = waitOp(engine, QStringLiteral("install"), from);
    ASSERT_TRUE(refused);
    EXPECT_FALSE(refused->success);
}

TEST(PluginTest, CopiedFolderInstallsLikeAPackage) {
    PluginFixture f;
    // The source folder is called copy but the id is copied, and the result is looked for in
    // plugins/copied: the id decides the name. The file in lib checks that subfolders come along.
    f.write(QStringLiteral("copy/manifest.json"), manifestText("copied"));
    f.write(QStringLiteral("copy/lib/a.js"), "a");
    EngineHarness engine(f.data.toStdString());
    engine.send(InstallPlugin{{}, f.outside + "/copy", false});
    const auto installed = waitOp(engine, QStringLiteral("install"), 0);
    ASSERT_TRUE(installed && installed->success) << installed->error.toStdString();
    EXPECT_TRUE(QFile::exists(f.plugins + "/copied/lib/a.js"));
    ASSERT_TRUE(engine.posts().waitUntil([&] { return lastList(engine).plugins.size() == 1; }));
    EXPECT_FALSE(lastList(engine).plugins[0].devMode);
}

TEST(PluginTest, MarketAddressesAllowedAreHttpsOrLoopbackHttp) {
    const struct {
        const char* url;
        bool allowed;
    } cases[] = {
        {"https://plugins.example/index.json", true},
        {"http://127.0.0.1:8080/index.json", true},
        {"http://[::1]/index.json", true},
        {"http://127.12.0.1/index.json", true},
        {"http://127.0.0.1.example.com/index.json", false},
        {"http://[::2]/index.json", false},
        {"http://localhost/index.json", true},
        {"http://plugins.example/index.json", false},
        {"file:///etc/passwd", false},
        {"ftp://127.0.0.1/index.json", false},
        {"https://user:pw@plugins.example/", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(engine::isAllowedMarketUrl(QUrl(QString::fromLatin1(c.url))), c.allowed) << c.url;
}

// Builds one catalogue entry with the package's true size. Without a given hash it states the real
// SHA-256, so a wrong one must be passed on purpose; the address goes in as written and may be
// relative.
std::string marketEntry(const std::string& id, const std::string& zip, const std::string& url,
                        const std::string& sha = {}) {
    const std::string hash = sha.empty() ? QCryptographicHash::hash(QByteArray::fromStdString(zip),
                                                                    QCryptographicHash::Sha256)
                                               .toHex()
                                               .toStdString()
                                         : sha;
    return R"({"id":")" + id + R"(","name":"Market )" + id + R"(","version":"2.0","size":)" +
           std::to_string(zip.size()) + R"(,"sha256":")" + hash + R"(","urls":[")" + url +
           R"("],"tags":["media"],"yanked":""})";
}

// First an engine with no market set, then one with a catalogue where each bad entry fails at a
// different check. Both use the same data folder, and the one good install comes last, so the
// folder can be shown to be empty until then.
TEST(PluginTest, MarketIndexAndInstallsFromALoopbackCatalogue) {
    PluginFixture f;
    {
        // Set before the engine is created and limited to this block, so that the second engine
        // below gets its own address.
        const ScopedEnv none("VELMORA_PLUGIN_MARKET_URL", "");
        EngineHarness engine(f.data.toStdString());
        engine.send(RequestMarketIndex{});
        // Even without a market the request is answered, with a failed result, so the caller isn't
        // left waiting.
        engine.send(InstallMarketPlugin{QStringLiteral("good")});
        const auto index = engine.posts().waitFor<MarketIndexLoaded>();
        // No market is a state of the set-up, not a failure: an empty market.
        ASSERT_TRUE(index);
        EXPECT_TRUE(index->ok);
        EXPECT_EQ(index->error, QString());
        EXPECT_TRUE(index->entries.isEmpty());
        EXPECT_FALSE(waitOp(engine, QStringLiteral("market_install"), 0)->success);
    }

    TestHttpServer server;
    const std::string good = buildZip({{"manifest.json", manifestText("good")}});
    // A sound package whose manifest carries another id than its catalogue entry, so its size and
    // hash pass and only the comparison of ids can refuse it.
    const std::string other = buildZip({{"manifest.json", manifestText("someone-else")}});
    server.addFile("/good.zip", good);
    server.addFile("/other.zip", other);
    // Leads to the good package, so an engine that followed redirects would install it and the
    // case would be noticed.
    server.addRedirect("/moved.zip", server.url("/good.zip"));
    // "good.zip" is found relative to the index, and "/other.zip" from the server's root. The
    // made-up hash has the right length of 64 hex digits, so it fails on comparison and not on its
    // form.
    server.addFile("/index.json",
                   R"({"plugins":[)" + marketEntry("good", good, "good.zip") + "," +
                       marketEntry("tampered", good, "good.zip", std::string(64, 'a')) + "," +
                       marketEntry("renamed", other, "/other.zip") + "," +
                       marketEntry("moved", good, "moved.zip") + "," + R"({"id":"../bad"}]})");
    const ScopedEnv market("VELMORA_PLUGIN_MARKET_URL", server.url("/index.json"));
    EngineHarness engine(f.data.toStdString());
    engine.send(RequestMarketIndex{});
    const auto index = engine.posts().waitFor<MarketIndexLoaded>();
    ASSERT_TRUE(index);
    ASSERT_TRUE(index->ok) << index->error.toStdString();
    ASSERT_EQ(index->entries.size(), 4);  // the entry with a bad id is left out
    // number3 carries the package's size in bytes and list10 its addresses, which stay as the
    // index wrote them and are not yet joined with the index's own address.
    EXPECT_EQ(index->entries[0].number3, static_cast<qint64>(good.size()));
    EXPECT_EQ(index->entries[0].list10, QList<QString>{QStringLiteral("good.zip")});

    // One row for each step that can refuse: the hash of the downloaded bytes, the id inside the
    // package, the server's answer, and the lookup in the catalogue.
    const struct {
        const char* id;
        const char* errorPart;
    } refused[] = {{"tampered", "SHA-256"},
                   {"renamed", "not the market's"},
                   {"moved", "302"},
                   {"absent", "no plugin"}};
    // The mark is renewed in each round because all results share one operation name; without it
    // every round would read the first refusal.
    for (const auto& r : refused) {
        const size_t from = engine.posts().count();
        engine.send(InstallMarketPlugin{QString::fromLatin1(r.id)});
        const auto result = waitOp(engine, QStringLiteral("market_install"), from);
        ASSERT_TRUE(result) << r.id;
        EXPECT_FALSE(result->success) << r.id;
        EXPECT_EQ(result->identity, QString::fromLatin1(r.id));
        EXPECT_TRUE(result->error.contains(QLatin1StringView(r.errorPart)))
            << result->error.toStdString();
    }
    // Checked before the good install: the refused packages, two of which were downloaded in full,
    // leave neither files nor empty folders.
    EXPECT_TRUE(filesBelow(f.plugins).empty());

    const size_t from = engine.posts().count();
    engine.send(InstallMarketPlugin{QStringLiteral("good")});
    const auto result = waitOp(engine, QStringLiteral("market_install"), from);
    ASSERT_TRUE(result && result->success) << result->error.toStdString();
    EXPECT_TRUE(QFile::exists(f.plugins + "/good/manifest.json"));
    ASSERT_TRUE(engine.posts().waitUntil([&] { return lastList(engine).plugins.size() == 1; }));
}

TEST(PluginTest, FakeToolsOnThePathAreReportedAsSystemWithTheirVersions) {
    // Stands before the engine so that PATH is already replaced when the engine starts and is
    // still in place until it is gone.
    const FakeTools tools(true);
    EngineHarness engine;
    engine.send(RequestFfmpegStatus{});
    engine.send(RequestYtdlpStatus{});
    // The two reports are different types, so it doesn't matter which of them arrives first.
    const auto ffmpeg = engine.posts().waitFor<FfmpegStatusReport>();
    const auto ytdlp = engine.posts().waitFor<YtdlpStatusReport>();
    ASSERT_TRUE(ffmpeg && ytdlp);
    EXPECT_EQ(ffmpeg->source, QStringLiteral("system"));
    // Only the word after "version" is taken from ffmpeg's line; for yt-dlp the whole line is the
    // version.
    EXPECT_EQ(ffmpeg->version, QStringLiteral("6.1.1-fake"));
    EXPECT_EQ(ffmpeg->path, tools.dir.path() + "/ffmpeg");
    EXPECT_EQ(ytdlp->source, QStringLiteral("system"));
    EXPECT_EQ(ytdlp->version, QStringLiteral("2024.03.10"));
    EXPECT_FALSE(ytdlp->managedSupported);
}

}  // namespace
}  // namespace velmora::test
