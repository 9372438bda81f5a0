// Plugins that run: the example resolver turns a page into its file, a failing plugin marks the
// task and is switched off after three failures, and the helper process keeps a plugin from
// looping, reading files, starting programs, reaching the network without permission and
// taking the engine's memory.
#include "plugins/plugin_hooks.h"
#include "support/engine_harness.h"
#include "support/http_server.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace velmora::test {
namespace {

using namespace bindings;

// Members are built in this order and destroyed in reverse: the paths come from the temporary
// folder, and the engine harness goes first at the end, while the server and the folder it uses
// still exist. Keep the engine last.
struct RunFixture {
    QTemporaryDir root;
    QString data = root.path() + QStringLiteral("/data");
    QString saveDir = root.path() + QStringLiteral("/downloads");
    TestHttpServer server;
    EngineHarness engine{data.toStdString(), {}, false, {}, [](engine::EngineOptions& o) {
                             o.pluginRunner = VELMORA_PLUGIN_RUNNER_BINARY;
                             // 1.5 s per hook keeps the endless-loop case short, while leaving the
                             // ordinary hooks time to finish.
                             o.pluginHookTimeout = std::chrono::milliseconds(1500);
                             // The script that takes all memory asks for 64 MiB at a time (64 <<
                             // 20 bytes), so its fourth buffer already reaches 4 * 64 = 256 MiB.
                             o.pluginMemoryMiB = 256;
                         }};

    RunFixture() {
        QDir().mkpath(saveDir);
        // With automatic retries a failed task could run its plugin again, which would delay the
        // error the tests wait for and upset the count of three failures.
        engine.send(SaveConfig{QStringLiteral("max_auto_retries"), QStringLiteral("0")});
    }

    // Installs (as a copy) and switches on the plugin in `folder`.
    void install(const QString& folder, const QString& id) {
        // Taken before the message is sent: the wait below starts at this position, so it can't
        // match the result of an earlier install and can't miss a quick answer.
        size_t from = engine.posts().count();
        // The empty first member is the package's bytes, unused because a folder is given; false
        // asks for a copy rather than a developer's folder registered in place.
        engine.send(InstallPlugin{{}, folder, false});
        const auto installed = engine.posts().waitFor<PluginOpResult>(
            [](const auto& r) { return r.op == QLatin1StringView("install"); }, kWait, from);
        // ASSERT macros return from the function they stand in, so this helper has to stay void,
        // and a failure here ends the helper but not the calling test.
        ASSERT_TRUE(installed && installed->success) << installed->error.toStdString();
        from = engine.posts().count();
        // A freshly installed plugin is off until it is switched on, so without this step no hook
        // would run and the failure tests would see plain downloads.
        engine.send(SetPluginEnabled{id, true});
        ASSERT_TRUE(engine.posts().waitFor<PluginOpResult>(
            [](const auto& r) { return r.op == QLatin1StringView("set_enabled") && r.success; },
            kWait, from));
    }

    // A plugin of one "beforeStart" script.
    void installScript(const QString& id, const std::string& script,
                       const std::string& permissions = "[]", const std::string& tools = "[]") {
        // Beside the data folder, not in it, so that the install really has to copy the files
        // over.
        const QString folder = root.path() + u'/' + id;
        QDir().mkpath(folder);
        QFile manifest(folder + "/manifest.json");
        EXPECT_TRUE(manifest.open(QIODevice::WriteOnly));
        // The manifest is joined from raw text: permissions and tools must be complete JSON
        // arrays, such as ["network"], and the id must need no escaping. The name becomes "Plugin
        // " plus the id, which the tests expect at the start of error messages. No "main" is
        // given, so the script is found under the name main.js.
        manifest.write((R"({"id":")" + id.toStdString() + R"(","name":"Plugin )" +
                        id.toStdString() + R"(","hooks":["beforeStart"],"permissions":)" +
                        permissions + R"(,"requires":)" + tools + "}")
                           .c_str());
        // Closed before the install, since buffered text might otherwise not be on disk when the
        // engine reads the folder.
        manifest.close();
        QFile main(folder + "/main.js");
        EXPECT_TRUE(main.open(QIODevice::WriteOnly));
        main.write(script.c_str());
        main.close();
        install(folder, id);
    }

    // Every task saves into the fixture's download folder; the returned id is what ties later
    // progress and hook events to this task.
    QString create(const std::string& url) {
        CreateTask create;
        create.url = QString::fromStdString(url);
        create.saveDir = saveDir;
        return engine.createTask(create);
    }

    // Returns for a failed task as well as a completed one, so callers check that a value came and
    // then its status.
    std::optional<TaskProgress> finished(const QString& id) { return engine.waitFinished(id); }
};

