// An endpoint made in the real editor, tested from its row and received on 127.0.0.1 with a
// signature that verifies against the saved secret; the log shows it, without the token.
#include "bindings/bridge.h"
#include "i18n/locale_provider.h"
#include "models/settings_provider.h"
#include "models/webhook_provider.h"
#include "support/http_server.h"
#include "support/scoped_env.h"
#include "support/temp_data_dir.h"
#include "support/themed_window.h"
#include "support/wait_until.h"
#include "widgets/common/velm_sonner.h"
#include "widgets/kit/kit_button.h"
#include "widgets/kit/kit_input.h"
#include "widgets/kit/kit_toggles.h"
#include "widgets/kit/overlay_layer.h"
#include "widgets/webhooks/webhook_delivery_panel.h"
#include "widgets/webhooks/webhook_editor.h"
#include "widgets/webhooks/webhook_endpoint_list.h"
#include "widgets/webhooks/webhook_parts.h"
#include "widgets/webhooks/webhook_settings_card.h"

#include <QFile>
#include <QMessageAuthenticationCode>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

namespace velmora::test {
namespace {

// Limit in milliseconds for each wait below. The engine replies, delivers and saves in its own
// time, so results are waited for rather than read right after the action.
constexpr int kWaitMs = 30000;

// Aims at the middle of the widget, so the widget needs its final size first; that is why the
// event loop is spun before some of the clicks.
void click(QWidget* widget) {
    QTest::mouseClick(widget, Qt::LeftButton, Qt::NoModifier, widget->rect().center());
}

TEST(WebhooksEndToEnd, EndpointMadeInTheEditorIsTestedSignedAndLogged) {
    QTemporaryDir home;
    // HOME and the data folder are redirected before the engine library is opened, so that the
    // engine starts with the temporary places.
    ScopedEnv homeEnv("HOME", home.path().toStdString());
    TempDataDir data;
    TestHttpServer server;
    server.addStatus("/hook", 200);
    // The bridge and the settings provider outlive a single test, so both are reset here and again
    // at the end to keep state from leaking between tests.
    bindings::resetBridgeForTests();
    SettingsProvider::resetForTests();
    useEnglishTexts();
    bindings::setEngineLibrary(bindings::openEngineLibrary(QStringLiteral(VELMORA_ENGINE_LIBRARY)));
    bindings::initializeEngine(bindings::signalHandlers());
    {
        // The inner block ends the provider and the window before the bridge is reset below.
        SettingsProvider settings(false);
        // Sent once the provider exists, because the reply is what turns isLoaded() true.
        bindings::sendToEngine(bindings::RequestConfig{});
        ASSERT_TRUE(waitUntil([&] { return settings.isLoaded(); }, kWaitMs));

        ThemedWindow window(false, 1.0, QSize(1280, 860));
        new VelmSonner(window.root());
        auto* card = new WebhookSettingsCard(settings, nullptr, window.root());
        card->resize(900, 300);
        window.root()->show();
        card->show();
        EXPECT_TRUE(card->emptyCardShown());

        // The editor, driven as a person would.
        QPointer<WebhookEndpointEditor> editor = card->openEditor(std::nullopt);
        spinEventLoop();
        // The QPointer becomes null if the editor is destroyed, so this also shows that it
        // survived the event loop.
        ASSERT_TRUE(editor);
        QTest::keyClicks(editor->nameField(), "Local receiver");
        const QString url = QString::fromStdString(server.url("/hook"));
        QTest::keyClicks(editor->urlField(), url);
        EXPECT_FALSE(editor->saveButton()->isEnabled());  // plain http is off
        // The toggle works both ways: clicking it while the part is open would hide the switches
        // needed next.
        if (!editor->advancedOpen())
            click(editor->advancedToggle());
        spinEventLoop();  // the advanced part is laid out
        click(editor->allowHttpSwitch());
        click(editor->signSwitch());
        click(editor->addHeaderButton());
        spinEventLoop();
        ASSERT_EQ(editor->headerFields().size(), 1);
        QTest::keyClicks(editor->headerFields()[0].first, "Authorization");
        QTest::keyClicks(editor->headerFields()[0].second, "Bearer tok-4711");
        ASSERT_TRUE(editor->saveButton()->isEnabled());
        click(editor->saveButton());
        ASSERT_TRUE(waitUntil([&] { return settings.webhookEndpoints().size() == 1; }, kWaitMs));
        const WebhookEndpoint saved = settings.webhookEndpoints().first();
        EXPECT_EQ(saved.name, "Local receiver");
        // Nobody typed this secret; it comes from turning signing on, and it is the key for the
        // signature check below.
        EXPECT_EQ(saved.signSecret.size(), 38);
        ASSERT_TRUE(waitUntil([&] { return card->list() != nullptr; }, kWaitMs));

        // Test from the row, as the section wires it: the log opens filtered to the endpoint.
        WebhookEndpointRow* row = card->list()->rows().first();
        row->setHovered(true);
        click(row->miniButtons().first());
        ASSERT_TRUE(waitUntil([&] { return !server.received().empty(); }, kWaitMs));
        // The server sees the request before the sender has handled the reply, so the end of the
        // test run is awaited separately. Counting requests after that also catches a repeated
        // delivery.
        ASSERT_TRUE(waitUntil([&] { return !card->provider().testing(); }, kWaitMs));
        const auto received = server.received();
        ASSERT_EQ(received.size(), 1u);
        const auto& request = received.front();
        EXPECT_EQ(request.method, "POST");
        const std::string signature =
            TestHttpServer::headerValue(request.head, "x-velmora-signature");
        const auto comma = signature.find(',');
        ASSERT_NE(comma, std::string::npos) << signature;
        // The header is read as two characters, the stamp, a comma, three characters and the hex
        // digest. With a ten-digit stamp the comma is at 12, the stamp is substr(2, 10) and the
        // digest starts at 16.
        const std::string stamp = signature.substr(2, comma - 2);
        // HMAC-SHA256 over stamp, "." and the body exactly as received, keyed with the secret's
        // text as it stands. Parsing and rewriting the body first could change its bytes and so
        // the digest.
        const QByteArray expected =
            QMessageAuthenticationCode::hash(QByteArray::fromStdString(stamp + "." + request.body),
                                             saved.signSecret.toUtf8(), QCryptographicHash::Sha256);
        EXPECT_EQ(signature.substr(comma + 4), expected.toHex().toStdString());
        EXPECT_EQ(TestHttpServer::headerValue(request.head, "authorization"), "Bearer tok-4711");

        const auto panels = window.root()->findChildren<WebhookDeliveryPanel*>();
        ASSERT_EQ(panels.size(), 1);
        WebhookDeliveryPanel* panel = panels.first();
        EXPECT_EQ(panel->filter(), saved.id);
        ASSERT_TRUE(waitUntil([&] { return panel->log()->entries().size() == 1; }, kWaitMs));
        const auto& entry = panel->log()->entries().first();
        EXPECT_EQ(entry.statusCode, 200);
        EXPECT_TRUE(deliveryOutcome(currentS(), entry).startsWith(QString::fromUtf8("200 · ")));
        EXPECT_TRUE(deliveryOutcome(currentS(), entry).endsWith("ms"));
        const QRect line = panel->log()->lineRect(0);
        // The click goes to the log's widget at the centre of the first line's rectangle, which
        // opens that entry's details.
        QTest::mouseClick(panel->log()->widget(), Qt::LeftButton, Qt::NoModifier, line.center());
        ASSERT_TRUE(panel->log()->isOpen(entry.id));
        const QString details = panel->log()->detailOf(entry.id)->monoText();
        EXPECT_TRUE(details.startsWith("POST " + url)) << details.toStdString();
        // The server did receive this token above, so its absence here means that the log leaves
        // it out.
        EXPECT_FALSE(details.contains("tok-4711"));
        if (OverlayLayer* layer = OverlayLayer::find(window.root()))
            layer->closeAll();

        // Neither the secret nor the header value is in the engine's file.
        bindings::sendToEngine(bindings::RequestConfig{});
        const QString file = data.file(QStringLiteral("engine_config.json"));
        // Waits until the file holds the new endpoint's id. Otherwise the absence checks below
        // could pass merely because nothing had been saved yet.
        ASSERT_TRUE(waitUntil(
            [&] {
                QFile f(file);
                return f.open(QIODevice::ReadOnly) && f.readAll().contains(saved.id.toUtf8());
            },
            kWaitMs));
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        const QByteArray text = f.readAll();
        EXPECT_FALSE(text.contains(saved.signSecret.toUtf8()));
        EXPECT_FALSE(text.contains("tok-4711"));
        // Removed while the settings it was given and the window it sits in still exist.
        delete card;
    }
    bindings::resetBridgeForTests();
    SettingsProvider::resetForTests();
}

}  // namespace
}  // namespace velmora::test
