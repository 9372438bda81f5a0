// The appearance settings: colour texts and the picker, scale and icon rows, theme files in and
// out.
#include "services/app_icon_service.h"
#include "support/fake_file_dialogs.h"
#include "support/main_window_fixture.h"
#include "support/temp_data_dir.h"
#include "theme/theme_provider.h"
#include "widgets/common/choice_chip.h"
#include "widgets/kit/kit_input.h"
#include "widgets/settings/appearance_logic.h"
#include "widgets/settings/appearance_section.h"

#include <QFile>
#include <QSignalSpy>
#include <QWheelEvent>

#include <gtest/gtest.h>

namespace velmora {
namespace {

// The expected values are exact, not near: equal red, green and blue must give hue 0 and
// saturation 0, and a saturated blue must come back from HSL bit for bit. The hex text drops the
// alpha byte and keeps leading zeros, so 0xFF00000A becomes 00000A.
TEST(AppearanceLogic, HslRoundTripsAndHexTexts) {
    const Hsl grey = toHsl(0xFF808080);
    EXPECT_EQ(grey.hue, 0);
    EXPECT_EQ(grey.saturation, 0);
    const Hsl white = toHsl(0xFFFFFFFF);
    EXPECT_EQ(white.hue, 0);
    EXPECT_EQ(white.saturation, 0);
    EXPECT_EQ(white.lightness, 1);
    EXPECT_EQ(fromHsl(toHsl(0xFF3B82F6)), 0xFF3B82F6u);
    EXPECT_EQ(colorToHex(0xFF3B82F6), "3B82F6");
    EXPECT_EQ(colorToHex(0xFF00000A), "00000A");

    // Leading hash signs and blanks are dropped in any mix tried here, even a blank after the
    // hash. What remains must be six hex digits: five, seven or a G give nullopt. An accepted text
    // gets alpha FF.
    const struct {
        const char* text;
        std::optional<Argb> color;
    } cases[] = {{"#3b82f6", 0xFF3B82F6}, {"##3B82F6", 0xFF3B82F6},  {"  3B82F6 ", 0xFF3B82F6},
                 {"3B82F", std::nullopt}, {"3B82F6A", std::nullopt}, {"3B82G6", std::nullopt},
                 {"", std::nullopt},      {"# 3b82f6", 0xFF3B82F6}};
    for (const auto& c : cases)
        EXPECT_EQ(parseHexColor(QString::fromUtf8(c.text)), c.color) << c.text;
}

TEST(AppearanceLogic, SliderZoomScaleAndExportNames) {
    // Positions outside the 200 wide track clamp to 0 and 1, and 50 / 200 gives 0.25. The thumb's
    // left edge travels 184 of the 200, which keeps the thumb inside the track at value 1; halfway
    // is 92.
    EXPECT_EQ(sliderValueAt(-20, 200), 0);
    EXPECT_EQ(sliderValueAt(250, 200), 1);
    EXPECT_EQ(sliderValueAt(50, 200), 0.25);
    EXPECT_EQ(sliderThumbLeft(0, 200), 0);
    EXPECT_EQ(sliderThumbLeft(1, 200), 184);
    EXPECT_EQ(sliderThumbLeft(0.5, 200), 92);

    // A negative delta zooms in by a factor of 1.15. Twelve steps give about 5.35, and the
    // thirteenth would give 6.15 and is held at 6.0, so the exact comparison works.
    double zoom = 1.0;
    for (int i = 0; i < 12; ++i)
        zoom = iconZoomAfterWheel(zoom, -120);
    EXPECT_LT(zoom, 6.0);
    zoom = iconZoomAfterWheel(zoom, -120);
    EXPECT_EQ(zoom, 6.0);
    EXPECT_EQ(iconZoomAfterWheel(zoom, -120), 6.0);
    EXPECT_NEAR(iconZoomAfterWheel(1.0, 0), 1 / 1.15, 1e-12);  // zero zooms out
    // Zooming out ends at 0.25. Ten steps would already reach about 0.247, so the other ten show
    // that the lower limit holds.
    zoom = 1.0;
    for (int i = 0; i < 20; ++i)
        zoom = iconZoomAfterWheel(zoom, 120);
    EXPECT_EQ(zoom, 0.25);

    QStringList labels;
    for (double f : kUiScaleChoices)
        labels << uiScaleLabel(f);
    EXPECT_EQ(labels.join(","), "80%,90%,100%,110%,120%,130%,150%");
    // The chosen scale is matched with a tolerance, since doubles need not compare equal: a gap of
    // 1e-7 still counts as 130%, but the neighbouring choice, 0.1 away, does not.
    EXPECT_TRUE(uiScaleChosen(1.3, 1.3000001));
    EXPECT_FALSE(uiScaleChosen(1.3, 1.2));

    // Names are lowercased, and a character that cannot stay becomes one underscore, so two
    // Chinese characters give two. Hyphens, underscores and digits stay.
    EXPECT_EQ(themeExportFileName("Midnight Blue"), "midnight_blue.json");
    EXPECT_EQ(themeExportFileName(QString::fromUtf8("午夜")), "__.json");
    EXPECT_EQ(themeExportFileName("My-Theme_2"), "my-theme_2.json");
}

class AppearanceTest : public test::MainWindowTest {
protected:
    // Dark mode is fixed here because the card tests count the dark cards and expect an imported
    // dark theme to be the chosen one.
    void SetUp() override {
        MainWindowTest::SetUp();
        KvStore::instance().init();
        theme = std::make_unique<ThemeProvider>();
        theme->setThemeMode(ThemeMode::dark);
    }
    // The icon service outlives a test, and the icon test gives it a lambda that refers to a local
    // variable. Putting an empty function in its place keeps later tests from reaching that dead
    // variable.
    void TearDown() override {
        theme.reset();
        AppIconService::resetForTests();
        AppIconService::setHostCall({});
        MainWindowTest::TearDown();
    }
    // The file is closed when f goes out of scope, so its bytes are on disk before the caller uses
    // the path.
    QString writeFile(const QString& name, const QByteArray& bytes) const {
        const QString path = data.root() + QLatin1Char('/') + name;
        QFile f(path);
        f.open(QIODevice::WriteOnly);
        f.write(bytes);
        return path;
    }
    QStringList toastTitles() const {
        QStringList titles;
        for (const auto& e : sonner->entries())
            titles << e.toast.title;
        return titles;
    }
    // Gives a copy of the first toast with this title, so a test can still read it if the list
    // changes afterwards. Tests assert that it has a value before they dereference it.
    std::optional<Toast> toastTitled(const QString& title) const {
        for (const auto& e : sonner->entries()) {
            if (e.toast.title == title)
                return e.toast;
        }
        return std::nullopt;
    }