// A file that can't be opened reads as empty, so a comparison with expected content fails as an
// ordinary mismatch.
std::string readAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll().toStdString() : std::string();
}

TEST(PluginRunTest, ExampleResolverDownloadsTheFileOfAPageAndItsHooksAreSeen) {
    RunFixture f;
    const std::string content = TestHttpServer::randomContent(300 * 1024, 7);
    f.server.addFile("/files/data.bin", content);
    // Two links, of which only the second carries data-download, so taking the first link would
    // fail. Its relative address, seen from /dl/page.html, leads to /files/data.bin.
    f.server.addFile("/dl/page.html",
                     R"(<html><a href="/other.txt">x</a> <a class="b" data-download )"
                     R"(href="../files/data.bin">Download</a></html>)");
    // The page itself loads, and only the file it points to answers 404, so the second download
    // fails at the file and not at the page.
    f.server.addFile("/dl/gone.html", R"(<a href="/missing/report.pdf" data-download>x</a>)");
    f.server.addStatus("/missing/report.pdf", 404);
    // The setting below names only /mirror; the hook has to add the file name report.pdf to reach
    // this address.
    f.server.addFile("/mirror/report.pdf", "mirrored bytes");
    f.install(QStringLiteral(VELMORA_EXAMPLES_DIR "/plugins/page-resolver"),
              QStringLiteral("page-resolver"));
    size_t from = f.engine.posts().count();
    // Sent before the first task so that its hooks work with these values. The mirror's address is
    // known only once the test server runs, so it can't be fixed in the example's manifest.
    f.engine.send(SavePluginSettings{
        QStringLiteral("page-resolver"),
        {{QStringLiteral("pageSuffix"), QStringLiteral(".html")},
         {QStringLiteral("mirror"), QString::fromStdString(f.server.url("/mirror"))},
         {QStringLiteral("folder"), QStringLiteral("sorted")}}});
    ASSERT_TRUE(f.engine.posts().waitFor<PluginOpResult>(
        [](const auto& r) { return r.op == QLatin1StringView("save_settings") && r.success; },
        kWait, from));

    const QString id = f.create(f.server.url("/dl/page.html"));
    const auto done = f.finished(id);
    ASSERT_TRUE(done);
    ASSERT_EQ(done->status, kCompleted) << done->errorMessage.toStdString();
    // Moved by the completion hook into a subfolder of the download folder.
    ASSERT_TRUE(
        f.engine.posts().waitUntil([&] { return QFile::exists(f.saveDir + "/sorted/data.bin"); }));
    EXPECT_EQ(readAll(f.saveDir + "/sorted/data.bin"), content);
    // Shows a move and not a copy: nothing stays at the place where the download first ended.
    EXPECT_FALSE(QFile::exists(f.saveDir + "/data.bin"));
    // Read before the second task is created, so the last request is still the one for the file,
    // and it must name the page as its referer.
    const auto page = f.server.received();
    ASSERT_FALSE(page.empty());
    EXPECT_EQ(TestHttpServer::headerValue(page.back().head, "referer"),
              f.server.url("/dl/page.html"));

    std::vector<PluginHookActivityEvent> activity;
    // The log holds the events of the whole run, so they are narrowed to this task, in the order
    // they were posted.
    for (const auto& e : f.engine.posts().allOf<PluginHookActivityEvent>()) {
        if (e.taskId == id)
            activity.push_back(e);
    }
    const QString key = QStringLiteral("page-resolver:beforeStart");
    // Checked with ASSERT because the next lines index the vector. More than two is fine, as the
    // plugin has other hooks that may add events of their own.
    ASSERT_GE(activity.size(), 2u);
    // The flag is true when the hook starts and false when it ends, so one run of beforeStart
    // gives this pair.
    EXPECT_EQ(activity[0], (PluginHookActivityEvent{id, key, true}));
    EXPECT_EQ(activity[1], (PluginHookActivityEvent{id, key, false}));

    // A failed answer goes to the mirror the settings name.
    const QString other = f.create(f.server.url("/dl/gone.html"));
    const auto mirrored = f.finished(other);
    ASSERT_TRUE(mirrored);
    ASSERT_EQ(mirrored->status, kCompleted) << mirrored->errorMessage.toStdString();
    ASSERT_TRUE(f.engine.posts().waitUntil(
        [&] { return QFile::exists(f.saveDir + "/sorted/report.pdf"); }));
    EXPECT_EQ(readAll(f.saveDir + "/sorted/report.pdf"), "mirrored bytes");
}

