// What a plugin adds to a task's start: 1,000 one-byte downloads one after another (one at a
// time), first with no plugin, then with one pass-through "beforeStart" plugin enabled; the
// difference per task is the added time per start. Aim: under 2 ms.
#include "support/engine_harness.h"
#include "support/http_server.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <chrono>
#include <cstdio>
#include <thread>

using namespace velmora;
using namespace velmora::test;
using namespace bindings;

namespace {

constexpr int kTasks = 1000;

bool opSucceeded(EngineHarness& engine, const char* op, size_t from) {
    const auto r = engine.posts().waitFor<PluginOpResult>(
        [&](const auto& m) { return m.op == QLatin1StringView(op); }, kWait, from);
    return r && r->success;
}

// Seconds to run kTasks downloads of `url`, or a negative number when one did not complete.
double run(const std::string& url, bool withPlugin) {
    QTemporaryDir root;
    const QString saveDir = root.path() + "/downloads";
    QDir().mkpath(saveDir);
    EngineHarness engine((root.path() + "/data").toStdString(), {}, false, {},
                         [](engine::EngineOptions& o) {
                             o.pluginRunner = VELMORA_PLUGIN_RUNNER_BINARY;
                             o.tickInterval = std::chrono::milliseconds(50);
                         });
    engine.send(SaveConfig{QStringLiteral("max_concurrent_tasks"), QStringLiteral("1")});
    if (withPlugin) {
        const QString folder = root.path() + "/pass";
        QDir().mkpath(folder);
        QFile manifest(folder + "/manifest.json");
        manifest.open(QIODevice::WriteOnly);
        manifest.write(R"({"id":"pass","hooks":["beforeStart"]})");
        manifest.close();
        QFile main(folder + "/main.js");
        main.open(QIODevice::WriteOnly);
        main.write("function beforeStart(task) { return null; }");
        main.close();
        size_t from = engine.posts().count();
        engine.send(InstallPlugin{{}, folder, false});
        if (!opSucceeded(engine, "install", from))
            return -1;
        from = engine.posts().count();
        engine.send(SetPluginEnabled{QStringLiteral("pass"), true});
        if (!opSucceeded(engine, "set_enabled", from))
            return -1;
    }
    BatchCreateTask batch;
    batch.saveDir = saveDir;
    for (int i = 0; i < kTasks; ++i)
        batch.entries.append(
            UrlEntry{QString::fromStdString(url), QStringLiteral("f%1").arg(i), {}, {}});
    const auto start = std::chrono::steady_clock::now();
    engine.send(batch);
    // One at a time in creation order: the last file in place ends the run.
    const QString last = saveDir + QStringLiteral("/f%1").arg(kTasks - 1);
    const auto limit = start + std::chrono::minutes(5);
    bool done = false;
    while (!(done = QFile::exists(last)) && std::chrono::steady_clock::now() < limit)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    const double secs =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return done ? secs : -1;
}

}  // namespace

int main() {
    TestHttpServer server;
    server.addFile("/f", "x");
    const std::string url = server.url("/f");
    const double plain = run(url, false);
    const double hooked = run(url, true);
    if (plain < 0 || hooked < 0) {
        std::fprintf(stderr, "a run did not complete\n");
        return 1;
    }
    const double addedMs = (hooked - plain) * 1000 / kTasks;
    std::printf("%d starts: %.2f s without a plugin, %.2f s with one pass-through plugin\n", kTasks,
                plain, hooked);
    std::printf("added per start: %.3f ms (aim: under 2 ms) %s\n", addedMs,
                addedMs < 2 ? "ok" : "OVER");
    return addedMs < 2 ? 0 : 2;
}
