// The application's own update against a signed feed on 127.0.0.1, through the real
// velmora_updater: the check, the download with its progress, the install that ends the
// application, the new program started in the installation folder; and every package or feed
// that must be refused, with nothing replaced.
#include "update/self_update.h"
#include "archive_writer.h"
#include "bindings/engine_errors.h"
#include "feed_signer.h"
#include "scoped_env.h"
#include "support/engine_harness.h"
#include "support/http_server.h"
#include "support/text_files.h"
#include "system/process.h"
#include "update/installation.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace velmora::test {
namespace {

using namespace bindings;
using Json = nlohmann::ordered_json;

// The running application as velmora_updater sees it: a process it waits for.
class StandInApplication {
public:
    StandInApplication() {
        char sleep[] = "/bin/sleep";
        char seconds[] = "600";
        char* argv[] = {sleep, seconds, nullptr};
        posix_spawn(&pid_, sleep, nullptr, nullptr, argv, environ);
    }
    ~StandInApplication() { end(); }
    pid_t pid() const { return pid_; }
    // Reaped at once: a zombie would still answer the updater's probe.
    void end() {
        if (pid_ <= 0)
            return;
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
        ended = true;
    }
    bool ended = false;

private:
    pid_t pid_ = -1;
};

class SelfUpdate : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(
            writeTextFile(prefix + "/bin/velmora", "#!/bin/sh\necho velmora 0.4.7\n", true));
        ASSERT_TRUE(
            QFile::copy(QStringLiteral(VELMORA_UPDATER_BINARY), prefix + "/bin/velmora_updater"));
        QDir().mkpath(prefix + "/lib/velmora");
        ASSERT_TRUE(writeTextFile(data.path() + "/endpoints.json",
                                  Json{{"update_feed_stable", server.url("/stable.json")},
                                       {"feed_public_key", signer.publicKey()}}
                                      .dump()));
        engine = std::make_unique<EngineHarness>(
            data.path().toStdString(), nullptr, false, std::nullopt,
            [this](engine::EngineOptions& options) {
                options.executable = (prefix + "/bin/velmora").toStdString();
                options.applicationPid = app.pid();
                options.endApplication = [this] { app.end(); };
            });
    }

    // The new version's archive: its program answers --version and notes each start.
    std::string newVersionArchive() const {
        const std::string program =
            "#!/bin/sh\n"
            "if [ \"$1\" = --version ]; then echo velmora 0.4.8; exit 0; fi\n"
            "echo started >> '" +
            record.toStdString() + "'\n";
        return updater::testing::gzip(updater::testing::TarBuilder()
                                          .folder("velmora-0.4.8")
                                          .file("velmora-0.4.8/bin/velmora", program, 0755)
                                          .file("velmora-0.4.8/lib/velmora/filler.bin",
                                                TestHttpServer::randomContent(384 * 1024, 3))
                                          .finish());
    }

    Json feedFor(const Json& file, const char* kind = "tar.gz") const {
        Json package{{"kind", kind}};
        package.update(file);
        return {{"feed", "update"},
                {"channel", "stable"},
                {"releases", Json::array({{{"version", "0.4.6"}, {"packages", Json::array()}},
                                          {{"version", "0.4.8"},
                                           {"published", "2026-03-01T10:00:00Z"},
                                           {"packages", Json::array({package})}}})}};
    }
    void serve(const std::string& document) {
        TestHttpServer::Resource r;
        r.content = std::make_shared<const std::string>(document);
        r.contentType = "application/json";
        server.add("/stable.json", r);
    }
    // Serves the archive (slowly, so that its progress shows) and returns its feed entry.
    Json serveArchive(const std::string& archive) {
        TestHttpServer::Resource r;
        r.content = std::make_shared<const std::string>(archive);
        r.bytesPerSecond = 600 * 1024;
        server.add("/velmora-0.4.8.tar.gz", r);
        return feedFile(server.url("/velmora-0.4.8.tar.gz"), archive);
    }

    std::optional<UpdateCheckResult> check(size_t from) {
        engine->send(CheckForUpdate{QStringLiteral("0.4.7"), QStringLiteral("stable")});
        return engine->posts().waitFor<UpdateCheckResult>({}, kWait, from);
    }
    std::optional<UpdateDownloadProgress> downloadEnd(const UpdateCheckResult& offer, size_t from) {
        engine->send(DownloadUpdate{offer.downloadUrl, offer.latestVersion, offer.size});
        return engine->posts().waitFor<UpdateDownloadProgress>(
            [](const auto& p) { return p.status == 1 || p.status == 2; }, kWait, from);
    }
    void expectNothingReplaced() {
        EXPECT_EQ(readTextFile(prefix + "/bin/velmora"), "#!/bin/sh\necho velmora 0.4.7\n");
        EXPECT_FALSE(app.ended);
        EXPECT_FALSE(QFile::exists(record));
    }

    QTemporaryDir root;
    ScopedEnv tmpdir{"TMPDIR", root.path().toStdString()};
    QTemporaryDir data;
    const QString prefix = root.path() + "/velmora";
    const QString record = root.path() + "/started.txt";
    TestHttpServer server;
    FeedSigner signer;
    StandInApplication app;
    std::unique_ptr<EngineHarness> engine;
};

