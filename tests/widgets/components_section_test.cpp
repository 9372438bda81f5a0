// The components tab: status, versions, installs and removals as the engine reports them.
#include "widgets/settings/components_section.h"
#include "support/main_window_fixture.h"
#include "widgets/kit/kit_button.h"
#include "widgets/kit/kit_input.h"
#include "widgets/kit/kit_overlays.h"
#include "widgets/kit/kit_select.h"
#include "widgets/settings/components_logic.h"
#include "widgets/settings/section_parts.h"

#include <gtest/gtest.h>

namespace velmora {
namespace {

using namespace bindings;

TEST(ComponentsLogic, ProgressTextsAndResultToasts) {
    const S s = test::englishTexts();
    const struct {
        qint64 done, total;
        std::optional<double> fraction;
        const char* prefix;
    } progress[] = {{512, 0, std::nullopt, ""},
                    {512, -1, std::nullopt, ""},
                    {250, 1000, 0.25, "25.0%  "},
                    {2000, 1000, 1.0, "100.0%  "},
                    {0, 3, 0.0, "0.0%  "}};
    for (const auto& c : progress) {
        const ComponentProgressView view = componentProgressView(s, c.done, c.total);
        EXPECT_EQ(view.fraction, c.fraction) << c.done << "/" << c.total;
        if (c.fraction)
            EXPECT_TRUE(view.text.startsWith(c.prefix)) << view.text.toStdString();
        else
            EXPECT_TRUE(
                view.text.endsWith(QStringLiteral(" · ") + s.componentsInstallUnknownSize()))
                << view.text.toStdString();
    }

    const QString name = s.componentsYtdlpTitle();
    const struct {
        ComponentAction action;
        bool ok;
        QString title;
        ToastVariant variant;
    } toasts[] = {
        {ComponentAction::install, true, s.componentsInstallSuccess(name), ToastVariant::primary},
        {ComponentAction::none, true, s.componentsInstallSuccess(name), ToastVariant::primary},
        {ComponentAction::uninstall, true, s.componentsUninstallSuccess(name),
         ToastVariant::primary},
        {ComponentAction::install, false, s.componentsInstallFailed("boom"),
         ToastVariant::destructive},
        {ComponentAction::uninstall, false, s.componentsUninstallFailed("boom"),
         ToastVariant::destructive},
    };
    for (const auto& c : toasts) {
        const Toast t = componentResultToast(s, ComponentKind::Ytdlp, c.action, c.ok, "boom");
        EXPECT_EQ(t.title, c.title);
        EXPECT_EQ(t.variant, c.variant);
        EXPECT_EQ(t.durationMs, c.ok ? std::optional<int>(2000) : std::nullopt);
    }
    EXPECT_EQ(componentSourceLabel(s, "manual"), s.componentsSourceManual());
    EXPECT_EQ(componentSourceLabel(s, "managed"), s.componentsSourceManaged());
    EXPECT_EQ(componentSourceLabel(s, "path"), s.componentsSourceSystem());
}

class ComponentsSectionTest : public test::MainWindowTest {
protected:
    void open(ComponentKind kind) {
        section = new ComponentsContent(kind, root());
        section->resize(800, 700);
        section->show();
        section->card()->setExpanded(true);
        test::spinEventLoop();
    }
    void TearDown() override {
        delete section;
        test::spinEventLoop();
        MainWindowTest::TearDown();
    }
    bool shows(const QString& text) const { return section->shownTexts().contains(text); }
    QStringList toastTitles() const {
        QStringList titles;
        for (const auto& e : sonner->entries())
            titles << e.toast.title;
        return titles;
    }
    KitDialog* shownDialog() const {
        for (KitDialog* d : root()->findChildren<KitDialog*>())
            if (d->isVisible())
                return d;
        return nullptr;
    }
    ComponentsContent* section = nullptr;
};

TEST_F(ComponentsSectionTest, LoadingThenSystemToolWithoutManagedInstalls) {
    open(ComponentKind::Ffmpeg);
    const S s = texts();
    EXPECT_EQ(engine->countOf<RequestFfmpegStatus>(), 1);
    EXPECT_TRUE(shows(s.componentsStatusLoading()));
    EXPECT_FALSE(shows(s.componentsSystemPathLabel()));
    // Managed installs count as possible until a report says otherwise.
    ASSERT_NE(section->installButton(), nullptr);
    EXPECT_EQ(engine->countOf<RequestFfmpegVersions>(), 0);

    deliver(FfmpegStatusReport{"system", "/usr/bin/ffmpeg", "5.1.6", "", "/usr/bin/ffmpeg", false});
    EXPECT_FALSE(shows(s.componentsStatusLoading()));
    EXPECT_TRUE(shows(s.componentsSourceSystem()));
    EXPECT_TRUE(shows("v5.1.6"));
    EXPECT_TRUE(shows("/usr/bin/ffmpeg"));
    EXPECT_TRUE(shows(s.componentsSystemPathLabel()));
    EXPECT_EQ(section->installButton(), nullptr);
    EXPECT_EQ(engine->countOf<RequestFfmpegVersions>(), 0);
}

TEST_F(ComponentsSectionTest, VersionsAreAskedOnceAndTheLatestIsPreselectedUnlessPicked) {
    open(ComponentKind::Ytdlp);
    deliver(YtdlpStatusReport{"none", "", "", "", "", true});
    EXPECT_TRUE(shows(texts().componentsStatusNotFound(texts().componentsYtdlpTitle())));
    EXPECT_EQ(engine->countOf<RequestYtdlpVersions>(), 1);
    deliver(YtdlpStatusReport{"none", "", "", "", "", true});
    EXPECT_EQ(engine->countOf<RequestYtdlpVersions>(), 1);

    // Nothing chosen yet: install sends an empty version.
    section->install();
    ASSERT_EQ(engine->countOf<InstallYtdlp>(), 1);
    EXPECT_EQ(engine->sentOf<InstallYtdlp>()[0].version, "");
    deliver(YtdlpInstallResult{false, "no network"});
    EXPECT_TRUE(toastTitles().contains(texts().componentsInstallFailed("no network")));

    deliver(YtdlpVersionList{true, "", {"2025.02.01", "2025.01.01"}, "2025.02.01"});
    EXPECT_EQ(section->selectedVersion(), std::optional<QString>("2025.02.01"));
    ASSERT_NE(section->versionPicker(), nullptr);
    section->versionPicker()->choose(1);
    test::spinEventLoop();
    deliver(YtdlpVersionList{true, "", {"2025.03.01"}, "2025.03.01"});
    EXPECT_EQ(section->selectedVersion(), std::optional<QString>("2025.01.01"));
}

TEST_F(ComponentsSectionTest, InstallProgressThenUninstallUsesTheRemovalTexts) {
    open(ComponentKind::Ffmpeg);
    deliver(FfmpegStatusReport{"managed", "/data/ffmpeg", "7.1", "7.1", "", true});
    const S s = texts();
    EXPECT_TRUE(shows(s.componentsManagedVersionLabel("7.1")));
    EXPECT_TRUE(shows(s.componentsReinstallButton()));
    ASSERT_NE(section->uninstallButton(), nullptr);

    section->install();
    deliver(FfmpegInstallProgress{512, 0});
    ASSERT_NE(section->progressLine(), nullptr);
    EXPECT_FALSE(section->progressLine()->fraction().has_value());
    EXPECT_FALSE(section->installButton()->isEnabled());
    EXPECT_TRUE(shows(s.componentsInstalling()));
    deliver(FfmpegInstallResult{true, ""});
    EXPECT_EQ(section->progressLine(), nullptr);
    EXPECT_TRUE(toastTitles().contains(s.componentsInstallSuccess(s.componentsFfmpegTitle())));

    section->confirmUninstall();
    test::spinEventLoop();
    KitDialog* dialog = shownDialog();
    ASSERT_NE(dialog, nullptr);
    click(dialog->findChildren<KitButton*>().last());
    test::spinEventLoop();
    EXPECT_EQ(engine->countOf<UninstallFfmpeg>(), 1);
    deliver(FfmpegInstallResult{false, "busy"});
    EXPECT_TRUE(toastTitles().contains(s.componentsUninstallFailed("busy")));
    // A later result with no new action speaks of installing again.
    deliver(FfmpegInstallResult{false, "again"});
    EXPECT_TRUE(toastTitles().contains(s.componentsInstallFailed("again")));
}

TEST_F(ComponentsSectionTest, ManualPathIsSavedTrimmedEveryTimeAndCleared) {
    deliver(ConfigLoaded{{{"component.ffmpeg.path", "/opt/ffmpeg"}}});
    open(ComponentKind::Ffmpeg);
    EXPECT_EQ(section->pathField()->text(), "/opt/ffmpeg");
    section->pathField()->setText("  /opt/ffmpeg ");
    section->saveManualPath();
    section->saveManualPath();
    section->clearManualPath();
    const auto saves = engine->sentOf<SaveConfig>();
    ASSERT_EQ(saves.size(), 3u);
    EXPECT_EQ(saves[0].value, "/opt/ffmpeg");
    EXPECT_EQ(saves[1].value, "/opt/ffmpeg");
    EXPECT_EQ(saves[2].key, "component.ffmpeg.path");
    EXPECT_EQ(saves[2].value, "");
    EXPECT_EQ(section->pathField()->text(), "");
    EXPECT_EQ(engine->countOf<RequestFfmpegStatus>(), 4);  // opening, then after each save
}

TEST_F(ComponentsSectionTest, ACustomPathTheEngineDoesNotRunIsFlaggedOnceAStatusSaysSo) {
    deliver(ConfigLoaded{{{"component.ffmpeg.path", "/opt/missing/ffmpeg"}}});
    open(ComponentKind::Ffmpeg);
    const QString refused = texts().componentsManualPathRefused(texts().componentsFfmpegTitle());
    EXPECT_FALSE(shows(refused)) << "no status yet";
    deliver(FfmpegStatusReport{"system", "/usr/bin/ffmpeg", "5.1.6", "", "/usr/bin/ffmpeg", true});
    EXPECT_TRUE(shows(refused));

    // A new path is judged by the status that follows it, not by the one before.
    section->pathField()->setText("/usr/local/bin/ffmpeg");
    section->saveManualPath();
    EXPECT_FALSE(shows(refused));
    deliver(
        FfmpegStatusReport{"manual", "/usr/local/bin/ffmpeg", "7.1", "", "/usr/bin/ffmpeg", true});
    EXPECT_FALSE(shows(refused));
    section->pathField()->setText("/opt/also-missing");
    section->saveManualPath();
    deliver(FfmpegStatusReport{"system", "/usr/bin/ffmpeg", "5.1.6", "", "/usr/bin/ffmpeg", true});
    EXPECT_TRUE(shows(refused));
    section->clearManualPath();
    deliver(FfmpegStatusReport{"system", "/usr/bin/ffmpeg", "5.1.6", "", "/usr/bin/ffmpeg", true});
    EXPECT_FALSE(shows(refused));
}

TEST_F(ComponentsSectionTest, HeaderTogglesTheBodyAndClosingStopsListening) {
    open(ComponentKind::Ffmpeg);
    section->card()->setExpanded(false);
    click(section->card()->header());
    EXPECT_TRUE(section->card()->isExpanded());
    EXPECT_TRUE(section->pathField()->isVisible());
    click(section->pathField());
    EXPECT_TRUE(section->card()->isExpanded());
    click(section->card()->header());
    EXPECT_FALSE(section->pathField()->isVisible());

    delete section;
    section = nullptr;
    EXPECT_EQ(signalStream<FfmpegStatusReport>().listenerCount(), 0);
}

}  // namespace
}  // namespace velmora
