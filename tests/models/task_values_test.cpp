/*
 * Pins down how a DownloadTask is made and what it derives: tests build one from plain fields,
 * from a TaskInfo snapshot, or by applying a TaskProgress event to an earlier task, then read its
 * texts, times and keys. Tasks act as values: applyProgress and copyWith return a new task and
 * leave the old one unchanged, so a test can go on using both. Where times are compared, a
 * FakeClock holds them still. Translated wording is taken from currentS(), so those expectations
 * do not depend on the language.
 */
#include "i18n/locale_provider.h"
#include "models/download_task.h"
#include "print_qt.h"
#include "support/fake_clock.h"

#include <gtest/gtest.h>

using namespace velmora;
using velmora::bindings::TaskInfo;
using velmora::bindings::TaskProgress;

namespace {

// The default link makes subtitles start with "HTTP"; passing a magnet link turns the same task
// into a torrent, which is how the seeding and upload cases are set up. The file name is given but
// not confirmed.
DownloadTask task(TaskStatus status, qint64 downloaded, qint64 total, qint64 speed = 0,
                  const QString& url = QStringLiteral("https://example.com/f.bin")) {
    return DownloadTask(DownloadTaskFields{.id = "t",
                                           .url = url,
                                           .fileName = "f.bin",
                                           .saveDir = "/dl",
                                           .status = status,
                                           .downloadedBytes = downloaded,
                                           .totalBytes = total,
                                           .errorMessage = {},
                                           .speed = speed});
}

// Takes the engine's status number, not a TaskStatus: in these tests 1 is a running download, 2
// paused and 3 completed. The fields left unset show what an event without news does to a task.
TaskProgress progress(qint64 status) {
    TaskProgress p;
    p.taskId = "t";
    p.status = status;
    return p;
}

}  // namespace

TEST(FormatBytes, Table) {
    // Below 100 of a unit one decimal is shown, from 100 on none: 1280 / 1024 = 1.25 gives "1.3
    // KB", 102912 / 1024 = 100.5 gives "101 KB". The unit is chosen before rounding, so 1048575
    // bytes read "1024 KB" and not "1.0 MB". TB is the largest unit, so 1024 of them stay TB, and
    // a negative count reads as zero.
    const std::pair<qint64, const char*> cases[] = {
        {0, "0 B"},
        {-5, "0 B"},
        {1, "1.0 B"},
        {99, "99.0 B"},
        {100, "100 B"},
        {1023, "1023 B"},
        {1024, "1.0 KB"},
        {1280, "1.3 KB"},
        {1536, "1.5 KB"},
        {102912, "101 KB"},
        {1048575, "1024 KB"},
        {1048576, "1.0 MB"},
        {1073741824, "1.0 GB"},
        {1099511627776LL * 1024, "1024 TB"},
    };
    for (const auto& [bytes, text] : cases) {
        EXPECT_EQ(DownloadTask::formatBytes(bytes), QString::fromUtf8(text)) << bytes;
    }
}

