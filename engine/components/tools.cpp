/*
 * Picks the copy of yt-dlp or FFmpeg to run, checks a path the user typed and asks a program for
 * its version. The choice tests the custom path first, then the managed copy, then the search
 * path, and notes what it learns on the way even when another copy wins. It keeps no result
 * between calls, so a caller gets the state of the disk at that moment.
 */
#include "components/tools.h"

#include "system/process.h"

#include <sys/stat.h>
#include <unistd.h>

namespace velmora::engine {

const ToolTraits& traitsOf(Tool tool) {
    static const ToolTraits ytdlp{"yt-dlp", "component.ytdlp.path", "yt-dlp", "--version"};
    static const ToolTraits ffmpeg{"ffmpeg", "component.ffmpeg.path", "ffmpeg", "-version"};
    return tool == Tool::Ytdlp ? ytdlp : ffmpeg;
}

std::optional<Tool> toolNamed(const QString& name) {
    if (name == QLatin1StringView("ffmpeg"))
        return Tool::Ffmpeg;
    if (name == QLatin1StringView("ytdlp") || name == QLatin1StringView("yt-dlp"))
        return Tool::Ytdlp;
    return std::nullopt;
}

QString customPathProblem(const QString& path) {
    if (!path.startsWith(u'/'))
        return QStringLiteral("The custom path is not a full path (it must start with /): ") + path;
    const QByteArray local = path.toLocal8Bit();
    // stat follows symbolic links, so a link to a program is accepted, while any failure of stat,
    // a dangling link included, is reported as a missing path.
    struct stat st {};
    if (::stat(local.constData(), &st) != 0)
        return QStringLiteral("The custom path does not exist: ") + path;
    if (S_ISDIR(st.st_mode))
        return QStringLiteral("The custom path is a folder, not a program: ") + path;
    if (!S_ISREG(st.st_mode) || ::access(local.constData(), X_OK) != 0)
        return QStringLiteral("The custom path is not an executable program: ") + path;
    return {};
}

ToolChoice chooseTool(Tool tool, const QString& customPath,
                      const std::optional<ManagedCopy>& managed) {
    ToolChoice choice;
    const auto system = findExecutable(traitsOf(tool).program);
    choice.systemPath = system ? QString::fromStdString(*system) : QString();
    if (managed)
        choice.managedVersion = managed->version;
    const QString custom = customPath.trimmed();
    if (!custom.isEmpty()) {
        choice.customPathProblem = customPathProblem(custom);
        if (choice.customPathProblem.isEmpty()) {
            choice.source = QStringLiteral("manual");
            choice.path = custom;
            return choice;
        }
    }
    // A managed copy counts only while its program is found; otherwise the choice falls through to
    // the system copy, with managedVersion still set.
    if (managed && findExecutable(managed->program.toStdString())) {
        choice.source = QStringLiteral("managed");
        choice.path = managed->program;
    } else if (system) {
        choice.source = QStringLiteral("system");
        choice.path = choice.systemPath;
    } else {
        choice.source = QStringLiteral("none");
    }
    return choice;
}

QString probeToolVersion(Tool tool, const QString& program) {
    if (program.isEmpty())
        return {};
    // yt-dlp as a zipapp starts a Python interpreter first.
    const ProgramResult r = runProgram({program.toStdString(), traitsOf(tool).versionArg}, {},
                                       std::chrono::seconds(15));
    if (r.exitCode != 0)
        return {};
    QString first = QString::fromStdString(r.output).section(u'\n', 0, 0).trimmed();
    if (first.startsWith(QLatin1StringView("ffmpeg version ")))
        first = first.mid(15).section(u' ', 0, 0);
    return first.left(64);
}

}  // namespace velmora::engine
