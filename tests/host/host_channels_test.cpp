/*
 * Drives the host's method channels, the autostart entry and the single-instance socket from
 * outside. The window tests send calls through a BinaryMessenger and spin the event loop until the
 * reply is stored. The fixture attaches the window to the delegate and opens the channels before a
 * test body runs; restore and hideToTray depend on that attachment, which one test undoes to reach
 * the error answers. The single-instance tests use real socket paths in temporary folders, with a
 * plain QLocalServer acting as a busy instance in one of them. The last test checks that the two
 * ends of one channel name stay apart.
 */
#include "app_delegate.h"
#include "host_main_window.h"
#include "login_item.h"
#include "single_instance.h"

#include "support/wait_until.h"

#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QTemporaryDir>
#include <QVariantMap>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cerrno>
#include <thread>

namespace velmora::host {
namespace {

// Keeps the setting in memory and counts writes. The count matters because writing false over
// false leaves enabled unchanged: only sets shows whether a request got this far.
class MemoryLoginItem final : public LoginItemBackend {
public:
    bool isEnabled() const override { return enabled; }
    bool setEnabled(bool value) override {
        enabled = value;
        ++sets;
        return true;
    }
    bool enabled = false;
    int sets = 0;
};

class HostWindowTest : public ::testing::Test {
protected:
    HostWindowTest() : window(&messenger, &delegate, loginItem) {
        // Lets show() and isVisible() work as usual without putting a real window on the screen.
        window.setAttribute(Qt::WA_DontShowOnScreen);
        delegate.setMainWindow(&window);
        window.openChannels();
    }
    // Sends one call and blocks until its reply is stored. If no reply comes, the expectation
    // fails first, so the notImplemented returned in its place cannot make a test for an unknown
    // method pass.
    MethodResult call(const QString& channel, const QString& method, const QVariant& args = {}) {
        std::optional<MethodResult> answer;
        messenger.invoke(channel, method, args, [&](const MethodResult& r) { answer = r; });
        // EXPECT rather than ASSERT, because ASSERT needs a function that returns void.
        EXPECT_TRUE(test::waitUntil([&] { return answer.has_value(); }));
        return answer.value_or(MethodResult::notImplemented());
    }

