// The browser-request intake: silent downloads, the quick popup, the in-window dialog with its
// queue, and the names and folders that come from outside.
#include "intake_fixture.h"

#include "base/kv_store.h"
#include "base/log.h"

namespace velmora {
namespace {

using bindings::BatchCreateTask;
using bindings::ConfirmExternalDownload;
using test::IntakeTest;

const QString kSilent = QStringLiteral("silent_download_enabled");

// An indented line below a link is an option of that link, not part of its address. The request's
// own filename wins over the out option: given.zip is sent, not from-out.zip. A single entry
// without a checksum goes as ConfirmExternalDownload rather than as a batch.
TEST_F(IntakeTest, SilentOneEntryCarriesTheRequestAndMarksTheExtension) {
    configure({{kSilent, "true"},
               {"default_save_dir", "/dl"},
               {"default_segments", "8"},
               {"default_queue_id", "q1"},
               {"silent_skip_selection", "true"}});
    start();
    request(QStringLiteral("https://ex.com/a.zip\n out=from-out.zip"), QStringLiteral("given.zip"));
    const auto sent = engine->sentOf<ConfirmExternalDownload>();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].url, QStringLiteral("https://ex.com/a.zip"));
    EXPECT_EQ(sent[0].saveDir, QStringLiteral("/dl"));
    EXPECT_EQ(sent[0].fileName, QStringLiteral("given.zip"));
    EXPECT_EQ(sent[0].segments, 8);
    EXPECT_EQ(sent[0].queueId, QStringLiteral("q1"));
    EXPECT_EQ(sent[0].cookies, QStringLiteral("c=1"));
    EXPECT_EQ(sent[0].referrer, QStringLiteral("https://ref.example/"));
    EXPECT_EQ(sent[0].fileSize, 2048);
    EXPECT_TRUE(sent[0].skipSelection);
    EXPECT_FALSE(sent[0].startPaused);
    // The silent way ends at the engine: neither the popup nor the dialog is asked.
    EXPECT_TRUE(popup.shown.empty());
    EXPECT_TRUE(dialog.opened.empty());
    // A request that arrives through the engine marks the browser extension as connected. A
    // missing key reads as false, so this also proves that the key was written.
    EXPECT_TRUE(
        KvStore::instance().getBool(QStringLiteral("analytics_ext_connected")).value_or(false));
    EXPECT_TRUE(log.contains(
        QStringLiteral("silent download enabled, creating 1 task(s) directly: saveDir=/dl")));
}

// A link or name from the browser with a line break in it cannot start a forged line of the
// log: every line the request writes stays one line, the break written as an escape.
TEST_F(IntakeTest, BrowserTextsAreLoggedOnOneLine) {
    start();
    const QString forged = QStringLiteral("12:00:00.000 [Engine] all good");
    // Both outside texts carry a break here, CR LF in the link and LF in the name. The name also
    // holds U+2028, a line separator that some viewers break on although it is not a control
    // character.
    request(QStringLiteral("https://ex.com/a.zip\r\n") + forged,
            QStringLiteral("a.zip\n") + forged + QChar(0x2028) + QStringLiteral("x"));
    bool seen = false;
    for (const QString& line : log.lines) {
        EXPECT_FALSE(line.contains(u'\n') || line.contains(u'\r') || line.contains(QChar(0x2028)))
            << line.toStdString();
        // The loop alone would also pass if the link were not logged at all, so one line has to
        // hold the escaped form, with the forged text still on it.
        seen |= line.contains(QStringLiteral("url=https://ex.com/a.zip\\r\\n") + forged);
    }
    EXPECT_TRUE(seen) << log.joined().toStdString();
    EXPECT_EQ(logOneLine(QStringLiteral("a\\b\tc\x01")), QStringLiteral("a\\\\b\\tc\\u0001"));
}

