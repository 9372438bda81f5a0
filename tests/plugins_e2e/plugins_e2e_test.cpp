// The plugins tab against the real engine library and a catalogue on 127.0.0.1: the market is
// listed, a withdrawn entry asks first, the good entry and a picked zip install, the switch
// shows "Manual", the settings form saves and closes, and an uninstall removes the card.
#include "archive_writer.h"
#include "i18n/locale_provider.h"
#include "models/file_picker.h"
#include "models/plugin_provider.h"
#include "support/engine_library_session.h"
#include "support/http_server.h"
#include "support/scoped_env.h"
#include "support/temp_data_dir.h"
#include "support/themed_window.h"
#include "support/wait_until.h"
#include "widgets/common/velm_sonner.h"
#include "widgets/kit/kit_button.h"
#include "widgets/kit/kit_overlays.h"
#include "widgets/kit/kit_toggles.h"
#include "widgets/plugins/plugin_dialogs.h"
#include "widgets/plugins/plugin_list_view.h"

#include <QCryptographicHash>
#include <QFile>
#include <QPointer>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

namespace velmora::test {
namespace {

// The limit for one wait, 30 seconds, not for the whole test.
constexpr int kWaitMs = 30000;

// Stands in for the native chooser: a file request is answered with the one stored path, and a
// directory request is answered as if cancelled. The path has to be set before the view asks for a
// zip.
class PickedZip final : public FilePicker {
public:
    std::optional<QStringList> pickFiles(const QStringList&, const QString&, bool) override {
        return QStringList{path};
    }
    std::optional<QString> pickDirectory(const QString&, const std::optional<QString>&) override {
        return std::nullopt;
    }
    QString path;
};

void click(QWidget* widget) {
    QTest::mouseClick(widget, Qt::LeftButton, Qt::NoModifier, widget->rect().center());
}

// Skips dialogs that are still children of the root but hidden, so a closed dialog that has not
// been deleted yet does not count. Null means no dialog is open.
KitDialog* shownDialog(QWidget* root) {
    for (KitDialog* d : root->findChildren<KitDialog*>()) {
        if (d->isVisible())
            return d;
    }
    return nullptr;
}

// Builds a package with a single entry, the manifest under a folder named after the id. The extra
// text is pasted into the JSON as it is, between the version and the permissions, so it must be
// empty or end with a comma.
std::string pluginZip(const std::string& id, const std::string& extra = {}) {
    const std::string manifest = R"({"id":")" + id + R"(","name":"Plugin )" + id +
                                 R"(","version":"1.0",)" + extra + R"("permissions":[]})";
    return updater::testing::buildZip({{id + "/manifest.json", manifest}});
}

// Size and digest are computed from the same bytes the test server hands out, so the entry matches
// its download. The URL is a path on the server, such as /good.zip for the id good. A non-empty
// yanked text marks the entry as withdrawn.
std::string marketEntry(const std::string& id, const std::string& zip, const std::string& yanked) {
    const std::string sha =
        QCryptographicHash::hash(QByteArray::fromStdString(zip), QCryptographicHash::Sha256)
            .toHex()
            .toStdString();
    return R"({"id":")" + id + R"(","name":"Market )" + id + R"(","version":"1.0","size":)" +
           std::to_string(zip.size()) + R"(,"sha256":")" + sha + R"(","urls":["/)" + id +
           R"(.zip"],"yanked":")" + yanked + R"("})";
}

// Null means the card is not there, which the test polls for both after an install and after an
// uninstall. The card is looked up again on each call instead of being kept.
PluginFrame* cardOf(PluginListView* view, const QString& identity) {
    for (PluginFrame* card : view->pluginCards()) {
        if (card->property("pluginIdentity").toString() == identity)
            return card;
    }
    return nullptr;
}

