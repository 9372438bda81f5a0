#include "i18n/s.h"

#include "i18n_fixture.h"

#include <gtest/gtest.h>

namespace velmora {
namespace {

using testing::memoryAssets;

std::shared_ptr<I18nStore> storeWith(QByteArray en, QByteArray zh = "{}") {
    auto store = std::make_shared<I18nStore>();
    store->load(memoryAssets({{"assets/i18n/en.json", en}, {"assets/i18n/zh.json", zh}}));
    return store;
}

TEST(S, OfResolvesTheCode) {
    auto store = storeWith("{}");
    EXPECT_EQ(S::of(store, "zh_CN").localeCode(), "zh");
    EXPECT_EQ(S::of(store, "fr").localeCode(), "en");
}

TEST(S, WithoutTablesMembersShowTheirKeys) {
    auto store = std::make_shared<I18nStore>();
    const S s = S::of(store, "en");
    EXPECT_EQ(s.cancel(), "cancel");
    EXPECT_EQ(s.auto_(), "auto");
    EXPECT_EQ(s.nTasks(3), "nTasks");
    EXPECT_EQ(s.detailLogSplit(1, 2, "3 MB", "x"), "detailLogSplit");
    EXPECT_EQ(s.searchKeywordsLanguage(),
              QStringList({"searchKeywordsLanguage", "language", "locale", "lang"}));
    EXPECT_EQ(s.searchKeywordsDoctor(), QStringList({"searchKeywordsDoctor"}));
}

TEST(S, ReadsTablesLoadedAfterItWasMade) {
    auto store = std::make_shared<I18nStore>();
    const S s = S::of(store, "zh");
    store->load(memoryAssets({{"assets/i18n/zh.json", R"J({"cancel": "取消"})J"}}));
    EXPECT_EQ(s.cancel(), "取消");
}

TEST(S, ParameterisedMembersFillInArgumentOrder) {
    const S s = S::of(storeWith(R"J({
        "statusSummary": "{active} active, {paused} paused, {total} total",
        "detailLogSplit": "#{parentNum} -> #{childNum} {size} {kind}",
        "etaHours": "{n} h"
    })J"),
                      "en");
    EXPECT_EQ(s.statusSummary(1, 2, 3), "1 active, 2 paused, 3 total");
    EXPECT_EQ(s.detailLogSplit(4, 5, "1 MB", "reactive"), "#4 -> #5 1 MB reactive");
    EXPECT_EQ(s.etaHours("1.5"), "1.5 h");
}

TEST(S, SearchWordListsSplitWithoutTrimming) {
    const S s = S::of(storeWith(R"J({
        "searchKeywordsProxy": "代理, 网络,,x",
        "searchKeywordsWebhook": "hook"
    })J"),
                      "en");
    EXPECT_EQ(s.searchKeywordsProxy(),
              QStringList({"代理", " 网络", "", "x", "proxy", "socks", "http"}));
    EXPECT_EQ(s.searchKeywordsWebhook(), QStringList({"hook"}));
}

TEST(S, TaskRouteLabel) {
    const S s = S::of(storeWith(R"J({
        "taskRouteDirect": "Direct", "taskRouteDirectSampled": "Direct (sampled)",
        "taskRouteDirectPinned": "Direct (pinned)", "taskRouteProxyCached": "Proxy (cached)",
        "taskRouteProxySampled": "Proxy (sampled)", "taskRouteProxyFailover": "Proxy (failover)",
        "taskRouteViaSystem": "system proxy", "taskRouteViaManual": "manual proxy"
    })J"),
                      "en");
    struct Case {
        const char* route;
        const char* expected;
    } cases[] = {
        {"proxy:sampled:system", "Proxy (sampled) · system proxy"},
        {"direct:pinned", "Direct (pinned)"},
        {"direct", "Direct"},
        {"proxy:failover:manual", "Proxy (failover) · manual proxy"},
        {"tunnel:x:manual", "tunnel:x:manual · manual proxy"},
        {"tunnel", "tunnel"},
        {":system", ":system · system proxy"},
        {"", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(s.taskRouteLabel(c.route), c.expected) << c.route;
}

TEST(S, TranslateProxyTestError) {
    const S s = S::of(storeWith(R"J({"proxyTestTlsEndpointHint": "Pick HTTP"})J"), "en");
    const QString sentence =
        "the proxy endpoint did not accept a TLS handshake; if this is a mixed HTTP/SOCKS port "
        "(Clash, V2Ray) or a plain HTTP proxy, select the HTTP type instead of HTTPS";
    EXPECT_EQ(s.translateProxyTestError(sentence), "Pick HTTP");
    EXPECT_EQ(s.translateProxyTestError(sentence + "\n"), "Pick HTTP");
    EXPECT_EQ(s.translateProxyTestError("  " + sentence + " "), "Pick HTTP");
    EXPECT_EQ(s.translateProxyTestError(sentence + "."), sentence + ".");
    EXPECT_EQ(s.translateProxyTestError(" connection refused\n"), " connection refused\n");
}

TEST(S, LabelMembersMatchExactIds) {
    const S s = S::of(storeWith(R"J({
        "doctorCheckLogDir": "Log folder", "doctorHintCheckDisk": "Check the disk",
        "doctorLevelWarn": "Warning", "webhookEventQueueDrained": "Queue drained"
    })J"),
                      "en");
    EXPECT_EQ(s.doctorCheckLabel("log_dir"), "Log folder");
    EXPECT_EQ(s.doctorCheckLabel("LOG_DIR"), "LOG_DIR");
    EXPECT_EQ(s.doctorCheckLabel("nmh_binary"), "doctorCheckNmhBinary");
    EXPECT_EQ(s.doctorHintLabel("check_disk"), "Check the disk");
    EXPECT_EQ(s.doctorHintLabel("other"), "other");
    EXPECT_EQ(s.doctorLevelLabel("warn"), "Warning");
    EXPECT_EQ(s.doctorLevelLabel("fatal"), "fatal");
    EXPECT_EQ(s.webhookEventLabel("queue.drained"), "Queue drained");
    EXPECT_EQ(s.webhookEventLabel("task.deleted"), "task.deleted");
}

