/*
 * Translates between the engine's message fields and the client: codes and fixed words become
 * enumerations or text keys, and entered values are limited before they are sent. The functions
 * keep no state beyond constant tables, so they can be called in any order. Numeric codes are
 * range-checked or switched on, and many fixed words go through two small table helpers. An
 * unknown code or word is not a failure here: it yields a fallback value, an empty text or an
 * empty optional, and callers have to be ready for it.
 */
#include "bindings/message_codes.h"

#include <QRegularExpression>

#include <algorithm>
#include <cmath>

namespace velmora::bindings {

namespace {

// Looks `key` up in a small fixed table of (word, value) pairs.
template <class V, size_t N>
std::optional<V> lookup(const std::pair<QStringView, V> (&table)[N], QStringView key) {
    // The scan compares exactly, case included, and the first match wins.
    for (const auto& [word, value] : table) {
        if (word == key)
            return value;
    }
    // The empty optional keeps "not in the table" apart from every real value, so each caller
    // picks its own fallback with value_or.
    return std::nullopt;
}

// The text key a word stands for in `table`; empty for a word the table does not know.
template <size_t N>
QString textKeyOf(const std::pair<QStringView, QStringView> (&table)[N], QStringView word) {
    const auto key = lookup(table, word);
    return key ? key->toString() : QString();
}

}  // namespace

// ---- tasks and groups -----------------------------------------------------------------------

WireTaskStatus wireTaskStatus(qint64 code) {
    // The range is tested before the cast, so -1 or 6 becomes `error` and not an enumerator
    // without a name. A status added to the enumeration stays `error` until the upper bound is
    // raised too.
    return code >= 0 && code <= 5 ? static_cast<WireTaskStatus>(code) : WireTaskStatus::error;
}

// Unknown codes also read as `error`, so a status of 9 with the marker text counts as a deletion
// as well. The text has to equal the marker exactly; an ordinary error that merely contains the
// word does not match.
bool isDeletedNotice(const TaskProgress& progress) {
    return wireTaskStatus(progress.status) == WireTaskStatus::error &&
           progress.errorMessage == kDeletedTaskMarker;
}

// A speed that comes with any other status, such as paused, is dropped and reads as 0.
qint64 effectiveSpeed(const TaskProgress& progress) {
    return progress.status == wireCode(WireTaskStatus::downloading) ? progress.speed : 0;
}

// The bound 8 is the last enumerator, `queued`, and has to move with the enumeration.
WireSeedingStatus wireSeedingStatus(qint64 code) {
    return code >= 0 && code <= 8 ? static_cast<WireSeedingStatus>(code) : WireSeedingStatus::none;
}

// Rounding keeps the nearest thousandth: 1.9996 gives 2000, where cutting off would give 1999.
// Negative ratios are scaled like others, so -1.0 gives -1000 and not kSeedLimitUnlimited; the
// special values have to be set separately.
qint64 seedRatioToMilli(double ratio) {
    return std::llround(ratio * 1000.0);
}

// An entry of 0 stays 0, which is also the value for no upload limit.
qint64 seedUploadKibToBps(qint64 kibPerSecond) {
    return kibPerSecond * 1024;
}

SetTaskSeedLimits makeSetTaskSeedLimits(const QString& taskId, SeedLimitMode mode,
                                        const SeedLimitChoice& choice) {
    // The mode decides first: under `global` and `unlimited` the checked values are ignored. In
    // `custom` with only a ratio of 1500 checked, the four limits become 1500, -1, -1 and -1.
    auto limit = [mode](const std::optional<qint64>& checked) {
        switch (mode) {
            case SeedLimitMode::global:
                return kSeedLimitFollowGlobal;
            case SeedLimitMode::unlimited:
                return kSeedLimitUnlimited;
            case SeedLimitMode::custom:
                break;
        }
        // Reached for `custom` only. An unchecked limit means unlimited here, not "follow the
        // global setting".
        return checked.value_or(kSeedLimitUnlimited);
    };
    SetTaskSeedLimits message;
    message.taskId = taskId;
    message.seedRatioLimitMilli = limit(choice.ratioMilli);
    message.seedPostRatioLimitMilli = limit(choice.postRatioMilli);
    message.seedTimeLimitMinutes = limit(choice.timeMinutes);
    message.seedInactiveTimeLimitMinutes = limit(choice.inactiveMinutes);
    // The upload limit bypasses the lambda because its "none" is 0 and it has no value for
    // following the global setting. The mode does not affect it, so a checked upload limit is sent
    // even under `global`.
    message.seedUploadLimitBps = choice.uploadBps.value_or(kSeedUploadUnlimited);
    return message;
}

std::optional<qint64> parseWireSeconds(const QString& text) {
    bool ok = false;
    const qint64 seconds = text.trimmed().toLongLong(&ok);
    // A fraction such as "12.5" or a number too large for 64 bits fails the conversion, and "0"
    // fails the second test; both end as no time.
    if (!ok || seconds < 1)
        return std::nullopt;
    return seconds;
}

qint64 effectiveAutoPaused(const PriorityTaskChanged& change) {
    return change.taskId.isEmpty() ? 0 : change.autoPaused;
}

QString renameErrorTextKey(const QString& error) {
    // The views refer to string literals, which live as long as the program, so the static table
    // can hold them without copies.
    static const std::pair<QStringView, QStringView> table[] = {
        {u"invalid-name", u"renameErrInvalidName"},     {u"task-active", u"renameErrTaskActive"},
        {u"bt-unsupported", u"renameErrBtUnsupported"}, {u"not-found", u"renameErrNotFound"},
        {u"target-exists", u"renameErrTargetExists"},
    };
    return textKeyOf(table, error);
}

// ---- queues ---------------------------------------------------------------------------------

bool isBuiltInQueue(QStringView queueId) {
    return queueId == kMainQueueId || queueId == kLaterQueueId;
}

qint64 wireScheduleDays(qint64 mask) {
    // Only 0 is replaced; every other mask passes unchanged.
    return mask == 0 ? kAllWeekdays : mask;
}

qint64 clampQueueConcurrency(qint64 value) {
    // The explicit type is needed because std::clamp takes three values of one type and the
    // literal 0 is an int. An input of -5 gives 0 and 250 gives 100.
    return std::clamp<qint64>(value, 0, kQueueMaxConcurrent);
}

qint64 clampQueueLimit(qint64 value) {
    return std::clamp<qint64>(value, 0, kQueueLimitMax);
}

bool isValidScheduleTime(QStringView text) {
    const qsizetype colon = text.indexOf(u':');
    // A missing colon gives -1 and fails the first test. The size test demands exactly two
    // characters after the colon: "7:30" has its colon at 1 and size 4, "07:30" at 2 and size 5,
    // while "7:3" is refused.
    if (colon < 1 || colon > 2 || text.size() != colon + 3)
        return false;
    // Each other character must be an ASCII digit, because toInt alone would accept a sign, as in
    // "+7:30". A second colon is refused here too.
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (i != colon && !(text[i] >= u'0' && text[i] <= u'9'))
            return false;
    }
    // Both parts are now one or two digits, so the conversions cannot fail and only the upper
    // bounds remain: "23:59" passes, "24:00" does not.
    return text.left(colon).toInt() < 24 && text.mid(colon + 1).toInt() < 60;
}

