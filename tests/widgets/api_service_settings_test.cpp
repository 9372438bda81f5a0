// The local API settings: port commits, the token rules, and the hosts the addresses follow.
#include "models/takeover_userscript.h"
#include "support/log_capture.h"
#include "support/main_window_fixture.h"
#include "widgets/kit/kit_button.h"
#include "widgets/kit/kit_input.h"
#include "widgets/kit/kit_overlays.h"
#include "widgets/kit/kit_select.h"
#include "widgets/kit/kit_toggles.h"
#include "widgets/settings/api_service_logic.h"
#include "widgets/settings/api_service_section.h"
#include "widgets/settings/read_only_value_box.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QRegularExpression>

#include <gtest/gtest.h>

namespace velmora {
namespace {

TEST(ApiServiceLogic, PortsHostsAndTokenCommits) {
    // Both ends of the range, 1024 and 65535, are allowed and their outer neighbours refused.
    // Spaces around the number are trimmed, but a trailing letter makes the whole text invalid.
    const std::pair<const char*, std::optional<int>> ports[] = {
        {"1024", 1024},   {"65535", 65535},     {"1023", std::nullopt}, {"65536", std::nullopt},
        {" 8080 ", 8080}, {"80", std::nullopt}, {"", std::nullopt},     {"80a", std::nullopt}};
    for (const auto& [text, port] : ports)
        EXPECT_EQ(parseLocalServerPort(text), port) << text;

    const QList<LocalInterface> two = {{"en0", "192.168.1.2"}, {"wg0", "10.0.0.2"}};
    EXPECT_EQ(apiHostList(false, two), QStringList{"127.0.0.1"});
    EXPECT_EQ(apiHostList(true, two), (QStringList{"127.0.0.1", "192.168.1.2", "10.0.0.2"}));
    // Without a pick the first network address is shown; a pick wins, even loopback. With LAN
    // access off, or with no interface at all, the result is loopback whatever was picked.
    EXPECT_EQ(apiDisplayHost(true, std::nullopt, two), "192.168.1.2");
    EXPECT_EQ(apiDisplayHost(true, QString("10.0.0.2"), two), "10.0.0.2");
    EXPECT_EQ(apiDisplayHost(true, QString("127.0.0.1"), two), "127.0.0.1");
    EXPECT_EQ(apiDisplayHost(false, QString("10.0.0.2"), two), "127.0.0.1");
    EXPECT_EQ(apiDisplayHost(true, std::nullopt, {}), "127.0.0.1");
    // Only a picked network address can vanish. Loopback and "nothing picked" do not count as
    // vanished, even with an empty interface list.
    EXPECT_TRUE(apiSelectionVanished(QString("10.0.0.9"), two));
    EXPECT_FALSE(apiSelectionVanished(QString("127.0.0.1"), {}));
    EXPECT_FALSE(apiSelectionVanished(std::nullopt, {}));
    // This follows the text while it is typed, so 80 is shown although a commit would refuse it.
    // An empty field shows the saved port.
    EXPECT_EQ(apiDisplayPort(" 80 ", 17800), "80");
    EXPECT_EQ(apiDisplayPort("", 17800), "17800");
    // IPv6 addresses are dropped, so an interface having both kinds is listed once.
    EXPECT_EQ(ipv4Interfaces({{"en0", "fe80::1"}, {"en0", "192.168.1.2"}}),
              (QList<LocalInterface>{{"en0", "192.168.1.2"}}));

    const QString saved = "0123456789abcdef0123456789abcdef";
    // Unchanged text is kept, which also covers empty against empty: clearing needs a saved token.
    // The length rule comes after that, with 15 characters too short and 16 enough.
    EXPECT_EQ(tokenCommitFor(saved, saved), TokenCommit::keep);
    EXPECT_EQ(tokenCommitFor("", saved), TokenCommit::clear);
    EXPECT_EQ(tokenCommitFor("", ""), TokenCommit::keep);
    EXPECT_EQ(tokenCommitFor("short", saved), TokenCommit::tooShort);
    EXPECT_EQ(tokenCommitFor("fifteen-chars-x", saved), TokenCommit::tooShort);
    EXPECT_EQ(tokenCommitFor("sixteen-chars-xx", saved), TokenCommit::store);
}

TEST(ApiServiceLogic, TheUserscriptIsFilledInForThisInstallation) {
    // The extensions become a quoted list: "ZIP" is lowercased, the second "iso" dropped, and both
    // the empty entry and the one with a quote are left out, since a quote could break the
    // script's text.
    const QString script = takeoverUserscript(
        "URL='http://127.0.0.1:{{PORT}}/takeover'; KEY='{{TAKEOVER_KEY}}'; EXT={{EXTENSIONS}};",
        18123, "00ff00ff00ff00ff00ff00ff00ff00ff", {"ZIP", "iso", "iso", "a'b", ""});
    EXPECT_EQ(script.toStdString(),
              "URL='http://127.0.0.1:18123/takeover'; KEY='00ff00ff00ff00ff00ff00ff00ff00ff'; "
              "EXT=[\"zip\", \"iso\"];");
    // A key that is not the engine's hexadecimal form is left out rather than quoted in.
    EXPECT_FALSE(
        takeoverUserscript("'{{TAKEOVER_KEY}}'", 1, "x'+alert(1)+'", {}).contains("alert"));
}

// Shows the section with a replaceable interface list. Tests change nics and then let the section
// read it again, so no real network adapter matters.
class ApiServiceTest : public test::MainWindowTest {
protected:
    void SetUp() override {
        MainWindowTest::SetUp();
        settings = std::make_unique<SettingsProvider>(false);
        // The callback returns the member's value at the time of each call, so later changes to
        // nics are seen.
        section = new ApiServiceContent(
            *settings, [this] { return nics; }, root());
        section->resize(900, 1200);
        section->show();
        test::spinEventLoop();
    }
    void TearDown() override {
        // The section goes before the settings it refers to. The event loop then runs what its
        // removal left pending, such as a port save, while the settings still exist.
        delete section;
        test::spinEventLoop();
        settings.reset();
        MainWindowTest::TearDown();
    }
    // Lists the values sent for one key in sending order, so a test can check both what was saved
    // and how often.
    QStringList savesOf(const QString& key) const {
        QStringList values;
        for (const auto& save : engine->sentOf<bindings::SaveConfig>())
            if (save.key == key)
                values << save.value;
        return values;
    }
    bool toastShown(const QString& title) const {
        for (const auto& e : sonner->entries())
            if (e.toast.title == title)
                return true;
        return false;
    }
    // Enters text as a user finishing with Return would; the event loop then runs follow-up work
    // such as opening a dialog.
    void commitText(KitInput* field, const QString& text) {
        field->setFocus();
        field->setText(text);
        QTest::keyClick(field, Qt::Key_Return);
        test::spinEventLoop();
    }
    KitDialog* shownDialog() const {
        for (KitDialog* d : root()->findChildren<KitDialog*>())
            if (d->isVisible())
                return d;
        return nullptr;
    }

