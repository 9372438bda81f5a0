// The coded fields of engine messages and the helpers that read them.
#include "bindings/message_codes.h"

#include <gtest/gtest.h>

namespace velmora::bindings {
namespace {

TEST(MessageCodes, TaskStatusCodesFallBackToError) {
    const std::pair<qint64, WireTaskStatus> cases[] = {
        {0, WireTaskStatus::pending},       {1, WireTaskStatus::downloading},
        {2, WireTaskStatus::paused},        {3, WireTaskStatus::completed},
        {4, WireTaskStatus::error},         {5, WireTaskStatus::preparing},
        {6, WireTaskStatus::error},         {-1, WireTaskStatus::error},
        {1LL << 40, WireTaskStatus::error},
    };
    for (const auto& [code, status] : cases)
        EXPECT_EQ(wireTaskStatus(code), status) << code;
}

TEST(MessageCodes, SeedingStatusCodesFollowTheModelOrderAndFallBackToNone) {
    EXPECT_EQ(wireSeedingStatus(0), WireSeedingStatus::none);
    EXPECT_EQ(wireSeedingStatus(4), WireSeedingStatus::userStopped);
    EXPECT_EQ(wireSeedingStatus(8), WireSeedingStatus::queued);
    EXPECT_EQ(wireSeedingStatus(9), WireSeedingStatus::none);
    EXPECT_EQ(wireSeedingStatus(-2), WireSeedingStatus::none);
}

TEST(MessageCodes, DeletedNoticeNeedsStatusFourAndTheExactText) {
    TaskProgress p;
    p.status = 4;
    p.errorMessage = "deleted";
    EXPECT_TRUE(isDeletedNotice(p));
    p.errorMessage = "Deleted";
    EXPECT_FALSE(isDeletedNotice(p));
    p.errorMessage = "deleted";
    p.status = 3;
    EXPECT_FALSE(isDeletedNotice(p));
}

TEST(MessageCodes, SpeedCountsOnlyWhileDownloading) {
    TaskProgress p;
    p.speed = 5000;
    p.status = 1;
    EXPECT_EQ(effectiveSpeed(p), 5000);
    p.status = 2;
    EXPECT_EQ(effectiveSpeed(p), 0);
}

TEST(MessageCodes, SeedLimitModes) {
    const auto unlimited = makeSetTaskSeedLimits("t", SeedLimitMode::unlimited);
    EXPECT_EQ(unlimited, (SetTaskSeedLimits{"t", -1, -1, -1, -1, 0}));
    const auto global = makeSetTaskSeedLimits("t", SeedLimitMode::global, {.uploadBps = 2048});
    EXPECT_EQ(global, (SetTaskSeedLimits{"t", -2, -2, -2, -2, 2048}));
    const auto custom = makeSetTaskSeedLimits("t", SeedLimitMode::custom,
                                              {.ratioMilli = seedRatioToMilli(1.5),
                                               .inactiveMinutes = 0,
                                               .uploadBps = seedUploadKibToBps(100)});
    EXPECT_EQ(custom, (SetTaskSeedLimits{"t", 1500, -1, -1, 0, 102400}));
    EXPECT_EQ(seedRatioToMilli(0.0015), 2);  // rounded, not cut
}

TEST(MessageCodes, WireSecondsNeedAPositiveNumber) {
    EXPECT_EQ(parseWireSeconds("1700000000"), 1700000000);
    EXPECT_EQ(parseWireSeconds("1"), 1);
    EXPECT_EQ(parseWireSeconds("0"), std::nullopt);
    EXPECT_EQ(parseWireSeconds("-5"), std::nullopt);
    EXPECT_EQ(parseWireSeconds(""), std::nullopt);
    EXPECT_EQ(parseWireSeconds("2023-11-14"), std::nullopt);
}

TEST(MessageCodes, RenameErrorsMapToTheirTextsAndOtherTextsStandAlone) {
    EXPECT_EQ(renameErrorTextKey("invalid-name"), "renameErrInvalidName");
    EXPECT_EQ(renameErrorTextKey("target-exists"), "renameErrTargetExists");
    EXPECT_EQ(renameErrorTextKey("disk full"), "");
}

TEST(MessageCodes, BoostWithoutTaskPausesNothing) {
    EXPECT_EQ(effectiveAutoPaused(PriorityTaskChanged{"", 3}), 0);
    EXPECT_EQ(effectiveAutoPaused(PriorityTaskChanged{"a", 3}), 3);
}

TEST(MessageCodes, QueueValues) {
    EXPECT_EQ(wireScheduleDays(0), 127);
    EXPECT_EQ(wireScheduleDays(5), 5);
    EXPECT_EQ(clampQueueConcurrency(250), 100);
    EXPECT_EQ(clampQueueConcurrency(-3), 0);
    EXPECT_EQ(clampQueueLimit(-5), 0);
    EXPECT_EQ(clampQueueLimit(1LL << 40), kQueueLimitMax);
    EXPECT_TRUE(isBuiltInQueue(u"main"));
    EXPECT_TRUE(isBuiltInQueue(u"later"));
    EXPECT_FALSE(isBuiltInQueue(u"Main"));
}

TEST(MessageCodes, ScheduleTimes) {
    for (const char* valid : {"0:00", "9:05", "09:05", "23:59"}) {
        EXPECT_TRUE(isValidScheduleTime(QString::fromLatin1(valid))) << valid;
    }
    for (const char* invalid :
         {"", "24:00", "12:60", "123:00", "12:5", "12:05 ", "ab:cd", "12-05"}) {
        EXPECT_FALSE(isValidScheduleTime(QString::fromLatin1(invalid))) << invalid;
    }
}

TEST(MessageCodes, SegmentCountsFromTheDialog) {
    const std::pair<const char*, qint64> cases[] = {
        {"", 0}, {"0", 0}, {"-3", 0}, {"abc", 0}, {"1", 1}, {"256", 256}, {"999", 256}, {" 8 ", 8},
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(parseTaskSegments(QString::fromLatin1(text)), expected) << text;
    }
}

TEST(MessageCodes, RouteLabels) {
    struct Case {
        QString label, key, shown;
        RouteLabelText::Via via;
    };
    const Case cases[] = {
        {"direct", "taskRouteDirect", "direct", RouteLabelText::none},
        {"proxy:sampled:manual", "taskRouteProxySampled", "proxy:sampled:manual",
         RouteLabelText::manual},
        {"weird:system", "", "weird:system", RouteLabelText::system},
        {"proxy:failover", "taskRouteProxyFailover", "proxy:failover", RouteLabelText::none},
        {"other", "", "other", RouteLabelText::none},
    };
    for (const Case& c : cases) {
        const RouteLabelText text = describeRouteLabel(c.label);
        EXPECT_EQ(text.textKey, c.key) << c.label.toStdString();
        EXPECT_EQ(text.label, c.shown);
        EXPECT_EQ(text.via, c.via) << c.label.toStdString();
    }
}

TEST(MessageCodes, CdnOrigins) {
    EXPECT_EQ(parseCdnOrigin("sys").kind, CdnOrigin::system);
    const CdnOrigin doh = parseCdnOrigin("doh:https://dns.example/q");
    EXPECT_EQ(doh.kind, CdnOrigin::doh);
    EXPECT_EQ(doh.endpoint, "https://dns.example/q");
    EXPECT_EQ(parseCdnOrigin("ecs:1.2.3.0/24").endpoint, "1.2.3.0/24");
    EXPECT_EQ(parseCdnOrigin("SYS").kind, CdnOrigin::other);
}

TEST(MessageCodes, TorrentFilePaths) {
    EXPECT_EQ(btFilePathParts(BtFileEntry{0, "a/b\\c.txt", 1}), QStringList({"a", "b", "c.txt"}));
    EXPECT_EQ(btFilePathParts(BtFileEntry{7, "//", 1}), QStringList({"file_7"}));
    EXPECT_EQ(
        allBtFileIndices({BtFileEntry{4, "", 0}, BtFileEntry{1, "", 0}, BtFileEntry{2, "", 0}}),
        QList<qint64>({4, 1, 2}));
}

TEST(MessageCodes, HlsChoice) {
    EXPECT_EQ(bestHlsQuality({}), std::nullopt);
    const QList<HlsQualityOption> equal = {{0, 100, 0, 0}, {1, 500, 0, 0}, {2, 500, 0, 0}};
    EXPECT_EQ(bestHlsQuality(equal)->index, 1);
    const QList<HlsQualityOption> none = {{3, 0, 0, 0}, {4, 0, 0, 0}};
    EXPECT_EQ(bestHlsQuality(none)->index, 3);
    const auto sorted = hlsOptionsByBandwidth(equal);
    EXPECT_EQ(sorted[0].index, 1);
    EXPECT_EQ(sorted[1].index, 2);
    EXPECT_EQ(sorted[2].index, 0);
    EXPECT_FALSE(hasVideoResolution(1920, 0));
    EXPECT_TRUE(hasVideoResolution(1, 1));
}

TEST(MessageCodes, VariantHighlight) {
    ResolveVariantSelectionRequest request;
    EXPECT_EQ(highlightedVariantPosition(request), -1);
    request.options = {ResolveVariantOption{5}, ResolveVariantOption{9}};
    request.defaultIndex = 9;
    EXPECT_EQ(highlightedVariantPosition(request), 1);
    request.defaultIndex = 42;
    EXPECT_EQ(highlightedVariantPosition(request), 0);
}

TEST(MessageCodes, PagePreview) {
    EXPECT_EQ(makePreviewRequestId(1, 1700000000123), "pv_1_1700000000123");
    EXPECT_TRUE(isPreviewableUrl(u"HTTPS://x"));
    EXPECT_TRUE(isPreviewableUrl(u"http://x"));
    EXPECT_FALSE(isPreviewableUrl(u"ftp://x"));
    EXPECT_FALSE(isPreviewableUrl(u" http://x"));
    ResolvePreviewResult result;
    EXPECT_FALSE(isManifest(result));
    result.items = {ManifestItemDto{"i"}};
    EXPECT_TRUE(isManifest(result));
    result.error = "no";
    EXPECT_FALSE(isManifest(result));
}

TEST(MessageCodes, RssItems) {
    EXPECT_EQ(rssItemStateTextKey(rssItemState(0)), "rssStatusNew");
    EXPECT_EQ(rssItemStateTextKey(rssItemState(3)), "rssStatusFiltered");
    EXPECT_EQ(rssItemStateTextKey(rssItemState(4)), "rssStatusDuplicate");
    EXPECT_EQ(rssItemStateTextKey(rssItemState(99)), "rssStatusFiltered");
    EXPECT_EQ(rssReasonTextKey("dup_episode"), "rssReasonDupEpisode");
    EXPECT_EQ(rssReasonTextKey("whatever"), "");
    RssSourceEntry source;
    EXPECT_TRUE(rssNeverFetched(source));
    EXPECT_FALSE(rssFailing(source));
}

TEST(MessageCodes, DiscoveredPeerKeys) {
    LinkDiscoveredPiece peer;
    peer.host = "10.0.0.2";
    peer.port = 7000;
    EXPECT_EQ(discoveredPeerKey(peer), "10.0.0.2:7000");
    peer.fingerprint = "fp";
    EXPECT_EQ(discoveredPeerKey(peer), "fp");
    EXPECT_TRUE(isKnownLinkPlatform(u"ios"));
    EXPECT_FALSE(isKnownLinkPlatform(u"iOS"));
}

TEST(MessageCodes, WebhookPresets) {
    EXPECT_EQ(makeWebhookTestRequestId(1700000000000000, 4294967295u),
              "1700000000000000-4294967295");
    const QList<WebhookPresetEntry> presets = {{"slack"}, {"custom"}};
    EXPECT_EQ(findWebhookPreset(presets, "slack")->id, "slack");
    EXPECT_EQ(findWebhookPreset(presets, "gone")->id, "custom");
    EXPECT_EQ(findWebhookPreset({{"slack"}}, "gone"), nullptr);
    EXPECT_TRUE(isFormContentType(u"application/x-www-form-urlencoded"));
}

TEST(MessageCodes, Configuration) {
    EXPECT_TRUE(isSecretConfigKey(u"proxy_password"));
    EXPECT_TRUE(isSecretConfigKey(u"local_server_token"));
    EXPECT_TRUE(isSecretConfigKey(u"site_auth_credentials"));
    EXPECT_FALSE(isSecretConfigKey(u"proxy_username"));
    const QList<ConfigEntry> entries = {{"a", "1"}, {"b", "2"}, {"a", "3"}};
    EXPECT_EQ(configValue(entries, u"a"), "3");
    EXPECT_EQ(configValue(entries, u"c"), std::nullopt);
    EXPECT_TRUE(isCheckedUrlProtocol(u"ed2k"));
    EXPECT_FALSE(isCheckedUrlProtocol(u"velmora"));
}

TEST(MessageCodes, SystemProxySummary) {
    EXPECT_EQ(systemProxySummary({true, "", "proxy", "8080", ""}), "http://proxy:8080");
    EXPECT_EQ(systemProxySummary({true, "socks5", "h", "", ""}), "socks5://h");
    EXPECT_EQ(systemProxySummary({true, "http", "", "8080", ""}), "");
    EXPECT_EQ(systemProxySummary({false, "http", "h", "1", ""}), "");
}

TEST(MessageCodes, ProxyTlsHintMatchesTrimmedText) {
    EXPECT_TRUE(isTlsEndpointProxyError(
        "  the proxy endpoint did not accept a TLS handshake; if this is a mixed HTTP/SOCKS port "
        "(Clash, V2Ray) or a plain HTTP proxy, select the HTTP type instead of HTTPS\n"));
    EXPECT_FALSE(isTlsEndpointProxyError("connection refused"));
}

TEST(MessageCodes, CopyPathOutcomes) {
    const std::pair<CopyPathToClipboardResult, const char*> cases[] = {
        {{true, true, ""}, "folderCopiedToClipboard"},
        {{true, false, ""}, "fileCopiedToClipboard"},
        {{false, false, "not_found"}, "copyFileErrNotFound"},
        {{false, false, "no_tool"}, "copyFileErrNoTool"},
        {{false, false, "unsupported"}, "copyFileErrUnsupported"},
        {{false, false, "boom"}, "copyFileFailed"},
    };
    for (const auto& [result, key] : cases)
        EXPECT_EQ(copyPathResultTextKey(result), key);
}

TEST(MessageCodes, UpdateProgress) {
    EXPECT_EQ(updateDownloadStatus(1), UpdateDownloadStatus::finished);
    EXPECT_EQ(updateDownloadStatus(3), std::nullopt);
    EXPECT_DOUBLE_EQ(progressFraction(50, 0), 0.0);
    EXPECT_DOUBLE_EQ(progressFraction(150, 100), 1.0);
    EXPECT_DOUBLE_EQ(progressFraction(25, 100), 0.25);
}

TEST(MessageCodes, DiagnosticProblemsCountWarnAndError) {
    DiagnosticsReport report;
    EXPECT_EQ(countDiagnosticProblems(report), 0);
    for (const char* status : {"ok", "warn", "error", "info", "odd"}) {
        report.checks.append(DiagnosticCheck{"id", "", status});
    }
    EXPECT_EQ(countDiagnosticProblems(report), 2);
}

TEST(MessageCodes, Plugins) {
    EXPECT_TRUE(isPluginCausedFailure(u"[\u63D2\u4EF6] hook failed"));
    EXPECT_FALSE(isPluginCausedFailure(u"hook failed [\u63D2\u4EF6]"));
    EXPECT_EQ(pluginDisabledReason(u"CircuitBreaker"), PluginDisabledReason::circuitBreaker);
    EXPECT_EQ(pluginDisabledReason(u"manual"), PluginDisabledReason::none);
    EXPECT_EQ(marketYanked(u"obsolete"), MarketYanked::none);
    EXPECT_EQ(settingControl(u"dropdown"), SettingControl::text);

    MarketEntrySignal entry;
    entry.id = "velm.tool";
    entry.tags = {"Video"};
    EXPECT_EQ(marketEntryDisplayName(entry), "velm.tool");
    EXPECT_TRUE(marketEntryMatches(entry, "VIDEO"));
    EXPECT_TRUE(marketEntryMatches(entry, "Tool"));
    EXPECT_FALSE(marketEntryMatches(entry, "audio"));

    PluginInfoSignal plugin;
    plugin.settingValues = {{"k", "stored"}};
    SettingFieldSignal field;
    field.key = "k";
    field.defaultValue = "def";
    EXPECT_EQ(pluginSettingInitialValue(plugin, field), "stored");
    field.key = "other";
    EXPECT_EQ(pluginSettingInitialValue(plugin, field), "def");
}

TEST(MessageCodes, ComponentSources) {
    EXPECT_EQ(componentSource(u"managed"), ComponentSource::managed);
    EXPECT_EQ(componentSource(u"none"), ComponentSource::none);
    EXPECT_EQ(componentSource(u"/usr/bin"), ComponentSource::system);
}

}  // namespace
}  // namespace velmora::bindings
