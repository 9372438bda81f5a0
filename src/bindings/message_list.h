// The three lists of message types. One line per type; everything that must know every type
// (dispatch, entry points, tests) expands these.
#pragma once

// clang-format off

// X(TypeName, snake_name): sent through engine_send_signal_<snake_name>.
#define VELM_CLIENT_TO_ENGINE_MESSAGES(X) \
    X(CreateTask, create_task) \
    X(BatchCreateTask, batch_create_task) \
    X(CreateTaskGroup, create_task_group) \
    X(ControlTask, control_task) \
    X(BatchControlTask, batch_control_task) \
    X(GroupControl, group_control) \
    X(RenameTask, rename_task) \
    X(SetPriorityTask, set_priority_task) \
    X(SetTaskSeedLimits, set_task_seed_limits) \
    X(RequestAllTasks, request_all_tasks) \
    X(RequestAllGroups, request_all_groups) \
    X(RequestAllQueues, request_all_queues) \
    X(CreateQueue, create_queue) \
    X(UpdateQueue, update_queue) \
    X(DeleteQueue, delete_queue) \
    X(StartQueue, start_queue) \
    X(StopQueue, stop_queue) \
    X(SetQueueSchedule, set_queue_schedule) \
    X(ReorderQueueTasks, reorder_queue_tasks) \
    X(MoveTaskToQueue, move_task_to_queue) \
    X(UpdateTaskSegments, update_task_segments) \
    X(SelectBtFiles, select_bt_files) \
    X(ProbeTorrentMeta, probe_torrent_meta) \
    X(SelectHlsQuality, select_hls_quality) \
    X(SelectResolveVariant, select_resolve_variant) \
    X(ResolvePreviewRequest, resolve_preview_request) \
    X(CreateRssSource, create_rss_source) \
    X(UpdateRssSource, update_rss_source) \
    X(DeleteRssSource, delete_rss_source) \
    X(RefreshRssSource, refresh_rss_source) \
    X(RequestAllRssSources, request_all_rss_sources) \
    X(RequestRssItems, request_rss_items) \
    X(SetRssItemAction, set_rss_item_action) \
    X(ValidateRssFeed, validate_rss_feed) \
    X(ConfirmExternalDownload, confirm_external_download) \
    X(LinkCommand, link_command) \
    X(RequestWebhookDeliveries, request_webhook_deliveries) \
    X(ClearWebhookDeliveries, clear_webhook_deliveries) \
    X(TestWebhookEndpoint, test_webhook_endpoint) \
    X(SimulateWebhookEvent, simulate_webhook_event) \
    X(SaveConfig, save_config) \
    X(RequestConfig, request_config) \
    X(SetUrlProtocol, set_url_protocol) \
    X(CheckUrlProtocol, check_url_protocol) \
    X(SetFileAssociation, set_file_association) \
    X(CheckFileAssociation, check_file_association) \
    X(UpdateTrackerSubscription, update_tracker_subscription) \
    X(UpdateEd2kServerSubscription, update_ed2k_server_subscription) \
    X(DetectSystemProxy, detect_system_proxy) \
    X(TestProxyConnection, test_proxy_connection) \
    X(OpenFile, open_file) \
    X(RevealFile, reveal_file) \
    X(CopyPathToClipboard, copy_path_to_clipboard) \
    X(RescanFiles, rescan_files) \
    X(CheckForUpdate, check_for_update) \
    X(DownloadUpdate, download_update) \
    X(InstallUpdate, install_update) \
    X(RequestUpdateFailureMarker, request_update_failure_marker) \
    X(RunDiagnostics, run_diagnostics) \
    X(RepairNmhRegistration, repair_nmh_registration) \
    X(RestartNativeListener, restart_native_listener) \
    X(RequestPlugins, request_plugins) \
    X(InstallPlugin, install_plugin) \
    X(InstallMarketPlugin, install_market_plugin) \
    X(UninstallPlugin, uninstall_plugin) \
    X(SetPluginEnabled, set_plugin_enabled) \
    X(SavePluginSettings, save_plugin_settings) \
    X(IgnorePluginRetry, ignore_plugin_retry) \
    X(RequestMarketIndex, request_market_index) \
    X(InstallYtdlp, install_ytdlp) \
    X(UninstallYtdlp, uninstall_ytdlp) \
    X(RequestYtdlpStatus, request_ytdlp_status) \
    X(RequestYtdlpVersions, request_ytdlp_versions) \
    X(InstallFfmpeg, install_ffmpeg) \
    X(UninstallFfmpeg, uninstall_ffmpeg) \
    X(RequestFfmpegStatus, request_ffmpeg_status) \
    X(RequestFfmpegVersions, request_ffmpeg_versions)

