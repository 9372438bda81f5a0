/*
 * Runs the quick popup inside the test process, with the test playing the host at the other end of
 * the message channel. Payloads go in through toPopup, and what the popup sends back (ready,
 * reveal, resize, relay, submit, cancel) is recorded in order and read by method name. Replies to
 * the popup can be set per method, which is how failures are simulated. The cases cover sizing,
 * language and theme separation, the preview exchange with its sequence numbers, what Escape
 * closes first, and folder picking.
 */
#include "popup/quick_popup_app.h"

#include "i18n/i18n_instance.h"
#include "i18n/locale_scope.h"
#include "support/fake_engine.h"
#include "support/themed_window.h"
#include "support/wait_until.h"
#include "theme/app_theme.h"
#include "theme/velm_theme_tokens.h"
#include "widgets/common/context_menu.h"
#include "widgets/quick_download/quick_download_form.h"

#include <QKeyEvent>
#include <QTest>

#include <gtest/gtest.h>

namespace velmora {
namespace {

// One call made by the popup, as the host end received it.
struct ChildCall {
    QString method;
    QVariant args;
};

// The two numbers passed to form are added to give the window height, which is capped at 640. The
// first report is a reveal with both dimensions, and later ones carry just what changed.
TEST(PopupSizeReporter, RevealThenResizeOnlyForRealChanges) {
    PopupSizeReporter sizes;
    // 44 + 700 = 744, which the cap brings down to 640.
    const auto reveal = sizes.form(44, 700);
    ASSERT_TRUE(reveal);
    EXPECT_EQ(reveal->method, "reveal");
    EXPECT_EQ(reveal->args, (QVariantMap{{"height", 640.0}, {"width", 520.0}}));
    EXPECT_FALSE(sizes.form(44, 595.5));  // 639.5: under a point from 640
    // 44 + 400 = 444 differs clearly from 640, so it is reported, but the width is still 520 and
    // is left out.
    const auto smaller = sizes.form(44, 400);
    ASSERT_TRUE(smaller);
    EXPECT_EQ(smaller->args, (QVariantMap{{"height", 444.0}}));
    // The browser's size is not held to the form's cap: its 664 is above 640.
    const auto manifest = sizes.manifest(std::nullopt);
    EXPECT_EQ(manifest.args, (QVariantMap{{"width", 780.0}, {"height", 664.0}}));
    // Back from the browser: the width comes back too, even at the same height.
    const auto back = sizes.form(44, 400);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->args, (QVariantMap{{"height", 444.0}, {"width", 520.0}}));
}

// The popup instance in a window of its own, with a recording host end of "velmora/popup_child"
// and the fake engine behind the main instance.
class PopupAppTest : public test::BridgeTest {
protected:
    // The recording handler has to be in place before the popup starts, because the popup
    // announces itself with "ready" and the first test counts that call.
    void SetUp() override {
        BridgeTest::SetUp();
        test::useEnglishTexts();
        // Qt treats the window as shown without putting it on the screen.
        window.setAttribute(Qt::WA_DontShowOnScreen);
        window.resize(520, 600);
        MethodChannel(channels::kPopupChild, &messenger, ChannelEnd::host)
            .setMethodCallHandler([this](const QString& m, const QVariant& a, MethodReply r) {
                calls.push_back({m, a});
                // A method with no prepared answer succeeds, so a test only has to insert the
                // replies it wants to differ.
                r(answers.value(m, MethodResult::success()));
            });
        app = startQuickPopupApp({&window, &messenger});
        window.show();
        test::spinEventLoop(6);
    }
    void TearDown() override {
        // The popup uses the window and the messenger, so it is deleted here, while both members
        // still exist.
        delete app;
        BridgeTest::TearDown();
    }
    // Sends a call as the host and pumps events until the popup has had time to react. If no reply
    // has arrived by then, the result is the same as for a method the popup does not implement.
    MethodResult toPopup(const QString& method, const QVariant& args) {
        std::optional<MethodResult> answer;
        MethodChannel(channels::kPopupChild, &messenger, ChannelEnd::host)
            .invokeMethod(method, args, [&](const MethodResult& r) { answer = r; });
        test::spinEventLoop(8);
        return answer.value_or(MethodResult::notImplemented());
    }
    // A request with fixed file details. Tests vary the id, the link text, the language and the
    // theme, and the theme travels as serialized tokens.
    QuickPopupPayload payload(qint64 id, const QString& url, const QString& locale = "en",
                              bool dark = false) {
        QuickPopupPayload p;
        p.requestId = id;
        p.url = url;
        p.fileSize = 2048;
        p.mimeType = "application/zip";
        p.saveDir = "/downloads";
        p.locale = locale;
        p.tokens =
            (dark ? VelmThemeTokens::defaultDark() : VelmThemeTokens::defaultLight()).toJson();
        return p;
    }
    // Returns copies in the order the calls arrived, so back() is the latest one.
    std::vector<ChildCall> of(const QString& method) const {
        std::vector<ChildCall> out;
        for (const ChildCall& c : calls)
            if (c.method == method)
                out.push_back(c);
        return out;
    }
    // The key goes to the form unless another widget is named, which lets a test check Escape both
    // with and without the browser receiving it.
    void pressEscape(QWidget* target = nullptr) {
        QApplication::setActiveWindow(&window);
        QTest::keyClick(target ? target : app->shell()->form(), Qt::Key_Escape);
        test::spinEventLoop(6);
    }
    // Needs at least one recorded relay, since it reads the last element without checking.
    PopupRelayMessage lastRelay() const {
        return PopupRelayMessage::fromJsonString(of("relay").back().args.toString()).value();
    }

