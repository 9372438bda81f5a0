/*
 * Checks the desktop helpers: file dialogs, local addresses, proxy settings, and opening or
 * copying paths. The first groups call static functions, with a fake answering in place of real
 * dialogs. The engine-backed group sends messages to a fake engine, which posts its answers back
 * through the event loop, so those tests wait for a result instead of checking straight away. The
 * fakes for dialogs, processes and the clock take effect by being constructed, so they have to
 * exist before the call under test.
 */
#include "bindings/message_codes.h"
#include "models/system_proxy_status_service.h"
#include "services/desktop_actions.h"
#include "services/file_picker_service.h"
#include "services/local_interfaces.h"
#include "support/fake_clock.h"
#include "support/fake_engine.h"
#include "support/fake_file_dialogs.h"
#include "support/fake_process_runner.h"
#include "support/wait_until.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace velmora {
namespace {

using bindings::CopyPathToClipboardResult;
using bindings::SystemProxyInfo;
using test::FakeFileDialogs;

// --- File pickers -------------------------------------------------------------------------

TEST(FilePicker, InitialFolderFallsBackToTheNearestExistingParent) {
    QTemporaryDir tmp;
    const QString base = tmp.path();
    // None of these 25 nested folders is created, only base exists.
    QString deep = base;
    for (int i = 0; i < 25; ++i)
        deep += QStringLiteral("/d%1").arg(i);
    EXPECT_EQ(FilePickerService::validateDirectory(base), base);
    EXPECT_EQ(FilePickerService::validateDirectory(base + QStringLiteral("/gone")), base);
    EXPECT_EQ(FilePickerService::validateDirectory(base + QStringLiteral("/gone/deeper")), base);
    // The climb to an existing parent is bounded. One or two missing levels lead back to base, but
    // 25 give nothing, even though base is still up there.
    EXPECT_EQ(FilePickerService::validateDirectory(deep), std::nullopt);
    EXPECT_EQ(FilePickerService::validateDirectory(QString()), std::nullopt);
    EXPECT_EQ(FilePickerService::validateDirectory(std::nullopt), std::nullopt);
}

TEST(FilePicker, ErrorsAreClassifiedByTheirText) {
    // Order decides when several words match: a text with both GTK and HRESULT is noDialogTool, so
    // the words for a missing tool are tried before those for a native failure. A text with no
    // known word is unknown.
    const std::pair<const char*, FilePickerFailReason> cases[] = {
        {"xdg-desktop-Portal not running", FilePickerFailReason::noDialogTool},
        {"GTK and HRESULT both", FilePickerFailReason::noDialogTool},
        {"org.freedesktop.DBus.Error", FilePickerFailReason::noDialogTool},
        {"no display available", FilePickerFailReason::noDialogTool},
        {"HR = 0x80004005", FilePickerFailReason::nativeDialogFailed},
        {"WindowsException: boom", FilePickerFailReason::nativeDialogFailed},
        {"disk full", FilePickerFailReason::unknown},
    };
    for (const auto& [text, reason] : cases) {
        EXPECT_EQ(FilePickerService::classifyError(QString::fromLatin1(text)), reason) << text;
    }
}

TEST(FilePicker, ReasonsMapToTheirTextsByPosition) {
    EXPECT_EQ(toString(FilePickerFailReason::noDialogTool),
              QStringLiteral("FilePickerFailReason.noDialogTool"));
    EXPECT_EQ(filePickerErrorTextKey(FilePickerFailReason::timeout), "filePickerErrorTimeout");
    EXPECT_EQ(filePickerErrorTextKey(FilePickerFailReason::noDialogTool), "filePickerErrorNoTool");
    EXPECT_EQ(filePickerErrorTextKey(FilePickerFailReason::nativeDialogFailed),
              "filePickerErrorNative");
    // Both native reasons share one text key, so the user sees the same message for a dialog that
    // failed and one that is unavailable.
    EXPECT_EQ(filePickerErrorTextKey(FilePickerFailReason::nativeDialogUnavailable),
              "filePickerErrorNative");
    EXPECT_EQ(filePickerErrorTextKey(FilePickerFailReason::unknown), "filePickerErrorGeneric");
}

TEST(FilePicker, CancelledChoicesAreNothingAndChosenFilesArePaths) {
    FakeFileDialogs dialogs;
    const QStringList torrent{QStringLiteral("torrent")};
    // The fake has no answer yet, which stands for a cancelled dialog. The result is nullopt in
    // both modes, not an empty list, so callers can test for a choice directly.
    EXPECT_EQ(FilePickerService::pickFiles(torrent, QStringLiteral("Torrent")), std::nullopt);
    EXPECT_EQ(FilePickerService::pickFiles(torrent, QStringLiteral("Torrent"), true), std::nullopt);
    dialogs.answer = {QStringLiteral("/a.torrent"), QStringLiteral("/b.torrent")};
    EXPECT_EQ(FilePickerService::pickFiles(torrent, QStringLiteral("Torrent"), true),
              dialogs.answer);
    EXPECT_EQ(dialogs.lastFilter.label, QStringLiteral("Torrent"));
    EXPECT_EQ(dialogs.lastFilter.extensions, torrent);
    // The fake still answers with two files, but without the multiple flag only the first is
    // returned.
    EXPECT_EQ(FilePickerService::pickFiles(torrent, QStringLiteral("Torrent")),
              QStringList{QStringLiteral("/a.torrent")});
    EXPECT_FALSE(dialogs.lastMultiple);

    dialogs.answer = {QStringLiteral("/logs.zip")};
    EXPECT_EQ(FilePickerService::saveFile({QStringLiteral("zip")}, QStringLiteral("ZIP"),
                                          QStringLiteral("velmora_logs.zip")),
              QStringLiteral("/logs.zip"));
    EXPECT_EQ(dialogs.lastSuggestedName, QStringLiteral("velmora_logs.zip"));

    QTemporaryDir tmp;
    dialogs.answer = {tmp.path()};
    // The requested start folder does not exist, so the dialog is opened at its parent, the same
    // fallback that validateDirectory gives.
    EXPECT_EQ(FilePickerService::pickDirectory(QStringLiteral("Save to"),
                                               tmp.path() + QStringLiteral("/deleted")),
              tmp.path());
    EXPECT_EQ(dialogs.lastTitle, QStringLiteral("Save to"));
    EXPECT_EQ(dialogs.lastInitialDirectory, tmp.path());
}

TEST(FilePicker, FailuresBecomeFilePickerExceptions) {
    FakeFileDialogs dialogs;
    // A foreign exception is wrapped: its text decides the reason and is kept as the cause. The
    // words "timed out" do not make it a timeout here, because the portal wording leads to
    // noDialogTool.
    dialogs.error = [] { throw std::runtime_error("GDBus.Error: portal timed out"); };
    try {
        FilePickerService::pickDirectory(QStringLiteral("t"));
        // Reached only if the call returned normally; without it the test would pass when nothing
        // is thrown.
        FAIL() << "no exception";
    } catch (const FilePickerException& e) {
        EXPECT_EQ(e.reason(), FilePickerFailReason::noDialogTool);
        EXPECT_EQ(e.toString(), QStringLiteral("FilePickerException(FilePickerFailReason."
                                               "noDialogTool, cause: GDBus.Error: portal timed "
                                               "out)"));
    }
    dialogs.error = [] {
        throw FilePickerException(FilePickerFailReason::timeout, QStringLiteral("slow"));
    };
    try {
        FilePickerService::pickFiles({}, QStringLiteral("Any"));
        FAIL() << "no exception";
    } catch (const FilePickerException& e) {
        EXPECT_EQ(e.reason(), FilePickerFailReason::timeout);  // passed on unchanged
    }
}

// --- Local addresses ----------------------------------------------------------------------

TEST(LocalInterfaces, PrivateNetworksComeFirstAndVirtualAdaptersLast) {
    const QList<LocalInterface> listed = {
        {QStringLiteral("utun3"), QStringLiteral("fd7a:115c::1")},
        {QStringLiteral("bridge100"), QStringLiteral("192.168.64.1")},
        {QStringLiteral("en1"), QStringLiteral("10.0.0.5")},
        {QStringLiteral("eth9"), QStringLiteral("8.8.8.8")},
        {QStringLiteral("en0"), QStringLiteral("192.168.1.20")},
        {QStringLiteral("en2"), QStringLiteral("192.168.1.21")},
    };
    // en0 and en2 have equal rank and stay in the order in which they were listed.
    const QList<LocalInterface> expected = {
        {QStringLiteral("en0"), QStringLiteral("192.168.1.20")},
        {QStringLiteral("en2"), QStringLiteral("192.168.1.21")},
        {QStringLiteral("en1"), QStringLiteral("10.0.0.5")},
        {QStringLiteral("eth9"), QStringLiteral("8.8.8.8")},
        {QStringLiteral("bridge100"), QStringLiteral("192.168.64.1")},
        {QStringLiteral("utun3"), QStringLiteral("fd7a:115c::1")},
    };
    EXPECT_EQ(LocalInterfaces::sortForLan(listed), expected);
    // The rank is the subnet rank plus 10 for a virtual adapter. utun3 has an address outside the
    // private IPv4 ranges, so 3 + 10 = 13; bridge100 is in 192.168, so 0 + 10 = 10. That places a
    // virtual adapter with the best subnet still behind eth9, a physical one with a public address
    // and rank 3.
    EXPECT_EQ(LocalInterfaces::rank(listed[0]), 13);
    EXPECT_EQ(LocalInterfaces::rank(listed[1]), 10);
    EXPECT_EQ(expected[0].toString(), QStringLiteral("192.168.1.20 · en0"));
}

TEST(LocalInterfaces, SubnetRanks) {
    // Lower is better: 192.168 is 0, 10 is 1, 172.16 to 172.31 is 2 and the rest 3. The cases sit
    // on both sides of the 172 range, at 15 and 32. An address with three parts or a part that is
    // not a number gets 3 instead of an error.
    const std::pair<const char*, int> cases[] = {
        {"192.168.0.1", 0},    {"10.1.2.3", 1},   {"172.15.0.1", 3}, {"172.16.0.1", 2},
        {"172.31.255.255", 2}, {"172.32.0.1", 3}, {"172.16.0", 3},   {"172.x.0.1", 3},
        {"100.64.0.1", 3},     {"fe80::1", 3},
    };
    for (const auto& [address, rank] : cases) {
        EXPECT_EQ(LocalInterfaces::subnetRank(QString::fromLatin1(address)), rank) << address;
    }
}

TEST(LocalInterfaces, VirtualAdapterNames) {
    // Names are matched with care around "br": br0, br-1a2b and bridge100 are virtual, but bridge0
    // in the list below is not. A simple prefix test on "br" or "bridge" would therefore be too
    // wide.
    for (const char* name : {"vEthernet (WSL)", "virbr0", "docker0", "VMware Network", "vmnet8",
                             "tailscale0", "ZeroTier One", "bridge100", "awdl0", "llw0", "br-1a2b",
                             "br0", "veth12", "utun0", "tun0", "tap1", "wg0", "zt7"}) {
        EXPECT_TRUE(LocalInterfaces::isLikelyVirtual(QString::fromLatin1(name))) << name;
    }
    for (const char* name : {"en0", "eth0", "wlan0", "wlp2s0", "enp3s0", "bridge0"}) {
        EXPECT_FALSE(LocalInterfaces::isLikelyVirtual(QString::fromLatin1(name))) << name;
    }
}

TEST(LocalInterfaces, TheSystemListHasNoLoopbackAddresses) {
    // This reads the real adapters of the machine, and the list may be empty, so the test only
    // checks what must not appear.
    for (const LocalInterface& i : LocalInterfaces::list()) {
        EXPECT_FALSE(i.address.startsWith(QLatin1String("127.")));
        EXPECT_NE(i.address, QStringLiteral("::1"));
    }
}

// --- Manual proxy URL ---------------------------------------------------------------------

TEST(ManualProxy, UrlFromSettings) {
    struct Case {
        ManualProxySettings settings;
        std::optional<QString> url;
    };
    // Host and scheme are trimmed, and the port is read as a number, so "08080" becomes 8080. In
    // the password "@", ":" and "/" are percent-encoded, since they would otherwise be taken for
    // separators of the URL, while !*'()~ stay as they are. An IPv6 host gets brackets to keep its
    // colons apart from the port. A port of 0, -5, 70000 or "abc", or a blank host, gives no URL
    // at all.
    const Case cases[] = {
        {{"", "  proxy.local ", "08080", "john doe", ""},
         QStringLiteral("http://john%20doe@proxy.local:8080")},
        {{" socks5 ", "h", "1080", "u", "p@ss:w/rd!*'()~"},
         QStringLiteral("socks5://u:p%40ss%3Aw%2Frd!*'()~@h:1080")},
        {{"http", "h", "3128", "", "secret"}, QStringLiteral("http://h:3128")},
        {{"http", "::1", "3128", "", ""}, QStringLiteral("http://[::1]:3128")},
        {{"http", "h", "0", "", ""}, std::nullopt},
        {{"http", "h", "", "", ""}, std::nullopt},
        {{"http", "h", "abc", "", ""}, std::nullopt},
        {{"http", "h", "-5", "", ""}, std::nullopt},
        {{"http", "h", "70000", "", ""}, std::nullopt},
        {{"http", "  ", "8080", "", ""}, std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(manualProxyUrlFromSettings(c.settings), c.url)
            << c.settings.proxyHost.toStdString() << ":" << c.settings.proxyPort.toStdString();
    }
}

// --- Engine-backed helpers ----------------------------------------------------------------

class EngineHelpersTest : public test::BridgeTest {
protected:
    // The proxy service is one shared instance, so what a test leaves in it would reach the next
    // one. It is reset after the bridge is set up and, in reverse order, before the bridge is
    // taken down.
    void SetUp() override {
        BridgeTest::SetUp();
        SystemProxyStatusService::resetForTests();
    }
    void TearDown() override {
        SystemProxyStatusService::resetForTests();
        BridgeTest::TearDown();
    }
};

TEST_F(EngineHelpersTest, ProxyStatusFollowsTheEnginesAnswers) {
    auto& proxy = SystemProxyStatusService::instance();
    int changes = 0;
    QObject::connect(&proxy, &SystemProxyStatusService::changed, [&] { ++changes; });
    proxy.refresh();
    proxy.refresh();  // one detection at a time
    EXPECT_TRUE(proxy.detecting());
    // The second refresh() sent no message and raised no signal. The single change is the switch
    // to detecting.
    EXPECT_EQ(engine->countOf<bindings::DetectSystemProxy>(), 1);
    EXPECT_EQ(changes, 1);

    // No scheme is given in this answer, and the summary then falls back to http.
    engine->post(SystemProxyInfo{true, QString(), QStringLiteral("10.0.0.1"),
                                 QStringLiteral("8080"), QString()});
    ASSERT_TRUE(test::waitUntil([&] { return !proxy.detecting(); }));
    EXPECT_TRUE(proxy.enabled());
    EXPECT_EQ(proxy.summary(), QStringLiteral("http://10.0.0.1:8080"));

    // An answer nobody asked for is applied the same way.
    engine->post(SystemProxyInfo{true, QStringLiteral("socks5"), QString(), QStringLiteral("1080"),
                                 QString()});
    // The wait looks at the summary because enabled is already true from the first answer. A proxy
    // without a host has no summary although it is on, so an empty summary must not be read as
    // "off".
    ASSERT_TRUE(test::waitUntil([&] { return proxy.summary().isEmpty(); }));
    EXPECT_TRUE(proxy.enabled());
    // A missing port is left out together with its colon.
    EXPECT_EQ(bindings::systemProxySummary(
                  {true, QStringLiteral("https"), QStringLiteral("p"), QString(), QString()}),
              QStringLiteral("https://p"));
    // When the proxy is off, the summary is empty even though a host is known.
    EXPECT_EQ(bindings::systemProxySummary(
                  {false, QStringLiteral("https"), QStringLiteral("p"), QString(), QString()}),
              QString());
}

TEST_F(EngineHelpersTest, AFailedDetectionRequestCanBeRetried) {
    // Without a library the request cannot be sent, so no answer will ever end the detection. The
    // flag has to drop again at once, or the guard against a second detection would block later
    // calls of refresh().
    bindings::setEngineLibrary(nullptr);
    auto& proxy = SystemProxyStatusService::instance();
    proxy.refresh();
    EXPECT_FALSE(proxy.detecting());
}

TEST_F(EngineHelpersTest, OpenAndRevealSendTheirMessages) {
    openFile(QStringLiteral("/d/a.zip"));
    openFolder(QStringLiteral("/d"));
    ASSERT_EQ(engine->sentOf<bindings::OpenFile>().size(), 1u);
    EXPECT_EQ(engine->sentOf<bindings::OpenFile>()[0].path, QStringLiteral("/d/a.zip"));
    // openFolder() is sent as RevealFile with the folder itself as the path.
    EXPECT_EQ(engine->sentOf<bindings::RevealFile>()[0].path, QStringLiteral("/d"));
}

// "Open file" asks the desktop for the type's application first (the type, then the types it
// derives from); with none, the main window says so instead of sending a file nowhere.
TEST_F(EngineHelpersTest, OpenFileWithoutAnApplicationForTheTypeGoesToTheHook) {
    // Failing to ask is different from being told there is no handler. When xdg-mime cannot be
    // started, nothing is known about the type, so the file still goes to the engine and the hook
    // stays silent.
    struct Case {
        const char* name;
        QByteArray answer;
        StartFailure failure;
        bool opened;
    } cases[] = {
        {"a handler", "org.gnome.FileRoller.desktop\n", StartFailure::none, true},
        {"no handler for the type or its parents", "", StartFailure::none, false},
        {"no xdg-mime to ask", "", StartFailure::notFound, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::FakeProcessRunner runner;
        runner.runResult.stdOut = c.answer;
        runner.runResult.failure = c.failure;
        QStringList told;
        setNoFileHandlerHook([&](const QString& path, const QString& type) {
            told << path + QStringLiteral(" | ") + type;
        });
        // The engine is shared by all three cases, so only the difference to this count belongs to
        // the current one.
        const auto before = engine->countOf<bindings::OpenFile>();
        openFile(QStringLiteral("/d/a.csv"));
        // Gives queued work a chance to run, so that a late message or hook call would be counted
        // too.
        test::spinEventLoop();
        // The hook refers to the local list told, so it must be removed before this round of the
        // loop ends.
        setNoFileHandlerHook({});
        // Stops here if nothing was started, because the next line reads the first entry.
        ASSERT_FALSE(runner.runs.empty());
        // The first question is about the type of the file itself, which follows from the .csv
        // ending; its parent types come after it.
        EXPECT_EQ(runner.runs[0], (ProcessSpec{QStringLiteral("xdg-mime"),
                                               {QStringLiteral("query"), QStringLiteral("default"),
                                                QStringLiteral("text/csv")}}));
        EXPECT_EQ(engine->countOf<bindings::OpenFile>() - before, c.opened ? 1 : 0);
        EXPECT_EQ(told.size(), c.opened ? 0 : 1);
        if (!c.opened) {
            EXPECT_TRUE(told[0].startsWith(QStringLiteral("/d/a.csv | "))) << told[0].toStdString();
            EXPECT_GT(runner.runs.size(), 1u) << "the parent types were asked too";
        }
    }
}

TEST_F(EngineHelpersTest, CopyPathTakesTheFirstResultForEveryWaitingCall) {
    std::vector<CopyPathOutcome> first, second;
    copyPathToClipboard(QStringLiteral("/d/a"), [&](const auto& o) { first.push_back(o); });
    copyPathToClipboard(QStringLiteral("/d/b"), [&](const auto& o) { second.push_back(o); });
    // Both requests are sent, even though one answer will settle them.
    EXPECT_EQ(engine->countOf<bindings::CopyPathToClipboard>(), 2);
    // A result names no path, so it cannot be matched to a particular call. The first one
    // therefore completes both waiting calls, and the second, a failure, finds nobody waiting.
    engine->post(CopyPathToClipboardResult{true, true, QString()});
    engine->post(CopyPathToClipboardResult{false, false, QStringLiteral("not_found")});
    ASSERT_TRUE(test::waitUntil([&] { return !first.empty() && !second.empty(); }));
    // Lets the second result arrive before counting. One entry in each list then proves that
    // neither callback ran twice.
    test::spinEventLoop();
    ASSERT_EQ(first.size(), 1u);
    ASSERT_EQ(second.size(), 1u);
    EXPECT_TRUE(first[0].result->isDir);
    EXPECT_TRUE(second[0].result->isDir);
}

TEST_F(EngineHelpersTest, CopyPathTimesOutAfterFiveSeconds) {
    // Created before the copy call, so that its timeout runs on the fake clock.
    test::FakeClock clock;
    std::vector<CopyPathOutcome> outcomes;
    copyPathToClipboard(QStringLiteral("/d/a"), [&](const auto& o) { outcomes.push_back(o); });
    // The limit is exactly 5000 ms: nothing happens at 4999, and one more millisecond ends the
    // wait.
    clock.advance(4999);
    EXPECT_TRUE(outcomes.empty());
    clock.advance(1);
    ASSERT_EQ(outcomes.size(), 1u);
    EXPECT_EQ(outcomes[0].failure, QStringLiteral("timeout"));
    // On failure the reason is in failure and result stays unset, so callers have to check before
    // reading it.
    EXPECT_FALSE(outcomes[0].result);
    // A late answer changes nothing.
    engine->post(CopyPathToClipboardResult{true, false, QString()});
    test::spinEventLoop();
    EXPECT_EQ(outcomes.size(), 1u);
}

TEST_F(EngineHelpersTest, CopyPathFailsAtOnceWhenTheRequestCannotBeSent) {
    bindings::setEngineLibrary(nullptr);
    std::optional<CopyPathOutcome> outcome;
    copyPathToClipboard(QStringLiteral("/d/a"), [&](const auto& o) { outcome = o; });
    // There is no wait here: the callback has already run when copyPathToClipboard() returns, so
    // callers must be ready for it during the call.
    ASSERT_TRUE(outcome);
    EXPECT_FALSE(outcome->failure.isEmpty());
}

}  // namespace
}  // namespace velmora