TEST(S, DeleteConfirmMembersPickTheirKey) {
    const S s = S::of(storeWith(R"J({
        "batchDeleteTask": "Delete tasks", "batchDeleteTaskAndFile": "Delete tasks and files",
        "batchDeleteConfirmDescKeepFile": "{count} kept", "batchDeleteConfirmDescWithFile": "{count} gone",
        "deleteTask": "Delete task", "deleteTaskAndFile": "Delete task and file",
        "deleteConfirmDescKeepFile": "{fileName} kept", "deleteConfirmDescWithFile": "{fileName} gone"
    })J"),
                      "en");
    EXPECT_EQ(s.batchDeleteConfirmTitle(true), "Delete tasks and files");
    EXPECT_EQ(s.batchDeleteConfirmTitle(false), "Delete tasks");
    EXPECT_EQ(s.batchDeleteConfirmDesc(4, true), "4 gone");
    EXPECT_EQ(s.batchDeleteConfirmDesc(4, false), "4 kept");
    EXPECT_EQ(s.deleteConfirmTitle(true), "Delete task and file");
    EXPECT_EQ(s.deleteConfirmTitle(false), "Delete task");
    EXPECT_EQ(s.deleteConfirmDesc("a.zip", true), "a.zip gone");
    EXPECT_EQ(s.deleteConfirmDesc("a.zip", false), "a.zip kept");
}

TEST(S, DonateMembersFillTheirOwnPlaceholders) {
    const S s =
        S::of(storeWith(R"J({
            "monthNames": "January,February,March,April,May,June,July,August,September,October,November,December",
            "donateDate": "{month} {d}, {y} ({m})",
            "donateBody": "Since {date}: {releases} releases, {commits} commits"
        })J",
                        R"J({"monthNames": "一月,二月,三月", "donateDate": "{y}-{month}"})J"),
              "en");
    EXPECT_EQ(s.donateDate(2024, 3, 5), "March 5, 2024 (3)");
    EXPECT_EQ(s.donateDate(2024, 12, 31), "December 31, 2024 (12)");
    EXPECT_EQ(s.donateBody("May 1"), "Since May 1: 86 releases, 729 commits");
}

// Known fault mended: a month outside 1..12, or a month list shorter than the month, used to
// index past the list. The month's number stands in for its name.
TEST(S, DonateDateWithMonthOutsideTheListDoesNotCrash) {
    auto store = storeWith(
        R"J({"monthNames": "Jan,Feb,Mar,Apr,May,Jun,Jul,Aug,Sep,Oct,Nov,Dec", "donateDate": "{month} {d}, {y}"})J",
        R"J({"monthNames": "一月,二月,三月", "donateDate": "{y}-{month}"})J");
    const S en = S::of(store, "en");
    EXPECT_EQ(en.donateDate(2024, 0, 1), "0 1, 2024");
    EXPECT_EQ(en.donateDate(2024, 13, 1), "13 1, 2024");
    EXPECT_EQ(en.donateDate(2024, -1, 1), "-1 1, 2024");
    const S zh = S::of(store, "zh");
    EXPECT_EQ(zh.donateDate(2024, 3, 1), "2024-三月");
    EXPECT_EQ(zh.donateDate(2024, 4, 1), "2024-4");
}

}  // namespace
}  // namespace velmora
