// The resolved-page browser in its dialog: the root of a page, a deep folder whose breadcrumb
// folds into an ellipsis, a search, and the advanced panel open, light and dark.
#include "i18n/i18n_instance.h"
#include "shots.h"
#include "support/main_window_fixture.h"
#include "widgets/kit/kit_input.h"
#include "widgets/manifest/manifest_chrome.h"
#include "widgets/manifest/manifest_select_view.h"

#include <gtest/gtest.h>

namespace velmora::test {
namespace {

// Opens the manifest dialog on a made-up page again and again, changes the view's state in a
// different way each time, and saves a picture per case in light and in dark. samplePage() builds
// the input, the open lambda shows a dialog and finds its view, and the shot lambda renders and
// then tears the dialog down. Every open() must be followed by a shot(), or the next search for a
// view could return the old one.
class ManifestShots : public MainWindowTest {};

ManifestSelectInput samplePage() {
    ManifestSelectInput in;
    in.manifest.name = QStringLiteral("season 2");
    const QString base = QStringLiteral("https://mirror.example.org/media/season%202/");
    auto add = [&](const QString& path, const QString& name, qint64 size) {
        in.manifest.items.append({base + path + u'/' + name, name, path, size, {}});
    };
    // The number is padded to two digits, so i = 1 gives "episode 01.mkv". The sizes run from 701
    // to 712 MiB, as 734'003'200 is 700 MiB.
    for (int i = 1; i <= 12; ++i)
        add(QStringLiteral("episodes"), QStringLiteral("episode %1.mkv").arg(i, 2, 10, QChar(u'0')),
            734'003'200 + i * 1'048'576);
    // This folder lies inside "episodes", so the subtree of "episodes" holds 24 files. Sizes run
    // from 41'097 to 42'164 bytes.
    for (int i = 1; i <= 12; ++i)
        add(QStringLiteral("episodes/subtitles"),
            QStringLiteral("episode %1.en.srt").arg(i, 2, 10, QChar(u'0')), 41'000 + i * 97);
    add(QStringLiteral("extras/behind the scenes/interviews/cast/2024"),
        QStringLiteral("interview with the director.mp4"), 412'000'000);
    add(QStringLiteral("extras/behind the scenes/interviews/cast/2024"),
        QStringLiteral("notes.txt"), 0);
    add(QStringLiteral("extras"), QStringLiteral("poster.jpg"), 2'400'000);
    add(QString(), QStringLiteral("README.txt"), 1'204);
    add(QString(), QStringLiteral("checksums.sha256"), 0);
    in.sourceUrl = base;
    in.saveDir = QStringLiteral("/home/ann/Downloads");
    in.queueId = QStringLiteral("main");
    in.queues = {{.id = QStringLiteral("main"), .name = QString(), .defaultSegments = 0},
                 {.id = QStringLiteral("later"), .name = QString(), .defaultSegments = 0}};
    in.cookies = QStringLiteral("session=1");
    return in;
}

TEST_F(ManifestShots, Screenshots) {
    root()->show();
    const struct {
        const char* name;
        bool dark;
    } looks[] = {{"light", false}, {"dark", true}};
    for (const auto& look : looks) {
        window->setDark(look.dark);
        // Set on each pass, because the last case of the light pass leaves the window at 900 x
        // 480.
        root()->resize(1100, 760);
        const QString suffix = QString::fromLatin1(look.name) + QStringLiteral(".png");
        auto open = [&] {
            showManifestSelectDialog(root(), samplePage(), {});
            spinEventLoop();
            return root()->findChild<ManifestSelectView*>();
        };
        auto shot = [&](const QString& name) {
            spinEventLoop();
            EXPECT_TRUE(shots::renderToPng(root(), shots::path(name + suffix)));
            OverlayLayer::find(root())->closeAll();
            spinEventLoop();
            // Objects released with deleteLater() stay alive until this event is handled.
            // Delivering it here keeps the findChild() in open() from meeting a view that is
            // already closed.
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        };

        ManifestSelectView* v = open();
        v->state()->toggleDirSubtree(QStringLiteral("episodes"));
        v->state()->toggleFile(v->state()->items().last().id);
        shot(QStringLiteral("manifest_root_"));

        v = open();
        v->state()->navigateTo(QStringLiteral("extras/behind the scenes/interviews/cast/2024"));
        // In samplePage() the episodes and subtitles take indexes 0 to 23, so entry 24 is the
        // director interview, which lies in the folder just navigated to.
        v->state()->toggleFile(v->state()->items()[24].id);
        shot(QStringLiteral("manifest_deep_folder_"));

        v = open();
        v->toolbar()->searchField()->setText(QStringLiteral("srt"));
        // Comes after the search text, so that only the visible matches are selected; "srt" occurs
        // in the 12 subtitle names alone.
        v->state()->selectAllVisible();
        shot(QStringLiteral("manifest_search_"));

        v = open();
        v->state()->toggleAdvancedOpen();
        v->state()->addHeaderRow();
        // Rows are addressed by index, so one is added before row 0 is filled.
        v->state()->setHeader(0, {QStringLiteral("Authorization"), QStringLiteral("Bearer …")});
        shot(QStringLiteral("manifest_advanced_"));

        // A short window: the dialog keeps inside it and the list gives up the height.
        root()->resize(900, 480);
        open();
        shot(QStringLiteral("manifest_short_window_"));
    }
}

}  // namespace
}  // namespace velmora::test
