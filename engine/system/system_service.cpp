/*
 * Answers the client's requests about the machine around the engine: settings, file type and link
 * handlers, subscribed lists, the proxy, opening files, and diagnostics. A handler reads what it
 * needs from the engine first, hands slow work such as fetches and started programs to a worker,
 * and brings the answer back with runOnEngineThread, where it is posted. Handler changes go
 * through the user's mimeapps.list and xdg-mime, and a change is followed by a fresh query whose
 * result is the answer.
 */
#include "system/system_service.h"

#include "bindings/engine_errors.h"
#include "ed2k/amule_daemon.h"
#include "ed2k/ed2k_service.h"
#include "ed2k/server_met.h"
#include "engine.h"
#include "http/curl_util.h"
#include "plugins/plugins.h"
#include "server/local_server.h"
#include "store/config.h"
#include "store/credentials.h"
#include "store/state_file.h"
#include "store/state_saves.h"
#include "system/desktop_integration.h"
#include "system/native_listener.h"
#include "system/process.h"
#include "tasks/tasks.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>
#include <QUrl>

#include <algorithm>
#include <functional>

#include <sys/utsname.h>
#include <unistd.h>

namespace velmora::engine {

namespace {

constexpr auto kTorrentMime = "application/x-bittorrent";
constexpr auto kProxyTestUrl = "https://example.com/";
constexpr auto kProxyTlsHint =
    "the proxy endpoint did not accept a TLS handshake; if this is a mixed HTTP/SOCKS port (Clash, "
    "V2Ray) or a plain HTTP proxy, select the HTTP type instead of HTTPS";
constexpr auto kNmhLog = "velmora_nmh.log";
constexpr char kNmhProgram[] = "velmora_nmh";
// What a subscribed list may weigh: trackers are text, server lists a few kilobytes each.
constexpr size_t kDefaultFetchBytes = 8 * 1024 * 1024;
constexpr size_t kServerListBytes = 2 * 1024 * 1024;

QString q(const std::string& text) {
    return QString::fromStdString(text);
}

// The user's choices of handlers ("mimeapps.list" in the configuration folder): which
// application opens a type by default and which ones the user took off a type.
QString userMimeAppsPath() {
    const QByteArray configHome = qgetenv("XDG_CONFIG_HOME");
    return (configHome.isEmpty() ? QDir::homePath() + QStringLiteral("/.config")
                                 : QString::fromLocal8Bit(configHome)) +
           QStringLiteral("/mimeapps.list");
}

// A file that cannot be opened gives an empty list. Text that ends in a newline splits into its
// lines and one empty part; that part is dropped here and writeMimeApps puts the newline back, so
// rewriting does not make the file grow.
QStringList readLines(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QStringList lines = QString::fromUtf8(file.readAll()).split(u'\n');
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

// The entries of `mime` in one section of the file.
QStringList mimeAppsEntries(const QStringList& lines, QStringView section, const QString& mime) {
    // Entries count only between the wanted header and the next one. The first line for the type
    // wins; the "=" in the test keeps a longer type name with the same beginning from matching.
    bool inSection = false;
    for (const QString& line : lines) {
        if (line.startsWith(u'['))
            inSection = line.trimmed() == QStringLiteral("[%1]").arg(section);
        else if (inSection && line.startsWith(mime + u'='))
            return line.mid(mime.size() + 1).split(u';', Qt::SkipEmptyParts);
    }
    return {};
}

// `lines` with our entry added to, or taken from, `mime` in one section.
QStringList withOurEntry(QStringList lines, QStringView section, const QString& mime, bool add) {
    const QString ours = QString::fromLatin1(kDesktopEntryName);
    const QString header = QStringLiteral("[%1]").arg(section);
    // Index of the wanted header, or -1 until it is seen. If the type has no line there, this
    // decides whether the new line goes under the existing header or the header is appended too.
    qsizetype sectionAt = -1;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        if (lines[i].startsWith(u'[')) {
            if (lines[i].trimmed() == header)
                sectionAt = i;
            else if (sectionAt >= 0)
                break;
        } else if (sectionAt >= 0 && lines[i].startsWith(mime + u'=')) {
            QStringList entries = lines[i].mid(mime.size() + 1).split(u';', Qt::SkipEmptyParts);
            // Taking our entry out before putting it in front avoids a duplicate and gives us
            // first place: "a;ours;b;" becomes "ours;a;b;" with `add` and "a;b;" without it.
            entries.removeAll(ours);
            if (add)
                entries.prepend(ours);
            if (entries.isEmpty())
                lines.removeAt(i);
            else
                lines[i] = mime + u'=' + entries.join(u';') + u';';
            return lines;
        }
    }
    if (!add)
        return lines;
    if (sectionAt < 0) {
        lines << header;
        sectionAt = lines.size() - 1;
    }
    // Directly under the header is sure to be inside the section, whatever follows it. In a file
    // without lines the header gets index 0 and the entry index 1.
    lines.insert(sectionAt + 1, mime + u'=' + ours + u';');
    return lines;
}

// Whether we open the type: the desktop's default handler (through xdg-mime), unless the user
// took us off the type.
bool isDefaultHandler(const std::string& mime) {
    if (mimeAppsEntries(readLines(userMimeAppsPath()), u"Removed Associations",
                        QString::fromStdString(mime))
            .contains(QLatin1StringView(kDesktopEntryName))) {
        return false;
    }
    // A tool that is missing or does not finish within 5 s leaves exitCode at -1, so the answer is
    // then no.
    const ProgramResult r =
        runProgram({"xdg-mime", "query", "default", mime}, {}, std::chrono::seconds(5));
    return r.exitCode == 0 &&
           QString::fromStdString(r.output).trimmed() == QLatin1StringView(kDesktopEntryName);
}

void writeMimeApps(const QStringList& lines) {
    writeFileAtomically(userMimeAppsPath().toStdString(), (lines.join(u'\n') + u'\n').toStdString(),
                        nullptr, 0644);
}

void makeDefaultHandler(const std::string& mime) {
    // A type the user switched off before is ours again.
    const QStringList lines = readLines(userMimeAppsPath());
    // Needed besides the xdg-mime call: isDefaultHandler answers no as long as our entry is on the
    // removed list.
    const QStringList kept =
        withOurEntry(lines, u"Removed Associations", QString::fromStdString(mime), false);
    if (kept != lines)
        writeMimeApps(kept);
    // The result is not looked at here; the callers ask isDefaultHandler afterwards, and that
    // answer is what the client gets.
    runProgram({"xdg-mime", "default", kDesktopEntryName, mime}, {}, std::chrono::seconds(5));
}

// Switched off: the desktop has no "no handler" value, so our entry leaves the user's default
// and added lists and goes on the removed list, which the desktops read (the type falls back to
// another application). Another application's claim stays as it is.
void releaseDefaultHandler(const std::string& mime) {
    const QString type = QString::fromStdString(mime);
    // All three edits are made on one copy and written once. With "ours;other;" as the default,
    // "other;" remains there and our entry leads the removed line.
    QStringList lines = readLines(userMimeAppsPath());
    const QStringList before = lines;
    lines = withOurEntry(lines, u"Default Applications", type, false);
    lines = withOurEntry(lines, u"Added Associations", type, false);
    lines = withOurEntry(lines, u"Removed Associations", type, true);
    if (lines != before)
        writeMimeApps(lines);
}

std::string schemeMime(const QString& protocol) {
    return "x-scheme-handler/" + protocol.trimmed().toLower().toStdString();
}

// checkScheme works on handlers only for these names, so other text from a request becomes neither
// a key in the user's file nor an xdg-mime argument. Case and outer blanks are ignored, as in
// schemeMime.
bool isKnownScheme(const QString& protocol) {
    static const QSet<QString> known = {QStringLiteral("magnet"), QStringLiteral("ed2k"),
                                        QStringLiteral("velmora")};
    return known.contains(protocol.trimmed().toLower());
}

// The last `lines` lines of a text file.
QString tailOf(const QString& path, int lines) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const qint64 size = file.size();
    // Only the last 64 KiB are read, however large the file is; a shorter file is read from 0. The
    // first line read may therefore be a cut one.
    file.seek(std::max<qint64>(0, size - 64 * 1024));
    QStringList all = QString::fromUtf8(file.readAll()).split(u'\n');
    if (!all.isEmpty() && all.last().isEmpty())
        all.removeLast();
    // Of 100 lines with 40 wanted, the first 60 are skipped; with 10 lines the difference is
    // negative and all are kept.
    return all.mid(std::max<qsizetype>(0, all.size() - lines)).join(u'\n');
}

using AddCheck = std::function<void(const char* id, const QString& summary, const char* status,
                                    const QString& detail, const char* hint)>;

// "nmh_binary", "nmh_manifest" and "nmh_browser": the host program, its manifests, and which
// installed browsers can start it.
void addNmhChecks(const std::string& nmh, const DesktopPaths& paths, const NmhMakerValues& values,
                  const AddCheck& add) {
    if (::access(nmh.c_str(), X_OK) == 0) {
        add("nmh_binary", q(nmh), "ok", QString(), "");
    } else {
        add("nmh_binary", QString(), "warn",
            QStringLiteral("velmora_nmh was not found next to the application"), "reinstall_app");
    }
    // Without usable values the manifests are not looked at. Both remaining checks are still
    // reported, so the client finds the same three ids, and they carry no hint, because
    // registering again would not supply the values.
    if (!values.usable()) {
        const QString detail =
            values.hostName.empty()
                ? QStringLiteral(
                      "No browser host name is configured (\"nmh_host_name\" in "
                      "endpoints.json or VELMORA_NMH_HOST_NAME)")
                : QStringLiteral("No browser extension identifiers are configured");
        add("nmh_manifest", QString(), "warn", detail, "");
        add("nmh_browser", QString(), "info", QString(), "");
        return;
    }
    const std::vector<ManifestState> manifests = checkNmhManifests(paths, values);
    QStringList problems;
    for (const ManifestState& m : manifests) {
        if (!m.problem.empty())
            problems << q(m.browser + ": " + m.problem + " (" + m.path + ")");
    }
    const QString host = q(values.hostName);
    if (problems.isEmpty()) {
        add("nmh_manifest", host, "ok", QString(), "");
    } else {
        add("nmh_manifest", host, "warn", problems.join(u'\n'), "reregister_nmh");
    }
    QStringList ready;
    QStringList lacking;
    for (const BrowserHostFolder& browser : browserHostFolders(paths)) {
        if (!servesBrowser(values, browser) || !browserInstalled(browser))
            continue;
        // A browser is ready if one of its manifests has no problem; one without a manifest state
        // is lacking. Browsers that are not installed or not served are in neither list.
        const bool ok = std::any_of(manifests.begin(), manifests.end(), [&](const auto& m) {
            return m.browser == browser.browser && m.problem.empty();
        });
        (ok ? ready : lacking) << q(browser.browser);
    }
    if (ready.isEmpty() && lacking.isEmpty()) {
        add("nmh_browser", QString(), "info", QStringLiteral("No supported browser was found"), "");
    } else if (lacking.isEmpty()) {
        add("nmh_browser", ready.join(QStringLiteral(", ")), "ok", QString(), "");
    } else {
        add("nmh_browser", ready.join(QStringLiteral(", ")), "warn",
            QStringLiteral("Not registered for: ") + lacking.join(QStringLiteral(", ")),
            "reregister_nmh");
    }
}

}  // namespace