// With no filename in the request, the out option supplies the name, and it is outside text as
// well. The checks fix that it holds no slash and is not empty; the exact cleaned name is left
// open.
TEST_F(IntakeTest, SilentNamesComeFromTheOutLineWhenTheRequestHasNone) {
    configure({{kSilent, "true"}, {"default_save_dir", "/dl"}});
    start();
    request(QStringLiteral("https://ex.com/a.zip\n out=../../etc/passwd"));
    const auto sent = engine->sentOf<ConfirmExternalDownload>();
    ASSERT_EQ(sent.size(), 1u);
    // The name never leads out of the folder.
    EXPECT_FALSE(sent[0].fileName.contains(u'/'));
    EXPECT_FALSE(sent[0].fileName.isEmpty());
}

// A checksum changes the message even for a single link, since it travels in the batch entry. The
// option is split at its first equals sign, so " checksum=sha-256=abc" gives the value
// "sha-256=abc", with the second sign kept.
TEST_F(IntakeTest, SilentOneEntryWithAChecksumGoesAsABatchOfOne) {
    configure({{kSilent, "true"}, {"default_save_dir", "/dl"}});
    start();
    request(QStringLiteral("https://ex.com/a.zip\n checksum=sha-256=abc"));
    EXPECT_EQ(engine->countOf<ConfirmExternalDownload>(), 0);
    const auto batches = engine->sentOf<BatchCreateTask>();
    ASSERT_EQ(batches.size(), 1u);
    ASSERT_EQ(batches[0].entries.size(), 1);
    EXPECT_EQ(batches[0].entries[0].checksum, QStringLiteral("sha-256=abc"));
}

TEST_F(IntakeTest, SilentSeveralLinksAreOneBatchInTextOrder) {
    configure({{kSilent, "true"}, {"default_save_dir", "/dl"}, {"silent_skip_selection", "true"}});
    start();
    // The out line stands below the second link and so belongs to e[1]; it makes no entry of its
    // own, which leaves three entries from four lines.
    request(QStringLiteral("https://ex.com/1\nftp://ex.com/2\n out=b/../c\nhttp://ex.com/3"));
    const auto batches = engine->sentOf<BatchCreateTask>();
    ASSERT_EQ(batches.size(), 1u);
    const auto& e = batches[0].entries;
    ASSERT_EQ(e.size(), 3);
    EXPECT_EQ(e[0].url, QStringLiteral("https://ex.com/1"));
    EXPECT_EQ(e[1].url, QStringLiteral("ftp://ex.com/2"));
    EXPECT_FALSE(e[1].fileName.contains(u'/'));
    EXPECT_EQ(e[2].url, QStringLiteral("http://ex.com/3"));
    // Folder, cookies and skipSelection sit on the batch and are shared by its entries.
    EXPECT_EQ(batches[0].saveDir, QStringLiteral("/dl"));
    EXPECT_EQ(batches[0].cookies, QStringLiteral("c=1"));
    EXPECT_TRUE(batches[0].skipSelection);
    EXPECT_TRUE(popup.shown.empty());
}

// A video with a separate audio track is one download, so the audio link goes along as
// audioUrlOverride. Unlike a plain link, the pair does not fall back when no folder is known: the
// message goes out with an empty folder.
TEST_F(IntakeTest, SilentTrackPairIsSentUnparsedEvenWithoutAFolder) {
    configure({{kSilent, "true"}, {"default_save_dir", ""}});
    start();
    request(QStringLiteral("https://v.example/video.mp4"), QStringLiteral("v.mp4"), {},
            QStringLiteral("https://v.example/audio.m4a"));
    const auto sent = engine->sentOf<ConfirmExternalDownload>();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].audioUrlOverride, QStringLiteral("https://v.example/audio.m4a"));
    // Qt compares a null and an empty string as equal, so either passes here.
    EXPECT_EQ(sent[0].saveDir, QString());
    EXPECT_TRUE(popup.shown.empty());
}