TEST(SiteKey, KeysAndLabelsByHost) {
    struct Case {
        const char* url;
        const char* key;
        // The BT text is translated, so it cannot stand in the table and is looked up in the loop.
        const char* label;  // nullptr: the BT text
    };
    const Case cases[] = {
        {"magnet:?xt=urn:btih:abc", "bt", nullptr},
        {"torrent-file:///x.torrent", "bt", nullptr},
        {"https://WWW.A.B/x", "a.b", "a.b"},
        {"https://w.x.y.z/x", "y.z", "x.y.z"},
        {"https://a.b.c.co.uk/x", "c.co.uk", "b.c.co.uk"},
        // An address names its server whole; a domain rule would cut it to "1.20".
        {"http://192.168.1.20:8080/x", "192.168.1.20", "192.168.1.20"},
        {"http://127.0.0.1/x", "127.0.0.1", "127.0.0.1"},
        {"http://[::1]:81/x", "::1", "::1"},
        {"https://1.2.3.example/x", "3.example", "2.3.example"},
        {"not a link", "http", "HTTP"},
        {"ftp://", "ftp", "FTP"},
        {"ed2k://|file|a.bin|10|ABC|/", "ed2k", "ED2K"},
        // Tasks take their site from their server: links of one server in different shapes.
        {"https://files.example.org/a", "example.org", "files.example.org"},
        {"https://files.example.org?x=/y.z.w", "example.org", "files.example.org"},
        {"https://u:p@files.example.org:8443/b#c", "example.org", "files.example.org"},
        {"HTTPS://FILES.example.org/c", "example.org", "files.example.org"},
        {"https://files.example.org.evil.test/a", "evil.test", "org.evil.test"},
    };
    for (const Case& c : cases) {
        const QString url = QString::fromUtf8(c.url);
        EXPECT_EQ(extractSiteKey(url), QString::fromUtf8(c.key)) << c.url;
        const QString label = c.label ? QString::fromUtf8(c.label) : currentS().viewSiteBt();
        EXPECT_EQ(extractSiteLabel(url), label) << c.url;
        // The same link is read by the free functions and through a task, and both must agree, or
        // a task would be grouped under another site than its link suggests.
        const DownloadTask arrived = DownloadTask::fromTaskInfo({.id = "t", .url = url});
        EXPECT_EQ(arrived.siteKey(), QString::fromUtf8(c.key)) << c.url;
        EXPECT_EQ(arrived.siteLabel(), label) << c.url;
    }
    // A task built from plain fields derives its site as well, not just one that arrives as a
    // snapshot.
    const DownloadTask t = task(TaskStatus::pending, 0, 0, 0, "https://cdn.files.example.org/a");
    EXPECT_EQ(t.siteKey(), "example.org");
    EXPECT_EQ(t.siteLabel(), "files.example.org");
}

TEST(TaskValues, FromTaskInfoNamesAndTimes) {
    test::FakeClock clock;
    TaskInfo info;
    info.id = "a";
    info.url = "https://h/x";
    info.status = 4;
    // A creation time that is not a number falls back to the present, while a completion time of
    // "0" means not completed. The unknown seeding status 42 reads as none.
    info.createdAt = "not a number";
    info.completedAt = "0";
    info.seedingStatus = 42;
    DownloadTask t = DownloadTask::fromTaskInfo(info);
    // Without a file name the link stands in for it, and the name stays unconfirmed.
    EXPECT_EQ(t.fileName(), "https://h/x");
    EXPECT_FALSE(t.fileNameConfirmed());
    EXPECT_EQ(t.status(), TaskStatus::error);
    EXPECT_EQ(t.seedingStatus(), SeedingStatus::none);
    EXPECT_EQ(t.createdAt(), localNow());
    EXPECT_FALSE(t.completedAt().has_value());
    EXPECT_EQ(t.seedingTimeAnchor(), localNow());

    info.url.clear();
    EXPECT_EQ(DownloadTask::fromTaskInfo(info).fileName(), currentS().unknownFile());
    // A long link is cut to 64 characters plus an ellipsis when it serves as the name.
    info.url = QString(100, u'u');
    EXPECT_EQ(DownloadTask::fromTaskInfo(info).fileName(), QString(64, u'u') + "…");

    info.fileName = "real.iso";
    // Times arrive as decimal text in seconds since the epoch.
    info.createdAt = "1700000000";
    info.completedAt = "1700000100";
    t = DownloadTask::fromTaskInfo(info);
    EXPECT_TRUE(t.fileNameConfirmed());
    EXPECT_EQ(t.createdAt().toSecsSinceEpoch(), 1700000000);
    EXPECT_EQ(t.completedAt()->toSecsSinceEpoch(), 1700000100);
}