// The count runs through the whole test: one failure from the first task, two from the loop, and
// the third trips the switch. A retry without the plugin comes in between and doesn't clear the
// count.
TEST(PluginRunTest, FailingPluginMarksTheTaskRetryGoesWithoutItAndThirdFailureSwitchesItOff) {
    RunFixture f;
    f.server.addFile("/file.bin", "payload");
    f.installScript(QStringLiteral("thrower"),
                    "function beforeStart(task) { throw new Error('boom'); }");
    const QString first = f.create(f.server.url("/file.bin"));
    const auto failed = f.finished(first);
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->status, kError);
    // The full shape of a plugin error: the marker, the plugin's name from its manifest, then the
    // text of the script's exception.
    EXPECT_EQ(failed->errorMessage, QStringLiteral("[插件] Plugin thrower: Error: boom"));

    // The script throws on each call, so the same task can only complete if this retry leaves the
    // plugin out.
    f.engine.send(IgnorePluginRetry{first});
    const auto retried =
        f.engine.waitForTask(first, [](const auto& p) { return p.status == kCompleted; });
    ASSERT_TRUE(retried);
    EXPECT_EQ(readAll(f.saveDir + "/file.bin"), "payload");

    // Each round uses a new task, because the retry without the plugin applied to the first task
    // alone.
    for (int i = 0; i < 2; ++i) {
        const auto again = f.finished(f.create(f.server.url("/file.bin")));
        ASSERT_TRUE(again);
        EXPECT_TRUE(again->errorMessage.startsWith(QStringLiteral("[插件]")));
    }
    const auto notice = f.engine.posts().waitFor<PluginAutoDisabledNotice>();
    ASSERT_TRUE(notice);
    EXPECT_EQ(notice->identity, QStringLiteral("thrower"));
    ASSERT_TRUE(f.engine.posts().waitUntil([&] {
        // Only the newest list counts: earlier ones still show the plugin as enabled. The size is
        // tested before plugins[0] is read, as the condition may run before the expected list
        // arrives.
        const auto lists = f.engine.posts().allOf<PluginList>();
        return !lists.empty() && lists.back().plugins.size() == 1 &&
               !lists.back().plugins[0].enabled &&
               lists.back().plugins[0].disabledReason == QLatin1StringView("CircuitBreaker");
    }));
    // Switched off, it no longer stands in the way.
    const auto after = f.finished(f.create(f.server.url("/file.bin")));
    ASSERT_TRUE(after);
    EXPECT_EQ(after->status, kCompleted) << after->errorMessage.toStdString();
}