// ---- segments, CDN and routes ---------------------------------------------------------------

qint64 clampTaskSegments(qint64 requested) {
    // Zero and negative counts turn into automatic before the upper cap applies, so -3 gives 0 and
    // 300 gives 256.
    if (requested < 1)
        return kTaskSegmentsAuto;
    return std::min(requested, kTaskSegmentsMax);
}

qint64 parseTaskSegments(const QString& text) {
    bool ok = false;
    const qint64 value = text.trimmed().toLongLong(&ok);
    // A number too large for 64 bits fails to parse and becomes automatic, not the maximum,
    // whereas "300" parses and is capped at 256.
    return ok ? clampTaskSegments(value) : kTaskSegmentsAuto;
}

CdnOrigin parseCdnOrigin(const QString& origin) {
    if (origin == u"sys")
        return {CdnOrigin::system, {}};
    // The prefix with its colon is four characters long, which is what mid(4) removes. A bare
    // "doh:" is still of this kind, with an empty endpoint.
    if (origin.startsWith(u"doh:"))
        return {CdnOrigin::doh, origin.mid(4)};
    if (origin.startsWith(u"ecs:"))
        return {CdnOrigin::ecs, origin.mid(4)};
    return {CdnOrigin::other, {}};
}

RouteLabelText describeRouteLabel(const QString& label) {
    // Keys are listed without the ":system" or ":manual" ending, which is cut off before the
    // lookup.
    static const std::pair<QStringView, QStringView> known[] = {
        {u"direct", u"taskRouteDirect"},
        {u"direct:sampled", u"taskRouteDirectSampled"},
        {u"direct:pinned", u"taskRouteDirectPinned"},
        {u"proxy:cached", u"taskRouteProxyCached"},
        {u"proxy:sampled", u"taskRouteProxySampled"},
        {u"proxy:failover", u"taskRouteProxyFailover"},
    };
    RouteLabelText text;
    text.label = label;
    // A view of the caller's text: chopping it shortens only the lookup key, and `text.label`
    // keeps the label as received.
    QStringView base = label;
    if (label.endsWith(u":system")) {
        text.via = RouteLabelText::system;
        // Both endings are seven characters long. "proxy:cached:system" is looked up as
        // "proxy:cached" and gives `taskRouteProxyCached` with `via` set to `system`.
        base.chop(7);
    } else if (label.endsWith(u":manual")) {
        text.via = RouteLabelText::manual;
        base.chop(7);
    }
    // An unknown base leaves the key empty but keeps `via`, so both can be set independently.
    text.textKey = textKeyOf(known, base);
    return text;
}