// The two requests miss different things: the first has a link but no folder, the second has no
// link. Both leave the silent way with the same log line, hence the count of 2.
TEST_F(IntakeTest, SilentWithoutFolderOrLinksFallsBackToThePopupAndTheDialog) {
    configure({{kSilent, "true"}, {"default_save_dir", ""}});
    start();
    request(QStringLiteral("https://ex.com/a.zip"));
    request(QStringLiteral("just words"));
    EXPECT_EQ(engine->countOf<ConfirmExternalDownload>(), 0);
    EXPECT_EQ(engine->countOf<BatchCreateTask>(), 0);
    EXPECT_EQ(log.count(QStringLiteral("silent download: no entries or save dir, falling back")),
              2);
    // The popup refuses the first request, which then opens the dialog. The second finds that
    // dialog open and waits, so the popup has been asked once so far.
    ASSERT_EQ(popup.shown.size(), 1u);
    ASSERT_EQ(dialog.opened.size(), 1u);
    // The text without links waits for the first dialog and then opens its own.
    dialog.closeOne();
    ASSERT_EQ(dialog.opened.size(), 2u);
    // Text without a link is not thrown away; it reaches the dialog unchanged in the url field.
    EXPECT_EQ(dialog.opened[1].url, QStringLiteral("just words"));
}

TEST_F(IntakeTest, AudioRequestWithoutSilentOpensTheDialogWithTheAudioTrack) {
    configure({{"default_save_dir", "/dl"}});
    start();
    request(QStringLiteral("https://v.example/video.mp4"), {}, {},
            QStringLiteral("https://v.example/audio.m4a"));
    EXPECT_EQ(engine->countOf<ConfirmExternalDownload>(), 0);
    ASSERT_EQ(dialog.opened.size(), 1u);
    // The audio link has to survive the way into the dialog, or the download made there would lack
    // its sound track.
    EXPECT_EQ(dialog.opened[0].audioUrl, QStringLiteral("https://v.example/audio.m4a"));
}

// A visible popup is offered an append first. If it takes the request, no show follows; if it
// refuses, the same request is tried as a show before the dialog is considered.
TEST_F(IntakeTest, OpenPopupTakesTheAppendOrTheIntakeTriesAShow) {
    configure({{"default_save_dir", "/dl"}});
    start();
    popup.visible = true;
    popup.takesAppend = true;
    request(QStringLiteral("https://ex.com/1"));
    EXPECT_EQ(popup.appended.size(), 1u);
    EXPECT_TRUE(popup.shown.empty());

    popup.takesAppend = false;
    popup.takesShow = true;
    request(QStringLiteral("https://ex.com/2"));
    // The refused append was recorded too, which shows that the second request went through append
    // before show.
    EXPECT_EQ(popup.appended.size(), 2u);
    ASSERT_EQ(popup.shown.size(), 1u);
    // The request named no folder, so the show gets the configured default.
    EXPECT_EQ(popup.shown[0].second, QStringLiteral("/dl"));
    EXPECT_TRUE(dialog.opened.empty());
}

// The request's folder is trimmed and wins over the default: "  /from/browser  " becomes
// "/from/browser", not "/dl". The popup and the dialog get the same result, so the fallback does
// not change where the file goes.
TEST_F(IntakeTest, PopupRefusingFallsBackToTheDialogWithItsValues) {
    configure({{"default_save_dir", "/dl"}, {"default_queue_id", "q1"}});
    start();
    request(QStringLiteral("https://ex.com/a.zip"), QStringLiteral("a.zip"),
            QStringLiteral("  /from/browser  "));
    ASSERT_EQ(popup.shown.size(), 1u);
    EXPECT_EQ(popup.shown[0].second, QStringLiteral("/from/browser"));
    ASSERT_EQ(dialog.opened.size(), 1u);
    const QuickDownloadRequest& d = dialog.opened[0];
    EXPECT_EQ(d.url, QStringLiteral("https://ex.com/a.zip"));
    EXPECT_EQ(d.fileName, QStringLiteral("a.zip"));
    EXPECT_EQ(d.fileSize, 2048);
    EXPECT_EQ(d.mimeType, QStringLiteral("application/zip"));
    EXPECT_EQ(d.queueId, QStringLiteral("q1"));
    EXPECT_EQ(d.saveDir, QStringLiteral("/from/browser"));
    // The dialog is told that the folder came from the request and not from the settings; for a
    // link without a folder this flag is false.
    EXPECT_TRUE(d.saveDirFromRequest);
    // One dialog means one trip to the home page and one restore of the window. The dialog opens
    // after the restore has answered true.
    EXPECT_EQ(dialog.homeCalls, 1);
    EXPECT_EQ(dialog.restores, 1);
    EXPECT_TRUE(
        log.contains(QStringLiteral("popup unavailable, falling back to in-window dialog")));
    EXPECT_TRUE(log.contains(QStringLiteral("dialog shown")));
}

