/*
 * Tests the rules behind the queue dialog without creating a widget. readQueueDialog turns typed
 * text into values or refuses it, and the helpers map user agents and segment counts to presets
 * and labels. A blank name is the refusal tested here; bad numbers still give a result.
 */
#include "widgets/sidebar/queue_dialog_logic.h"
#include "models/download_options.h"
#include "support/main_window_fixture.h"

#include <gtest/gtest.h>

namespace velmora {
namespace {

using test::englishTexts;

// The name is trimmed before the blank check, so three spaces fail, while a padded Night passes
// and is stored without its spaces.
TEST(QueueDialogLogic, NameOfSpacesIsRefused) {
    EXPECT_FALSE(readQueueDialog({.name = "   "}));
    const auto v = readQueueDialog({.name = "  Night  "});
    ASSERT_TRUE(v);
    EXPECT_EQ(v->name, "Night");
    EXPECT_EQ(*v, (QueueDialogValues{.name = "Night"}));
}

TEST(QueueDialogLogic, NumbersAreClampedNeverRefused) {
    struct Case {
        const char* typed;
        qint64 limit;
        qint64 concurrent;
    } cases[] = {
        {"-5", 0, 0},        {"99999999999", 2147483648LL, 100},
        {"12abc", 0, 0},     {"", 0, 0},
        {" 500 ", 500, 100}, {"99999999999999999999999", 2147483648LL, 100},
        {"42", 42, 42},
    };
    // One text goes into all three fields because their caps differ: 500 stays 500 as a speed but
    // becomes 100 as a concurrency. Text that is not wholly a number, such as 12abc, reads as 0
    // and not as 12.
    for (const Case& c : cases) {
        const auto v = readQueueDialog(
            {.name = "q", .speedLimit = c.typed, .uploadLimit = c.typed, .maxConcurrent = c.typed});
        ASSERT_TRUE(v);
        EXPECT_EQ(v->speedLimit, c.limit) << c.typed;
        EXPECT_EQ(v->uploadLimit, c.limit) << c.typed;
        EXPECT_EQ(v->maxConcurrent, c.concurrent) << c.typed;
    }
}

TEST(QueueDialogLogic, SegmentsUserAgentAndFolder) {
    const auto v = readQueueDialog({.name = "q", .segments = "16", .userAgent = "  UA/1  "});
    EXPECT_EQ(v->defaultSegments, 16);
    EXPECT_EQ(v->userAgent, "UA/1");
    EXPECT_TRUE(v->defaultSaveDir.isEmpty());
    EXPECT_EQ(readQueueDialog({.name = "q", .segments = "0"})->defaultSegments, 0);
}

TEST(QueueDialogLogic, UserAgentPresets) {
    const QString firefox = QString::fromLatin1(kUserAgentPresets[1].userAgent);
    EXPECT_EQ(detectQueueUaPreset(firefox), "firefox");
    // Detection needs the exact text, so one extra character gives custom.
    EXPECT_EQ(detectQueueUaPreset(firefox + "x"), "custom");
    EXPECT_EQ(detectQueueUaPreset(""), "");
    EXPECT_EQ(queueUaTextForPreset(""), QString());
    // nullopt is not the same as empty text: custom has nothing to write into the field, while the
    // empty preset writes an empty string.
    EXPECT_EQ(queueUaTextForPreset("custom"), std::nullopt);
    EXPECT_EQ(queueUaTextForPreset("chrome"), QString::fromLatin1(kUserAgentPresets[0].userAgent));

    const S s = englishTexts();
    EXPECT_EQ(queueUaPresetClosedLabel(s, "edge"), "Edge");
    EXPECT_EQ(queueUaPresetClosedLabel(s, "custom"), s.userAgentPresetCustom());
    EXPECT_EQ(queueUaPresetClosedLabel(s, "unknown"), s.queueUaInheritGlobal());
    EXPECT_EQ(queueUaPresetListLabel(s, "edge"), s.userAgentPresetEdge());
    EXPECT_EQ(queueSegmentOptionLabel(s, "0"), s.queueDefaultSegmentsHint());
    EXPECT_EQ(queueSegmentOptionLabel(s, "32"), "32");
}

}  // namespace
}  // namespace velmora