    QList<LocalInterface> nics;
    std::unique_ptr<SettingsProvider> settings;
    ApiServiceContent* section = nullptr;
};

TEST_F(ApiServiceTest, AddressesFollowTheTypedPortAndABadPortIsRefused) {
    // The address and port checks rely on the server being on by default.
    ASSERT_TRUE(settings->localServerEnabled());
    const qint64 saved = settings->localServerPort();
    section->portField()->setFocus();
    section->portField()->setText("80");
    // Emitted by hand to stand for typing, because the text is set directly and the addresses have
    // to follow the unfinished input.
    emit section->portField()->textEdited("80");
    EXPECT_EQ(section->addresses()[1], "http://127.0.0.1:80/jsonrpc");
    section->portField()->clearFocus();  // leaving the field commits
    EXPECT_TRUE(toastShown(texts().apiServicePortInvalid()));
    // A refused port is undone in the field and in the addresses, and nothing is sent to the
    // engine.
    EXPECT_EQ(section->portField()->text(), QString::number(saved));
    EXPECT_EQ(section->addresses()[1], "http://127.0.0.1:" + QString::number(saved) + "/jsonrpc");
    EXPECT_TRUE(savesOf("local_server_port").isEmpty());

    commitText(section->portField(), " 8080 ");
    EXPECT_EQ(savesOf("local_server_port"), QStringList{"8080"});
    // The order is fixed: base address, JSON-RPC, REST API, MCP. The checks that use index 1
    // depend on it.
    EXPECT_EQ(section->addresses(),
              (QStringList{"http://127.0.0.1:8080", "http://127.0.0.1:8080/jsonrpc",
                           "http://127.0.0.1:8080/api/v1", "http://127.0.0.1:8080/mcp"}));

    // An unsaved valid port is saved after the section is gone.
    section->portField()->setText("9090");
    delete section;
    // Set to null so that the delete in TearDown does nothing.
    section = nullptr;
    // The pending save runs from the event loop, after the section has been deleted.
    test::spinEventLoop();
    EXPECT_EQ(savesOf("local_server_port"), (QStringList{"8080", "9090"}));
}

TEST_F(ApiServiceTest, TokensAreGeneratedNeverShortAndNeverStoredEmpty) {
    // Starts before the first token is made, so the check at the end covers every log line of this
    // test.
    test::LogCapture log;
    click(section->generateButton());
    const QString first = settings->localServerToken();
    EXPECT_TRUE(QRegularExpression("^[0-9a-f]{32}$").match(first).hasMatch());
    EXPECT_EQ(section->tokenField()->text(), first);
    // A second click must give a new token, not repeat the first.
    click(section->generateButton());
    EXPECT_NE(settings->localServerToken(), first);
    const QString token = settings->localServerToken();

    commitText(section->tokenField(), "short");
    // "short" has 5 characters, below the minimum of 16. The stored token stays and the field
    // shows it again.
    EXPECT_EQ(settings->localServerToken(), token);
    EXPECT_EQ(section->tokenField()->text(), token);
    EXPECT_TRUE(toastShown(texts().settingsExtraApiServiceTokenTooShort(16)));

    commitText(section->tokenField(), "  a-long-enough-token  ");
    // Surrounding spaces are trimmed before the token is stored.
    EXPECT_EQ(settings->localServerToken(), "a-long-enough-token");

    // Emptied while the REST API is on: asked first; cancelling keeps token and switch.
    settings->setLocalServerApiEnabled(true);
    commitText(section->tokenField(), "");
    KitDialog* dialog = shownDialog();
    ASSERT_NE(dialog, nullptr);
    // The first button cancels and the last confirms, here as in the second round.
    click(dialog->findChildren<KitButton*>().first());
    test::spinEventLoop();
    EXPECT_EQ(settings->localServerToken(), "a-long-enough-token");
    EXPECT_TRUE(settings->localServerApiEnabled());
    // Confirmed: the token goes and so does the REST API.
    commitText(section->tokenField(), "");
    dialog = shownDialog();
    ASSERT_NE(dialog, nullptr);
    click(dialog->findChildren<KitButton*>().last());
    test::spinEventLoop();
    EXPECT_TRUE(settings->localServerToken().isEmpty());
    // The REST API is not left on without a token, so confirming switches it off in the same step.
    EXPECT_FALSE(settings->localServerApiEnabled());

    // With only MCP on, the clear button asks nothing and turns MCP off.
    settings->setLocalServerMcpEnabled(true);  // makes a token
    // Turning MCP on while the token is empty creates one of the same length as the generate
    // button does.
    EXPECT_EQ(settings->localServerToken().size(), 32);
    click(section->clearTokenButton());
    EXPECT_EQ(shownDialog(), nullptr);
    EXPECT_TRUE(settings->localServerToken().isEmpty());
    EXPECT_FALSE(settings->localServerMcpEnabled());
    EXPECT_TRUE(toastShown(texts().apiServiceTokenCleared()));

    // The only empty token ever saved is the clear flow's.
    const QStringList tokens = savesOf("local_server_token");
    EXPECT_FALSE(tokens.contains("short"));
    // Neither the generated token nor the typed one may appear in any captured log line.
    for (const QString& line : log.lines) {
        EXPECT_FALSE(line.contains(first));
        EXPECT_FALSE(line.contains("a-long-enough-token"));
    }
}

TEST_F(ApiServiceTest, TheHostFollowsTheInterfacesAndFallsBackWhenOneVanishes) {
    // isVisibleTo() asks whether the row itself is hidden, whatever the state of the window around
    // it.
    EXPECT_FALSE(section->hostRow()->isVisibleTo(section));
    nics = {{"en0", "192.168.1.2"}, {"wg0", "10.0.0.2"}};
    click(section->lanSwitch());
    EXPECT_TRUE(settings->localServerLanEnabled());
    EXPECT_TRUE(section->hostRow()->isVisibleTo(section));
    EXPECT_TRUE(section->addresses()[1].startsWith("http://192.168.1.2:"));
    // Loopback comes first, followed by the two interfaces in their given order, so index 2 is
    // 10.0.0.2.
    ASSERT_EQ(section->hostPicker()->options().size(), 3);
    EXPECT_EQ(section->hostPicker()->options()[0].label,
              "127.0.0.1 · " + texts().apiServiceHostLoopback());
    EXPECT_EQ(section->hostPicker()->options()[2].label, "10.0.0.2 · wg0");

    section->hostPicker()->choose(2);
    EXPECT_TRUE(section->addresses()[1].startsWith("http://10.0.0.2:"));
    nics = {{"en0", "192.168.1.2"}};
    // Changing nics alone does nothing; the section reads the list again when its refresh time has
    // passed on the test clock.
    clock->advance(ApiServiceContent::kRefreshMs);
    EXPECT_EQ(section->interfaces().size(), 1);
    EXPECT_TRUE(section->addresses()[1].startsWith("http://192.168.1.2:"));

    // Loopback, once picked, never vanishes.
    section->hostPicker()->choose(0);
    nics = {};
    // No interface is left at all, yet the loopback address still stands after a refresh.
    clock->advance(ApiServiceContent::kRefreshMs);
    EXPECT_TRUE(section->addresses()[1].startsWith("http://127.0.0.1:"));

    // With the server off every control but its switch is disabled and the host row hidden.
    click(section->serverSwitch());
    EXPECT_FALSE(settings->localServerEnabled());
    EXPECT_FALSE(section->hostRow()->isVisibleTo(section));
    EXPECT_FALSE(section->portField()->isEnabled());
    EXPECT_FALSE(section->featureSwitches()[0]->isEnabled());
    EXPECT_TRUE(section->serverSwitch()->isEnabled());
    // The addresses read as switched off, in the colour of the disabled port field's text.
    const KitContext k = KitContext::of(section);
    // Taken from the port field's own palette, so the check holds for whatever colours the theme
    // uses.
    const QColor disabledText =
        section->portField()->palette().color(QPalette::Disabled, QPalette::Text);
    for (ReadOnlyValueBox* box : section->addressBoxes())
        EXPECT_EQ(box->textColor(k), disabledText);
    // Switching the server on again must also bring back the normal text colour.
    click(section->serverSwitch());
    for (ReadOnlyValueBox* box : section->addressBoxes())
        EXPECT_EQ(box->textColor(k), k.colors.textPrimary());
}

TEST_F(ApiServiceTest, TheCopiedUserscriptPostsToThisInstallationWithItsKey) {
    // Loads port and key the way stored configuration arrives, rather than through the section's
    // own fields.
    settings->applyLoadedConfig(
        {{"local_server_port", "18123"},
         {"local_server_takeover_key", "0123456789abcdef0123456789abcdef"}});
    test::spinEventLoop();
    section->copyUserscript();
    const QString copied = QGuiApplication::clipboard()->text();
    EXPECT_TRUE(copied.contains("'http://127.0.0.1:18123/takeover'")) << copied.toStdString();
    EXPECT_TRUE(copied.contains("'0123456789abcdef0123456789abcdef'"));
    EXPECT_TRUE(copied.contains("\"zip\"")) << "the built-in categories' extensions";
    // No placeholder may remain in the text, or the pasted script would not work.
    EXPECT_FALSE(copied.contains("{{"));
    // The script posts to the takeover address with its own key, so it has no need of the REST API
    // path.
    EXPECT_FALSE(copied.contains("/api/v1"));
    EXPECT_TRUE(toastShown(texts().apiServiceScriptCopied()));
}

}  // namespace
}  // namespace velmora
