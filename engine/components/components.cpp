/*
 * Decides which yt-dlp or FFmpeg the engine runs, and lists, installs, reports and removes the
 * managed copies. Requests start on the engine thread, slow work goes to the workers with copies
 * of what it needs, and results come back through runOnEngineThread, so managed_, busy_ and
 * downloads_ are changed on that one thread without a lock. An install passes through install(),
 * download() and unpack(), and the tool stays in busy_ from the first step to the last, so each
 * way out has to erase it. load() belongs before the first install, because it clears staging
 * folders.
 */
#include "components/components.h"

#include "components/managed_copy.h"
#include "engine.h"
#include "store/config.h"
#include "store/state_file.h"
#include "system/process.h"
#include "update/feed_source.h"
#include "update/signed_feed.h"
#include "update/versions.h"

#include <QRegularExpression>

#include <algorithm>

namespace velmora::engine {

namespace {

constexpr auto kNoFeed = "No component source is configured";

QString q(const std::string& text) {
    return QString::fromStdString(text);
}

// The same traits string names the tool's folder below componentsDir(), so messages and paths
// agree.
QString programName(Tool tool) {
    return QString::fromLatin1(traitsOf(tool).program);
}

// The two report messages are separate types with the same field names; a template fills both, and
// a field missing from either fails to compile.
template <class Report>
Report statusReport(const ToolChoice& choice, const QString& version, bool managedSupported) {
    Report report;
    report.source = choice.source;
    report.path = choice.path;
    report.version = version;
    report.managedVersion = choice.managedVersion;
    report.systemPath = choice.systemPath;
    report.managedSupported = managedSupported;
    return report;
}

// A path inside a managed copy's folder: relative, without "." or ".." parts.
bool isPlainRelativePath(const QString& path) {
    if (path.isEmpty() || path.startsWith(u'/'))
        return false;
    // split() keeps empty parts, so "bin//tool" and "bin/" are refused along with "../tool", while
    // "bin/tool" passes.
    for (const QString& part : path.split(u'/')) {
        if (part.isEmpty() || part == QLatin1StringView(".") || part == QLatin1StringView(".."))
            return false;
    }
    return true;
}

// Either builds or error is filled, not both: a readable feed without a fitting build also counts
// as an error. Callers therefore need to test only error.
struct BuildsFetch {
    std::vector<ComponentBuild> builds;  // this machine's, newest first
    QString error;
};

// The tool's builds from the component feed.
BuildsFetch fetchBuilds(Tool tool, const MakerFeeds& feeds, const ConnectionOptions& connection,
                        const std::atomic<bool>& stop) {
    const FeedFetch fetched = fetchSignedFeed(feeds.components, feeds.publicKey, connection, &stop);
    // Starts with the download's error and is handed to the parser when there is a payload, so one
    // message below serves both kinds of failure.
    std::string error = fetched.error;
    std::optional<ComponentFeed> feed;
    if (fetched.payload)
        feed = parseComponentFeed(*fetched.payload, &error);
    if (!feed)
        return {{}, QStringLiteral("The component source could not be read: ") + q(error)};
    BuildsFetch out;
    // Both branches name a list inside feed, so the loop walks that list itself and not a copy.
    // Moving builds out is fine because feed ends with this function.
    for (ComponentBuild& build : tool == Tool::Ytdlp ? feed->ytdlp : feed->ffmpeg) {
        if (archMatches(build.arch))
            out.builds.push_back(std::move(build));
    }
    // install() takes the first match and postVersions() calls the first entry the latest, so both
    // depend on this order. Being stable, the sort leaves builds of equal version in feed order,
    // and the one listed first in the feed wins.
    std::stable_sort(out.builds.begin(), out.builds.end(), [](const auto& a, const auto& b) {
        return compareVersions(a.version, b.version) > 0;
    });
    if (out.builds.empty()) {
        out.error = QStringLiteral("The component source offers no %1 for %2")
                        .arg(programName(tool), q(machineArch()));
    }
    return out;
}

}  // namespace

ComponentService::ComponentService(Engine& engine) : engine_(engine) {}

ComponentService::~ComponentService() = default;

std::string ComponentService::componentsDir() const {
    return engine_.dataDir() + "/components";
}

// Rebuilds managed_ from the records on disk. A tool without a readable record counts as not
// installed and the loop goes on to the next. Must not run during an install, since
// removeLeftovers() would delete the staging folder in use.
void ComponentService::load() {
    managed_.clear();
    removeLeftovers(componentsDir());
    for (Tool tool : {Tool::Ytdlp, Tool::Ffmpeg}) {
        const std::string dir = componentsDir() + "/" + traitsOf(tool).program;
        const StateFile::Loaded loaded = StateFile(dir, kInstalledRecord).load();
        if (!loaded.json)
            continue;
        const QString version = jsonString(*loaded.json, "version");
        const QString program = jsonString(*loaded.json, "program");
        // The record comes from disk and its path is joined to the tool's folder and later run, so
        // a path that could lead out of that folder is dropped here. An empty version is refused
        // too.
        if (version.isEmpty() || !isPlainRelativePath(program)) {
            engine_.log(QStringLiteral("managed %1: %2 names no usable program")
                            .arg(programName(tool), q(loaded.path)));
            continue;
        }
        managed_[tool] = ManagedCopy{version, q(dir) + u'/' + program};
    }
}

// Worked out anew on each call from the setting and managed_, so a changed path, an install or a
// removal counts from the next call on.
ToolChoice ComponentService::choice(Tool tool) const {
    const auto it = managed_.find(tool);
    return chooseTool(tool, engine_.config().text(QString::fromLatin1(traitsOf(tool).configKey)),
                      it == managed_.end() ? std::nullopt : std::optional(it->second));
}

std::optional<std::string> ComponentService::program(Tool tool) const {
    const ToolChoice c = choice(tool);
    if (c.path.isEmpty())
        return std::nullopt;
    return c.path.toStdString();
}

// The engine's own tools are tested first and go through choice(), so a custom or managed copy
// meets the requirement even when the search path has none.
bool ComponentService::requirementFound(const QString& name) const {
    if (const auto tool = toolNamed(name))
        return program(*tool).has_value();
    // Only a bare program name is looked up; a path from a manifest is not followed.
    static const QRegularExpression plain(QStringLiteral("^[A-Za-z0-9_+-][A-Za-z0-9._+-]*$"));
    // "python3.11" is looked up; "bin/tool", ".tool" and an empty name fail the pattern, and then
    // findExecutable() is not called.
    return plain.match(name).hasMatch() && findExecutable(name.toStdString()).has_value();
}

// Both the feed's address and the key are needed, as the feed's signature cannot be checked
// without the key. install() and listVersions() make the same test on their own copy, which they
// then pass to the worker.
bool ComponentService::feedConfigured() const {
    const MakerFeeds feeds = MakerFeeds::load(engine_.dataDir());
    return !feeds.components.empty() && !feeds.publicKey.empty();
}

// The choice is made here because it reads the settings and managed_; only the version probe goes
// to a worker. The report thus describes the choice at the time of the request, even if it changes
// while the probe runs.
void ComponentService::reportStatus(Tool tool) {
    const ToolChoice c = choice(tool);
    if (!c.customPathProblem.isEmpty())
        engine_.log(c.customPathProblem);
    const bool supported = feedConfigured();
    Engine* engine = &engine_;
    engine_.workers().run([engine, tool, c, supported](const std::atomic<bool>&) {
        const QString version = probeToolVersion(tool, c.path);
        engine->runOnEngineThread([engine, tool, c, version, supported] {
            if (tool == Tool::Ytdlp) {
                engine->poster().post(
                    statusReport<bindings::YtdlpStatusReport>(c, version, supported));
            } else {
                engine->poster().post(
                    statusReport<bindings::FfmpegStatusReport>(c, version, supported));
            }
        });
    });
}

void ComponentService::postVersions(Tool tool, bool ok, const QString& message,
                                    const QList<QString>& versions) {
    // Relies on the newest-first order from fetchBuilds(). Stays empty on failure.
    const QString latest = ok && !versions.isEmpty() ? versions.first() : QString();
    if (tool == Tool::Ytdlp)
        engine_.poster().post(bindings::YtdlpVersionList{ok, message, versions, latest});
    else
        engine_.poster().post(bindings::FfmpegVersionList{ok, message, versions, latest});
}

void ComponentService::postProgress(Tool tool, int64_t downloaded, int64_t total) {
    if (tool == Tool::Ytdlp)
        engine_.poster().post(bindings::YtdlpInstallProgress{downloaded, total});
    else
        engine_.poster().post(bindings::FfmpegInstallProgress{downloaded, total});
}

// Ends an install or a removal for the client. Failures are also logged here, so callers need not
// do it.
void ComponentService::postResult(Tool tool, bool ok, const QString& message) {
    if (!ok)
        engine_.log(programName(tool) + QStringLiteral(": ") + message);
    if (tool == Tool::Ytdlp)
        engine_.poster().post(bindings::YtdlpInstallResult{ok, message});
    else
        engine_.poster().post(bindings::FfmpegInstallResult{ok, message});
}

void ComponentService::listVersions(Tool tool) {
    const MakerFeeds feeds = MakerFeeds::load(engine_.dataDir());
    if (feeds.components.empty() || feeds.publicKey.empty()) {
        postVersions(tool, false, QString::fromLatin1(kNoFeed), {});
        return;
    }
    // Settings are read on the engine thread; the worker gets the finished options by value.
    const ConnectionOptions connection = makerConnection(engine_.config());
    Engine* engine = &engine_;
    engine_.workers().run([this, engine, tool, feeds, connection](const std::atomic<bool>& stop) {
        const BuildsFetch fetched = fetchBuilds(tool, feeds, connection, stop);
        QList<QString> versions;
        for (const ComponentBuild& build : fetched.builds) {
            // A feed may hold several fitting builds of one version. Only the first adds an entry,
            // so 2.1, 2.1, 2.0 becomes 2.1, 2.0 and the order is kept.
            if (!versions.contains(q(build.version)))
                versions.append(q(build.version));
        }
        engine->runOnEngineThread([this, tool, fetched, versions] {
            postVersions(tool, fetched.error.isEmpty(), fetched.error, versions);
        });
    });
}

// Finds the wanted build in the feed on a worker, then hands it to download() on the engine
// thread. An empty version means the newest build.
void ComponentService::install(Tool tool, const QString& version) {
    // uninstall() sets the same mark, so an install and a removal of one tool cannot overlap. The
    // other tool is not held up.
    if (busy_.count(tool)) {
        postResult(tool, false,
                   QStringLiteral("An install of %1 is already under way").arg(programName(tool)));
        return;
    }
    const MakerFeeds feeds = MakerFeeds::load(engine_.dataDir());
    if (feeds.components.empty() || feeds.publicKey.empty()) {
        postResult(tool, false, QString::fromLatin1(kNoFeed));
        return;
    }
    // Set only after the checks that return early, so those need not clear it, and before the
    // worker starts, so a second request is already refused while the feed is being fetched.
    busy_.insert(tool);
    engine_.log(QStringLiteral("installing %1 %2").arg(programName(tool), version));
    const ConnectionOptions connection = makerConnection(engine_.config());
    Engine* engine = &engine_;
    engine_.workers().run(
        [this, engine, tool, version, feeds, connection](const std::atomic<bool>& stop) {
            const BuildsFetch fetched = fetchBuilds(tool, feeds, connection, stop);
            std::optional<ComponentBuild> chosen;
            for (const ComponentBuild& build : fetched.builds) {
                // With builds 3.0, 2.1 and 2.0, an empty version stops at 3.0 and "2.1" at the
                // second.
                if (version.isEmpty() || q(build.version) == version) {
                    chosen = build;
                    break;
                }
            }
            QString error = fetched.error;
            // Keeps the fetch's own error; this text is for a feed that was read but lacks the
            // requested version.
            if (error.isEmpty() && !chosen) {
                error = QStringLiteral("The component source offers no %1 %2 for %3")
                            .arg(programName(tool), version, q(machineArch()));
            }
            engine->runOnEngineThread([this, tool, chosen, error] {
                if (!chosen) {
                    busy_.erase(tool);
                    postResult(tool, false, error);
                    return;
                }
                download(tool, *chosen);
            });
        });
}

// Second step of an install, on the engine thread. The outcome leads to unpack() or ends the
// install with an error.
void ComponentService::download(Tool tool, const ComponentBuild& build) {
    PackageRequest request;
    request.file = build.file;
    // Inside the components folder, so a package that is itself the program can be moved to
    // staging by a rename. removeLeftovers() does not touch this folder.
    request.dir = componentsDir() + "/.downloads";
    // The start of the hash keeps two builds with the same version but different content from
    // sharing a file.
    request.fileName = std::string(traitsOf(tool).program) + "-" + build.version + "-" +
                       build.file.sha256.substr(0, 12);
    request.connection = makerConnection(engine_.config());
    Engine* engine = &engine_;
    postProgress(tool, 0, build.file.size);
    // Both callbacks only pass their values on to the engine thread. The last one holds its own
    // copy of build, because the reference given to download() does not outlive the call.
    downloads_[tool] = std::make_unique<PackageDownload>(
        std::move(request),
        [this, engine, tool](const PackageProgress& p) {
            engine->runOnEngineThread(
                [this, tool, p] { postProgress(tool, p.downloaded, p.total); });
        },
        [this, engine, tool, build](PackageOutcome outcome) {
            engine->runOnEngineThread([this, tool, build, outcome] {
                // The download is over either way, so its object goes first, on the thread that
                // owns downloads_. The outcome was copied into the lambda and stays usable.
                downloads_.erase(tool);
                if (!outcome.ok) {
                    busy_.erase(tool);
                    postResult(tool, false,
                               QStringLiteral("The download failed: ") + q(outcome.error));
                    return;
                }
                // Shows the full size before unpacking, even if the last progress report fell
                // short of it.
                postProgress(tool, build.file.size, build.file.size);
                unpack(tool, build, outcome.path);
            });
        });
}

// Last step: placeManagedCopy() unpacks, tests and swaps in the copy on a worker, since it works
// on files and runs the program.
void ComponentService::unpack(Tool tool, const ComponentBuild& build, const std::string& package) {
    const std::string dir = componentsDir();
    Engine* engine = &engine_;
    engine_.workers().run([this, engine, tool, build, package, dir](const std::atomic<bool>&) {
        const PlacedCopy placed = placeManagedCopy(tool, build, package, dir);
        engine->runOnEngineThread([this, tool, placed] {
            // Cleared before the result is posted, so a client that answers with a new request is
            // not refused.
            busy_.erase(tool);
            if (!placed.copy) {
                postResult(tool, false, placed.error);
                return;
            }
            // Changed only on success; after a failure the entry of the earlier copy stays.
            managed_[tool] = *placed.copy;
            engine_.log(QStringLiteral("installed %1 %2 at %3")
                            .arg(programName(tool), placed.copy->version, placed.copy->program));
            postResult(
                tool, true,
                QStringLiteral("%1 %2 is installed").arg(programName(tool), placed.copy->version));
            // The new copy can change which program is chosen, so the status is sent without being
            // asked for.
            reportStatus(tool);
        });
    });
}

void ComponentService::uninstall(Tool tool) {
    if (busy_.count(tool)) {
        postResult(tool, false,
                   QStringLiteral("An install of %1 is under way").arg(programName(tool)));
        return;
    }
    // managed_ decides, not the disk: a folder whose record load() refused counts as not
    // installed.
    if (!managed_.count(tool)) {
        postResult(tool, false,
                   QStringLiteral("No managed copy of %1 is installed").arg(programName(tool)));
        return;
    }
    busy_.insert(tool);
    const std::string dir = componentsDir();
    Engine* engine = &engine_;
    engine_.workers().run([this, engine, tool, dir](const std::atomic<bool>&) {
        const QString error = removeManagedCopy(tool, dir);
        engine->runOnEngineThread([this, tool, error] {
            busy_.erase(tool);
            // An error means the folder could not be moved out of its place, so the entry in
            // managed_ stays.
            if (!error.isEmpty()) {
                postResult(tool, false, error);
                return;
            }
            managed_.erase(tool);
            engine_.log(QStringLiteral("removed the managed %1").arg(programName(tool)));
            postResult(tool, true,
                       QStringLiteral("The managed copy of %1 was removed").arg(programName(tool)));
            // With the entry gone, choice() may settle on another source or on none, and the
            // client learns which.
            reportStatus(tool);
        });
    });
}

}  // namespace velmora::engine
