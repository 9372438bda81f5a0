/*
 * Tests the popup window host between its two partners: the main instance that asks for a popup
 * and the popup instance that fills it. The first show runs the constructor's callback, where the
 * fixture connects the popup's messenger, so popup calls need a show before them. A request
 * normally goes through show, ready, setPayload and reveal, and ends with submit, cancel or close,
 * which hides the window. Calls to either partner are recorded in toMain and toChild. Timers are
 * queued and the screen size is fixed, so nothing depends on real time or a real display.
 */
#include "popup_window_host.h"

#include "support/wait_until.h"

#include <QTemporaryDir>
#include <QVariantMap>

#include <gtest/gtest.h>

#include <deque>

namespace velmora::host {
namespace {

struct Call {
    QString method;
    QVariant args;
};

// The host between a recording main instance and a recording popup instance, with time and the
// screen under the test's control.
class PopupHostTest : public ::testing::Test {
protected:
    void SetUp() override {
        host.setScheduler([this](int ms, std::function<void()> fn) -> std::function<void()> {
            delays.push_back(ms);
            // The cancel function returned below only clears this shared flag. A cancelled entry
            // therefore stays in the queue, where a test can still fire it and see that nothing
            // happens.
            auto live = std::make_shared<bool>(true);
            scheduled.push_back([live, fn] {
                if (*live)
                    fn();
            });
            return [live] { *live = false; };
        });
        host.setScreenFrame([this](const QWidget*) { return screen; });
        // Answers at once with a fixed path and keeps the arguments, so no dialog opens.
        host.setFolderPicker([this](QWidget* parent, const QString& title, const QString& dir,
                                    std::function<void(std::optional<QString>)> done) {
            pickerParent = parent;
            pickerArgs = {title, dir};
            done(QStringLiteral("/picked"));
        });
        // The channel object is gone after this statement, but the handler remains registered with
        // the messenger. It sits at the client end because the host calls from the other one.
        MethodChannel(channels::kPopupHost, &mainMessenger, ChannelEnd::client)
            .setMethodCallHandler([this](const QString& m, const QVariant& a, MethodReply r) {
                toMain.push_back({m, a});
                r(MethodResult::success());
            });
        host.registerChannel();
    }

    // Called from the host's callback during the first show. Keeping the messenger here is what
    // lets fromChild() reach the host.
    void startChild(BinaryMessenger* messenger) {
        child = messenger;
        MethodChannel(channels::kPopupChild, messenger, ChannelEnd::client)
            .setMethodCallHandler([this](const QString& m, const QVariant& a, MethodReply r) {
                toChild.push_back({m, a});
                r(MethodResult::success(0));
            });
    }

    MethodResult fromMain(const QString& method, const QVariant& args = {}) {
        return call(MethodChannel(channels::kPopupHost, &mainMessenger, ChannelEnd::client), method,
                    args);
    }
    // Before the first show child is still null, and the call is answered with notImplemented.
    MethodResult fromChild(const QString& method, const QVariant& args = {}) {
        return call(MethodChannel(channels::kPopupChild, child, ChannelEnd::client), method, args);
    }
    static MethodResult call(const MethodChannel& channel, const QString& method,
                             const QVariant& args) {
        std::optional<MethodResult> answer;
        channel.invokeMethod(method, args, [&](const MethodResult& r) { answer = r; });
        // Spins on instead of stopping at the answer, so calls the host passes on to the other
        // partner are recorded too. Tests read toMain and toChild right after this returns.
        test::spinEventLoop(6);
        EXPECT_TRUE(answer.has_value()) << method.toStdString();
        return answer.value_or(MethodResult::notImplemented());
    }
    // Runs the oldest queued timer, cancelled or not. It is taken off the queue first, so the
    // callback may schedule another one.
    void fireFallback() {
        ASSERT_FALSE(scheduled.empty());
        auto fn = std::move(scheduled.front());
        scheduled.pop_front();
        fn();
    }
    QStringList childMethods() const {
        QStringList out;
        for (const Call& c : toChild)
            out << c.method;
        return out;
    }