// ---- selection prompts and page previews ----------------------------------------------------

QStringList btFilePathParts(const BtFileEntry& file) {
    static const QRegularExpression separators(QStringLiteral("[/\\\\]"));
    // Skipping empty parts drops leading, trailing and doubled separators, so "/a//b" gives "a"
    // and "b". A path of separators alone leaves nothing and takes the fallback name, so the
    // result has at least one part.
    QStringList parts = file.path.split(separators, Qt::SkipEmptyParts);
    if (parts.isEmpty())
        parts.append(QStringLiteral("file_") + QString::number(file.index));
    return parts;
}

QList<qint64> allBtFileIndices(const QList<BtFileEntry>& files) {
    QList<qint64> indices;
    indices.reserve(files.size());
    // These are the indices the entries carry, which need not equal their positions in the list.
    for (const BtFileEntry& file : files)
        indices.append(file.index);
    return indices;
}

std::optional<HlsQualityOption> bestHlsQuality(const QList<HlsQualityOption>& options) {
    if (options.isEmpty())
        return std::nullopt;
    const HlsQualityOption* best = &options.front();
    for (const HlsQualityOption& option : options) {
        // The strict comparison keeps the earlier of two equal options; with >= the last would
        // win.
        if (option.bandwidth > best->bandwidth)
            best = &option;
    }
    return *best;
}

QList<HlsQualityOption> hlsOptionsByBandwidth(const QList<HlsQualityOption>& options) {
    QList<HlsQualityOption> sorted = options;
    // The sort has to be stable to keep equal bandwidths in received order. That also makes the
    // first element the option bestHlsQuality picks.
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const auto& a, const auto& b) { return a.bandwidth > b.bandwidth; });
    return sorted;
}

