// The quick popup's instance in a window of the popup's size, sized as the host sizes it from the
// popup's reports: one link with its size and type, three links, and a page preview under way,
// light and dark, and dark in Chinese.
#include "models/quick_popup_json.h"
#include "popup/quick_popup_app.h"
#include "shots.h"
#include "support/themed_window.h"
#include "support/wait_until.h"
#include "theme/velm_theme_tokens.h"
#include "widgets/quick_download/quick_download_form.h"

#include <QVariantMap>

#include <gtest/gtest.h>

namespace velmora::test {
namespace {

// Runs the popup app in an ordinary widget and plays its host over a method channel on the same
// messenger. The host side sends each request as a JSON payload and answers the popup's reveal and
// resize calls by sizing the window, so each picture has the size the popup asked for. Window,
// messenger and app are new for each look, and one app takes three payloads in a row.
TEST(QuickPopupShots, Screenshots) {
    useEnglishTexts();
    const struct {
        const char* name;
        bool dark;
        const char* locale;
    } looks[] = {{"light", false, "en"}, {"dark", true, "en"}, {"dark_zh", true, "zh"}};
    for (const auto& look : looks) {
        QWidget window;
        // Lets Qt treat the widget as shown, with layout and show events, without putting it on
        // the screen.
        window.setAttribute(Qt::WA_DontShowOnScreen);
        window.resize(520, 600);
        BinaryMessenger messenger;
        // The host's part: reveal and resize set the window's size.
        MethodChannel(channels::kPopupChild, &messenger, ChannelEnd::host)
            .setMethodCallHandler([&](const QString& m, const QVariant& a, MethodReply r) {
                if (m == QStringLiteral("reveal") || m == QStringLiteral("resize")) {
                    const QVariantMap args = a.toMap();
                    // A missing or zero width keeps the current one: with only a height of 420,
                    // the 520 wide window becomes 520 by 420. Fractions are cut off, so 480.6
                    // gives 480. The height has no such fallback and is taken as sent.
                    const int width = args.value("width").toDouble() > 0
                                          ? int(args.value("width").toDouble())
                                          : window.width();
                    window.resize(width, int(args.value("height").toDouble()));
                }
                // Answers each call with success, also those that are not handled above, so the
                // popup is not left waiting for a reply.
                r(MethodResult::success(true));
            });
        // Started after the host's handler is in place, so that the first reveal or resize already
        // finds it.
        QuickPopupApp* app = startQuickPopupApp({&window, &messenger});
        window.show();
        spinEventLoop(6);
        // Sends a request as the host would. Language and theme tokens travel inside the payload,
        // so the look reaches the popup this way and not through a setting on the window. The
        // event loop then runs so that the popup can take the payload and report its new size.
        auto setPayload = [&](qint64 id, const QString& url, qint64 size, const QString& mime) {
            QuickPopupPayload p;
            p.requestId = id;
            p.url = url;
            p.fileSize = size;
            p.mimeType = mime;
            p.saveDir = QStringLiteral("/home/ann/Downloads");
            p.locale = QString::fromLatin1(look.locale);
            p.tokens =
                (look.dark ? VelmThemeTokens::defaultDark() : VelmThemeTokens::defaultLight())
                    .toJson();
            p.queues = {{"main", "Main", 0}, {"later", "Later", 0}};
            MethodChannel(channels::kPopupChild, &messenger, ChannelEnd::host)
                .invokeMethod(QStringLiteral("setPayload"), p.toJsonString());
            spinEventLoop(10);
        };
        const QString suffix = QString::fromLatin1(look.name) + QStringLiteral(".png");

        setPayload(1,
                   QStringLiteral("https://cdn.example.com/releases/velmora-2.4.1-x86_64.AppImage"),
                   187'432'960, QStringLiteral("application/octet-stream"));
        EXPECT_TRUE(shots::renderToPng(&window, shots::path("quick_popup_one_" + suffix)));

        // A new request id on the same app replaces the single link. The indented line belongs to
        // the link above it, so this is three links, here without size or type.
        setPayload(2,
                   QStringLiteral("https://a.example/one.zip\nhttps://a.example/two.zip\n"
                                  " out=second.zip\nftp://files.example/three.iso"),
                   0, QString());
        EXPECT_TRUE(shots::renderToPng(&window, shots::path("quick_popup_three_" + suffix)));

        setPayload(3, QStringLiteral("https://media.example/watch/42"), 0, QString());
        // Starts on the page link, and nothing here delivers a result, so the picture shows the
        // preview still under way.
        app->shell()->form()->state().startDownload();
        spinEventLoop(6);
        EXPECT_TRUE(shots::renderToPng(&window, shots::path("quick_popup_resolving_" + suffix)));
        // The app was given pointers to the window and the messenger, both locals of this loop
        // pass, so it has to go before they do.
        delete app;
    }
}

}  // namespace
}  // namespace velmora::test
