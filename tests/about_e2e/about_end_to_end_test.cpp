// The about section offscreen with the engine library loaded as the application loads it: a
// check for updates without an update source says so, and the log export writes a ZIP with
// masked text.
#include "base/log.h"
#include "bindings/bridge.h"
#include "i18n/i18n_instance.h"
#include "models/settings_provider.h"
#include "services/update_service.h"
#include "support/engine_library_session.h"
#include "support/fake_file_dialogs.h"
#include "support/scoped_env.h"
#include "support/temp_data_dir.h"
#include "support/themed_window.h"
#include "support/wait_until.h"
#include "widgets/common/velm_sonner.h"
#include "widgets/kit/kit_button.h"
#include "widgets/settings/about_section.h"

#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

namespace velmora::test {
namespace {

// Each step needs the ones before it: HOME and the data folder are set up before the engine starts
// and the log service is initialised, and the log line is written before the export.
TEST(AboutEndToEnd, ACheckWithoutAnUpdateSourceSaysSoAndTheLogsExportMasked) {
    QTemporaryDir home;
    ScopedEnv homeEnv("HOME", home.path().toStdString());
    TempDataDir data;
    useEnglishTexts();
    LogService::resetForTests();
    startEngineLibrary();

    LogService::instance().init();
    // Plants a credential in the log, so that the export has something to mask.
    logInfo(QStringLiteral("Test"), QStringLiteral("Authorization: Basic dXNlcjpwYXNz"));

    ThemedWindow window(false, 1.0, QSize(1100, 900));
    new VelmSonner(window.root());
    SettingsProvider settings(false);
    // The first callback refers to settings, which is declared earlier and therefore outlives the
    // service.
    UpdateService updates(UpdateServiceDeps{[&settings] { return &settings; },
                                            [] { return nullptr; }, [] { return QString(); }});
    updates.start();
    auto* about = new AboutContent(settings, updates, window.root());
    about->resize(900, 900);
    window.root()->show();

    const S s = I18nInstance::main().currentS();
    ASSERT_FALSE(about->actionButtons().isEmpty());
    KitButton* check = about->actionButtons().first();
    QTest::mouseClick(check, Qt::LeftButton, {}, check->rect().center());
    // No update source is configured here: the engine says so, and nothing claims "up to date".
    ASSERT_TRUE(waitUntil([&] { return updates.status() == UpdateStatus::error; }, 20000));
    EXPECT_EQ(about->statusText(), QStringLiteral("No update source is configured"));
    EXPECT_NE(about->statusText(), s.upToDate());

    FakeFileDialogs dialogs;
    const QString target = data.root() + "/exported";
    // The chosen name has no suffix; the export is expected to add .zip itself.
    dialogs.answer = {target};
    about->logCard()->exportLogs();
    ASSERT_TRUE(QFile::exists(target + ".zip"));
    const QString unzip = QStandardPaths::findExecutable(QStringLiteral("unzip"));
    // Where unzip is not installed, the test checks just that the archive exists.
    if (!unzip.isEmpty()) {
        QProcess p;
        // With -p the contents go to standard output, so one read covers the whole archive without
        // unpacking it.
        p.start(unzip, {QStringLiteral("-p"), target + ".zip"});
        p.waitForFinished();
        const QByteArray text = p.readAllStandardOutput();
        // Proves that the line reached the export; without this, the next check would also pass on
        // an empty archive.
        EXPECT_TRUE(text.contains("Authorization: [REDACTED]")) << text.toStdString();
        EXPECT_FALSE(text.contains("dXNlcjpwYXNz"));
    }

    // Deleted by hand because its parent window is declared before settings and updates and would
    // destroy it after them.
    delete about;
    updates.stop();
    LogService::resetForTests();
    resetClientState();
}

}  // namespace
}  // namespace velmora::test
