// The submit of the new-download dialog against the fake engine: which branch runs for which
// input, and which messages leave with which fields.
#include "base/link_rules.h"
#include "new_download_fixture.h"

#include <QFile>
#include <QTemporaryDir>

namespace velmora::test {
namespace {

using bindings::BatchCreateTask;
using bindings::CreateTask;

// Covers both reasons for a refused submit, their order when both apply, and how each is lifted
// again. Nothing is sent and no notice appears; the reason is found in submitBlock() alone.
TEST_F(NewDownloadTest, EmptySaveFolderOrNoEntrySendsNothingAndNamesTheBlockingField) {
    NewDownloadState& s = open();
    s.startDownload();
    EXPECT_TRUE(engine->sent.empty());
    EXPECT_EQ(s.submitBlock(), SubmitBlock::entries);
    s.setUrlText("not a link");
    EXPECT_EQ(s.submitBlock(), SubmitBlock::none) << "an edit of the box clears it";
    s.startDownload();
    EXPECT_EQ(s.submitBlock(), SubmitBlock::entries) << "no valid link in the box";

    // Two spaces count as an empty folder.
    configure({{"default_save_dir", "  "}});
    NewDownloadState& blank = open();
    blank.setUrlText("https://a.example/f.bin");
    blank.startDownload();
    EXPECT_TRUE(engine->sent.empty());
    EXPECT_EQ(closes->count(), 0);
    EXPECT_TRUE(notices.empty());
    EXPECT_FALSE(blank.submitting());
    // submitBlocked() stays false although submitBlock() names a field: the first tells whether a
    // submit can be tried, the second why the last try was turned down.
    EXPECT_FALSE(blank.submitBlocked());
    // The folder is tried first, so it is the one that blocks.
    EXPECT_EQ(blank.submitBlock(), SubmitBlock::saveDir);

    // The engine's folder arriving after the dialog opened fills the empty field.
    configure({{"default_save_dir", "/home/u/Downloads"}});
    // Filling the field also lifts the block left by the refused submit, so the same dialog can go
    // on without an edit by the user.
    EXPECT_EQ(blank.saveDir(), "/home/u/Downloads");
    EXPECT_EQ(blank.submitBlock(), SubmitBlock::none);
    blank.startDownload();
    EXPECT_EQ(engine->countOf<CreateTask>(), 1);
    EXPECT_EQ(engine->sentOf<CreateTask>()[0].saveDir, "/home/u/Downloads");
}

TEST_F(NewDownloadTest, ALineWithoutALinkOrAnUnwritableFolderHoldsTheSubmitUntilMended) {
    // A task already in the list, needed for the duplicate check further down; the event loop must
    // run before the dialog can know of it.
    bindings::TaskInfo listed{};
    listed.id = "t1";
    listed.url = "https://a.example/old.bin";
    ASSERT_TRUE(engine->post(bindings::AllTasks{{listed}}));
    spinEventLoop();
    using K = EntryIssue::Kind;
    // A btih hash in hex has 40 digits, so this magnet is well formed.
    const QString hash = QStringLiteral("magnet:?xt=urn:btih:") + QString(40, u'a');
    const QString tooLong = QStringLiteral("https://a.example/") + QString(kMaxLinkLength, u'x');
    // Being reported and being held back are separate: in these cases an unreadable line stops the
    // submit, while a bad magnet or an overlong link is reported and still sent.
    struct Case {
        QString text;
        QList<EntryIssue> issues;
        bool sent;
    };
    for (const Case& c : {
             Case{"htp:/x\nhttps://a.example/f.bin", {{K::notALink, "htp:/x"}}, false},
             Case{"magnet:?dn=no-hash\n" + hash, {{K::magnetInvalid, "magnet:?dn=no-hash"}}, true},
             Case{tooLong, {{K::tooLong, tooLong}}, true},
             Case{"# a comment\n  out=x\nhttps://a.example/f.bin", {}, true},
         }) {
        // A new dialog for each case also clears the engine's messages, so the counts below belong
        // to this case alone.
        NewDownloadState& s = open();
        s.setUrlText(c.text);
        EXPECT_EQ(s.entryIssues(), c.issues) << c.text.left(40).toStdString();
        s.startDownload();
        // Adds both message types because one entry leaves as a CreateTask and several leave as
        // one BatchCreateTask.
        EXPECT_EQ(engine->countOf<CreateTask>() + engine->countOf<BatchCreateTask>(),
                  c.sent ? 1 : 0)
            << c.text.left(40).toStdString();
        EXPECT_FALSE(s.submitting());
    }

    // A link that is a task already is said, and still sent.
    NewDownloadState& again = open();
    again.setUrlText("https://a.example/old.bin");
    // The issue is a hint: inputInvalid() stays false, so the link can be downloaded a second
    // time.
    EXPECT_EQ(again.entryIssues(), (QList<EntryIssue>{{K::listed, "https://a.example/old.bin"}}));
    EXPECT_FALSE(again.inputInvalid());
    again.startDownload();
    EXPECT_EQ(engine->countOf<CreateTask>(), 1);

    // A folder under a file can never be made; another device's folder is not checked here.
    QTemporaryDir dir;
    // An ordinary file used as a parent makes folder creation fail whatever rights the test runs
    // with.
    QFile file(dir.filePath("file"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    FakeHandoffs h;
    h.devices = {{.id = "cloud-1", .label = "Laptop"}};
    NewDownloadState& folder = open(&h);
    folder.setUrlText("https://a.example/f.bin");
    folder.setSaveDir(dir.filePath("file/sub"));
    EXPECT_TRUE(folder.saveDirUnwritable());
    folder.startDownload();
    EXPECT_TRUE(engine->sent.empty());
    // The path now belongs to the other device's disk, so what this disk holds says nothing about
    // it. Going back to the empty id turns the check on again.
    folder.setTargetDeviceId("cloud-1");
    EXPECT_FALSE(folder.saveDirUnwritable());
    folder.setTargetDeviceId("");
    folder.setSaveDir(dir.filePath("new/sub"));
    // Neither "new" nor "sub" exists yet; it is enough that they can be created below the
    // temporary folder.
    EXPECT_FALSE(folder.saveDirUnwritable()) << "a folder the engine will make";
    folder.startDownload();
    EXPECT_EQ(engine->countOf<CreateTask>(), 1);
}

// Fills nearly every field, with stray spaces and out-of-range values on purpose, and checks the
// one message field by field. The dialog's values also have to beat the entry's own options.
TEST_F(NewDownloadTest, OneEntryIsOneCreateTaskWithEveryOption) {
    NewDownloadState& s = open();
    s.setUrlText("https://a.example/f.bin\n  out=ignored.bin\n  checksum=md5=00");
    // The escape ends before "name" because n is not a hex digit. Trimming, dropping the control
    // character and turning each slash into an underscore gives ".._.._evilname.bin", which can no
    // longer climb out of the save folder.
    s.setRenameText("  ../../evil\x07name.bin ");
    s.setThreadsValue("300");
    s.setCookieText(" a=b ");
    s.addHeaderRow();
    s.setHeaderName(0, "X-K");
    s.setHeaderValue(0, "v");
    s.setChecksumText("ff");
    s.setIgnoreTlsErrors(true);
    s.setUaPreset("chrome");
    s.setProxyChoice(TaskProxyChoice::direct);
    s.editHttpUser(" user ");
    s.editHttpPassword(" secret ");
    s.setSaveSiteAuth(true);
    s.startDownload();

    const auto sent = engine->sentOf<CreateTask>();
    ASSERT_EQ(sent.size(), 1u);
    const CreateTask& t = sent[0];
    EXPECT_EQ(t.url, "https://a.example/f.bin");
    EXPECT_EQ(t.saveDir, "/dl");
    EXPECT_EQ(t.fileName, ".._.._evilname.bin");
    EXPECT_EQ(t.segments, 256);
    EXPECT_EQ(t.cookies, "a=b");
    EXPECT_EQ(t.proxyUrl, "direct://");
    EXPECT_EQ(t.userAgent, QLatin1StringView(kUserAgentPresets[0].userAgent));
    // No queue list was posted and none is configured, so the choice falls back to "main".
    EXPECT_EQ(t.queueId, "main");
    EXPECT_EQ(t.checksum, "sha-256=ff");
    EXPECT_TRUE(t.ignoreTlsErrors);
    EXPECT_EQ(t.extraHeaders, (bindings::TextMap{{"X-K", "v"}}));
    EXPECT_FALSE(t.startPaused);
    EXPECT_EQ(t.httpUser, "user");
    // The user name is trimmed but the password is not, since spaces can be part of a password.
    EXPECT_EQ(t.httpPassword, " secret ");
    EXPECT_TRUE(t.saveSiteAuth);
    EXPECT_TRUE(t.torrentBytes.isEmpty());
    EXPECT_EQ(closes->count(), 1);
    // The thread choice is remembered; the folder too.
    ASSERT_EQ(saves("last_dialog_threads").size(), 1u);
    // What is remembered is the value after the cut, 256, and not the typed 300.
    EXPECT_EQ(saves("last_dialog_threads")[0].value, "256");
    EXPECT_EQ(saves("last_save_dir").size(), 1u);
}

// The counterpart with empty dialog fields: the entry's out and checksum options now reach the
// message.
TEST_F(NewDownloadTest, AnEntrysOwnNameAndChecksumApplyWithoutDialogValues) {
    NewDownloadState& s = open();
    s.setUrlText("https://a.example/f.bin\n  out=sub/dir\\x.bin\n  checksum=md5=00");
    s.setThreadsValue("auto");
    s.startDownload();
    const auto sent = engine->sentOf<CreateTask>();
    ASSERT_EQ(sent.size(), 1u);
    // The C++ text holds one backslash. Both kinds of separator become underscores, so the name
    // cannot open a subfolder on any platform.
    EXPECT_EQ(sent[0].fileName, "sub_dir_x.bin");
    EXPECT_EQ(sent[0].checksum, "md5=00");
    EXPECT_EQ(sent[0].segments, 0);
    // "auto" is sent as 0 segments but remembered as the word, so the next dialog can tell it from
    // having no choice.
    EXPECT_EQ(saves("last_dialog_threads")[0].value, "auto");
}

// A name, a checksum and a login each fit a single file, so the dialog's versions are left out of
// a batch. Cookies, folder and queue apply to all entries and are sent once.
TEST_F(NewDownloadTest, SeveralEntriesAreOneBatchWithoutRenameChecksumOrCredentials) {
    NewDownloadState& s = open();
    s.setUrlText(
        "https://a.example/a.bin\n  out=..\n  checksum=sha-1=aa\nftp://b.example/b\n  out=b/c");
    s.setRenameText("renamed.bin");
    s.setChecksumText("ff");
    s.editHttpUser("u");
    s.setCookieText("c=1");
    s.startDownload(true);

    EXPECT_EQ(engine->countOf<CreateTask>(), 0);
    const auto sent = engine->sentOf<BatchCreateTask>();
    ASSERT_EQ(sent.size(), 1u);
    const BatchCreateTask& b = sent[0];
    ASSERT_EQ(b.entries.size(), 2);
    // The name ".." would mean the parent folder, so it is dropped and the entry goes without a
    // name. Its own sha-1 checksum is kept and the "ff" of the dialog is not used.
    EXPECT_EQ(b.entries[0], (bindings::UrlEntry{"https://a.example/a.bin", "", "sha-1=aa", ""}));
    EXPECT_EQ(b.entries[1], (bindings::UrlEntry{"ftp://b.example/b", "b_c", "", ""}));
    EXPECT_EQ(b.saveDir, "/dl");
    // The true passed to startDownload() means later: it picks the queue "later" and starts the
    // tasks paused.
    EXPECT_EQ(b.queueId, "later");
    EXPECT_TRUE(b.startPaused);
    EXPECT_EQ(b.cookies, "c=1");
    EXPECT_EQ(b.referrer, "");
    EXPECT_FALSE(b.skipSelection);
    EXPECT_TRUE(saves("last_dialog_threads").empty()) << "untouched thread choice";
    EXPECT_EQ(closes->count(), 1);
}

// The second argument replaces just the queue. The pause comes from the first argument and does
// not depend on which queue is used.
TEST_F(NewDownloadTest, QueueOfTheMenuWinsAndLaterStillPauses) {
    NewDownloadState& s = open();
    s.setUrlText("https://a.example/a.bin");
    s.startDownload(true, QStringLiteral("q7"));
    const auto sent = engine->sentOf<CreateTask>();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].queueId, "q7");
    EXPECT_TRUE(sent[0].startPaused);
}

// The files of a magnet are known only after its metadata has arrived. The task is therefore sent
// at once, unpaused, and the dialog stays open in the probing stage to offer the choice of files.
TEST_F(NewDownloadTest, SingleMagnetWaitsForItsFilesInTheDialogUnlessLater) {
    NewDownloadState& s = open();
    s.setUrlText("magnet:?xt=urn:btih:AB");
    s.editHttpUser("u");
    s.startDownload();
    auto sent = engine->sentOf<CreateTask>();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].url, "magnet:?xt=urn:btih:AB");
    EXPECT_EQ(sent[0].queueId, "main");
    // The typed user is left out, because a magnet has no HTTP server to log in to.
    EXPECT_EQ(sent[0].httpUser, "");
    EXPECT_FALSE(sent[0].startPaused);
    EXPECT_EQ(s.btStage(), BtStage::probing);
    EXPECT_EQ(closes->count(), 0);
    // The submit itself is over; the waiting is carried by the stage, not by the submit guard.
    EXPECT_FALSE(s.submitting());
}

