// The user-agent editor and the site logins: what they write, and when.
#include "models/settings_provider.h"
#include "support/main_window_fixture.h"
#include "widgets/kit/kit_button.h"
#include "widgets/kit/kit_input.h"
#include "widgets/settings/site_auth_list.h"
#include "widgets/settings/user_agent_editor.h"

#include <gtest/gtest.h>

namespace velmora {
namespace {

// Editors get the provider by reference, and the provider's writes arrive at the fake engine as
// SaveConfig commands. Each test deletes its own editor before returning, so that none outlives
// the provider that TearDown() resets.
class SettingsEditorsTest : public test::MainWindowTest {
protected:
    void SetUp() override {
        MainWindowTest::SetUp();
        settings = std::make_unique<SettingsProvider>(false);
    }
    void TearDown() override {
        settings.reset();
        MainWindowTest::TearDown();
    }
    // Gives the values saved under one key in the order they were sent, repeats included. Tests
    // can therefore check how often something was written as well as what was written last.
    QStringList savesOf(const QString& key) const {
        QStringList values;
        for (const bindings::SaveConfig& save : engine->sentOf<bindings::SaveConfig>()) {
            if (save.key == key)
                values << save.value;
        }
        return values;
    }
    std::unique_ptr<SettingsProvider> settings;
};

TEST_F(SettingsEditorsTest, UserAgentCommitsOnEnterAndOnceMoreWhenTornDownWithAnEdit) {
    auto* editor = new UserAgentEditor(*settings, root());
    editor->show();
    editor->field()->setFocus();
    editor->field()->setText("Agent/1");
    QTest::keyClick(editor->field(), Qt::Key_Return);
    test::spinEventLoop();
    EXPECT_EQ(savesOf("global_user_agent"), QStringList{"Agent/1"});

    // This edit is not confirmed with Enter. Deleting the editor must still save it, but only from
    // the event loop, so the write runs when the editor no longer exists and cannot rely on its
    // members.
    editor->field()->setText("Agent/2");
    delete editor;
    EXPECT_EQ(savesOf("global_user_agent").size(), 1);  // queued, after the teardown
    test::spinEventLoop();
    EXPECT_EQ(savesOf("global_user_agent"), (QStringList{"Agent/1", "Agent/2"}));
    EXPECT_EQ(settings->globalUserAgent(), "Agent/2");
}

TEST_F(SettingsEditorsTest, SiteDialogReadsTypedSitesAsAddressesAndMasksThePassword) {
    auto* list = new SiteAuthList(*settings, root());
    list->show();
    SiteAuthDialog* dialog = list->openDialog(std::nullopt);
    test::spinEventLoop();
    // A scheme without a host gives no site to store a login under, so saving stays disabled.
    dialog->siteField()->setText("http://");
    EXPECT_FALSE(dialog->canSave());
    EXPECT_FALSE(dialog->saveButton()->isEnabled());
    // A site typed without a scheme is still read as an address. Only the host is kept, in lower
    // case: "Example.com:443/x" loses its port and path and becomes the key "example.com".
    dialog->siteField()->setText("Example.com:443/x");
    dialog->userField()->setText("me");
    dialog->passField()->setText("secret");
    EXPECT_EQ(dialog->passField()->echoMode(), QLineEdit::Password);
    dialog->setRevealed(true);
    EXPECT_EQ(dialog->passField()->echoMode(), QLineEdit::Normal);
    ASSERT_TRUE(dialog->canSave());
    dialog->submit();
    test::spinEventLoop();
    EXPECT_EQ(list->shownSites(), QStringList{"example.com"});
    EXPECT_EQ(settings->siteAuthCredentials(), R"({"example.com":{"user":"me","pass":"secret"}})");
    delete list;
}

TEST_F(SettingsEditorsTest, SiteLoginsReachTheEngineOnlyAndAnUndecodableValueStays) {
    auto* list = new SiteAuthList(*settings, root());
    // Saved out of alphabetical order on purpose: the list shows a.com first, while the stored
    // JSON keeps b.com first, in the order of saving.
    list->save("b.com", "bob", "pw");
    list->save("a.com", "al", "pa");
    EXPECT_EQ(list->shownSites(), (QStringList{"a.com", "b.com"}));  // listed by site key
    EXPECT_EQ(savesOf("site_auth_credentials").last(),
              R"({"b.com":{"user":"bob","pass":"pw"},"a.com":{"user":"al","pass":"pa"}})");
    list->remove("b.com");
    EXPECT_EQ(savesOf("site_auth_credentials").last(), R"({"a.com":{"user":"al","pass":"pa"}})");
    // The logins contain passwords in plain text, so they must not turn up in the local key-value
    // store as well.
    EXPECT_FALSE(KvStore::instance().getString("site_auth_credentials").has_value());

    // A value that cannot be decoded may still hold logins. Treating it as empty would let the
    // next save replace it, so save and remove both do nothing while it is there.
    settings->setSiteAuthCredentials("not json");
    // Counted after the setter, so a save made by the setter itself is not mistaken for one by the
    // list.
    const int saves = int(savesOf("site_auth_credentials").size());
    list->save("c.com", "c", "p");
    list->remove("a.com");
    EXPECT_EQ(savesOf("site_auth_credentials").size(), saves);
    EXPECT_EQ(settings->siteAuthCredentials(), "not json");
    delete list;
}

}  // namespace
}  // namespace velmora
