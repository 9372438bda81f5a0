// Real downloads from a local HTTP server: the result must be byte-identical to the source,
// whatever the server does.
#include "base/link_rules.h"
#include "bindings/engine_errors.h"
#include "file_names.h"
#include "http/conn_caps.h"
#include "scoped_env.h"
#include "support/engine_harness.h"
#include "support/http_server.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <algorithm>
#include <atomic>
#include <functional>
#include <random>
#include <thread>

#include <gtest/gtest.h>

namespace velmora::test {
namespace {

using bindings::TaskProgress;

// A file that cannot be opened reads as empty, so a comparison with expected content fails instead
// of the helper; a missing file and an empty one look the same here.
QByteArray readAllOf(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Gives each test its own server, folder and running engine. A test puts resources on the server,
// sends messages to the engine and then searches the engine's recorded posts for the outcome.
class TransferTest : public ::testing::Test {
protected:
    // Runs before each test body, so a test that needs retries calls configure again with its own
    // values, and the later message replaces these.
    void SetUp() override {
        // Failures are final at once unless a test wants retries.
        configure("max_auto_retries", "0");
        configure("auto_retry_delay_secs", "0");
    }

    // Sends the setting without waiting for an answer. The tests count on the engine handling it
    // before the create message that follows, so configure first and create afterwards.
    void configure(const char* key, const QString& value) {
        engine.send(bindings::SaveConfig{QString::fromLatin1(key), value});
    }

    // Returns the new task's id, which the waits need. With `segments` left at 0 the task names no
    // count of its own, which is how the automatic-count tests use it; an empty `fileName` leaves
    // the naming to the engine.
    QString create(const std::string& path, qint64 segments = 0, const QString& fileName = {},
                   bool paused = false) {
        bindings::CreateTask create;
        create.url = QString::fromStdString(server.url(path));
        create.saveDir = saveDir;
        create.fileName = fileName;
        create.segments = segments;
        create.startPaused = paused;
        return engine.createTask(create);
    }

    std::optional<TaskProgress> waitFinished(const QString& id) { return engine.waitFinished(id); }

    // The engine's stored value of a key, as a RequestConfig answers it.
    QString configValue(const char* key) {
        // Taken before the request goes out: the wait then looks only at posts from here on, so an
        // older ConfigLoaded cannot pass for the answer. The same pattern returns wherever `from`
        // is used.
        const size_t from = engine.posts().count();
        engine.send(bindings::RequestConfig{});
        auto loaded = engine.posts().waitFor<bindings::ConfigLoaded>(
            [](const bindings::ConfigLoaded&) { return true; }, kWait, from);
        if (loaded) {
            for (const bindings::ConfigEntry& entry : loaded->entries) {
                if (entry.key == QLatin1StringView(key))
                    return entry.value;
            }
        }
        // An unknown key, an empty value and a request that got no answer all end as an empty
        // string, so callers must check for content they expect.
        return {};
    }

    // Built from the folder and name the engine reports and not from those asked for, because the
    // engine may change the name, as with "same (1).txt".
    QString pathOf(const TaskProgress& p) { return p.saveDir + u'/' + p.fileName; }

    TestHttpServer server;
    QTemporaryDir root;
    // Declared after `root` because its initialiser reads root's path. It is a folder below root,
    // not root itself, so a file that lands outside the download folder can be noticed.
    QString saveDir = root.path() + QStringLiteral("/downloads");
    // Declared last and so destroyed first: the engine goes while the server and the temporary
    // folder still exist.
    EngineHarness engine;
};

TEST_F(TransferTest, SegmentedDownloadFromARangeServerIsByteIdentical) {
    // 3 MiB + 7 bytes leave a remainder of 3 when divided by four, so the segments cannot all be
    // equal and a rounding error at a border would change the hash.
    const std::string content = TestHttpServer::randomContent(3 * 1024 * 1024 + 7);
    server.addFile("/big.bin", content);
    const QString id = create("/big.bin", 4);
    // The wait also returns for a task that ended in an error, as the failure tests rely on, so a
    // value here is not yet a success; the status is asserted separately, with the engine's
    // message printed if it is wrong.
    auto done = waitFinished(id);
    ASSERT_TRUE(done);
    ASSERT_EQ(done->status, kCompleted) << done->errorMessage.toStdString();
    EXPECT_EQ(done->fileName, QStringLiteral("big.bin"));
    EXPECT_EQ(done->totalBytes, static_cast<qint64>(content.size()));
    EXPECT_EQ(sha256OfFile(pathOf(*done)), sha256Of(content));
    // The probe and one ranged request per segment.
    EXPECT_GE(server.rangeRequests(), 5);
    // Exactly one file may remain, which also rules out a leftover ".part" file.
    EXPECT_EQ(QDir(saveDir).entryList(QDir::Files), QStringList{QStringLiteral("big.bin")});
}

TEST_F(TransferTest, ServerWithoutRangesGetsOneStream) {
    const std::string content = TestHttpServer::randomContent(1024 * 1024, 2);
    server.addFile("/plain.bin", content, /*ranges=*/false);
    // Eight segments are asked for although the server has ranges switched off; the exact request
    // count below would not hold if the engine opened more than one stream anyway.
    const QString id = create("/plain.bin", 8);
    auto done = waitFinished(id);
    ASSERT_TRUE(done);
    ASSERT_EQ(done->status, kCompleted) << done->errorMessage.toStdString();
    EXPECT_EQ(sha256OfFile(pathOf(*done)), sha256Of(content));
    EXPECT_EQ(server.requests(), 2);  // the probe, then the stream
}

TEST_F(TransferTest, RedirectIsFollowedAndNamesTheFile) {
    const std::string content = TestHttpServer::randomContent(200 * 1024, 3);
    server.addFile("/files/target.dat", content);
    server.addRedirect("/go", server.url("/files/target.dat"));
    const QString id = create("/go", 2);
    auto done = waitFinished(id);
    ASSERT_TRUE(done);
    ASSERT_EQ(done->status, kCompleted) << done->errorMessage.toStdString();
    // The name comes from the address the redirect led to. "go" here would mean the name was
    // settled before the redirect was followed.
    EXPECT_EQ(done->fileName, QStringLiteral("target.dat"));
    EXPECT_EQ(sha256OfFile(pathOf(*done)), sha256Of(content));
}

// Two refusals by status and one body cut at 100 of 512 KiB go through the same checks. Retries
// stay at the 0 from SetUp, so the first failure is the final one.
TEST_F(TransferTest, FailuresEndInTheErrorStateWithReadableText) {
    // Each text starts with the code the client turns into the user's language.
    struct Case {
        const char* path;
        const char* code;
        const char* expected;
    };
    server.addStatus("/missing", 404);
    server.addStatus("/denied", 403);
    TestHttpServer::Resource cut;
    cut.content = std::make_shared<const std::string>(TestHttpServer::randomContent(512 * 1024));
    // Without ranges the engine cannot ask for the missing part, so the cut ends the task instead
    // of leading to a resumed range.
    cut.ranges = false;
    cut.dropAfter = 100 * 1024;
    server.add("/cut", cut);
    for (const Case& c :
         {Case{"/missing", "http_status", "The server answered HTTP 404 (Not Found)"},
          Case{"/denied", "http_status", "The server answered HTTP 403 (Forbidden)"},
          Case{"/cut", "connection_lost", "The connection was lost during the download"}}) {
        SCOPED_TRACE(c.path);
        const QString id = create(c.path);
        auto done = waitFinished(id);
        ASSERT_TRUE(done);
        EXPECT_EQ(done->status, kError);
        // A coded message has the form "{code} text", as in "{canceled} Canceled" further down.
        // Parsing fails for a message without a code, and the next assertion then shows the raw
        // text.
        const auto coded = bindings::parseCodedError(done->errorMessage);
        ASSERT_TRUE(coded) << done->errorMessage.toStdString();
        EXPECT_EQ(coded->code, QString::fromLatin1(c.code));
        // Only the beginning is compared, so the engine may add details after this text.
        EXPECT_TRUE(coded->english.startsWith(QString::fromLatin1(c.expected)))
            << done->errorMessage.toStdString();
        // Named after the link's path, as a download of it would be, not left nameless.
        EXPECT_EQ(done->fileName, QString::fromLatin1(c.path + 1));
    }
    // Nothing half-written is left behind as if it were a file.
    for (const QString& name : QDir(saveDir).entryList(QDir::Files)) {
        // The cut download may leave its partial data, but only under a name that cannot be
        // mistaken for the finished file.
        EXPECT_TRUE(name.endsWith(QStringLiteral(".part"))) << name.toStdString();
    }
}

TEST_F(TransferTest, ACutConnectionResumesItsRangeOnRetry) {
    configure("max_auto_retries", "3");
    const std::string content = TestHttpServer::randomContent(2 * 1024 * 1024, 4);
    TestHttpServer::Resource flaky;
    flaky.content = std::make_shared<const std::string>(content);
    // Three cuts of 300 KiB deliver about 900 KiB that must be kept. The total served then stays
    // near 2 MiB, below the limit of 3 MiB checked at the end; throwing the received parts away
    // would add to it.
    flaky.dropAfter = 300 * 1024;
    flaky.dropTimes = 3;  // the probe answers 1 byte, so cuts hit the segment requests
    server.add("/flaky.bin", flaky);
    const QString id = create("/flaky.bin", 2);
    auto done = waitFinished(id);
    ASSERT_TRUE(done);
    ASSERT_EQ(done->status, kCompleted) << done->errorMessage.toStdString();
    EXPECT_EQ(sha256OfFile(pathOf(*done)), sha256Of(content));
    // Resumed ranges: far less than the file fetched twice.
    EXPECT_LT(server.bodyBytesServed(), static_cast<int64_t>(content.size()) * 3 / 2);
}

TEST_F(TransferTest, AFileChangedOnTheServerIsFetchedAgainWhole) {
    configure("max_auto_retries", "3");
    // The pause before a retry leaves time to swap the file. Each range is 256 KiB and is cut
    // after 128 KiB, half a second in at this rate, so immediate retries could finish the old
    // version first.
    configure("auto_retry_delay_secs", "1");
    const std::string before = TestHttpServer::randomContent(1024 * 1024, 11);
    // Five bytes longer than the old version, so a size kept from the first answer already fails
    // the total below, before the hashes are compared.
    const std::string after = TestHttpServer::randomContent(1024 * 1024 + 5, 12);
    TestHttpServer::Resource old;
    old.content = std::make_shared<const std::string>(before);
    old.bytesPerSecond = 256 * 1024;
    old.dropAfter = 128 * 1024;  // every range is cut, so each is asked for again
    server.add("/changing.bin", old);
    const QString id = create("/changing.bin", 4);
    // Bytes of the old version must be in hand before the swap; otherwise the engine might only
    // ever see the new file and the test would prove nothing.
    ASSERT_TRUE(
        engine.waitForTask(id, [](const TaskProgress& p) { return p.downloadedBytes > 0; }));
    // The retries ask for their ranges If-Range the old ETag and get the new file whole.
    TestHttpServer::Resource changed;
    changed.content = std::make_shared<const std::string>(after);
    changed.etag = "\"v2\"";
    server.add("/changing.bin", changed);
    auto done = waitFinished(id);
    ASSERT_TRUE(done);
    ASSERT_EQ(done->status, kCompleted) << done->errorMessage.toStdString();
    EXPECT_EQ(done->totalBytes, static_cast<qint64>(after.size()));
    EXPECT_EQ(sha256OfFile(pathOf(*done)), sha256Of(after));
}

// A hostile server: the file changes mid-download and later ranges are served from the new
// version whatever If-Range names. Only the answers' validators and sizes tell.
TEST_F(TransferTest, AFileChangedBehindIgnoredIfRangeEndsAsTheNewVersionWhole) {
    struct Case {
        const char* name;
        std::string etag;  // "" sends an empty ETag, so the date is the validator
        std::string lastModified;
        size_t size;
        bool pause;  // the change happens while the task is paused
    };
    const size_t kSize = 1024 * 1024;
    // In each row one thing about the answers differs between the versions: the ETag, the date or
    // the size. The last row repeats the ETag change with the task paused. Retries stay at 0 here,
    // so asking again for cut ranges and starting over must both work without them.
    for (const Case& c : {Case{"new ETag", "\"v2\"", "", kSize, false},
                          Case{"new date only", "", "Tue, 02 Jan 2024 00:00:00 GMT", kSize, false},
                          Case{"new size only", "\"v1\"", "", kSize + 1000, false},
                          Case{"new ETag while paused", "\"v2\"", "", kSize, true}}) {
        SCOPED_TRACE(c.name);
        std::string url = std::string("/hostile-") + c.name;
        // The case names contain spaces, which a request line cannot carry: "new ETag" gives
        // "/hostile-new-ETag". A path per case also keeps the rounds apart on the shared server.
        std::replace(url.begin(), url.end(), ' ', '-');
        const std::string before = TestHttpServer::randomContent(kSize, 21);
        const std::string after = TestHttpServer::randomContent(c.size, 22);
        TestHttpServer::Resource old;
        old.content = std::make_shared<const std::string>(before);
        // When the new version has no ETag the old one gets none either; otherwise the ETag's
        // disappearance would give the change away and the date would not be tested alone.
        old.etag = c.etag.empty() ? "" : "\"v1\"";
        old.lastModified = "Mon, 01 Jan 2024 00:00:00 GMT";
        old.bytesPerSecond = 128 * 1024;
        old.dropAfter = 64 * 1024;  // every range is cut, so each is asked for again
        old.honourIfRange = false;
        server.add(url, old);
        const QString id = create(url, 4);
        ASSERT_TRUE(
            engine.waitForTask(id, [](const TaskProgress& p) { return p.downloadedBytes > 0; }));
        if (c.pause) {
            // Control code 0 pauses a task and 1 starts it again. The paused state is awaited
            // before the swap, so that the change falls between two runs of the transfer.
            engine.send(bindings::ControlTask{id, 0});
            ASSERT_TRUE(
                engine.waitForTask(id, [](const TaskProgress& p) { return p.status == kPaused; }));
        }
        // Starts as a copy, so whatever the case does not change stays equal, including the
        // server's disregard for If-Range.
        TestHttpServer::Resource changed = old;
        changed.content = std::make_shared<const std::string>(after);
        changed.etag = c.etag;
        if (!c.lastModified.empty())
            changed.lastModified = c.lastModified;
        // The slow rate and the cuts were needed only to catch the old version halfway; the new
        // one may arrive in one go.
        changed.bytesPerSecond = 0;
        changed.dropAfter = -1;
        server.add(url, changed);
        if (c.pause)
            engine.send(bindings::ControlTask{id, 1});
        auto done = waitFinished(id);
        ASSERT_TRUE(done);
        ASSERT_EQ(done->status, kCompleted) << done->errorMessage.toStdString();
        // Matters most for the size case, where the new file is 1000 bytes longer: a total kept
        // from the first version would show here.
        EXPECT_EQ(done->totalBytes, static_cast<qint64>(after.size()));
        EXPECT_EQ(sha256OfFile(pathOf(*done)), sha256Of(after));
    }
}

TEST_F(TransferTest, AFileThatKeepsChangingFailsWithAReadableReason) {
    configure("max_auto_retries", "3");
    TestHttpServer::Resource file;
    file.content = std::make_shared<const std::string>(TestHttpServer::randomContent(512 * 1024));
    file.honourIfRange = false;
    file.bytesPerSecond = 256 * 1024;
    file.dropAfter = 16 * 1024;  // each range is asked for again, later than the next change
    server.add("/restless.bin", file);
    std::atomic<bool> quit{false};
    // The thread uses `file` by reference and changes it, so the test must not touch `file` again
    // until the join.
    std::thread changer([&] {
        for (int v = 2; !quit; ++v) {
            // Only the ETag moves on; content and size stay the same, so the validator is the
            // single sign of a change.
            file.etag = "\"v" + std::to_string(v) + "\"";
            server.add("/restless.bin", file);
            // 16 KiB at 256 KiB/s take about 62 ms, so by the time a cut range is asked for again,
            // up to thirty newer ETags have come and gone.
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    const QString id = create("/restless.bin", 4);
    auto done = waitFinished(id);
    // The thread is stopped and joined before the first assertion: a failed ASSERT returns from
    // the test, and destroying a thread that is still joinable ends the whole process.
    quit = true;
    changer.join();
    ASSERT_TRUE(done);
    ASSERT_EQ(done->status, kError);
    const auto coded = bindings::parseCodedError(done->errorMessage);
    ASSERT_TRUE(coded) << done->errorMessage.toStdString();
    // The engine has to give up with a reason of its own instead of starting over for as long as
    // the file changes.
    EXPECT_EQ(coded->code, QStringLiteral("file_changed"));
    EXPECT_EQ(coded->english, QStringLiteral("The file keeps changing on the server"));
}

TEST_F(TransferTest, AChangeWhileTheEngineWasStoppedIsFetchedAgainWhole) {
    const std::string before = TestHttpServer::randomContent(2 * 1024 * 1024, 31);
    // Same size as the old version, so the engine cannot tell them apart by length; after the
    // restart the ETag has to do it.
    const std::string after = TestHttpServer::randomContent(2 * 1024 * 1024, 32);
    TestHttpServer::Resource old;
    old.content = std::make_shared<const std::string>(before);
    old.bytesPerSecond = 512 * 1024;
    old.honourIfRange = false;
    server.add("/restart.bin", old);
    const QString id = create("/restart.bin", 4);
    // A quarter of the file is enough to have progress worth resuming. Four connections at 512
    // KiB/s need about a second for all of it, so the stop below falls in the middle.
    ASSERT_TRUE(engine.waitForTask(
        id, [](const TaskProgress& p) { return p.downloadedBytes >= 512 * 1024; }));
    // Must come before the second harness is made, which works on the same data folder.
    engine.stop();
    TestHttpServer::Resource changed = old;
    changed.content = std::make_shared<const std::string>(after);
    changed.etag = "\"v2\"";
    changed.bytesPerSecond = 0;
    server.add("/restart.bin", changed);
    // A new engine on the old data folder knows the task only from what was stored, so the
    // validator of the first version must have been stored with the progress.
    EngineHarness again(engine.dataDir());
    again.send(bindings::ControlTask{id, 1});
    auto done = again.waitFinished(id);
    ASSERT_TRUE(done);
    ASSERT_EQ(done->status, kCompleted) << done->errorMessage.toStdString();
    EXPECT_EQ(sha256OfFile(pathOf(*done)), sha256Of(after));
}

// The counterpart of the next test: here some requests fail while other connections still bring
// bytes, and the task must complete. There no connection gets anywhere, and the task must fail.
TEST_F(TransferTest, FailingRequestsAreAbsorbedWhileOtherConnectionsAreServed) {
    configure("max_auto_retries", "3");
    configure("auto_retry_delay_secs", "1");
    const std::string content = TestHttpServer::randomContent(4 * 1024 * 1024, 41);
    TestHttpServer::Resource flaky;
    flaky.content = std::make_shared<const std::string>(content);
    flaky.failEvery = 2;
    flaky.bytesPerSecond = 2 * 1024 * 1024;
    server.add("/half.bin", flaky);
    const QString id = create("/half.bin", 8);
    auto done = waitFinished(id);
    ASSERT_TRUE(done);
    ASSERT_EQ(done->status, kCompleted) << done->errorMessage.toStdString();
    EXPECT_EQ(sha256OfFile(pathOf(*done)), sha256Of(content));
}

TEST_F(TransferTest, ATaskFailsWithTheLastAnswerWhenNoConnectionGetsAnywhere) {
    configure("max_auto_retries", "2");
    TestHttpServer::Resource file;
    file.content = std::make_shared<const std::string>(TestHttpServer::randomContent(1024 * 1024));
    file.bytesPerSecond = 256 * 1024;
    file.dropAfter = 32 * 1024;
    server.add("/dying.bin", file);
    const QString id = create("/dying.bin", 4);
    // Makes the failure hit a running download. Without the wait the probe itself could get the
    // 500, which is a different path.
    ASSERT_TRUE(
        engine.waitForTask(id, [](const TaskProgress& p) { return p.downloadedBytes > 0; }));
    // Requests made from now on get the 500. The task's earlier trouble was cut connections, so
    // the text checked below shows that the latest answer is reported and not the first failure.
    server.addStatus("/dying.bin", 500);
    auto done = waitFinished(id);
    ASSERT_TRUE(done);
    ASSERT_EQ(done->status, kError);
    EXPECT_TRUE(done->errorMessage.contains(QStringLiteral("HTTP 500")))
        << done->errorMessage.toStdString();
}

// One connection of eight far slower than the rest: idle connections take over parts of the
// running ranges. Over random speeds (fixed seed), every split takes the tail of its parent's
// range as it then stood, so the ranges never leave a gap or overlap.
TEST_F(TransferTest, IdleConnectionsSplitRunningRangesWithoutGapOrOverlap) {
    // A fixed seed gives the same three rounds on every run, so a failing round can be repeated.
    std::mt19937 random(48);
    constexpr int kSegments = 8;
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        // Sizes run from 16 to 27 MiB and speeds from 8 to 23 MiB/s.
        const int64_t size = (16 + static_cast<int64_t>(random() % 12)) * 1024 * 1024;
        const std::string content =
            TestHttpServer::randomContent(static_cast<size_t>(size), 60 + round);
        TestHttpServer::Resource file;
        file.content = std::make_shared<const std::string>(content);
        file.bytesPerSecond = (8 + static_cast<int64_t>(random() % 16)) * 1024 * 1024;
        const int slow = static_cast<int>(random() % kSegments);
        file.slowFrom = size * slow / kSegments;  // where the plan puts that segment
        // With 16 MiB at 8 MiB/s, a normal segment of 2 MiB takes a quarter of a second and the
        // slow one two and a half, so other connections fall idle while there is still a range to
        // split.
        file.slowBytesPerSecond = file.bytesPerSecond / 10;
        const std::string path = "/split-" + std::to_string(round) + ".bin";
        server.add(path, file);
        const QString id = create(path, kSegments);
        auto done = waitFinished(id);
        ASSERT_TRUE(done);
        ASSERT_EQ(done->status, kCompleted) << done->errorMessage.toStdString();
        EXPECT_EQ(sha256OfFile(pathOf(*done)), sha256Of(content));

        struct Range {
            int64_t start;
            int64_t end;
        };
        // A model of the ranges with both ends inclusive. It starts as the even plan, 0 to 2097151
        // for the first of eight in 16 MiB, and each split event is then replayed on it in the
        // order posted.
        std::vector<Range> model;
        for (int i = 0; i < kSegments; ++i)
            model.push_back({size * i / kSegments, size * (i + 1) / kSegments - 1});
        int splits = 0;
        for (const auto& e : engine.posts().allOf<bindings::SegmentSplitEvent>()) {
            // One engine runs all rounds and its posts accumulate, so events of earlier rounds
            // must be left out.
            if (e.taskId != id)
                continue;
            ++splits;
            ASSERT_GE(e.parentIndex, 0);
            ASSERT_LT(e.parentIndex, static_cast<int>(model.size()));
            // A child gets the next free index, 8 for the first split of eight segments. That
            // keeps the position in `model` equal to the segment's index, which the lookups depend
            // on.
            ASSERT_EQ(e.childIndex, static_cast<int>(model.size()));
            // A reference into the vector: it is used up before the push_back below, which may
            // move the elements and leave it dangling.
            Range& parent = model[static_cast<size_t>(e.parentIndex)];
            // The child takes the tail without a gap: if 0 to 99 is split with the parent ending
            // at 59, the child must be 60 to 99.
            EXPECT_EQ(e.childEnd, parent.end);
            EXPECT_EQ(e.parentEnd + 1, e.childStart);
            // Allows a parent end one below its start, a parent whose whole range went to the
            // child, but nothing lower. The child, by contrast, must hold at least one byte.
            EXPECT_GE(e.parentEnd + 1, parent.start);
            EXPECT_LE(e.childStart, e.childEnd);
            // The event counts the new child, which the model has not taken in yet, hence the plus
            // one.
            EXPECT_EQ(e.segmentCount, static_cast<int>(model.size()) + 1);
            parent.end = e.parentEnd;
            model.push_back({e.childStart, e.childEnd});
        }
        // Without a split the loop above would have checked nothing and passed.
        EXPECT_GT(splits, 0);
        // The segment lists the task showed agree: same starts, ends no lower than the last.
        const auto lists = engine.posts().allOf<bindings::SegmentProgress>();
        // Walks backwards to the task's latest list and stops after that one.
        for (auto it = lists.rbegin(); it != lists.rend(); ++it) {
            if (it->taskId != id)
                continue;
            // The latest list may be older than the last split, so it can have fewer segments than
            // the model. For the same reason its ends may still be higher: a split lowers the
            // parent's end and never moves a start.
            ASSERT_LE(static_cast<size_t>(it->segments.size()), model.size());
            for (const bindings::SegmentDetail& d : it->segments) {
                EXPECT_EQ(d.start, model[static_cast<size_t>(d.index)].start);
                EXPECT_GE(d.end, model[static_cast<size_t>(d.index)].end);
            }
            break;
        }
    }
}

TEST_F(TransferTest, AChangedConnectionCountAppliesToTheRunningDownload) {
    const std::string content = TestHttpServer::randomContent(8 * 1024 * 1024, 71);
    TestHttpServer::Resource file;
    file.content = std::make_shared<const std::string>(content);
    // Two connections at 1 MiB/s need about four seconds for 8 MiB, which leaves time to raise and
    // then lower the count during the download.
    file.bytesPerSecond = 1024 * 1024;
    server.add("/live.bin", file);
    const QString id = create("/live.bin", 2);
    ASSERT_TRUE(engine.waitForTask(
        id, [](const TaskProgress& p) { return p.downloadedBytes >= 256 * 1024; }));
    const size_t from = engine.posts().count();
    engine.send(bindings::UpdateTaskSegments{id, 6});
    auto answer = engine.posts().waitFor<bindings::TaskSegmentsUpdated>({}, kWait, from);
    ASSERT_TRUE(answer);
    EXPECT_TRUE(answer->accepted);
    // The answer confirms only that the count was accepted. Whether the running transfer follows
    // is checked through the segment reports, where number3 holds the connections at work.
    EXPECT_EQ(answer->segments, 6);
    // Six connections at once, made by splitting the two running ranges.
    EXPECT_TRUE(engine.posts().waitFor<bindings::SegmentProgress>(
        [&](const bindings::SegmentProgress& p) { return p.taskId == id && p.number3 == 6; }, kWait,
        from));
    // Lowering the count must leave one connection that still covers the ranges of the others; the
    // final hash shows whether a range was dropped on the way.
    engine.send(bindings::UpdateTaskSegments{id, 1});
    EXPECT_TRUE(engine.posts().waitFor<bindings::SegmentProgress>(
        [&](const bindings::SegmentProgress& p) { return p.taskId == id && p.number3 == 1; }, kWait,
        from));
    // At 1 MiB/s the single connection left could need several seconds for the rest.
    file.bytesPerSecond = 0;
    server.add("/live.bin", file);
    auto done = waitFinished(id);
    ASSERT_TRUE(done);
    ASSERT_EQ(done->status, kCompleted) << done->errorMessage.toStdString();
    EXPECT_EQ(sha256OfFile(pathOf(*done)), sha256Of(content));
}

TEST_F(TransferTest, ServerNamesAreSanitised) {
    const std::string content = "hello";
    TestHttpServer::Resource named;
    named.content = std::make_shared<const std::string>(content);
    // The name tries to climb out of the download folder and hides a control character. The hex
    // escape ends at the dot, which is not a hex digit.
    named.contentDisposition = "attachment; filename=\"../../escape\x01.txt\"";
    server.add("/dl", named);
    const QString id = create("/dl");
    auto done = waitFinished(id);
    ASSERT_TRUE(done);
    ASSERT_EQ(done->status, kCompleted) << done->errorMessage.toStdString();
    EXPECT_FALSE(done->fileName.contains(u'/'));
    EXPECT_EQ(QFileInfo(pathOf(*done)).absolutePath(), QFileInfo(saveDir).absoluteFilePath());
    // Root should hold just the downloads folder, so a file that climbed one level up would be
    // listed here.
    EXPECT_EQ(QDir(root.path()).entryList(QDir::Files), QStringList());
    EXPECT_EQ(sha256OfFile(pathOf(*done)), sha256Of(content));
}

// Calls the name functions directly, without engine or server.
TEST(FileNameTest, InvisibleFormatCharactersAreRemoved) {
    struct Case {
        QString name;
        QString kept;
    };
    // The first row shows the danger: U+202E reverses the text after it, so the name reads like
    // "invoiceexe.pdf" although it ends in ".exe". Emoji, accents and Chinese characters must pass
    // unchanged, and a name made only of invisible characters becomes empty, which callers have to
    // expect.
    for (const Case& c : {
             Case{QStringLiteral("invoice\u202Efdp.exe"), QStringLiteral("invoicefdp.exe")},
             Case{QStringLiteral("a\u200Bb\u200Cc\u200Dd\u200Ee\u200Ff"), QStringLiteral("abcdef")},
             Case{QStringLiteral("\uFEFF\u2066x\u2069\u202A.txt"), QStringLiteral("x.txt")},
             Case{QStringLiteral("soft\u00ADhyphen"), QStringLiteral("softhyphen")},
             Case{QString::fromUcs4(U"tag\U000E0041ged"), QStringLiteral("tagged")},
             Case{QString::fromUcs4(U"\U0001F600 caf\u00E9 \u6587\u4EF6"),
                  QString::fromUcs4(U"\U0001F600 caf\u00E9 \u6587\u4EF6")},
             Case{QStringLiteral("\u202E"), QString()},
         }) {
        SCOPED_TRACE(c.name.toStdString());
        EXPECT_EQ(engine::sanitizeFileName(c.name), c.kept);
    }
    // A name a file already has on disk stays as it is.
    EXPECT_EQ(engine::sanitizeStoredFileName(QStringLiteral("old\u202Ename")),
              QStringLiteral("old\u202Ename"));
}

TEST_F(TransferTest, ARenameDropsInvisibleFormatCharacters) {
    server.addFile("/r.bin", "renamed");
    const QString id = create("/r.bin");
    auto done = waitFinished(id);
    ASSERT_TRUE(done && done->status == kCompleted);
    const size_t from = engine.posts().count();
    engine.send(bindings::RenameTask{id, QStringLiteral("evil\u202Etxt.exe")});
    auto result = engine.posts().waitFor<bindings::RenameTaskResult>({}, kWait, from);
    // The message tests `result` again because it is also built when the wait timed out and there
    // is nothing to dereference.
    ASSERT_TRUE(result && result->success) << (result ? result->error.toStdString() : "");
    // Reads the file under the new name, so a rename that only changed the task's entry would
    // fail.
    EXPECT_EQ(readAllOf(saveDir + QStringLiteral("/eviltxt.exe")), QByteArray("renamed"));
}

TEST_F(TransferTest, AnExistingFileIsNotOverwrittenByDefault) {
    server.addFile("/same.txt", "first");
    const QString first = create("/same.txt");
    // The first file must be on disk before the second task starts, or there would be no name to
    // collide with.
    ASSERT_TRUE(waitFinished(first));
    server.addFile("/same.txt", "second");
    const QString second = create("/same.txt");
    auto done = waitFinished(second);
    ASSERT_TRUE(done);
    EXPECT_EQ(done->fileName, QStringLiteral("same (1).txt"));
    // The first file keeps its old bytes, so the second download neither replaced it nor wrote
    // into it on the way to its own name.
    EXPECT_EQ(sha256OfFile(saveDir + QStringLiteral("/same.txt")), sha256Of("first"));
    EXPECT_EQ(sha256OfFile(pathOf(*done)), sha256Of("second"));
}

TEST_F(TransferTest, ChecksumMismatchFailsTheTask) {
    server.addFile("/sum.txt", "payload");
    // Filled in by hand because create() has no checksum parameter.
    bindings::CreateTask create;
    create.url = QString::fromStdString(server.url("/sum.txt"));
    create.saveDir = saveDir;
    // A well-formed hash of different content, so the task fails on the comparison and not on the
    // format.
    create.checksum = QStringLiteral("sha256:") + QString::fromLatin1(sha256Of("other"));
    const size_t from = engine.posts().count();
    engine.send(create);
    auto done = waitFinished(engine.waitForNewTaskId(from));
    ASSERT_TRUE(done);
    EXPECT_EQ(done->status, kError);
    EXPECT_TRUE(done->errorMessage.contains(QStringLiteral("checksum")));
}

TEST_F(TransferTest, PauseThenResumeContinuesWhereItStopped) {
    const std::string content = TestHttpServer::randomContent(4 * 1024 * 1024, 5);
    TestHttpServer::Resource slow;
    slow.content = std::make_shared<const std::string>(content);
    slow.bytesPerSecond = 512 * 1024;
    server.add("/slow.bin", slow);
    const QString id = create("/slow.bin", 2);
    // Waits for a running task with a fair share received: 600 KiB of 4 MiB leave both connections
    // far from done when the pause arrives.
    ASSERT_TRUE(engine.waitForTask(id, [](const TaskProgress& p) {
        return p.status == 1 && p.downloadedBytes >= 600 * 1024;
    }));
    engine.send(bindings::ControlTask{id, 0});
    ASSERT_TRUE(engine.waitForTask(id, [](const TaskProgress& p) { return p.status == kPaused; }));
    const size_t from = engine.posts().count();
    // The list is asked for after the pause is confirmed, so its byte count is what the engine
    // kept. A progress report sent while data was still arriving could show less and weaken the
    // limit below.
    engine.send(bindings::RequestAllTasks{});
    auto all = engine.posts().waitFor<bindings::AllTasks>({}, kWait, from);
    ASSERT_TRUE(all && all->tasks.size() == 1);
    const std::optional<bindings::TaskInfo> paused = all->tasks.first();
    EXPECT_EQ(paused->status, kPaused);
    EXPECT_LT(paused->downloadedBytes, static_cast<qint64>(content.size()));

    // From here on the server counts only what the resumed transfer fetches.
    server.resetCounters();
    TestHttpServer::Resource fast = slow;
    fast.bytesPerSecond = 0;
    server.add("/slow.bin", fast);
    engine.send(bindings::ControlTask{id, 1});
    auto done = waitFinished(id);
    ASSERT_TRUE(done);
    ASSERT_EQ(done->status, kCompleted) << done->errorMessage.toStdString();
    EXPECT_EQ(sha256OfFile(pathOf(*done)), sha256Of(content));
    EXPECT_LT(server.bodyBytesServed(), static_cast<int64_t>(content.size()));
    // If 1 MiB was kept, at most 3 MiB may be served now. Completing the file needs just that
    // much, so there is no room for another probe byte or an overlapping range.
    EXPECT_LE(server.bodyBytesServed(),
              static_cast<int64_t>(content.size()) - paused->downloadedBytes);
}

TEST_F(TransferTest, DeleteRemovesTheFileOnlyWhenAsked) {
    server.addFile("/keep.txt", "keep");
    server.addFile("/drop.txt", "drop");
    const QString keep = create("/keep.txt");
    const QString drop = create("/drop.txt");
    auto kept = waitFinished(keep);
    auto dropped = waitFinished(drop);
    ASSERT_TRUE(kept && dropped);
    // Control code 4 removes the task and keeps its file, while 3 removes both; the two tasks
    // differ in nothing else that matters here.
    engine.send(bindings::ControlTask{keep, 4});
    engine.send(bindings::ControlTask{drop, 3});
    for (const QString& id : {keep, drop}) {
        // A deleted task says goodbye with an error status and the bare word "deleted", without a
        // code in braces as a canceled one has.
        EXPECT_TRUE(engine.waitForTask(id, [](const TaskProgress& p) {
            return p.status == kError && p.errorMessage == QStringLiteral("deleted");
        }));
    }
    ASSERT_TRUE(engine.posts().waitFor<bindings::AllTasks>(
        [](const bindings::AllTasks& all) { return all.tasks.isEmpty(); }));
    // Both paths come from the reports taken before the deletion, as the tasks themselves are gone
    // by now.
    EXPECT_TRUE(QFileInfo::exists(pathOf(*kept)));
    EXPECT_FALSE(QFileInfo::exists(pathOf(*dropped)));
}

TEST_F(TransferTest, QueueConcurrencyHoldsTheRestWaiting) {
    configure("max_concurrent_tasks", "1");
    TestHttpServer::Resource slow;
    slow.content = std::make_shared<const std::string>(TestHttpServer::randomContent(256 * 1024));
    // 256 KiB at this rate take two seconds, long enough for the second task to be seen waiting
    // behind the first.
    slow.bytesPerSecond = 128 * 1024;
    server.add("/a", slow);
    server.add("/b", slow);
    const QString a = create("/a", 1, QStringLiteral("a.bin"));
    const QString b = create("/b", 1, QStringLiteral("b.bin"));
    // The running task is not part of the queue, and positions count from 1: with one slot taken
    // by the first task, the second stands alone at 1.
    ASSERT_TRUE(engine.posts().waitFor<bindings::QueuePositionsUpdate>(
        [&](const bindings::QueuePositionsUpdate& u) {
            return u.positions.size() == 1 && u.positions.first().taskId == b &&
                   u.positions.first().position == 1;
        }));
    auto first = waitFinished(a);
    // The second task must start by itself once the first has freed the slot; nothing is sent to
    // start it.
    auto second = waitFinished(b);
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->status, kCompleted);
    EXPECT_EQ(second->status, kCompleted);
}

TEST_F(TransferTest, GlobalSpeedLimitSlowsTheTransfer) {
    configure("speed_limit_bytes", QString::number(256 * 1024));
    server.addFile("/limited.bin", TestHttpServer::randomContent(768 * 1024, 6));
    // Started before the task exists. The time for creating it can only lengthen the measurement,
    // which does no harm to a lower limit.
    QElapsedTimer timer;
    timer.start();
    auto done = waitFinished(create("/limited.bin", 2));
    ASSERT_TRUE(done);
    EXPECT_EQ(done->status, kCompleted);
    // 768 KiB at 256 KiB/s cannot take much less than 2.75 s (a quarter second may burst).
    EXPECT_GE(timer.elapsed(), 2000);
}

TEST_F(TransferTest, ProgressFollowsTheBytesReceivedAndTheSpeedHoldsSteady) {
    // Four segments of 256 KiB, each served at 64 KiB/s: a whole segment fits in its connection's
    // write buffer, so its bytes reach the file only when the segment is done, 4 s on.
    constexpr int64_t KiB = 1024;
    TestHttpServer::Resource slow;
    slow.content = std::make_shared<const std::string>(
        TestHttpServer::randomContent(static_cast<size_t>(1024 * KiB), 77));
    slow.bytesPerSecond = 64 * KiB;
    server.add("/slow.bin", slow);
    const QString id = create("/slow.bin", 4);
    auto done = waitFinished(id);
    ASSERT_TRUE(done);
    ASSERT_EQ(done->status, kCompleted) << done->errorMessage.toStdString();

    std::vector<TaskProgress> reports;
    for (const TaskProgress& p : engine.posts().allOf<TaskProgress>()) {
        // Reports without a known size or in another state are left out, as they cannot say
        // whether the progress lies between nothing and everything.
        if (p.taskId == id && p.status == kDownloading && p.totalBytes > 0)
            reports.push_back(p);
    }
    // Reported every tick (100 ms here), with the bytes as they arrive: many reports between
    // nothing and everything, the first within a second, never going back.
    ASSERT_GE(reports.size(), 20u);
    // The number of reports stands for "no bytes seen yet". If that never changes, the limit of 10
    // below fails, because at least 20 reports exist.
    size_t firstBytes = reports.size();
    int between = 0;
    for (size_t i = 0; i < reports.size(); ++i) {
        const TaskProgress& p = reports[i];
        if (p.downloadedBytes > 0 && firstBytes == reports.size())
            firstBytes = i;
        // Adds 1 for each report that lies strictly between empty and complete. An engine that
        // counted only bytes written to the file would have few of these.
        between += p.downloadedBytes > 0 && p.downloadedBytes < p.totalBytes;
        if (i > 0) {
            EXPECT_GE(p.downloadedBytes, reports[i - 1].downloadedBytes) << i;
        }
    }
    // Ten ticks of 100 ms are the first second.
    EXPECT_LE(firstBytes, 10u);
    EXPECT_GE(between, 20);
    // A steady link reads steady: after the first second each speed is within a fifth of the
    // one before, and near the link's 256 KiB/s.
    for (size_t i = firstBytes + 10; i < reports.size(); ++i) {
        const double before = static_cast<double>(reports[i - 1].speed);
        const double now = static_cast<double>(reports[i].speed);
        // Compares neighbouring reports, which catches jumps; the next check compares with the
        // true rate, which catches a slow drift. That one allows 35 percent, about 166 to 346
        // KiB/s.
        EXPECT_NEAR(now, before, before * 0.2) << i;
        EXPECT_NEAR(now, 256.0 * KiB, 256.0 * KiB * 0.35) << i;
    }
}

TEST_F(TransferTest, UnsupportedKindsFailWithAClearText) {
    struct Case {
        QString url;
        QString text;
    };
    // The prefix has 20 characters, so the link is 20 over the limit.
    const QString tooLong = QStringLiteral("https://example.com/") + QString(kMaxLinkLength, u'a');
    for (const Case& c : {
             Case{QStringLiteral("ed2k://|file|a|1|abc|/"),
                  QStringLiteral("The eD2k link's file hash is not 32 hex digits")},
             Case{tooLong, QStringLiteral("The link is too long: %1 characters, at most %2")
                               .arg(tooLong.size())
                               .arg(kMaxLinkLength)},
         }) {
        bindings::CreateTask create;
        create.url = c.url;
        create.saveDir = saveDir;
        const size_t from = engine.posts().count();
        engine.send(create);
        // Takes the first progress of any task after `from`: a refused link must report its
        // failure at once, with no earlier state posted for it.
        auto p = engine.posts().waitFor<TaskProgress>({}, kWait, from);
        ASSERT_TRUE(p);
        EXPECT_EQ(p->status, kError);
        // Compares the text without its code.
        EXPECT_EQ(bindings::uncodedErrorText(p->errorMessage), c.text);
    }
    // The refused link is not kept anywhere.
    engine.stop();
    // Only the file's size is checked, so this can notice a stored link only while kMaxLinkLength
    // is above 16 KiB.
    EXPECT_LT(QFileInfo(QString::fromStdString(engine.dataDir() + "/engine_tasks.json")).size(),
              16 * 1024);
}

// Each case sets one option, downloads a file through it and then looks at the requests the server
// received. That the option reached the probe alone is not enough: the segment requests are
// checked in the same loop.
TEST_F(TransferTest, TaskConnectionOptionsReachTheServer) {
    struct Case {
        const char* name;
        std::function<void(bindings::CreateTask&)> setUp;
        std::vector<std::pair<std::string, std::string>> expected;  // lower-case name, value
        std::vector<std::string> absent;
        bool challenged = false;  // only the answer to the server's challenge carries them
        bool viaProxy = false;
    };
    const std::string basic = "Basic " + QByteArray("alice:s3cret").toBase64().toStdString();
    const std::string proxyBasic = "Basic " + QByteArray("pu:pp").toBase64().toStdString();
    // The test server plays the proxy as well, so its record also holds what the engine sent to
    // the proxy.
    const QString proxy = QStringLiteral("http://pu:pp@127.0.0.1:%1").arg(server.port());
    const std::vector<Case> cases = {
        {"user agent",
         [](bindings::CreateTask& c) { c.userAgent = QStringLiteral("TestAgent/2.0"); },
         {{"user-agent", "TestAgent/2.0"}}},
        {"cookies",
         [](bindings::CreateTask& c) { c.cookies = QStringLiteral("session=abc; theme=dark"); },
         {{"cookie", "session=abc; theme=dark"}}},
        {"extra headers",
         [](bindings::CreateTask& c) {
             c.extraHeaders.insert(QStringLiteral("X-Token"), QStringLiteral("t-1"));
             // The value contains a line break that would start a header of its own. Such a header
             // must be dropped whole, so neither its name nor the injected one may arrive.
             c.extraHeaders.insert(QStringLiteral("X-Evil"), QStringLiteral("a\r\nX-Injected: 1"));
         },
         {{"x-token", "t-1"}},
         {"x-evil", "x-injected"}},
        {"http authentication",
         [](bindings::CreateTask& c) {
             c.httpUser = QStringLiteral("alice");
             c.httpPassword = QStringLiteral("s3cret");
         },
         {{"authorization", basic}},
         {},
         true},
        {"proxy",
         [&](bindings::CreateTask& c) { c.proxyUrl = proxy; },
         {{"proxy-authorization", proxyBasic}},
         {},
         false,
         true},
    };
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Reads `index` before the content line below increases it; the two lines must stay in
        // this order, so that path and content belong to the same case. Names under ".invalid"
        // never resolve, so a proxy case that went around the proxy would fail.
        const std::string path = "/options-" + std::to_string(index) + ".bin";
        // Through the proxy the request names the whole address, which only the proxy can serve.
        const std::string target = c.viaProxy ? "http://files.invalid" + path : path;
        const std::string content = TestHttpServer::randomContent(300 * 1024, 20 + index++);
        TestHttpServer::Resource resource;
        resource.content = std::make_shared<const std::string>(content);
        // Only now does the server insist on the credentials, so a completed download also proves
        // that the engine answered the challenge.
        if (c.challenged)
            resource.authorization = basic;
        server.add(target, resource);

        bindings::CreateTask create;
        create.url = QString::fromStdString(c.viaProxy ? target : server.url(path));
        create.saveDir = saveDir;
        create.segments = 2;
        c.setUp(create);
        auto done = waitFinished(engine.createTask(create));
        ASSERT_TRUE(done);
        ASSERT_EQ(done->status, kCompleted) << done->errorMessage.toStdString();
        EXPECT_EQ(sha256OfFile(pathOf(*done)), sha256Of(content));

        int seen = 0;
        for (const auto& request : server.received()) {
            // The record covers all cases so far; the path, different for each case, picks out
            // this one's requests.
            if (request.target != target)
                continue;
            ++seen;
            for (const auto& [name, value] : c.expected) {
                const std::string got = TestHttpServer::headerValue(request.head, name);
                // Where a challenge is involved, a request without the header is accepted, since
                // the first one cannot know it is needed. A header that is present must still be
                // right.
                if (!c.challenged || !got.empty()) {
                    EXPECT_EQ(got, value) << name << " in\n" << request.head;
                }
            }
            for (const std::string& name : c.absent) {
                // headerValue gives an empty string for a header that was not sent.
                EXPECT_EQ(TestHttpServer::headerValue(request.head, name), "") << request.head;
            }
        }
        // The probe and both segments.
        EXPECT_GE(seen, 3);
    }
}

TEST_F(TransferTest, CancelDropsTheProgressAndDownloadAgainStartsOver) {
    const std::string content = TestHttpServer::randomContent(4 * 1024 * 1024, 7);
    TestHttpServer::Resource slow;
    slow.content = std::make_shared<const std::string>(content);
    slow.bytesPerSecond = 512 * 1024;
    server.add("/cancel.bin", slow);
    const QString id = create("/cancel.bin", 2);
    ASSERT_TRUE(engine.waitForTask(id, [](const TaskProgress& p) {
        return p.status == kDownloading && p.downloadedBytes >= 300 * 1024;
    }));
    // Control code 2 cancels: unlike a pause it gives up the bytes received, and unlike a deletion
    // it keeps the task.
    engine.send(bindings::ControlTask{id, 2});
    ASSERT_TRUE(engine.waitForTask(id, [](const TaskProgress& p) {
        return p.status == kError && p.errorMessage == QStringLiteral("{canceled} Canceled");
    }));
    // The part file goes once the transfer has stopped; the task stays, without progress.
    EXPECT_TRUE(engine.posts().waitUntil([&] {
        return QDir(saveDir).entryList(QDir::Files).isEmpty();
    })) << QDir(saveDir).entryList(QDir::Files).join(u' ').toStdString();
    size_t from = engine.posts().count();
    engine.send(bindings::RequestAllTasks{});
    auto all = engine.posts().waitFor<bindings::AllTasks>({}, kWait, from);
    ASSERT_TRUE(all && all->tasks.size() == 1);
    EXPECT_EQ(all->tasks.first().status, kError);
    // The list must agree with the disk: a count left over from before the cancel would promise
    // progress that no longer has a file.
    EXPECT_EQ(all->tasks.first().downloadedBytes, 0);

    TestHttpServer::Resource fast = slow;
    fast.bytesPerSecond = 0;
    server.add("/cancel.bin", fast);
    server.resetCounters();
    // The canceled state already counts as finished, so the wait must begin after it; searching
    // from the start would return the cancel itself. Control code 5 then downloads the file again
    // from nothing.
    from = engine.posts().count();
    engine.send(bindings::ControlTask{id, 5});
    auto done = engine.posts().waitFor<TaskProgress>(
        [&](const TaskProgress& p) { return p.taskId == id && isFinished(p); }, kWait, from);
    ASSERT_TRUE(done);
    ASSERT_EQ(done->status, kCompleted) << done->errorMessage.toStdString();
    EXPECT_EQ(sha256OfFile(pathOf(*done)), sha256Of(content));
    // 4194304 bytes of content and one for the probe. An exact count shows that nothing was
    // resumed and nothing fetched twice, where the pause test expects less than the whole file.
    EXPECT_EQ(server.bodyBytesServed(), static_cast<int64_t>(content.size()) + 1);  // probe byte
}

TEST_F(TransferTest, DownloadAgainFetchesACompletedFileAnew) {
    server.addFile("/again.txt", "first version");
    const QString id = create("/again.txt");
    auto first = waitFinished(id);
    ASSERT_TRUE(first);
    ASSERT_EQ(first->status, kCompleted);

    server.addFile("/again.txt", "second version");
    // The first completion is on record already, so only a finish after this point can belong to
    // the second download.
    const size_t from = engine.posts().count();
    engine.send(bindings::ControlTask{id, 5});
    auto again = engine.posts().waitFor<TaskProgress>(
        [&](const TaskProgress& p) { return p.taskId == id && isFinished(p); }, kWait, from);
    ASSERT_TRUE(again);
    ASSERT_EQ(again->status, kCompleted) << again->errorMessage.toStdString();
    EXPECT_EQ(sha256OfFile(pathOf(*again)), sha256Of("second version"));
}

TEST_F(TransferTest, OverwriteReplacesAnExistingFile) {
    configure("file_exists_behavior", QStringLiteral("overwrite"));
    server.addFile("/same.txt", "first");
    auto first = waitFinished(create("/same.txt"));
    ASSERT_TRUE(first);
    server.addFile("/same.txt", "second, longer");
    auto second = waitFinished(create("/same.txt"));
    ASSERT_TRUE(second);
    ASSERT_EQ(second->status, kCompleted) << second->errorMessage.toStdString();
    EXPECT_EQ(second->fileName, QStringLiteral("same.txt"));
    EXPECT_EQ(sha256OfFile(pathOf(*second)), sha256Of("second, longer"));
    // Neither a numbered copy nor a partial file may remain beside the replaced one.
    EXPECT_EQ(QDir(saveDir).entryList(QDir::Files), QStringList{QStringLiteral("same.txt")});
}

TEST_F(TransferTest, ServerTimeBecomesTheFileTimeOnlyWhenAsked) {
    TestHttpServer::Resource resource;
    resource.content = std::make_shared<const std::string>("dated");
    resource.lastModified = "Wed, 21 Oct 2015 07:28:00 GMT";
    server.add("/dated.txt", resource);
    auto plain = waitFinished(create("/dated.txt"));
    ASSERT_TRUE(plain);
    ASSERT_EQ(plain->status, kCompleted) << plain->errorMessage.toStdString();
    // By default the file keeps the time it was written; the number is the header's date in
    // seconds since 1970.
    EXPECT_NE(QFileInfo(pathOf(*plain)).lastModified().toSecsSinceEpoch(), 1445412480);

    configure("use_server_time", QStringLiteral("true"));
    // The first file still exists, so this one gets another name, and pathOf leads to the new file
    // and not to the one checked above.
    auto dated = waitFinished(create("/dated.txt"));
    ASSERT_TRUE(dated);
    ASSERT_EQ(dated->status, kCompleted) << dated->errorMessage.toStdString();
    EXPECT_EQ(QFileInfo(pathOf(*dated)).lastModified().toSecsSinceEpoch(), 1445412480);

    EXPECT_EQ(engine::httpDateSecs("Wed, 21 Oct 2015 07:28:00 GMT"), 1445412480);
    // 09:28 at two hours ahead of UTC is 07:28 UTC, the same moment. A date that cannot be read
    // gives no value, not zero, which would be a valid time in 1970.
    EXPECT_EQ(engine::httpDateSecs("Wed, 21 Oct 2015 09:28:00 +0200"), 1445412480);
    EXPECT_EQ(engine::httpDateSecs("yesterday"), std::nullopt);
}

TEST_F(TransferTest, AServerThatRefusesExtraConnectionsGetsACapForItsHost) {
    TestHttpServer::Resource resource;
    const std::string content = TestHttpServer::randomContent(2 * 1024 * 1024, 91);
    resource.content = std::make_shared<const std::string>(content);
    resource.bytesPerSecond = 2 * 1024 * 1024;
    resource.maxConnections = 2;
    server.add("/capped.bin", resource);
    // Four connections against a server that allows two: the refused ones must not fail the task,
    // and their ranges have to be fetched by those that remain.
    auto first = waitFinished(create("/capped.bin", 4));
    ASSERT_TRUE(first);
    ASSERT_EQ(first->status, kCompleted) << first->errorMessage.toStdString();
    EXPECT_EQ(sha256OfFile(pathOf(*first)), sha256Of(content));
    EXPECT_GT(server.refusals(), 0);
    // The stored text is a version line followed by one line per host, with host, cap and time of
    // learning separated by tabs.
    const QString caps = configValue("domain_conn_caps");
    const QStringList lines = caps.split('\n');
    ASSERT_EQ(lines.size(), 2) << caps.toStdString();
    EXPECT_EQ(lines[0], "v1");
    const QStringList fields = lines[1].split('\t');
    ASSERT_EQ(fields.size(), 3);
    EXPECT_EQ(fields[0], "127.0.0.1");
    // The cap may be 1 or 2, depending on how many connections were being served when a refusal
    // came.
    EXPECT_GE(fields[1].toInt(), 1);
    EXPECT_LE(fields[1].toInt(), 2);
    EXPECT_LE(std::abs(fields[2].toLongLong() - QDateTime::currentSecsSinceEpoch()), 60);

    // The next download from that host stays within the cap from the start.
    const int refused = server.refusals();
    auto second = waitFinished(create("/capped.bin", 4));
    ASSERT_TRUE(second);
    ASSERT_EQ(second->status, kCompleted) << second->errorMessage.toStdString();
    // The count must not move at all, so the cap was applied before connecting and not learned a
    // second time.
    EXPECT_EQ(server.refusals(), refused);

    // An emptied key forgets it.
    configure("domain_conn_caps", QString());
    auto third = waitFinished(create("/capped.bin", 4));
    ASSERT_TRUE(third);
    EXPECT_GT(server.refusals(), refused);

    // A cap lives for a day, 86400 seconds: one learned at 1000 still holds at 87399 and is gone
    // at 87400. Hosts are compared without regard to case.
    EXPECT_EQ(engine::liveConnCap("v1\nhost\t3\t1000", "HOST", 1000 + 86399), 3);
    EXPECT_EQ(engine::liveConnCap("v1\nhost\t3\t1000", "host", 1000 + 86400), std::nullopt);
    // Adding a host also clears out expired ones: at 100001 the entry from time 0 is more than a
    // day old and goes, while the one from 100000 stays. The new host is stored in lower case.
    EXPECT_EQ(engine::withConnCap("v1\nold\t2\t0\nkeep\t4\t100000", "New", 1, 100001),
              "v1\nkeep\t4\t100000\nnew\t1\t100001");
}

TEST_F(TransferTest, AutomaticSegmentCountFollowsTheSizeAndTheConnectionCap) {
    struct Case {
        int64_t size;
        const char* autoMaxConnections;
        int segments;
    };
    constexpr int64_t MiB = 1024 * 1024;
    configure("default_segments", QStringLiteral("0"));
    int index = 0;
    // The expected counts fit one connection for every full 2 MiB, at least one, held to the
    // configured cap: 9 MiB gives 4, or 2 under a cap of 2; 40 MiB gives 20, or 16 under a cap of
    // 16; 1 MiB still gets one.
    for (const Case& c : {Case{9 * MiB, "16", 4}, Case{9 * MiB, "2", 2}, Case{40 * MiB, "16", 16},
                          Case{40 * MiB, "64", 20}, Case{1 * MiB, "16", 1}}) {
        SCOPED_TRACE(testing::Message() << c.size << " bytes, cap " << c.autoMaxConnections);
        configure("auto_max_connections", QString::fromLatin1(c.autoMaxConnections));
        const std::string path = "/auto-" + std::to_string(index) + ".bin";
        const std::string content =
            TestHttpServer::randomContent(static_cast<size_t>(c.size), 40 + index++);
        TestHttpServer::Resource file;
        file.content = std::make_shared<const std::string>(content);
        // Each connection adds throughput, and the download lasts long enough for the count to
        // grow to its cap and show it.
        file.bytesPerSecond = 1024 * 1024;
        server.add(path, file);
        const QString id = create(path);
        auto done = waitFinished(id);
        ASSERT_TRUE(done);
        ASSERT_EQ(done->status, kCompleted) << done->errorMessage.toStdString();
        EXPECT_EQ(sha256OfFile(pathOf(*done)), sha256Of(content));
        // The highest count in any report of this task. Comparing for equality demands both that
        // the count grew to its limit and that it never went beyond.
        int most = 0;
        for (const auto& p : engine.posts().allOf<bindings::SegmentProgress>()) {
            if (p.taskId == id)
                most = std::max(most, static_cast<int>(p.number3));
        }
        EXPECT_EQ(most, c.segments);
    }
}

TEST_F(TransferTest, TheAutomaticCountStopsGrowingWhereMoreConnectionsBringNothing) {
    // Behind a limit of the whole link, more connections get no more than the first eight.
    configure("default_segments", QStringLiteral("0"));
    // The limit applies to the engine as a whole, so the connections share 8 MiB/s however many
    // there are, and 20 MiB last about two and a half seconds, time for the engine to try a higher
    // count and judge it.
    configure("speed_limit_bytes", QString::number(8 * 1024 * 1024));
    const std::string content = TestHttpServer::randomContent(20 * 1024 * 1024, 77);
    server.addFile("/link.bin", content);
    const QString id = create("/link.bin");
    auto done = waitFinished(id);
    ASSERT_TRUE(done);
    ASSERT_EQ(done->status, kCompleted) << done->errorMessage.toStdString();
    EXPECT_EQ(sha256OfFile(pathOf(*done)), sha256Of(content));
    std::vector<int> counts;
    for (const auto& p : engine.posts().allOf<bindings::SegmentProgress>()) {
        // Reports with no connection at work are skipped; they say nothing about the count chosen.
        if (p.taskId == id && p.number3 > 0)
            counts.push_back(static_cast<int>(p.number3));
    }
    ASSERT_FALSE(counts.empty());
    // It tried ten (the file's cap), went back to eight and stayed there.
    EXPECT_EQ(*std::max_element(counts.begin(), counts.end()), 10);
    const auto tried = std::find(counts.begin(), counts.end(), 10);
    // Finds the first return to eight or fewer after the attempt with ten. If ten was never tried,
    // the search starts at the end and finds nothing.
    const auto back = std::find_if(tried, counts.end(), [](int n) { return n <= 8; });
    // Needed before the next check, which would pass on an empty range if the count had never come
    // back.
    EXPECT_NE(back, counts.end());
    EXPECT_TRUE(std::all_of(back, counts.end(), [](int n) { return n <= 8; }));
}

// An empty default folder is the user's download folder: the client is told that folder, and a
// task sent without a folder lands there, the folder made on first use.
TEST(DefaultSaveFolderTest, EmptySettingMeansTheUsersDownloadFolder) {
    struct Case {
        const char* userDirs;  // nullptr: no user-dirs.dirs
        const char* configured;
        const char* expected;  // under HOME unless absolute
    };
    // The server and its file serve all cases, while the engine is made anew for each one, because
    // the home folder differs.
    TestHttpServer server;
    server.addFile("/small.bin", "twelve bytes");
    int index = 0;
    for (const Case& c : {Case{nullptr, "", "Downloads"},
                          Case{"XDG_DOWNLOAD_DIR=\"$HOME/Fetched\"\n", "", "Fetched"},
                          Case{"XDG_DOWNLOAD_DIR=\"$HOME/Fetched\"\n", "/chosen", "/chosen"}}) {
        SCOPED_TRACE(index);
        QTemporaryDir home;
        const QString homePath = home.path();
        // Both variables must be set before the engine is made below. Being declared earlier, they
        // and the folder also outlast it, since locals are destroyed in reverse order.
        ScopedEnv homeEnv("HOME", homePath.toStdString());
        ScopedEnv configEnv("XDG_CONFIG_HOME", (homePath + "/.config").toStdString());
        if (c.userDirs) {
            // Opening a file for writing does not create its folder. The file object closes at the
            // end of this block, so the text is on disk before the engine starts.
            QDir().mkpath(homePath + "/.config");
            QFile file(homePath + "/.config/user-dirs.dirs");
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(c.userDirs);
        }
        // A leading slash marks a folder the user chose. It is still placed under the temporary
        // home, "/chosen" becoming that home's "chosen" folder, so the test writes nothing
        // elsewhere.
        const QString configured =
            *c.configured == '/' ? homePath + QLatin1StringView(c.configured) : QString();
        const QString expected = *c.expected == '/'
                                     ? homePath + QLatin1StringView(c.expected)
                                     : homePath + u'/' + QLatin1StringView(c.expected);

        EngineHarness engine;
        engine.send(bindings::SaveConfig{QStringLiteral("default_save_dir"), configured});
        const size_t from = engine.posts().count();
        engine.send(bindings::RequestConfig{});
        auto loaded = engine.posts().waitFor<bindings::ConfigLoaded>({}, kWait, from);
        ASSERT_TRUE(loaded);
        // Stays empty if the key is missing from the answer, and the comparison below then fails.
        QString reported;
        for (const auto& entry : loaded->entries) {
            if (entry.key == u"default_save_dir")
                reported = entry.value;
        }
        EXPECT_EQ(reported, expected);

        // No folder is set on purpose: the task has to land in the same folder the client was just
        // told about.
        bindings::CreateTask create;
        create.url = QString::fromStdString(server.url("/small.bin"));
        auto done = engine.waitFinished(engine.createTask(create));
        ASSERT_TRUE(done);
        ASSERT_EQ(done->status, kCompleted) << done->errorMessage.toStdString();
        EXPECT_EQ(done->saveDir, expected);
        // Nothing in the test creates the expected folder, so the file's presence also shows that
        // the engine made it.
        EXPECT_TRUE(QFileInfo::exists(expected + QStringLiteral("/small.bin")));
        ++index;
    }
}

}  // namespace
}  // namespace velmora::test