// Started later, there is nothing to wait for: the task is paused, no probing begins and the
// dialog closes.
TEST_F(NewDownloadTest, AMagnetStartedLaterIsAPlainPausedTask) {
    NewDownloadState& s = open();
    s.setUrlText("magnet:?xt=urn:btih:AB");
    s.startDownload(true);
    const auto sent = engine->sentOf<CreateTask>();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].queueId, "later");
    EXPECT_TRUE(sent[0].startPaused);
    EXPECT_EQ(s.btStage(), BtStage::none);
    EXPECT_EQ(closes->count(), 1);
}

// Runs the three outcomes in turn on one dialog: stay open, go on as a plain download, and already
// submitted elsewhere. Each new start also shows that the outcome before it released the guard.
TEST_F(NewDownloadTest, PageResolveRunsFirstAndHoldsTheGuard) {
    FakeHandoffs h;
    h.resolveApplies = true;
    NewDownloadState& s = open(&h);
    s.setUrlText("https://page.example/watch");
    s.startDownload();
    ASSERT_TRUE(h.pendingResolve);
    EXPECT_TRUE(s.resolving());
    EXPECT_TRUE(s.submitBlocked());
    s.startDownload();  // ignored while the first runs
    // The request to cancel is passed on, but the fake does not answer it, so the test delivers
    // the outcome itself.
    s.cancelPageResolve();
    EXPECT_EQ(h.resolveCancels, 1);
    // Takes the callback out and leaves the slot empty, so a later start can store a new one.
    auto done = std::exchange(h.pendingResolve, {});
    done(PageResolveOutcome::stayOpen);
    EXPECT_FALSE(s.resolving());
    EXPECT_FALSE(s.submitting());
    EXPECT_TRUE(engine->sentOf<CreateTask>().empty());
    EXPECT_EQ(closes->count(), 0);

    s.startDownload();
    // A plain download continues with the normal submit: one task is sent and the dialog asks to
    // close.
    std::exchange(h.pendingResolve, {})(PageResolveOutcome::plainDownload);
    EXPECT_EQ(engine->countOf<CreateTask>(), 1);
    EXPECT_EQ(closes->count(), 1);

    s.startDownload();
    // The resolver has handled the page itself, so the dialog closes without a second task and the
    // count stays at 1.
    std::exchange(h.pendingResolve, {})(PageResolveOutcome::submitted);
    EXPECT_EQ(engine->countOf<CreateTask>(), 1);
    EXPECT_EQ(closes->count(), 2);
}

