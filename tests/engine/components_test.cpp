// Which yt-dlp and FFmpeg the engine runs: a custom path when it is a program, else the managed
// copy, else the one on the search path; and the status the settings show for it.
#include "components/components.h"
#include "components/tools.h"
#include "scoped_env.h"
#include "support/engine_harness.h"
#include "support/text_files.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace velmora::test {
namespace {

using engine::ManagedCopy;
using engine::Tool;

// ASSERT_TRUE returns from this helper only: a failed write marks the test as failed, but the
// calling constructor goes on. With executable false the content is still a script, so the missing
// permission alone is what makes it unusable as a program.
void writeScript(const QString& path, const std::string& body, bool executable = true) {
    ASSERT_TRUE(writeTextFile(path, "#!/bin/sh\n" + body + "\n", executable));
}

// Each of the three copies prints its own version, so a reported version tells which one really
// ran: 2023.03.04 from the search path, 2025.01.15 managed, 2024.12.01 custom. root must stay the
// first member, since the paths below are built from it.
struct ToolFolders {
    QTemporaryDir root;
    QString system = root.path() + "/bin";
    QString managed = root.path() + "/managed/yt-dlp";
    QString custom = root.path() + "/custom/yt-dlp";
    std::unique_ptr<ScopedEnv> path;

    // PATH is replaced, not extended, so a yt-dlp or ffmpeg installed on the machine cannot be
    // found through it. The scripts still run: /bin/sh is named in full and echo is built into the
    // shell.
    ToolFolders() {
        writeScript(system + "/yt-dlp", "echo 2023.03.04");
        writeScript(managed, "echo 2025.01.15");
        writeScript(custom, "echo 2024.12.01");
        writeScript(root.path() + "/custom/plain-file", "", false);
        QDir().mkpath(root.path() + "/custom/folder");
        path = std::make_unique<ScopedEnv>("PATH", system.toStdString());
    }
};

TEST(ComponentChoice, ACustomProgramWinsThenTheManagedCopyThenTheSearchPath) {
    const ToolFolders f;
    const ManagedCopy managed{QStringLiteral("2025.01.15"), f.managed};
    const struct {
        QString custom;
        bool withManaged;
        const char* source;
        QString path;
        const char* problem;  // part of the refusal, "" for none
    } cases[] = {
        {f.custom, true, "manual", f.custom, ""},
        {"  " + f.custom + "  ", false, "manual", f.custom, ""},
        {QString(), true, "managed", f.managed, ""},
        {QString(), false, "system", f.system + "/yt-dlp", ""},
        {f.root.path() + "/custom/missing", true, "managed", f.managed, "does not exist"},
        {f.root.path() + "/custom/plain-file", false, "system", f.system + "/yt-dlp",
         "not an executable program"},
        {f.root.path() + "/custom/folder", true, "managed", f.managed, "is a folder"},
        {QStringLiteral("yt-dlp"), true, "managed", f.managed, "not a full path"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.custom.toStdString());
        // The managed copy is on disk in all cases, but the chooser is told of it only when
        // withManaged is set. That is how the same folders also give the fallback to the search
        // path.
        const engine::ToolChoice choice = engine::chooseTool(
            Tool::Ytdlp, c.custom, c.withManaged ? std::optional(managed) : std::nullopt);
        EXPECT_EQ(choice.source, QLatin1StringView(c.source));
        EXPECT_EQ(choice.path, c.path);
        // The copy on the search path and the managed version are reported even when another
        // source wins, so these two checks do not depend on c.source.
        EXPECT_EQ(choice.systemPath, f.system + "/yt-dlp");
        EXPECT_EQ(choice.managedVersion, c.withManaged ? QStringLiteral("2025.01.15") : QString());
        if (*c.problem) {
            EXPECT_TRUE(choice.customPathProblem.contains(QLatin1StringView(c.problem)))
                << choice.customPathProblem.toStdString();
        } else {
            EXPECT_TRUE(choice.customPathProblem.isEmpty());
        }
    }
}

TEST(ComponentChoice, NothingUsableIsNone) {
    QTemporaryDir empty;
    const ScopedEnv path("PATH", empty.path().toStdString());
    // A managed copy that is on record but whose file is gone: the record alone must not be enough
    // for it to be chosen.
    const ManagedCopy gone{QStringLiteral("1.0"), empty.path() + "/removed/ffmpeg"};
    const engine::ToolChoice choice = engine::chooseTool(Tool::Ffmpeg, QString(), gone);
    EXPECT_EQ(choice.source, QStringLiteral("none"));
    EXPECT_TRUE(choice.path.isEmpty());
    EXPECT_TRUE(choice.systemPath.isEmpty());
}

TEST(ComponentStatus, ARefusedCustomPathIsReportedAsTheCopyInUse) {
    const ToolFolders f;
    EngineHarness engine;
    engine.send(bindings::SaveConfig{QStringLiteral("component.ytdlp.path"), f.custom});
    engine.send(bindings::RequestYtdlpStatus{});
    auto report = engine.posts().waitFor<bindings::YtdlpStatusReport>();
    ASSERT_TRUE(report);
    EXPECT_EQ(report->source, QStringLiteral("manual"));
    EXPECT_EQ(report->path, f.custom);
    EXPECT_EQ(report->version, QStringLiteral("2024.12.01"));
    EXPECT_EQ(report->systemPath, f.system + "/yt-dlp");
    EXPECT_EQ(*engine.engine().components().program(Tool::Ytdlp), f.custom.toStdString());

    // Taken before the next requests so that the wait below skips the first report. Without it,
    // the earlier "manual" report would satisfy the wait at once.
    const size_t from = engine.posts().count();
    engine.send(bindings::SaveConfig{QStringLiteral("component.ytdlp.path"),
                                     f.root.path() + "/custom/plain-file"});
    engine.send(bindings::RequestYtdlpStatus{});
    report = engine.posts().waitFor<bindings::YtdlpStatusReport>({}, kWait, from);
    ASSERT_TRUE(report);
    // The fallback is "system" here because this engine is never told of f.managed.
    EXPECT_EQ(report->source, QStringLiteral("system"));
    EXPECT_EQ(report->version, QStringLiteral("2023.03.04"));
    EXPECT_EQ(*engine.engine().components().program(Tool::Ytdlp),
              (f.system + "/yt-dlp").toStdString());
    // A refused custom path does not make yt-dlp count as absent, since the fallback serves. For
    // ffmpeg the search path offers nothing, as its only folder holds just the yt-dlp script.
    EXPECT_TRUE(engine.engine().components().requirementFound(QStringLiteral("ytdlp")));
    EXPECT_FALSE(engine.engine().components().requirementFound(QStringLiteral("ffmpeg")));
}

}  // namespace
}  // namespace velmora::test
