// The plugins tab and the settings form against the fake engine.
#include "models/file_picker.h"
#include "models/plugin_provider.h"
#include "support/main_window_fixture.h"
#include "widgets/kit/kit_button.h"
#include "widgets/kit/kit_input.h"
#include "widgets/kit/kit_overlays.h"
#include "widgets/kit/kit_toggles.h"
#include "widgets/plugins/plugin_dialogs.h"
#include "widgets/plugins/plugin_list_view.h"

#include <QFile>
#include <QLabel>
#include <QScrollArea>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace velmora {
namespace {

using namespace bindings;

// Answers at once with whatever a test has put into its two fields, so no native dialog opens.
// Until a field is set, the answer is no value.
class ScriptedPicker final : public FilePicker {
public:
    std::optional<QStringList> pickFiles(const QStringList&, const QString&, bool) override {
        return files;
    }
    std::optional<QString> pickDirectory(const QString&, const std::optional<QString>&) override {
        return folder;
    }
    std::optional<QStringList> files;
    std::optional<QString> folder;
};

// An empty yanked reason means the entry is not withdrawn, so installing it skips the extra
// warning.
MarketEntrySignal entry(const QString& id, const QString& yanked = {}) {
    MarketEntrySignal e{};
    e.id = id;
    e.name = "Plugin " + id;
    e.version = "1.0";
    e.yanked = yanked;
    return e;
}

PluginInfoSignal installed(const QString& id, bool enabled = true) {
    PluginInfoSignal p{};
    p.identity = id;
    p.name = "Plugin " + id;
    p.version = "1.0";
    p.enabled = enabled;
    return p;
}

// Holds the plugins tab with its provider and picker on top of the main window fixture. Tests open
// the view themselves, so they can deliver engine signals before it exists, and then read its
// texts, buttons and the commands sent.
class PluginScreensTest : public test::MainWindowTest {
protected:
    void SetUp() override {
        MainWindowTest::SetUp();
        provider = std::make_unique<PluginProvider>();
    }
    // The view uses the provider by reference and must go first; deleting a null view is fine for
    // tests that never open one. Developer mode is shared beyond this fixture, so it is switched
    // off for the next test.
    void TearDown() override {
        delete view;
        test::spinEventLoop();
        provider.reset();
        setPluginDeveloperMode(false);
        MainWindowTest::TearDown();
    }
    void open() {
        // The callback stands in for the jump to the components page and only counts its calls.
        view = new PluginListView(
            *provider, picker, [this] { ++openedComponents; }, root());
        view->resize(900, 1400);
        view->show();
        test::spinEventLoop();
    }
    // A closed dialog may still be a child of the root until its deletion runs, so only a visible
    // one counts. Returns null if none is shown.
    KitDialog* shownDialog() const {
        for (KitDialog* d : root()->findChildren<KitDialog*>())
            if (d->isVisible())
                return d;
        return nullptr;
    }
    // Relies on the order in which a dialog creates its buttons: the last confirms and the first
    // cancels. A failed assertion here leaves only this helper, and the calling test goes on.
    void confirmShownDialog() {
        KitDialog* dialog = shownDialog();
        ASSERT_NE(dialog, nullptr);
        click(dialog->findChildren<KitButton*>().last());
        test::spinEventLoop();
    }
    QStringList toastTitles() const {
        QStringList titles;
        for (const auto& e : sonner->entries())
            titles << e.toast.title;
        return titles;
    }
    std::unique_ptr<PluginProvider> provider;
    ScriptedPicker picker;
    PluginListView* view = nullptr;
    int openedComponents = 0;
};

// Walks through the market from loading to installed. A withdrawn entry passes two questions, its
// warning and then consent, while an ordinary one passes only consent. Nothing is sent before the
// last answer.
TEST_F(PluginScreensTest, MarketAsksForWithdrawnEntriesAndEndsInstallingOnAnyMarketResult) {
    deliver(PluginOpResult{"install", "old", false, "earlier", "", {}});
    open();
    EXPECT_EQ(engine->countOf<RequestMarketIndex>(), 1);
    EXPECT_TRUE(view->shownTexts().contains(texts().pluginCommonLoading()));
    EXPECT_TRUE(toastTitles().isEmpty());  // a result from before the page opened

    // Two entries are too few for the search box.
    deliver(MarketIndexLoaded{true, "", {entry("good"), entry("bad", "malicious")}});
    ASSERT_EQ(view->marketButtons().size(), 2);
    EXPECT_TRUE(view->shownTexts().contains(texts().marketYankedMalicious()));
    EXPECT_FALSE(view->searchBox()->isVisible());

    // The withdrawn entry asks first; cancelling sends nothing.
    click(view->marketButtons()[1]);
    KitDialog* dialog = shownDialog();
    ASSERT_NE(dialog, nullptr);
    click(dialog->findChildren<KitButton*>().first());
    test::spinEventLoop();
    EXPECT_EQ(engine->countOf<InstallMarketPlugin>(), 0);
    // Cancelling must leave the button usable, so the same entry is tried again. This confirmation
    // answers the warning; the next one gives consent.
    click(view->marketButtons()[1]);
    confirmShownDialog();
    // Then the same question as for every market install: what it asks for.
    EXPECT_EQ(engine->countOf<InstallMarketPlugin>(), 0);
    confirmShownDialog();
    ASSERT_EQ(engine->countOf<InstallMarketPlugin>(), 1);
    EXPECT_EQ(engine->sentOf<InstallMarketPlugin>()[0].pluginId, "bad");

    // The good one asks only for consent.
    click(view->marketButtons()[0]);
    confirmShownDialog();
    EXPECT_EQ(engine->countOf<InstallMarketPlugin>(), 2);
    // Both installs are under way now, so both buttons show it.
    EXPECT_EQ(view->marketButtons()[0]->text(), texts().marketInstallingButton());
    EXPECT_EQ(view->marketButtons()[1]->text(), texts().marketInstallingButton());

    // The result names only "good", yet it ends the installing state of "bad" as well. The last
    // value lists tools the plugin needs, and a non-empty list brings up the reminder.
    deliver(PluginOpResult{"market_install", "good", true, "", "", {"ffmpeg"}});
    EXPECT_EQ(view->marketButtons()[1]->text(), texts().marketInstallButton());
    EXPECT_TRUE(toastTitles().contains(texts().pluginOpInstallSuccess()));
    dialog = shownDialog();  // the tools reminder
    ASSERT_NE(dialog, nullptr);
    click(dialog->findChildren<KitButton*>().last());
    test::spinEventLoop();
    EXPECT_EQ(openedComponents, 1);

    // The installed state comes from the plugin list and not from the successful result, so the
    // button changes only now.
    deliver(PluginList{{installed("good")}});
    EXPECT_EQ(view->marketButtons()[0]->text(), texts().marketInstalledButton());
    EXPECT_FALSE(view->marketButtons()[0]->isEnabled());
}

// Installing and switching on are separate commands. A new plugin arrives switched off, and
// SetPluginEnabled is sent only after the user has agreed to its permissions.
TEST_F(PluginScreensTest, NewPluginRunsOnlyAfterTheUserAgreesToWhatItAsksFor) {
    open();
    deliver(MarketIndexLoaded{true, "", {entry("m")}});
    // A plugin as the engine lists it right after an install: switched off, with the permissions
    // it asks for.
    const auto awaiting = [](const QString& id, const QStringList& permissions) {
        PluginInfoSignal p = installed(id, false);
        p.permissions = permissions;
        return p;
    };
    // A package: asked once the list shows it; "not now" leaves it off.
    deliver(PluginOpResult{"install", "z", true, "", "", {}});
    // The question needs both signals: the result says that a plugin is new, and the list supplies
    // its permissions.
    deliver(PluginList{{awaiting("z", {"network", "tasks.read", "ffmpeg"})}});
    KitDialog* dialog = shownDialog();
    ASSERT_NE(dialog, nullptr);
    QStringList shown;
    // The permission names and descriptions may be spread over several labels, so all texts are
    // joined before the search.
    for (QLabel* label : dialog->findChildren<QLabel*>())
        shown << label->text();
    const QString body = shown.join('\n');
    for (const QString& name : {texts().pluginPermNetworkName(), texts().pluginPermTasksReadName(),
                                texts().pluginPermFfmpegName(), texts().pluginPermTasksReadDesc()})
        EXPECT_TRUE(body.contains(name)) << name.toStdString();
    // The first button declines. The plugin stays installed but off, and no command goes out.
    click(dialog->findChildren<KitButton*>().first());
    test::spinEventLoop();
    EXPECT_EQ(engine->countOf<SetPluginEnabled>(), 0);
    // The switch asks again before it turns the plugin on.
    click(view->pluginSwitches()[0]);
    EXPECT_EQ(engine->countOf<SetPluginEnabled>(), 0);
    confirmShownDialog();
    ASSERT_EQ(engine->countOf<SetPluginEnabled>(), 1);
    EXPECT_EQ(engine->sentOf<SetPluginEnabled>()[0], (SetPluginEnabled{"z", true}));

    // From the market: agreed before the install, switched on after it; a package asking for
    // more than the market said asks again.
    for (const auto& [asked, asksAgain] :
         {std::pair{QStringList{}, false}, std::pair{QStringList{"network"}, true}}) {
        SCOPED_TRACE(asked.join(',').toStdString());
        // The sent commands are not cleared between rounds, so each round compares with its own
        // starting count. The first goes from 1 to 2, the second from 2 to 3.
        const int before = engine->countOf<SetPluginEnabled>();
        click(view->marketButtons()[0]);
        confirmShownDialog();
        deliver(PluginOpResult{"market_install", "m", true, "", "", {}});
        deliver(PluginList{{awaiting("m", asked)}});
        // The market entry named no permissions. A package that asks for none is covered by the
        // consent already given and is switched on at once; one that asks for "network" goes
        // beyond it and needs a second answer.
        EXPECT_EQ(shownDialog() != nullptr, asksAgain);
        if (asksAgain)
            confirmShownDialog();
        ASSERT_EQ(engine->countOf<SetPluginEnabled>(), before + 1);
        EXPECT_EQ(engine->sentOf<SetPluginEnabled>().back(), (SetPluginEnabled{"m", true}));
        // Removes "m" again. While it is listed as installed, its market button is disabled and
        // the next round could not click it.
        deliver(PluginList{{}});
    }
}

TEST_F(PluginScreensTest, ZipAndFolderInstallsCarryTheirFlagsAndARefusedFolderStays) {
    QTemporaryDir dir;
    const QString zip = dir.filePath("p.zip");
    QFile f(zip);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // The length is given explicitly, and the same four bytes must arrive in the command below.
    f.write("PK\x05\x06", 4);
    f.close();
    const QString huge = dir.filePath("huge.zip");
    QFile h(huge);
    ASSERT_TRUE(h.open(QIODevice::WriteOnly));
    // One byte over the limit, the smallest size that must be refused.
    ASSERT_TRUE(h.resize(kPluginZipMaxBytes + 1));  // sparse: never read
    h.close();

    // Set before the view opens. Even in developer mode a zip goes out without the developer flag;
    // only the folder install carries it.
    setPluginDeveloperMode(true);
    open();
    picker.files = QStringList{zip};
    view->pickZip();
    ASSERT_EQ(engine->countOf<InstallPlugin>(), 1);
    EXPECT_EQ(engine->sentOf<InstallPlugin>()[0].zipBytes.size(), 4);
    EXPECT_FALSE(engine->sentOf<InstallPlugin>()[0].devMode);

    picker.files = QStringList{huge};
    // The oversized file is refused before any command is sent, so the count stays at 1 and a
    // toast explains it.
    view->pickZip();
    EXPECT_EQ(engine->countOf<InstallPlugin>(), 1);
    ASSERT_FALSE(toastTitles().isEmpty());
    // With an empty reason the text is just the fixed beginning of the message. Trimming drops the
    // space left at its end, so any reason may follow.
    EXPECT_TRUE(toastTitles().last().startsWith(texts().pluginOpInstallFailed("").trimmed()));

    picker.folder = dir.path();
    // Picking only remembers the folder; installDevDir() is what sends it.
    view->pickDevDir();
    EXPECT_EQ(view->devDir(), dir.path());
    view->installDevDir();
    ASSERT_EQ(engine->countOf<InstallPlugin>(), 2);
    EXPECT_EQ(engine->sentOf<InstallPlugin>()[1].dirPath, dir.path());
    EXPECT_TRUE(engine->sentOf<InstallPlugin>()[1].devMode);
    // A refused folder stays for the next try; an installed one is cleared.
    deliver(PluginOpResult{"install", "", false, "The folder has no manifest.json", "", {}});
    EXPECT_EQ(view->devDir(), dir.path());
    // Works without picking again, because the refusal kept the folder.
    view->installDevDir();
    ASSERT_EQ(engine->countOf<InstallPlugin>(), 3);
    deliver(PluginOpResult{"install", "dev", true, "", "", {}});
    EXPECT_TRUE(view->devDir().isEmpty());
}

// The view shows the engine's state and not the user's wish: a click sends a command, and the next
// plugin list decides what the switch shows. Turning a plugin off needs no question, but
// uninstalling does.
TEST_F(PluginScreensTest, SwitchFollowsTheEngineAndUninstallAsksFirst) {
    open();
    deliver(PluginList{{installed("a", true)}});
    ASSERT_EQ(view->pluginSwitches().size(), 1);
    click(view->pluginSwitches()[0]);
    ASSERT_EQ(engine->countOf<SetPluginEnabled>(), 1);
    EXPECT_FALSE(engine->sentOf<SetPluginEnabled>()[0].enabled);
    EXPECT_TRUE(view->pluginSwitches()[0]->isChecked());  // until the engine says otherwise
    PluginInfoSignal off = installed("a", false);
    // The reason is a code from the engine that the card turns into a translated text.
    off.disabledReason = "Manual";
    deliver(PluginList{{off}});
    EXPECT_FALSE(view->pluginSwitches()[0]->isChecked());
    EXPECT_TRUE(view->shownTexts().contains(texts().pluginDisabledManual()));
    // The changed switch is feedback enough, so success stays silent. A failed save belongs to the
    // settings form, and the page adds no toast for it.
    deliver(PluginOpResult{"set_enabled", "a", true, "", "", {}});
    EXPECT_TRUE(toastTitles().isEmpty());
    deliver(PluginOpResult{"save_settings", "a", false, "x", "", {}});
    EXPECT_TRUE(toastTitles().isEmpty());

    ASSERT_EQ(view->pluginCards().size(), 1);
    // A name that looks like markup stays text.
    PluginInfoSignal markup = installed("b");
    markup.name = "<b>bold</b>";
    deliver(PluginList{{markup}});
    // A QLabel left on automatic format would render the tags in the name. Each label of the card
    // is checked, whichever of them holds the name.
    for (QLabel* label : view->pluginCards()[0]->findChildren<QLabel*>())
        EXPECT_EQ(label->textFormat(), Qt::PlainText);
    // The card has several buttons, and the tooltip tells which one uninstalls.
    for (KitButton* b : view->pluginCards()[0]->findChildren<KitButton*>())
        if (b->toolTip() == texts().pluginUninstallTooltip())
            click(b);
    KitDialog* dialog = shownDialog();
    ASSERT_NE(dialog, nullptr);
    click(dialog->findChildren<KitButton*>().last());
    test::spinEventLoop();
    ASSERT_EQ(engine->countOf<UninstallPlugin>(), 1);
    // The result only brings the toast; the card goes away with the list that no longer holds the
    // plugin.
    deliver(PluginOpResult{"uninstall", "b", true, "", "", {}});
    deliver(PluginList{{}});
    EXPECT_TRUE(view->pluginCards().isEmpty());
    EXPECT_TRUE(toastTitles().contains(texts().pluginOpUninstallSuccess()));
}

TEST_F(PluginScreensTest, SettingsDialogShowsItsFieldsWithoutWrappedText) {
    PluginInfoSignal plugin = installed("p");
    // Required fields without values, so submitting adds an error line under each of them.
    for (const char* key : {"host", "port", "user"}) {
        SettingFieldSignal field{};
        field.key = key;
        field.required = true;
        plugin.settingFields << field;
    }
    showPluginSettingsDialog(root(), plugin, *provider, picker);
    test::spinEventLoop();
    const auto forms = root()->findChildren<PluginSettingForm*>();
    ASSERT_EQ(forms.size(), 1);
    auto* scroll = forms.first()->findChild<QScrollArea*>();
    ASSERT_NE(scroll, nullptr);
    // Every field is in view: the scroll area is as tall as its content, also once the error
    // lines below the fields have grown it.
    const int before = scroll->widget()->sizeHint().height();
    // Guards the comparisons that follow: an empty form would have almost no height and pass them
    // trivially.
    EXPECT_GT(before, 60);
    EXPECT_GE(scroll->height(), before);
    // Nothing is filled in, so this only makes the errors appear and the content taller. The
    // scroll area must grow with it.
    forms.first()->submit();
    test::spinEventLoop();
    EXPECT_GT(scroll->widget()->sizeHint().height(), before);
    EXPECT_GE(scroll->height(), scroll->widget()->sizeHint().height());
    // No style sheet above the fields: one would draw them with its own (white) panel and drop
    // the kit's theme colours.
    int shown = 0;
    for (KitInput* input : scroll->findChildren<KitInput*>()) {
        if (!input->isVisible())
            continue;  // the rows before the rebuild, deleted later
        ++shown;
        // A style sheet on any ancestor also applies to the fields inside it, so the walk goes up
        // to the top-level widget.
        for (QWidget* w = input; w; w = w->parentWidget())
            EXPECT_TRUE(w->styleSheet().isEmpty()) << w->metaObject()->className();
    }
    EXPECT_EQ(shown, 3);
    // Left open: the provider goes first at tear-down, and the form must not reach for it.
}

// Uses the form without its dialog. It checks the fields before sending, then waits for the one
// result that matches both the operation and the plugin.
TEST_F(PluginScreensTest, SettingsFormIgnoresOtherResultsAndShowsFieldErrors) {
    PluginInfoSignal plugin = installed("p");
    SettingFieldSignal token{};
    token.key = "token";
    token.control = "password";
    token.required = true;
    SettingFieldSignal count{};
    count.key = "count";
    count.type = "number";
    count.control = "number";
    count.hasMax = true;
    count.max = 10;
    plugin.settingFields = {token, count};
    plugin.settingValues = {{"count", "3"}};
    ScriptedPicker formPicker;
    bool closed = false;
    // The test deletes the form itself at its end. The form uses formPicker and its callback
    // writes to closed, both locals of this test, so it must not outlive them.
    auto* form = new PluginSettingForm(plugin, *provider, formPicker, root());
    form->onClose = [&] { closed = true; };
    form->show();

    // The required token is empty, so the submit stops at the form and nothing reaches the engine.
    form->submit();
    EXPECT_EQ(engine->countOf<SavePluginSettings>(), 0);
    EXPECT_EQ(form->shownFieldError("token"), texts().pluginErrRequired());
    form->setValue("token", "secret");
    EXPECT_EQ(form->shownFieldError("token"), "");
    // The check reads this as 5, within the maximum of 10, but the stored text keeps its spaces.
    form->setValue("count", " 5 ");
    form->submit();
    ASSERT_EQ(engine->countOf<SavePluginSettings>(), 1);
    const auto sent = engine->sentOf<SavePluginSettings>()[0];
    // Every declared field is sent in field order, so the count is at index 1.
    ASSERT_EQ(sent.values.size(), 2);
    EXPECT_EQ(sent.values[1].value, " 5 ");  // sent as typed
    EXPECT_TRUE(form->isSaving());
    EXPECT_FALSE(form->saveButton()->isEnabled());

    // The first result has the right operation for another plugin, the second the right plugin
    // with another operation. Neither may end the saving state.
    deliver(PluginOpResult{"save_settings", "other", true, "", "", {}});
    deliver(PluginOpResult{"set_enabled", "p", true, "", "", {}});
    EXPECT_TRUE(form->isSaving());
    // The value after the message names the field at fault. The message then shows both as the
    // general error and at that field, and the form stays open with its values.
    deliver(PluginOpResult{"save_settings", "p", false, "bad token", "token", {}});
    EXPECT_FALSE(form->isSaving());
    EXPECT_EQ(form->generalError(), std::optional<QString>("bad token"));
    EXPECT_EQ(form->shownFieldError("token"), "bad token");
    EXPECT_FALSE(closed);

    // The values are unchanged, but a refused save can be sent again. Only success calls onClose,
    // which here just sets the flag, so the form still exists and is deleted below.
    form->submit();
    deliver(PluginOpResult{"save_settings", "p", true, "", "", {}});
    EXPECT_TRUE(closed);
    delete form;
}

}  // namespace
}  // namespace velmora