qsizetype highlightedVariantPosition(const ResolveVariantSelectionRequest& request) {
    if (request.options.isEmpty())
        return -1;
    for (qsizetype i = 0; i < request.options.size(); ++i) {
        // The default is matched against the option's own index, not its position: with indices
        // 10, 20, 30 and default 20, the result is 1.
        if (request.options[i].index == request.defaultIndex)
            return i;
    }
    return 0;
}

QString makePreviewRequestId(quint64 counter, qint64 epochMs) {
    // Two ids made in the same millisecond differ as long as the counter does. Counter 7 at
    // 1700000000000 gives "pv_7_1700000000000".
    return QStringLiteral("pv_") + QString::number(counter) + QLatin1Char('_') +
           QString::number(epochMs);
}

bool isPreviewableUrl(QStringView url) {
    return url.startsWith(u"http://", Qt::CaseInsensitive) ||
           url.startsWith(u"https://", Qt::CaseInsensitive);
}

bool isManifest(const ResolvePreviewResult& result) {
    return result.error.isEmpty() && !result.items.isEmpty();
}

// ---- RSS ------------------------------------------------------------------------------------

RssItemState rssItemState(qint64 status) {
    switch (status) {
        case 0:
            return RssItemState::newItem;
        case 1:
            return RssItemState::downloaded;
        case 2:
            return RssItemState::ignored;
        case 4:
            return RssItemState::duplicate;
        case 5:
            return RssItemState::history;
        // Code 3 and unknown codes such as 99 both land here.
        default:
            return RssItemState::filtered;
    }
}

QString rssItemStateTextKey(RssItemState state) {
    switch (state) {
        case RssItemState::newItem:
            return QStringLiteral("rssStatusNew");
        case RssItemState::downloaded:
            return QStringLiteral("rssStatusDownloaded");
        case RssItemState::ignored:
            return QStringLiteral("rssStatusIgnored");
        case RssItemState::duplicate:
            return QStringLiteral("rssStatusDuplicate");
        case RssItemState::history:
            return QStringLiteral("rssStatusHistory");
        // With no default branch, a compiler can warn when a new state has no case. The text for
        // `filtered` is returned after the switch, so every path returns a key.
        case RssItemState::filtered:
            break;
    }
    return QStringLiteral("rssStatusFiltered");
}

QString rssReasonTextKey(const QString& reason) {
    static const std::pair<QStringView, QStringView> table[] = {
        {u"not_included", u"rssReasonNotIncluded"}, {u"excluded", u"rssReasonExcluded"},
        {u"too_small", u"rssReasonTooSmall"},       {u"too_large", u"rssReasonTooLarge"},
        {u"dup_episode", u"rssReasonDupEpisode"},
    };
    return textKeyOf(table, reason);
}

bool rssNeverFetched(const RssSourceEntry& source) {
    return source.lastFetchAt < 1;
}

bool rssFailing(const RssSourceEntry& source) {
    return !source.lastError.isEmpty();
}

// ---- browser requests and device links ------------------------------------------------------

bool isKnownLinkPlatform(QStringView platform) {
    static const QStringView known[] = {u"windows", u"macos", u"linux", u"android", u"ios"};
    return std::find(std::begin(known), std::end(known), platform) != std::end(known);
}

QString thisPlatformKey() {
#if defined(Q_OS_MACOS)
    return QStringLiteral("macos");
#elif defined(Q_OS_WIN)
    return QStringLiteral("windows");
#else
    // Every system other than macOS and Windows reports this key.
    return QStringLiteral("linux");
#endif
}

QString discoveredPeerKey(const LinkDiscoveredPiece& peer) {
    // A peer seen first without a fingerprint and later with one gets two different keys. Without
    // one, the key also changes with the host or port.
    if (!peer.fingerprint.isEmpty())
        return peer.fingerprint;
    return peer.host + QLatin1Char(':') + QString::number(peer.port);
}

