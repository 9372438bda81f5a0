// The webhook card with its rows, the endpoint editor and the delivery panel, light and dark.
#include "models/settings_provider.h"
#include "models/webhook_provider.h"
#include "shots.h"
#include "support/main_window_fixture.h"
#include "widgets/webhooks/webhook_delivery_panel.h"
#include "widgets/webhooks/webhook_editor.h"
#include "widgets/webhooks/webhook_endpoint_list.h"
#include "widgets/webhooks/webhook_settings_card.h"

#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace velmora {
namespace {

using bindings::WebhookDeliveryEntry;
using bindings::WebhookPresetEntry;

// The parameter is the theme, true for dark. It picks both the window's look and the file name, so
// the two runs of a test don't overwrite each other's images.
class WebhookScreens : public test::MainWindowTest, public ::testing::WithParamInterface<bool> {
protected:
    // The base class sets up the window that setDark needs. The endpoints reach the settings as
    // one JSON text under a single key, the form the loaded configuration has.
    void SetUp() override {
        MainWindowTest::SetUp();
        window->setDark(GetParam());
        settings = std::make_unique<SettingsProvider>(false);
        settings->applyLoadedConfig({{"webhook.endpoints", endpointsJson()}});
    }
    // Overlays are closed and pending events run while the settings still exist, because the card
    // and what it opens work on them. The card belongs to its parent widget, so the pointer is
    // only cleared, not deleted.
    void TearDown() override {
        if (OverlayLayer* layer = OverlayLayer::find(root()))
            layer->closeAll();
        test::spinEventLoop();
        card = nullptr;
        settings.reset();
        MainWindowTest::TearDown();
    }
    // "editor" in the dark run becomes webhook_editor_dark.png.
    QString path(const QString& name) const {
        return shots::path(
            QStringLiteral("webhook_%1_%2.png").arg(name, GetParam() ? "dark" : "light"));
    }
    // The adjacent literals join into one JSON array. The endpoints differ in what a row has to
    // show: two events, five events, and a disabled one with a plain http address. Their preset
    // values match ids delivered by feedEngine, and the test relies on the order: it edits the
    // first and hovers the second.
    static QString endpointsJson() {
        return QStringLiteral(
            R"([{"id":"a","name":"Phone","preset":"ntfy","url":"https://ntfy.sh/velmora-downloads-7f3a9c2e41",)"
            R"("events":["task.completed","task.failed"]},)"
            R"({"id":"b","name":"Team chat","preset":"slack","url":"https://hooks.slack.example/services/T000/B000/XXXXXXXXXXXXXXXX",)"
            R"("events":["task.created","task.started","task.completed","task.failed","queue.drained"]},)"
            R"({"id":"c","name":"Home server","preset":"custom","url":"http://192.168.1.20:8080/hook",)"
            R"("enabled":false,"allowHttp":true,"events":["task.completed"]}])");
    }
    void feedEngine() {
        QList<WebhookPresetEntry> presets = {
            {"custom", "Custom", "https://example.com/webhook", "", "application/json"},
            {"ntfy", "ntfy", "https://ntfy.sh/my-topic", "{event.title}: {event.summary}",
             "text/plain"},
            {"gotify", "Gotify", "https://gotify.example.com/message", "", "application/json"},
            {"bark", "Bark", "https://api.day.app/KEY", "", "application/json"},
            {"serverchan", "ServerChan", "https://sctapi.ftqq.com/KEY.send", "title={event.title}",
             "application/x-www-form-urlencoded"},
            {"telegram", "Telegram", "https://api.telegram.org/bot/sendMessage", "",
             "application/json"},
            {"discord", "Discord", "https://discord.com/api/webhooks/x", "", "application/json"},
            {"slack", "Slack", "https://hooks.slack.com/services/x", "", "application/json"},
        };
        deliver(bindings::WebhookPresets{presets,
                                         {"{event}", "{event.title}", "{event.summary}",
                                          "{task.fileName}", "{task.url}", "{queue.name}"}});
        QList<WebhookDeliveryEntry> log;
        for (int i = 0; i < 40; ++i) {
            // The braces zero the members, so a field that isn't set below has a defined value.
            WebhookDeliveryEntry d{};
            d.id = QString::number(i);
            // Milliseconds, newest first. Steps of 61 seconds make neighbouring entries differ in
            // both minute and second; the last is 39 * 61 = 2379 seconds older than the first.
            d.timestamp = 1789647128000LL - i * 61000LL;
            // The test for 3 comes first, so entry 15 is a failed task although 5 divides it too;
            // entries 5, 10 and 20 are drained queues.
            d.event =
                i % 3 == 0 ? "task.failed" : (i % 5 == 0 ? "queue.drained" : "task.completed");
            d.endpointId = i % 2 ? "a" : "b";
            d.endpointName = i % 2 ? "Phone" : "Team chat";
            d.url = "https://ntfy.sh/velmora-downloads-7f3a9c2e41";
            d.requestHeaders = "Content-Type: text/plain\nX-Velmora-Event: task.completed";
            d.requestBody = "Download completed: ubuntu-24.04.2-desktop-amd64.iso";
            d.success = i % 3 != 0;
            // Failures alternate between two kinds: entry 3 is odd and gets a 404, entry 6 is even
            // and gets 0, for which the next line supplies a connection error.
            d.statusCode = d.success ? 200 : (i % 2 ? 404 : 0);
            d.error = d.statusCode == 0 ? "Couldn't connect to server" : "";
            d.responseBody = d.success ? "{\"id\":\"x1\"}" : "not found";
            d.durationMs = 40 + i * 7;
            d.attempts = d.success ? 1 : 3;
            log.append(d);
        }
        deliver(bindings::WebhookDeliveries{log});
    }
    std::unique_ptr<SettingsProvider> settings;
    WebhookSettingsCard* card = nullptr;
};

TEST_P(WebhookScreens, CardEditorAndPanel) {
    auto* page = new QWidget(root());
    page->setGeometry(40, 40, 900, 420);
    auto* layout = new QVBoxLayout(page);
    card = new WebhookSettingsCard(*settings, nullptr, page);
    layout->addWidget(card);
    layout->addStretch(1);
    page->show();
    // Presets and deliveries arrive after the card is shown, and the event loop runs before the
    // render so that it can take them up.
    feedEngine();
    test::spinEventLoop();
    card->list()->rows()[1]->setHovered(true);
    EXPECT_TRUE(shots::renderToPng(root(), path("list")));

    // A copy: the header and signing values fill the editor's advanced fields without changing the
    // endpoint held by the settings.
    WebhookEndpoint edited = settings->webhookEndpoints().first();
    edited.headers = {{"Authorization", "Bearer x"}};
    edited.signSecret = "whsec_00112233445566778899aabbccddeeff";
    auto* editor = card->openEditor(edited);
    test::spinEventLoop();
    // An assertion that ends the test, since the lines below use the pointer.
    ASSERT_TRUE(editor);
    EXPECT_TRUE(shots::renderToPng(root(), path("editor")));
    // The advanced part at the bottom of the form: headers, template, signing and the flags.
    for (QScrollArea* area : editor->findChildren<QScrollArea*>())
        area->verticalScrollBar()->setValue(area->verticalScrollBar()->maximum());
    test::spinEventLoop();
    EXPECT_TRUE(shots::renderToPng(root(), path("editor_advanced")));
    // The editor has to go first, or it would still be over the window when the panel is rendered.
    editor->cancel();
    test::spinEventLoop();

    card->openLog({});
    test::spinEventLoop();
    auto panels = root()->findChildren<WebhookDeliveryPanel*>();
    // first() needs a non-empty list, so the test stops here if no panel was opened.
    ASSERT_FALSE(panels.isEmpty());
    // One entry of each outcome: "1" succeeded with 200 after one attempt, "3" failed with 404
    // after three.
    panels.first()->log()->toggle("1");
    panels.first()->log()->toggle("3");
    test::spinEventLoop();
    EXPECT_TRUE(shots::renderToPng(root(), path("panel")));
}

// The names replace the index in the test's name, as in
// Looks/WebhookScreens.CardEditorAndPanel/Dark.
INSTANTIATE_TEST_SUITE_P(Looks, WebhookScreens, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Dark" : "Light"; });

}  // namespace
}  // namespace velmora