// Another device receives just a link, a folder and a name. Threads, queue and the later flag have
// no place in a dispatch, so they are neither sent nor remembered.
TEST_F(NewDownloadTest, DeviceDispatchSendsOnlyLinkFolderAndName) {
    FakeHandoffs h;
    h.devices = {{.id = "pc", .label = "Desk PC"}};
    NewDownloadState& s = open(&h);
    s.setTargetDeviceId("pc");
    s.setUrlText("https://a.example/a.bin\n  out=one.bin\nhttps://a.example/b.bin\n  out=two.bin");
    s.setRenameText("ignored.bin");
    s.setThreadsValue("8");
    s.startDownload(true);
    EXPECT_TRUE(engine->sentOf<CreateTask>().empty());
    EXPECT_TRUE(engine->sentOf<BatchCreateTask>().empty());
    ASSERT_EQ(h.dispatched.size(), 2u);
    // With two entries the rename is ignored, as one name cannot serve both, and each entry keeps
    // its own out name.
    EXPECT_EQ(h.dispatched[0].fileName, "one.bin");
    EXPECT_EQ(h.dispatched[1].fileName, "two.bin");
    EXPECT_EQ(h.dispatched[1].saveDir, "/dl");
    EXPECT_TRUE(saves("last_dialog_threads").empty());
    ASSERT_EQ(saves("last_target_device").size(), 1u);
    // One notice for the whole run, after both dispatches have succeeded.
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].kind, NewDownloadNotice::Kind::dispatched);
    EXPECT_EQ(notices[0].device, "Desk PC");
    EXPECT_EQ(closes->count(), 1);

    // One entry takes the rename; a failure stops and the dialog stays open.
    NewDownloadState& again = open(&h);
    // Cleared so that index 0 is the new dispatch. The notices are not cleared, so the failure
    // below is the second one.
    h.dispatched.clear();
    h.dispatchAnswers = {false};
    again.setTargetDeviceId("pc");
    again.setUrlText("https://a.example/a.bin\n  out=one.bin");
    again.setRenameText(" two/three ");
    again.startDownload();
    ASSERT_EQ(h.dispatched.size(), 1u);
    // The rename beats the entry's "one.bin" and is cleaned like a local name: trimmed, with the
    // slash turned into an underscore.
    EXPECT_EQ(h.dispatched[0].fileName, "two_three");
    ASSERT_EQ(notices.size(), 2u);
    EXPECT_EQ(notices[1].kind, NewDownloadNotice::Kind::dispatchFailed);
    // open() made a new spy, so the close of the first dialog is not counted here.
    EXPECT_EQ(closes->count(), 0);
    EXPECT_FALSE(again.submitting());
}

