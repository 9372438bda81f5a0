// The kit's controls, a dialog and a context menu in both themes and at three scales.
#include "shots.h"
#include "support/themed_window.h"
#include "widgets/common/context_menu.h"
#include "widgets/common/velm_sonner.h"
#include "widgets/kit/kit_button.h"
#include "widgets/kit/kit_input.h"
#include "widgets/kit/kit_overlays.h"
#include "widgets/kit/kit_select.h"
#include "widgets/kit/kit_toggles.h"
#include "widgets/kit/tooltip.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QGridLayout>
#include <QHBoxLayout>

namespace velmora {
namespace {

// Lays out the kit's controls in three rows on a bare themed window and saves two pictures per
// look: the controls with toasts, a context menu and a tooltip on top, then a dialog over the same
// controls. The parameter is a pair of dark flag and scale. Both pictures come from one window, so
// whatever floats over the controls in the first has to be taken down before the second.
class Screenshots : public ::testing::TestWithParam<std::tuple<bool, double>> {
protected:
    QString path(const QString& name) const {
        const auto [dark, scale] = GetParam();
        // The two-string arg() fills %1 and %2 together, and the next one fills %3 with the scale,
        // so ("kit", light, 1.25) gives kit_light_1.25.png and a scale of 1.0 is written as plain
        // 1.
        return shots::path(QStringLiteral("%1_%2_%3.png")
                               .arg(name, dark ? QStringLiteral("dark") : QStringLiteral("light"))
                               .arg(scale));
    }
};

TEST_P(Screenshots, Kit) {
    const auto [dark, scale] = GetParam();
    // The window grows with the scale so the content keeps its proportions: 900 x 620 becomes 1125
    // x 775 at 1.25.
    test::ThemedWindow window(dark, scale, QSize(int(900 * scale), int(620 * scale)));
    QWidget* root = window.root();
    auto* sonner = new VelmSonner(root);
    auto* grid = new QGridLayout(root);
    grid->setContentsMargins(20, 20, 20, 20);
    int row = 0;
    auto* buttons = new QHBoxLayout();
    for (auto v :
         {KitButtonVariant::primary, KitButtonVariant::secondary, KitButtonVariant::outline,
          KitButtonVariant::ghost, KitButtonVariant::destructive, KitButtonVariant::link}) {
        // Made without a parent. Adding the row to the grid, which is installed on root, makes
        // root the parent, and root then deletes the button.
        auto* b = new KitButton(v, QStringLiteral("Button"));
        buttons->addWidget(b);
    }
    auto* del = new KitButton(KitButtonVariant::destructive, QStringLiteral("Delete"));
    del->setIcon(Icon("trash2"), 13);
    del->setKeyBadge(QStringLiteral("↵"));
    buttons->addWidget(del);
    // An icon-only button; the pointer is needed again below as the tooltip's anchor.
    auto* icon = new KitButton(KitButtonVariant::outline, QString());
    icon->setIcon(Icon("settings"), 16);
    buttons->addWidget(icon);
    auto* disabled = new KitButton(KitButtonVariant::primary, QStringLiteral("Disabled"));
    disabled->setEnabled(false);
    buttons->addWidget(disabled);
    buttons->addStretch();
    grid->addLayout(buttons, row++, 0);

    auto* toggles = new QHBoxLayout();
    auto* sw1 = new KitSwitch();
    auto* sw2 = new KitSwitch();
    sw2->setChecked(true);
    auto* cb1 = new KitCheckBox(QStringLiteral("Check box"));
    auto* cb2 = new KitCheckBox(QStringLiteral("Checked"));
    cb2->setChecked(true);
    toggles->addWidget(sw1);
    toggles->addWidget(sw2);
    toggles->addWidget(cb1);
    toggles->addWidget(cb2);
    for (int i = 0; i < 3; ++i) {
        auto* chip = new KitChip(QStringLiteral("Chip %1").arg(i));
        // Of chips 0, 1 and 2 only the middle one is selected, and only it gets the trailing
        // arrow.
        chip->setSelected(i == 1);
        if (i == 1)
            chip->setTrailingIcon(Icon("arrowDown"));
        toggles->addWidget(chip);
    }
    auto* seg = new KitSegmentedControl();
    seg->setSegments({{0, QStringLiteral("List")}, {1, QStringLiteral("Grid")}});
    seg->setCurrent(0);
    // A fixed width is in real pixels and has to be scaled by hand: 200 becomes 250 at 1.25.
    seg->setFixedWidth(int(200 * scale));
    toggles->addWidget(seg);
    toggles->addStretch();
    grid->addLayout(toggles, row++, 0);

    auto* fields = new QHBoxLayout();
    auto* input = new KitInput();
    input->setPlaceholderText(QStringLiteral("Placeholder"));
    auto* input2 = new KitInput();
    input2->setText(QStringLiteral("Some text"));
    auto* select = new KitSelect();
    // Each option pairs a value with its text, so the value 0 set below stands for Auto.
    select->setOptions({{0, QStringLiteral("Auto")}, {4, QStringLiteral("4")}});
    select->setValue(0);
    fields->addWidget(input);
    fields->addWidget(input2);
    fields->addWidget(select);
    fields->addWidget(new KitSpinner(18));
    fields->addStretch();
    grid->addLayout(fields, row++, 0);
    // After three increments row is 3, an empty row. Giving it all the stretch keeps the controls
    // together at the top instead of spreading them over the window.
    grid->setRowStretch(row, 1);
    // Forces the layout now, since the tooltip below is anchored to a button that needs its final
    // position.
    root->layout()->activate();
    QApplication::processEvents();

    sonner->show({QStringLiteral("Link copied")});
    sonner->show({QStringLiteral("Rename failed"), QStringLiteral("target-exists"),
                  ToastVariant::destructive});
    // The position is wanted in global coordinates, so a scaled point in root is mapped: (40, 200)
    // becomes (50, 250) at 1.25. 0xFFEF4444 is read as ARGB, an opaque red with red 239, green 68
    // and blue 68, while QColor() is an invalid colour and sets none for the other entries.
    showContextMenu(root, root->mapToGlobal(QPoint(int(40 * scale), int(200 * scale))),
                    {{Icon("pause"), QStringLiteral("Pause"), QColor(), {}},
                     {Icon("folderOpen"), QStringLiteral("Open folder"), QColor(), {}, false},
                     {Icon("trash2"),
                      QStringLiteral("Delete task and file"),
                      QColor::fromRgba(0xFFEF4444),
                      {}}},
                    {1});
    // Shown directly on the shared controller, with no hovering involved, and hidden again after
    // the picture so it doesn't stay for the dialog.
    TooltipController::instance().show(icon, {QStringLiteral("Settings")});
    EXPECT_TRUE(shots::renderToPng(root, path(QStringLiteral("kit"))));
    TooltipController::instance().hide();

    auto* dialog = new KitDialog(QStringLiteral("Delete task"),
                                 QStringLiteral("Delete \"ubuntu.iso\"? The file stays on disk."));
    dialog->addAction(KitButtonVariant::outline, QStringLiteral("Cancel"), Icon("x"));
    auto* ok = dialog->addAction(KitButtonVariant::destructive, QStringLiteral("Delete task"),
                                 Icon("trash2"));
    ok->setKeyBadge(QStringLiteral("↵"));
    // Empties the overlay layer before the dialog is shown. In the other order closeAll() would
    // take the new dialog down too.
    OverlayLayer::of(root).closeAll();
    dialog->show(root);
    EXPECT_TRUE(shots::renderToPng(root, path(QStringLiteral("dialog"))));
}

// Light and dark at 1.0 and light at 1.25; dark at 1.25 is not rendered. With two pictures per
// look that makes six files.
INSTANTIATE_TEST_SUITE_P(Looks, Screenshots,
                         ::testing::Values(std::make_tuple(false, 1.0), std::make_tuple(true, 1.0),
                                           std::make_tuple(false, 1.25)));

}  // namespace
}  // namespace velmora