TEST(PluginsEndToEnd, MarketZipSwitchSettingsAndUninstall) {
    QTemporaryDir home;
    // Points HOME at a temporary folder before the engine starts, for as long as this test runs.
    const ScopedEnv homeEnv("HOME", home.path().toStdString());
    TempDataDir data;
    TestHttpServer server;
    const std::string good = pluginZip("good");
    const std::string risky = pluginZip("risky");
    server.addFile("/good.zip", good);
    server.addFile("/risky.zip", risky);
    server.addFile("/index.json", R"({"plugins":[)" + marketEntry("good", good, "") + "," +
                                      marketEntry("risky", risky, "vulnerable") + "]}");
    // Set before the engine library starts, and built from the server's own URL because the
    // address is known only at run time.
    const ScopedEnv market("VELMORA_PLUGIN_MARKET_URL", server.url("/index.json"));
    QTemporaryDir picked;
    PickedZip picker;
    picker.path = picked.filePath("zipped.zip");
    {
        // The inner scope closes the file, so the whole zip is on disk before the view picks it.
        QFile file(picker.path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray::fromStdString(pluginZip(
            "zipped", R"("settings":[{"key":"prefix","label":"Prefix","required":true}],)")));
    }
    useEnglishTexts();
    startEngineLibrary();
    {
        // This scope ends before resetClientState, so the provider and the window are gone by the
        // time the client state is reset.
        PluginProvider provider;
        provider.requestPlugins();
        ThemedWindow window(false, 1.0, QSize(1280, 900));
        new VelmSonner(window.root());
        auto* view = new PluginListView(
            provider, picker, [] {}, window.root());
        view->resize(900, 1400);
        window.root()->show();
        view->show();

        // The cards follow the order of index.json, so index 0 is the good entry and index 1 the
        // withdrawn one.
        ASSERT_TRUE(waitUntil([&] { return view->marketButtons().size() == 2; }, kWaitMs));
        EXPECT_EQ(view->marketCards()[1]->property("marketId").toString(), "risky");

        // The withdrawn entry asks first; cancelling installs nothing.
        click(view->marketButtons()[1]);
        KitDialog* dialog = shownDialog(window.root());
        ASSERT_NE(dialog, nullptr);
        // In these dialogs the first button found backs out and the last one confirms. The later
        // steps rely on the same order.
        click(dialog->findChildren<KitButton*>().first());
        spinEventLoop();
        EXPECT_EQ(shownDialog(window.root()), nullptr);

        // A market install asks for consent first and switches the plugin on once installed.
        click(view->marketButtons()[0]);
        dialog = shownDialog(window.root());
        ASSERT_NE(dialog, nullptr);
        click(dialog->findChildren<KitButton*>().last());
        ASSERT_TRUE(waitUntil([&] { return cardOf(view, "good") != nullptr; }, kWaitMs));
        // The card can appear before the plugin is switched on, so the two are waited for
        // separately.
        ASSERT_TRUE(waitUntil(
            [&] { return cardOf(view, "good")->findChildren<KitSwitch*>().first()->isChecked(); },
            kWaitMs));
        // The market button of an installed entry ends up disabled, which keeps it from being
        // installed again there.
        ASSERT_TRUE(waitUntil([&] { return !view->marketButtons()[0]->isEnabled(); }, kWaitMs));
        EXPECT_EQ(provider.plugins().size(), 1);
        EXPECT_TRUE(QFile::exists(data.file("plugins/good/manifest.json")));

        // A package installs switched off and asks before it is switched on.
        view->pickZip();
        ASSERT_TRUE(waitUntil([&] { return cardOf(view, "zipped") != nullptr; }, kWaitMs));
        // Uses the card without a null check, so it may be called only after the card is known to
        // exist.
        const auto switchOf = [&](const QString& id) {
            return cardOf(view, id)->findChildren<KitSwitch*>().first();
        };
        // Read before the consent dialog is answered, since confirming it is what turns the switch
        // on.
        EXPECT_FALSE(switchOf("zipped")->isChecked());
        ASSERT_TRUE(waitUntil([&] { return shownDialog(window.root()) != nullptr; }, kWaitMs));
        click(shownDialog(window.root())->findChildren<KitButton*>().last());
        ASSERT_TRUE(waitUntil([&] { return switchOf("zipped")->isChecked(); }, kWaitMs));

        // The switch moves once the engine reports it off, with the "Manual" badge.
        click(switchOf("zipped"));
        ASSERT_TRUE(waitUntil([&] { return !switchOf("zipped")->isChecked(); }, kWaitMs));
        EXPECT_TRUE(view->shownTexts().contains(currentS().pluginDisabledManual()));

        // The settings form saves through the engine and closes.
        KitButton* settings = nullptr;
        // The settings button is recognised by elimination: it is the one whose tooltip is not the
        // uninstall text. If a card gained a third button, the last one that does not match would
        // be taken.
        for (KitButton* b : cardOf(view, "zipped")->findChildren<KitButton*>()) {
            if (b->toolTip() != currentS().pluginUninstallTooltip())
                settings = b;
        }
        ASSERT_NE(settings, nullptr);
        click(settings);
        spinEventLoop();
        const auto forms = window.root()->findChildren<PluginSettingForm*>();
        ASSERT_EQ(forms.size(), 1);
        // The form may be deleted or just hidden when it closes. The guarded pointer lets the wait
        // below accept either outcome without touching a dead object.
        QPointer<PluginSettingForm> form = forms.first();
        form->setValue("prefix", "night-");
        click(form->saveButton());
        ASSERT_TRUE(waitUntil([&] { return !form || !form->isVisible(); }, kWaitMs));
        ASSERT_TRUE(waitUntil(
            [&] {
                // The sizes are checked before indexing, because the list is polled while it may
                // still be changing. The picked package is expected second, after the market
                // plugin.
                const auto plugins = provider.plugins();
                return plugins.size() == 2 && plugins[1].settingValues.size() == 1 &&
                       plugins[1].settingValues[0].value == "night-";
            },
            kWaitMs));

        // Uninstall asks, then the card goes.
        for (KitButton* b : cardOf(view, "zipped")->findChildren<KitButton*>()) {
            if (b->toolTip() == currentS().pluginUninstallTooltip())
                click(b);
        }
        dialog = shownDialog(window.root());
        ASSERT_NE(dialog, nullptr);
        click(dialog->findChildren<KitButton*>().last());
        ASSERT_TRUE(waitUntil([&] { return cardOf(view, "zipped") == nullptr; }, kWaitMs));
        EXPECT_EQ(view->pluginCards().size(), 1);
        // The card going away is not enough: the plugin's folder must be gone from the data
        // directory as well.
        EXPECT_FALSE(QFile::exists(data.file("plugins/zipped")));
        // Deleted by hand while the provider and the picker it refers to still exist.
        delete view;
    }
    resetClientState();
}

}  // namespace
}  // namespace velmora::test
