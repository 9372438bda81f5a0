// The settings page on each of its categories: light, dark, at 130 % interface scale and in
// Chinese.
#include "i18n/i18n_instance.h"
#include "models/enum_names.h"
#include "models/screen_links.h"
#include "models/settings_provider.h"
#include "pages/settings_page.h"
#include "pages/settings_sections.h"
#include "shots.h"
#include "support/fake_clock.h"
#include "support/fake_engine.h"
#include "support/temp_data_dir.h"
#include "support/themed_window.h"
#include "theme/theme_provider.h"
#include "widgets/common/velm_sonner.h"

#include <gtest/gtest.h>

namespace velmora {
namespace {

// Draws the settings page for each shown category and each of its tabs, in four looks. Each
// category gets its own settings, theme and window, so nothing changed on one page reaches the
// next. The config is loaded before the page is built, and the tabs are then selected one by one
// on that same page.
class SettingsShots : public test::BridgeTest {
protected:
    // A fixed time keeps the subscription's status line the same in each run. It equals the
    // bt_tracker_sub_updated_at below: midnight of that day is 1745107200, and 9:05:03 adds 32703
    // seconds, which makes 1745139903.
    test::FakeClock clock{QDateTime(QDate(2025, 4, 20), QTime(9, 5, 3), Qt::UTC)};
};

TEST_F(SettingsShots, EveryCategory) {
    struct Look {
        const char* name;
        bool dark;
        double scale;
        const char* lang;
    };
    const Look looks[] = {{"light", false, 1.0, "en"},
                          {"dark", true, 1.0, "en"},
                          {"light_130", false, 1.3, "en"},
                          {"light_zh", false, 1.0, "zh"}};
    test::useEnglishTexts();
    // Created before any settings object and kept until the test ends, so they all work on a
    // temporary data directory.
    test::TempDataDir data;
    SettingsProvider::resetForTests();
    HomeLinks links;
    for (const Look& look : looks) {
        // Has to come before the tabs are asked for, since settingsTabsFor() takes the current
        // texts.
        I18nInstance::main().setCurrent(QString::fromLatin1(look.lang));
        for (SettingsCategory category : shownSettingsCategories()) {
            // Settings and theme are declared before the window, so they are destroyed after it.
            // The page sits in the window and was given pointers to both.
            SettingsProvider settings(false);
            ThemeProvider theme;
            theme.setThemeMode(look.dark ? ThemeMode::dark : ThemeMode::light);
            test::ThemedWindow window(look.dark, look.scale, QSize(1280, 860));
            // Owned by the window's root through its parent and deleted along with it.
            new VelmSonner(window.root());
            SettingsPageArgs args;
            args.settings = &settings;
            args.theme = &theme;
            args.category = enumName(category);
            // A manual proxy shows the whole form; a refreshed subscription its status line.
            settings.applyLoadedConfig(
                {{"proxy_mode", "manual"},
                 {"proxy_host", "127.0.0.1"},
                 {"proxy_port", "7890"},
                 {"proxy_password", "secret"},
                 {"bt_tracker_sub_cache", "udp://a/announce\nudp://b/announce"},
                 {"bt_tracker_sub_updated_at", "1745139903"},
                 {"bt_custom_trackers", "udp://a/announce"},
                 {"ed2k_server_list", "1.2.3.4:4661,5.6.7.8:4242"}});
            // Also a child of the root, so it goes away with the window at the end of each pass
            // and needs no delete.
            auto* page = new SettingsPage(args, links, window.root());
            page->setGeometry(window.root()->rect());
            page->show();
            QStringList tabs;
            for (const SettingsTabDef& tab :
                 settingsTabsFor(I18nInstance::main().currentS(), category))
                tabs << tab.id;
            // A category without tabs gets one empty entry, so the loop below still runs once and
            // draws it.
            if (tabs.isEmpty())
                tabs << QString();
            for (const QString& tab : tabs) {
                if (!tab.isEmpty())
                    page->content()->selectTab(tab);
                // The first tab, or a page without tabs, takes the plain category name; further
                // tabs add their id. A category c with tabs x and y gives settings_c_light.png and
                // settings_c_y_light.png.
                const QString name = tab.isEmpty() || tab == tabs.first()
                                         ? enumName(category)
                                         : QStringLiteral("%1_%2").arg(enumName(category), tab);
                EXPECT_TRUE(shots::renderToPng(
                    window.root(),
                    shots::path(QStringLiteral("settings_%1_%2.png").arg(name, look.name))));
            }
        }
    }
    // The last look is Chinese, and the language instance outlives this test.
    I18nInstance::main().setCurrent(QStringLiteral("en"));
}

}  // namespace
}  // namespace velmora