// ---- webhooks -------------------------------------------------------------------------------

QString makeWebhookTestRequestId(qint64 epochUs, quint32 random) {
    return QString::number(epochUs) + QLatin1Char('-') + QString::number(random);
}

const WebhookPresetEntry* findWebhookPreset(const QList<WebhookPresetEntry>& presets,
                                            const QString& id) {
    // Remembers the first "custom" preset during the same pass, so an exact match further down the
    // list still wins. The returned pointer refers into `presets` and is valid only while that
    // list lives unchanged.
    const WebhookPresetEntry* custom = nullptr;
    for (const WebhookPresetEntry& preset : presets) {
        if (preset.id == id)
            return &preset;
        if (!custom && preset.id == kCustomWebhookPresetId)
            custom = &preset;
    }
    return custom;
}

bool isFormContentType(QStringView contentType) {
    // Testing only the beginning lets parameters such as a charset follow the type. The comparison
    // is case-sensitive.
    return contentType.startsWith(u"application/x-www-form");
}

// ---- configuration and system integration ---------------------------------------------------

bool isSecretConfigKey(QStringView key) {
    // A key not named here counts as not secret, so a new secret setting has to be added to this
    // list.
    return key == u"proxy_password" || key == u"local_server_token" ||
           key == u"site_auth_credentials";
}

std::optional<QString> configValue(const QList<ConfigEntry>& entries, QStringView key) {
    // Searching from the back finds the last entry first. A stored empty value is returned as a
    // value, distinct from a key that is absent.
    for (auto it = entries.crbegin(); it != entries.crend(); ++it) {
        if (it->key == key)
            return it->value;
    }
    return std::nullopt;
}

bool isCheckedUrlProtocol(QStringView protocol) {
    return protocol == kProtocolEd2k || protocol == kProtocolMagnet;
}

QString systemProxySummary(const SystemProxyInfo& info) {
    if (!info.enabled || info.host.isEmpty())
        return {};
    QString summary = (info.proxyType.isEmpty() ? QStringLiteral("http") : info.proxyType) +
                      QStringLiteral("://") + info.host;
    if (!info.port.isEmpty())
        summary += QLatin1Char(':') + info.port;
    return summary;
}

bool isTlsEndpointProxyError(const QString& error) {
    // The adjacent literals join into one sentence, and the whole of it must match apart from
    // outer spaces. If the engine's wording changes, this has to change with it.
    return error.trimmed() ==
           u"the proxy endpoint did not accept a TLS handshake; if this is a mixed HTTP/SOCKS "
           u"port (Clash, V2Ray) or a plain HTTP proxy, select the HTTP type instead of HTTPS";
}

QString copyPathResultTextKey(const CopyPathToClipboardResult& result) {
    // On success the error field is not looked at.
    if (result.success) {
        return result.isDir ? QStringLiteral("folderCopiedToClipboard")
                            : QStringLiteral("fileCopiedToClipboard");
    }
    static const std::pair<QStringView, QStringView> table[] = {
        {u"not_found", u"copyFileErrNotFound"},
        {u"no_tool", u"copyFileErrNoTool"},
        {u"unsupported", u"copyFileErrUnsupported"},
    };
    // Uses lookup directly because an unknown error needs the general failure key, where textKeyOf
    // would give an empty text.
    return lookup(table, result.error).value_or(kCopyPathFailedKey).toString();
}

// ---- updates and diagnostics ----------------------------------------------------------------

std::optional<UpdateDownloadStatus> updateDownloadStatus(qint64 code) {
    if (code < 0 || code > 2)
        return std::nullopt;
    return static_cast<UpdateDownloadStatus>(code);
}

