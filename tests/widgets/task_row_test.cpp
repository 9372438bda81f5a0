/*
 * Checks the logic behind a task list row: tap timing, subtitle and badges, hover buttons, context
 * menu and error texts. No widget is built: a test makes a task with task(), passes it to a helper
 * together with the texts or facts it needs, and compares what comes back. The fixture selects the
 * English texts, and its menu() and cluster() cut the results down to their actions, so that a
 * list can be compared in order. Tests about labels, colours, tooltips or dividers call the
 * helpers directly.
 */
#include "support/themed_window.h"
#include "widgets/task_list/task_list_item.h"

#include "i18n/locale_provider.h"

#include <gtest/gtest.h>

namespace velmora {
namespace {

// Fills in id, URL and file name where the caller left them empty, so a test names just the fields
// it is about. The save folder and the status are overwritten in any case: setting them in f has
// no effect.
DownloadTask task(TaskStatus status, DownloadTaskFields f = {}) {
    f.id = f.id.isEmpty() ? QStringLiteral("t1") : f.id;
    if (f.url.isEmpty())
        f.url = QStringLiteral("https://example.com/file.zip");
    if (f.fileName.isEmpty())
        f.fileName = QStringLiteral("file.zip");
    f.saveDir = QStringLiteral("/tmp/none");
    f.status = status;
    return DownloadTask(std::move(f));
}

class TaskRowTest : public ::testing::Test {
protected:
    void SetUp() override { test::useEnglishTexts(); }
    S s = currentS();

