#include "widgets/status_bar/status_bar_logic.h"
#include "support/main_window_fixture.h"

#include <gtest/gtest.h>

namespace velmora {
namespace {

using test::englishTexts;

TEST(StatusBarLogic, SpeedLimitTexts) {
    EXPECT_EQ(formatSpeedLimit(1048575), "1024 KB/s");
    EXPECT_EQ(formatSpeedLimit(1048576), "1 MB/s");
    EXPECT_EQ(formatSpeedLimit(1572864), "1.5 MB/s");
    EXPECT_EQ(formatSpeedLimit(2139095), "2.0 MB/s");  // 2.04 MB/s keeps one decimal
    EXPECT_EQ(formatSpeedLimit(524288), "512 KB/s");

    const S s = englishTexts();
    EXPECT_EQ(speedLimitLabel(s, 0, 0), s.statusSpeedLimitOff());
    EXPECT_EQ(speedLimitLabel(s, 524288, 0), "512 KB/s");
    EXPECT_EQ(speedLimitLabel(s, 0, 131072), "↑128 KB/s");
    EXPECT_EQ(speedLimitLabel(s, 1048576, 131072), "↓1 MB/s · ↑128 KB/s");
}

TEST(StatusBarLogic, LimitFields) {
    EXPECT_EQ(kbsText(1000), "1");
    EXPECT_EQ(kbsText(524288), "512");
    EXPECT_EQ(kbsText(0), "");
    EXPECT_EQ(parseKbsField(" 300 "), 300);
    EXPECT_EQ(parseKbsField("abc"), 0);
    EXPECT_EQ(parseKbsField(""), 0);
    // Values whose bytes per second would not fit 64 bits are capped, however long.
    EXPECT_EQ(parseKbsField("9223372036854775807"), kMaxLimitKbs);
    EXPECT_EQ(parseKbsField("99999999999999999999999"), kMaxLimitKbs);
    EXPECT_GT(kMaxLimitKbs * 1024, 0);
    EXPECT_EQ(parseMinutesField("15"), 15);
    EXPECT_EQ(parseMinutesField(""), std::nullopt);
    EXPECT_EQ(parseMinutesField("99999999999"), std::numeric_limits<int>::max());
}

TEST(StatusBarLogic, ScopeSummaryCountsGroupsByTheirMembers) {
    const S s = englishTexts();
    auto task = [](const char* id, qint64 size) {
        return DownloadTask(
            DownloadTaskFields{.id = id, .url = "http://h/f", .fileName = id, .totalBytes = size});
    };
    GroupEntity group{.id = "g",
                      .members = {TaskEntity{task("a", 100)}, TaskEntity{task("b", 50)}}};
    const QList<ListSection> collapsed = {
        {"s", QString("S"), {TaskEntity{task("t", 1000)}, group}}};
    QList<ListSection> expanded = collapsed;
    expanded[0].entities.append(GroupMemberEntity{task("a", 100), "g"});
    expanded[0].entities.append(GroupDirEntity{"g", "sub", 1, 100});
    EXPECT_EQ(scopeTotalBytes(collapsed), 1150);
    EXPECT_EQ(scopeTotalBytes(expanded), 1150);

    // The hidden note follows the summary directly, so its text brings its own separator.
    EXPECT_EQ(scopeSummaryText(s, 3, 1150, 0), "3 tasks · 1.1 KB");
    EXPECT_EQ(scopeSummaryText(s, 3, 1150, 2), "3 tasks · 1.1 KB · 2 hidden");
}

TEST(StatusBarLogic, ShutdownTrigger) {
    EXPECT_EQ(shutdownTriggerState(300, true), ShutdownTriggerState::countdown);
    EXPECT_EQ(shutdownTriggerState(0, true), ShutdownTriggerState::countdown);
    EXPECT_EQ(shutdownTriggerState(-1, true), ShutdownTriggerState::armed);
    EXPECT_EQ(shutdownTriggerState(-1, false), ShutdownTriggerState::idle);
}

TEST(StatusBarLogic, ProxyRows) {
    const S s = englishTexts();
    // Auto with nothing detected and no manual proxy: selected, disabled, not configured.
    auto rows = proxyModeRows(s, {.mode = "auto"});
    ASSERT_EQ(rows.size(), 5);
    EXPECT_TRUE(rows[3].selected);
    EXPECT_FALSE(rows[3].enabled);
    EXPECT_EQ(rows[3].detail, s.proxyNotConfigured());
    EXPECT_FALSE(rows[1].enabled);
    EXPECT_EQ(rows[1].detail, s.proxySystemNotDetected());
    EXPECT_FALSE(rows[2].enabled);
    EXPECT_TRUE(rows[0].enabled);
    EXPECT_TRUE(rows[4].mode.isEmpty());

    rows = proxyModeRows(s, {.mode = "system", .detecting = true});
    EXPECT_EQ(rows[1].detail, s.proxySystemDetecting());
    rows = proxyModeRows(s, {.mode = "system", .detected = true, .systemSummary = "http://p:8080"});
    EXPECT_TRUE(rows[1].selected);
    EXPECT_TRUE(rows[1].enabled);
    EXPECT_EQ(rows[1].detail, "http://p:8080");
    EXPECT_TRUE(rows[3].enabled);
    EXPECT_TRUE(rows[3].detail.isEmpty());

    rows = proxyModeRows(s, {.mode = "manual", .manual = QString("socks5://u@h:1080")});
    EXPECT_TRUE(rows[2].enabled);
    EXPECT_EQ(rows[2].detail, "socks5://u@h:1080");
    EXPECT_EQ(proxyUrlWithoutPassword("http://user:secret@host:3128"), "http://user@host:3128");
    EXPECT_EQ(proxyModeLabel(s, "bogus"), s.proxyModeNone());
}

}  // namespace
}  // namespace velmora