double progressFraction(qint64 done, qint64 total) {
    // Comes first because it also rules out a division by zero.
    if (total < 1)
        return 0.0;
    // The casts prevent integer division, which would turn 1 of 4 into 0. The clamp handles counts
    // outside the total: 150 of 100 gives 1.0.
    return std::clamp(static_cast<double>(done) / static_cast<double>(total), 0.0, 1.0);
}

DiagnosticStatus diagnosticStatus(QStringView status) {
    static const std::pair<QStringView, DiagnosticStatus> table[] = {
        {u"ok", DiagnosticStatus::ok},
        {u"warn", DiagnosticStatus::warn},
        {u"error", DiagnosticStatus::error},
        {u"info", DiagnosticStatus::info},
    };
    // An unknown word becomes `other`, which countDiagnosticProblems does not count as a problem.
    return lookup(table, status).value_or(DiagnosticStatus::other);
}

int countDiagnosticProblems(const DiagnosticsReport& report) {
    return static_cast<int>(std::count_if(report.checks.begin(), report.checks.end(), [](auto& c) {
        const DiagnosticStatus status = diagnosticStatus(c.status);
        return status == DiagnosticStatus::warn || status == DiagnosticStatus::error;
    }));
}

// ---- plugins --------------------------------------------------------------------------------

bool isPluginCausedFailure(QStringView errorText) {
    return errorText.startsWith(kPluginFailureMark);
}

PluginDisabledReason pluginDisabledReason(QStringView reason) {
    // These words are matched with their capitals; "manual" would read as `none`.
    if (reason == u"Manual")
        return PluginDisabledReason::manual;
    if (reason == u"CircuitBreaker")
        return PluginDisabledReason::circuitBreaker;
    return PluginDisabledReason::none;
}

MarketYanked marketYanked(QStringView yanked) {
    static const std::pair<QStringView, MarketYanked> table[] = {
        {u"deprecated", MarketYanked::deprecated},
        {u"vulnerable", MarketYanked::vulnerable},
        {u"malicious", MarketYanked::malicious},
    };
    // A word outside the table reads the same as an entry that was not withdrawn.
    return lookup(table, yanked).value_or(MarketYanked::none);
}

QString marketEntryDisplayName(const MarketEntrySignal& entry) {
    return entry.name.isEmpty() ? entry.id : entry.name;
}

bool marketEntryMatches(const MarketEntrySignal& entry, const QString& query) {
    const QString q = query.toLower();
    // Each field is lower-cased to match the query. An empty query is contained in every text, so
    // it matches every entry. The query is not trimmed, so its outer spaces count.
    auto has = [&q](const QString& text) { return text.toLower().contains(q); };
    return has(entry.name) || has(entry.id) || has(entry.description) || has(entry.author) ||
           std::any_of(entry.tags.begin(), entry.tags.end(), has);
}

SettingControl settingControl(QStringView control) {
    static const std::pair<QStringView, SettingControl> table[] = {
        {u"password", SettingControl::password}, {u"textarea", SettingControl::textarea},
        {u"number", SettingControl::number},     {u"toggle", SettingControl::toggle},
        {u"select", SettingControl::select},     {u"folder", SettingControl::folder},
    };
    // An unknown control kind falls back to a text field.
    return lookup(table, control).value_or(SettingControl::text);
}

QString pluginSettingInitialValue(const PluginInfoSignal& plugin, const SettingFieldSignal& field) {
    // A setting stored as empty stays empty, because configValue returns it as a present value;
    // the default applies only when the key is absent.
    return configValue(plugin.settingValues, field.key).value_or(field.defaultValue);
}

// ---- external components --------------------------------------------------------------------

ComponentSource componentSource(QStringView source) {
    if (source == u"managed")
        return ComponentSource::managed;
    if (source == u"manual")
        return ComponentSource::manual;
    // "none" needs its own test, since every unlisted word, the empty one included, falls through
    // to `system`.
    if (source == u"none")
        return ComponentSource::none;
    return ComponentSource::system;
}

}  // namespace velmora::bindings
