// The about settings: the update block by state, the product rows, and the log export card's
// archive name, ".zip" rule, overwrite question and failures.
#include "base/app_version.h"
#include "base/log.h"
#include "bindings/engine_errors.h"
#include "services/update_service.h"
#include "support/fake_file_dialogs.h"
#include "support/fake_process_runner.h"
#include "support/main_window_fixture.h"
#include "support/temp_data_dir.h"
#include "widgets/kit/kit_button.h"
#include "widgets/kit/kit_overlays.h"
#include "widgets/kit/kit_select.h"
#include "widgets/kit/kit_toggles.h"
#include "widgets/settings/about_logic.h"
#include "widgets/settings/about_section.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

namespace velmora {
namespace {

TEST(AboutLogic, ArchiveNameZipSuffixAndPublishDates) {
    // Month and day are padded to two digits, so 9 February 2026 gives 20260209.
    EXPECT_EQ(logArchiveName(QDate(2026, 2, 9)), "velmora_logs_20260209.zip");
    // The suffix test is case-sensitive: "logs.ZIP" still gets ".zip" added. Another extension is
    // kept, not replaced.
    const std::pair<const char*, const char*> zips[] = {{"/t/logs", "/t/logs.zip"},
                                                        {"/t/logs.zip", "/t/logs.zip"},
                                                        {"/t/logs.ZIP", "/t/logs.ZIP.zip"},
                                                        {"/t/a.tar", "/t/a.tar.zip"}};
    for (const auto& [in, out] : zips)
        EXPECT_EQ(withZipSuffix(in), out) << in;
    // A time with an offset is converted first: 23:30 at -02:00 is 01:30 UTC on the next day.
    // Without an offset the written date stands, and text that is no date comes back unchanged.
    const std::pair<const char*, const char*> dates[] = {
        {"2025-11-03T10:00:00Z", "2025-11-03"},
        {"2025-11-03T23:30:00-02:00", "2025-11-04"},  // the UTC date
        {"2025-11-03T23:30:00", "2025-11-03"},
        {"2025-11-03", "2025-11-03"},
        {"next week", "next week"},
        {"", ""}};
    for (const auto& [in, out] : dates)
        EXPECT_EQ(formatPublishDate(in), out) << in;
}

// Runs the real settings and update services against the fixture's engine, which records what is
// sent. Replies come only when a test calls deliver(), so each state in between can be checked.
class AboutTest : public test::MainWindowTest {
protected:
    void SetUp() override {
        MainWindowTest::SetUp();
        // Clears what an earlier test logged, so that a test begins without log files unless it
        // calls writeLogs().
        LogService::resetForTests();
        settings = std::make_unique<SettingsProvider>(false);
        // The three dependencies return nothing; the tests drive the service through the engine's
        // messages instead.
        updates = std::make_unique<UpdateService>(UpdateServiceDeps{
            [] { return nullptr; }, [] { return nullptr; }, [] { return QString(); }});
        updates->start();
    }
    // Takes things down in the reverse order of SetUp, with the base fixture last because the
    // services were built on top of it.
    void TearDown() override {
        updates.reset();
        settings.reset();
        LogService::resetForTests();
        MainWindowTest::TearDown();
    }
    // Looks for a visible dialog, since a closed one may remain a child of the root for a while.
    // Returns null when none is shown.
    KitDialog* shownDialog() const {
        for (KitDialog* dialog : root()->findChildren<KitDialog*>()) {
            if (dialog->isVisible())
                return dialog;
        }
        return nullptr;
    }
    // Returns a copy of the first toast with this title, so the result stays valid when the list
    // changes later.
    std::optional<Toast> toastTitled(const QString& title) const {
        for (const auto& e : sonner->entries()) {
            if (e.toast.title == title)
                return e.toast;
        }
        return std::nullopt;
    }
    // Gives the export one log file to pack; init() has to come before the line is written.
    void writeLogs() {
        LogService::instance().init();
        logInfo("Test", "Bearer abcdefghijklmnopqrstuvwxyz0123456789 was sent");
    }