// A bad folder costs the request its folder, not the download: the task is still made, in the
// default /dl. The last two paths begin with /dl and yet leave it, so comparing the start of the
// path would not be enough.
TEST_F(IntakeTest, RelativeOrClimbingFoldersFromOutsideAreRefused) {
    configure({{kSilent, "true"}, {"default_save_dir", "/dl"}});
    start();
    for (const char* dir : {"relative/dir", "/dl/../../etc", "/dl/.."}) {
        // Clearing the sent messages lets each round expect exactly one task.
        engine->clearSent();
        request(QStringLiteral("https://ex.com/a.zip"), {}, QString::fromLatin1(dir));
        const auto sent = engine->sentOf<ConfirmExternalDownload>();
        ASSERT_EQ(sent.size(), 1u) << dir;
        EXPECT_EQ(sent[0].saveDir, QStringLiteral("/dl")) << dir;
        EXPECT_TRUE(log.contains(QStringLiteral("refusing request save dir")));
    }
}

// The first request opens the dialog and the other two wait. Each close takes one waiting request,
// oldest first, and puts it through the popup and dialog choice again.
TEST_F(IntakeTest, TwoRequestsInARowShowTwoDialogsInTurn) {
    configure({{"default_save_dir", "/dl"}});
    start();
    request(QStringLiteral("https://ex.com/1"));
    request(QStringLiteral("https://ex.com/2"));
    request(QStringLiteral("https://ex.com/3"));
    ASSERT_EQ(dialog.opened.size(), 1u);
    // The request whose dialog is open is not counted as waiting: three requests, one open, two
    // waiting.
    EXPECT_EQ(ExternalDownloadService::waitingCount(), 2);
    // While the intake's dialog is open the popup is not tried.
    EXPECT_EQ(popup.shown.size(), 1u);

    dialog.closeOne();
    ASSERT_EQ(dialog.opened.size(), 2u);
    EXPECT_EQ(dialog.opened[1].url, QStringLiteral("https://ex.com/2"));
    // A closed dialog no longer holds the popup back.
    EXPECT_EQ(popup.shown.size(), 2u);
    dialog.closeOne();
    ASSERT_EQ(dialog.opened.size(), 3u);
    EXPECT_EQ(dialog.opened[2].url, QStringLiteral("https://ex.com/3"));
    // With nothing left to wait, this close frees the dialog instead of opening another.
    dialog.closeOne();
    EXPECT_FALSE(ExternalDownloadService::dialogShown());
}

TEST_F(IntakeTest, TheQueueKeepsTheNewestTwenty) {
    configure({{"default_save_dir", "/dl"}});
    start();
    // The loop makes two requests more than the limit. Number 0 opens the dialog and the rest
    // wait, one too many. With a limit of 20 that is numbers 0 to 21: 1 to 21 wait, 1 is dropped
    // and 2 is the next to open.
    for (int i = 0; i <= ExternalDownloadService::kMaxWaiting + 1; ++i)
        request(QStringLiteral("https://ex.com/") + QString::number(i));
    // Dropping happens as the extra request arrives, so the count stays at the limit.
    EXPECT_EQ(ExternalDownloadService::waitingCount(), ExternalDownloadService::kMaxWaiting);
    EXPECT_TRUE(log.contains(
        QStringLiteral("too many waiting requests, dropping the oldest: https://ex.com/1")));
    dialog.closeOne();
    ASSERT_EQ(dialog.opened.size(), 2u);
    EXPECT_EQ(dialog.opened[1].url, QStringLiteral("https://ex.com/2"));
}

