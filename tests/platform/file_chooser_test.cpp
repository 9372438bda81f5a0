/*
 * Checks the folder that file choosers start in and the language of Qt's own texts. Both depend on
 * process-wide state, namely the working directory, the settings singleton and the installed
 * translators, so the fixture resets the settings around each test and the tests undo the rest
 * themselves.
 */
#include "models/settings_provider.h"
#include "platform/file_dialogs.h"
#include "platform/qt_translations.h"
#include "support/fake_clock.h"
#include "support/fake_engine.h"

#include <QCoreApplication>
#include <QDir>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace velmora {
namespace {

class FileChooserTest : public test::BridgeTest {
protected:
    void SetUp() override {
        BridgeTest::SetUp();
        SettingsProvider::resetForTests();
    }
    void TearDown() override {
        SettingsProvider::resetForTests();
        BridgeTest::TearDown();
    }
    test::FakeClock clock;
};

// Choosers open in the download folder, never in the folder the process was started from.
TEST_F(FileChooserTest, ChoosersStartInTheDownloadFolder) {
    QTemporaryDir folder;
    // The working directory belongs to the whole process. It is put back at the end, before the
    // temporary folder is removed.
    const QString saved = QDir::currentPath();
    QDir::setCurrent(folder.path());
    // The expected fallback is worked out on the machine running the test: the system's download
    // folder if it exists, otherwise the home folder.
    const QString fallback = [] {
        const QString d = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
        return QDir(d).exists() ? d : QDir::homePath();
    }();
    EXPECT_EQ(defaultDialogFolder(), fallback) << "no settings yet";

    SettingsProvider settings(false);
    settings.setRememberLastSaveDir(true);
    // This subfolder is never created, so a remembered path that no longer exists must give the
    // fallback.
    settings.recordLastSaveDir(folder.path() + QStringLiteral("/gone"));
    EXPECT_EQ(defaultDialogFolder(), fallback) << "a folder that is not there";
    settings.recordLastSaveDir(folder.path());
    EXPECT_EQ(defaultDialogFolder(), folder.path());
    QDir::setCurrent(saved);
}

// Qt's own texts (the file dialog's, the standard buttons') follow the interface's language.
TEST_F(FileChooserTest, QtTextsFollowTheInterfaceLanguage) {
    const QString cancel = QStringLiteral("Cancel");
    const auto qtCancel = [&] { return QCoreApplication::translate("QPlatformTheme", "Cancel"); };
    // From Debian's qt6-translations-l10n, which the setup installs.
    ASSERT_TRUE(applyQtTranslations(QStringLiteral("zh")));
    EXPECT_EQ(qtCancel(), QStringLiteral("取消"));
    // False means that no translation is in use, and the Chinese one from the step before must be
    // gone as well. An unknown language behaves the same way.
    EXPECT_FALSE(applyQtTranslations(QStringLiteral("en")));
    EXPECT_EQ(qtCancel(), cancel) << "back to English, nothing left installed";
    EXPECT_FALSE(applyQtTranslations(QStringLiteral("xx")));
    EXPECT_EQ(qtCancel(), cancel);
}

}  // namespace
}  // namespace velmora