    // As a member it exists before SetUp and is removed after TearDown, so the data folder is
    // there for as long as the services run.
    test::TempDataDir data;
    std::unique_ptr<SettingsProvider> settings;
    std::unique_ptr<UpdateService> updates;
};

TEST_F(AboutTest, TheUpdateBlockFollowsTheServiceAndTheProductCardKeepsTheResult) {
    auto* about = new AboutContent(*settings, *updates, root());
    about->show();
    const S s = texts();
    EXPECT_EQ(about->actionLabels(), QStringList{s.checkUpdate()});
    EXPECT_EQ(about->productRows(), QStringList{s.currentVersion() + ": v" + appVersion()});

    click(about->actionButtons().first());
    // The request is out but unanswered, so the block stays in its checking state, with the button
    // disabled against a second request.
    EXPECT_EQ(engine->countOf<bindings::CheckForUpdate>(), 1);
    EXPECT_EQ(about->actionLabels(), QStringList{s.checking()});
    EXPECT_FALSE(about->actionButtons().first()->isEnabled());

    deliver(bindings::UpdateCheckResult{false, "0.4.7", {}, {}, 0, {}, {}});
    EXPECT_EQ(updates->status(), UpdateStatus::upToDate);
    EXPECT_EQ(about->statusText(), s.upToDate());
    EXPECT_EQ(about->actionLabels(), QStringList{s.checkUpdate()});

    click(about->actionButtons().first());
    // 52428800 bytes are 50 × 1024 × 1024, shown as "50.0 MB", and the timestamp is cut to its
    // date for the product row.
    deliver(bindings::UpdateCheckResult{
        true, "0.5.0", {}, "https://example.com/p.pkg", 52428800, "2025-11-03T10:00:00Z", {}});
    EXPECT_EQ(about->statusText(), s.newVersionFound("0.5.0"));
    EXPECT_EQ(about->actionLabels(), (QStringList{s.downloadUpdate("50.0 MB"), s.recheck()}));
    EXPECT_EQ(about->productRows(),
              (QStringList{s.currentVersion() + ": v" + appVersion(),
                           s.latestVersion() + ": v0.5.0", s.publishDate() + ": 2025-11-03"}));

    // The first button is now the download, not the check: the labels just compared fix the order
    // that this click relies on.
    click(about->actionButtons().first());
    EXPECT_EQ(engine->countOf<bindings::DownloadUpdate>(), 1);
    EXPECT_EQ(about->statusText(), s.downloadingUpdate());
    EXPECT_TRUE(about->actionLabels().isEmpty());
    // A plain error text is shown as it came, in contrast to the coded error at the end of this
    // test.
    deliver(bindings::UpdateDownloadProgress{{}, 0, 0, 0, 2, {}, "disk full", 0, 0});
    EXPECT_EQ(about->statusText(), "disk full");
    // The result keeps its address: the block offers the ordinary task as well.
    EXPECT_EQ(about->actionLabels(), (QStringList{s.checkUpdate(), s.updateFallbackToTask()}));
    // The failed download does not discard the check result, so the version and date rows stay.
    EXPECT_EQ(about->productRows().size(), 3);

    // The engine's coded reasons show in the user's language.
    click(about->actionButtons().first());
    // The coded error carries an English text too, but the status has to show the translation
    // chosen by its code.
    deliver(bindings::UpdateCheckResult{
        false,
        {},
        {},
        {},
        0,
        {},
        bindings::codedError(u"update_not_configured", {}, "No update source is configured")});
    EXPECT_EQ(about->statusText(), s.engineErrUpdateNotConfigured());
}

TEST_F(AboutTest, SwitchAndChannelWriteTheirKeys) {
    auto* about = new AboutContent(*settings, *updates, root());
    // Sets a channel that the select does not offer, as a hand-edited configuration might.
    settings->setUpdateChannel("nightly");
    EXPECT_EQ(about->channelSelect()->value(), "stable");  // unknown values show as stable
    about->channelSelect()->choose(1);
    EXPECT_EQ(settings->updateChannel(), "frontier");
    // Automatic checking is on by default, so one click turns it off.
    click(about->autoCheckSwitch());
    EXPECT_FALSE(settings->autoCheckUpdate());
    QStringList keys;
    for (const auto& save : engine->sentOf<bindings::SaveConfig>())
        keys << save.key + "=" + save.value;
    // Looks for the pair anywhere in the list, since the "nightly" set above may have been saved
    // as well.
    EXPECT_TRUE(keys.contains("update_channel=frontier"));
    EXPECT_TRUE(keys.contains("auto_check_update=false"));
}

TEST_F(AboutTest, WithoutLogsTheCardSaysSoAndWritesNothing) {
    test::FakeFileDialogs dialogs;
    const QString target = data.root() + "/out.zip";
    // The fake dialog answers with this path at once, so no real file picker opens.
    dialogs.answer = {target};
    // The suggested archive name takes its date from this clock, which makes it predictable.
    clock->setNow(QDateTime(QDate(2026, 2, 9), QTime(12, 0)));
    auto* card = new LogExportCard(*settings, root());
    const S s = texts();
    EXPECT_EQ(card->infoText(), s.logExportInfo(0, "0 B"));
    card->exportLogs();
    EXPECT_EQ(dialogs.lastSuggestedName, "velmora_logs_20260209.zip");
    // With nothing to pack, the export stops after the picker has answered: the user gets a toast,
    // no file is made and the card is free again.
    EXPECT_TRUE(toastTitled(s.logExportEmpty()));
    EXPECT_FALSE(QFile::exists(target));
    EXPECT_FALSE(card->isExporting());
}

TEST_F(AboutTest, AnAppendedZipThatExistsIsReplacedOnlyWhenConfirmed) {
    writeLogs();
    test::FakeFileDialogs dialogs;
    // The picker is given "mylogs", but the card writes "mylogs.zip". The picker could not ask
    // about that second name, so the card has to.
    const QString chosen = data.root() + "/mylogs";
    QFile old(chosen + ".zip");
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write("old archive");
    old.close();
    dialogs.answer = {chosen};
    auto* card = new LogExportCard(*settings, root());
    card->show();
    const S s = texts();

    card->exportLogs();
    test::spinEventLoop();
    auto* layer = OverlayLayer::find(root());
    ASSERT_TRUE(shownDialog());
    // The export counts as running while the question is open, which keeps the button from
    // starting another one.
    EXPECT_TRUE(card->isExporting());
    EXPECT_FALSE(card->exportButton()->isEnabled());
    layer->closeAll();  // cancelled
    test::spinEventLoop();
    EXPECT_FALSE(card->isExporting());
    QFile kept(chosen + ".zip");
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    // Cancelling must leave the old archive byte for byte as it was.
    EXPECT_EQ(kept.readAll(), "old archive");
    kept.close();

    card->exportLogs();
    test::spinEventLoop();
    KitDialog* dialog = shownDialog();
    ASSERT_TRUE(dialog);
    QList<KitButton*> buttons = dialog->findChildren<KitButton*>();
    ASSERT_EQ(buttons.size(), 2);
    // The confirming button comes last of the two; the first would cancel.
    click(buttons.last());  // replace
    test::spinEventLoop();
    // The text for a single file may have its own wording, so either form is accepted.
    EXPECT_TRUE(toastTitled(s.logExportSuccessOne(1)) || toastTitled(s.logExportSuccess(1)));
    QFile zip(chosen + ".zip");
    ASSERT_TRUE(zip.open(QIODevice::ReadOnly));
    const QByteArray bytes = zip.readAll();
    // Zip files start with "PK", so this shows that the old text was really replaced.
    EXPECT_TRUE(bytes.startsWith("PK"));
    EXPECT_FALSE(card->isExporting());

    // A name that already ends in ".zip" was asked about by the save dialog itself.
    dialogs.answer = {chosen + ".zip"};
    card->exportLogs();
    test::spinEventLoop();
    // The file exists from the step before, so the missing question is due to the chosen name and
    // not to a free path.
    EXPECT_FALSE(shownDialog());
}

TEST_F(AboutTest, AFailedExportLeavesNoArchiveAndSaysWhy) {
    writeLogs();
    test::FakeFileDialogs dialogs;
    // No folder to write into: the archive cannot be made, and nothing is left behind.
    const QString target = data.root() + "/missing/logs.zip";
    dialogs.answer = {target};
    auto* card = new LogExportCard(*settings, root());
    card->exportLogs();
    const std::optional<Toast> toast = toastTitled(texts().logExportFailed());
    ASSERT_TRUE(toast);
    EXPECT_EQ(toast->variant, ToastVariant::destructive);
    EXPECT_FALSE(QFileInfo::exists(target));
    EXPECT_FALSE(card->isExporting());

    // The archive is written in full and then cannot take the target's place (a folder holds the
    // name): the half-way file goes too.
    const QString folder = data.root() + "/busy";
    // A folder with something in it cannot be replaced by a file of the same name, which makes the
    // very last step of the export fail.
    QDir().mkpath(folder + "/logs.zip/inner");
    dialogs.answer = {folder + "/logs.zip"};
    card->exportLogs();
    // Hidden entries are listed too, so a leftover temporary file with a dot name would be
    // noticed.
    EXPECT_EQ(QDir(folder).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::Hidden),
              QStringList{"logs.zip"});
    EXPECT_TRUE(QFileInfo(folder + "/logs.zip").isDir());
    EXPECT_FALSE(card->isExporting());

