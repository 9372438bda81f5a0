// The plugins tab with a market, the plugin detail dialog, the settings form and the components
// cards with a found tool and an install under way; light and dark.
#include "i18n/i18n_instance.h"
#include "models/file_picker.h"
#include "models/plugin_provider.h"
#include "shots.h"
#include "support/fake_engine.h"
#include "support/themed_window.h"
#include "support/wait_until.h"
#include "widgets/common/velm_sonner.h"
#include "widgets/kit/kit_overlays.h"
#include "widgets/plugins/plugin_dialogs.h"
#include "widgets/plugins/plugin_list_view.h"
#include "widgets/settings/components_section.h"

#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace velmora {
namespace {

using namespace bindings;

// Renders the plugin list with its market, the detail dialog, the settings form and the components
// tab, in light and dark. Plugin and component data arrives as bridge messages posted through the
// fake engine, while the two dialogs are given a sample plugin directly. Tabs are resized to their
// content after the messages are in, since those decide the height. The picker here answers every
// request with nothing chosen, so no file dialog can hold up a run.
class NoPicker final : public FilePicker {
public:
    std::optional<QStringList> pickFiles(const QStringList&, const QString&, bool) override {
        return std::nullopt;
    }
    std::optional<QString> pickDirectory(const QString&, const std::optional<QString>&) override {
        return std::nullopt;
    }
};

class PluginShots : public test::BridgeTest {
protected:
    void post(const auto& message) {
        // The event loop runs after each message, so its effects are in place before the caller
        // goes on.
        engine->post(message);
        test::spinEventLoop();
    }
};

// The tabs live in a scrolling page: a shot gives them the height they ask for.
void fitToHint(QWidget* root, QWidget* tab) {
    // Lets pending updates settle first; otherwise the height could be measured on old content.
    test::spinEventLoop();
    const int width = root->width() - 48;
    // A tab whose height depends on its width, such as one with wrapped text, is asked for the
    // height at the width it will really get: a 900 wide root leaves 852 after 24 on each side.
    const int height =
        tab->hasHeightForWidth() ? tab->heightForWidth(width) : tab->sizeHint().height();
    // The 48 added here is the same two margins of 24 that the next line takes off, so the tab
    // ends up exactly at the measured height.
    root->resize(root->width(), height + 48);
    tab->setGeometry(root->rect().adjusted(24, 24, -24, -24));
    test::spinEventLoop();
}

PluginInfoSignal samplePlugin() {
    PluginInfoSignal p{};
    p.identity = "org.example.subtitles";
    p.name = "Subtitle fetcher";
    p.version = "1.4.2";
    p.description = "Finds subtitles for finished video downloads and saves them beside the file.";
    p.homepage = "https://example.org/subtitles";
    p.enabled = true;
    SettingFieldSignal lang{};
    lang.key = "language";
    lang.label = "Language";
    lang.control = "select";
    lang.options = {{"en", "English"}, {"de", "German"}};
    SettingFieldSignal key{};
    key.key = "apiKey";
    key.label = "API key";
    key.control = "password";
    // Required, yet the values below hold only a language, so the form opens with this field
    // unfilled.
    key.required = true;
    SettingFieldSignal retries{};
    retries.key = "retries";
    retries.label = "Retries";
    retries.type = "number";
    retries.control = "number";
    retries.hasMin = true;
    retries.min = 1;
    retries.hasMax = true;
    retries.max = 10;
    p.settingFields = {lang, key, retries};
    p.settingValues = {{"language", "en"}};
    p.permissions = {"ffmpeg", "network"};
    return p;
}

TEST_F(PluginShots, ListMarketDialogsAndComponents) {
    test::useEnglishTexts();
    NoPicker picker;
    for (bool dark : {false, true}) {
        const QString look = dark ? QStringLiteral("dark") : QStringLiteral("light");
        // Declared before the windows and so destroyed after them, because the list view and the
        // settings dialog take it by reference.
        PluginProvider provider;
        test::ThemedWindow window(dark, 1.0, QSize(900, 900));
        // The pointer is not kept; the toast host is created with the window's root as its parent.
        new VelmSonner(window.root());
        auto* view = new PluginListView(provider, picker, {}, window.root());
        view->setGeometry(window.root()->rect().adjusted(24, 24, -24, -24));
        view->show();
        // A copy of the sample, turned into a disabled plugin without settings. It gets its own
        // identity so that the list holds two distinct plugins.
        PluginInfoSignal manual = samplePlugin();
        manual.identity = "org.example.notify";
        manual.name = "Desktop notes";
        manual.enabled = false;
        manual.disabledReason = "Manual";
        manual.devMode = true;
        manual.settingFields.clear();
        post(PluginList{{samplePlugin(), manual}});
        QList<MarketEntrySignal> market;
        for (int i = 0; i < 12; ++i) {
            MarketEntrySignal e{};
            e.id = QStringLiteral("org.example.m%1").arg(i);
            e.name = QStringLiteral("Market plugin %1").arg(i);
            e.version = "0.9";
            e.author = "Example";
            e.description = "Does one useful thing to downloads.";
            // Only entry 2 of the twelve carries a reason for being withdrawn, so one card differs
            // from the rest.
            e.yanked = i == 2 ? "vulnerable" : "";
            market << e;
        }
        post(MarketIndexLoaded{true, "", market});
        // Must follow the posts: the two plugins and twelve market entries set the height the view
        // asks for.
        fitToHint(window.root(), view);
        EXPECT_TRUE(
            shots::renderToPng(window.root(), shots::path("plugins_list_" + look + ".png")));

        showPluginDetailDialog(view, PluginDetail::of(samplePlugin()));
        test::spinEventLoop();
        EXPECT_TRUE(
            shots::renderToPng(window.root(), shots::path("plugins_detail_" + look + ".png")));
        delete view;
        test::spinEventLoop();

        test::ThemedWindow formWindow(dark, 1.0, QSize(700, 700));
        new VelmSonner(formWindow.root());
        KitDialog* dialog =
            showPluginSettingsDialog(formWindow.root(), samplePlugin(), provider, picker);
        auto* form = dialog->findChild<PluginSettingForm*>();
        // 12 is above the maximum of 10 given in samplePlugin(), and the required key is still
        // missing, so the form is submitted with two rules broken.
        form->setValue("retries", "12");
        form->submit();
        test::spinEventLoop();
        EXPECT_TRUE(shots::renderToPng(formWindow.root(),
                                       shots::path("plugins_settings_" + look + ".png")));

        test::ThemedWindow compWindow(dark, 1.0, QSize(900, 900));
        auto* tab = makeComponentsTab(compWindow.root());
        tab->setGeometry(compWindow.root()->rect().adjusted(24, 24, -24, -24));
        tab->show();
        // Expanded before the tab is measured, so the height includes what the cards hold.
        for (auto* card : tab->findChildren<ComponentAccordionCard*>())
            card->setExpanded(true);
        post(
            FfmpegStatusReport{"system", "/usr/bin/ffmpeg", "5.1.6", "", "/usr/bin/ffmpeg", false});
        post(YtdlpStatusReport{"none", "", "", "", "", true});
        post(YtdlpVersionList{true, "", {"2025.02.01", "2025.01.01"}, "2025.02.01"});
        // 3 MiB of 12 MiB, so the install stands at 25% in the picture.
        post(YtdlpInstallProgress{3 << 20, 12 << 20});
        fitToHint(compWindow.root(), tab);
        EXPECT_TRUE(
            shots::renderToPng(compWindow.root(), shots::path("components_" + look + ".png")));
    }
}

}  // namespace
}  // namespace velmora
