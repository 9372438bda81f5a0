/*
 * Drives the real queue dialog inside the main window fixture, through clicks, key presses and
 * direct text changes. Each test calls open() first, which shows the dialog and collects its
 * inputs and selects by position. Confirmed values come back through the callback, which appends
 * them to a list, so an empty list means nothing was accepted.
 */
#include "widgets/sidebar/queue_dialog.h"
#include "models/download_options.h"
#include "support/main_window_fixture.h"
#include "widgets/kit/kit_input.h"
#include "widgets/kit/kit_overlays.h"
#include "widgets/kit/kit_select.h"

#include <gtest/gtest.h>

namespace velmora {
namespace {

class QueueDialogTest : public test::MainWindowTest {
protected:
    // The tests index these lists in the order findChildren returns them. The two size checks
    // catch an added or removed field before a test reads the wrong one.
    void open() {
        dialog = showQueueDialog(root(), "Create queue",
                                 [this](const QueueDialogValues& v) { confirmed.append(v); });
        test::spinEventLoop();
        inputs = dialog->findChildren<KitInput*>();
        selects = dialog->findChildren<KitSelect*>();
        ASSERT_EQ(inputs.size(), 5);   // name, speed, upload, concurrent, user agent
        ASSERT_EQ(selects.size(), 2);  // segments, user-agent preset
    }
    // Taken by position: the confirm button has to stay the last KitButton that findChildren
    // returns.
    KitButton* confirmButton() const { return dialog->findChildren<KitButton*>().last(); }
    bool isOpen() const { return OverlayLayer::of(root()).topEntry() != nullptr; }

    QPointer<KitDialog> dialog;
    QList<KitInput*> inputs;
    QList<KitSelect*> selects;
    QList<QueueDialogValues> confirmed;
};

TEST_F(QueueDialogTest, BlankNameKeepsTheDialogOpen) {
    open();
    EXPECT_TRUE(inputs[0]->hasFocus());
    inputs[0]->setText("   ");
    click(confirmButton());
    EXPECT_TRUE(isOpen());
    EXPECT_TRUE(confirmed.isEmpty());
}

TEST_F(QueueDialogTest, ReturnConfirmsWithClampedValues) {
    open();
    // The fields accept raw text and the limits apply on confirming: 99999999999 is cut to
    // 2147483648, 12abc reads as 0 and 500 is cut to 100.
    inputs[1]->setText("99999999999");
    inputs[2]->setText("12abc");
    inputs[3]->setText("500");
    selects[0]->choose(3);  // "16"
    inputs[0]->setText("Night");
    QTest::keyClick(inputs[0], Qt::Key_Return);
    ASSERT_EQ(confirmed.size(), 1);
    EXPECT_EQ(confirmed[0], (QueueDialogValues{.name = "Night",
                                               .speedLimit = 2147483648LL,
                                               .uploadLimit = 0,
                                               .maxConcurrent = 100,
                                               .defaultSegments = 16}));
    test::spinEventLoop();
    EXPECT_FALSE(isOpen());
}

TEST_F(QueueDialogTest, PresetAndFieldFollowEachOther) {
    open();
    KitSelect* preset = selects[1];
    KitInput* ua = inputs[4];
    preset->choose(1);  // chrome
    EXPECT_EQ(ua->text(), QString::fromLatin1(kUserAgentPresets[0].userAgent));
    preset->choose(5);  // custom leaves the text
    EXPECT_EQ(ua->text(), QString::fromLatin1(kUserAgentPresets[0].userAgent));
    ua->setFocus();
    ua->clear();
    // Sent as key presses so that the preset has to follow typing. The full text matches firefox,
    // one Backspace breaks the exact match and gives custom, and an emptied field gives the empty
    // preset.
    QTest::keyClicks(ua, QString::fromLatin1(kUserAgentPresets[1].userAgent));
    EXPECT_EQ(preset->value().toString(), "firefox");
    QTest::keyClick(ua, Qt::Key_Backspace);
    EXPECT_EQ(preset->value().toString(), "custom");
    ua->selectAll();
    QTest::keyClick(ua, Qt::Key_Delete);
    EXPECT_EQ(preset->value().toString(), "");
    preset->choose(0);  // inherit empties the field
    EXPECT_TRUE(ua->text().isEmpty());
}

}  // namespace
}  // namespace velmora