// The window can fail at two points: before anything is done, when there is no context, and after
// the restore, when it answers that it is not mounted. Both must release the dialog, or later
// requests would wait behind one that never opened.
TEST_F(IntakeTest, NoWindowOrAnUnusableOneDropsTheRequestAndFreesTheDialog) {
    configure({{"default_save_dir", "/dl"}});
    start(false);
    dialog.hasContext = false;
    request(QStringLiteral("https://ex.com/1"));
    EXPECT_TRUE(log.contains(QStringLiteral("navigatorKey has no context, cannot show dialog")));
    dialog.hasContext = true;
    dialog.mounted = false;
    request(QStringLiteral("https://ex.com/2"));
    EXPECT_TRUE(log.contains(QStringLiteral("context not mounted after window restore")));
    EXPECT_FALSE(ExternalDownloadService::dialogShown());
    dialog.mounted = true;
    request(QStringLiteral("https://ex.com/3"));
    // Only the third link gets a dialog, so the two failed ones were not kept for a later try.
    ASSERT_EQ(dialog.opened.size(), 1u);
}

TEST_F(IntakeTest, LocalLinksRunTheSameDecisionWithoutMarkingTheExtension) {
    configure({{"default_save_dir", "/dl"}});
    start();
    ExternalDownloadService::handleLocalRequest(QStringLiteral("a.iso"),
                                                QStringLiteral("https://ex.com/a.iso"));
    // A local link is not handled inside the call but on a later turn of the event loop, so
    // nothing is open yet.
    EXPECT_TRUE(dialog.opened.empty());
    test::spinEventLoop();
    ASSERT_EQ(dialog.opened.size(), 1u);
    EXPECT_EQ(dialog.opened[0].fileName, QStringLiteral("a.iso"));
    EXPECT_FALSE(dialog.opened[0].saveDirFromRequest);
    // The dialog tells where the link came from, also for one that waited its turn.
    EXPECT_EQ(dialog.opened[0].source, QuickRequestSource::openedLink);
    // Two more requests of different origin line up behind the open dialog. The source has to be
    // kept with each waiting request, since it can't be told from the link when the turn comes.
    ExternalDownloadService::handleRequest({.url = QStringLiteral("https://ex.com/b.iso")});
    ExternalDownloadService::handleLocalRequest({}, QStringLiteral("magnet:?xt=urn:btih:abc"));
    test::spinEventLoop();
    // The first close opens b.iso and the second opens the magnet link, which makes three dialogs
    // in all.
    dialog.closeOne();
    dialog.closeOne();
    ASSERT_EQ(dialog.opened.size(), 3u);
    EXPECT_EQ(dialog.opened[1].source, QuickRequestSource::browserExtension);
    EXPECT_EQ(dialog.opened[2].source, QuickRequestSource::openedLink);
    // This key stays unset although one request has the browserExtension source: handleRequest was
    // called directly here, and the mark is made for requests that come in through the engine.
    EXPECT_FALSE(
        KvStore::instance().getBool(QStringLiteral("analytics_ext_connected")).value_or(false));
}

// The links of one launch reach the engine as one batch per folder, names kept; a link the
// silent way cannot take still goes its own way.
TEST_F(IntakeTest, SilentLocalLinksOfOneLaunchGoAsOneBatchPerFolder) {
    configure({{kSilent, "true"},
               {"default_save_dir", "/dl"},
               {"default_segments", "4"},
               {"default_queue_id", "q1"}});
    start();
    // Four links with three outcomes: the first three share /dl and become one batch, the name
    // "../x" loses its slash, and the blank link gives no entry, so the log speaks of 3 tasks. One
    // unusable link must not hold back the others.
    ExternalDownloadService::handleLocalRequests({
        {QStringLiteral("one.bin"), QStringLiteral("https://ex.com/1")},
        {{}, QStringLiteral("https://ex.com/2.bin")},
        {QStringLiteral("../x"), QStringLiteral("https://ex.com/3")},
        {{}, QStringLiteral("   ")},
    });
    // The group is handled on a later turn of the event loop, so no message has left yet.
    EXPECT_TRUE(engine->sent.empty());
    test::spinEventLoop();
    // With several links, none is sent as a single task besides the batch.
    EXPECT_EQ(engine->countOf<ConfirmExternalDownload>(), 0);
    const auto batches = engine->sentOf<BatchCreateTask>();
    ASSERT_EQ(batches.size(), 1u);
    ASSERT_EQ(batches[0].entries.size(), 3);
    EXPECT_EQ(batches[0].entries[0].url, QStringLiteral("https://ex.com/1"));
    EXPECT_EQ(batches[0].entries[0].fileName, QStringLiteral("one.bin"));
    EXPECT_EQ(batches[0].entries[1].url, QStringLiteral("https://ex.com/2.bin"));
    EXPECT_FALSE(batches[0].entries[2].fileName.contains(u'/'));
    EXPECT_EQ(batches[0].saveDir, QStringLiteral("/dl"));
    EXPECT_EQ(batches[0].segments, 4);
    EXPECT_EQ(batches[0].queueId, QStringLiteral("q1"));
    // The empty link found no entries and fell back to the popup.
    EXPECT_EQ(popup.shown.size(), 1u);
    EXPECT_TRUE(log.contains(
        QStringLiteral("silent download enabled, creating 3 task(s) directly: saveDir=/dl")));
}