// The dialog opens on the device chosen last, and "This device" is a choice like any other.
TEST_F(NewDownloadTest, ChoosingThisDeviceIsRememberedLikeARemoteOne) {
    FakeHandoffs h;
    h.devices = {{.id = "cloud-1", .label = "Laptop", .online = true}};
    configure({{"last_target_device", "cloud-1"}});
    NewDownloadState& s = open(&h);
    ASSERT_EQ(s.targetDeviceId(), "cloud-1");
    // The empty id stands for this device and must replace the stored "cloud-1" on submit, or the
    // next dialog would open on the laptop again.
    s.setTargetDeviceId(QString());
    s.setUrlText("https://a.example/f.bin");
    s.startDownload();
    ASSERT_EQ(engine->countOf<bindings::CreateTask>(), 1);
    // The settings object holds the new value right after the submit, without another configure().
    EXPECT_EQ(settings->lastTargetDevice(), QString());
    EXPECT_EQ(open(&h).targetDeviceId(), QString());
}

// Entries are dispatched one after another, the next when the last has been answered. The chain
// must therefore carry its own data and must not reach back into the dialog, which is gone before
// the first answer.
TEST_F(NewDownloadTest, ADispatchGoesOnWhenTheDialogClosesMeanwhile) {
    FakeHandoffs h;
    h.devices = {{.id = "pc", .label = "Desk PC"}};
    h.deferDispatch = true;
    NewDownloadState& s = open(&h);
    s.setTargetDeviceId("pc");
    s.setUrlText("https://a.example/a.bin\nhttps://a.example/b.bin");
    s.startDownload();
    // Two entries, yet one dispatch waits: the second has not started.
    ASSERT_EQ(h.pendingDispatches.size(), 1u);
    state.reset();
    // The callback is called from a moved-out vector because the answer at once appends the second
    // dispatch to pendingDispatches. The temporary vector lives until the call is over.
    std::exchange(h.pendingDispatches, {}).front()(true);
    ASSERT_EQ(h.dispatched.size(), 2u);
    EXPECT_EQ(h.dispatched[1].url, "https://a.example/b.bin");
    std::exchange(h.pendingDispatches, {}).front()(true);
    // The device is remembered even though no dialog is left, so this step belongs to the chain
    // and not to the dialog state.
    EXPECT_EQ(saves("last_target_device").size(), 1u);
    EXPECT_TRUE(notices.empty()) << "no dialog left to tell";
}