    // Keeps the order of the entries but drops labels, colours and dividers.
    QList<TaskMenuAction> menu(const DownloadTask& t, TaskMenuFacts facts = {}) {
        QList<TaskMenuAction> out;
        for (const auto& e : buildTaskContextMenu(t, s, facts).entries)
            out << e.action;
        return out;
    }
    QList<TaskAction> cluster(const DownloadTask& t) {
        QList<TaskAction> out;
        for (const auto& a : taskHoverActions(t, s))
            out << a.action;
        return out;
    }
};

TEST(TapTimer, DoubleTapsNeedLessThan280Ms) {
    using K = TapTimer::Kind;
    TapTimer a;
    EXPECT_EQ(a.tap(1000), K::single);
    // 279 ms after the first tap still pairs with it; in the next case 280 ms does not, so the
    // limit itself is excluded.
    EXPECT_EQ(a.tap(1279), K::doubleTap);
    TapTimer b;
    EXPECT_EQ(b.tap(1000), K::single);
    EXPECT_EQ(b.tap(1280), K::single);
    TapTimer c;
    // A tap at time 0 must count as a real earlier tap, or the one at 100 would be single. The tap
    // at 200 is just 100 ms after the second, yet single: a double tap uses up both of its taps,
    // so three quick taps do not give two doubles.
    EXPECT_EQ(c.tap(0), K::single);
    EXPECT_EQ(c.tap(100), K::doubleTap);
    EXPECT_EQ(c.tap(200), K::single);
}

TEST_F(TaskRowTest, SubtitleLosesTheProtocolPrefixOnlyWithBadges) {
    const DownloadTask t = task(TaskStatus::paused, {.totalBytes = 2048});
    const QString full = t.subtitleWith(false);
    ASSERT_TRUE(full.startsWith("HTTP · "));
    EXPECT_EQ(taskRowSubtitle(t, false), full);
    // The prefix "HTTP · " is 7 characters long, and the assertion above makes sure it is there
    // before it is cut off.
    EXPECT_EQ(taskRowSubtitle(t, true), full.mid(7));
    EXPECT_EQ(taskProtocolBadge(t), "HTTP");
    EXPECT_EQ(taskProtocolBadge(task(TaskStatus::paused, {.url = "magnet:?xt=urn:btih:abc"})),
              "BT");
}

TEST_F(TaskRowTest, DeviceBadgeOnlyWhileOtherDevicesExist) {
    AccountDevices devices{{{"me", "Laptop", "macos", true}, {"d2", "Phone", "ios", false}}, true};
    auto local = taskDeviceBadge(task(TaskStatus::paused), s, devices);
    ASSERT_TRUE(local);
    // A task without a device id counts as local and gets the general "this device" text, not the
    // listed name "Laptop".
    EXPECT_EQ(local->label, s.thisDevice().toUpper());
    EXPECT_EQ(local->icon, Icon("monitor"));
    auto phone = taskDeviceBadge(task(TaskStatus::paused, {.deviceId = "d2"}), s, devices);
    EXPECT_EQ(phone->label, "PHONE");
    EXPECT_EQ(phone->icon, Icon("smartphone"));
    // An id that is not in the list still gets a badge, with the id itself in capitals as its
    // label.
    auto unknown = taskDeviceBadge(task(TaskStatus::paused, {.deviceId = "zz9"}), s, devices);
    EXPECT_EQ(unknown->label, "ZZ9");
    // The list still holds two devices, so it is this flag and not the length of the list that
    // removes the badge.
    devices.hasRemoteDevices = false;
    EXPECT_FALSE(taskDeviceBadge(task(TaskStatus::paused), s, devices));
}

TEST_F(TaskRowTest, HoverClusterByStatus) {
    using A = TaskAction;
    EXPECT_EQ(cluster(task(TaskStatus::downloading)), (QList<A>{A::pause, A::openFolder, A::more}));
    EXPECT_EQ(cluster(task(TaskStatus::error)), (QList<A>{A::resume, A::openFolder, A::more}));
    EXPECT_EQ(cluster(task(TaskStatus::completed)),
              (QList<A>{A::openFile, A::openFolder, A::more}));
    // A missing file takes away opening the file, while its folder can still be opened.
    EXPECT_EQ(cluster(task(TaskStatus::completed, {.fileMissing = true})),
              (QList<A>{A::openFolder, A::more}));
    // Seeding adds a button in front of the completed set: pause while queued, resume once the
    // ratio limit has stopped it.
    EXPECT_EQ(cluster(task(TaskStatus::completed, {.seedingStatus = SeedingStatus::queued})),
              (QList<A>{A::pause, A::openFile, A::openFolder, A::more}));
    const auto stopped = taskHoverActions(
        task(TaskStatus::completed, {.seedingStatus = SeedingStatus::ratioReached}), s);
    EXPECT_EQ(stopped[0].action, A::resume);
    EXPECT_EQ(stopped[0].tooltip, s.resume());
    EXPECT_EQ(cluster(task(TaskStatus::canceled)), (QList<A>{A::openFolder, A::more}));
}

TEST_F(TaskRowTest, ContextMenuItemsPerState) {
    using M = TaskMenuAction;
    // The end of the menu for an HTTP task that is not running. Lists compare by position, so the
    // order here is part of what is tested.
    const QList<M> tail{M::openFolder, M::rename,     M::redownload,
                        M::copyUrl,    M::deleteTask, M::deleteTaskAndFile};
    // A failed plugin task: resume, ignore, boost, threads.
    const auto plugin = task(TaskStatus::error, {.errorMessage = "[插件] hook failed"});
    EXPECT_EQ(menu(plugin).mid(0, 4),
              (QList<M>{M::resume, M::ignorePluginRetry, M::boost, M::editThreads}));
    // Same status, other message: the error text alone decides whether the plugin entry appears.
    EXPECT_FALSE(
        menu(task(TaskStatus::error, {.errorMessage = "timeout"})).contains(M::ignorePluginRetry));
    // A canceled HTTP task starts with boost and threads, and offers rename and download again.
    EXPECT_EQ(menu(task(TaskStatus::canceled)), (QList<M>{M::boost, M::editThreads} + tail));
    // BitTorrent never offers rename or download again, nor threads.
    const auto bt = menu(task(TaskStatus::paused, {.url = "magnet:?xt=urn:btih:abc"}));
    EXPECT_FALSE(bt.contains(M::rename));
    EXPECT_FALSE(bt.contains(M::redownload));
    EXPECT_FALSE(bt.contains(M::editThreads));
    // ED2K renames and downloads again; threads only for HTTP and FTP.
    const auto ed2k = menu(task(TaskStatus::paused, {.url = "ed2k://|file|a|1|x|/"}));
    EXPECT_TRUE(ed2k.contains(M::rename));
    EXPECT_TRUE(ed2k.contains(M::redownload));
    EXPECT_FALSE(ed2k.contains(M::editThreads));
    // Downloading: no rename, no download again.
    const auto dl = menu(task(TaskStatus::downloading));
    EXPECT_EQ(dl.first(), M::pause);
    EXPECT_FALSE(dl.contains(M::rename));
    EXPECT_FALSE(dl.contains(M::redownload));
    // Completed with stopped seeding offers the seeding resume; copy follows the path on disk.
    const auto seeded = task(TaskStatus::completed, {.url = "magnet:?xt=urn:btih:abc",
                                                     .seedingStatus = SeedingStatus::timeReached});
    EXPECT_EQ(menu(seeded).first(), M::seedingResume);
    // The kind of path comes in as a fact from the caller. With a file there, opening it and
    // copying its path join the menu, and the seeding entry stays first.
    EXPECT_EQ(menu(seeded, {.pathKind = TaskMenuFacts::PathKind::file}).mid(0, 5),
              (QList<M>{M::seedingResume, M::openFile, M::openFolder, M::copyPath, M::copyUrl}));
    // A completed task whose file is missing: no open, no copy, and no state item.
    const auto missing = menu(task(TaskStatus::completed, {.fileMissing = true}));
    EXPECT_EQ(missing.first(), M::openFolder);
    EXPECT_FALSE(missing.contains(M::copyPath));
    EXPECT_TRUE(menu(task(TaskStatus::paused), {.canMoveToQueue = true}).contains(M::moveToQueue));
    EXPECT_FALSE(menu(task(TaskStatus::paused)).contains(M::moveToQueue));
}

TEST_F(TaskRowTest, ContextMenuDividersAndLabels) {
    auto m = buildTaskContextMenu(task(TaskStatus::paused), s, {.isBoosted = true});
    // [resume, cancel boost, threads] | [folder, rename, redownload] | [copy url] | [delete x2]
    EXPECT_EQ(m.dividerAfter, (QSet<int>{2, 5, 6}));
    EXPECT_EQ(m.entries[1].label, s.cancelBoost());
    // An entry without a colour of its own holds no value, which differs from holding a default
    // colour.
    EXPECT_FALSE(m.entries[1].color.has_value());
    m = buildTaskContextMenu(task(TaskStatus::paused), s, {});
    EXPECT_EQ(m.entries[1].label, s.boostDownload());
    EXPECT_EQ(m.entries[1].color, QColor::fromRgba(0xFFF59E0B));
    EXPECT_EQ(m.entries.last().color, QColor::fromRgba(0xFFEF4444));
    // A completed task without seeding has an empty first group and so no leading divider.
    m = buildTaskContextMenu(task(TaskStatus::completed, {.fileMissing = true}), s, {});
    EXPECT_EQ(m.entries[0].action, TaskMenuAction::openFolder);
    // Taking a group's end as the entry count minus one would give 0 - 1 = -1 for the empty first
    // group.
    EXPECT_FALSE(m.dividerAfter.contains(-1));
}

TEST_F(TaskRowTest, CopyAndRenameErrorTexts) {
    EXPECT_EQ(copyPathErrorText(s, "not_found"), s.copyFileErrNotFound());
    EXPECT_EQ(copyPathErrorText(s, "no_tool"), s.copyFileErrNoTool());
    EXPECT_EQ(copyPathErrorText(s, "unsupported"), s.copyFileErrUnsupported());
    // Unknown codes are handled differently: copying falls back to a general failure text, while
    // renaming shows the code unchanged.
    EXPECT_EQ(copyPathErrorText(s, "weird"), s.copyFileFailed());
    EXPECT_EQ(renameErrorText(s, "task-active"), s.renameErrTaskActive());
    EXPECT_EQ(renameErrorText(s, "target-exists"), s.renameErrTargetExists());
    EXPECT_EQ(renameErrorText(s, "disk-on-fire"), "disk-on-fire");
}

}  // namespace
}  // namespace velmora
