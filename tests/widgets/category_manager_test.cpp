// The settings' category manager offscreen: its move arrows and the dialogs of its buttons.
#include "widgets/settings/category_manager.h"

#include "models/settings_provider.h"
#include "support/main_window_fixture.h"
#include "widgets/kit/kit_button.h"
#include "widgets/kit/kit_overlays.h"

#include <gtest/gtest.h>

namespace velmora {
namespace {

class CategoryManagerTest : public test::MainWindowTest {
protected:
    void SetUp() override {
        MainWindowTest::SetUp();
        settings = std::make_unique<SettingsProvider>(false);
        settings->applyLoadedConfig({});  // the default categories
        manager = new CustomCategoryManager(*settings, links, root());
        manager->setGeometry(0, 0, 900, 800);
        manager->show();
        test::spinEventLoop();
    }
    void TearDown() override {
        delete manager;
        settings.reset();
        MainWindowTest::TearDown();
    }

    QStringList ids() const {
        QStringList out;
        for (const CustomCategory& c : settings->customCategories())
            out << c.id;
        return out;
    }
    QStringList saveDirs() const {
        QStringList out;
        for (const CustomCategory& c : settings->customCategories())
            out << c.saveDir;
        return out;
    }
    // Presses the dialog's cancel (0) or confirm (1) button.
    void answer(int button) {
        test::spinEventLoop();
        OverlayEntry* top = OverlayLayer::of(root()).topEntry();
        ASSERT_TRUE(top);
        auto* dialog = top->content()->findChild<KitDialog*>();
        if (!dialog)
            dialog = qobject_cast<KitDialog*>(top->content());
        ASSERT_TRUE(dialog);
        const QList<KitButton*> buttons = dialog->findChildren<KitButton*>();
        ASSERT_EQ(buttons.size(), 2);
        click(buttons[button]);
        test::spinEventLoop();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    HomeLinks links;
    std::unique_ptr<SettingsProvider> settings;
    CustomCategoryManager* manager = nullptr;
};

TEST_F(CategoryManagerTest, ArrowsMoveOneStepAndTheEndsHaveNone) {
    const QStringList before = ids();
    ASSERT_GE(before.size(), 3);
    ASSERT_EQ(manager->tiles().size(), before.size());
    click(manager->tiles()[1]->moveDownArrow());
    QStringList expected = before;
    expected.swapItemsAt(1, 2);
    EXPECT_EQ(ids(), expected);
    // The tiles follow the new order.
    EXPECT_EQ(manager->tiles()[2]->category().id, before[1]);
    click(manager->tiles()[2]->moveUpArrow());
    EXPECT_EQ(ids(), before);
    // The first cannot go up, the last cannot go down.
    click(manager->tiles().first()->moveUpArrow());
    click(manager->tiles().last()->moveDownArrow());
    EXPECT_EQ(ids(), before);
}

TEST_F(CategoryManagerTest, DeleteAndResetAllAskFirst) {
    const QStringList defaults = ids();
    CategoryTile* video = nullptr;
    for (CategoryTile* tile : manager->tiles()) {
        if (tile->category().builtinType == u"video")
            video = tile;
    }
    ASSERT_TRUE(video);
    const QString videoId = video->category().id;
    ASSERT_TRUE(video->trigger("delete"));
    answer(0);
    EXPECT_EQ(ids(), defaults);
    ASSERT_TRUE(video->trigger("delete"));
    answer(1);
    EXPECT_FALSE(ids().contains(videoId));
    click(manager->tiles()[1]->moveDownArrow());

    click(manager->resetAllButton());
    answer(0);
    EXPECT_NE(ids(), defaults);
    click(manager->resetAllButton());
    answer(1);
    EXPECT_EQ(ids(), defaults);
}

TEST_F(CategoryManagerTest, SubFoldersAreMadeAndClearedThroughTheOneButton) {
    // Without a default folder there is nothing to put sub-folders under.
    settings->setDefaultSaveDir("");
    test::spinEventLoop();
    EXPECT_FALSE(manager->folderButton()->isEnabled());

    settings->setDefaultSaveDir("/home/me/Downloads");
    test::spinEventLoop();
    ASSERT_TRUE(manager->folderButton()->isEnabled());
    const QString makeText = manager->folderButton()->text();
    click(manager->folderButton());
    answer(0);
    EXPECT_EQ(saveDirs().join(""), "");

    click(manager->folderButton());
    answer(1);
    int under = 0;
    for (const QString& dir : saveDirs())
        under += dir.startsWith("/home/me/Downloads/") ? 1 : 0;
    // Every category but "all" gets a folder of its own.
    EXPECT_EQ(under, ids().size() - 1);
    EXPECT_NE(manager->folderButton()->text(), makeText);

    click(manager->folderButton());
    answer(1);
    EXPECT_EQ(saveDirs().join(""), "");
    EXPECT_EQ(manager->folderButton()->text(), makeText);
}

}  // namespace
}  // namespace velmora
