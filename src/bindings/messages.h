// Every message and record exchanged with the transfer engine, each declared once with its
// fields in wire order. The codec, equality, hashing and dispatch are generic over these lists.
#pragma once

#include "bindings/codec.h"

namespace velmora::bindings {

// One field per line, as in the message tables.
// clang-format off

// Task creation messages

VELM_RECORD(UrlEntry,
    (QString, url),
    (QString, fileName),
    (QString, checksum),
    (QString, audioUrlOverride))

VELM_RECORD(GroupItemEntry,
    (QString, resolverItem),
    (QString, fileName),
    (QString, relPath),
    (qint64, size))

VELM_CLIENT_MESSAGE(CreateTask,
    (QString, url),
    (QString, saveDir),
    (QString, fileName),
    (I32, segments),
    (QString, cookies),
    (QByteArray, torrentBytes),
    (QString, proxyUrl),
    (QString, userAgent),
    (QString, queueId),
    (QString, checksum),
    (bool, ignoreTlsErrors),
    (TextMap, extraHeaders),
    (ListI32, selectedFileIndices),
    (bool, startPaused),
    (QString, httpUser),
    (QString, httpPassword),
    (bool, saveSiteAuth))

VELM_CLIENT_MESSAGE(BatchCreateTask,
    (QList<UrlEntry>, entries),
    (QString, saveDir),
    (I32, segments),
    (QString, proxyUrl),
    (QString, userAgent),
    (QString, queueId),
    (bool, ignoreTlsErrors),
    (QString, cookies),
    (QString, referrer),
    (TextMap, extraHeaders),
    (bool, startPaused),
    (bool, skipSelection))

VELM_CLIENT_MESSAGE(CreateTaskGroup,
    (QString, sourceUrl),
    (QString, groupName),
    (QString, saveDir),
    (QString, queueId),
    (I32, segments),
    (QString, cookies),
    (QString, referrer),
    (QString, userAgent),
    (QString, proxyUrl),
    (TextMap, extraHeaders),
    (bool, ignoreTlsErrors),
    (bool, startPaused),
    (QList<GroupItemEntry>, items))

// Task control and snapshot messages

// `recordedSecs` of TaskInfo and TaskProgress: the whole seconds a live stream's recording holds;
// 0 for every other task.
VELM_RECORD(TaskInfo,
    (QString, id),
    (QString, url),
    (QString, fileName),
    (QString, saveDir),
    (I32, status),
    (qint64, downloadedBytes),
    (qint64, totalBytes),
    (QString, errorMessage),
    (QString, createdAt),
    (QString, proxyUrl),
    (QString, queueId),
    (QString, checksum),
    (bool, ignoreTlsErrors),
    (bool, fileMissing),
    (QString, completedAt),
    (I32, configuredSegments),
    (I32, queueOrder),
    (qint64, uploadedBytes),
    (qint64, uploadedAtCompletion),
    (I32, seedingStatus),
    (QString, seedingMessage),
    (qint64, seedingTimeSecs),
    (qint64, seedRatioLimitMilli),
    (qint64, seedPostRatioLimitMilli),
    (qint64, seedTimeLimitMinutes),
    (qint64, seedInactiveTimeLimitMinutes),
    (qint64, seedUploadLimitBps),
    (QString, referrer),
    (QString, groupId),
    (QString, rssSourceId),
    (QString, originUrl),
    (QString, autoRoute),
    (qint64, recordedSecs))

VELM_RECORD(GroupInfo,
    (QString, id),
    (QString, name),
    (QString, sourceUrl),
    (QString, saveDir),
    (QString, createdAt))

VELM_CLIENT_MESSAGE(ControlTask,
    (QString, taskId),
    (I32, action))

VELM_CLIENT_MESSAGE(BatchControlTask,
    (QList<QString>, taskIds),
    (I32, action))

VELM_CLIENT_MESSAGE(GroupControl,
    (QString, groupId),
    (I32, action))

VELM_CLIENT_MESSAGE(RenameTask,
    (QString, taskId),
    (QString, newName))

VELM_CLIENT_MESSAGE(SetPriorityTask,
    (QString, taskId))

VELM_CLIENT_MESSAGE(SetTaskSeedLimits,
    (QString, taskId),
    (qint64, seedRatioLimitMilli),
    (qint64, seedPostRatioLimitMilli),
    (qint64, seedTimeLimitMinutes),
    (qint64, seedInactiveTimeLimitMinutes),
    (qint64, seedUploadLimitBps))

VELM_CLIENT_MESSAGE(RequestAllTasks)

VELM_CLIENT_MESSAGE(RequestAllGroups)

VELM_ENGINE_MESSAGE(AllTasks,
    (QList<TaskInfo>, tasks))

VELM_ENGINE_MESSAGE(TaskProgress,
    (QString, taskId),
    (I32, status),
    (qint64, downloadedBytes),
    (qint64, totalBytes),
    (qint64, speed),
    (QString, fileName),
    (QString, saveDir),
    (QString, url),
    (QString, errorMessage),
    (qint64, uploadSpeedBps),
    (qint64, uploadedBytes),
    (I32, seedingStatus),
    (QString, seedingMessage),
    (qint64, seedingTimeSecs),
    (qint64, recordedSecs))

VELM_ENGINE_MESSAGE(AllGroups,
    (QList<GroupInfo>, groups))

VELM_ENGINE_MESSAGE(RenameTaskResult,
    (QString, taskId),
    (bool, success),
    (QString, error))

VELM_ENGINE_MESSAGE(PriorityTaskChanged,
    (QString, taskId),
    (I32, autoPaused))

// Queue messages

VELM_RECORD(QueueInfo,
    (QString, queueId),
    (QString, name),
    (qint64, speedLimit),
    (qint64, uploadLimit),
    (I32, maxConcurrent),
    (QString, defaultSaveDir),
    (I32, sortOrder),
    (I32, defaultSegments),
    (QString, defaultUserAgent),
    (bool, running),
    (bool, scheduleEnabled),
    (QString, startTime),
    (QString, stopTime),
    (I32, days))

VELM_RECORD(QueuePosition,
    (QString, taskId),
    (I32, position))

VELM_CLIENT_MESSAGE(RequestAllQueues)

VELM_CLIENT_MESSAGE(CreateQueue,
    (QString, name),
    (qint64, speedLimit),
    (qint64, uploadLimit),
    (I32, maxConcurrent),
    (QString, defaultSaveDir),
    (I32, defaultSegments),
    (QString, defaultUserAgent))

VELM_CLIENT_MESSAGE(UpdateQueue,
    (QString, queueId),
    (QString, name),
    (qint64, speedLimit),
    (qint64, uploadLimit),
    (I32, maxConcurrent),
    (QString, defaultSaveDir),
    (I32, defaultSegments),
    (QString, defaultUserAgent))

VELM_CLIENT_MESSAGE(DeleteQueue,
    (QString, queueId))

VELM_CLIENT_MESSAGE(StartQueue,
    (QString, queueId))

VELM_CLIENT_MESSAGE(StopQueue,
    (QString, queueId))

VELM_CLIENT_MESSAGE(SetQueueSchedule,
    (QString, queueId),
    (bool, scheduleEnabled),
    (QString, startTime),
    (QString, stopTime),
    (I32, days))

VELM_CLIENT_MESSAGE(ReorderQueueTasks,
    (QString, queueId),
    (QList<QString>, taskIds))

VELM_CLIENT_MESSAGE(MoveTaskToQueue,
    (QString, taskId),
    (QString, queueId))

VELM_ENGINE_MESSAGE(AllQueues,
    (QList<QueueInfo>, queues))

VELM_ENGINE_MESSAGE(QueuePositionsUpdate,
    (QList<QueuePosition>, positions))

VELM_ENGINE_MESSAGE(TaskQueueChanged,
    (QString, taskId),
    (QString, queueId))

// Segment, CDN, route and file-state events

VELM_RECORD(SegmentDetail,
    (I32, index),
    (qint64, start),
    (qint64, end),
    (qint64, downloaded))

VELM_RECORD(CdnNodeDetail,
    (QString, ip),
    (QString, origin),
    (qint64, bytes),
    (qint64, speed),
    (I32, leaseCount))

VELM_RECORD(FileMissingUpdate,
    (QString, taskId),
    (bool, fileMissing))

VELM_CLIENT_MESSAGE(UpdateTaskSegments,
    (QString, taskId),
    (I32, segments))

VELM_ENGINE_MESSAGE(SegmentProgress,
    (QString, taskId),
    (qint64, number2),
    (I32, number3),
    (QList<SegmentDetail>, segments))

VELM_ENGINE_MESSAGE(SegmentSplitEvent,
    (QString, taskId),
    (I32, parentIndex),
    (qint64, parentEnd),
    (I32, childIndex),
    (qint64, childStart),
    (qint64, childEnd),
    (bool, proactive),
    (I32, segmentCount))

VELM_ENGINE_MESSAGE(TaskSegmentsUpdated,
    (QString, taskId),
    (I32, segments),
    (bool, accepted))

VELM_ENGINE_MESSAGE(TaskCdnEvent,
    (QString, taskId),
    (QString, kind),
    (QString, host),
    (QList<CdnNodeDetail>, nodes),
    (QString, ip),
    (QString, reason),
    (I32, candidates),
    (I32, alive),
    (I32, cap),
    (bool, autoCap))

VELM_ENGINE_MESSAGE(TaskRouteChanged,
    (QString, taskId),
    (QString, autoRoute))

VELM_ENGINE_MESSAGE(TaskMetaProbed,
    (QString, taskId),
    (QString, fileName),
    (qint64, totalBytes))

VELM_ENGINE_MESSAGE(FileMissingChanged,
    (QList<FileMissingUpdate>, updates))

VELM_ENGINE_MESSAGE(DuplicateTorrentNotice,
    (QString, text1),
    (QString, text2),
    (QString, name))

// Selection prompt and page preview messages

VELM_RECORD(BtFileEntry,
    (I32, index),
    (QString, path),
    (qint64, size))

VELM_RECORD(HlsQualityOption,
    (I32, index),
    (qint64, bandwidth),
    (qint64, width),
    (qint64, height),
    (QString, audio))

VELM_RECORD(ResolveVariantOption,
    (I32, index),
    (QString, label),
    (QString, detail),
    (qint64, bandwidth),
    (qint64, width),
    (qint64, height),
    (qint64, size))

VELM_RECORD(ManifestVariantDto,
    (QString, id),
    (QString, label),
    (qint64, size))

VELM_RECORD(ManifestItemDto,
    (QString, id),
    (QString, name),
    (QString, path),
    (qint64, size),
    (QList<ManifestVariantDto>, variants))

VELM_CLIENT_MESSAGE(SelectBtFiles,
    (QString, taskId),
    (ListI32, selectedFileIndices))

VELM_CLIENT_MESSAGE(ProbeTorrentMeta,
    (QString, path),
    (QByteArray, torrentBytes))

VELM_CLIENT_MESSAGE(SelectHlsQuality,
    (QString, taskId),
    (I32, index))

VELM_CLIENT_MESSAGE(SelectResolveVariant,
    (QString, taskId),
    (I32, index))

VELM_CLIENT_MESSAGE(ResolvePreviewRequest,
    (QString, requestId),
    (QString, url),
    (QString, cookies),
    (QString, referrer),
    (QString, userAgent),
    (TextMap, extraHeaders))

VELM_ENGINE_MESSAGE(BtFilesInfo,
    (QString, taskId),
    (qint64, totalSize),
    (QList<BtFileEntry>, files))

VELM_ENGINE_MESSAGE(TorrentMetaResult,
    (QString, path),
    (QString, name),
    (qint64, totalSize),
    (QList<BtFileEntry>, files),
    (QString, error))

VELM_ENGINE_MESSAGE(HlsQualityOptions,
    (QString, taskId),
    (QList<HlsQualityOption>, options))

VELM_ENGINE_MESSAGE(ResolveVariantSelectionRequest,
    (QString, taskId),
    (I32, defaultIndex),
    (QList<ResolveVariantOption>, options))

VELM_ENGINE_MESSAGE(ResolvePreviewResult,
    (QString, requestId),
    (QString, name),
    (QString, sourceUrl),
    (QString, error),
    (QList<ManifestItemDto>, items))

// RSS messages

VELM_RECORD(RssSourceEntry,
    (QString, id),
    (QString, url),
    (QString, name),
    (bool, enabled),
    (bool, autoDownload),
    (bool, startPaused),
    (QString, queueId),
    (QString, saveDir),
    (I32, intervalMinutes),
    (QString, includeKeywords),
    (QString, excludeKeywords),
    (bool, useRegex),
    (bool, smartEpisode),
    (qint64, minSize),
    (qint64, maxSize),
    (bool, sendReferer),
    (bool, notify),
    (I32, maxPerFetch),
    (QString, cookies),
    (QString, userAgent),
    (QString, proxyUrl),
    (qint64, fetchSeq),
    (qint64, lastFetchAt),
    (QString, lastError),
    (I32, failCount),
    (bool, flag26),
    (I32, number27),
    (I32, unreadCount))

VELM_RECORD(RssItemEntry,
    (QString, sourceId),
    (QString, itemId),
    (QString, title),
    (QString, text4),
    (QString, text5),
    (qint64, size),
    (qint64, publishedAt),
    (qint64, number8),
    (I32, status),
    (QString, taskId),
    (QString, text11),
    (QString, reason))

VELM_CLIENT_MESSAGE(CreateRssSource,
    (RssSourceEntry, source))

VELM_CLIENT_MESSAGE(UpdateRssSource,
    (RssSourceEntry, source))

VELM_CLIENT_MESSAGE(DeleteRssSource,
    (QString, sourceId))

VELM_CLIENT_MESSAGE(RefreshRssSource,
    (QString, sourceId))

VELM_CLIENT_MESSAGE(RequestAllRssSources)

VELM_CLIENT_MESSAGE(RequestRssItems,
    (QString, sourceId))

VELM_CLIENT_MESSAGE(SetRssItemAction,
    (QString, sourceId),
    (QString, itemId),
    (I32, action))

VELM_CLIENT_MESSAGE(ValidateRssFeed,
    (QString, requestId),
    (QString, url),
    (QString, text3),
    (QString, text4),
    (QString, text5))

VELM_ENGINE_MESSAGE(AllRssSources,
    (QList<RssSourceEntry>, sources))

VELM_ENGINE_MESSAGE(RssItemsSnapshot,
    (QString, sourceId),
    (QList<RssItemEntry>, items),
    (QList<QString>, autoDownloaded))

VELM_ENGINE_MESSAGE(RssValidateResult,
    (QString, requestId),
    (QString, url),
    (QString, title),
    (QList<RssItemEntry>, items),
    (QString, error))

// Browser request and device link messages

VELM_RECORD(LinkDevicePiece,
    (QString, fingerprint),
    (QString, name),
    (QString, platform),
    (bool, isOnline),
    (qint64, number5))

VELM_RECORD(LinkDiscoveredPiece,
    (QString, fingerprint),
    (QString, name),
    (QString, platform),
    (QString, host),
    (I32, port),
    (QString, text6),
    (QString, text7))

VELM_CLIENT_MESSAGE(ConfirmExternalDownload,
    (QString, url),
    (QString, saveDir),
    (QString, fileName),
    (I32, segments),
    (QString, cookies),
    (QString, referrer),
    (qint64, fileSize),
    (QString, proxyUrl),
    (QString, userAgent),
    (QString, queueId),
    (bool, ignoreTlsErrors),
    (QString, audioUrlOverride),
    (TextMap, extraHeaders),
    (bool, startPaused),
    (QString, httpUser),
    (QString, httpPassword),
    (bool, saveSiteAuth),
    (bool, skipSelection))

VELM_CLIENT_MESSAGE(LinkCommand,
    (QString, command),
    (QString, host),
    (I32, port),
    (QString, code),
    (QString, token),
    (bool, accept),
    (QString, fingerprint),
    (QString, sessionId),
    (QString, url),
    (QString, saveDir),
    (QString, fileName))

VELM_ENGINE_MESSAGE(ExternalDownloadRequest,
    (QString, url),
    (QString, filename),
    (QString, saveDir),
    (QString, referrer),
    (qint64, fileSize),
    (QString, mimeType),
    (QString, cookies),
    (QString, audioUrl))

VELM_ENGINE_MESSAGE(LinkEvent,
    (QString, kind),
    (QString, command),
    (QString, error),
    (QString, code),
    (qint64, expiresIn),
    (QString, token),
    (QString, verifyCode),
    (QString, fingerprint),
    (QString, deviceName),
    (QString, sessionId),
    (QString, platform),
    (QString, text12),
    (std::optional<LinkDiscoveredPiece>, discovered),
    (QList<LinkDevicePiece>, devices))

// Webhook messages

VELM_RECORD(WebhookDeliveryEntry,
    (QString, id),
    (qint64, timestamp),
    (QString, event),
    (QString, endpointId),
    (QString, endpointName),
    (QString, url),
    (QString, requestHeaders),
    (QString, requestBody),
    (I32, statusCode),
    (QString, responseBody),
    (qint64, durationMs),
    (I32, attempts),
    (bool, success),
    (QString, error))

VELM_RECORD(WebhookPresetEntry,
    (QString, id),
    (QString, name),
    (QString, url),
    (QString, bodyTemplate),
    (QString, contentType))

VELM_CLIENT_MESSAGE(RequestWebhookDeliveries)

VELM_CLIENT_MESSAGE(ClearWebhookDeliveries)

VELM_CLIENT_MESSAGE(TestWebhookEndpoint,
    (QString, requestId),
    (QString, endpointJson))

VELM_CLIENT_MESSAGE(SimulateWebhookEvent)

VELM_ENGINE_MESSAGE(WebhookDeliveries,
    (QList<WebhookDeliveryEntry>, deliveries))

VELM_ENGINE_MESSAGE(WebhookDeliveriesDelta,
    (QList<WebhookDeliveryEntry>, deliveries))

VELM_ENGINE_MESSAGE(WebhookPresets,
    (QList<WebhookPresetEntry>, presets),
    (QList<QString>, events))

VELM_ENGINE_MESSAGE(WebhookTestResult,
    (QString, requestId),
    (bool, success),
    (I32, statusCode),
    (qint64, latencyMs),
    (QString, error))

VELM_ENGINE_MESSAGE(WebhookSimulateAck,
    (I32, expectedDeliveries))

// Configuration and system integration messages

VELM_RECORD(ConfigEntry,
    (QString, key),
    (QString, value))

VELM_CLIENT_MESSAGE(SaveConfig,
    (QString, key),
    (QString, value))

VELM_CLIENT_MESSAGE(RequestConfig)

VELM_CLIENT_MESSAGE(SetUrlProtocol,
    (QString, protocol),
    (bool, enable))

VELM_CLIENT_MESSAGE(CheckUrlProtocol,
    (QString, protocol))

VELM_CLIENT_MESSAGE(SetFileAssociation,
    (bool, enable))

VELM_CLIENT_MESSAGE(CheckFileAssociation)

VELM_CLIENT_MESSAGE(UpdateTrackerSubscription)

VELM_CLIENT_MESSAGE(UpdateEd2kServerSubscription)

VELM_CLIENT_MESSAGE(DetectSystemProxy)

VELM_CLIENT_MESSAGE(TestProxyConnection,
    (QString, proxyType),
    (QString, host),
    (QString, port),
    (QString, username),
    (QString, password))

VELM_CLIENT_MESSAGE(OpenFile,
    (QString, path))

VELM_CLIENT_MESSAGE(RevealFile,
    (QString, path))

VELM_CLIENT_MESSAGE(CopyPathToClipboard,
    (QString, path))

VELM_CLIENT_MESSAGE(RescanFiles)

VELM_ENGINE_MESSAGE(ConfigLoaded,
    (QList<ConfigEntry>, entries))

VELM_ENGINE_MESSAGE(UrlProtocolStatus,
    (QString, protocol),
    (bool, registered))

VELM_ENGINE_MESSAGE(FileAssociationStatus,
    (bool, registered))

VELM_ENGINE_MESSAGE(TrackerSubscriptionResult,
    (bool, success),
    (I32, count),
    (I32, sourcesOk),
    (I32, sourcesTotal),
    (qint64, updatedAt),
    (QString, error))

VELM_ENGINE_MESSAGE(Ed2kServerSubscriptionResult,
    (bool, success),
    (I32, count),
    (I32, sourcesOk),
    (I32, sourcesTotal),
    (qint64, updatedAt),
    (QString, error))

VELM_ENGINE_MESSAGE(SystemProxyInfo,
    (bool, enabled),
    (QString, proxyType),
    (QString, host),
    (QString, port),
    (QString, noList))

VELM_ENGINE_MESSAGE(ProxyTestResult,
    (bool, success),
    (qint64, latencyMs),
    (QString, error))

VELM_ENGINE_MESSAGE(CopyPathToClipboardResult,
    (bool, success),
    (bool, isDir),
    (QString, error))

// Update and diagnostics messages

VELM_RECORD(DiagnosticCheck,
    (QString, id),
    (QString, summary),
    (QString, status),
    (QString, detail),
    (QString, hint))

VELM_CLIENT_MESSAGE(CheckForUpdate,
    (QString, currentVersion),
    (QString, channel))

VELM_CLIENT_MESSAGE(DownloadUpdate,
    (QString, url),
    (QString, version),
    (qint64, size))

VELM_CLIENT_MESSAGE(InstallUpdate,
    (QString, path))

VELM_CLIENT_MESSAGE(RequestUpdateFailureMarker)

VELM_CLIENT_MESSAGE(RunDiagnostics,
    (I32, localServerPort),
    (bool, localServerEnabled))

VELM_CLIENT_MESSAGE(RepairNmhRegistration)

VELM_CLIENT_MESSAGE(RestartNativeListener)

VELM_ENGINE_MESSAGE(UpdateCheckResult,
    (bool, hasUpdate),
    (QString, latestVersion),
    (QString, text3),
    (QString, downloadUrl),
    (qint64, size),
    (QString, publishDate),
    (QString, error))

VELM_ENGINE_MESSAGE(UpdateDownloadProgress,
    (QString, text1),
    (qint64, downloaded),
    (qint64, total),
    (qint64, speed),
    (I32, status),
    (QString, packagePath),
    (QString, error),
    (I32, totalSegments),
    (I32, activeSegments))

VELM_ENGINE_MESSAGE(UpdateFailureMarker,
    (QString, message))

VELM_ENGINE_MESSAGE(DiagnosticsReport,
    (QList<DiagnosticCheck>, checks),
    (QList<QString>, environment),
    (QString, nmhLog))

VELM_ENGINE_MESSAGE(NmhRepairResult,
    (bool, success),
    (QString, error))

VELM_ENGINE_MESSAGE(NativeListenerRestartResult,
    (bool, success),
    (QString, error))

// Plugin and market messages

VELM_RECORD(SettingOptionSignal,
    (QString, value),
    (QString, label))

VELM_RECORD(SettingFieldSignal,
    (QString, key),
    (QString, label),
    (QString, description),
    (QString, type),
    (QString, control),
    (QList<SettingOptionSignal>, options),
    (QString, defaultValue),
    (bool, required),
    (double, min),
    (bool, hasMin),
    (double, max),
    (bool, hasMax),
    (QString, pattern),
    (QString, helperScript),
    (QString, helperLabel))

VELM_RECORD(PluginInfoSignal,
    (QString, identity),
    (QString, name),
    (QString, version),
    (QString, description),
    (QString, homepage),
    (bool, enabled),
    (bool, devMode),
    (QString, disabledReason),
    (QList<SettingFieldSignal>, settingFields),
    (QList<ConfigEntry>, settingValues),
    (QList<QString>, permissions))

VELM_RECORD(MarketEntrySignal,
    (QString, id),
    (QString, version),
    (qint64, number3),
    (QString, text4),
    (QString, minAppVersion),
    (QString, name),
    (QString, description),
    (QString, author),
    (QString, homepage),
    (QList<QString>, list10),
    (QString, publishTime),
    (QString, yanked),
    (QList<QString>, tags),
    (QList<QString>, permissions))

VELM_CLIENT_MESSAGE(RequestPlugins)

VELM_CLIENT_MESSAGE(InstallPlugin,
    (QByteArray, zipBytes),
    (QString, dirPath),
    (bool, devMode))

VELM_CLIENT_MESSAGE(InstallMarketPlugin,
    (QString, pluginId))

VELM_CLIENT_MESSAGE(UninstallPlugin,
    (QString, identity))

VELM_CLIENT_MESSAGE(SetPluginEnabled,
    (QString, identity),
    (bool, enabled))

VELM_CLIENT_MESSAGE(SavePluginSettings,
    (QString, identity),
    (QList<ConfigEntry>, values))

VELM_CLIENT_MESSAGE(IgnorePluginRetry,
    (QString, taskId))

VELM_CLIENT_MESSAGE(RequestMarketIndex)

VELM_ENGINE_MESSAGE(PluginList,
    (QList<PluginInfoSignal>, plugins))

VELM_ENGINE_MESSAGE(PluginOpResult,
    (QString, op),
    (QString, identity),
    (bool, success),
    (QString, error),
    (QString, fieldKey),
    (QList<QString>, missingDeps))

VELM_ENGINE_MESSAGE(PluginHookActivityEvent,
    (QString, taskId),
    (QString, hook),
    (bool, active))

VELM_ENGINE_MESSAGE(PluginAutoDisabledNotice,
    (QString, identity),
    (QString, reason))

VELM_ENGINE_MESSAGE(MarketIndexLoaded,
    (bool, ok),
    (QString, error),
    (QList<MarketEntrySignal>, entries))

// External component messages

VELM_CLIENT_MESSAGE(InstallYtdlp,
    (QString, version))

VELM_CLIENT_MESSAGE(UninstallYtdlp)

VELM_CLIENT_MESSAGE(RequestYtdlpStatus)

VELM_CLIENT_MESSAGE(RequestYtdlpVersions)

VELM_CLIENT_MESSAGE(InstallFfmpeg,
    (QString, version))

VELM_CLIENT_MESSAGE(UninstallFfmpeg)

VELM_CLIENT_MESSAGE(RequestFfmpegStatus)

VELM_CLIENT_MESSAGE(RequestFfmpegVersions)

VELM_ENGINE_MESSAGE(YtdlpStatusReport,
    (QString, source),
    (QString, path),
    (QString, version),
    (QString, managedVersion),
    (QString, systemPath),
    (bool, managedSupported))

VELM_ENGINE_MESSAGE(YtdlpVersionList,
    (bool, ok),
    (QString, message),
    (QList<QString>, versions),
    (QString, latest))

VELM_ENGINE_MESSAGE(YtdlpInstallProgress,
    (qint64, downloaded),
    (qint64, total))

VELM_ENGINE_MESSAGE(YtdlpInstallResult,
    (bool, ok),
    (QString, message))

VELM_ENGINE_MESSAGE(FfmpegStatusReport,
    (QString, source),
    (QString, path),
    (QString, version),
    (QString, managedVersion),
    (QString, systemPath),
    (bool, managedSupported))

VELM_ENGINE_MESSAGE(FfmpegVersionList,
    (bool, ok),
    (QString, message),
    (QList<QString>, versions),
    (QString, latest))

VELM_ENGINE_MESSAGE(FfmpegInstallProgress,
    (qint64, downloaded),
    (qint64, total))

VELM_ENGINE_MESSAGE(FfmpegInstallResult,
    (bool, ok),
    (QString, message))

// clang-format on

}  // namespace velmora::bindings
