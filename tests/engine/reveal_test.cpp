// The reveal command is split into arguments and started without a shell: whatever a path or
// the configured command holds reaches the program as plain text.
#include "support/engine_harness.h"
#include "system/system_service.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace velmora::test {
namespace {

using Args = std::vector<std::string>;

// Compares whole argument lists, so a wrong split, a leftover quote and a surplus argument all
// fail.
TEST(RevealCommand, SplitsTheCommandAndPlacesThePath) {
    struct Case {
        const char* command;
        const char* path;
        Args expected;
    };
    const char* hostile = "/tmp/it's $(touch pwned); rm -rf ~ `id` > x.txt";
    for (const Case& c : {
             Case{"nautilus --select", hostile, {"nautilus", "--select", hostile}},
             Case{"dolphin --select '{path}'", "/a b.txt", {"dolphin", "--select", "/a b.txt"}},
             Case{R"("/opt/My Tools/fm" --file={path} --again {path})",
                  "/x",
                  {"/opt/My Tools/fm", "--file=/x", "--again", "/x"}},
             Case{R"(fm a\ b "q \"x\"" 'back\slash')",
                  "/p",
                  {"fm", "a b", "q \"x\"", "back\\slash", "/p"}},
             Case{"fm ; rm -rf / && echo {path} | cat",
                  "/p",
                  {"fm", ";", "rm", "-rf", "/", "&&", "echo", "/p", "|", "cat"}},
             Case{"fm {path}", "/has {path} inside", {"fm", "/has {path} inside"}},
             Case{"   ", "/p", {}},
         }) {
        SCOPED_TRACE(c.command);
        EXPECT_EQ(engine::revealCommand(QString::fromUtf8(c.command), QString::fromUtf8(c.path)),
                  c.expected);
    }
}

TEST(RevealCommand, TheConfiguredProgramGetsThePathAsOneArgument) {
    QTemporaryDir dir;
    // The space in the script's name makes the quotes in the configured command necessary.
    const QString recorder = dir.path() + QStringLiteral("/record args.sh");
    const QString argsFile = dir.path() + QStringLiteral("/args.txt");
    {
        // The block closes the file before it is run: buffered text is written out, and Linux
        // refuses to execute a file that is still open for writing.
        QFile script(recorder);
        ASSERT_TRUE(script.open(QIODevice::WriteOnly));
        // The script takes its first argument as the output file and writes the remaining ones
        // there, one per line. It fills a .tmp file and renames it, so the output exists only once
        // it is complete and waiting for its existence is enough.
        script.write(
            "#!/bin/sh\nout=\"$1\"; shift\n"
            "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$out.tmp\" && mv \"$out.tmp\" "
            "\"$out\"\n");
        script.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                              QFileDevice::ExeOwner);
    }
    const QString target = dir.path() + QStringLiteral("/it's $(touch pwned); `touch pwned2`.txt");
    {
        QFile file(target);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    EngineHarness engine;
    // The two-value arg call fills %1 and %2 in a single pass and leaves {path} for the engine to
    // replace. The configuration is sent before the reveal request that depends on it.
    engine.send(bindings::SaveConfig{
        QStringLiteral("reveal_file_cmd"),
        QStringLiteral("\"%1\" \"%2\" --select {path}").arg(recorder, argsFile)});
    engine.send(bindings::RevealFile{target});
    ASSERT_TRUE(engine.posts().waitUntil([&] { return QFileInfo::exists(argsFile); }));
    QFile args(argsFile);
    ASSERT_TRUE(args.open(QIODevice::ReadOnly));
    // The script has shifted its output file away, which leaves two lines: the option and the
    // unchanged path. A path split at its spaces would give more lines.
    EXPECT_EQ(QString::fromUtf8(args.readAll()),
              QStringLiteral("--select\n") + target + QStringLiteral("\n"));
    EXPECT_FALSE(QFileInfo::exists(dir.path() + QStringLiteral("/pwned")));
    EXPECT_FALSE(QFileInfo::exists(QStringLiteral("pwned2")));
}

}  // namespace
}  // namespace velmora::test