    // Members are built in this order and destroyed in reverse. The window's constructor takes the
    // messenger, the delegate and the login item, so it must stay last.
    BinaryMessenger messenger;
    AppDelegate delegate;
    std::shared_ptr<MemoryLoginItem> loginItem = std::make_shared<MemoryLoginItem>();
    HostMainWindow window;
};

TEST_F(HostWindowTest, ChannelsOpenInOrder) {
    EXPECT_EQ(messenger.channelOrder(), (QStringList{channels::kLoginItem, channels::kFloatingBall,
                                                     channels::kPopupHost, channels::kWindow}));
    // An open channel still answers a method it does not know, so the caller is not left waiting.
    // hideBall succeeds although no ball was shown before.
    EXPECT_TRUE(call(channels::kFloatingBall, QStringLiteral("show")).isNotImplemented());
    EXPECT_TRUE(call(channels::kFloatingBall, QStringLiteral("hideBall")).isSuccess());
    EXPECT_TRUE(call(channels::kPopupHost, QStringLiteral("show")).isNotImplemented());
}

TEST_F(HostWindowTest, WindowChannelMethodsAndErrors) {
    EXPECT_TRUE(call(channels::kWindow, QStringLiteral("restore")).isSuccess());
    EXPECT_TRUE(window.isVisible());
    EXPECT_TRUE(call(channels::kWindow, QStringLiteral("hideToTray")).isSuccess());
    EXPECT_FALSE(window.isVisible());
    // Method names are case-sensitive: "Restore" is not "restore".
    EXPECT_TRUE(call(channels::kWindow, QStringLiteral("Restore")).isNotImplemented());
    // Only the success answer is checked here, not the effect on the window. The name is streamed
    // so that a failure tells which one it was.
    for (const char* m : {"hide", "hideOthers", "showAll", "front", "zoom", "toggleFullScreen"})
        EXPECT_TRUE(call(channels::kWindow, QString::fromLatin1(m)).isSuccess()) << m;

    QStringList icons;
    // Replaces the icon hook with a recorder, so the path that reaches it can be compared.
    window.setAppIcon = [&](const QString& path) { icons << path; };
    EXPECT_TRUE(call(channels::kWindow, QStringLiteral("setAppIcon"),
                     QVariantMap{{QStringLiteral("iconPath"), QStringLiteral("/x.png")}})
                    .isSuccess());
    // A null iconPath, and below it a call with no arguments, still run the hook with an empty
    // path. Three calls therefore leave three entries: "/x.png" and two empty strings.
    EXPECT_TRUE(call(channels::kWindow, QStringLiteral("setAppIcon"),
                     QVariantMap{{QStringLiteral("iconPath"), QVariant()}})
                    .isSuccess());
    EXPECT_TRUE(call(channels::kWindow, QStringLiteral("setAppIcon")).isSuccess());
    EXPECT_EQ(icons, (QStringList{QStringLiteral("/x.png"), QString(), QString()}));

    // The delegate stays but has no window, which gives other error codes than having no delegate
    // at all. The window object is still alive, so its channels keep answering.
    delegate.setMainWindow(nullptr);
    const MethodResult restore = call(channels::kWindow, QStringLiteral("restore"));
    EXPECT_EQ(restore.errorCode, QStringLiteral("window_restore_failed"));
    EXPECT_EQ(restore.errorMessage, QStringLiteral("Failed to restore the main window"));
    const MethodResult hide = call(channels::kWindow, QStringLiteral("hideToTray"));
    EXPECT_EQ(hide.errorCode, QStringLiteral("window_hide_to_tray_failed"));
}

// Without a delegate or login item the window can still be built and its channels opened; the lack
// shows only as an error answer when restore is called.
TEST(HostWindowNoDelegate, RestoreAnswersDelegateUnavailable) {
    BinaryMessenger messenger;
    HostMainWindow window(&messenger, nullptr, nullptr);
    window.openChannels();
    std::optional<MethodResult> answer;
    messenger.invoke(channels::kWindow, QStringLiteral("restore"), {},
                     [&](const MethodResult& r) { answer = r; });
    // ASSERT, because the optional is dereferenced right below.
    ASSERT_TRUE(test::waitUntil([&] { return answer.has_value(); }));
    EXPECT_EQ(answer->errorCode, QStringLiteral("window_delegate_unavailable"));
    EXPECT_EQ(answer->errorMessage, QStringLiteral("AppDelegate is unavailable"));
}

TEST_F(HostWindowTest, LoginItemTakesOnlyABooleanInAMap) {
    EXPECT_EQ(call(channels::kLoginItem, QStringLiteral("loginItemIsEnabled")).value,
              QVariant(false));
    // In turn: no arguments, a bare boolean, the right key with the string "true", and a boolean
    // under another key. They are ignored, not reported: the answer is a success with an invalid
    // value.
    for (const QVariant& bad :
         {QVariant(), QVariant(true),
          QVariant(QVariantMap{{QStringLiteral("setEnabledValue"), QStringLiteral("true")}}),
          QVariant(QVariantMap{{QStringLiteral("other"), true}})}) {
        const MethodResult r =
            call(channels::kLoginItem, QStringLiteral("loginItemSetEnabled"), bad);
        EXPECT_TRUE(r.isSuccess());
        EXPECT_FALSE(r.value.isValid());
    }
    // This shows that the four calls were dropped; enabled alone would also be false after a write
    // of false.
    EXPECT_EQ(loginItem->sets, 0);
    call(channels::kLoginItem, QStringLiteral("loginItemSetEnabled"),
         QVariantMap{{QStringLiteral("setEnabledValue"), true}});
    EXPECT_TRUE(loginItem->enabled);
    EXPECT_EQ(call(channels::kLoginItem, QStringLiteral("loginItemIsEnabled")).value,
              QVariant(true));
    EXPECT_TRUE(call(channels::kLoginItem, QStringLiteral("other")).isNotImplemented());
}

TEST(XdgLoginItem, WritesAndRemovesTheAutostartEntry) {
    QTemporaryDir config;
    // Sends the entry to the temporary folder instead of the user's own autostart folder. That
    // folder starts out empty, so enabling also has to create the autostart subfolder.
    qputenv("XDG_CONFIG_HOME", config.path().toUtf8());
    XdgLoginItem item(QStringLiteral("/opt/My Apps/100% \"Velmora\"/Velmora"));
    EXPECT_FALSE(item.isEnabled());
    ASSERT_TRUE(item.setEnabled(true));
    EXPECT_TRUE(item.isEnabled());
    QFile file(config.path() + QStringLiteral("/autostart/velmora.desktop"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(file.readAll());
    // In an Exec line a percent sign starts a field code, so 100% is written as 100%%. A quote
    // gets two backslashes in the file, since the value is unescaped once as a string and once
    // more as a quoted argument. The outer quotes keep "My Apps" in one argument.
    EXPECT_TRUE(
        text.contains(QStringLiteral("Exec=\"/opt/My Apps/100%% \\\\\"Velmora\\\\\"/Velmora\"\n")))
        << text.toStdString();
    EXPECT_FALSE(text.contains(QStringLiteral("silentStart")));
    ASSERT_TRUE(item.setEnabled(false));
    EXPECT_FALSE(item.isEnabled());
    // Looks the path up again, so the handle still open on the removed file does not matter.
    EXPECT_FALSE(file.exists());
    qunsetenv("XDG_CONFIG_HOME");
}

TEST(SingleInstanceTest, SecondLaunchHandsItsListToTheFirst) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("instance.sock"));
    SingleInstance first(path);
    QList<QStringList> got;
    ASSERT_TRUE(first.listen([&](const QStringList& urls) { got << urls; }));

    const QStringList urls = SingleInstance::urlsFromArguments(
        {QStringLiteral("--silentStart"), QStringLiteral("magnet:?xt=urn:btih:A"),
         QStringLiteral("my file.torrent")},
        QStringLiteral("/home/u"));
    EXPECT_EQ(urls, (QStringList{QStringLiteral("magnet:?xt=urn:btih:A"),
                                 QStringLiteral("file:///home/u/my%20file.torrent")}));
    SingleInstance::Handover forwarded = SingleInstance::Handover::noInstance;
    // Forwarding waits for the first instance's answer, and that instance is served by this
    // thread's event loop, so the call needs a thread of its own. The result is read only after
    // join().
    std::thread second([&] { forwarded = SingleInstance(path).forwardToRunning(urls); });
    ASSERT_TRUE(test::waitUntil([&] { return !got.isEmpty(); }));
    second.join();
    EXPECT_EQ(forwarded, SingleInstance::Handover::answered);
    EXPECT_EQ(got.first(), urls);
}

TEST(SingleInstanceTest, NobodyListeningMeansFirstLaunchAndAStaleSocketIsReplaced) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("instance.sock"));
    EXPECT_EQ(SingleInstance(path).forwardToRunning({}), SingleInstance::Handover::noInstance);
    // A plain file at the socket's path plays the leftover of an earlier run: nothing accepts
    // connections there, so listen() may replace it.
    QFile stale(path);
    ASSERT_TRUE(stale.open(QIODevice::WriteOnly));
    stale.close();
    SingleInstance first(path);
    EXPECT_TRUE(first.listen([](const QStringList&) {}));
}

