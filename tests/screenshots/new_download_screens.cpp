// The new-download dialog empty, with entries, with its device and proxy lists open, with the
// advanced part shown, in both themes and at a larger interface scale.
#include "new_download/new_download_dialog_fixture.h"
#include "shots.h"
#include "widgets/common/task_proxy_selector.h"
#include "widgets/kit/kit_button.h"
#include "widgets/kit/kit_select.h"

#include <gtest/gtest.h>

namespace velmora::test {
namespace {

// Opens the new-download dialog several times per theme, each time with other content, and saves a
// picture of each state; a final one is taken in light at scale 1.5. Within a pass every dialog is
// closed and the event loop run before the next is opened, so two never share a picture. Window
// theme, size and scale carry over from step to step.
TEST_F(NewDownloadDialogTest, Screenshots) {
    for (const bool dark : {false, true}) {
        window->setDark(dark);
        const QString theme = dark ? "dark" : "light";
        // Lives for one pass only, and the dialog that is given its address is closed within the
        // same pass.
        FakeHandoffs devices;
        devices.devices = {{.id = "c1", .label = "Studio Mac", .online = false},
                           {.id = "l1", .label = "Living room", .online = true, .local = true}};
        open(&devices);
        EXPECT_TRUE(
            shots::renderToPng(root(), shots::path("new_download_empty_" + theme + ".png")));
        dialog->deviceSelect()->open();
        spinEventLoop();
        EXPECT_TRUE(
            shots::renderToPng(root(), shots::path("new_download_devices_" + theme + ".png")));
        dialog->deviceSelect()->reset();
        dialog->close();
        spinEventLoop();
        open();
        // Three lines but two addresses: the indented out= line stands under the first one.
        type("https://a.example/files/report.pdf\n  out=Report 2026.pdf\nhttps://b.example/c.iso");
        EXPECT_TRUE(shots::renderToPng(root(), shots::path("new_download_" + theme + ".png")));
        dialog->close();
        spinEventLoop();
        // The advanced part needs more height, so the window is made taller here and set back to
        // 800 at the end of the pass.
        root()->resize(1280, 1500);
        open();
        type("https://a.example/files/report.pdf");
        click(dialog->advancedToggle());
        dialog->state().addHeaderRow();
        spinEventLoop();
        EXPECT_TRUE(
            shots::renderToPng(root(), shots::path("new_download_advanced_" + theme + ".png")));
        auto* proxy = dialog->findChild<TaskProxySelector*>();
        proxy->select()->open();
        spinEventLoop();
        EXPECT_TRUE(
            shots::renderToPng(root(), shots::path("new_download_proxy_" + theme + ".png")));
        proxy->select()->reset();
        dialog->close();
        spinEventLoop();
        root()->resize(1280, 800);
    }
    // The loop ends in dark, while this picture is named light.
    window->setDark(false);
    window->setScale(1.5);
    root()->resize(1600, 1200);
    open();
    type("https://a.example/files/report.pdf");
    EXPECT_TRUE(shots::renderToPng(root(), shots::path("new_download_scaled_light.png")));
}

}  // namespace
}  // namespace velmora::test