TEST(PluginRunTest, PluginWhoseToolIsMissingIsNotReadyAndDoesNotRun) {
    RunFixture f;
    f.server.addFile("/file.bin", "payload");
    // The script would fail the task if it ran, so a completed download below is proof that it was
    // passed over.
    f.installScript(QStringLiteral("needs-tool"),
                    "function beforeStart() { throw new Error('ran'); }", "[]",
                    R"(["velmora-no-such-tool"])");
    ASSERT_TRUE(f.engine.posts().waitUntil([&] {
        const auto lists = f.engine.posts().allOf<PluginList>();
        // The switch stays on while the reason says why the plugin is not ready. value(0) gives a
        // default entry for an empty list, so the condition can be tried at once.
        return !lists.empty() && lists.back().plugins.value(0).enabled &&
               lists.back().plugins.value(0).disabledReason == QLatin1StringView("MissingTools");
    }));
    const auto done = f.finished(f.create(f.server.url("/file.bin")));
    ASSERT_TRUE(done);
    EXPECT_EQ(done->status, kCompleted) << done->errorMessage.toStdString();
    EXPECT_TRUE(f.engine.posts().allOf<PluginHookActivityEvent>().empty());
}

// Each case installs one plugin, runs one download through it and uninstalls it. The message shows
// which barrier stopped the script, and the checks after the loop show that it had no effect
// outside.
TEST(PluginRunTest, HelperProcessStopsWhatAPluginMayNotDo) {
    RunFixture f;
    f.server.addFile("/file.bin", "payload");
    f.server.addFile("/probe", "probe");
    // This file appears only if the script manages to run touch, so its absence is checked apart
    // from the error text.
    const QString marker = f.root.path() + "/started-a-program";
    // ReferenceError means the name, such as Qt, XMLHttpRequest or require, doesn't exist for the
    // script at all. The file fetch is given the network permission on purpose, so that the
    // address scheme refuses it and not a missing permission.
    const struct {
        const char* name;
        std::string script;
        std::string permissions;
        const char* error;
    } cases[] = {
        {"loops", "function beforeStart() { for (;;) {} }", "[]", "longer than its limit"},
        {"reads-a-file", "function beforeStart() { return Qt.include('/etc/passwd'); }", "[]",
         "ReferenceError"},
        {"reads-a-file-by-link",
         "function beforeStart() { return new XMLHttpRequest().open('GET', 'file:///etc/passwd'); "
         "}",
         "[]", "ReferenceError"},
        {"fetches-a-file", "function beforeStart() { velmora.fetch('file:///etc/passwd'); }",
         R"(["network"])", "only http and https"},
        {"starts-a-program",
         "function beforeStart() { require('child_process').execSync('touch " +
             marker.toStdString() + "'); }",
         "[]", "ReferenceError"},
        {"network-without-permission",
         "function beforeStart() { velmora.fetch('" + f.server.url("/probe") + "'); }", "[]",
         "no \"network\" permission"},
        {"reads-tasks-without-permission", "function beforeStart() { velmora.tasks.list(); }", "[]",
         "no \"tasks.read\" permission"},
        {"takes-all-memory",
         "function beforeStart() { const a = []; for (;;) a.push(new ArrayBuffer(64 << 20)); }",
         "[]", "out of memory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString id = QString::fromLatin1(c.name);
        f.installScript(id, c.script, c.permissions);
        const auto done = f.finished(f.create(f.server.url("/file.bin")));
        ASSERT_TRUE(done);
        EXPECT_EQ(done->status, kError);
        // The plugin's name in the message ties the failure to this case and not to the server or
        // another plugin.
        EXPECT_TRUE(done->errorMessage.startsWith(QStringLiteral("[插件] Plugin ") + id))
            << done->errorMessage.toStdString();
        EXPECT_TRUE(done->errorMessage.contains(QLatin1StringView(c.error)))
            << done->errorMessage.toStdString();
        // Removed before the next round; otherwise this plugin would also run on the next task and
        // its error could hide the one expected there.
        const size_t from = f.engine.posts().count();
        f.engine.send(UninstallPlugin{id});
        ASSERT_TRUE(f.engine.posts().waitFor<PluginOpResult>(
            [](const auto& r) { return r.op == QLatin1StringView("uninstall"); }, kWait, from));
    }
    EXPECT_FALSE(QFile::exists(marker));
    // A refused call must be stopped before the request leaves, so the server's own record is
    // checked as well as the error.
    for (const auto& r : f.server.received())
        EXPECT_NE(r.target, "/probe");
    // The engine itself carries on.
    const auto plain = f.finished(f.create(f.server.url("/file.bin")));
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->status, kCompleted) << plain->errorMessage.toStdString();
}

