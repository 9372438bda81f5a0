/*
 * Carries an update through check, download and installation, each step building on what the one
 * before stored. A check keeps the newest fitting package in offer_, a download accepts just that
 * offer and leaves the checked file in staged_, and an installation accepts just that file before
 * it starts velmora_updater and ends the application. Feeds are fetched on a worker and packages
 * on the download's thread; their results return through runOnEngineThread, where offer_,
 * download_ and staged_ are updated without a lock. A separate request collects the message a
 * failed updater run left behind.
 */
#include "update/self_update.h"

#include "bindings/engine_errors.h"
#include "engine.h"
#include "http/remote_url.h"
#include "system/process.h"
#include "update/feed_source.h"
#include "update/versions.h"

#include <QFile>
#include <QUrl>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

namespace velmora::engine {

namespace {

QString notConfigured() {
    return bindings::codedError(u"update_not_configured", {},
                                QStringLiteral("No update source is configured"));
}
// Has to be the file name velmora_updater writes, or its failures go unreported.
constexpr auto kMarkerName = "update_failed.marker";
constexpr char kUpdaterProgram[] = "velmora_updater";

QString q(const std::string& text) {
    return QString::fromStdString(text);
}

// The lowest rank wins and a negative one rules the package out. A Debian installation ranks any
// kind, so its user still hears of a new version although the download step will refuse to replace
// it; the others can use tar.gz or zip.
int packageRank(const std::string& kind, Installation::Kind installation) {
    if (installation == Installation::Kind::DebianPackage)
        return kind == "deb" ? 0 : kind == "tar.gz" ? 1 : 2;
    return kind == "tar.gz" ? 0 : kind == "zip" ? 1 : -1;
}

// The system temporary folder as velmora_updater finds it.
std::string systemTempDir() {
    // An empty TMPDIR counts as unset.
    const char* tmp = std::getenv("TMPDIR");
    return tmp && *tmp ? tmp : "/tmp";
}

// A marker's text, when the file is ours; the file is removed once read.
QString takeMarker(const std::string& path) {
    // lstat does not follow a symbolic link, so a link fails the regular-file test. The owner is
    // checked because other users can write to a shared temporary folder; a file that fails is
    // left where it is.
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::getuid())
        return {};
    QFile file(q(path));
    QString text;
    // Reads at most 64 KiB, whatever the file's size.
    if (file.open(QIODevice::ReadOnly))
        text = QString::fromUtf8(file.read(64 * 1024));
    file.close();
    ::unlink(path.c_str());
    return text;
}

// The product site's download page, when the maker named a usable site.
std::string downloadPage(const std::string& site) {
    QUrl url(q(site), QUrl::StrictMode);
    if (!isHttpsOrLoopbackUrl(url))
        return {};
    // Trailing slashes are reduced to one: "/app//" becomes "/app/", and an empty path becomes
    // "/". The fragment then points to the page's download section.
    QString path = url.path();
    while (path.endsWith(u'/'))
        path.chop(1);
    url.setPath(path + u'/');
    url.setFragment(QStringLiteral("download"));
    return url.toString(QUrl::FullyEncoded).toStdString();
}

}  // namespace

std::optional<std::pair<UpdateRelease, UpdatePackage>> newestUpdate(const UpdateFeed& feed,
                                                                    const std::string& current,
                                                                    Installation::Kind kind) {
    std::optional<std::pair<UpdateRelease, UpdatePackage>> best;
    for (const UpdateRelease& release : feed.releases) {
        // Equal versions are skipped too: the running version is not offered again, and of two
        // entries with one version the first that has a fitting package stays.
        if (compareVersions(release.version, current) <= 0 ||
            (best && compareVersions(release.version, best->first.version) <= 0))
            continue;
        const UpdatePackage* chosen = nullptr;
        for (const UpdatePackage& package : release.packages) {
            const int rank = packageRank(package.kind, kind);
            if (rank < 0 || !archMatches(package.arch))
                continue;
            // The strict comparison keeps the first of several packages of equal rank.
            if (!chosen || rank < packageRank(chosen->kind, kind))
                chosen = &package;
        }
        // A release without a usable package leaves `best` alone, so it cannot displace an older
        // one that can be installed.
        if (chosen)
            best = std::make_pair(release, *chosen);
    }
    return best;
}

// Drops the marker's first line and keeps the rest: "1.4.0\nNo space left\n" gives "No space
// left". Text without a line break is used whole, and an empty marker gives an empty message.
QString failureMarkerMessage(const QString& marker) {
    const qsizetype lineEnd = marker.indexOf(u'\n');
    return (lineEnd < 0 ? marker : marker.mid(lineEnd + 1)).trimmed();
}

SelfUpdateService::SelfUpdateService(Engine& engine) : engine_(engine) {}

SelfUpdateService::~SelfUpdateService() = default;

// The fifth value is the state: 0 while downloading, 1 when the file is ready, 2 for a failure.
// Installation failures are reported through this same message.
void SelfUpdateService::postFailure(const QString& version, const QString& error) {
    engine_.log(QStringLiteral("update: ") + error);
    engine_.poster().post(
        bindings::UpdateDownloadProgress{version, 0, 0, 0, 2, QString(), error, 0, 0});
}

