// The meanings of the coded fields of engine messages: action and status codes, limit values,
// fixed words, and small helpers that turn a message into the value a listener needs. What a
// state object then does with that value lives with the state object.
#pragma once

#include "bindings/messages.h"

#include <QString>
#include <QStringList>
#include <QStringView>

#include <optional>

namespace velmora::bindings {

// The int32 code of an enumeration, as it goes into a message field.
template <class E>
requires std::is_enum_v<E>
constexpr qint64 wireCode(E value) {
    return static_cast<qint64>(value);
}

// ---- tasks and groups -----------------------------------------------------------------------

// `ControlTask.action` and `BatchControlTask.action`.
enum class TaskAction : qint32 {
    pause = 0,   // for a seeding torrent: stop seeding
    resume = 1,  // for a torrent whose seeding the user stopped: seed again
    cancel = 2,  // ControlTask only
    deleteWithFiles = 3,
    deleteKeepFiles = 4,
    downloadAgain = 5,  // ControlTask only
};

// The actions a BatchControlTask may carry.
constexpr bool isBatchTaskAction(TaskAction action) {
    return action == TaskAction::pause || action == TaskAction::resume ||
           action == TaskAction::deleteWithFiles || action == TaskAction::deleteKeepFiles;
}

// `GroupControl.action`.
enum class GroupAction : qint32 {
    pause = 0,
    resume = 1,
    retryFailed = 2,
    deleteWithFiles = 3,
    deleteKeepFiles = 4,
};

// `TaskInfo.status` and `TaskProgress.status`. Unknown codes read as `error`.
enum class WireTaskStatus : qint32 {
    pending = 0,
    downloading = 1,
    paused = 2,
    completed = 3,
    error = 4,
    preparing = 5,
};
WireTaskStatus wireTaskStatus(qint64 code);

// A TaskProgress with status 4 and the error text "deleted" reports a removed task.
inline constexpr QStringView kDeletedTaskMarker = u"deleted";
bool isDeletedNotice(const TaskProgress& progress);

// The speed a TaskProgress stands for: only meaningful while downloading.
qint64 effectiveSpeed(const TaskProgress& progress);

// `TaskInfo.seedingStatus` and `TaskProgress.seedingStatus`, in the order of the task model's
// SeedingStatus. Unknown codes read as `none`.
enum class WireSeedingStatus : qint32 {
    none = 0,
    seeding = 1,
    ratioReached = 2,
    timeReached = 3,
    userStopped = 4,
    deleted = 5,
    sessionReleased = 6,
    inactiveReached = 7,
    queued = 8,
};
WireSeedingStatus wireSeedingStatus(qint64 code);

// Seeding limit values of SetTaskSeedLimits and TaskInfo: ratios in thousandths, times in
// minutes; the upload limit in bytes per second with 0 for none.
inline constexpr qint64 kSeedLimitFollowGlobal = -2;
inline constexpr qint64 kSeedLimitUnlimited = -1;
inline constexpr qint64 kSeedUploadUnlimited = 0;
qint64 seedRatioToMilli(double ratio);
qint64 seedUploadKibToBps(qint64 kibPerSecond);

enum class SeedLimitMode { global, unlimited, custom };
// The limits the user checked; an unchecked limit is empty.
struct SeedLimitChoice {
    std::optional<qint64> ratioMilli{};
    std::optional<qint64> postRatioMilli{};
    std::optional<qint64> timeMinutes{};
    std::optional<qint64> inactiveMinutes{};
    std::optional<qint64> uploadBps{};
};
// "global" sends -2 for the four limits, "unlimited" -1, custom each checked limit and -1 for
// the others; the upload limit is 0 when unchecked.
SetTaskSeedLimits makeSetTaskSeedLimits(const QString& taskId, SeedLimitMode mode,
                                        const SeedLimitChoice& choice = {});

// Times in TaskInfo and GroupInfo texts: decimal seconds since the epoch. Empty, unparsable or
// below 1 means no time.
std::optional<qint64> parseWireSeconds(const QString& text);

// The boost's paused count; nothing is paused when no task is boosted.
qint64 effectiveAutoPaused(const PriorityTaskChanged& change);

// RenameTaskResult.error codes and the text key each is shown with. Any other error text is
// itself the message: renameErrorTextKey returns an empty text for it.
QString renameErrorTextKey(const QString& error);

// ---- queues ---------------------------------------------------------------------------------

inline constexpr QStringView kMainQueueId = u"main";
inline constexpr QStringView kLaterQueueId = u"later";
bool isBuiltInQueue(QStringView queueId);

inline constexpr qint64 kAllWeekdays = 127;
// The weekday mask a SetQueueSchedule carries: never 0.
qint64 wireScheduleDays(qint64 mask);

inline constexpr qint64 kQueueMaxConcurrent = 100;
// The cap on entered speed and upload limits (the fields are 64-bit; any cap far above what a
// user types serves).
inline constexpr qint64 kQueueLimitMax = 2147483647;
qint64 clampQueueConcurrency(qint64 value);
qint64 clampQueueLimit(qint64 value);

// "H:MM" or "HH:MM" on a 24-hour clock. An empty text is no time, not a valid one.
bool isValidScheduleTime(QStringView text);

// QueuePosition.position: 1 or more is waiting; the client keeps -1 for tasks not waiting.
inline constexpr qint64 kNotWaiting = -1;

// ---- segments, CDN and routes ---------------------------------------------------------------

inline constexpr qint64 kTaskSegmentsAuto = 0;
inline constexpr qint64 kTaskSegmentsMax = 256;
// The count an UpdateTaskSegments carries: below 1 is automatic, above 256 is 256.
qint64 clampTaskSegments(qint64 requested);
// The same for a typed entry; anything that is not a whole number is automatic.
qint64 parseTaskSegments(const QString& text);

namespace cdn_kind {
inline constexpr QStringView pool = u"pool";
inline constexpr QStringView kick = u"kick";
inline constexpr QStringView breaker = u"breaker";
inline constexpr QStringView fallback = u"fallback";
inline constexpr QStringView leases = u"leases";
inline constexpr QStringView summary = u"summary";
}  // namespace cdn_kind
inline constexpr QStringView kCdnKickValidator = u"validator";
inline constexpr QStringView kCdnKickBuild = u"build";
inline constexpr QStringView kCdnFallbackFew = u"few";
// CdnNodeDetail.ip for the address the system resolver gave.
inline constexpr QStringView kCdnSystemNode = u"SYS";

// CdnNodeDetail.origin: "sys", "doh:" + endpoint, "ecs:" + endpoint, or anything else.
struct CdnOrigin {
    enum Kind { system, doh, ecs, other } kind = other;
    QString endpoint;  // doh and ecs only
};
CdnOrigin parseCdnOrigin(const QString& origin);

// How a route label is shown: the text of its key, or the label itself when the label is not
// known; then, after " · ", the proxy the route went through when the label says so.
struct RouteLabelText {
    enum Via { none, system, manual };
    QString textKey;  // empty: show `label` as received
    QString label;
    Via via = none;
};
RouteLabelText describeRouteLabel(const QString& label);

// ---- selection prompts and page previews ----------------------------------------------------

// SelectBtFiles with this one index, and SelectResolveVariant with this index: the user declined.
inline constexpr qint64 kSelectionDeclined = -1;

// The parts of a torrent file's path ("/" or "\" between them); "file_" + index without parts.
QStringList btFilePathParts(const BtFileEntry& file);

// The answer given without a window: every file, in the order received.
QList<qint64> allBtFileIndices(const QList<BtFileEntry>& files);

// The option of the highest bandwidth, the first of equal ones (the first option when none has
// a bandwidth); nothing for an empty list.
std::optional<HlsQualityOption> bestHlsQuality(const QList<HlsQualityOption>& options);
// The options by falling bandwidth, equal ones in their received order.
QList<HlsQualityOption> hlsOptionsByBandwidth(const QList<HlsQualityOption>& options);

// A resolution is shown only when both sides are at least 1 pixel.
constexpr bool hasVideoResolution(qint64 width, qint64 height) {
    return width >= 1 && height >= 1;
}

// Position in `options` of the option the prompt highlights: the one whose index is the
// proposed default, else the first; -1 for no options.
qsizetype highlightedVariantPosition(const ResolveVariantSelectionRequest& request);

// "pv_" + counter + "_" + milliseconds since the epoch.
QString makePreviewRequestId(quint64 counter, qint64 epochMs);
// Only web addresses are offered for a preview.
bool isPreviewableUrl(QStringView url);
// A preview result is a manifest only without an error and with at least one item.
bool isManifest(const ResolvePreviewResult& result);

// ---- RSS ------------------------------------------------------------------------------------

// SetRssItemAction.action. markAllRead goes with an empty item id.
enum class RssItemAction : qint32 { download = 0, ignore = 1, markAllRead = 2 };

// RssItemEntry.status; every value not listed (3 among them) is `filtered`.
enum class RssItemState { newItem, downloaded, ignored, filtered, duplicate, history };
RssItemState rssItemState(qint64 status);
QString rssItemStateTextKey(RssItemState state);
// The text key of RssItemEntry.reason; empty for a reason the client does not know.
QString rssReasonTextKey(const QString& reason);

bool rssNeverFetched(const RssSourceEntry& source);
bool rssFailing(const RssSourceEntry& source);

// ---- browser requests and device links ------------------------------------------------------

namespace link_command {
inline constexpr QStringView startDiscovery = u"startDiscovery";
inline constexpr QStringView stopDiscovery = u"stopDiscovery";
inline constexpr QStringView stopAdvertising = u"stopAdvertising";
inline constexpr QStringView generateCode = u"generateCode";
inline constexpr QStringView beginPairing = u"beginPairing";
inline constexpr QStringView confirmPairing = u"confirmPairing";
inline constexpr QStringView approveIncoming = u"approveIncoming";
inline constexpr QStringView listDevices = u"listDevices";
inline constexpr QStringView removeDevice = u"removeDevice";
inline constexpr QStringView dispatch = u"dispatch";
}  // namespace link_command

namespace link_event {
inline constexpr QStringView code = u"code";
inline constexpr QStringView discovered = u"discovered";
inline constexpr QStringView pairingChallenge = u"pairingChallenge";
inline constexpr QStringView incomingPairing = u"incomingPairing";
inline constexpr QStringView paired = u"paired";
inline constexpr QStringView pairingRejected = u"pairingRejected";
inline constexpr QStringView unpaired = u"unpaired";
inline constexpr QStringView devices = u"devices";
inline constexpr QStringView dispatched = u"dispatched";
inline constexpr QStringView error = u"error";
}  // namespace link_event

// "windows", "macos", "linux", "android", "ios"; any other key is shown as kUnknownPlatformText.
bool isKnownLinkPlatform(QStringView platform);
// This build's platform by those keys.
QString thisPlatformKey();
inline constexpr QStringView kUnknownPlatformText = u"\u2014";

// A found peer is known by its fingerprint, or by host + ":" + port without one.
QString discoveredPeerKey(const LinkDiscoveredPiece& peer);

// ---- webhooks -------------------------------------------------------------------------------

// Microseconds since the epoch, "-", and a random whole number.
QString makeWebhookTestRequestId(qint64 epochUs, quint32 random);

inline constexpr QStringView kCustomWebhookPresetId = u"custom";
// The preset with `id`, else the "custom" one, else none.
const WebhookPresetEntry* findWebhookPreset(const QList<WebhookPresetEntry>& presets,
                                            const QString& id);
// Presets whose requests are form-encoded show their body that way.
bool isFormContentType(QStringView contentType);

// ---- configuration and system integration ---------------------------------------------------

// Values that never reach a log line in clear.
bool isSecretConfigKey(QStringView key);

// The value of `key` in a configuration or settings list; the last entry wins.
std::optional<QString> configValue(const QList<ConfigEntry>& entries, QStringView key);

inline constexpr QStringView kProtocolMagnet = u"magnet";
inline constexpr QStringView kProtocolEd2k = u"ed2k";
inline constexpr QStringView kProtocolVelmora = u"velmora";
// The schemes whose UrlProtocolStatus the client acts on.
bool isCheckedUrlProtocol(QStringView protocol);

// "type://host[:port]" of a usable system proxy, else empty.
QString systemProxySummary(const SystemProxyInfo& info);

// The one proxy test failure the client replaces by a hint of its own.
bool isTlsEndpointProxyError(const QString& error);

// The outcome of a CopyPathToClipboard, as the toast's text key.
QString copyPathResultTextKey(const CopyPathToClipboardResult& result);
// The same when no answer came in time.
inline constexpr QStringView kCopyPathFailedKey = u"copyFileFailed";

// ---- updates and diagnostics ----------------------------------------------------------------

inline constexpr QStringView kUpdateChannelStable = u"stable";
inline constexpr QStringView kUpdateChannelFrontier = u"frontier";

// UpdateDownloadProgress.status; other values change no state.
enum class UpdateDownloadStatus : qint32 { downloading = 0, finished = 1, failed = 2 };
std::optional<UpdateDownloadStatus> updateDownloadStatus(qint64 code);

// done / total within 0..1; 0 while the total is unknown (below 1).
double progressFraction(qint64 done, qint64 total);

enum class DiagnosticStatus { ok, warn, error, info, other };
DiagnosticStatus diagnosticStatus(QStringView status);
// The checks that count as problems: "warn" and "error".
int countDiagnosticProblems(const DiagnosticsReport& report);

// ---- plugins --------------------------------------------------------------------------------

namespace plugin_op {
inline constexpr QStringView install = u"install";
inline constexpr QStringView marketInstall = u"market_install";
inline constexpr QStringView uninstall = u"uninstall";
inline constexpr QStringView setEnabled = u"set_enabled";
inline constexpr QStringView saveSettings = u"save_settings";
}  // namespace plugin_op

// The engine marks the error text of a task that a plugin made fail with this prefix; only
// such a task is offered IgnorePluginRetry.
inline constexpr QStringView kPluginFailureMark = u"[\u63D2\u4EF6]";
bool isPluginCausedFailure(QStringView errorText);

enum class PluginDisabledReason { none, manual, circuitBreaker };
PluginDisabledReason pluginDisabledReason(QStringView reason);

enum class MarketYanked { none, deprecated, vulnerable, malicious };
MarketYanked marketYanked(QStringView yanked);
QString marketEntryDisplayName(const MarketEntrySignal& entry);
// The market search: the lower-cased query in the name, id, description, author or a tag.
bool marketEntryMatches(const MarketEntrySignal& entry, const QString& query);

enum class SettingControl { password, textarea, number, toggle, select, folder, text };
SettingControl settingControl(QStringView control);
// The value a settings form starts with: the stored one, else the field's default.
QString pluginSettingInitialValue(const PluginInfoSignal& plugin, const SettingFieldSignal& field);

// ---- external components --------------------------------------------------------------------

// YtdlpStatusReport.source; any value but the three named means found on the system.
enum class ComponentSource { managed, manual, none, system };
ComponentSource componentSource(QStringView source);

// The two tools speak twin message families; a controller is written once over these.
enum class ExternalTool { ytdlp, ffmpeg };
template <ExternalTool>
struct ToolMessages;
template <>
struct ToolMessages<ExternalTool::ytdlp> {
    using RequestStatus = RequestYtdlpStatus;
    using StatusReport = YtdlpStatusReport;
    using RequestVersions = RequestYtdlpVersions;
    using VersionList = YtdlpVersionList;
    using Install = InstallYtdlp;
    using InstallProgress = YtdlpInstallProgress;
    using InstallResult = YtdlpInstallResult;
    using Uninstall = UninstallYtdlp;
    static constexpr QStringView pathConfigKey = u"component.ytdlp.path";
    static constexpr QStringView logName = u"yt-dlp";
};
template <>
struct ToolMessages<ExternalTool::ffmpeg> {
    using RequestStatus = RequestFfmpegStatus;
    using StatusReport = FfmpegStatusReport;
    using RequestVersions = RequestFfmpegVersions;
    using VersionList = FfmpegVersionList;
    using Install = InstallFfmpeg;
    using InstallProgress = FfmpegInstallProgress;
    using InstallResult = FfmpegInstallResult;
    using Uninstall = UninstallFfmpeg;
    static constexpr QStringView pathConfigKey = u"component.ffmpeg.path";
    static constexpr QStringView logName = u"ffmpeg";
};

}  // namespace velmora::bindings