// Splits the configured text before the path goes in, so a path with blanks or quotes stays one
// argument. "{path}" may stand anywhere, also inside an argument; without it the path is added at
// the end: "viewer --show" and "/a b" give "viewer", "--show", "/a b". An empty setting gives an
// empty list, on which RevealFile turns to the desktop's own file manager.
std::vector<std::string> revealCommand(const QString& configured, const QString& path) {
    std::vector<std::string> argv = splitCommandLine(configured.trimmed().toStdString());
    if (argv.empty())
        return argv;
    bool placed = false;
    for (std::string& arg : argv) {
        for (size_t at = arg.find("{path}"); at != std::string::npos; at = arg.find("{path}", at)) {
            arg.replace(at, 6, path.toStdString());
            // The search goes on behind the inserted text, or a path that itself holds "{path}"
            // would be replaced without end. In "--at={path}" with "/a b", `at` is 5, then 9.
            at += path.toStdString().size();
            placed = true;
        }
    }
    if (!placed)
        argv.push_back(path.toStdString());
    return argv;
}

// ---- configuration ----------------------------------------------------------------------

void SystemService::handle(const bindings::SaveConfig& m) {
    const QString key = m.key.trimmed();
    if (key.isEmpty())
        return;
    // Read before the new value is stored, since the comparisons below need it: the server, the
    // link and the subscriptions act on a real change only, while the tasks are told of each save.
    const QString before = engine_.config().text(key);
    engine_.config().set(key, m.value);
    engine_.tasks().configChanged(key);
    // A tool's path decides whether the plugins that need it are ready.
    if (key.startsWith(QLatin1StringView("component.")))
        engine_.plugins().toolsChanged();
    if (before != m.value) {
        engine_.server().configChanged(key);
        engine_.link().configChanged(key);
    }
    if (key == QLatin1StringView("bt_tracker_sub_urls") && before != m.value)
        refreshTrackers();
    if (key == QLatin1StringView("ed2k_server_sub_urls") && before != m.value) {
        handle(bindings::UpdateEd2kServerSubscription{});
    }
}

