// The quick submitter: the message and its fields per branch, and the device dispatch.
#include "models/new_download_state.h"
#include "models/settings_provider.h"
#include "services/link/quick_download_submit.h"
#include "support/fake_engine.h"
#include "support/log_capture.h"

#include <gtest/gtest.h>

namespace velmora {
namespace {

using bindings::BatchCreateTask;
using bindings::ConfirmExternalDownload;

// Stands in for the device side of the handoffs: it offers one account device and one local
// device, writes down each dispatch as a list of strings, and reports its result at once. Because
// the answer comes inside the call, a whole chain of dispatches is over when the submit returns,
// and the tests need no event loop.
class FakeDevices final : public NewDownloadHandoffs {
public:
    QList<TargetDevice> targetDevices() const override {
        return {{.id = "acc-1", .label = "Laptop", .online = true, .local = false},
                {.id = "fp-9", .label = "Desk", .online = true, .local = true}};
    }
    void dispatchToDevice(const TargetDevice& device, const QString& url, const QString& saveDir,
                          const std::optional<QString>& fileName,
                          std::function<void(bool ok)> done) override {
        calls.append({device.id, url, saveDir, fileName.value_or(QStringLiteral("<none>"))});
        // The call is recorded first, so the size is its number counted from one: failAt = 2 makes
        // the second dispatch fail.
        done(calls.size() != failAt);
    }
    QList<QStringList> calls;
    // The default of -1 matches no call number, so every dispatch succeeds.
    qsizetype failAt = -1;
};

// Calls the submitter directly, without a form or a dialog, and checks what reaches the engine,
// the fake devices, the toasts, the log and the remembered settings.
class SubmitTest : public test::BridgeTest {
protected:
    void SetUp() override {
        BridgeTest::SetUp();
        // Clears the provider's shared state before and after each test, so that a remembered
        // folder, thread choice or device does not leak into the next one.
        SettingsProvider::resetForTests();
        settings = std::make_unique<SettingsProvider>(false);
    }
    void TearDown() override {
        // The instance goes before the shared state is reset under it.
        settings.reset();
        SettingsProvider::resetForTests();
        BridgeTest::TearDown();
    }
    // Fills nearly every field with a distinct value, so that a branch which loses or mixes up one
    // is noticed. The folder has blanks around it on purpose: the tests expect it trimmed to
    // "/dl". Rename, checksum, target device and start-later stay unset for each test to choose.
    static QuickDownloadFormResult result(const QString& text) {
        QuickDownloadFormResult r;
        r.urlText = text;
        r.saveDir = QStringLiteral(" /dl ");
        r.segments = 16;
        r.proxyUrl = QStringLiteral("direct://");
        r.userAgent = QStringLiteral("UA");
        r.queueId = QStringLiteral("q1");
        r.cookies = QStringLiteral("c=1");
        r.ignoreTlsErrors = true;
        r.audioUrl = QStringLiteral("https://a/audio");
        r.extraHeaders.insert(QStringLiteral("X-A"), QStringLiteral("1"));
        r.httpUser = QStringLiteral("bob");
        r.httpPassword = QStringLiteral("pw");
        r.saveSiteAuth = true;
        return r;
    }
    // The hooks point into the fixture, so they are valid only during the test. Each toast is kept
    // as "ok " or "fail " followed by the device's name.
    QuickSubmitHooks hooks() {
        return {.handoffs = &devices, .showResultToast = [this](const QString& name, bool ok) {
                    toasts.append((ok ? QStringLiteral("ok ") : QStringLiteral("fail ")) + name);
                }};
    }

