/*
 * Tests the header's search field with its results panel, and the window buttons, against a
 * fixture that plays the engine. Tasks and groups arrive through deliver(), typed text turns into
 * rows, and choosing a row ends in a recorded callback or in the controller's selected group. What
 * the buttons send is read back from the fixture's engine.
 */
#include "widgets/header/header_bar.h"
#include "models/download_controller.h"
#include "models/settings_provider.h"
#include "support/main_window_fixture.h"
#include "widgets/common/context_menu.h"
#include "widgets/kit/kit_input.h"
#include "widgets/kit/kit_style.h"

#include <gtest/gtest.h>

namespace velmora {
namespace {

class HeaderBarTest : public test::MainWindowTest {
protected:
    void SetUp() override {
        MainWindowTest::SetUp();
        // Made here and not as a plain member, so that it is built after the base SetUp has run.
        controller = std::make_unique<DownloadController>();
        header = new HeaderBar(*controller, root());
        header->setGeometry(0, 0, 900, 40);
        header->onRevealTask = [this](const QString& id) { revealed << id; };
        header->onOpenSettingsItem = [this](const SettingsSearchEntry& e) { opened << e.key; };
        header->settingsItems = [] {
            return QList<SettingsSearchEntry>{
                {.key = "proxy",
                 .category = "proxy",
                 .categoryLabel = "Proxy",
                 .title = "Proxy mode",
                 .description = "How tasks reach the network"},
            };
        };
        header->show();
        QList<bindings::TaskInfo> tasks;
        // Gives report-alpha.pdf, report-beta.pdf and report-gamma.pdf, in the order the tests
        // expect the rows, so row 1 of a search for them is beta.
        for (const char* id : {"alpha", "beta", "gamma"})
            tasks.append(info(id, 1, {.fileName = QString("report-%1.pdf").arg(id)}));
        tasks.append(info("member", 2, {.fileName = "part.bin", .groupId = "g1"}));
        deliver(bindings::AllTasks{tasks});
        deliver(bindings::AllGroups{{{"g1", "Report pack", "https://x", "/d/pack", "1700000000"}}});
    }
    // The bar was given the controller by reference and root() as its parent, so it goes first,
    // then the controller, and the base fixture last.
    void TearDown() override {
        delete header;
        controller.reset();
        MainWindowTest::TearDown();
    }
    void type(const QString& text) {
        // The focus comes first and its events are handled before the text changes, since the
        // panel depends on the field's focus as well as on its text.
        header->focusSearch();
        spinEventLoop();
        header->searchInput()->setText(text);
    }
    void key(int k) { QTest::keyClick(header->searchInput(), Qt::Key(k)); }
    static void spinEventLoop() { test::spinEventLoop(); }