void SystemService::handle(const bindings::RequestConfig&) {
    engine_.poster().post(bindings::ConfigLoaded{engine_.config().reported()});
}

// ---- desktop registration ---------------------------------------------------------------

// The answer is read after any change on the same worker, so it reports the change.
void SystemService::checkScheme(const QString& protocol, HandlerChange change) {
    Engine* engine = &engine_;
    engine_.workers().run([engine, protocol, change](const std::atomic<bool>&) {
        // A name that is not ours leads to no change and to the answer `false`, so the client
        // still hears back.
        const bool known = isKnownScheme(protocol);
        if (known && change == HandlerChange::claim)
            makeDefaultHandler(schemeMime(protocol));
        else if (known && change == HandlerChange::release)
            releaseDefaultHandler(schemeMime(protocol));
        const bool registered = known && isDefaultHandler(schemeMime(protocol));
        engine->runOnEngineThread([engine, protocol, registered] {
            engine->poster().post(bindings::UrlProtocolStatus{protocol, registered});
        });
    });
}

// Like checkScheme, for the one torrent type: the change, if one is wanted, comes first, then the
// query whose answer is posted. With `none` only the query runs; it starts a program too and so
// stays off the engine thread.
void SystemService::checkTorrentAssociation(HandlerChange change) {
    Engine* engine = &engine_;
    engine_.workers().run([engine, change](const std::atomic<bool>&) {
        if (change == HandlerChange::claim)
            makeDefaultHandler(kTorrentMime);
        else if (change == HandlerChange::release)
            releaseDefaultHandler(kTorrentMime);
        const bool registered = isDefaultHandler(kTorrentMime);
        engine->runOnEngineThread([engine, registered] {
            engine->poster().post(bindings::FileAssociationStatus{registered});
        });
    });
}