    // A picker failure ends the export with the same toast.
    dialogs.error = [] { throw std::runtime_error("no portal"); };
    // The exception has to be caught inside the export, and the card must still become free for
    // another try.
    card->exportLogs();
    EXPECT_FALSE(card->isExporting());
}

TEST_F(AboutTest, TheCapSelectWritesItsKeyAndShowsAForeignValue) {
    auto* card = new LogExportCard(*settings, root());
    card->capSelect()->choose(0);
    EXPECT_EQ(settings->logMaxSizeMb(), 5);
    // 15 stands for a value that is not among the choices, as the engine might load it. The select
    // has to show it rather than jump to a listed size.
    deliver(bindings::ConfigLoaded{{{"log_max_size_mb", "15"}}});
    EXPECT_EQ(settings->logMaxSizeMb(), 15);
    EXPECT_EQ(card->capSelect()->value().toInt(), 15);

    // Records program starts instead of running them, so no folder window opens during the test.
    test::FakeProcessRunner runner;
    card->openLogDir();
    ASSERT_EQ(runner.starts.size(), 1u);
    EXPECT_EQ(runner.starts[0].program, "open");
    // The path is passed as one argument, so spaces in it need no quoting.
    EXPECT_EQ(runner.starts[0].arguments, QStringList{LogService::instance().logDirPath()});
}

}  // namespace
}  // namespace velmora