// Torrent files take precedence over the box: the link is ignored and each file becomes a task of
// its own. One file has metadata and a selection, the other has neither, and both must still get
// the dialog's queue, user agent and pause.
TEST_F(NewDownloadTest, TorrentFilesGoFirstProbedOnesWithQueueAgentAndSortedSelection) {
    QTemporaryDir dir;
    auto torrent = [&](const QString& name) {
        QFile f(dir.filePath(name));
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        // A tiny bencoded dictionary is enough. Its inner name "x" appears in neither task: one is
        // named by the metadata set below, the other by its file name.
        f.write("d4:infod4:name1:xee");
        return f.fileName();
    };
    const QString probed = torrent("probed.torrent");
    const QString plain = torrent("plain.torrent");
    NewDownloadState& s = open();
    s.setUrlText("https://a.example/ignored.bin");
    s.setTorrentFiles({probed, plain});
    bindings::TorrentMetaResult meta;
    meta.path = probed;
    meta.name = "Meta Name";
    s.setTorrentMeta(probed, meta);
    // Given out of order on purpose; the message must list the indices in ascending order.
    s.setTorrentSelection(probed, {5, 1, 3});
    s.setUaPreset("edge");
    s.startDownload(true);

    // The tasks may leave after startDownload() has returned, so the test waits for both. Without
    // the ASSERT a timeout would lead to indexing a list that is too short.
    ASSERT_TRUE(waitUntil([&] { return engine->countOf<CreateTask>() == 2; }));
    const auto sent = engine->sentOf<CreateTask>();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].url, "");
    EXPECT_EQ(sent[0].fileName, "Meta Name");
    EXPECT_EQ(sent[0].queueId, "later");
    EXPECT_EQ(sent[0].userAgent, QLatin1StringView(kUserAgentPresets[2].userAgent));
    EXPECT_EQ(sent[0].selectedFileIndices, (QList<qint64>{1, 3, 5}));
    EXPECT_TRUE(sent[0].startPaused);
    EXPECT_FALSE(sent[0].torrentBytes.isEmpty());
    // The unread one still goes to the chosen queue with the chosen user agent.
    EXPECT_EQ(sent[1].fileName, "plain");
    EXPECT_EQ(sent[1].queueId, "later");
    EXPECT_EQ(sent[1].userAgent, QLatin1StringView(kUserAgentPresets[2].userAgent));
    // An empty list here means that no choice was made, unlike a read torrent where the user has
    // unticked everything.
    EXPECT_TRUE(sent[1].selectedFileIndices.isEmpty());
    EXPECT_TRUE(sent[1].startPaused);
    EXPECT_EQ(closes->count(), 1);
}

// These paths need not exist, because nothing is submitted.
TEST_F(NewDownloadTest, TorrentModeIsBlockedOnlyWhenEveryProbedListHasNothingSelected) {
    NewDownloadState& s = open();
    s.setTorrentFiles({"/a.torrent", "/b.torrent"});
    EXPECT_FALSE(s.submitBlocked()) << "unprobed torrents go without a selection";
    // Setting metadata without a selection marks the torrent as read with nothing chosen. After
    // both are set, the submit would have nothing to fetch.
    s.setTorrentMeta("/a.torrent", {});
    s.setTorrentMeta("/b.torrent", {});
    EXPECT_TRUE(s.submitBlocked());
    // One chosen file in one torrent is enough to free the submit, although the other list is
    // still empty. Index 0 is a real choice and must not be taken for none.
    s.setTorrentSelection("/b.torrent", {0});
    EXPECT_FALSE(s.submitBlocked());
}

}  // namespace
}  // namespace velmora::test