// An unknown scheme is dropped without an answer here, while a check of one is answered with
// `false`.
void SystemService::handle(const bindings::SetUrlProtocol& m) {
    if (isKnownScheme(m.protocol))
        checkScheme(m.protocol, m.enable ? HandlerChange::claim : HandlerChange::release);
}

void SystemService::handle(const bindings::CheckUrlProtocol& m) {
    checkScheme(m.protocol, HandlerChange::none);
}

void SystemService::handle(const bindings::SetFileAssociation& m) {
    checkTorrentAssociation(m.enable ? HandlerChange::claim : HandlerChange::release);
}

void SystemService::handle(const bindings::CheckFileAssociation&) {
    checkTorrentAssociation(HandlerChange::none);
}

// ---- subscriptions ----------------------------------------------------------------------

void SystemService::handle(const bindings::UpdateTrackerSubscription&) {
    refreshTrackers();
}

void SystemService::refreshTrackers() {
    refreshSubscription<bindings::TrackerSubscriptionResult>(
        "bt_tracker_sub_urls", "bt_tracker_sub_cache", "bt_tracker_sub_updated_at", u'\n',
        kDefaultFetchBytes, [](const QString&, const std::string& body, QString*) {
            // A line counts only by its scheme, so blank lines, remarks and other schemes fall
            // out. Trimming also removes the carriage return in texts with CRLF line ends.
            QStringList trackers;
            for (const QString& line : QString::fromStdString(body).split(u'\n')) {
                const QString t = line.trimmed();
                const QString scheme = QUrl(t).scheme().toLower();
                if (!t.isEmpty() &&
                    (scheme == QLatin1StringView("udp") || scheme == QLatin1StringView("http") ||
                     scheme == QLatin1StringView("https") || scheme == QLatin1StringView("wss"))) {
                    trackers.append(t);
                }
            }
            // This reader has no failure of its own: a body without trackers is an empty list, and
            // its URL still counts as read.
            return std::optional<QStringList>(trackers);
        });
}