TEST(TaskValues, ApplyProgressRules) {
    test::FakeClock clock;
    const DownloadTask base = task(TaskStatus::pending, 0, 500);

    // Both events carry a speed of 5000 and are applied to the same base. It counts while the
    // status is 1 and becomes 0 at status 2, so a paused task never shows a leftover speed.
    TaskProgress p = progress(1);
    p.speed = 5000;
    EXPECT_EQ(base.applyProgress(p).speed(), 5000);
    p.status = 2;
    EXPECT_EQ(base.applyProgress(p).speed(), 0);

    // Empty name and folder keep what is known; so does a total of 0.
    p = progress(1);
    p.totalBytes = 0;
    const DownloadTask kept = base.applyProgress(p);
    EXPECT_EQ(kept.fileName(), "f.bin");
    EXPECT_EQ(kept.saveDir(), "/dl");
    EXPECT_EQ(kept.totalBytes(), 500);
    EXPECT_FALSE(kept.fileNameConfirmed());

    // Upload speed counts only for torrents.
    p.uploadSpeedBps = 77;
    EXPECT_EQ(base.applyProgress(p).uploadSpeedBps(), 0);
    // The same event, applied to a magnet task, keeps its upload speed of 77.
    EXPECT_EQ(task(TaskStatus::pending, 0, 0, 0, "magnet:?x").applyProgress(p).uploadSpeedBps(),
              77);
}

TEST(TaskValues, CompletionTimeFollowsStatus) {
    test::FakeClock clock;
    DownloadTask t = task(TaskStatus::downloading, 0, 10).applyProgress(progress(3));
    const QDateTime first = *t.completedAt();
    clock.advance(5000);
    // A repeated completed event five seconds later must not move the time; the first one stands.
    // Leaving the completed state clears it, so a restarted download does not carry an old
    // completion time.
    t = t.applyProgress(progress(3));
    EXPECT_EQ(*t.completedAt(), first);
    t = t.applyProgress(progress(1));
    EXPECT_FALSE(t.completedAt().has_value());
}

TEST(TaskValues, SeedingTimeRunsOnlyWhileSeeding) {
    test::FakeClock clock;
    TaskProgress p = progress(3);
    p.seedingStatus = 1;
    p.seedingTimeSecs = 10;
    DownloadTask seeding = task(TaskStatus::completed, 10, 10, 0, "magnet:?x").applyProgress(p);
    clock.advance(5000);
    // The 10 s reported by the event plus the 5 s that passed since it was applied give 15000 ms.
    // The live part is added on reading, so no further event is needed to keep the time running.
    EXPECT_EQ(seeding.liveSeedingTime().count(), 15000);

    p.seedingStatus = 8;  // queued: the time is taken but does not run
    // The event still says 10 s, which replaces the 15 s shown before; five more seconds on the
    // clock then add nothing.
    DownloadTask queued = seeding.applyProgress(p);
    clock.advance(5000);
    EXPECT_EQ(queued.liveSeedingTime().count(), 10000);
}

TEST(TaskValues, Progress) {
    // All bytes are there but the task is not completed, so progress stops at 0.999 and a full bar
    // is left to the completed status. That status gives 1.0 even with an unknown total, and an
    // unknown total otherwise gives 0 instead of a division by zero.
    EXPECT_DOUBLE_EQ(task(TaskStatus::downloading, 100, 100).progress(), 0.999);
    EXPECT_DOUBLE_EQ(task(TaskStatus::completed, 0, 0).progress(), 1.0);
    EXPECT_DOUBLE_EQ(task(TaskStatus::downloading, 50, 0).progress(), 0.0);
    EXPECT_DOUBLE_EQ(task(TaskStatus::downloading, 25, 100).progress(), 0.25);
}

TEST(TaskValues, EtaText) {
    const S s = currentS();
    struct Case {
        qint64 remaining;
        qint64 speed;
        QString text;
    };
    // Seconds are rounded up before the unit is chosen: 595 bytes at 10 per second are 59.5 s,
    // become 60 and read as one minute. Minutes are cut down, so 90 s is still one minute, and
    // hours keep one decimal. One day is the last time shown; beyond it, with nothing left or
    // without speed, a dash appears.
    const Case cases[] = {
        // Seconds round up: what is left never reads as less (or as 0 s).
        {309, 10, s.etaSeconds(31)},        // 30.9 s
        {19, 20, s.etaSeconds(1)},          // 0.95 s
        {595, 10, s.etaMinutes(1)},         // 59.5 s
        {900, 10, s.etaMinutes(1)},         // 90 s
        {54000, 10, s.etaHours("1.5")},     // 5400 s
        {864000, 10, s.etaHours("24.0")},   // exactly 86400 s
        {900000, 10, QStringLiteral("—")},  // 90000 s
        {0, 10, QStringLiteral("—")},      {100, 0, QStringLiteral("—")},
    };
    for (const Case& c : cases) {
        // The bytes already loaded are derived from what should remain: 309 left means 999691 of
        // 1000000.
        EXPECT_EQ(task(TaskStatus::downloading, 1000000 - c.remaining, 1000000, c.speed).etaText(),
                  c.text)
            << c.remaining;
    }
    // The numbers alone would give 100 s, but a paused task has no time left to tell.
    EXPECT_EQ(task(TaskStatus::paused, 0, 1000, 10).etaText(), "—");
}