// Fails the way a system call does, with -1 and errno set.
int refuseModeChange(int, mode_t) {
    errno = EPERM;
    return -1;
}

TEST(SingleInstanceTest, TheSocketIsOnlyOpenedInAPrivateFolder) {
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("data"));
    const QString path = folder + QStringLiteral("/instance.sock");
    const QByteArray folderName = QFile::encodeName(folder);
    // Starts with a folder that group and others can enter, so that a change to 0700 can be seen.
    ASSERT_EQ(::mkdir(folderName.constData(), 0755), 0);
    struct stat st {};

    // The mode cannot be changed: no socket at all.
    SingleInstance refused(path);
    refused.setChangeFolderMode(&refuseModeChange);
    EXPECT_FALSE(refused.listen([](const QStringList&) {}));
    EXPECT_FALSE(QFile::exists(path));
    // The mask keeps the permission bits and drops the file type that st_mode also holds.
    ASSERT_EQ(::stat(folderName.constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0755u);

    // This instance keeps the default way of changing the mode, so listen() succeeds and narrows
    // the folder from 0755 to 0700.
    SingleInstance first(path);
    ASSERT_TRUE(first.listen([](const QStringList&) {}));
    ASSERT_EQ(::stat(folderName.constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_TRUE(SingleInstance(path).isRunningElsewhere());
}

TEST(SingleInstanceTest, ARunningInstanceTooBusyToAnswerKeepsItsSocket) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("instance.sock"));
    QLocalServer busy;  // accepts, never answers
    ASSERT_TRUE(busy.listen(path));

    SingleInstance late(path);
    // Handed over but not answered: the caller must not send the list again.
    EXPECT_EQ(late.forwardToRunning({QStringLiteral("magnet:?a")}, 50),
              SingleInstance::Handover::unanswered);
    // Accepting a connection is enough to count as running. listen() must then fail and leave the
    // path alone, unlike with the stale file above.
    EXPECT_TRUE(late.isRunningElsewhere());
    EXPECT_FALSE(late.listen([](const QStringList&) {}));

    // Drops connections already accepted from the calls above; one left in the queue would satisfy
    // the wait below without the probe.
    while (QLocalSocket* pending = busy.nextPendingConnection())
        delete pending;
    // The probe connects by path. Had the late instance put its own socket there, the busy server
    // would not see this connection.
    QLocalSocket probe;
    probe.connectToServer(path);
    ASSERT_TRUE(probe.waitForConnected(1000));
    EXPECT_TRUE(busy.waitForNewConnection(1000)) << "the socket was taken from the running one";
}

}  // namespace
}  // namespace velmora::host