void SystemService::handle(const bindings::UpdateEd2kServerSubscription&) {
    refreshSubscription<bindings::Ed2kServerSubscriptionResult>(
        "ed2k_server_sub_urls", "ed2k_server_sub_cache", "ed2k_server_sub_updated_at", u',',
        kServerListBytes, [](const QString& url, const std::string& body, QString* error) {
            ServerMetFault fault{};
            const auto servers = readServerMet(QByteArrayView(body.data(), body.size()), &fault);
            if (!servers) {
                *error = fault == ServerMetFault::NotServerMet
                             ? bindings::codedError(
                                   u"ed2k_server_list_invalid", {url},
                                   url + QStringLiteral(" is not an eD2k server list (server.met)"))
                             : bindings::codedError(u"ed2k_server_list_damaged", {url},
                                                    QStringLiteral("The server list from ") + url +
                                                        QStringLiteral(" is damaged"));
                // No value makes refreshSubscription keep this error and go on with the next URL;
                // the servers of the other lists are still taken.
                return std::optional<QStringList>();
            }
            QStringList entries;
            for (const Ed2kServer& server : *servers)
                entries.append(server.entry());
            return std::optional<QStringList>(entries);
        });
}

// Fetches each URL of the setting `urlsKey`, lets `readList` turn the body into entries, and
// stores the merged list under `cacheKey`, joined with `joiner`. The URLs and the proxy are read
// from the config before the worker starts, and the result is stored on the engine thread, so the
// worker itself does not touch the config. `readList` runs on the worker and must not use engine
// state.
template <class Result>
void SystemService::refreshSubscription(const char* urlsKey, const char* cacheKey,
                                        const char* updatedKey, QChar joiner, size_t maxBytes,
                                        ListReader readList) {
    QStringList urls;
    for (const QString& line : engine_.config().text(QString::fromLatin1(urlsKey)).split(u'\n')) {
        if (!line.trimmed().isEmpty())
            urls.append(line.trimmed());
    }
    ConnectionOptions connection;
    connection.proxy = resolveProxy({}, engine_.config());
    connection.userAgent = "Velmora/" VELMORA_ENGINE_VERSION;
    Engine* engine = &engine_;
    const QString cache = QString::fromLatin1(cacheKey);
    const QString updated = QString::fromLatin1(updatedKey);
    engine_.workers().run([=](const std::atomic<bool>& stop) {
        QStringList entries;
        int ok = 0;
        QString lastError;
        for (const QString& url : urls) {
            FetchRequest request;
            request.url = url.toStdString();
            request.connection = connection;
            request.maxBytes = maxBytes;
            const FetchResult result = fetch(request, &stop);
            if (!result.ok()) {
                lastError = q(result.failureText());
                continue;
            }
            QString error;
            const auto read = readList(url, result.body, &error);
            if (!read) {
                lastError = error;
                continue;
            }
            ++ok;
            for (const QString& entry : *read) {
                // An entry found in several lists is kept once, at the place where it was first
                // seen.
                if (!entries.contains(entry))
                    entries.append(entry);
            }
        }
        const int total = static_cast<int>(urls.size());
        engine->runOnEngineThread([=] {
            // Having no URLs is a success that empties the cache. With three URLs and one failure,
            // `ok` is 2 and `total` 3, which also succeeds, and the failure's text is not sent.
            // Only when every URL fails does the old cache stay, with time 0 and the last error in
            // the answer.
            const bool success = total == 0 || ok > 0;
            const qint64 now = QDateTime::currentSecsSinceEpoch();
            if (success) {
                engine->config().set(cache, entries.join(joiner));
                engine->config().set(updated, QString::number(now));
            }
            engine->poster().post(Result{success, static_cast<int>(entries.size()), ok, total,
                                         success ? now : 0, success ? QString() : lastError});
        });
    });
}

// ---- proxy ------------------------------------------------------------------------------

void SystemService::handle(const bindings::DetectSystemProxy&) {
    bindings::SystemProxyInfo info;
    if (const auto system = systemProxyFromEnvironment()) {
        info.enabled = true;
        const QString scheme = system->url.scheme().toLower();
        // The proxy types that the test below accepts have no socks5h, so it is reported as
        // socks5; the test turns socks5 back into socks5h.
        info.proxyType = scheme == QLatin1StringView("socks5h") ? QStringLiteral("socks5") : scheme;
        info.host = system->url.host();
        info.port = system->url.port() > 0 ? QString::number(system->url.port()) : QString();
        info.noList = system->noList;
    }
    engine_.poster().post(info);
}

