// The feedback, changelog, update-failure and no-application dialogs and the diagnostics view in
// both themes.
#include "app/app_root.h"
#include "i18n/i18n_instance.h"
#include "models/settings_provider.h"
#include "shots.h"
#include "support/fake_clock.h"
#include "support/fake_engine.h"
#include "support/themed_window.h"
#include "widgets/changelog/changelog_dialog.h"
#include "widgets/common/no_file_handler_dialog.h"
#include "widgets/common/velm_sonner.h"
#include "widgets/diagnostics/diagnostics_view.h"
#include "widgets/feedback/feedback_dialog.h"
#include "widgets/feedback/feedback_form.h"

#include <gtest/gtest.h>

#include <QVBoxLayout>

namespace velmora {
namespace {

class AppDialogShots : public test::BridgeTest {
protected:
    static QString path(const QString& name, bool dark) {
        return shots::path(QStringLiteral("%1_%2.png")
                               .arg(name, dark ? QStringLiteral("dark") : QStringLiteral("light")));
    }
    test::FakeClock clock{QDateTime(QDate(2025, 4, 20), QTime(9, 5, 3), Qt::UTC)};
};

TEST_F(AppDialogShots, Feedback) {
    for (bool dark : {false, true}) {
        test::ThemedWindow window(dark, 1.0, QSize(760, 900));
        auto* form = new FeedbackForm(
            [](const FeedbackRequest&, std::function<void(const FeedbackResult&)> done) {
                done({false, QStringLiteral("rate_limited"), std::nullopt});
            },
            [] { return QString(); });
        showFeedbackDialog(window.root(), form);
        EXPECT_TRUE(shots::renderToPng(window.root(), path(QStringLiteral("feedback_idle"), dark)));
        form->setType(FeedbackType::bug);
        form->setTitle(QStringLiteral("Downloads stop at 99 %"));
        form->setDescription(QStringLiteral("Every large file stops shortly before the end."));
        form->submit();
        EXPECT_TRUE(
            shots::renderToPng(window.root(), path(QStringLiteral("feedback_error"), dark)));
    }
}

TEST_F(AppDialogShots, UpdateFailure) {
    for (bool dark : {false, true}) {
        test::ThemedWindow window(dark, 1.0, QSize(900, 560));
        showUpdateFailureDialog(window.root(), QStringLiteral("Copying the new version failed."));
        EXPECT_TRUE(
            shots::renderToPng(window.root(), path(QStringLiteral("update_failure_dialog"), dark)));
    }
}

TEST_F(AppDialogShots, NoFileHandler) {
    test::useEnglishTexts();
    for (const char* lang : {"en", "zh"}) {
        I18nInstance::main().setCurrent(QString::fromLatin1(lang));
        for (bool dark : {false, true}) {
            test::ThemedWindow window(dark, 1.0, QSize(760, 420));
            showNoFileHandlerDialog(window.root(), QStringLiteral("/data/downloads/notes.xyz"),
                                    QStringLiteral("unknown type"), [] {});
            EXPECT_TRUE(shots::renderToPng(
                window.root(),
                path(QStringLiteral("no_file_handler_") + QString::fromLatin1(lang), dark)));
        }
    }
    I18nInstance::main().setCurrent(QStringLiteral("en"));
}

TEST_F(AppDialogShots, Changelog) {
    const QList<ChangelogRelease> releases = {
        {QStringLiteral("v0.5.0"), QStringLiteral("0.5.0"), QStringLiteral("2025-04-18T10:00:00Z"),
         QStringLiteral("<!-- velmora:lang:zh -->\n## 新功能\n- 中文\n<!-- velmora:lang:en -->\n"
                        "## New\n- **Faster** resume after a crash\n- Queue schedules keep "
                        "their days when you edit them, even with a long list of other changes "
                        "that wraps\n1. Open `Settings`\n2. Pick a theme\n### Fixes\nA plain "
                        "paragraph line.")},
        {QStringLiteral("v0.4.9"), QStringLiteral("0.4.9"), QStringLiteral("2025-02-01T08:00:00Z"),
         QStringLiteral("- Smaller fixes")},
    };
    for (bool dark : {false, true}) {
        test::ThemedWindow window(dark, 1.0, QSize(760, 720));
        showUpdateChangelogDialog(window.root(), QStringLiteral("0.5.0"), {}, {}, releases);
        EXPECT_TRUE(shots::renderToPng(window.root(), path(QStringLiteral("changelog"), dark)));
    }
}

TEST_F(AppDialogShots, Diagnostics) {
    SettingsProvider::resetForTests();
    for (bool dark : {false, true}) {
        SettingsProvider settings(false);
        test::ThemedWindow window(dark, 1.0, QSize(760, 820));
        new VelmSonner(window.root());
        auto* layout = new QVBoxLayout(window.root());
        layout->setContentsMargins(24, 24, 24, 24);
        auto* view = new DoctorReportView(&settings, window.root());
        layout->addWidget(view);
        EXPECT_TRUE(
            shots::renderToPng(window.root(), path(QStringLiteral("doctor_running"), dark)));
        bindings::signalStream<bindings::DiagnosticsReport>().add({bindings::DiagnosticsReport{
            {{QStringLiteral("nmh_binary"), {}, QStringLiteral("ok"), {}, {}},
             {QStringLiteral("nmh_manifest"),
              {},
              QStringLiteral("warn"),
              QStringLiteral("manifest missing\n~/.mozilla/native-messaging-hosts"),
              QStringLiteral("reregister_nmh")},
             {QStringLiteral("url_protocol"),
              QStringLiteral("magnet"),
              QStringLiteral("error"),
              {},
              QStringLiteral("protocol_claimed")},
             {QStringLiteral("log_dir"),
              {},
              QStringLiteral("ok"),
              QStringLiteral("/data/logs"),
              {}}},
            {QStringLiteral("os: Debian 12"), QStringLiteral("app: 0.4.7"),
             QStringLiteral("engine: stand-in")},
            QStringLiteral("12:00:01 relay started\n12:00:02 connected")}});
        bindings::Microtasks::flush();
        clock.advance(600);
        view->state().trigger(
            *doctorRowAction(S::of(QStringLiteral("en")), {QStringLiteral("url_protocol"),
                                                           QStringLiteral("magnet"),
                                                           QStringLiteral("error"),
                                                           {},
                                                           {}}));
        clock.advance(200);  // the report block's fade-in
        EXPECT_TRUE(shots::renderToPng(window.root(), path(QStringLiteral("doctor_report"), dark)));
        clock.advance(1000);
    }
}

}  // namespace
}  // namespace velmora