TEST(TaskValues, StatusTextAndSubtitles) {
    const S s = currentS();
    const QString sep = " · ";
    auto with = [](DownloadTask t, DownloadTask::Changes c) { return t.copyWith(c); };

    // Two states compete here: the seeding status wins over the missing file. The ratio is
    // uploaded over size, 300 / 200 = 1.50, and an upload speed of 0 shows as a dash.
    const DownloadTask seedingMissing =
        with(task(TaskStatus::completed, 200, 200, 0, "magnet:?x"),
             {.fileMissing = true, .uploadedBytes = 300, .seedingStatus = SeedingStatus::queued});
    EXPECT_EQ(seedingMissing.statusText(), s.seedingStatusQueued());
    EXPECT_EQ(seedingMissing.subtitle(),
              "BT" + sep + "200 B" + sep + "↑ —" + sep + s.seedRatio() + " 1.50");
    EXPECT_EQ(with(task(TaskStatus::completed, 1, 1), {.fileMissing = true}).statusText(),
              s.statusFileMissing());

    // With an unknown size a pending task leaves the size out, whereas a running one says that it
    // is unknown.
    EXPECT_EQ(task(TaskStatus::pending, 0, 0).subtitle(), "HTTP" + sep + s.subtitlePending());
    EXPECT_EQ(with(task(TaskStatus::pending, 0, 2048), {.queuePosition = 3}).subtitle(),
              "HTTP" + sep + "2.0 KB" + sep + s.subtitleQueued(3));
    EXPECT_EQ(task(TaskStatus::downloading, 0, 0, 1536).subtitle(),
              "HTTP" + sep + s.unknownSize() + sep + "1.5 KB/s");
    // Without a message of its own the error falls back to the general text; otherwise the message
    // replaces it.
    EXPECT_EQ(task(TaskStatus::error, 0, 10).subtitle(),
              "HTTP" + sep + "10.0 B" + sep + s.subtitleError());
    EXPECT_EQ(with(task(TaskStatus::error, 0, 10), {.errorMessage = "boom"}).subtitle(),
              "HTTP" + sep + "10.0 B" + sep + "boom");
    EXPECT_EQ(task(TaskStatus::preparing, 0, 0).statusText(), s.statusPreparing());
    // Preparing with bytes already counted reads as verifying, and the subtitle then shows 42 of
    // 100 as a percentage.
    EXPECT_EQ(task(TaskStatus::preparing, 42, 100).statusText(), s.statusVerifying());
    EXPECT_EQ(task(TaskStatus::preparing, 42, 100).subtitle(),
              "HTTP" + sep + s.statusVerifying() + sep + "42%");

    const DownloadTask paused = task(TaskStatus::paused, 0, 10, 0, "ftp://h/x");
    // The flag tells whether a paused task is waiting for its turn in the queue; the task itself
    // is the same in both calls.
    EXPECT_EQ(paused.subtitleWith(true), "FTP" + sep + "10.0 B" + sep + s.subtitleWaitingQueue());
    EXPECT_EQ(paused.subtitleWith(false), "FTP" + sep + "10.0 B" + sep + s.subtitlePaused());
}