// Calls the check directly, with no engine or helper process, so each row depends only on the
// hook's name and the parsed answer.
TEST(PluginRunTest, AnswersOutsideTheDocumentedObjectAreRefused) {
    // In the raw strings \r\n and \n are still JSON escapes; parsing turns them into real line
    // breaks, which would split a header or cookie line. The javascript row uses the delimiter j
    // because its text contains )" and would end a plain raw string early.
    const struct {
        const char* hook;
        const char* answer;
        const char* error;  // "" = accepted
    } cases[] = {
        {"beforeStart", "null", ""},
        {"beforeStart",
         R"({"url":"https://cdn.example/f.bin","headers":{"Referer":"https://a.example/"},)"
         R"("cookies":"k=v","fileName":"f.bin"})",
         ""},
        {"beforeStart", R"({"url":"magnet:?xt=urn:btih:0123456789abcdef0123456789abcdef01234567"})",
         ""},
        {"beforeStart", R"j({"url":"javascript:alert(1)"})j", "not http"},
        {"beforeStart", R"({"url":"file:///etc/passwd"})", "not http"},
        {"beforeStart", R"({"fileName":"../escape.bin"})", "not allowed"},
        {"beforeStart", R"({"fileName":"a/b.bin"})", "not allowed"},
        {"beforeStart", R"({"headers":{"X-A":"1\r\nInjected: 1"}})", "header"},
        {"beforeStart", R"({"cookies":"a=1\nb=2"})", "one line"},
        {"beforeStart", R"({"link":"https://a.example/"})", "unknown member"},
        {"beforeStart", R"("https://a.example/")", "other than an object"},
        {"afterComplete", R"({"folder":"done","fileName":"x.bin"})", ""},
        {"afterComplete", R"({"folder":".."})", "not allowed"},
        {"afterComplete", R"({"folder":"a/b"})", "not allowed"},
        {"onFailedResponse", R"({"url":"ftp://mirror.example/x.bin"})", ""},
        {"onFailedResponse", R"({"url":42})", "must be text"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.hook) + " " + c.answer);
        const QString error =
            engine::checkAnswer(QString::fromLatin1(c.hook), engine::Json::parse(c.answer));
        // Accepted answers need their own branch: every text contains the empty one, so a contains
        // check would pass even with an error.
        if (*c.error == '\0')
            EXPECT_TRUE(error.isEmpty()) << error.toStdString();
        else
            EXPECT_TRUE(error.contains(QLatin1StringView(c.error))) << error.toStdString();
    }
}

// Such characters are removed and the answer is still accepted. U+200B has no width, and U+202E
// turns the direction of what follows, so the second name could be shown as "evilexe.txt" though
// it ends in .exe.
TEST(PluginRunTest, AnsweredNamesLoseInvisibleFormatCharacters) {
    QString error;
    const auto changes = engine::completeChanges(
        engine::Json::parse("{\"folder\":\"in\u200Bbox\",\"fileName\":\"evil\u202Etxt.exe\"}"),
        &error);
    ASSERT_TRUE(changes) << error.toStdString();
    EXPECT_EQ(changes->folder, QStringLiteral("inbox"));
    EXPECT_EQ(changes->fileName, QStringLiteral("eviltxt.exe"));
}

}  // namespace
}  // namespace velmora::test
