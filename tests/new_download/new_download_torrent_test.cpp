/*
 * Checks the download state directly, first with torrent files and then with the wait for a
 * magnet's file list. The tests act on the state, post the messages an engine would send, and
 * compare the state's getters with the messages recorded by the fake engine. Torrent results are
 * matched by file path; magnet messages are matched by task id, which the state learns from a
 * progress report with the submitted link. A file question posted before that report is therefore
 * not taken as the dialog's own.
 */
#include "bindings/bridge.h"
#include "new_download_fixture.h"
#include "services/prompt_services.h"
#include "support/fake_file_dialogs.h"

#include <QFile>
#include <QTemporaryDir>

namespace velmora::test {
namespace {

using bindings::BtFilesInfo;
using bindings::ControlTask;
using bindings::CreateTask;
using bindings::ProbeTorrentMeta;
using bindings::SelectBtFiles;
using bindings::TaskProgress;
using bindings::TorrentMetaResult;

class TorrentFilesTest : public NewDownloadTest {
protected:
    // The first test compares these exact bytes with the ones sent to the engine, so a change here
    // has to be made there too.
    QString write(const QString& name) {
        QFile f(dir.filePath(name));
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("d4:infod4:name1:xee");
        return f.fileName();
    }
    // Returns void because ASSERT_TRUE needs it; a failure leaves only this helper, not the
    // calling test. The loop is spun so that the posted result has reached the state on return.
    void answer(const TorrentMetaResult& result) {
        ASSERT_TRUE(engine->post(result));
        spinEventLoop();
    }
    // Three files of 10, 20 and 30 bytes, 60 in total. The sizes differ so that a selected byte
    // count tells which files were chosen.
    static TorrentMetaResult meta(const QString& path, const QString& name) {
        return {.path = path,
                .name = name,
                .totalSize = 60,
                .files = {{0, "d/a.bin", 10}, {1, "d/b.bin", 20}, {2, "c.bin", 30}}};
    }
    QTemporaryDir dir;
    FakeFileDialogs dialogs;
};

TEST_F(TorrentFilesTest, ThreePickedAreListedOnlyTheLastIsReadAndTheSubmitSendsEachWithItsQueue) {
    NewDownloadState& s = open();
    s.setUrlText("https://kept.example/x");
    const QString a = write("a.torrent"), b = write("b.torrent"), c = write("c.torrent");
    dialogs.answer = {a, b, c};
    s.pickTorrentFiles("Torrent files");
    EXPECT_EQ(dialogs.lastFilter.extensions, QStringList({"torrent"}));
    EXPECT_EQ(dialogs.lastFilter.label, "Torrent files");
    EXPECT_TRUE(dialogs.lastMultiple);
    EXPECT_EQ(s.torrentFiles(), QStringList({a, b, c}));
    EXPECT_TRUE(s.probing()) << "read off the UI thread, then sent";
    // The file is read on another thread, so the request is not there yet when the picker returns.
    // A count of one also shows that a and b were not sent along.
    ASSERT_TRUE(waitUntil([&] { return engine->countOf<ProbeTorrentMeta>() == 1; }));
    auto probes = engine->sentOf<ProbeTorrentMeta>();
    ASSERT_EQ(probes.size(), 1u);
    EXPECT_EQ(probes[0].path, c);
    EXPECT_EQ(probes[0].torrentBytes, QByteArray("d4:infod4:name1:xee"));
    EXPECT_TRUE(s.probing());
    EXPECT_TRUE(s.submitBlocked()) << "a read in progress holds the submit";

    // The same file again is not listed twice, and the probe holds the picker.
    dialogs.answer = {a};
    s.pickTorrentFiles("Torrent files");
    EXPECT_EQ(s.torrentFiles().size(), 3);

    // This name has two separators on purpose; each turns into an underscore in the file name
    // checked at the end.
    answer(meta(c, "../Show/.."));
    EXPECT_FALSE(s.probing());
    EXPECT_EQ(s.torrentSelection(c), BtSelection({0, 1, 2}));
    // Missing metadata for a and b does not hold the submit; only the running read of c did.
    EXPECT_FALSE(s.allTorrentsHaveMeta());
    EXPECT_FALSE(s.submitBlocked());
    // Given out of order, to show later that the indices are sent ascending. Files 2 and 0 make 30
    // + 10 = 40 bytes.
    s.setTorrentSelection(c, {2, 0});
    EXPECT_EQ(s.torrentSelectedCount(), 2);
    EXPECT_EQ(s.torrentSelectedBytes(), 40);

    s.setUaPreset("firefox");
    engine->clearSent();
    s.startDownload(false, QStringLiteral("q2"));
    // The tasks are waited for, not expected at once when startDownload returns.
    ASSERT_TRUE(waitUntil([&] { return engine->countOf<CreateTask>() == 3; }));
    const auto sent = engine->sentOf<CreateTask>();
    ASSERT_EQ(sent.size(), 3u);
    for (const CreateTask& t : sent) {
        EXPECT_EQ(t.queueId, "q2");
        EXPECT_FALSE(t.userAgent.isEmpty());
    }
    // The first torrent was never read, so it carries no file choice and takes its name from
    // a.torrent without the extension.
    EXPECT_TRUE(sent[0].selectedFileIndices.isEmpty());
    EXPECT_EQ(sent[0].fileName, "a");
    EXPECT_EQ(sent[2].selectedFileIndices, (QList<qint64>{0, 2}));
    // The torrent's own name is outside input: no separator reaches the file name.
    EXPECT_EQ(sent[2].fileName, ".._Show_..");
    EXPECT_EQ(closes->count(), 1);
}

TEST_F(TorrentFilesTest, RemovingTheFileBeingReadEndsTheWaitAndItsLateAnswerChangesNothing) {
    NewDownloadState& s = open();
    const QString a = write("a.torrent");
    s.addTorrentFiles({a});
    ASSERT_TRUE(s.probing());
    s.removeTorrentFile(0);
    EXPECT_FALSE(s.probing());
    EXPECT_FALSE(s.torrentMode());
    // The path is no longer listed when its result arrives, so the result must neither store
    // metadata nor bring the file back.
    answer(meta(a, "late"));
    EXPECT_EQ(s.torrentMeta(a), nullptr);
    EXPECT_TRUE(s.torrentFiles().isEmpty());
}

TEST_F(TorrentFilesTest, AnUnreadableTorrentBlocksUntilRemovedOrTheListIsCleared) {
    NewDownloadState& s = open();
    s.setUrlText("https://kept.example/x");
    const QString bad = write("bad.torrent");
    s.addTorrentFiles({bad});
    answer({.path = bad, .error = "Torrent files are not supported by this engine"});
    EXPECT_EQ(s.probeError(), "Torrent files are not supported by this engine");
    // Probed means answered, even with an error. The submit is held here by the failed file, not
    // by a read still running.
    EXPECT_TRUE(s.allTorrentsProbed());
    EXPECT_TRUE(s.submitBlocked());

    // Unselecting every file of the only torrent blocks too; one file unblocks.
    s.removeTorrentFile(0);
    const QString good = write("good.torrent");
    s.addTorrentFiles({good});
    answer(meta(good, "Good"));
    EXPECT_FALSE(s.submitBlocked());
    // An empty choice must not get through: an empty index list is also what a torrent sends when
    // it was never read, as in the first test.
    s.setTorrentSelection(good, {});
    EXPECT_TRUE(s.submitBlocked());
    s.setTorrentSelection(good, {1});
    EXPECT_FALSE(s.submitBlocked());

    // Leaving torrent mode also drops the error text, and the link typed before the files were
    // added is still there.
    s.clearTorrentFiles();
    EXPECT_FALSE(s.torrentMode());
    EXPECT_TRUE(s.probeError().isEmpty());
    EXPECT_EQ(s.urlText(), "https://kept.example/x");
}

TEST_F(TorrentFilesTest, AFileThatCannotBeATorrentIsSaidSoWithoutAskingTheEngine) {
    const QString huge = dir.filePath("huge.torrent");
    {
        QFile f(huge);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // One byte over the limit is enough to be refused; resizing gives the file that length
        // without writing its content.
        ASSERT_TRUE(f.resize(kMaxTorrentFileBytes + 1));  // sparse
    }
    QFile(dir.filePath("empty.torrent")).open(QIODevice::WriteOnly);
    // One file for each way to fail before the engine is involved; gone.torrent is never created,
    // so opening it fails.
    const std::pair<QString, TorrentFileProblem> cases[] = {
        {dir.filePath("empty.torrent"), TorrentFileProblem::empty},
        {dir.filePath("gone.torrent"), TorrentFileProblem::unreadable},
        {huge, TorrentFileProblem::tooLarge},
    };
    for (const auto& [path, problem] : cases) {
        SCOPED_TRACE(path.toStdString());
        NewDownloadState& s = open();
        s.addTorrentFiles({path});
        // No engine result is posted here. The wait has to end by itself once the file has been
        // looked at.
        ASSERT_TRUE(waitUntil([&] { return !s.probing(); }));
        EXPECT_EQ(s.probeProblem(path), problem);
        EXPECT_FALSE(s.probeError().isEmpty());
        EXPECT_TRUE(s.submitBlocked());
        EXPECT_EQ(engine->countOf<ProbeTorrentMeta>(), 0);
        s.clearTorrentFiles();
        // The problem is kept per path and must go with the list, or the same path would still
        // count as failed when added again.
        EXPECT_EQ(s.probeProblem(path), TorrentFileProblem::none);
    }
}

// ---- the magnet wait ----------------------------------------------------------------------------

class MagnetWaitTest : public NewDownloadTest {
protected:
    static constexpr const char* kMagnet = "magnet:?xt=urn:btih:AB";
    // The base comes first because it provides the engine, and the service must run before the old
    // task is reported. With that task in place, matching by link alone would pick the wrong one.
    void SetUp() override {
        NewDownloadTest::SetUp();
        // Without a window: questions not claimed are answered with every file.
        BtFileSelectionService::init(nullptr);
        progress("old", kMagnet, 0);  // an earlier task of the same link
    }
    // Undone in reverse order, so the service stops while the base fixture is still set up.
    void TearDown() override {
        BtFileSelectionService::shutdown();
        NewDownloadTest::TearDown();
    }
    void progress(const QString& id, const QString& url, qint64 status, const QString& error = {}) {
        ASSERT_TRUE(engine->post(
            TaskProgress{.taskId = id, .status = status, .url = url, .errorMessage = error}));
        spinEventLoop();
    }
    // Carries no link, only the task id, so a question can be told apart only through an earlier
    // progress report. The sizes are 1 + 2 + 3 = 6.
    void filesInfo(const QString& id) {
        ASSERT_TRUE(engine->post(BtFilesInfo{
            .taskId = id, .totalSize = 6, .files = {{0, "a", 1}, {1, "b", 2}, {2, "c", 3}}}));
        spinEventLoop();
    }
    // What the submit itself sends is cleared, so answers() and pauses() see only messages sent
    // after it.
    NewDownloadState& submitMagnet() {
        NewDownloadState& s = open();
        s.setUrlText(kMagnet);
        s.startDownload();
        engine->clearSent();
        return s;
    }
    // Keeps one entry for each message in sending order, so a question answered twice shows up as
    // two entries.
    std::vector<QList<qint64>> answers(const QString& id) const {
        std::vector<QList<qint64>> out;
        for (const SelectBtFiles& m : engine->sentOf<SelectBtFiles>()) {
            if (m.taskId == id)
                out.push_back(m.selectedFileIndices);
        }
        return out;
    }
    // Counts the control messages for this task without looking at which action they carry.
    int pauses(const QString& id) const {
        int n = 0;
        for (const ControlTask& c : engine->sentOf<ControlTask>())
            n += c.taskId == id;
        return n;
    }
};

TEST_F(MagnetWaitTest, OnlyItsOwnTasksQuestionIsShownConfirmSendsTheSortedChoice) {
    NewDownloadState& s = submitMagnet();
    EXPECT_EQ(s.btStage(), BtStage::probing);
    filesInfo("old");    // an earlier task of the same link: not ours
    filesInfo("other");  // unknown to the list: not ours
    EXPECT_EQ(s.btStage(), BtStage::probing);
    EXPECT_EQ(answers("old"), (std::vector<QList<qint64>>{{0, 1, 2}}));
    EXPECT_EQ(answers("other"), (std::vector<QList<qint64>>{{0, 1, 2}}));

    // Same link as the old task but an id first seen after the submit, which makes it the dialog's
    // own. The question that follows is then kept for the dialog and not answered by the service.
    progress("new", kMagnet, 1);
    filesInfo("new");
    ASSERT_EQ(s.btStage(), BtStage::selecting);
    EXPECT_EQ(s.btTaskId(), "new");
    EXPECT_EQ(s.btSelected(), BtSelection({0, 1, 2}));
    EXPECT_TRUE(answers("new").empty());
    s.setBtSelected({});
    s.confirmBtSelection();  // nothing selected: nothing happens
    EXPECT_TRUE(answers("new").empty());
    // Files 2 and 0 have 3 + 1 = 4 bytes; the indices go out sorted as 0, 2.
    s.setBtSelected({2, 0});
    EXPECT_EQ(s.btSelectedBytes(), 4);
    s.confirmBtSelection();
    EXPECT_EQ(answers("new"), (std::vector<QList<qint64>>{{0, 2}}));
    EXPECT_EQ(closes->count(), 1);
    // Closing in the selecting stage sends an answer of its own, as the next test shows. After a
    // confirm that must not happen, or the task would get two.
    state.reset();
    spinEventLoop();
    EXPECT_EQ(answers("new").size(), 1u) << "nothing more when the dialog goes";
}

TEST_F(MagnetWaitTest, CancelOrClosingWhileSelectingAnswersMinusOneOnce) {
    for (const bool viaCancel : {true, false}) {
        // The service lives through both rounds, so the second needs an id it has not seen; n1
        // would count as an earlier task by then.
        const QString id = viaCancel ? "n1" : "n2";
        NewDownloadState& s = submitMagnet();
        progress(id, kMagnet, 1);
        filesInfo(id);
        ASSERT_EQ(s.btStage(), BtStage::selecting);
        if (viaCancel)
            s.cancelBtSelection();
        // Runs after the cancel as well, so the single -1 expected below proves that closing adds
        // no second answer.
        state.reset();
        spinEventLoop();
        EXPECT_EQ(answers(id), (std::vector<QList<qint64>>{{-1}}));
        EXPECT_FALSE(BtPendingClaim::isSet());
    }
}

TEST_F(MagnetWaitTest, AbortBeforeTheTaskIsKnownLeavesItsQuestionToTheUsualPrompt) {
    NewDownloadState& s = submitMagnet();
    // No progress report has named the task yet, so there is no id to pause and nothing can be
    // sent.
    s.cancelBtSelection();
    EXPECT_EQ(closes->count(), 1);
    EXPECT_FALSE(BtPendingClaim::isSet()) << "unregistered at once";
    EXPECT_TRUE(engine->sentOf<ControlTask>().empty());
    state.reset();
    // The task turns up after the dialog is gone. Its question is unclaimed, so the service,
    // having no window, answers with every file.
    progress("new", kMagnet, 1);
    filesInfo("new");
    EXPECT_EQ(answers("new"), (std::vector<QList<qint64>>{{0, 1, 2}}));
}

TEST_F(MagnetWaitTest, AbortAfterTheTaskIsKnownPausesItAndOnlyIt) {
    NewDownloadState& s = submitMagnet();
    // This report gives the state the id, but no file question has come. Cancelling therefore
    // pauses the task and has no selection to answer.
    progress("new", kMagnet, 1);
    s.cancelBtSelection();
    EXPECT_EQ(pauses("new"), 1);
    EXPECT_EQ(pauses("old"), 0);
    EXPECT_FALSE(BtPendingClaim::isSet());
}

TEST_F(MagnetWaitTest, AnErrorOfTheNewTaskShowsTheEnginesTextAndCloseEndsTheWait) {
    NewDownloadState& s = submitMagnet();
    progress("old", kMagnet, 4, "old failure");  // an earlier task's error is not ours
    EXPECT_EQ(s.btStage(), BtStage::probing);
    progress("new", kMagnet, 4, "Magnet links are not supported by this engine");
    EXPECT_EQ(s.btStage(), BtStage::error);
    EXPECT_EQ(s.btError(), "Magnet links are not supported by this engine");
    // The claim ends with the error itself, not with the close that follows, so it does not depend
    // on the user.
    EXPECT_FALSE(BtPendingClaim::isSet());
    s.closeBtError();
    EXPECT_EQ(closes->count(), 1);
    EXPECT_EQ(s.btStage(), BtStage::none);
}

}  // namespace
}  // namespace velmora::test