    test::TempDataDir data;
    std::unique_ptr<ThemeProvider> theme;
};

TEST_F(AppearanceTest, ImportTakesEachGoodFileAndNamesWhyTheOthersFailed) {
    const QByteArray darkA = R"({"name":"Dark A","appearance":"dark"})";
    const QByteArray darkB = R"({"name":"Dark B","appearance":"dark"})";
    const QByteArray light = R"({"name":"Sunny","appearance":"light"})";
    // Good and bad files are mixed on purpose, so an import that stopped at the first failure
    // would miss later themes. "[1,2]" is valid JSON but not an object, "{oops" does not parse,
    // and gone.json is not written at all.
    const QStringList paths = {writeFile("a.json", darkA),     writeFile("list.json", "[1,2]"),
                               writeFile("b.json", darkB),     writeFile("junk.json", "{oops"),
                               writeFile("light.json", light), data.root() + "/gone.json",
                               writeFile("empty.json", "{}")};
    const ThemeImportResult result = importThemeFiles(*theme, paths, texts());
    // The four are a.json, b.json, light.json and empty.json; an empty object is enough for a
    // theme.
    EXPECT_EQ(result.imported, 4);
    const S s = texts();
    // Failures keep the order of the paths and show the bare file name, not the folder.
    EXPECT_EQ(result.failures,
              (QStringList{"list.json: " + s.settingsExtraThemeImportNotObject(),
                           "junk.json: " + s.settingsExtraThemeImportNotJson(),
                           "gone.json: " + s.settingsExtraThemeImportUnreadable()}));
    EXPECT_EQ(themeImportSuccessText(s, 3), s.themeImportSuccess() + " (3)");

    const QList<ImportedThemeEntry> darks = theme->importedThemesFor(Brightness::dark);
    ASSERT_EQ(darks.size(), 2);
    // Selection is kept apart for dark and light, and the last import of a brightness wins. Dark B
    // is therefore selected although light themes were imported after it.
    EXPECT_EQ(theme->selectedCustomDarkId(), darks[1].id);
    const QList<ImportedThemeEntry> lights = theme->importedThemesFor(Brightness::light);
    ASSERT_EQ(lights.size(), 2);
    // "{}" is a light theme with the default light values, imported last and so selected.
    EXPECT_EQ(theme->selectedCustomLightId(), lights[1].id);
    VelmThemeTokens defaults = VelmThemeTokens::fromJson(nlohmann::ordered_json::object());
    EXPECT_EQ(lights[1].tokens, defaults);
    EXPECT_EQ(defaults.brightness, Brightness::light);
    EXPECT_EQ(defaults.background, VelmThemeTokens::defaultLight().background);
}

TEST_F(AppearanceTest, TheImportButtonShowsTheCountAndTheFailureLines) {
    test::FakeFileDialogs dialogs;
    // One good and one bad file in a single pick must raise both toasts, the success one counting
    // just the good file.
    dialogs.answer = {writeFile("a.json", R"({"name":"A","appearance":"dark"})"),
                      writeFile("bad.json", "[]")};
    auto* selector = new ThemeSelector(*theme, root());
    selector->show();
    selector->importThemes();
    EXPECT_TRUE(dialogs.lastMultiple);
    const S s = texts();
    ASSERT_TRUE(toastTitled(s.themeImportSuccess() + " (1)"));
    const std::optional<Toast> error = toastTitled(s.themeImportError());
    ASSERT_TRUE(error);
    EXPECT_EQ(error->description, "bad.json: " + s.settingsExtraThemeImportNotObject());
    // Dark: three built-in cards and the imported one, which is the chosen one.
    ASSERT_EQ(selector->cards().size(), 4);
    EXPECT_FALSE(selector->cards()[0]->isChosen());
    EXPECT_TRUE(selector->cards()[3]->isChosen());
}

TEST_F(AppearanceTest, ExportWritesTheThemeInForceUnderItsSuggestedName) {
    test::FakeFileDialogs dialogs;
    theme->setDarkTheme(BuiltinThemeId::midnightBlue);
    const QString target = data.root() + "/out.json";
    dialogs.answer = {target};
    auto* selector = new ThemeSelector(*theme, root());
    selector->exportTheme();
    // The suggestion comes from the theme's name, while the file goes to the path the dialog
    // answers with, here out.json.
    EXPECT_EQ(dialogs.lastSuggestedName, "midnight_blue.json");
    QFile file(target);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // Reading the file back through the import parser proves that an exported theme can be
    // imported again with equal tokens. The argument true asks for the dark tokens, which are in
    // force in dark mode.
    const auto back = VelmThemeTokens::fromThemeFile(file.readAll());
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, theme->tokensFor(true));
    EXPECT_TRUE(toastTitled(texts().themeExportSuccess()));

