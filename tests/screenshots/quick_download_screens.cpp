// The main window's quick download dialog: one link with its size and type, three links, the
// advanced part open and a page resolve under way, light and dark, in English and Chinese.
#include "i18n/i18n_instance.h"
#include "models/settings_provider.h"
#include "new_download/new_download_fixture.h"
#include "shots.h"
#include "support/main_window_fixture.h"
#include "widgets/kit/kit_text_area.h"
#include "widgets/quick_download/quick_download_dialog.h"
#include "widgets/quick_download/quick_download_form.h"

#include <QPlainTextEdit>

#include <gtest/gtest.h>

namespace velmora::test {
namespace {

// Takes four pictures of the quick download dialog in each of three looks: one link, several
// links, the advanced part open and a resolve in progress. Each dialog gets its request as a
// struct and a pointer to one shared FakeHandoffs, which stands in for the engine side. The
// dialogs are opened, drawn and closed one after the other, and their deferred deletions are
// worked off at the end of each look.
class QuickDownloadShots : public MainWindowTest {};

TEST_F(QuickDownloadShots, Screenshots) {
    SettingsProvider settings(false);
    // The same folder as the saveDir of the requests below, so the default and the request agree.
    settings.applyLoadedConfig({bindings::ConfigEntry{"default_save_dir", "/home/ann/Downloads"}});
    root()->show();
    const struct {
        const char* name;
        bool dark;
        const char* lang;
    } looks[] = {{"light", false, "en"}, {"dark", true, "en"}, {"light_zh", false, "zh"}};
    // Outlives every dialog (a closing dialog cancels its resolve there).
    FakeHandoffs handoffs;
    // Set before the first dialog opens and kept for all looks, because they share this one
    // object.
    handoffs.resolveApplies = true;
    for (const auto& look : looks) {
        I18nInstance::main().setCurrent(QString::fromLatin1(look.lang));
        window->setDark(look.dark);
        const QString suffix = QString::fromLatin1(look.name) + QStringLiteral(".png");
        // The names passed in end with an underscore and the suffix starts with the look, so
        // "quick_dialog_one_" becomes quick_dialog_one_light.png. The event loop runs first to let
        // the dialog settle.
        auto shot = [&](const QString& name) {
            spinEventLoop();
            EXPECT_TRUE(shots::renderToPng(root(), shots::path(name + suffix)));
        };
        // Uses the layer without a null check, so call it only after a dialog has been shown on
        // root().
        auto closeAll = [&] {
            OverlayLayer::find(root())->closeAll();
            spinEventLoop();
        };

        // Sets the size at the start of each look, so the pictures don't depend on what ran
        // before.
        root()->resize(1280, 800);
        showQuickDownloadDialog(root(),
                                {.url = QStringLiteral("https://cdn.example.com/releases/"
                                                       "velmora-2.4.1-x86_64.AppImage"),
                                 .fileName = QStringLiteral("velmora-2.4.1-x86_64.AppImage"),
                                 .fileSize = 187'432'960,
                                 .mimeType = QStringLiteral("application/octet-stream"),
                                 .saveDir = QStringLiteral("/home/ann/Downloads")},
                                {.handoffs = &handoffs});
        shot(QStringLiteral("quick_dialog_one_"));
        closeAll();

        // Four lines but three links: the indented " out=second.zip" is an option of the link
        // above it and gives two.zip another file name.
        auto* three = showQuickDownloadDialog(
            root(),
            {.url = QStringLiteral("https://a.example/one.zip\nhttps://a.example/two.zip\n"
                                   " out=second.zip\nftp://files.example/three.iso"),
             .saveDir = QStringLiteral("/home/ann/Downloads")},
            {.handoffs = &handoffs});
        (void)three;
        shot(QStringLiteral("quick_dialog_three_"));
        closeAll();

        // The advanced part needs more height than the other pictures. The size goes back to 800
        // once this dialog is closed.
        root()->resize(1280, 1500);
        auto* advanced =
            showQuickDownloadDialog(root(),
                                    {.url = QStringLiteral("https://a.example/report.pdf"),
                                     .fileSize = 52'000,
                                     .mimeType = QStringLiteral("application/pdf"),
                                     .saveDir = QStringLiteral("/home/ann/Downloads")},
                                    {.handoffs = &handoffs});
        // Goes through the form's state instead of clicks. The header row is added after
        // expanding, so the picture shows an open section with a row in it.
        advanced->form()->state().setAdvancedExpanded(true);
        advanced->form()->state().addHeaderRow();
        shot(QStringLiteral("quick_dialog_advanced_"));
        closeAll();
        root()->resize(1280, 800);

        auto* resolving =
            showQuickDownloadDialog(root(),
                                    {.url = QStringLiteral("https://media.example/watch/42"),
                                     .saveDir = QStringLiteral("/home/ann/Downloads")},
                                    {.handoffs = &handoffs});
        // Lets the dialog finish opening before the download is started on it.
        spinEventLoop();
        // Starts the resolve of a page link. Nothing here answers it, so the picture catches the
        // dialog while it waits, and closeAll() then closes it with the resolve still open.
        resolving->form()->state().startDownload();
        shot(QStringLiteral("quick_dialog_resolving_"));
        closeAll();
        // Qt does not handle deferred deletes in a plain processEvents() call, so they are sent
        // explicitly. Widgets closed with deleteLater() are thus gone before the next look starts,
        // and while handoffs still exists.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    // Puts the shared language back to English for tests that run later.
    I18nInstance::main().setCurrent(QStringLiteral("en"));
    window->setDark(false);
}

}  // namespace
}  // namespace velmora::test