TEST_F(SelfUpdate, CheckDownloadInstallEndsTheAppAndTheUpdaterStartsTheNewVersion) {
    const std::string archive = newVersionArchive();
    serve(signer.document(feedFor(serveArchive(archive))));

    const auto offer = check(0);
    ASSERT_TRUE(offer);
    ASSERT_TRUE(offer->error.isEmpty()) << offer->error.toStdString();
    EXPECT_TRUE(offer->hasUpdate);
    EXPECT_EQ(offer->latestVersion, QStringLiteral("0.4.8"));
    EXPECT_EQ(offer->size, qint64(archive.size()));
    EXPECT_EQ(offer->publishDate, QStringLiteral("2026-03-01T10:00:00Z"));
    EXPECT_EQ(offer->downloadUrl, QString::fromStdString(server.url("/velmora-0.4.8.tar.gz")));

    const auto done = downloadEnd(*offer, 0);
    ASSERT_TRUE(done);
    ASSERT_EQ(done->status, 1) << done->error.toStdString();
    EXPECT_EQ(done->packagePath, data.path() + "/updates/velmora-0.4.8.tar.gz");
    std::vector<UpdateDownloadProgress> running;
    for (const auto& p : engine->posts().allOf<UpdateDownloadProgress>()) {
        if (p.status == 0)
            running.push_back(p);
    }
    ASSERT_GE(running.size(), 2u) << "progress while the package arrives";
    EXPECT_EQ(running.back().total, qint64(archive.size()));
    EXPECT_GT(running.back().downloaded, 0);
    EXPECT_GT(running.back().speed, 0);
    EXPECT_TRUE(std::is_sorted(running.begin(), running.end(), [](const auto& a, const auto& b) {
        return a.downloaded < b.downloaded;
    }));
    EXPECT_FALSE(app.ended);

    engine->send(InstallUpdate{done->packagePath});
    ASSERT_TRUE(engine->posts().waitUntil([&] { return app.ended; }));
    ASSERT_TRUE(engine->posts().waitUntil([&] { return readTextFile(record) == "started\n"; },
                                          std::chrono::seconds(20)))
        << readTextFile(root.path() + "/velmora_updater.log");
    const engine::ProgramResult version =
        engine::runProgram({(prefix + "/bin/velmora").toStdString(), "--version"});
    EXPECT_EQ(version.output, "velmora 0.4.8\n");
    EXPECT_TRUE(QFile::exists(prefix + "/lib/velmora/filler.bin"));
    EXPECT_FALSE(QFile::exists(done->packagePath)) << "the updater removes the package";
}