    std::unique_ptr<SettingsProvider> settings;
    FakeDevices devices;
    QStringList toasts;
    test::LogCapture log;
};

// A single entry without a checksum takes the confirm message, which carries the credentials, size
// and referrer. The form's rename wins over the entry's own out=entry.zip.
TEST_F(SubmitTest, OneEntryIsAConfirmWithEveryField) {
    QuickDownloadFormResult r = result(QStringLiteral("https://ex.com/a.zip\n out=entry.zip"));
    // The name tries to climb out of the folder. The checks ask for no slash and the right ending,
    // and leave open how the leading part is replaced.
    r.rename = QStringLiteral("../renamed.zip");
    submitQuickDownload(4096, QStringLiteral("https://ref/"), r, {}, hooks());
    const auto sent = engine->sentOf<ConfirmExternalDownload>();
    ASSERT_EQ(sent.size(), 1u);
    const ConfirmExternalDownload& m = sent[0];
    EXPECT_EQ(m.url, QStringLiteral("https://ex.com/a.zip"));
    EXPECT_EQ(m.saveDir, QStringLiteral("/dl"));
    EXPECT_FALSE(m.fileName.contains(u'/'));
    EXPECT_TRUE(m.fileName.endsWith(QStringLiteral("renamed.zip")));
    EXPECT_EQ(m.segments, 16);
    EXPECT_EQ(m.cookies, QStringLiteral("c=1"));
    EXPECT_EQ(m.referrer, QStringLiteral("https://ref/"));
    EXPECT_EQ(m.fileSize, 4096);
    EXPECT_EQ(m.proxyUrl, QStringLiteral("direct://"));
    EXPECT_EQ(m.userAgent, QStringLiteral("UA"));
    EXPECT_EQ(m.queueId, QStringLiteral("q1"));
    EXPECT_TRUE(m.ignoreTlsErrors);
    EXPECT_EQ(m.audioUrlOverride, QStringLiteral("https://a/audio"));
    EXPECT_EQ(m.extraHeaders.value(QStringLiteral("X-A")), QStringLiteral("1"));
    EXPECT_FALSE(m.startPaused);
    EXPECT_EQ(m.httpUser, QStringLiteral("bob"));
    EXPECT_EQ(m.httpPassword, QStringLiteral("pw"));
    EXPECT_TRUE(m.saveSiteAuth);
    EXPECT_FALSE(m.skipSelection);
    // The folder is remembered in its trimmed form, the same one that was sent.
    EXPECT_EQ(settings->lastSaveDir(), QStringLiteral("/dl"));
}

// A checksum turns even one link into a batch message, whose entry has a place for it. With no
// rename set, the name falls back to the entry's out= option.
TEST_F(SubmitTest, OneEntryWithAChecksumIsABatchOfOneWithoutCredentials) {
    QuickDownloadFormResult r = result(QStringLiteral("https://ex.com/a.zip\n out=entry.zip"));
    r.checksum = QStringLiteral("md5=abc");
    // The audio link passed as an argument differs from the one in the form result, and the check
    // below shows that the argument wins.
    submitQuickDownload(4096, {}, r, QStringLiteral("https://a/override"), hooks());
    EXPECT_EQ(engine->countOf<ConfirmExternalDownload>(), 0);
    const auto batches = engine->sentOf<BatchCreateTask>();
    ASSERT_EQ(batches.size(), 1u);
    ASSERT_EQ(batches[0].entries.size(), 1);
    const bindings::UrlEntry& e = batches[0].entries[0];
    EXPECT_EQ(e.fileName, QStringLiteral("entry.zip"));
    EXPECT_EQ(e.checksum, QStringLiteral("md5=abc"));
    EXPECT_EQ(e.audioUrlOverride, QStringLiteral("https://a/override"));
    EXPECT_EQ(batches[0].segments, 16);
    EXPECT_EQ(batches[0].queueId, QStringLiteral("q1"));
}

// These values describe one file, so with three links they are dropped and not copied to each
// entry. Names then come from each link's own out= line: the first is "one", the second stays
// empty.
TEST_F(SubmitTest, SeveralEntriesIgnoreTheRenameChecksumAndAudio) {
    QuickDownloadFormResult r =
        result(QStringLiteral("https://ex.com/1\n out=one\nhttps://ex.com/2\nhttps://ex.com/3"));
    r.rename = QStringLiteral("ignored");
    r.checksum = QStringLiteral("md5=ignored");
    submitQuickDownload(0, QStringLiteral("https://ref/"), r, {}, hooks());
    const auto batches = engine->sentOf<BatchCreateTask>();
    ASSERT_EQ(batches.size(), 1u);
    const auto& e = batches[0].entries;
    ASSERT_EQ(e.size(), 3);
    EXPECT_EQ(e[0].fileName, QStringLiteral("one"));
    EXPECT_EQ(e[1].fileName, QString());
    for (const auto& entry : e) {
        EXPECT_EQ(entry.checksum, QString());
        EXPECT_EQ(entry.audioUrlOverride, QString());
    }
    // The referrer belongs to the whole request, so unlike the values above it stays, once for the
    // batch.
    EXPECT_EQ(batches[0].referrer, QStringLiteral("https://ref/"));
    EXPECT_FALSE(batches[0].skipSelection);
}

// Starting later with no queue chosen has to end somewhere, so the submitter fills in "later" and
// pauses the task.
TEST_F(SubmitTest, StartLaterWithoutAQueueGoesToLaterPaused) {
    QuickDownloadFormResult r = result(QStringLiteral("magnet:?xt=urn:btih:A"));
    r.queueId.clear();
    r.startLater = true;
    // Marks the thread count as the user's own choice, which is what gets it remembered; 0
    // segments is stored as "auto".
    r.threadsUserModified = true;
    r.segments = 0;
    submitQuickDownload(0, {}, r, {}, hooks());
    const auto sent = engine->sentOf<ConfirmExternalDownload>();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].queueId, QStringLiteral("later"));
    EXPECT_TRUE(sent[0].startPaused);
    EXPECT_EQ(settings->lastDialogThreads(), QStringLiteral("auto"));
}

