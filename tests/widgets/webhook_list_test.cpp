// The endpoint rows and the settings card around them: pills, test state, dimming, the
// two-step delete and the panel's pending row.
#include "models/settings_provider.h"
#include "models/webhook_provider.h"
#include "support/main_window_fixture.h"
#include "widgets/kit/kit_button.h"
#include "widgets/webhooks/webhook_delivery_panel.h"
#include "widgets/webhooks/webhook_endpoint_list.h"
#include "widgets/webhooks/webhook_parts.h"
#include "widgets/webhooks/webhook_settings_card.h"

#include <QGraphicsOpacityEffect>

#include <gtest/gtest.h>

namespace velmora {
namespace {

using bindings::WebhookDeliveryEntry;

// Each test starts with two stored endpoints: "a" is enabled with five events, one short list more
// than a row shows, and "b" is disabled. The card is built on demand by makeCard().
class WebhookListTest : public test::MainWindowTest {
protected:
    void SetUp() override {
        MainWindowTest::SetUp();
        settings = std::make_unique<SettingsProvider>(false);
        settings->applyLoadedConfig(
            {{"webhook.endpoints",
              R"([{"id":"a","name":"A","url":"https://h/a","events":["task.created","task.started",)"
              R"("task.completed","task.failed","task.paused"]},)"
              R"({"id":"b","name":"B","url":"https://h/b","enabled":false}])"}});
    }
    void TearDown() override {
        // The card was built on a reference to the settings, so it goes first. Deleting null is
        // harmless in a test that made no card.
        delete card;
        settings.reset();
        MainWindowTest::TearDown();
    }
    WebhookSettingsCard* makeCard() {
        card = new WebhookSettingsCard(*settings, nullptr, root());
        card->resize(900, 300);
        card->show();
        // Runs the queued events, so that callers get a card whose rows can be inspected.
        test::spinEventLoop();
        return card;
    }
    static QStringList pillTexts(QWidget* chips) {
        QStringList out;
        for (auto* pill : chips->findChildren<WebhookPill*>())
            out.append(pill->text());
        return out;
    }
    std::unique_ptr<SettingsProvider> settings;
    WebhookSettingsCard* card = nullptr;
};

TEST_F(WebhookListTest, RowsShowPillsTestStateAndDimming) {
    makeCard();
    const S s = texts();
    ASSERT_TRUE(card->list());
    auto rows = card->list()->rows();
    ASSERT_EQ(rows.size(), 2);
    // Three events are named and the rest are counted: 5 - 3 gives "+2".
    EXPECT_EQ(pillTexts(rows[0]->chips()),
              QStringList({s.webhookEventCreated(), s.webhookEventStarted(),
                           s.webhookEventCompleted(), "+2"}));
    // An enabled row carries no effect at all, not one with opacity 1.
    EXPECT_EQ(rows[0]->graphicsEffect(), nullptr);
    auto* dim = qobject_cast<QGraphicsOpacityEffect*>(rows[1]->graphicsEffect());
    ASSERT_TRUE(dim);
    EXPECT_DOUBLE_EQ(dim->opacity(), 0.62);
    EXPECT_EQ(rows[1]->healthText(), s.webhookHealthDisabled());

    card->provider().testEndpoint(rows[0]->endpoint());
    test::spinEventLoop();
    // The rows are fetched again after the test has started, since the earlier pointers need not
    // be the rows now on show.
    rows = card->list()->rows();
    const auto buttons = rows[0]->miniButtons();
    ASSERT_EQ(buttons.size(), 4);
    EXPECT_TRUE(buttons[0]->isBusy());
    EXPECT_EQ(buttons[0]->label(), s.webhookTesting());
    // Busy state belongs to one endpoint; testing "a" leaves the button of "b" free.
    EXPECT_FALSE(rows[1]->miniButtons()[0]->isBusy());
    EXPECT_EQ(engine->countOf<bindings::TestWebhookEndpoint>(), 1);
    rows[0]->setHovered(true);
    click(buttons[0]);  // busy: no second test
    EXPECT_EQ(engine->countOf<bindings::TestWebhookEndpoint>(), 1);
}

TEST_F(WebhookListTest, DeleteArmsForTwoSecondsThenRemoves) {
    makeCard();
    const S s = texts();
    // A copy, so it can still be passed on after the list it came from has changed.
    const WebhookEndpoint a = settings->webhookEndpoints().first();
    // The first call only arms the row and turns its fourth button into a red confirmation. A
    // second call for the same endpoint before kArmMs has passed deletes it.
    card->armOrDelete(a);
    EXPECT_EQ(card->armedId(), "a");
    EXPECT_EQ(card->list()->rows()[0]->miniButtons()[3]->label(), s.webhookRowDeleteConfirm());
    EXPECT_TRUE(card->list()->rows()[0]->miniButtons()[3]->isDanger());
    // Exactly kArmMs is enough to disarm, and the button gets its plain label back.
    clock->advance(WebhookSettingsCard::kArmMs);
    EXPECT_TRUE(card->armedId().isEmpty());
    EXPECT_EQ(card->list()->rows()[0]->miniButtons()[3]->label(), s.webhookRowDelete());

    card->armOrDelete(a);
    // One second is inside the armed time, so the next call deletes and leaves one endpoint of
    // two.
    clock->advance(1000);
    card->armOrDelete(a);
    EXPECT_EQ(settings->webhookEndpoints().size(), 1);
    // Arms and then deletes the last endpoint, after which the card shows its empty state in place
    // of the list.
    card->armOrDelete(settings->webhookEndpoints().first());
    card->armOrDelete(settings->webhookEndpoints().first());
    test::spinEventLoop();
    EXPECT_TRUE(card->emptyCardShown());
}

TEST_F(WebhookListTest, PanelShowsPendingWorkAndNarrowsTheLog) {
    makeCard();
    const S s = texts();
    WebhookDeliveryEntry d{};
    d.id = "1";
    // No configured endpoint has this id, so the delivery shows up only without a filter or under
    // "gone".
    d.endpointId = "gone";
    d.endpointName = "Old";
    d.success = true;
    d.statusCode = 200;
    deliver(bindings::WebhookDeliveries{{d}});
    // Opens the panel already narrowed to "b", which has no deliveries.
    card->openLog("b");
    test::spinEventLoop();
    auto* panel = root()->findChild<WebhookDeliveryPanel*>();
    ASSERT_TRUE(panel);
    EXPECT_TRUE(panel->log()->entries().isEmpty());
    EXPECT_TRUE(panel->emptyShown());
    EXPECT_TRUE(panel->pendingText().isEmpty());

    card->provider().testEndpoint(settings->webhookEndpoints()[0]);
    test::spinEventLoop();
    // The running test belongs to "a", yet the pending row appears under the filter for "b" and
    // replaces the empty state.
    EXPECT_EQ(panel->pendingText(), s.webhookLogPending());
    EXPECT_FALSE(panel->emptyShown());
    card->provider().simulate();
    card->provider().testEndpoint(settings->webhookEndpoints()[1]);
    test::spinEventLoop();
    // Two endpoint tests and one simulation are open, which makes 3; a single pending item is
    // shown without a number.
    EXPECT_EQ(panel->pendingText(), s.webhookLogPending() + QString::fromUtf8(" · 3"));
    EXPECT_FALSE(panel->simulateButton()->isEnabled());

    panel->setFilter("gone");
    ASSERT_EQ(panel->log()->entries().size(), 1);
    panel->log()->toggle("1");
    // Filtering away and back must not close an opened entry, so the open state has to follow the
    // entry's id.
    panel->setFilter({});
    panel->setFilter("gone");
    EXPECT_TRUE(panel->log()->isOpen("1"));

    // An answer naming 0 targets still ends the simulation: the hint explains it and the button
    // works again.
    deliver(bindings::WebhookSimulateAck{0});
    EXPECT_EQ(panel->footerHint(), s.webhookSimulateNoTarget());
    EXPECT_TRUE(panel->simulateButton()->isEnabled());
}

}  // namespace
}  // namespace velmora