// Answers with one UpdateCheckResult in every case: at once when no source is configured,
// otherwise from the engine thread after the worker has read the feed.
void SelfUpdateService::handle(const bindings::CheckForUpdate& m) {
    const MakerFeeds feeds = MakerFeeds::load(engine_.dataDir());
    // Reduced to the two known names here, because the feed's own channel name is compared with
    // this value later.
    const QString channel =
        m.channel == QLatin1StringView("frontier") ? m.channel : QStringLiteral("stable");
    const std::string url = feeds.updateFeed(channel);
    // A missing key counts as not configured, just like a missing address, since the feed's
    // signature could not be checked without it.
    if (url.empty() || feeds.publicKey.empty()) {
        engine_.poster().post(bindings::UpdateCheckResult{false, QString(), QString(), QString(), 0,
                                                          QString(), notConfigured()});
        return;
    }
    // The worker gets copies of all it needs, so it does not read the engine's configuration from
    // its own thread.
    const std::string current = m.currentVersion.toStdString();
    const ConnectionOptions connection = makerConnection(engine_.config());
    const std::string exe = engine_.executable();
    Engine* engine = &engine_;
    engine_.workers().run([this, engine, url, feeds, channel, current, connection,
                           exe](const std::atomic<bool>& stop) {
        const FeedFetch fetched = fetchSignedFeed(url, feeds.publicKey, connection, &stop);
        std::string error = fetched.error;
        std::optional<UpdateFeed> feed;
        if (fetched.payload)
            feed = parseUpdateFeed(*fetched.payload, &error);
        // Both channels' feeds are checked with the same key, so a valid signature does not tell
        // them apart; the name inside the document does.
        if (feed && q(feed->channel) != channel) {
            error =
                "it is the \"" + feed->channel + "\" feed, not \"" + channel.toStdString() + "\"";
            feed.reset();
        }
        // Done on the worker because it may run dpkg-query, which is given up to 10 seconds.
        const Installation installation = detectInstallation(exe);
        std::optional<Offer> offer;
        // The answer when nothing newer is found: no update, with the running version as the
        // latest.
        bindings::UpdateCheckResult result{false, q(current), QString(), QString(),
                                           0,     QString(),  QString()};
        if (!feed) {
            result.error = QStringLiteral("The update source could not be read: ") + q(error);
        } else if (const auto found = newestUpdate(*feed, current, installation.kind)) {
            const auto& [release, package] = *found;
            offer = Offer{release.version, package, installation};
            result = bindings::UpdateCheckResult{true,
                                                 q(release.version),
                                                 q(package.kind),
                                                 q(package.file.url),
                                                 package.file.size,
                                                 q(release.published),
                                                 QString()};
        }
        // offer_ is set here, on the engine thread. A check that fails or finds nothing leaves an
        // earlier offer in place.
        engine->runOnEngineThread([this, engine, result, offer] {
            if (result.hasUpdate)
                offer_ = offer;
            engine->log(QStringLiteral("update check: ") +
                        (result.error.isEmpty()
                             ? (result.hasUpdate ? QStringLiteral("v") + result.latestVersion
                                                 : QStringLiteral("up to date"))
                             : result.error));
            engine->poster().post(result);
        });
    });
}

void SelfUpdateService::handle(const bindings::DownloadUpdate& m) {
    if (download_)
        return;  // one at a time; its progress is already reported
    // The message merely names the package. The size, hash and installation used below come from
    // the stored offer, so a URL or version that differs from it is refused.
    if (!offer_ || q(offer_->package.file.url) != m.url || q(offer_->version) != m.version) {
        postFailure(m.version, QStringLiteral("This is not the package the update source "
                                              "offered: check for updates again"));
        return;
    }
    // A copy, because another check may replace offer_ while this package is still downloading.
    const Offer offer = *offer_;
    if (const std::string why = whyNotReplaceable(offer.installation); !why.empty()) {
        QString text = q(why);
        if (offer.installation.kind == Installation::Kind::DebianPackage) {
            // The package manager has to do the update, so the user is sent to the download page;
            // the sentence about it is added if the page could be opened.
            const std::string page = downloadPage(MakerFeeds::load(engine_.dataDir()).productSite);
            if (!page.empty() && startDetached({"xdg-open", page}))
                text += QStringLiteral(" (the download page has been opened)");
        }
        postFailure(m.version, text);
        return;
    }
    // Past the test above the installation is a folder, for which packageRank admits just tar.gz
    // and zip, so whatever is not zip is tar.gz.
    const std::string suffix = offer.package.kind == "zip" ? ".zip" : ".tar.gz";
    PackageRequest request;
    request.file = offer.package.file;
    request.dir = engine_.dataDir() + "/updates";
    // With the version in the name, each version has its own target and resume record in the
    // folder.
    request.fileName = "velmora-" + offer.version + suffix;
    request.connection = makerConnection(engine_.config());
    const QString version = q(offer.version);
    engine_.log(QStringLiteral("update: downloading v") + version);
    Engine* engine = &engine_;
    // Both callbacks arrive on the download's thread and pass copies on to the engine thread,
    // where posting and changes to the service's members take place.
    download_ = std::make_unique<PackageDownload>(
        std::move(request),
        [engine, version](const PackageProgress& p) {
            engine->runOnEngineThread([engine, version, p] {
                engine->poster().post(bindings::UpdateDownloadProgress{
                    version, p.downloaded, p.total, p.speed, 0, QString(), QString(), p.connections,
                    p.activeConnections});
            });
        },
        [this, engine, version, offer](PackageOutcome outcome) {
            engine->runOnEngineThread([this, engine, version, offer, outcome] {
                // Must happen here and not in the callback itself: the destructor joins the
                // download's thread, which would then be waiting for itself. It also lets the next
                // DownloadUpdate through.
                download_.reset();
                if (!outcome.ok) {
                    postFailure(version, QStringLiteral("The update could not be downloaded: ") +
                                             q(outcome.error));
                    return;
                }
                // The offer is kept with the path, so the installation uses the hash and folder
                // that belong to this file even if a newer offer has come in.
                staged_ = Staged{outcome.path, offer};
                engine->log(QStringLiteral("update: v%1 downloaded and checked").arg(version));
                const int64_t size = offer.package.file.size;
                engine->poster().post(bindings::UpdateDownloadProgress{
                    version, size, size, 0, 1, q(outcome.path), QString(), 0, 0});
            });
        });
}