// A folder of blanks and a text without links are both refused before any message is built. Each
// leaves its own log line, so the two reasons can be told apart.
TEST_F(SubmitTest, NoFolderOrNoLinksSendNothing) {
    QuickDownloadFormResult noFolder = result(QStringLiteral("https://ex.com/1"));
    noFolder.saveDir = QStringLiteral("  ");
    submitQuickDownload(0, {}, noFolder, {}, hooks());
    submitQuickDownload(0, {}, result(QStringLiteral("no links")), {}, hooks());
    EXPECT_TRUE(engine->sent.empty());
    EXPECT_TRUE(
        log.contains(QStringLiteral("[QuickSubmit] ERROR: empty save dir, dropping submit")));
    EXPECT_TRUE(
        log.contains(QStringLiteral("[QuickSubmit] ERROR: no valid entries, dropping submit")));
}

// Links go to a device one at a time, each with its own name, and a single toast sums up the run.
// With failAt = 2 the third link is not dispatched and the toast is "fail Laptop". The unlisted id
// gone-7 is still tried, with the id standing in for its label.
TEST_F(SubmitTest, DevicesGetOneDispatchPerEntryAndStopAtTheFirstFailure) {
    const struct {
        const char* target;
        qsizetype failAt;
        int calls;
        const char* toast;
    } cases[] = {
        {"fp-9", -1, 3, "ok Desk"}, {"acc-1", 2, 2, "fail Laptop"}, {"gone-7", -1, 3, "ok gone-7"}};
    for (const auto& c : cases) {
        // The fake and the toasts live as long as the test, so each case starts by clearing what
        // the last one recorded.
        devices.calls.clear();
        devices.failAt = c.failAt;
        toasts.clear();
        QuickDownloadFormResult r =
            result(QStringLiteral("https://ex.com/1\n out=a\nhttps://ex.com/2\nhttps://ex.com/3"));
        r.targetDeviceId = QString::fromLatin1(c.target);
        submitQuickDownload(0, {}, r, {}, hooks());
        ASSERT_EQ(devices.calls.size(), c.calls) << c.target;
        // One link per call, with the trimmed folder and the name from that link's own option
        // line.
        EXPECT_EQ(devices.calls[0],
                  (QStringList{QString::fromLatin1(c.target), "https://ex.com/1", "/dl", "a"}));
        EXPECT_EQ(devices.calls[1][3], QStringLiteral("<none>"));
        EXPECT_EQ(toasts, QStringList{QString::fromLatin1(c.toast)}) << c.target;
        // Holds for the failed case too: the choice of device is remembered whatever the dispatch
        // reports.
        EXPECT_EQ(settings->lastTargetDevice(), QString::fromLatin1(c.target));
    }
    // The whole text with its option lines never goes out as one link, and nothing to the engine.
    EXPECT_TRUE(engine->sent.empty() || engine->countOf<ConfirmExternalDownload>() == 0);
    EXPECT_EQ(engine->countOf<BatchCreateTask>(), 0);
}

// The result has no target device, which means this one. The submit goes to the engine and clears
// the stored id, so the remembered target follows the last choice.
TEST_F(SubmitTest, ASubmitForThisDeviceForgetsTheLastRemoteOne) {
    settings->setLastTargetDevice(QStringLiteral("acc-1"));
    submitQuickDownload(0, {}, result(QStringLiteral("https://ex.com/1")), {}, hooks());
    EXPECT_EQ(engine->countOf<ConfirmExternalDownload>(), 1);
    EXPECT_EQ(settings->lastTargetDevice(), QString());
}

// With one entry the rename beats out=a on the device branch as well, matching what the engine
// branch does.
TEST_F(SubmitTest, ASingleEntryToADeviceCarriesTheRename) {
    QuickDownloadFormResult r = result(QStringLiteral("https://ex.com/1\n out=a"));
    r.rename = QStringLiteral("b.bin");
    r.targetDeviceId = QStringLiteral("acc-1");
    submitQuickDownload(0, {}, r, {}, hooks());
    ASSERT_EQ(devices.calls.size(), 1);
    EXPECT_EQ(devices.calls[0][3], QStringLiteral("b.bin"));
}

}  // namespace
}  // namespace velmora