// A live recording has no size to reach: its row tells the time and size recorded so far where
// others show a percentage, from the snapshot and from every progress event, until it is a file.
TEST(TaskValues, ALiveRecordingShowsItsTimeAndSize) {
    const S s = currentS();
    const QString sep = " · ";
    TaskInfo info;
    info.id = "t";
    info.url = "http://127.0.0.1/live.m3u8";
    info.status = 2;  // paused
    info.downloadedBytes = 47'400'000;
    // The recorded time marks the task as live. 307 s are 5 minutes and 7 seconds, and 47400000 /
    // 1048576 is about 45.2 MB.
    info.recordedSecs = 307;
    const DownloadTask paused = DownloadTask::fromTaskInfo(info);
    EXPECT_TRUE(paused.isLiveRecording());
    EXPECT_TRUE(paused.reflects(info));
    EXPECT_EQ(paused.sizeText(), "45.2 MB");
    EXPECT_EQ(paused.recordingText(), "5m07s" + sep + "45.2 MB");
    EXPECT_EQ(paused.subtitle(),
              "HTTP" + sep + "5m07s" + sep + "45.2 MB" + sep + s.subtitlePaused());
    EXPECT_EQ(paused.subtitleWith(true),
              "HTTP" + sep + "5m07s" + sep + "45.2 MB" + sep + s.subtitleWaitingQueue());

    TaskProgress p = progress(1);
    p.downloadedBytes = 48'000'000;
    p.speed = 1536;
    // 3725 s are 3600 + 120 + 5, hence "1h02m05s"; minutes and seconds are padded to two digits.
    p.recordedSecs = 3725;
    const DownloadTask running = paused.applyProgress(p);
    EXPECT_EQ(running.subtitle(), "HTTP" + sep + "1h02m05s" + sep + "45.8 MB" + sep + "1.5 KB/s");
    // Nothing but the recorded time differs from the snapshot that made the task. If reflects
    // ignored it, the row would keep showing 5m07s.
    info.recordedSecs = 3725;
    EXPECT_FALSE(paused.reflects(info)) << "a snapshot with another time is applied";

    // Stopped, the recording is a finished file of its size.
    p.status = 3;
    p.totalBytes = 48'000'000;
    const DownloadTask done = running.applyProgress(p);
    // The event still carries 3725 recorded seconds, so a recorded time alone does not make a task
    // live.
    EXPECT_FALSE(done.isLiveRecording());
    EXPECT_EQ(done.subtitle(), "HTTP" + sep + "45.8 MB");
    // Any other task never reads as one.
    EXPECT_FALSE(task(TaskStatus::downloading, 10, 0).isLiveRecording());
}

TEST(TaskValues, PathsAndExtensions) {
    auto named = [](const QString& name, const QString& dir) {
        return DownloadTask(DownloadTaskFields{.id = "t",
                                               .url = "u",
                                               .fileName = name,
                                               .saveDir = dir,
                                               .status = TaskStatus::completed});
    };
    // A slash is added between folder and name just where the folder lacks one, and an empty
    // folder leaves the bare name.
    EXPECT_EQ(named("Movie.MKV", "/dl/").filePath(), "/dl/Movie.MKV");
    EXPECT_EQ(named("Movie.MKV", "").filePath(), "Movie.MKV");
    EXPECT_EQ(named("Movie.MKV", "/dl").fileExtension(), "mkv");
    EXPECT_EQ(named("Movie.MKV", "/dl").fileCategory(), FileCategory::video);
    // A name without a dot and a name ending in one both have no extension, which reads as "?".
    // Extensions are lowered in case, so "MKV" is found among the videos.
    EXPECT_EQ(named("noext", "/dl").fileExtension(), "?");
    EXPECT_EQ(named("trailing.", "/dl").fileExtension(), "?");
    EXPECT_EQ(named("a.zip", "/dl").revealFolderPath(), "/dl/a.zip");
    // With the file gone there is nothing to select in the folder, so the folder itself is
    // revealed.
    EXPECT_EQ(named("a.zip", "/dl").copyWith({.fileMissing = true}).revealFolderPath(), "/dl");
}

TEST(TaskValues, CopyWithKeepsAndClears) {
    test::FakeClock clock;
    const DownloadTask done = task(TaskStatus::downloading, 0, 10).applyProgress(progress(3));
    const DownloadTask copy = done.copyWith({.status = TaskStatus::paused});
    // Unlike applyProgress, copyWith does not derive one field from another: changing the status
    // to paused leaves the completion time in place.
    EXPECT_EQ(copy.completedAt(), done.completedAt());
    EXPECT_FALSE(copy.isSameInstance(done));
    // A field left out of the changes means keep, so clearing needs its own flag, and the flag
    // wins over a time given along with it.
    EXPECT_FALSE(done.copyWith({.completedAt = localNow(), .clearCompletedAt = true})
                     .completedAt()
                     .has_value());
}