    // A folder that cannot take the file: an error toast, no success.
    dialogs.answer = {data.root() + "/missing/dir/out.json"};
    selector->exportTheme();
    // A failed export is reported under the same title as a failed import.
    EXPECT_TRUE(toastTitled(texts().themeImportError()));
}

TEST_F(AppearanceTest, DeletingAnImportedCardSwallowsItsTapAndFallsBackToTheBuiltIn) {
    theme->addImportedTheme(VelmThemeTokens::fromJson({{"name", "Mine"}, {"appearance", "dark"}}));
    auto* selector = new ThemeSelector(*theme, root());
    selector->show();
    ASSERT_EQ(selector->cards().size(), 4);
    // This pointer is for use before the event loop runs; afterwards the card list has been
    // rebuilt without it.
    AppearanceCard* mine = selector->cards()[3];
    EXPECT_TRUE(mine->isChosen());
    EXPECT_FALSE(selector->cards()[0]->isChosen());
    QSignalSpy activated(mine, &KitControl::activated);
    // Pressing delete comes first and the click second, as with a real mouse. The card must
    // therefore survive its own delete press, and must not take the release as a choice of the
    // theme being removed.
    mine->pressDelete();
    click(mine);  // the tap the press completes
    EXPECT_EQ(activated.count(), 0);
    test::spinEventLoop();
    EXPECT_TRUE(theme->importedThemes().isEmpty());
    ASSERT_EQ(selector->cards().size(), 3);
    EXPECT_TRUE(selector->cards()[0]->isChosen());
}

TEST_F(AppearanceTest, ThePickerCommitsValidTextsAndRestoresInvalidOnes) {
    // The picker reports a colour through the callback and does not adopt it by itself. The test
    // plays the owner and hands colours back with setColor.
    std::vector<Argb> commits;
    auto* picker = new CustomColorPicker(
        0xFF6366F1, [&](Argb c) { commits.push_back(c); }, root());
    picker->show();
    EXPECT_EQ(picker->hexField()->text(), "6366F1");

    picker->hexField()->setFocus();
    picker->hexField()->setText("#3b82f6");
    QTest::keyClick(picker->hexField(), Qt::Key_Return);
    EXPECT_EQ(commits, std::vector<Argb>{0xFF3B82F6});
    EXPECT_EQ(picker->hexField()->text(), "#3b82f6");  // as typed until the colour comes back
    // Handing the colour back rewrites the field in its normal form, uppercase and without the
    // hash.
    picker->setColor(0xFF3B82F6);
    EXPECT_EQ(picker->hexField()->text(), "3B82F6");

    for (const char* bad : {"12345", "1234567", "12345G"}) {
        // Focus has to be taken again in each round, or clearFocus would have nothing to lose and
        // no commit would be tried.
        picker->hexField()->setFocus();
        picker->hexField()->setText(QString::fromLatin1(bad));
        picker->hexField()->clearFocus();  // focus loss commits
        EXPECT_EQ(picker->hexField()->text(), "3B82F6") << bad;
    }
    // Still the one from the Return key: a refused text restores the field without calling back.
    EXPECT_EQ(commits.size(), 1u);

    // A slider step commits at once; saturation 0 is a grey whose hue reads back as 0.
    picker->saturationSlider()->onChange(0);
    ASSERT_EQ(commits.size(), 2u);
    // The blue had a hue of about 217 degrees. A grey carries no hue, so once the colour has gone
    // through the owner both the picker and its slider show 0.
    picker->setColor(commits.back());
    EXPECT_EQ(picker->hue(), 0);
    EXPECT_EQ(picker->hueSlider()->value(), 0);

    // Gone with a valid unsaved text: committed after the teardown.
    picker->hexField()->setText("00FF00");
    delete picker;
    // Deleting the picker does not call back at once. The commit arrives from the event loop when
    // the picker no longer exists, so the callback may use only what outlives it, as commits does
    // here.
    EXPECT_EQ(commits.size(), 2u);
    test::spinEventLoop();
    EXPECT_EQ(commits.back(), 0xFF00FF00u);
}

TEST_F(AppearanceTest, SchemeDotsAndScaleChipsFollowTheProvider) {
    auto* colors = new ColorSchemeSelector(*theme, root());
    colors->show();
    EXPECT_TRUE(colors->dots()[0]->isChosen());
    // The picker exists only while the custom scheme is selected. It appears and goes within the
    // setColorScheme call, so a pointer to it must not be kept across a scheme change.
    EXPECT_FALSE(colors->picker());
    theme->setColorScheme(AppColorScheme::custom);
    ASSERT_TRUE(colors->picker());
    EXPECT_EQ(colors->picker()->hexField()->text(), colorToHex(theme->customColor()));
    theme->setColorScheme(AppColorScheme::rose);
    EXPECT_FALSE(colors->picker());
    EXPECT_TRUE(colors->dots()[3]->isChosen());

    auto* scale = new UiScaleSelector(*theme, root());
    // Collects all chosen labels instead of stopping at the first, so a chip that stays lit beside
    // the new one fails the comparison.
    auto chosen = [scale] {
        QStringList labels;
        for (ChoiceChip* chip : scale->chips())
            if (chip->isChosen())
                labels << chip->label();
        return labels;
    };
    EXPECT_EQ(chosen(), QStringList{"100%"});
    theme->setUiScale(1.5);
    EXPECT_EQ(chosen(), QStringList{"150%"});
    // Index 5 in 80, 90, 100, 110, 120, 130, 150 is 130%, and the provider gets exactly 1.3.
    click(scale->chips()[5]);
    EXPECT_EQ(theme->uiScale(), 1.3);
}

TEST_F(AppearanceTest, ARefusedIconKeepsTheChoiceAndSaysSo) {
    bool refuse = false;
    // The flag is captured by reference, so the test can turn refusal on and off without
    // installing another host call.
    AppIconService::setHostCall([&](const std::optional<QString>&) {
        if (refuse)
            throw std::runtime_error("host refused");
    });
    // Bolt is applied while the host still accepts, which gives the later refusals a choice to
    // keep.
    AppIconService::instance().useBolt();
    auto* icons = new AppIconSelector(root());
    icons->show();
    EXPECT_TRUE(icons->chips()[1]->isChosen());
    EXPECT_FALSE(icons->thumbnail().isNull());

    refuse = true;
    // The chip must not light up ahead of the host's answer. The exception text ends up as the
    // toast's description.
    click(icons->chips()[0]);
    EXPECT_EQ(AppIconService::instance().choice(), AppIconChoice::bolt);
    EXPECT_TRUE(icons->chips()[1]->isChosen());
    const std::optional<Toast> toast = toastTitled(texts().appIconApplyFailed());
    ASSERT_TRUE(toast);
    EXPECT_EQ(toast->description, "host refused");
    EXPECT_EQ(toast->variant, ToastVariant::destructive);

    // A custom image the host refuses: the choice stays, the busy flag clears.
    test::FakeFileDialogs dialogs;
    // A real, readable PNG is used so that the refusal comes from the host and not from loading
    // the image.
    QImage image(8, 8, QImage::Format_ARGB32);
    image.fill(Qt::red);
    const QString path = data.root() + "/i.png";
    image.save(path);
    dialogs.answer = {path};
    icons->pickImage();
    EXPECT_EQ(AppIconService::instance().choice(), AppIconChoice::bolt);
    EXPECT_FALSE(icons->isBusy());

    // Cancelled: nothing changes.
    dialogs.answer = {};
    // With the host accepting again, only the cancelled dialog can be the reason that the choice
    // stays.
    refuse = false;
    icons->pickImage();
    EXPECT_EQ(AppIconService::instance().choice(), AppIconChoice::bolt);
    EXPECT_FALSE(icons->isBusy());
}

TEST_F(AppearanceTest, ThePreviewZoomsByWheelAndSharpensAboveTwo) {
    QImage image(16, 16, QImage::Format_ARGB32);
    image.fill(Qt::blue);
    auto* preview = new IconZoomPreview(image, root());
    EXPECT_EQ(preview->caption(), "160 px · " + texts().appIconZoomHint());
    // Wheel up is +120 in Qt and zooms in here, while iconZoomAfterWheel zooms in on negative
    // deltas, so the preview has to turn the sign. Thirteen steps reach the limit and the
    // fourteenth stays there.
    for (int i = 0; i < 14; ++i) {
        QWheelEvent up(QPointF(10, 10), QPointF(10, 10), QPoint(), QPoint(0, 120), Qt::NoButton,
                       Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(preview, &up);
    }
    EXPECT_EQ(preview->zoom(), 6.0);
    // The caption gives the scaled size: 160 px at zoom 1, times 6.
    EXPECT_TRUE(preview->caption().startsWith("960 px"));
}

}  // namespace
}  // namespace velmora