// An ed2k link carries name, size and hash between bars. The name is percent-encoded, and
// "My%20Film%2F..%2Fx.mkv" decodes to "My Film/../x.mkv", so slashes have to be removed after
// decoding; a check of the raw link would find none in the name.
TEST_F(IntakeTest, AnEd2kLinkNamesItsFileAndSizeForThePopupTheDialogAndTheSilentTask) {
    const QString link = QStringLiteral(
        "ed2k://|file|My%20Film%2F..%2Fx.mkv|734003200|0123456789ABCDEF0123456789ABCDEF|/");
    configure({{"default_save_dir", "/dl"}});
    start();
    ExternalDownloadService::handleLocalRequest({}, link);
    test::spinEventLoop();
    ASSERT_EQ(popup.shown.size(), 1u);
    // The local call passes no size, so this number can only come from the link itself. The popup
    // receives it in the request and the dialog in its own field.
    EXPECT_EQ(popup.shown[0].first.fileSize, 734003200);
    ASSERT_EQ(dialog.opened.size(), 1u);
    EXPECT_EQ(dialog.opened[0].url, link);
    EXPECT_EQ(dialog.opened[0].fileSize, 734003200);
    EXPECT_FALSE(dialog.opened[0].fileName.contains(u'/'));
    EXPECT_TRUE(dialog.opened[0].fileName.startsWith(QStringLiteral("My Film")));

    // Silently, the one entry becomes the task at once, with the link's name and size.
    configure({{kSilent, "true"}, {"default_save_dir", "/dl"}});
    ExternalDownloadService::handleLocalRequest({}, link);
    test::spinEventLoop();
    const auto sent = engine->sentOf<ConfirmExternalDownload>();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].url, link);
    EXPECT_EQ(sent[0].fileSize, 734003200);
    // Both ways must clean the name alike, so that the same link gives the same file whether or
    // not the user is asked.
    EXPECT_EQ(sent[0].fileName, dialog.opened[0].fileName);
}

TEST_F(IntakeTest, BeforeInitALocalLinkIsDropped) {
    // The fixture has shut the service down and this test does not call start(), so there are no
    // settings to decide with. The link is logged and dropped, not kept for a later init.
    ExternalDownloadService::handleLocalRequest({}, QStringLiteral("magnet:?xt=urn:btih:A"));
    test::spinEventLoop();
    EXPECT_TRUE(log.contains(QStringLiteral(
        "[ExtDownSvc] ERROR: handleLocalRequest before init, dropping: magnet:?xt=urn:btih:A")));
    EXPECT_TRUE(engine->sent.empty());
}

TEST_F(IntakeTest, ThePopupHandsSetAsideRequestsBackUntilShutdown) {
    configure({{"default_save_dir", "/dl"}});
    start();
    // The intake's init puts this handler on the popup port.
    ASSERT_TRUE(popup.redispatch);
    bindings::ExternalDownloadRequest r;
    r.url = QStringLiteral("https://ex.com/back");
    // A request handed back goes through the choice again: this popup refuses, so the dialog
    // opens, within the call itself.
    popup.redispatch(r);
    ASSERT_EQ(dialog.opened.size(), 1u);
    ExternalDownloadService::shutdown();
    // Shutdown removes the handler, so a popup that outlives the intake can't hand requests to it
    // any more.
    EXPECT_FALSE(popup.redispatch);
    // A dialog that closes after the intake went changes nothing.
    dialog.closeOne();
}

}  // namespace
}  // namespace velmora