    std::unique_ptr<DownloadController> controller;
    HeaderBar* header = nullptr;
    QStringList revealed;
    QStringList opened;
};

TEST_F(HeaderBarTest, TheBarPaintsTheThemesSurface) {
    const QImage image = header->grab().toImage();
    const KitContext k = KitContext::of(header);
    // An empty spot right of the search field, and the bottom line.
    EXPECT_EQ(image.pixelColor(860, 20).rgb(), k.colors.surface1().rgb());
    EXPECT_EQ(image.pixelColor(860, 39).rgb(), k.colors.borderDefault().rgb());
}

TEST_F(HeaderBarTest, QueryShowsResultsAndSpacesHideThem) {
    type("REPORT");
    ASSERT_EQ(header->results().size(), 4);  // three tasks and the group
    EXPECT_TRUE(header->isResultsShown());
    EXPECT_EQ(header->highlightIndex(), 0);
    type("   ");
    EXPECT_FALSE(header->isResultsShown());
    EXPECT_TRUE(header->results().isEmpty());
}

TEST_F(HeaderBarTest, ArrowsWrapAndEnterRevealsTheTask) {
    // The hyphen leaves out the group "Report pack", so three rows remain. Up from row 0 wraps to
    // 2, Down wraps back to 0, and one more Down lands on row 1, beta.
    type("report-");
    ASSERT_EQ(header->results().size(), 3);
    key(Qt::Key_Up);
    EXPECT_EQ(header->highlightIndex(), 2);
    key(Qt::Key_Down);
    EXPECT_EQ(header->highlightIndex(), 0);
    key(Qt::Key_Down);
    key(Qt::Key_Return);
    EXPECT_EQ(revealed, QStringList{"beta"});
    EXPECT_TRUE(header->searchInput()->text().isEmpty());
    EXPECT_FALSE(header->isResultsShown());
}

TEST_F(HeaderBarTest, GroupResultSelectsTheGroupOnly) {
    // Matches the group by its name; its one file, part.bin, is not listed along with it.
    type("pack");
    ASSERT_EQ(header->results().size(), 1);
    key(Qt::Key_Return);
    EXPECT_EQ(controller->selectedGroupId(), "g1");
    EXPECT_TRUE(revealed.isEmpty());
}

TEST_F(HeaderBarTest, SettingsResultOpensTheSettingsAtIt) {
    // The word stands only in the entry's description, not in its title or key.
    type("network");
    ASSERT_EQ(header->results().size(), 1);
    EXPECT_EQ(header->results()[0].type, SearchResultType::settings);
    key(Qt::Key_Enter);
    EXPECT_EQ(opened, QStringList{"proxy"});
}

TEST_F(HeaderBarTest, EscapeClearsAndLeavesTheField) {
    type("report");
    key(Qt::Key_Escape);
    EXPECT_TRUE(header->searchInput()->text().isEmpty());
    EXPECT_FALSE(header->searchInput()->hasFocus());
    EXPECT_FALSE(header->isResultsShown());
}

TEST_F(HeaderBarTest, ResultsStayBrieflyAfterTheFieldLosesFocus) {
    type("report");
    header->searchInput()->clearFocus();
    spinEventLoop();
    // The panel outlives the focus by 150: at 149 a row can still be chosen, and one more step
    // hides it.
    clock->advance(149);
    ASSERT_TRUE(header->isResultsShown());
    // A click on a row lands within the delay.
    QWidget* panel = header->resultsPanel();
    ASSERT_TRUE(panel);
    header->selectResult(1);
    EXPECT_EQ(revealed, QStringList{"beta"});
    clock->advance(1);
    EXPECT_FALSE(header->isResultsShown());
    EXPECT_FALSE(header->isSearchFocused());
}

TEST_F(HeaderBarTest, RegainingFocusShowsThePreviousResults) {
    type("report");
    header->searchInput()->clearFocus();
    spinEventLoop();
    clock->advance(150);
    ASSERT_FALSE(header->isResultsShown());
    // Nothing is typed again: the focus alone has to bring the rows back.
    header->focusSearch();
    spinEventLoop();
    EXPECT_TRUE(header->isResultsShown());
}

class WindowControlsTest : public test::MainWindowTest {};

TEST_F(WindowControlsTest, HidingAButtonSavesItsSetting) {
    DownloadController controller;
    SettingsProvider settings;
    // Declared after the controller it refers to, so it is destroyed before the controller and
    // before the window that is its parent.
    WindowControls controls(controller, nullptr, root());
    controls.setOnSettings([] {});
    controls.show();
    EXPECT_TRUE(controls.pauseAllButton()->isVisible());
    EXPECT_TRUE(controls.settingsButton()->isVisible());
    EXPECT_FALSE(controls.themeButton()->isVisible());  // no theme provider

    QTest::mouseClick(controls.pauseAllButton(), Qt::RightButton);
    // Cleared once the menu is open, so the one SaveConfig counted below can only come from the
    // chosen row.
    engine->clearSent();
    clickMenuRow(0);
    EXPECT_FALSE(controls.pauseAllButton()->isVisible());
    const auto saved = engine->sentOf<bindings::SaveConfig>();
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_EQ(saved[0].key, "show_titlebar_pause_all");
    EXPECT_EQ(saved[0].value, "false");
}

TEST_F(WindowControlsTest, PauseAllSendsOneBatch) {
    DownloadController controller;
    deliver(bindings::AllTasks{{info("a", 1), info("b", 1)}});
    WindowControls controls(controller, nullptr, root());
    controls.show();
    engine->clearSent();
    // There are two tasks, but a single message must cover both.
    click(controls.pauseAllButton());
    const auto sent = engine->sentOf<bindings::BatchControlTask>();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].action, 0);
}

}  // namespace
}  // namespace velmora
