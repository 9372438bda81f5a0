// Rules of the transfer settings: typed numbers, ports, the list editors and the seeding fields.
#include "widgets/settings/transfer_settings_logic.h"
#include "widgets/status_bar/status_bar_logic.h"

#include <QDateTime>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <limits>

namespace velmora {
namespace {

// A text counts only when the whole of it is a number, so "1.5" gives 0 and not 1. "012" gives 12
// because a leading zero doesn't mean octal, and twenty nines, too large for qint64, give 0
// instead of the largest value.
TEST(TransferSettingsLogic, EntryRuleReadsSignAndHexAndGivesZeroForTheRest) {
    const struct {
        const char* text;
        qint64 value;
    } cases[] = {
        {" 5", 5},    {"+3", 3},      {"-2", -2},
        {"0x10", 16}, {"abc", 0},     {"99999999999999999999", 0},
        {"", 0},      {"  ", 0},      {"1.5", 0},
        {"0x", 0},    {"0xg1", 0},    {"+-1", 0},
        {"012", 12},  {"-0x10", -16}, {"9223372036854775807", std::numeric_limits<qint64>::max()},
    };
    for (const auto& c : cases)
        EXPECT_EQ(parseEntryInteger(QString::fromUtf8(c.text)), c.value) << c.text;
}

// The entry is in units of 1024 bytes: "100" is stored as 100 * 1024 = 102400, and limitKbsShown
// divides the same number back to 100.
TEST(TransferSettingsLogic, LimitsAreClampedBeforeTheyAreMultiplied) {
    EXPECT_EQ(limitBytesFromEntry("100"), 102400);
    EXPECT_EQ(limitBytesFromEntry(" 5"), 5120);
    EXPECT_EQ(limitBytesFromEntry(""), 0);
    EXPECT_EQ(limitBytesFromEntry("-2"), 0);
    // Near the top of the range the product would overflow without the clamp.
    EXPECT_EQ(limitBytesFromEntry("9223372036854775807"), kMaxLimitKbs * 1024);
    // A product that wrapped around could come out negative, so the sign is checked apart from the
    // exact value.
    EXPECT_GT(limitBytesFromEntry("9223372036854775807"), 0);
    EXPECT_EQ(limitKbsShown(-4096), 0);
    // The display has the same ceiling as the entry, and a negative stored limit shows as 0.
    EXPECT_EQ(limitKbsShown(std::numeric_limits<qint64>::max()), kMaxLimitKbs);
    EXPECT_EQ(limitKbsShown(102400), 100);

    // Delays are held to 0..3600, so 5000 becomes 3600 and -1 becomes 0.
    EXPECT_EQ(retryDelayFromEntry("5000"), 3600);
    EXPECT_EQ(retryDelayFromEntry("-1"), 0);
    EXPECT_EQ(retryDelayFromEntry("30"), 30);

    // A text that reads as the stored number stays as typed.
    EXPECT_FALSE(entryNeedsResync("012", 12));
    EXPECT_FALSE(entryNeedsResync(" 12 ", 12));
    // "5000" reads as 5000 but 3600 was stored after the clamp, so the field has to be rewritten
    // to show what is in force.
    EXPECT_TRUE(entryNeedsResync("5000", 3600));
}

// Both ends must lie in 1024..65535 and the start may equal the end but not pass it. A bad end
// rejects the pair as a whole; nothing is clamped into range.
TEST(TransferSettingsLogic, BitTorrentPortRange) {
    using Range = std::optional<std::pair<int, int>>;
    // "6", "68" and "689" are the steps of typing 6890. Each is below 1024, so a half-typed port
    // yields no range until the fourth digit.
    const struct {
        const char* start;
        const char* end;
        Range range;
    } cases[] = {
        {"1023", "6891", std::nullopt},
        {"1024", "6891", Range({1024, 6891})},
        {"6881", "65535", Range({6881, 65535})},
        {"6881", "65536", std::nullopt},
        {"6881", "6881", Range({6881, 6881})},
        {"6900", "6891", std::nullopt},
        {"", "6891", std::nullopt},
        {"6", "6891", std::nullopt},
        {"68", "6891", std::nullopt},
        {"689", "6891", std::nullopt},
        {"6890", "6891", Range({6890, 6891})},
        {" 6890 ", "6891", Range({6890, 6891})},
    };
    for (const auto& c : cases)
        EXPECT_EQ(parseBtPortRange(c.start, c.end), c.range) << c.start << " " << c.end;
}

// Blank text and "0" both mean port 0, and low ports such as 80 pass, unlike in the BitTorrent
// range. Unreadable text gives nullopt here and not 0, since 0 is a valid result.
TEST(TransferSettingsLogic, Ed2kPort) {
    EXPECT_EQ(parseEd2kPort(""), 0);
    EXPECT_EQ(parseEd2kPort("   "), 0);
    EXPECT_EQ(parseEd2kPort("0"), 0);
    EXPECT_EQ(parseEd2kPort("80"), 80);
    EXPECT_EQ(parseEd2kPort("65535"), 65535);
    EXPECT_EQ(parseEd2kPort("65536"), std::nullopt);
    EXPECT_EQ(parseEd2kPort("-1"), std::nullopt);
    EXPECT_EQ(parseEd2kPort("4a"), std::nullopt);
    // Blank text parses to 0 and still needs a resync against a stored 0, so this rule can't be a
    // plain comparison of the parsed values.
    EXPECT_TRUE(portFieldNeedsResync("", 0));
    EXPECT_FALSE(portFieldNeedsResync("4662", 4662));
}

TEST(TransferSettingsLogic, ListSaveTrimsDropsBlanksAndDuplicates) {
    // The first two entries differ only in the case of a host letter and a closing slash. Trackers
    // treat that as a duplicate, and the first spelling is the one kept.
    const QString trackers =
        "  udp://A.example:80/announce/ \n\n"
        "udp://a.example:80/announce\n"
        "http://b.example/announce\n   \n";
    EXPECT_EQ(normalizeListEntries(trackers, kTrackerListKind),
              (QStringList{"udp://A.example:80/announce/", "http://b.example/announce"}));
    // The count skips blank lines but keeps duplicates, hence 3 here against 2 saved entries.
    EXPECT_EQ(countListEntries(trackers, kTrackerListKind), 3);
    EXPECT_EQ(countListEntries("\n  \n", kTrackerListKind), 0);

    // Servers: commas separate too, trailing slashes count, stored comma-joined.
    const QString servers = "1.2.3.4:4661, 5.6.7.8:4242\n1.2.3.4:4661\n9.9.9.9:1/\n9.9.9.9:1";
    const QStringList kept = normalizeListEntries(servers, kServerListKind);
    EXPECT_EQ(kept, (QStringList{"1.2.3.4:4661", "5.6.7.8:4242", "9.9.9.9:1/", "9.9.9.9:1"}));
    EXPECT_EQ(storedListText(kept, kServerListKind),
              "1.2.3.4:4661,5.6.7.8:4242,9.9.9.9:1/,9.9.9.9:1");
    EXPECT_EQ(countListEntries(servers, kServerListKind), 5);
    // The stored comma form is opened one entry per line, trimmed and without blanks; tracker text
    // already has lines and comes back unchanged.
    EXPECT_EQ(listBoxText(" a:1 ,, b:2 ,", kServerListKind), "a:1\nb:2");
    EXPECT_EQ(listBoxText("x\ny", kTrackerListKind), "x\ny");
    EXPECT_TRUE(normalizeListEntries("", kServerListKind).isEmpty());
}

TEST(TransferSettingsLogic, BuiltInLists) {
    ASSERT_EQ(defaultTrackers().size(), 25);
    int udp = 0;
    for (const QString& t : defaultTrackers()) {
        udp += t.startsWith("udp://") ? 1 : 0;
        EXPECT_TRUE(t.endsWith("/announce")) << t.toStdString();
    }
    EXPECT_EQ(udp, 18);
    // Saving the built-in list unedited must not shrink it, so no two trackers may be equal under
    // the duplicate rule above.
    EXPECT_EQ(normalizeListEntries(defaultTrackers().join('\n'), kTrackerListKind).size(), 25);
    ASSERT_EQ(defaultTrackerSubscriptions().size(), 2);
    for (const QString& u : defaultTrackerSubscriptions())
        EXPECT_TRUE(u.startsWith("https://"));
    EXPECT_EQ(defaultEd2kServers().size(), 7);
    const QStringList subs = defaultEd2kServerSubscriptions();
    ASSERT_EQ(subs.size(), 2);
    EXPECT_TRUE(subs[0].startsWith("http://") && subs[0].endsWith("server.met"));
    EXPECT_TRUE(subs[1].startsWith("https://") && subs[1].endsWith("server.met"));
}

TEST(TransferSettingsLogic, UpdatedAtIsLocalTimeWithPaddedFields) {
    // The test binary runs with TZ=UTC; the zone is pinned here all the same.
    qputenv("TZ", "UTC");
    // Month, day, hour and minute are all single digits, so each field shows whether it is padded.
    const qint64 secs = QDateTime(QDate(2026, 3, 4), QTime(5, 6), Qt::UTC).toSecsSinceEpoch();
    EXPECT_EQ(formatUpdatedAt(secs), "2026-03-04 05:06");
}

TEST(TransferSettingsLogic, SeedingFields) {
    EXPECT_EQ(seedRatioText(2.5), "2.5");
    EXPECT_EQ(seedRatioText(1.27), "1.3");  // shown with one decimal; the value stays exact
    EXPECT_EQ(seedRatioText(0), "0.0");
    EXPECT_EQ(seedTimeText(4320, "days"), "3");
    // Stored minutes are divided down to whole units: 4320 / 1440 is 3 days, while 120 minutes is
    // less than a day and shows 0.
    EXPECT_EQ(seedTimeText(120, "days"), "0");
    EXPECT_EQ(seedTimeText(120, "hours"), "2");
    EXPECT_EQ(seedTimeText(-5, "minutes"), "0");

    // Empty, zero, unreadable and negative entries set nothing.
    for (const char* text : {"", "0", "abc", "-1", "0.0"})
        EXPECT_EQ(seedRatioEntry(text), std::nullopt) << text;
    EXPECT_EQ(seedRatioEntry("1.25"), 1.25);
    // Times take whole numbers only, so "1.5" is refused here although a ratio of "1.25" is
    // accepted.
    for (const char* text : {"", "0", "1.5", "-3"})
        EXPECT_EQ(seedMinutesEntry(text, "hours"), std::nullopt) << text;
    EXPECT_EQ(seedMinutesEntry("2", "hours"), 120);
    EXPECT_EQ(seedMinutesEntry("3", "days"), 4320);
    // A number too large for qint64 still sets a time, unlike in parseEntryInteger, where it gives
    // 0.
    const std::optional<qint64> huge = seedMinutesEntry("99999999999999999999", "days");
    ASSERT_TRUE(huge.has_value());
    EXPECT_GT(*huge, 0);
    // The result must be whole days. The largest qint64 is odd and so no multiple of 1440, which
    // means the days have to be limited before they are multiplied.
    EXPECT_EQ(*huge % 1440, 0);
}

}  // namespace
}  // namespace velmora