    QWidget window;
    BinaryMessenger messenger;
    // Owned by the fixture and deleted in TearDown.
    QuickPopupApp* app = nullptr;
    std::vector<ChildCall> calls;
    QHash<QString, MethodResult> answers;
};

TEST_F(PopupAppTest, BlankUntilTheFirstPayload) {
    EXPECT_EQ(of("ready").size(), 1u);
    EXPECT_FALSE(app->shell());
    // The sampled pixel is the middle of the 520 by 600 window.
    const QImage image = window.grab().toImage();
    EXPECT_EQ(image.pixel(260, 300), QuickPopupApp::kBlankColor);
    // With no form to append to, the reply is 0. A live form answers 1, as a later test shows.
    EXPECT_EQ(toPopup("appendPayload", "https://x/a").value, QVariant(0));
    // An unreadable payload leaves the blank screen.
    toPopup("setPayload", "{\"requestId\":1}");
    EXPECT_FALSE(app->shell());
}

TEST_F(PopupAppTest, APayloadInAnotherLanguageAndThemeLeavesTheMainInstanceAlone) {
    const QString mainLocale = I18nInstance::main().currentLocale();
    // Chinese and dark both differ from what the main instance uses, so a leak in either direction
    // would show.
    toPopup("setPayload", payload(1, "https://a.example/f.zip", "zh", true).toJsonString());
    ASSERT_TRUE(app->shell());
    EXPECT_EQ(app->texts().currentLocale(), "zh");
    EXPECT_EQ(LocaleScope::of(app->shell()).newDownload(),
              I18nInstance::of(app).currentS().newDownload());
    EXPECT_NE(LocaleScope::of(app->shell()).newDownload(),
              I18nInstance::main().currentS().newDownload());
    EXPECT_EQ(I18nInstance::main().currentLocale(), mainLocale);
    EXPECT_TRUE(VelmThemeScope::of(app->shell()).isDark());
    // A themed window of the main instance keeps its own tokens.
    test::ThemedWindow mainWindow(false);
    EXPECT_FALSE(VelmThemeScope::of(mainWindow.root()).isDark());
    // It revealed itself at the form's height and width 520.
    ASSERT_EQ(of("reveal").size(), 1u);
    const QVariantMap reveal = of("reveal")[0].args.toMap();
    EXPECT_EQ(reveal.value("width"), QVariant(520.0));
    EXPECT_GT(reveal.value("height").toDouble(), 100);
    EXPECT_LE(reveal.value("height").toDouble(), 640);
    // Nothing reached the engine.
    EXPECT_TRUE(engine->sent.empty());
}

TEST_F(PopupAppTest, AppendedLinksGoIntoTheLiveForm) {
    toPopup("setPayload", payload(1, "https://a.example/1.zip").toJsonString());
    // The reply says that the link was taken, not how many there are: it is 1 while the form then
    // holds two.
    EXPECT_EQ(toPopup("appendPayload", "https://a.example/2.zip").value, QVariant(1));
    EXPECT_EQ(app->shell()->form()->state().urlCount(), 2);
}

TEST_F(PopupAppTest, StartSubmitsPlainForSeveralLinks) {
    // The newline separates two links. With more than one, Start submits at once and no preview is
    // asked for.
    toPopup("setPayload",
            payload(4, "https://a.example/1.zip\nhttps://a.example/2.zip").toJsonString());
    app->shell()->form()->state().startDownload();
    test::spinEventLoop(6);
    ASSERT_EQ(of("submit").size(), 1u);
    const auto result = QuickPopupResult::fromJsonString(of("submit")[0].args.toString());
    ASSERT_TRUE(result);
    EXPECT_EQ(result->requestId, 4);
    EXPECT_EQ(result->form.saveDir, "/downloads");
    EXPECT_TRUE(of("relay").empty());
}

// Each Start on a single link sends a preview request with the next sequence number, and just the
// answer carrying the current number is accepted. Escape undoes one layer at a time: the pending
// preview, then the browser, then the popup itself.
TEST_F(PopupAppTest, PreviewExchangeWithSeqChecksAndTheEscapeOrder) {
    toPopup("setPayload", payload(2, "https://a.example/dir/").toJsonString());
    PopupShell* shell = app->shell();
    shell->form()->state().startDownload();
    test::spinEventLoop(6);
    ASSERT_EQ(of("relay").size(), 1u);
    EXPECT_EQ(lastRelay().kind, relay_kind::kPreviewRequest);
    EXPECT_EQ(lastRelay().seq, 1);
    EXPECT_TRUE(shell->resolving());

    // Escape with a preview pending cancels the preview only.
    pressEscape();
    EXPECT_FALSE(shell->resolving());
    EXPECT_EQ(lastRelay().kind, relay_kind::kPreviewCancel);
    EXPECT_TRUE(of("cancel").empty());

    // Submitted again: the answer to the older seq is ignored.
    shell->form()->state().startDownload();
    test::spinEventLoop(6);
    EXPECT_EQ(lastRelay().seq, 2);
    bindings::ResolvePreviewResult manifest{
        "", "dir", "https://a.example/dir/", "", {{"1", "a.bin", "a.bin", 3, {}}}};
    // The request id matches, but sequence 1 belongs to the cancelled preview, so the popup keeps
    // waiting for 2.
    toPopup("onRelay", encodePreviewResult(manifest, 2, 1).toJsonString());
    EXPECT_TRUE(shell->resolving());
    EXPECT_FALSE(shell->manifestView());
    toPopup("onRelay", encodePreviewResult(manifest, 2, 2).toJsonString());
    ASSERT_TRUE(shell->manifestView());
    EXPECT_FALSE(shell->resolving());
    ASSERT_FALSE(of("resize").empty());
    EXPECT_EQ(of("resize").back().args.toMap().value("width"), QVariant(780.0));

    // Escape with the browser shown leaves the browser, not the popup, whether the browser has
    // the key or not.
    pressEscape(shell->manifestView());
    // Closing the browser also tells the host and brings the width back from 780 to 520.
    EXPECT_FALSE(shell->manifestView());
    EXPECT_EQ(lastRelay().kind, relay_kind::kManifestClosed);
    EXPECT_TRUE(of("cancel").empty());
    EXPECT_EQ(of("resize").back().args.toMap().value("width"), QVariant(520.0));
    shell->form()->state().startDownload();
    test::spinEventLoop(6);
    // This is the third Start in the same shell, so its answer must carry sequence 3.
    toPopup("onRelay", encodePreviewResult(manifest, 2, 3).toJsonString());
    ASSERT_TRUE(shell->manifestView());
    pressEscape();
    EXPECT_FALSE(shell->manifestView());
    EXPECT_TRUE(of("cancel").empty());
    // With no preview, menu or browser left to close, Escape now cancels the popup.
    pressEscape();
    EXPECT_EQ(of("cancel").size(), 1u);
}

TEST_F(PopupAppTest, EscapeClosesAnOpenMenuFirstAndANewRequestClosesIt) {
    toPopup("setPayload", payload(4, "https://a.example/a.zip").toJsonString());
    PopupShell* shell = app->shell();
    // Asks the app for the shell each time, because a new payload replaces it and a pointer kept
    // from before would dangle.
    const auto openMenu = [&] {
        showContextMenu(app->shell()->form(), app->shell()->form()->mapToGlobal(QPoint(10, 10)),
                        {ContextMenuItem{.label = QStringLiteral("Later")}});
        test::spinEventLoop(4);
        return openContextMenu(app->shell()->form()) != nullptr;
    };
    ASSERT_TRUE(openMenu());
    pressEscape();
    EXPECT_FALSE(openContextMenu(shell->form()));
    EXPECT_TRUE(of("cancel").empty());
    pressEscape();
    EXPECT_EQ(of("cancel").size(), 1u);

    // A menu the last request left open is gone when the next one shows.
    ASSERT_TRUE(openMenu());
    toPopup("setPayload", payload(5, "https://a.example/b.zip").toJsonString());
    EXPECT_FALSE(openContextMenu(app->shell()->form()));
}

TEST_F(PopupAppTest, APreviewWithoutManifestOrAFailedRelaySubmitsPlainly) {
    toPopup("setPayload", payload(3, "https://a.example/page").toJsonString());
    app->shell()->form()->state().startDownload();
    test::spinEventLoop(6);
    // An answer with the current sequence but a null manifest means there is nothing to browse, so
    // the link is submitted as it is.
    PopupRelayMessage none{relay_kind::kPreviewResult, 3, 1, {{"manifest", nullptr}}};
    toPopup("onRelay", none.toJsonString());
    ASSERT_EQ(of("submit").size(), 1u);

    // From here on the host refuses relays, so the preview request itself fails. The submit must
    // follow without waiting for an answer.
    answers.insert("relay", MethodResult::error("x", "gone"));
    toPopup("setPayload", payload(4, "https://a.example/page").toJsonString());
    app->shell()->form()->state().startDownload();
    test::spinEventLoop(6);
    ASSERT_EQ(of("submit").size(), 2u);
    EXPECT_EQ(QuickPopupResult::fromJsonString(of("submit")[1].args.toString())->requestId, 4);
}

TEST_F(PopupAppTest, ASecondPayloadReplacesTheShellAndRevealsAgain) {
    toPopup("setPayload", payload(1, "https://a.example/1.zip").toJsonString());
    // The guarded pointer turns null when the first shell is deleted, which is what the check
    // below looks for.
    QPointer<PopupShell> first = app->shell();
    toPopup("setPayload", payload(2, "https://b.example/2.zip").toJsonString());
    test::spinEventLoop(4);
    EXPECT_FALSE(first);
    EXPECT_EQ(app->generation(), 2);
    EXPECT_EQ(app->shell()->form()->state().urlText(), "https://b.example/2.zip");
    EXPECT_EQ(of("reveal").size(), 2u);
}

TEST_F(PopupAppTest, PickFolderGoesThroughTheHost) {
    toPopup("setPayload", payload(1, "https://a.example/1.zip").toJsonString());
    answers.insert("pickFolder", MethodResult::success("/chosen"));
    // Built directly on the client end of the channel, without going through the form.
    PopupFormHost host(payload(1, "x"),
                       MethodChannel(channels::kPopupChild, &messenger, ChannelEnd::client));
    EXPECT_EQ(host.pickDirectory("Title", std::nullopt), QString("/chosen"));
    // A missing start folder is sent as an empty string, not left out.
    EXPECT_EQ(of("pickFolder").back().args.toMap(),
              (QVariantMap{{"title", "Title"}, {"initialDir", ""}}));
    answers.insert("pickFolder", MethodResult::error("x", "broken"));
    try {
        host.pickDirectory("Title", QString("/tmp"));
        // Reached just when no exception was thrown, which would otherwise let the test pass.
        ADD_FAILURE() << "no exception";
    } catch (const FilePickerException& e) {
        EXPECT_EQ(e.reason(), FilePickerFailReason::nativeDialogFailed);
    }
}

}  // namespace
}  // namespace velmora