// X(TypeName)
#define VELM_ENGINE_TO_CLIENT_MESSAGES(X) \
    X(AllTasks) \
    X(TaskProgress) \
    X(AllGroups) \
    X(RenameTaskResult) \
    X(PriorityTaskChanged) \
    X(AllQueues) \
    X(QueuePositionsUpdate) \
    X(TaskQueueChanged) \
    X(SegmentProgress) \
    X(SegmentSplitEvent) \
    X(TaskSegmentsUpdated) \
    X(TaskCdnEvent) \
    X(TaskRouteChanged) \
    X(TaskMetaProbed) \
    X(FileMissingChanged) \
    X(DuplicateTorrentNotice) \
    X(BtFilesInfo) \
    X(TorrentMetaResult) \
    X(HlsQualityOptions) \
    X(ResolveVariantSelectionRequest) \
    X(ResolvePreviewResult) \
    X(AllRssSources) \
    X(RssItemsSnapshot) \
    X(RssValidateResult) \
    X(ExternalDownloadRequest) \
    X(LinkEvent) \
    X(WebhookDeliveries) \
    X(WebhookDeliveriesDelta) \
    X(WebhookPresets) \
    X(WebhookTestResult) \
    X(WebhookSimulateAck) \
    X(ConfigLoaded) \
    X(UrlProtocolStatus) \
    X(FileAssociationStatus) \
    X(TrackerSubscriptionResult) \
    X(Ed2kServerSubscriptionResult) \
    X(SystemProxyInfo) \
    X(ProxyTestResult) \
    X(CopyPathToClipboardResult) \
    X(UpdateCheckResult) \
    X(UpdateDownloadProgress) \
    X(UpdateFailureMarker) \
    X(DiagnosticsReport) \
    X(NmhRepairResult) \
    X(NativeListenerRestartResult) \
    X(PluginList) \
    X(PluginOpResult) \
    X(PluginHookActivityEvent) \
    X(PluginAutoDisabledNotice) \
    X(MarketIndexLoaded) \
    X(YtdlpStatusReport) \
    X(YtdlpVersionList) \
    X(YtdlpInstallProgress) \
    X(YtdlpInstallResult) \
    X(FfmpegStatusReport) \
    X(FfmpegVersionList) \
    X(FfmpegInstallProgress) \
    X(FfmpegInstallResult)

// X(TypeName)
#define VELM_RECORD_TYPES(X) \
    X(UrlEntry) \
    X(GroupItemEntry) \
    X(TaskInfo) \
    X(GroupInfo) \
    X(QueueInfo) \
    X(QueuePosition) \
    X(SegmentDetail) \
    X(CdnNodeDetail) \
    X(FileMissingUpdate) \
    X(BtFileEntry) \
    X(HlsQualityOption) \
    X(ResolveVariantOption) \
    X(ManifestItemDto) \
    X(ManifestVariantDto) \
    X(RssSourceEntry) \
    X(RssItemEntry) \
    X(LinkDevicePiece) \
    X(LinkDiscoveredPiece) \
    X(WebhookDeliveryEntry) \
    X(WebhookPresetEntry) \
    X(ConfigEntry) \
    X(DiagnosticCheck) \
    X(PluginInfoSignal) \
    X(SettingFieldSignal) \
    X(SettingOptionSignal) \
    X(MarketEntrySignal)
// clang-format on
