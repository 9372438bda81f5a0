// The dialog's page resolve through the real preview client against the fake engine.
#include "new_download_fixture.h"
#include "services/page_resolve_handoffs.h"
#include "support/wait_until.h"

namespace velmora::test {
namespace {

using bindings::CreateTask;
using bindings::ResolvePreviewRequest;
using bindings::ResolvePreviewResult;

class PageResolveTest : public NewDownloadTest {
protected:
    // The preview client's state is shared by the whole process, so it is reset before and after
    // each test; otherwise a request left pending could reach the next one.
    void SetUp() override {
        NewDownloadTest::SetUp();
        ResolvePreviewClient::resetForTests();
    }
    void TearDown() override {
        state.reset();  // it calls its hand-over while it resolves
        handoffs.reset();
        ResolvePreviewClient::resetForTests();
        NewDownloadTest::TearDown();
    }
    // Stands in for the browser: it records what it was given and keeps the done callback
    // uncalled, so a test decides when the browser is left and with which result.
    NewDownloadState& openWithBrowser() {
        handoffs = std::make_unique<PageResolveHandoffs>(
            [this](const ResolvePreviewResult& manifest, const PageResolveRequest& request,
                   std::function<void(bool)> done) {
                opened.push_back({manifest, request});
                browserDone = std::move(done);
            });
        return open(handoffs.get());
    }
    // Replies to the newest request under its own id, whether or not anyone still waits for it.
    // That lets the same helper deliver late answers.
    void answerManifest() {
        const auto sent = engine->sentOf<ResolvePreviewRequest>();
        ASSERT_FALSE(sent.empty());
        ASSERT_TRUE(
            engine->post(ResolvePreviewResult{sent.back().requestId,
                                              "files",
                                              sent.back().url,
                                              {},
                                              {{"https://h/files/a.bin", "a.bin", "", 3, {}}}}));
        spinEventLoop();
    }

    std::unique_ptr<PageResolveHandoffs> handoffs;
    std::vector<std::pair<ResolvePreviewResult, PageResolveRequest>> opened;
    // Called with true it closes the dialog; with false it hands the dialog back for another try.
    std::function<void(bool)> browserDone;
};

TEST_F(PageResolveTest, AManifestOpensTheBrowserAndLeavingItKeepsTheDialog) {
    NewDownloadState& s = openWithBrowser();
    // The upper-case scheme must still count as a web link, and the request carries the text
    // unchanged.
    s.setUrlText("HTTPS://h/files/");
    s.startDownload();
    const auto sent = engine->sentOf<ResolvePreviewRequest>();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].url, "HTTPS://h/files/");
    EXPECT_EQ(sent[0].referrer, "");
    EXPECT_TRUE(s.resolving());
    answerManifest();
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0].first.items.size(), 1);
    EXPECT_EQ(opened[0].second.queueId, "main");
    EXPECT_FALSE(opened[0].second.saveDir.isEmpty());
    EXPECT_TRUE(s.submitting()) << "held while the browser is open";

    browserDone(false);
    EXPECT_FALSE(s.submitting());
    EXPECT_FALSE(s.resolving());
    EXPECT_EQ(closes->count(), 0);
    EXPECT_EQ(engine->countOf<CreateTask>(), 0);

    // A second submit works only if the hold was really released. No task is created by the dialog
    // on either way out of the browser.
    s.startDownload();
    answerManifest();
    browserDone(true);
    EXPECT_EQ(closes->count(), 1);
    EXPECT_EQ(engine->countOf<CreateTask>(), 0);
}

TEST_F(PageResolveTest, CancelSendsNothingAndStartingAgainResolvesAgain) {
    NewDownloadState& s = openWithBrowser();
    s.setUrlText("https://h/files/");
    s.startDownload();
    s.cancelPageResolve();
    // The cancel is waited for because the resolve need not have ended when the call returns.
    ASSERT_TRUE(waitUntil([&] { return !s.resolving(); }));
    answerManifest();  // the late answer is ignored
    EXPECT_TRUE(opened.empty());
    EXPECT_EQ(engine->countOf<CreateTask>(), 0);
    EXPECT_EQ(closes->count(), 0);
    // The record was not cleared, so the two requests are the cancelled one and the new one.
    s.startDownload();
    EXPECT_EQ(engine->countOf<ResolvePreviewRequest>(), 2);
}

TEST_F(PageResolveTest, NoAnswerInNinetySecondsGivesAPlainTask) {
    NewDownloadState& s = openWithBrowser();
    s.setUrlText("https://h/file.iso");
    s.startDownload();
    // The test clock is moved by the whole timeout, so nothing really waits. The unanswered link
    // then becomes an ordinary task and the dialog closes.
    clock->advance(ResolvePreviewClient::kTimeoutMs);
    const auto tasks = engine->sentOf<CreateTask>();
    ASSERT_EQ(tasks.size(), 1u);
    EXPECT_EQ(tasks[0].url, "https://h/file.iso");
    EXPECT_EQ(closes->count(), 1);
}

TEST_F(PageResolveTest, FtpAndTwoLinksAreNeverPreviewed) {
    for (const char* text : {"ftp://h/files/", "https://h/a\nhttps://h/b"}) {
        // Cleared in each round, so the task from the ftp link cannot satisfy the check for the
        // two links.
        engine->clearSent();
        NewDownloadState& s = openWithBrowser();
        s.setUrlText(text);
        s.startDownload();
        EXPECT_EQ(engine->countOf<ResolvePreviewRequest>(), 0) << text;
        // Either message counts, because the test only asks that the links are sent on without a
        // preview.
        EXPECT_GE(engine->countOf<CreateTask>() + engine->countOf<bindings::BatchCreateTask>(), 1)
            << text;
    }
}

TEST_F(PageResolveTest, ClosingTheDialogCancelsTheResolve) {
    NewDownloadState& s = openWithBrowser();
    s.setUrlText("https://h/files/");
    s.startDownload();
    // Only the state goes; the hand-over and its callback stay alive. An empty record below
    // therefore means that the late answer was dropped, not that nobody was there to take it.
    state.reset();
    answerManifest();
    spinEventLoop();
    EXPECT_TRUE(opened.empty());
    EXPECT_EQ(engine->countOf<CreateTask>(), 0);
}

}  // namespace
}  // namespace velmora::test