TEST_F(SelfUpdate, PackagesAndFeedsThatDoNotCheckOutAreRefusedAndNothingIsReplaced) {
    const std::string archive = newVersionArchive();
    const Json good = serveArchive(archive);
    Json tampered = good;
    tampered["sha256"] = sha256Hex(archive + "!");
    Json wrongSize = good;
    wrongSize["size"] = archive.size() - 1;
    const std::string payload = feedFor(good).dump();
    const FeedSigner stranger;
    const struct {
        const char* name;
        std::string document;
        bool atCheck;  // refused by the check, else by the download
        const char* error;
    } cases[] = {
        {"tampered archive", signer.document(feedFor(tampered)), false, "SHA-256"},
        {"wrong size", signer.document(feedFor(wrongSize)), false, "the feed says"},
        {"wrong signature",
         Json{{"payload", payload}, {"signature", stranger.signature(payload)}}.dump(), true,
         "signature does not match"},
        {"no signature", Json{{"payload", payload}}.dump(), true, "not signed"},
        {"another channel's feed", signer.document([&] {
             Json f = feedFor(good);
             f["channel"] = "frontier";
             return f;
         }()),
         true, "\"frontier\" feed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        serve(c.document);
        const size_t from = engine->posts().count();
        const auto offer = check(from);
        ASSERT_TRUE(offer);
        if (c.atCheck) {
            EXPECT_FALSE(offer->hasUpdate);
            EXPECT_TRUE(
                offer->error.startsWith(QLatin1StringView("The update source could not be read")));
            EXPECT_TRUE(offer->error.contains(QLatin1StringView(c.error)))
                << offer->error.toStdString();
        } else {
            ASSERT_TRUE(offer->hasUpdate) << offer->error.toStdString();
            const auto done = downloadEnd(*offer, from);
            ASSERT_TRUE(done);
            EXPECT_EQ(done->status, 2);
            EXPECT_TRUE(done->error.contains(QLatin1StringView(c.error)))
                << done->error.toStdString();
            EXPECT_FALSE(QFile::exists(data.path() + "/updates/velmora-0.4.8.tar.gz"));
            // An install of a package that was never checked is refused too.
            engine->send(InstallUpdate{data.path() + "/updates/velmora-0.4.8.tar.gz"});
            const auto refused = engine->posts().waitFor<UpdateDownloadProgress>(
                [](const auto& p) {
                    return p.status == 2 && p.error.contains(QLatin1StringView("not downloaded"));
                },
                kWait, from);
            EXPECT_TRUE(refused);
        }
        expectNothingReplaced();
    }
}

TEST_F(SelfUpdate, AFailedUpdateLeavesItsMarkerForTheNextStartOnce) {
    ASSERT_TRUE(writeTextFile(
        prefix + "/update_failed.marker",
        "portable-copy-failed\nAutomatic update could not replace the program files.\n\n"
        "The new version has been extracted to:\n/tmp/velmora_upd_1"));
    engine->send(RequestUpdateFailureMarker{});
    const auto marker = engine->posts().waitFor<UpdateFailureMarker>();
    ASSERT_TRUE(marker);
    EXPECT_TRUE(
        marker->message.startsWith(QLatin1StringView("Automatic update could not replace")));
    EXPECT_TRUE(marker->message.endsWith(QLatin1StringView("/tmp/velmora_upd_1")));
    EXPECT_FALSE(QFile::exists(prefix + "/update_failed.marker"));
    const size_t from = engine->posts().count();
    engine->send(RequestUpdateFailureMarker{});
    const auto again = engine->posts().waitFor<UpdateFailureMarker>({}, kWait, from);
    ASSERT_TRUE(again);
    EXPECT_TRUE(again->message.isEmpty());
}

TEST(SelfUpdateUnconfigured, NoFeedMeansNotConfiguredAndNothingIsDownloaded) {
    EngineHarness engine;
    engine.send(CheckForUpdate{QStringLiteral("0.4.7"), QStringLiteral("stable")});
    const auto result = engine.posts().waitFor<UpdateCheckResult>();
    ASSERT_TRUE(result);
    EXPECT_FALSE(result->hasUpdate);
    EXPECT_EQ(bindings::uncodedErrorText(result->error),
              QStringLiteral("No update source is configured"));
    engine.send(DownloadUpdate{QStringLiteral("https://downloads.example/v.tar.gz"),
                               QStringLiteral("0.4.8"), 10});
    const auto download = engine.posts().waitFor<UpdateDownloadProgress>();
    ASSERT_TRUE(download);
    EXPECT_EQ(download->status, 2);
    EXPECT_FALSE(QDir(QString::fromStdString(engine.dataDir()) + "/updates").exists());
}

TEST(Installation, AFolderIsReplaceableAPackageOrABuildTreeIsNot) {
    QTemporaryDir root;
    ASSERT_TRUE(writeTextFile(root.path() + "/prefix/bin/velmora", "x", true));
    QDir().mkpath(root.path() + "/prefix/lib/velmora");
    ASSERT_TRUE(writeTextFile(root.path() + "/build/host/Velmora", "x", true));
    auto never = [](const std::string&) { return false; };
    auto always = [](const std::string&) { return true; };

    const auto folder =
        engine::detectInstallation((root.path() + "/prefix/bin/velmora").toStdString(), never);
    EXPECT_EQ(folder.kind, engine::Installation::Kind::Folder);
    EXPECT_EQ(folder.dir, (root.path() + "/prefix").toStdString());
    EXPECT_EQ(folder.exe, "bin/velmora");
    EXPECT_TRUE(engine::whyNotReplaceable(folder).empty());

    const auto packaged =
        engine::detectInstallation((root.path() + "/prefix/bin/velmora").toStdString(), always);
    EXPECT_EQ(packaged.kind, engine::Installation::Kind::DebianPackage);
    EXPECT_NE(engine::whyNotReplaceable(packaged).find("Debian package"), std::string::npos);

    const auto tree =
        engine::detectInstallation((root.path() + "/build/host/Velmora").toStdString(), never);
    EXPECT_EQ(tree.kind, engine::Installation::Kind::Elsewhere);
    EXPECT_NE(engine::whyNotReplaceable(tree).find("installation folder"), std::string::npos);
}

TEST(UpdateChoice, TheNewestReleaseWithAPackageForThisInstallation) {
    auto package = [](const char* kind, const char* arch = "") {
        return engine::UpdatePackage{kind, arch, {"https://d.example/p", 1, std::string(64, 'a')}};
    };
    engine::UpdateFeed feed;
    feed.releases = {{"0.4.9", "", "", {package("deb"), package("zip")}},
                     {"0.5.0", "", "", {package("tar.gz", "no-such-machine")}},
                     {"0.4.8", "", "", {package("tar.gz")}}};
    const auto forFolder = engine::newestUpdate(feed, "0.4.7", engine::Installation::Kind::Folder);
    ASSERT_TRUE(forFolder);
    EXPECT_EQ(forFolder->first.version, "0.4.9");
    EXPECT_EQ(forFolder->second.kind, "zip");
    const auto forDeb =
        engine::newestUpdate(feed, "0.4.7", engine::Installation::Kind::DebianPackage);
    ASSERT_TRUE(forDeb);
    EXPECT_EQ(forDeb->second.kind, "deb");
    EXPECT_FALSE(engine::newestUpdate(feed, "0.4.9", engine::Installation::Kind::Folder));
}

}  // namespace
}  // namespace velmora::test