void SystemService::handle(const bindings::TestProxyConnection& m) {
    const QString type = m.proxyType.trimmed().toLower();
    bool portOk = false;
    const int port = m.port.trimmed().toInt(&portOk);
    QString error;
    if (type != QLatin1StringView("http") && type != QLatin1StringView("https") &&
        type != QLatin1StringView("socks4") && type != QLatin1StringView("socks5")) {
        error = QStringLiteral("Unknown proxy type: ") + m.proxyType;
    } else if (m.host.trimmed().isEmpty() || m.host.contains(u'/') || m.host.contains(u'@')) {
        // A "/" or "@" would end or shift the host in the URL put together below: in "a@b" the
        // part before the sign would be read as a user name.
        error = QStringLiteral("The proxy host is not valid");
    } else if (!portOk || port < 1 || port > 65535) {
        error = QStringLiteral("The proxy port is not valid");
    }
    if (!error.isEmpty()) {
        engine_.poster().post(bindings::ProxyTestResult{false, 0, error});
        return;
    }
    FetchRequest request;
    request.url = kProxyTestUrl;
    request.method = "HEAD";
    request.timeoutSecs = 15;
    // The values under test come from the message and not from the config, so a proxy can be tried
    // before it is saved.
    ProxySetting& proxy = request.connection.proxy;
    proxy.kind = ProxySetting::Kind::Url;
    // With socks5h curl leaves the lookup of the target's name to the proxy, where socks5 would
    // look it up on this machine.
    proxy.url =
        (type == QLatin1StringView("socks5") ? QStringLiteral("socks5h") : type).toStdString() +
        "://" + m.host.trimmed().toStdString() + ":" + std::to_string(port);
    // Kept out of the URL text, where signs such as ":" or "@" in a password would need escaping.
    proxy.user = m.username.toStdString();
    proxy.password = m.password.toStdString();
    const bool https = type == QLatin1StringView("https");
    Engine* engine = &engine_;
    engine_.workers().run([engine, request, https](const std::atomic<bool>& stop) {
        const FetchResult result = fetch(request, &stop);
        QString text;
        // Only transportOk decides, not ok() as in the subscriptions: the question is whether the
        // connection came about, not what the target answered.
        if (!result.transportOk) {
            // An HTTPS proxy that answers without TLS is usually a plain HTTP or mixed port.
            const bool tlsFailed = result.code == CURLE_SSL_CONNECT_ERROR ||
                                   result.code == CURLE_PROXY || result.code == CURLE_RECV_ERROR;
            text = https && tlsFailed ? QString::fromLatin1(kProxyTlsHint) : q(result.error);
        }
        const bool ok = result.transportOk;
        const qint64 latency = result.elapsedMs;
        engine->runOnEngineThread([engine, ok, latency, text] {
            engine->poster().post(bindings::ProxyTestResult{ok, ok ? latency : 0, text});
        });
    });
}

// ---- files ------------------------------------------------------------------------------

void SystemService::handle(const bindings::OpenFile& m) {
    const QFileInfo info(m.path);
    // A relative path would depend on the engine's working folder. An absolute one also cannot be
    // taken for an option by xdg-open. A refusal is only logged; no answer is posted.
    if (!info.isAbsolute() || !info.exists()) {
        engine_.log(QStringLiteral("open: no such file"));
        return;
    }
    const std::string path = info.absoluteFilePath().toStdString();
    engine_.workers().run([path](const std::atomic<bool>&) { startDetached({"xdg-open", path}); });
}

void SystemService::handle(const bindings::RevealFile& m) {
    const QFileInfo info(m.path);
    if (!info.isAbsolute() || !info.exists()) {
        engine_.log(QStringLiteral("reveal: no such file or folder"));
        return;
    }
    const QString path = info.absoluteFilePath();
    std::vector<std::string> argv =
        revealCommand(engine_.config().text(QStringLiteral("reveal_file_cmd")), path);
    engine_.workers().run([argv, path, isDir = info.isDir()](const std::atomic<bool>&) {
        // startDetached says false when the configured program is not found, which leads on to the
        // desktop's way. A program that starts and then fails is not noticed, and nothing else is
        // tried.
        if (!argv.empty() && startDetached(argv))
            return;
        // The desktop's file manager, asked to select the item; else the folder opened.
        const std::string uri =
            QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded).toStdString();
        // --print-reply makes dbus-send wait for the answer, so its exit code tells whether the
        // file manager took the call.
        const ProgramResult shown =
            runProgram({"dbus-send", "--session", "--print-reply",
                        "--dest=org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                        "org.freedesktop.FileManager1.ShowItems", "array:string:" + uri, "string:"},
                       {}, std::chrono::seconds(5));
        if (shown.exitCode == 0)
            return;
        // A folder is opened itself; for a file it is the folder that holds it, so "/a/b.txt"
        // opens "/a".
        startDetached({"xdg-open", (isDir ? path : QFileInfo(path).absolutePath()).toStdString()});
    });
}