    BinaryMessenger mainMessenger;
    BinaryMessenger* child = nullptr;
    int runs = 0;
    // The callback counts its runs, which lets tests check that later shows reuse the same popup
    // instance. It uses members declared further down, which is fine because it runs only on a
    // show, after the fixture is built.
    PopupWindowHost host{&mainMessenger, [this](const HostContext& context) {
                             ++runs;
                             context.mainWindow->setAttribute(Qt::WA_DontShowOnScreen);
                             startChild(context.messenger);
                         }};
    // The geometry tests compute their expected values from this size.
    std::optional<QRect> screen = QRect(0, 0, 1440, 900);
    std::deque<std::function<void()>> scheduled;
    std::vector<int> delays;
    std::vector<Call> toMain;
    std::vector<Call> toChild;
    QWidget* pickerParent = nullptr;
    QStringList pickerArgs;
};

TEST_F(PopupHostTest, TwoShowsBeforeReadyDeliverOnlyTheSecond) {
    EXPECT_EQ(fromMain("show", "first").value, QVariant(true));
    // There is one slot for a waiting payload, so "second" replaces "first". Nothing is sent until
    // ready, and delivery empties the slot.
    EXPECT_EQ(fromMain("show", "second").value, QVariant(true));
    EXPECT_EQ(runs, 1);
    EXPECT_TRUE(toChild.empty());
    fromChild("ready");
    EXPECT_EQ(childMethods(), QStringList{"setPayload"});
    EXPECT_EQ(toChild[0].args, QVariant("second"));
    EXPECT_FALSE(host.pendingPayload());
    // Ready: the next show delivers at once.
    fromMain("show", "third");
    EXPECT_EQ(childMethods(), (QStringList{"setPayload", "setPayload"}));
}

TEST_F(PopupHostTest, AppendBeforeRevealIsRefusedAndAfterItPassed) {
    fromMain("show", "p");
    fromChild("ready");
    // Ready is not enough for append: the popup must have been revealed. The refusal is a success
    // carrying false, not an error.
    EXPECT_EQ(fromMain("append", "https://x/1").value, QVariant(false));
    fromChild("reveal", QVariantMap{{"height", 400.0}, {"width", 520.0}});
    EXPECT_TRUE(host.window()->isVisible());
    EXPECT_EQ(host.window()->height(), 400);
    EXPECT_EQ(fromMain("append", "https://x/2").value, QVariant(true));
    EXPECT_EQ(childMethods(), (QStringList{"setPayload", "appendPayload"}));
    EXPECT_EQ(toChild.back().args, QVariant("https://x/2"));
    // A relay needs only a ready popup.
    EXPECT_EQ(fromMain("relay", "{}").value, QVariant(true));
}

TEST_F(PopupHostTest, RevealFallbackShowsAfterThreeSecondsAtTheCurrentSize) {
    fromMain("show", "p");
    // The timer is armed by show itself, so a popup that never reports ready is still shown in the
    // end.
    EXPECT_EQ(delays, std::vector<int>{3000});
    EXPECT_FALSE(host.window()->isVisible());
    const QSize before = host.window()->size();
    fireFallback();
    EXPECT_TRUE(host.window()->isVisible());
    EXPECT_EQ(host.window()->size(), before);
    EXPECT_FALSE(host.revealArmed());
    // A reveal in time disarms it; a show while visible hides and waits for a new reveal.
    fromMain("show", "q");
    EXPECT_FALSE(host.window()->isVisible());
    fromChild("reveal");
    EXPECT_TRUE(host.window()->isVisible());
    fireFallback();  // cancelled by the reveal: nothing happens
    EXPECT_TRUE(host.window()->isVisible());
    EXPECT_TRUE(scheduled.empty());
}

TEST_F(PopupHostTest, HeightIsCappedAndTheTopEdgeStays) {
    fromMain("show", "p");
    fromChild("ready");
    fromChild("reveal", QVariantMap{{"height", 300}});
    const int top = host.window()->geometry().top();
    // The reveal gave no width, so the window keeps its initial 520.
    EXPECT_EQ(host.window()->width(), 520);
    EXPECT_EQ(fromChild("resize", QVariantMap{{"height", 2000}}).kind, MethodResult::Kind::success);
    // 2000 is cut to 810, nine tenths of the 900-pixel screen height. The window changes at its
    // bottom edge only.
    EXPECT_EQ(host.window()->height(), 810);
    EXPECT_EQ(host.window()->geometry().top(), top);
}

TEST_F(PopupHostTest, WidthKeepsTheCentreWithinTheScreen) {
    fromMain("show", "p");
    fromChild("reveal", QVariantMap{{"height", 300}});
    // At x 500 and 520 wide the centre is at 760. Widening to 780 puts the left edge at 760 - 390
    // = 370, and the top stays at 100.
    host.window()->move(500, 100);
    fromChild("resize", QVariantMap{{"height", 620}, {"width", 780}});
    EXPECT_EQ(host.window()->geometry(), QRect(370, 100, 780, 620));
    // Near the left edge the window is kept on the screen.
    fromChild("resize", QVariantMap{{"height", 600}, {"width", 520}});
    host.window()->move(40, 100);
    // The centre is now 40 + 260 = 300, which would put the left edge at 300 - 390 = -90, so it is
    // held at 0.
    fromChild("resize", QVariantMap{{"height", 600}, {"width", 780}});
    EXPECT_EQ(host.window()->geometry().left(), 0);
    // Width 0 changes the height only.
    fromChild("resize", QVariantMap{{"height", 500}, {"width", 0}});
    EXPECT_EQ(host.window()->geometry(), QRect(0, 100, 780, 500));
}

TEST_F(PopupHostTest, ShowRecentresTheTopWhereAnInitialWindowWouldHaveIt) {
    fromMain("show", "p");
    // Worked out for the initial size of 520 by 600: x is 460 and y is 150.
    EXPECT_EQ(host.window()->pos(), QPoint((1440 - 520) / 2, (900 - 600) / 2));
}

TEST_F(PopupHostTest, WrongArgumentsAnswerBadArgs) {
    struct Case {
        bool toHost;
        const char* method;
        QVariant args;
        const char* message;
    };
    fromMain("show", "p");  // a window exists, so resize checks its arguments
    // Values are not converted: the number 5 is no payload string and the string "10" is no
    // height. A height of 0 and arguments that are not a map fail the same way. toHost chooses
    // which partner sends the call.
    const QList<Case> cases = {
        {true, "show", 5, "show: expected payload JSON string"},
        {true, "append", QVariant(), "append: expected URL text string"},
        {true, "relay", QVariantMap(), "relay: expected payload JSON string"},
        {false, "submit", 1, "submit: expected result JSON string"},
        {false, "relay", QVariant(), "relay: expected payload JSON string"},
        {false, "resize", QVariantMap{{"height", 0}}, "resize: invalid height"},
        {false, "resize", QVariantMap{{"height", "10"}}, "resize: invalid height"},
        {false, "resize", 5, "resize: invalid height"},
    };
    for (const Case& c : cases) {
        const MethodResult r = c.toHost ? fromMain(c.method, c.args) : fromChild(c.method, c.args);
        EXPECT_EQ(r.errorCode, "bad_args") << c.method;
        EXPECT_EQ(r.errorMessage, c.message) << c.method;
    }
    EXPECT_TRUE(fromMain("other").isNotImplemented());
    EXPECT_TRUE(fromChild("other").isNotImplemented());
}

TEST_F(PopupHostTest, SubmitCancelAndCloseHideAndTellTheMainInstance) {
    fromMain("show", "p");
    fromChild("ready");
    fromChild("reveal");
    fromChild("submit", "{\"requestId\":1}");
    EXPECT_FALSE(host.window()->isVisible());
    // Exactly one call: a submit reports onResult without an onClosed after it.
    ASSERT_EQ(toMain.size(), 1u);
    EXPECT_EQ(toMain[0].method, "onResult");
    EXPECT_EQ(toMain[0].args, QVariant("{\"requestId\":1}"));

    // The window is hidden by now, yet a relay from the popup still goes through.
    fromChild("relay", "envelope");
    EXPECT_EQ(toMain.back().method, "onRelay");
    EXPECT_EQ(toMain.back().args, QVariant("envelope"));

    fromMain("show", "p2");
    fromChild("reveal");
    // The window's close command hides it; the window object survives for the next request.
    QWidget* window = host.window();
    window->close();
    // close() is called on the widget directly, so no helper spins the event loop for the report
    // to the main instance.
    test::spinEventLoop(4);
    EXPECT_FALSE(window->isVisible());
    EXPECT_EQ(host.window(), window);
    EXPECT_EQ(toMain.back().method, "onClosed");

    fromMain("show", "p3");
    fromChild("reveal");
    fromChild("cancel");
    EXPECT_FALSE(host.window()->isVisible());
    EXPECT_EQ(toMain.back().method, "onClosed");
    // Closing a popup that is already hidden is no error and answers with an empty value.
    EXPECT_EQ(fromMain("close").value, QVariant());
    // Three shows were served by one popup instance.
    EXPECT_EQ(runs, 1);
}

TEST_F(PopupHostTest, PickFolderIsParentedToThePopup) {
    EXPECT_EQ(fromChild("pickFolder").kind, MethodResult::Kind::notImplemented);  // no child yet
    fromMain("show", "p");
    const MethodResult r =
        fromChild("pickFolder", QVariantMap{{"title", "Choose"}, {"initialDir", 5}});
    EXPECT_EQ(r.value, QVariant("/picked"));
    EXPECT_EQ(pickerParent, host.window());
    EXPECT_EQ(pickerArgs, (QStringList{"Choose", ""}));
}

TEST(PopupInitialDirectory, NearestExistingAncestor) {
    QTemporaryDir dir;
    // Neither "gone" nor "deeper" exists, so the search climbs two levels to the temporary folder.
    // An empty path gives no value at all.
    EXPECT_EQ(PopupWindowHost::resolveInitialDirectory(dir.path() + "/gone/deeper"), dir.path());
    EXPECT_EQ(PopupWindowHost::resolveInitialDirectory(dir.path()), dir.path());
    EXPECT_FALSE(PopupWindowHost::resolveInitialDirectory(""));
}

}  // namespace
}  // namespace velmora::host