namespace velmora::host {
namespace {

TEST(MessengerEnds, TwoWayChannelCallsReachTheOtherEnd) {
    BinaryMessenger messenger;
    QStringList seen;
    // Makes a handler that notes its own end with the method name. The end is copied because the
    // handler outlives this call's parameter.
    const auto handler = [&seen](const QString& end) {
        return [&seen, end](const QString& method, const QVariant&, MethodReply reply) {
            seen << end + ":" + method;
            reply(MethodResult::success());
        };
    };
    const MethodChannel host(QStringLiteral("c"), &messenger, ChannelEnd::host);
    const MethodChannel client(QStringLiteral("c"), &messenger, ChannelEnd::client);
    host.setMethodCallHandler(handler("host"));
    client.setMethodCallHandler(handler("client"));
    client.invokeMethod(QStringLiteral("a"));
    host.invokeMethod(QStringLiteral("b"));
    // A channel built without naming an end acts as the client, so its call lands at the host
    // handler and is noted as "host:c".
    MethodChannel(QStringLiteral("c"), &messenger).invokeMethod(QStringLiteral("c"));
    ASSERT_TRUE(test::waitUntil([&] { return seen.size() == 3; }));
    EXPECT_EQ(seen, (QStringList{"host:a", "client:b", "host:c"}));
}

}  // namespace
}  // namespace velmora::host