void SystemService::handle(const bindings::CopyPathToClipboard& m) {
    const QFileInfo info(m.path);
    if (!info.isAbsolute() || !info.exists()) {
        engine_.poster().post(
            bindings::CopyPathToClipboardResult{false, false, QStringLiteral("not_found")});
        return;
    }
    const bool isDir = info.isDir();
    // The text/uri-list type wants encoded URIs, each ended by CRLF; with it a file manager can
    // paste the item itself and not just its path as text.
    const std::string uri =
        QUrl::fromLocalFile(info.absoluteFilePath()).toString(QUrl::FullyEncoded).toStdString() +
        "\r\n";
    Engine* engine = &engine_;
    engine_.workers().run([engine, uri, isDir](const std::atomic<bool>&) {
        std::vector<std::string> argv;
        // Both variables can be set, as X programs also run under Wayland; wl-copy then goes
        // first. xclip is the way out when wl-copy is not installed and DISPLAY is set.
        if (std::getenv("WAYLAND_DISPLAY") && findExecutable("wl-copy")) {
            argv = {"wl-copy", "--type", "text/uri-list"};
        } else if (std::getenv("DISPLAY") && findExecutable("xclip")) {
            argv = {"xclip", "-selection", "clipboard", "-t", "text/uri-list"};
        }
        QString error;
        if (argv.empty()) {
            error = QStringLiteral("no_tool");
        } else if (runProgram(argv, uri, std::chrono::seconds(5)).exitCode != 0) {
            error = QStringLiteral("failed");
        }
        engine->runOnEngineThread([engine, isDir, error] {
            engine->poster().post(
                bindings::CopyPathToClipboardResult{error.isEmpty(), isDir, error});
        });
    });
}

// ---- diagnostics ------------------------------------------------------------

void SystemService::handle(const bindings::RunDiagnostics&) {
    // What belongs to the engine is read here, before the job, and copied into it; the worker adds
    // what needs programs or files, such as the xdg-mime query for each type.
    const QString dataDir = QString::fromStdString(engine_.dataDir());
    const bool listening = engine_.listener().isRunning();
    const QString listenerError = engine_.listener().lastError();
    const QStringList trouble = engine_.stateTrouble();
    // The engine's own state, whatever port the client believes in.
    const bindings::DiagnosticCheck server = engine_.server().check();
    const auto saveFailure = engine_.stateSaves().lastFailure();
    const std::string nmh = engine_.programPath(kNmhProgram);
    const NmhMakerValues values = NmhMakerValues::load(engine_.dataDir());
    Engine* engine = &engine_;
    const QString secrets = engine_.credentials().describe();
    engine_.workers().run([=](const std::atomic<bool>&) {
        const DesktopPaths paths = DesktopPaths::fromEnvironment();
        QList<bindings::DiagnosticCheck> checks;
        // Captures by reference, which holds because `add` is used only within this job,
        // addNmhChecks included, while `checks` is alive.
        auto add = [&](const char* id, const QString& summary, const char* status,
                       const QString& detail, const char* hint) {
            checks.append({QString::fromLatin1(id), summary, QString::fromLatin1(status), detail,
                           QString::fromLatin1(hint)});
        };
        addNmhChecks(nmh, paths, values, add);
        if (listening) {
            add("app_listener", QString(), "ok", QString(), "");
        } else {
            add("app_listener", QString(), "error", listenerError, "restart_app");
        }
        checks.append(server);
        const bool torrent = isDefaultHandler(kTorrentMime);
        add("torrent_association", QString(), torrent ? "ok" : "warn", QString(),
            torrent ? "" : "enable_protocol");
        for (const char* scheme : {"magnet", "ed2k", "velmora"}) {
            const bool ok = isDefaultHandler(schemeMime(QString::fromLatin1(scheme)));
            add("url_protocol", QString::fromLatin1(scheme), ok ? "ok" : "warn", QString(),
                ok ? "" : "enable_protocol");
        }
        if (const QString amuled = Ed2kService::daemonProgram(); !amuled.isEmpty()) {
            add("ed2k_daemon", amuled, "ok", QString(), "");
        } else {
            add("ed2k_daemon", QString(), "warn", missingDaemonError(), "");
        }
        const bool writable = ::access(dataDir.toLocal8Bit().constData(), W_OK) == 0;
        add("log_dir", dataDir, writable ? "ok" : "error", QString(), writable ? "" : "check_disk");
        // Appears only if there is trouble, unlike the other checks, which also report when all is
        // well.
        if (!trouble.isEmpty()) {
            add("engine_state", QString(), "warn", trouble.join(u'\n'), "");
        }
        // Three cases: no failure so far is ok without detail; a failure that lasts is an error
        // with a hint; one that has passed is ok again but keeps its time and text in the detail.
        if (!saveFailure) {
            add("state_files", QString(), "ok", QString(), "");
        } else {
            const QString path = QString::fromStdString(saveFailure->path);
            const QString detail =
                QStringLiteral("%1 %2: %3")
                    .arg(saveFailure->ongoing ? QStringLiteral("Failing since")
                                              : QStringLiteral("Last failure"),
                         saveFailure->at.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")),
                         QString::fromStdString(saveFailure->error));
            add("state_files", path.section(u'/', -1), saveFailure->ongoing ? "error" : "ok",
                detail, saveFailure->ongoing ? "check_disk" : "");
        }
        utsname uts{};
        ::uname(&uts);
        const QStringList environment = {
            QStringLiteral("Engine: stand-in " VELMORA_ENGINE_VERSION),
            QStringLiteral("System: %1 %2 %3")
                .arg(QString::fromLatin1(uts.sysname), QString::fromLatin1(uts.release),
                     QString::fromLatin1(uts.machine)),
            QStringLiteral("libcurl: ") + QString::fromLatin1(curl_version()),
            QStringLiteral("Data folder: ") + dataDir,
            secrets,
        };
        // A log that cannot be opened gives an empty text, not an error.
        const QString nmhLog = tailOf(dataDir + u'/' + QLatin1StringView(kNmhLog), 40);
        engine->runOnEngineThread([engine, checks, environment, nmhLog] {
            engine->poster().post(bindings::DiagnosticsReport{checks, environment, nmhLog});
        });
    });
}

