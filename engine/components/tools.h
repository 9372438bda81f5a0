// The two external tools, yt-dlp and FFmpeg, and the rule that picks the copy the engine runs: a
// custom path the user set, else the copy the application installed, else the one on the search
// path. Pure functions over what is on disk; ComponentService applies them.
#pragma once

#include <QString>

#include <optional>
#include <string>

namespace velmora::engine {

enum class Tool { Ytdlp, Ffmpeg };

struct ToolTraits {
    const char* program;     // the program's file name: "yt-dlp", "ffmpeg"
    const char* configKey;   // the custom path's configuration key
    const char* feedName;    // its list in the component feed
    const char* versionArg;  // the argument that prints its version
};
const ToolTraits& traitsOf(Tool tool);

// "ffmpeg" and "ytdlp" (a plugin's "requires" names), also "yt-dlp".
std::optional<Tool> toolNamed(const QString& name);

// Why a custom path cannot be run, in words for the user; "" when it can.
QString customPathProblem(const QString& path);

// The application's own installed copy.
struct ManagedCopy {
    QString version;
    QString program;  // absolute path
};

struct ToolChoice {
    QString source;  // "manual", "managed", "system" or "none"
    QString path;    // the program run; "" for "none"
    QString systemPath;
    QString managedVersion;
    // Set when a custom path is configured and refused; the choice then falls back.
    QString customPathProblem;
};

ToolChoice chooseTool(Tool tool, const QString& customPath,
                      const std::optional<ManagedCopy>& managed);

// The version the program prints ("2024.03.10", "6.1.1-0+deb12u1"); "" when it does not run.
QString probeToolVersion(Tool tool, const QString& program);

}  // namespace velmora::engine