// Tasks with equal rarely set values share them: a change to one must reach no other.
TEST(TaskValues, TasksWithEqualRareValuesStayIndependent) {
    test::FakeClock clock;
    TaskInfo info;
    info.url = "https://example.com/f.mp4";
    info.fileName = "f.mp4";
    info.checksum = "sha256:ab";
    info.referrer = "https://example.com/";
    info.id = "a";
    const DownloadTask a = DownloadTask::fromTaskInfo(info);
    // Just the id changes, so both tasks have the same checksum and referrer and may share one set
    // of rare values.
    info.id = "b";
    const DownloadTask b = DownloadTask::fromTaskInfo(info);

    // Changes rare values of a task made from "a". Writing into a shared set would make "boom" and
    // "cdn" appear in "a" and "b" as well.
    const DownloadTask changed = a.copyWith({.errorMessage = "boom", .autoRoute = "cdn"});
    EXPECT_EQ(changed.errorMessage(), "boom");
    EXPECT_EQ(changed.autoRoute(), "cdn");
    EXPECT_EQ(changed.checksum(), "sha256:ab");
    for (const DownloadTask& other : {a, b}) {
        EXPECT_EQ(other.errorMessage(), "");
        EXPECT_EQ(other.autoRoute(), "");
    }

    TaskProgress p = progress(1);
    p.errorMessage = "boom";
    p.uploadedBytes = 9;
    const DownloadTask moved = changed.applyProgress(p);
    EXPECT_EQ(moved.uploadedBytes(), 9);
    // A progress event has no route to report, so the one set through copyWith must survive while
    // uploadedBytes changes next to it.
    EXPECT_EQ(moved.autoRoute(), "cdn");
    EXPECT_EQ(changed.uploadedBytes(), 0);
    EXPECT_EQ(b.applyProgress(progress(1)).errorMessage(), "");

    // Every field survives a round trip through the plain fields.
    const DownloadTask copy(moved.fields());
    EXPECT_EQ(copy.id(), "a");
    EXPECT_EQ(copy.referrer(), "https://example.com/");
    EXPECT_EQ(copy.uploadedBytes(), 9);
    EXPECT_EQ(copy.errorMessage(), "boom");
    EXPECT_EQ(copy.createdAt(), moved.createdAt());
}

// Values kept from the file name and the link follow a renamed file.
TEST(TaskValues, CachedCategoryFollowsTheFileName) {
    test::FakeClock clock;
    DownloadTask t = task(TaskStatus::downloading, 0, 10, 0, "https://cdn.example.com/x");
    EXPECT_EQ(t.fileCategory(), FileCategory::other);  // "f.bin"
    EXPECT_EQ(t.siteKey(), "example.com");
    TaskProgress p = progress(1);
    p.fileName = "movie.mkv";
    const DownloadTask renamed = t.applyProgress(p);
    // The category is derived again from the new name, while the site comes from the link, which
    // the event does not touch.
    EXPECT_EQ(renamed.fileCategory(), FileCategory::video);
    EXPECT_EQ(renamed.siteKey(), "example.com");
    EXPECT_EQ(renamed.copyWith({.fileName = "a.mp3"}).fileCategory(), FileCategory::audio);
    // A change that leaves the name alone must keep the category worked out for "movie.mkv".
    EXPECT_EQ(renamed.copyWith({.status = TaskStatus::paused}).fileCategory(), FileCategory::video);
}

// Backs up the comparisons with currentS() above: if a lookup returned its own key or dropped its
// argument, both sides would be wrong alike and still match.
TEST(TaskValues, TextsComeFromTheLanguageTables) {
    const S s = currentS();
    EXPECT_NE(s.etaSeconds(30), s.etaSeconds(31));
    EXPECT_NE(s.statusPaused(), QStringLiteral("statusPaused"));
}