// Writes the manifests again at the client's request and, unlike registerWithDesktop, posts the
// outcome, good or bad.
void SystemService::handle(const bindings::RepairNmhRegistration&) {
    const std::string nmh = engine_.programPath(kNmhProgram);
    const NmhMakerValues values = NmhMakerValues::load(engine_.dataDir());
    Engine* engine = &engine_;
    engine_.workers().run([engine, nmh, values](const std::atomic<bool>&) {
        const RegistrationResult r =
            writeNmhManifests(DesktopPaths::fromEnvironment(), values, nmh);
        engine->runOnEngineThread([engine, r] {
            engine->poster().post(bindings::NmhRepairResult{r.ok, q(r.error)});
        });
    });
}

// Puts the desktop entry and the browser manifests in place without an answer to the client;
// failures only go to the log. The program paths and the values are read before the job, and the
// files are written on the worker.
void SystemService::registerWithDesktop() {
    const std::string exe = engine_.executable();
    const std::string nmh = engine_.programPath(kNmhProgram);
    const NmhMakerValues values = NmhMakerValues::load(engine_.dataDir());
    Engine* engine = &engine_;
    engine_.workers().run([engine, exe, nmh, values](const std::atomic<bool>&) {
        const DesktopPaths paths = DesktopPaths::fromEnvironment();
        std::string error;
        // A failure here does not stop the manifests, which are written from the paths, the values
        // and the host program alone.
        if (ensureUserDesktopEntry(paths, exe, &error) == DesktopEntryOutcome::Failed)
            engine->log(QStringLiteral("desktop entry not written: ") + q(error));
        if (!values.usable())
            return;  // nothing to register; diagnostics say why
        const RegistrationResult r = writeNmhManifests(paths, values, nmh);
        if (!r.ok)
            engine->log(QStringLiteral("browser host not registered: ") + q(r.error));
    });
}

void SystemService::handle(const bindings::RestartNativeListener&) {
    // Runs without a worker, so the answer is posted after the restart has been tried. lastError
    // is read after start, so it can tell of this attempt.
    engine_.listener().stop();
    const bool ok = engine_.listener().start();
    engine_.poster().post(
        bindings::NativeListenerRestartResult{ok, ok ? QString() : engine_.listener().lastError()});
}

// ---- local pairing ----------------------------------------------------------------------

void SystemService::handle(const bindings::LinkCommand& m) {
    engine_.link().handle(m);
}

}  // namespace velmora::engine
