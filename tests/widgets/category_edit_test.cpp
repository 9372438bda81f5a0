/*
 * Checks category editing at two levels. The logic tests pass typed values straight to
 * splitCategoryExtensions and readCategoryEdit, which answers with either a finished category or
 * the message of a refusal. The dialog tests open the real dialog in the fixture's window, click
 * its controls and look at what reaches the save and delete callbacks, with ReentrantPicker
 * standing in for the folder chooser. Overlays open and close through the event loop, so a test
 * spins it before it looks at the outcome.
 */
#include "widgets/categories/category_edit_dialog.h"

#include "models/file_picker.h"
#include "support/main_window_fixture.h"
#include "widgets/categories/category_edit_logic.h"
#include "widgets/common/choice_chip.h"
#include "widgets/common/dir_picker_field.h"
#include "widgets/kit/kit_button.h"
#include "widgets/kit/kit_input.h"

#include <gtest/gtest.h>

#include <chrono>

namespace velmora {
namespace {

// Overlays delete their content later; runs those deletions.
template <class T>
bool gone(const QPointer<T>& widget) {
    // A null receiver covers all objects. Deferred deletions can stay queued through ordinary
    // event processing, so they are sent explicitly before the QPointer is read.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return widget.isNull();
}

// Blanks, commas and the full-width comma separate. Dots are removed wherever they stand, so
// "mp4.part" turns into "mp4part", and a piece left empty, such as "..", is dropped. Duplicates
// are kept.
TEST(CategoryEditLogic, ExtensionsAreSplitCleanedAndKeptInOrder) {
    struct Case {
        const char* text;
        QStringList expected;
    } cases[] = {
        {".MP4, mkv，avi  webm", {"mp4", "mkv", "avi", "webm"}},
        {"mp4.part", {"mp4part"}},
        {"mp4 mp4", {"mp4", "mp4"}},
        {" ,, \t\n", {}},
        {"", {}},
        {"..", {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(splitCategoryExtensions(QString::fromUtf8(c.text)), c.expected) << c.text;
}

CustomCategory builtin(const QString& type) {
    for (const CustomCategory& c : CustomCategory::defaultCategories()) {
        if (c.builtinType == type)
            return c;
    }
    // A fatal assertion cannot be used in a function that returns a value. An unknown type
    // therefore marks the test as failed and carries on with an empty category.
    ADD_FAILURE() << type.toStdString();
    return {};
}

class CategoryEditSave : public ::testing::Test {
protected:
    // The result holds a message when the input is refused and the category when it is accepted.
    // Calling std::get for the wrong one throws, which fails the test.
    std::variant<QString, CustomCategory> read(const std::optional<CustomCategory>& existing,
                                               const CategoryEditInput& input) {
        // The fixed time in microseconds makes the id of a new category predictable.
        return readCategoryEdit(s, existing, input, 1700000000123456LL);
    }
    S s = test::englishTexts();
};

TEST_F(CategoryEditSave, ANewCategoryGetsTheDefaults) {
    const auto r = read(std::nullopt, {.name = "  Books ",
                                       .icon = CategoryIcon::library,
                                       .extensions = ".EPUB, mobi",
                                       .saveDir = " /data/books "});
    ASSERT_TRUE(std::holds_alternative<CustomCategory>(r));
    const CustomCategory c = std::get<CustomCategory>(r);
    EXPECT_EQ(c.name, "Books");
    // The id is the creation time written in base 36.
    EXPECT_EQ(c.id, QString::number(1700000000123456LL, 36));
    // A new category gets a position far behind the built-in "other", which has 100.
    EXPECT_EQ(c.position, 999);
    EXPECT_TRUE(c.visible);
    EXPECT_FALSE(c.isBuiltin);
    EXPECT_FALSE(c.builtinType);
    EXPECT_EQ(c.icon, CategoryIcon::library);
    EXPECT_EQ(c.extensions, QStringList({"epub", "mobi"}));
    EXPECT_EQ(c.regexPattern, "");
    EXPECT_EQ(c.saveDir, "/data/books");
}

TEST_F(CategoryEditSave, RefusalsAndTheirMessages) {
    // Both texts look filled but come to nothing: " " trims to an empty name, and " , " splits
    // into no extensions.
    EXPECT_EQ(std::get<QString>(read(std::nullopt, {.name = " ", .extensions = "mp4"})),
              s.categoryNameRequired());
    EXPECT_EQ(std::get<QString>(read(std::nullopt, {.name = "x", .extensions = " , "})),
              s.extensionsRequired());
    EXPECT_EQ(std::get<QString>(
                  read(std::nullopt, {.name = "x", .matchMode = MatchMode::regex, .regex = "("})),
              s.regexInvalid());
    // An empty pattern is accepted, with no extensions.
    const auto empty =
        read(std::nullopt,
             {.name = "x", .matchMode = MatchMode::regex, .extensions = "mp4", .regex = "  "});
    ASSERT_TRUE(std::holds_alternative<CustomCategory>(empty));
    // The typed "mp4" is dropped, because in regex mode the extensions do not count.
    EXPECT_TRUE(std::get<CustomCategory>(empty).extensions.isEmpty());
    // The pattern is checked as matching compiles it: case-insensitively.
    const auto pattern = read(
        std::nullopt, {.name = "x", .matchMode = MatchMode::regex, .regex = "^Report.*\\.PDF$"});
    ASSERT_TRUE(std::holds_alternative<CustomCategory>(pattern));
    EXPECT_TRUE(std::get<CustomCategory>(pattern).matches("report-2024.pdf"));
}

TEST_F(CategoryEditSave, BuiltInsKeepWhatTheyMust) {
    // "all" and "other" keep their match data whatever is typed.
    CustomCategory all = builtin("all");
    // An empty name and a broken pattern would each be refused for a new category. Here they pass,
    // and the stored pattern stays empty.
    const auto a = read(all, {.name = "", .matchMode = MatchMode::regex, .regex = "("});
    ASSERT_TRUE(std::holds_alternative<CustomCategory>(a));
    EXPECT_EQ(std::get<CustomCategory>(a).regexPattern, "");
    EXPECT_EQ(std::get<CustomCategory>(a).builtinType, "all");
    CustomCategory other = builtin("other");
    other.saveDir = "/old";
    // For "other" the folder is the part that can change: "/new" replaces "/old" while "zzz" is
    // ignored. The position stays 100 and does not become the 999 of a new category.
    const auto o = read(other, {.name = "Other", .extensions = "zzz", .saveDir = "/new"});
    ASSERT_TRUE(std::holds_alternative<CustomCategory>(o));
    EXPECT_TRUE(std::get<CustomCategory>(o).extensions.isEmpty());
    EXPECT_EQ(std::get<CustomCategory>(o).saveDir, "/new");
    EXPECT_EQ(std::get<CustomCategory>(o).position, 100);
    // Another built-in may go without a name or extensions.
    const auto v = read(builtin("video"), {.name = "", .extensions = ""});
    ASSERT_TRUE(std::holds_alternative<CustomCategory>(v));
    EXPECT_EQ(std::get<CustomCategory>(v).id, "_video");
    EXPECT_TRUE(std::get<CustomCategory>(v).isBuiltin);
}

// A folder chooser that answers, and tries a second pick while it is open.
class ReentrantPicker final : public FilePicker {
public:
    std::optional<QStringList> pickFiles(const QStringList&, const QString&, bool) override {
        return std::nullopt;
    }
    // The call is recorded first, then whileOpen runs, and only then does the picker throw or
    // answer. The dialog is thus still waiting inside its own pick while whileOpen runs, as with a
    // modal chooser.
    std::optional<QString> pickDirectory(const QString& title,
                                         const std::optional<QString>& initial) override {
        ++calls;
        lastTitle = title;
        lastInitial = initial;
        // Calling an empty std::function would throw, so tests that set none skip this step.
        if (whileOpen)
            whileOpen();
        if (fail)
            throw FilePickerException(FilePickerFailReason::unknown, "boom");
        return answer;
    }
    int calls = 0;
    QString lastTitle;
    std::optional<QString> lastInitial;
    std::optional<QString> answer;
    std::function<void()> whileOpen;
    bool fail = false;
};

class CategoryEditDialogTest : public test::MainWindowTest {
protected:
    // Some tests end with a dialog open. It is closed and the loop run while the fixture still
    // exists, because the dialog's callbacks and its picker point into this object.
    void TearDown() override {
        if (OverlayLayer* layer = OverlayLayer::find(root()))
            layer->closeAll();
        test::spinEventLoop();
        MainWindowTest::TearDown();
    }
    // Without a delete callback the dialog has no delete button, which is how it opens for a new
    // category.
    void open(std::optional<CustomCategory> existing, bool withDelete = true) {
        dialog = showCategoryEditDialog(
            root(), std::move(existing),
            withDelete ? std::function<void()>([this] { ++deleted; }) : std::function<void()>(),
            [this](const CustomCategory& c) { saved.append(c); }, &picker);
        test::spinEventLoop();
    }
    ReentrantPicker picker;
    // Turns null when the dialog is destroyed, which is what gone() tests for.
    QPointer<CategoryEditDialog> dialog;
    QList<CustomCategory> saved;
    int deleted = 0;
};

TEST_F(CategoryEditDialogTest, ANewCategoryIsHandedOnWithTheTypedValues) {
    // Taken before the dialog opens, in the same unit as the id. Decoding the saved id from base
    // 36 must give this time or a later one.
    const qint64 before = std::chrono::duration_cast<std::chrono::microseconds>(
                              std::chrono::system_clock::now().time_since_epoch())
                              .count();
    open(std::nullopt, false);
    EXPECT_EQ(dialog->deleteButton(), nullptr);
    EXPECT_TRUE(dialog->nameField()->hasFocus());
    dialog->nameField()->setText("Clips");
    click(dialog->iconPicker()->tiles()[1]);  // film
    dialog->extensionsField()->setText(QString::fromUtf8(".MP4, mkv，avi  webm"));
    click(dialog->confirmButton());
    test::spinEventLoop();
    EXPECT_TRUE(gone(dialog));
    ASSERT_EQ(saved.size(), 1);
    EXPECT_EQ(saved[0].icon, CategoryIcon::film);
    EXPECT_EQ(saved[0].extensions, QStringList({"mp4", "mkv", "avi", "webm"}));
    EXPECT_EQ(saved[0].position, 999);
    bool ok = false;
    const qint64 id = saved[0].id.toLongLong(&ok, 36);
    EXPECT_TRUE(ok);
    EXPECT_GE(id, before);
}

TEST_F(CategoryEditDialogTest, ARefusalStaysUntilTheModeChanges) {
    open(std::nullopt);
    dialog->nameField()->setText("x");
    click(dialog->modeChip(MatchMode::regex));
    // Visibility is asked relative to the dialog, so the answer depends on the section being
    // hidden and not on whether the window is on screen.
    EXPECT_FALSE(dialog->extensionsField()->isVisibleTo(dialog));
    dialog->regexField()->setText("(");
    click(dialog->confirmButton());
    EXPECT_EQ(dialog->error(), texts().regexInvalid());
    // Typing does not check the pattern again or clear the message; changing the match mode clears
    // it.
    dialog->regexField()->setText("((");
    EXPECT_EQ(dialog->error(), texts().regexInvalid());
    click(dialog->modeChip(MatchMode::extension));
    EXPECT_TRUE(dialog->error().isEmpty());
    EXPECT_TRUE(saved.isEmpty());
    click(dialog->cancelButton());
    test::spinEventLoop();
    EXPECT_TRUE(saved.isEmpty());
    EXPECT_EQ(deleted, 0);
}

TEST_F(CategoryEditDialogTest, SectionsOfTheSpecialBuiltIns) {
    open(builtin("all"));
    EXPECT_FALSE(dialog->matchSection()->isVisibleTo(dialog));
    // For "all" the folder section is not built at all, while the match section exists but is
    // hidden. Code that uses saveDirSection must allow for null.
    EXPECT_EQ(dialog->saveDirSection(), nullptr);
    click(dialog->cancelButton());
    open(builtin("other"));
    EXPECT_FALSE(dialog->matchSection()->isVisibleTo(dialog));
    EXPECT_TRUE(dialog->saveDirSection()->isVisibleTo(dialog));
    click(dialog->cancelButton());
    open(builtin("video"));
    EXPECT_TRUE(dialog->matchSection()->isVisibleTo(dialog));
    // The field shows the list joined with a comma and a blank; "mp4, mkv, avi" is 13 characters
    // long.
    EXPECT_EQ(dialog->extensionsField()->text().left(13), "mp4, mkv, avi");
}

TEST_F(CategoryEditDialogTest, OnlyOneFolderPickerOpensAtATime) {
    CustomCategory video = builtin("video");
    video.saveDir = "/srv/video";
    open(video);
    picker.answer = "/srv/films";
    // Runs in the middle of the first pick. The nested pickSaveDir must return without reaching
    // the picker; if it got through, it would run this function again and keep nesting.
    picker.whileOpen = [this] {
        EXPECT_TRUE(dialog->isPicking());
        EXPECT_FALSE(dialog->saveDirField()->isEnabled());
        dialog->pickSaveDir();
    };
    click(dialog->saveDirField());
    EXPECT_EQ(picker.calls, 1);
    EXPECT_EQ(picker.lastTitle, texts().categorySaveDir());
    // The chooser starts in the folder the category has now.
    EXPECT_EQ(picker.lastInitial, "/srv/video");
    EXPECT_EQ(dialog->saveDirField()->path(), "/srv/films");
    EXPECT_FALSE(dialog->isPicking());
    EXPECT_TRUE(dialog->saveDirField()->isEnabled());
    // A failed picker leaves the folder and frees the field.
    picker.whileOpen = {};
    // The exception must not leave the dialog, and the busy state has to end on this path as well,
    // or the field would stay disabled.
    picker.fail = true;
    click(dialog->saveDirField());
    EXPECT_EQ(dialog->saveDirField()->path(), "/srv/films");
    EXPECT_FALSE(dialog->isPicking());
    // Restore empties it.
    click(dialog->restoreButton());
    EXPECT_EQ(dialog->saveDirField()->path(), "");
    // With no folder set there is nothing to restore, so the button hides.
    EXPECT_FALSE(dialog->restoreButton()->isVisibleTo(dialog));
}

TEST_F(CategoryEditDialogTest, DeleteAsksFirst) {
    open(builtin("video"));
    click(dialog->deleteButton());
    test::spinEventLoop();
    // The confirmation is its own overlay above the edit dialog, so it is looked up in the top
    // entry.
    auto* confirm = qobject_cast<KitDialog*>(
        OverlayLayer::of(root()).topEntry()->content()->findChild<KitDialog*>());
    ASSERT_TRUE(confirm);
    QList<KitButton*> buttons = confirm->findChildren<KitButton*>();
    ASSERT_EQ(buttons.size(), 2);
    click(buttons[0]);  // cancel
    test::spinEventLoop();
    EXPECT_EQ(deleted, 0);
    // Cancelling the question leaves the edit dialog open, ready for a second try.
    EXPECT_FALSE(gone(dialog));
    click(dialog->deleteButton());
    test::spinEventLoop();
    // The second click opens a new confirmation, so the pointer to the first one must not be used
    // again. Button 1 confirms.
    confirm = OverlayLayer::of(root()).topEntry()->content()->findChild<KitDialog*>();
    click(confirm->findChildren<KitButton*>()[1]);
    test::spinEventLoop();
    // Confirming runs the delete callback once and closes the edit dialog too, without handing
    // anything to save.
    EXPECT_EQ(deleted, 1);
    EXPECT_TRUE(gone(dialog));
    EXPECT_TRUE(saved.isEmpty());
}

}  // namespace
}  // namespace velmora