// Nothing is changed on disk by this process except the removal of a package that no longer
// matches; replacing the installation is left to velmora_updater.
void SelfUpdateService::handle(const bindings::InstallUpdate& m) {
    if (!staged_ || q(staged_->path) != m.path) {
        postFailure(QString(), QStringLiteral("This package was not downloaded and checked by "
                                              "Velmora: download the update again"));
        return;
    }
    // A copy, since staged_ is reset below while the path is still needed for the unlink.
    const Staged staged = *staged_;
    const QString version = q(staged.offer.version);
    std::string error;
    // Checked again: the file may have changed since its download.
    if (!fileMatches(staged.path, staged.offer.package.file, &error)) {
        // Forgotten together with the file, so a repeated request is refused until the update has
        // been downloaded again.
        staged_.reset();
        ::unlink(staged.path.c_str());
        postFailure(version, QStringLiteral("The update was not installed: ") + q(error));
        return;
    }
    const Installation& installation = staged.offer.installation;
    if (const std::string why = whyNotReplaceable(installation); !why.empty()) {
        postFailure(version, q(why));
        return;
    }
    const std::string updater = engine_.programPath(kUpdaterProgram);
    if (!findExecutable(updater)) {
        postFailure(version, QStringLiteral("The update was not installed: velmora_updater is "
                                            "missing beside the application"));
        return;
    }
    // The archive flag follows the same rule as the file's suffix: --zip for zip, --tarball
    // otherwise. dir and exe are as detectInstallation found them, such as "/opt/velmora" and
    // "bin/velmora".
    const std::vector<std::string> argv = {
        updater,
        "--pid",
        std::to_string(engine_.applicationPid()),
        staged.offer.package.kind == "zip" ? "--zip" : "--tarball",
        staged.path,
        "--dir",
        installation.dir,
        "--exe",
        installation.exe,
    };
    // The application is ended after the updater has started; if the start fails, it keeps running
    // and reports the error.
    if (!startDetached(argv)) {
        postFailure(version, QStringLiteral("The update was not installed: velmora_updater did "
                                            "not start"));
        return;
    }
    engine_.log(QStringLiteral("update: velmora_updater installs v%1 into %2; ending the "
                               "application")
                    .arg(version, q(installation.dir)));
    engine_.endApplication();
}

void SelfUpdateService::handle(const bindings::RequestUpdateFailureMarker&) {
    const std::string exe = engine_.executable();
    Engine* engine = &engine_;
    // Runs on a worker because it reads files and may run dpkg-query.
    engine_.workers().run([engine, exe](const std::atomic<bool>&) {
        // Where velmora_updater writes it: the installation folder, else the temporary folder.
        const Installation installation = detectInstallation(exe);
        QString marker;
        if (installation.kind == Installation::Kind::Folder)
            marker = takeMarker(installation.dir + "/" + kMarkerName);
        // The temporary folder's marker is taken, and so removed, even when the installation
        // folder had one; otherwise it would turn up at the next request as a new failure. The
        // folder's text has precedence.
        if (const QString temp = takeMarker(systemTempDir() + "/" + kMarkerName); marker.isEmpty())
            marker = temp;
        const QString message = failureMarkerMessage(marker);
        // An answer is posted even without a marker; its message is then empty.
        engine->runOnEngineThread(
            [engine, message] { engine->poster().post(bindings::UpdateFailureMarker{message}); });
    });
}

}  // namespace velmora::engine
