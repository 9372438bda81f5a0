// The quick form's screen in the main window's quick dialog: what shows for the entry count,
// the size and type tags, the user-agent preset, the queue menus, the page resolve and the
// submit it ends in.
#include "i18n/locale_scope.h"
#include "models/download_controller.h"
#include "models/settings_provider.h"
#include "new_download/new_download_fixture.h"
#include "support/main_window_fixture.h"
#include "support/wait_until.h"
#include "widgets/common/dir_picker_field.h"
#include "widgets/common/split_action_button.h"
#include "widgets/kit/kit_button.h"
#include "widgets/kit/kit_input.h"
#include "widgets/kit/kit_select.h"
#include "widgets/kit/kit_surface.h"
#include "widgets/kit/kit_text_area.h"
#include "widgets/new_download/download_form_parts.h"
#include "widgets/new_download/new_download_dialog.h"
#include "widgets/quick_download/quick_download_dialog.h"
#include "widgets/quick_download/quick_download_form.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QPlainTextEdit>
#include <QPointer>

namespace velmora {
namespace {

using bindings::BatchCreateTask;
using bindings::ConfirmExternalDownload;

// Each test opens the quick dialog over the base fixture's main window, drives its form as a user
// would, and reads either the widgets or the messages the engine recorded. The fake handoffs stand
// in for the device list and the page resolve, so a test decides when a resolve ends. Since the
// form reacts through events, helpers turn the event loop after an action and before the check.
// Closing is observed through the callback count and a guarded pointer that turns null.
class QuickDialogTest : public test::MainWindowTest {
protected:
    void SetUp() override {
        MainWindowTest::SetUp();
        // The config entry is applied by hand, so the settings count as filled in without a round
        // trip to the engine.
        settings = std::make_unique<SettingsProvider>(false);
        settings->applyLoadedConfig({bindings::ConfigEntry{"default_save_dir", "/downloads"}});
        root()->show();
        // Drops whatever the setup has sent, so the message counts in a test start from zero.
        engine->clearSent();
    }
    void TearDown() override {
        // Overlays close first because an open dialog still uses the settings and the controller.
        // The layer may not exist if a test opened nothing, hence the check.
        if (OverlayLayer* layer = OverlayLayer::find(root()))
            layer->closeAll();
        // Lets the closing work run while the models are still alive; they are destroyed right
        // after.
        test::spinEventLoop();
        controller.reset();
        settings.reset();
        MainWindowTest::TearDown();
    }
    // Overwrites the pointer to an earlier dialog, so a test that opens several closes each one
    // before the next. The loop turns once before returning so that the form has settled when the
    // caller looks at it.
    QuickDownloadDialog* open(QuickDownloadRequest request) {
        // The closed callback captures the fixture and the hooks point at its fake, so both must
        // outlive the dialog; TearDown closes it in time.
        dialog = showQuickDownloadDialog(root(), std::move(request), {.handoffs = &handoffs},
                                         [this] { ++closedCount; });
        test::spinEventLoop();
        return dialog;
    }
    // Dereferences the dialog without a null check, so it may be called only while the dialog
    // exists.
    QuickDownloadForm& form() const { return *dialog->form(); }
    // Replaces the whole text instead of adding to it, then lets the form recount its entries.
    void type(const QString& text) {
        form().entryBox()->editor()->setPlainText(text);
        test::spinEventLoop();
    }
    // Asks whether the widget would be visible if its window were, so a hidden parent section
    // counts as hidden while the state of the window itself does not matter.
    static bool shown(QWidget* w) { return w->isVisibleTo(w->window()); }
    // Deleted widgets wait for a DeferredDelete event, which an ordinary turn of the loop may
    // leave in the queue. Sending those events first makes the pointer null for a dialog that is
    // already scheduled for deletion.
    bool isOpen() const {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return dialog != nullptr;
    }

    std::unique_ptr<SettingsProvider> settings;
    std::unique_ptr<DownloadController> controller;
    // Set its devices and resolve flag before open(), as the tests below do, so that the form
    // meets them from the start.
    test::FakeHandoffs handoffs;
    // Becomes null by itself when the widget is destroyed, which is what isOpen() relies on.
    QPointer<QuickDownloadDialog> dialog;
    int closedCount = 0;
};

// The cases combine a known or zero size with a known or empty type. A missing value gives no tag
// at all, not an empty one, and the size comes before the type. For 1536 bytes the tag is 1536 /
// 1024 = "1.5 KB".
TEST_F(QuickDialogTest, TagsShowTheSizeAndTheType) {
    const struct {
        qint64 size;
        const char* mime;
        QStringList tags;
    } cases[] = {{1536, "application/zip", {"1.5 KB", "application/zip"}},
                 {0, "video/mp4", {"video/mp4"}},
                 {2048, "", {"2.0 KB"}},
                 {0, "", {}}};
    for (const auto& c : cases) {
        open({.url = QStringLiteral("https://ex.com/a"),
              .fileSize = c.size,
              .mimeType = QString::fromLatin1(c.mime)});
        QStringList tags;
        for (const QuickInfoTag* tag : dialog->infoTags())
            tags.append(tag->text());
        EXPECT_EQ(tags, c.tags) << c.size;
        // The request names no source, so this also fixes the browser extension as the default
        // one.
        EXPECT_EQ(dialog->description()->text(), texts().fromBrowserExtension());
        dialog->close();
        test::spinEventLoop();
    }
    // One callback for each of the four dialogs, so closing neither skips the callback nor repeats
    // it.
    EXPECT_EQ(closedCount, 4);
}

TEST_F(QuickDialogTest, TheDescriptionSaysWhereTheRequestCameFrom) {
    // The expected texts come from the root's own locale scope, so the comparison does not depend
    // on a particular language.
    const S s = LocaleScope::of(root());
    const struct {
        QuickRequestSource source;
        QString text;
    } cases[] = {{QuickRequestSource::browserExtension, s.fromBrowserExtension()},
                 {QuickRequestSource::openedLink, s.fromOpenedLink()},
                 {QuickRequestSource::floatingBall, s.fromFloatingBall()}};
    for (const auto& c : cases) {
        open({.source = c.source, .url = QStringLiteral("magnet:?xt=urn:btih:abc")});
        EXPECT_EQ(dialog->description()->text(), c.text);
        dialog->close();
        test::spinEventLoop();
    }
}

// Links dropped on the floating ball join the download dialog that is open, never a second one.
TEST_F(QuickDialogTest, LinksFromOutsideJoinTheOpenDownloadDialog) {
    // The clipboard is shared by the whole process; emptying it keeps text left there by another
    // test away from the exact comparisons below.
    QGuiApplication::clipboard()->clear();
    // With no dialog open there is nothing to join, and the false result tells the caller so.
    EXPECT_FALSE(addToOpenDownloadDialog(root(), QStringLiteral("https://ex.com/a")));
    open({.url = QStringLiteral("https://ex.com/a")});
    // Two links arrive, but the second is already in the box. Only b is added, after the existing
    // a, so the text ends as a, b and not a, b, a.
    EXPECT_TRUE(
        addToOpenDownloadDialog(root(), QStringLiteral("https://ex.com/b\nhttps://ex.com/a")));
    EXPECT_EQ(form().entryBox()->text(), QStringLiteral("https://ex.com/a\nhttps://ex.com/b"));
    dialog->close();
    test::spinEventLoop();
    // The dialog has been closed but may not be destroyed yet, which is why the next line waits.
    // It must refuse links already in this state, or they would vanish with it.
    EXPECT_FALSE(addToOpenDownloadDialog(root(), QStringLiteral("https://ex.com/a")));
    ASSERT_TRUE(test::waitUntil([&] { return !isOpen(); }));

    controller = std::make_unique<DownloadController>();
    QPointer<NewDownloadDialog> full = showNewDownloadDialog(root(), *controller, *settings);
    test::spinEventLoop();
    // Text that is not a link yet must survive the join: the new link goes on a line of its own
    // below it, and the link count is 1 because the first line does not count.
    full->entryBox()->editor()->setPlainText(QStringLiteral("half typed"));
    EXPECT_TRUE(addToOpenDownloadDialog(root(), QStringLiteral("https://ex.com/c")));
    EXPECT_EQ(full->entryBox()->text(), QStringLiteral("half typed\nhttps://ex.com/c"));
    EXPECT_EQ(full->state().urlCount(), 1);
    // The full dialog took the link, so no quick dialog may have appeared beside it.
    EXPECT_EQ(root()->findChildren<QuickDownloadDialog*>().size(), 0);
    full->close();
}

// Typing goes from no entry to one and then to three. With one entry the rename, sign-in and
// checksum sections show; with several they hide, because such values belong to a single file. The
// start label and the cookie hint change at the same step.
TEST_F(QuickDialogTest, VisibilityFollowsTheEntryCount) {
    open({.url = QString(), .saveDir = QStringLiteral("/dl")});
    // The sign-in and checksum sections sit in the advanced part, so it is expanded first;
    // otherwise they could read as hidden for a reason unrelated to the entry count.
    form().state().setAdvancedExpanded(true);
    test::spinEventLoop();
    // No entries give an empty label, not a count of zero.
    EXPECT_EQ(form().urlCountLabel()->text(), QString());
    type(QStringLiteral("https://ex.com/1"));
    EXPECT_EQ(form().urlCountLabel()->text(), texts().urlCount(1));
    EXPECT_EQ(form().actions()->startButton()->label(), texts().startDownload());
    EXPECT_TRUE(shown(form().renameSection()));
    EXPECT_TRUE(shown(form().advanced()->httpAuthSection()));
    EXPECT_TRUE(shown(form().advanced()->checksumSection()));
    EXPECT_EQ(form().advanced()->cookieDescription()->text(), texts().taskCookieDesc());

    // The ftp line counts as well, so the label and the batch button both say 3.
    type(QStringLiteral("https://ex.com/1\nhttps://ex.com/2\nftp://ex.com/3"));
    EXPECT_EQ(form().urlCountLabel()->text(), texts().urlCount(3));
    EXPECT_EQ(form().actions()->startButton()->label(), texts().startBatchDownload(3));
    EXPECT_FALSE(shown(form().renameSection()));
    EXPECT_FALSE(shown(form().advanced()->httpAuthSection()));
    EXPECT_FALSE(shown(form().advanced()->checksumSection()));
    EXPECT_EQ(form().advanced()->cookieDescription()->text(), texts().taskCookieBatchDesc());
    // Without devices the target section is absent.
    EXPECT_FALSE(shown(form().deviceSection()));
}

// The select has one more option than there are devices, since index 0 is not a device from the
// list. Laptop and Desk therefore sit at 1 and 2.
TEST_F(QuickDialogTest, DevicesAreListedWithTheirTags) {
    handoffs.devices = {{.id = "acc", .label = "Laptop", .online = false, .local = false},
                        {.id = "fp", .label = "Desk", .online = false, .local = true}};
    open({.url = QStringLiteral("https://ex.com/1"), .saveDir = QStringLiteral("/dl")});
    ASSERT_TRUE(shown(form().deviceSection()));
    const QList<KitSelectOption> options = form().deviceSelect()->options();
    ASSERT_EQ(options.size(), 3);
    EXPECT_EQ(options[1].label, QStringLiteral("Laptop (") + texts().deviceOffline() + u')');
    // A device can carry two tags: the local one comes first, then a middle dot, then the offline
    // one, all in a single pair of brackets.
    EXPECT_EQ(options[2].label, QStringLiteral("Desk (") + texts().deviceLocalTag() +
                                    QStringLiteral(" · ") + texts().deviceOffline() + u')');
    // An id that matches no listed device is shown as it is, so a remembered device that has gone
    // does not leave the select blank.
    form().state().setTargetDeviceId(QStringLiteral("gone"));
    test::spinEventLoop();
    EXPECT_EQ(form().deviceSelect()->closedLabel(), QStringLiteral("gone"));
}

// The link between preset and field works both ways: choosing a preset writes its text into the
// field, and editing the field moves the preset to "custom", or to "default" once the field is
// empty.
TEST_F(QuickDialogTest, UserAgentPresetFillsAndFollowsTheField) {
    open({.url = QStringLiteral("https://ex.com/1")});
    form().state().setAdvancedExpanded(true);
    // Chosen by position; the label check below confirms that index 1 is Chrome.
    form().advanced()->uaSelect()->choose(1);
    test::spinEventLoop();
    KitInput* field = form().advanced()->userAgentField();
    EXPECT_TRUE(field->text().contains(QStringLiteral("Chrome/")));
    EXPECT_EQ(form().advanced()->uaSelect()->closedLabel(), QStringLiteral("Chrome"));
    field->setFocus();
    // One extra character is enough for the text to stop matching the preset.
    QTest::keyClick(field, Qt::Key_X);
    test::spinEventLoop();
    EXPECT_EQ(form().state().uaPreset(), QStringLiteral("custom"));
    // With everything selected, a single Backspace empties the field, which is the state that maps
    // back to "default".
    field->selectAll();
    QTest::keyClick(field, Qt::Key_Backspace);
    test::spinEventLoop();
    EXPECT_EQ(form().state().uaPreset(), QStringLiteral("default"));
}

// Removing row 1 of 0, 1, 2 moves X-2 from index 2 to index 1. Both the state and the input
// widgets are checked, because widgets left on their old index could show the wrong row even with
// correct state.
TEST_F(QuickDialogTest, RemovingAMiddleHeaderRowKeepsTheOthers) {
    open({.url = QStringLiteral("https://ex.com/1")});
    QuickDownloadFormState& st = form().state();
    st.setAdvancedExpanded(true);
    for (int i = 0; i < 3; ++i) {
        // The row must exist before its name and value are set; starting from an empty list, the
        // new row has index i.
        st.addHeaderRow();
        st.setHeaderName(i, QStringLiteral("X-%1").arg(i));
        st.setHeaderValue(i, QStringLiteral("v%1").arg(i));
    }
    test::spinEventLoop();
    QList<KitButton*> removes;
    for (KitButton* b : form().advanced()->headerRows()->findChildren<KitButton*>())
        removes.append(b);
    // Exactly one button per row is what makes removes[1] the middle row's button; an extra button
    // in this area would break the mapping.
    ASSERT_EQ(removes.size(), 3);
    QTest::mouseClick(removes[1], Qt::LeftButton, {}, QPoint(5, 5));
    test::spinEventLoop();
    ASSERT_EQ(st.headerRows().size(), 2);
    EXPECT_EQ(st.headerRows()[0], (QuickHeaderRow{"X-0", "v0"}));
    EXPECT_EQ(st.headerRows()[1], (QuickHeaderRow{"X-2", "v2"}));
    QStringList shown;
    for (KitInput* input : form().advanced()->headerRows()->findChildren<KitInput*>())
        shown.append(input->text());
    EXPECT_EQ(shown, (QStringList{"X-0", "v0", "X-2", "v2"}));
}

TEST_F(QuickDialogTest, AFolderChooserFailureShowsItsToast) {
    open({.url = QStringLiteral("https://ex.com/1")});
    // The signal is raised by hand, so the failure path runs without a real folder chooser.
    emit form().state().pickerFailed(FilePickerFailReason::noDialogTool);
    test::spinEventLoop();
    const auto toasts = sonner->entries();
    ASSERT_FALSE(toasts.empty());
    EXPECT_EQ(toasts.back().toast.title, texts().filePickerErrorNoTool());
    EXPECT_EQ(toasts.back().toast.variant, ToastVariant::destructive);
}

// With no queues to pick from, a menu would have nothing to offer, so the call submits directly
// and the dialog closes. The later part sends the queue "later" with startPaused set.
TEST_F(QuickDialogTest, WithoutQueuesTheMenuPartsStartAtOnce) {
    open({.url = QStringLiteral("magnet:?xt=urn:btih:A"), .saveDir = QStringLiteral("/dl")});
    // The second argument selects the later variant. The message is read back without turning the
    // loop, so the submit has to happen inside this call.
    form().showQueueMenu(form().actions()->laterButton()->dropdownArea(), true);
    const auto sent = engine->sentOf<ConfirmExternalDownload>();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].queueId, QStringLiteral("later"));
    EXPECT_TRUE(sent[0].startPaused);
    EXPECT_FALSE(isOpen());
}

TEST_F(QuickDialogTest, WithQueuesTheMenuOpens) {
    // Created before the queues are posted, so it is there to take them in and the form finds them
    // when it opens.
    controller = std::make_unique<DownloadController>();
    bindings::QueueInfo main;
    main.queueId = QStringLiteral("main");
    main.name = QStringLiteral("Main");
    bindings::QueueInfo night;
    night.queueId = QStringLiteral("night");
    night.name = QStringLiteral("Night");
    // Set here for this queue alone, and the request below preselects it, which ties the thread
    // value of 8 to the chosen queue.
    night.defaultSegments = 8;
    ASSERT_TRUE(engine->post(bindings::AllQueues{{main, night}}));
    test::spinEventLoop();
    open({.url = QStringLiteral("magnet:?xt=urn:btih:A"),
          .queueId = QStringLiteral("night"),
          .saveDir = QStringLiteral("/dl")});
    ASSERT_EQ(form().state().host().queues().size(), 2);
    // The queue's own default fills the thread choice.
    EXPECT_EQ(form().state().threadsValue(), QStringLiteral("8"));
    form().showQueueMenu(form().actions()->startButton()->dropdownArea(), false);
    test::spinEventLoop();
    EXPECT_NE(openContextMenu(root()), nullptr);
    // Opening the menu is not a choice yet, so nothing may have been sent.
    EXPECT_EQ(engine->countOf<ConfirmExternalDownload>(), 0);
}

// Start first hands the link to the page resolve, with the request's cookies and referrer, and the
// dialog stays open in its resolving state. The submit follows when the resolve reports that the
// link is a plain download.
TEST_F(QuickDialogTest, AWebLinkResolvesFirstAndFallsBackToAPlainSubmit) {
    handoffs.resolveApplies = true;
    open({.url = QStringLiteral("https://ex.com/page"),
          .fileSize = 10,
          .cookies = QStringLiteral("c=1"),
          .referrer = QStringLiteral("https://ref/"),
          .saveDir = QStringLiteral("/dl")});
    // The point lies near the left edge, to hit the main part of the split button and not its
    // dropdown area.
    QTest::mouseClick(form().actions()->startButton(), Qt::LeftButton, {}, QPoint(20, 10));
    test::spinEventLoop();
    ASSERT_TRUE(dialog->resolving());
    ASSERT_EQ(handoffs.resolveRequests.size(), 1u);
    EXPECT_EQ(handoffs.resolveRequests[0].cookies, QStringLiteral("c=1"));
    EXPECT_EQ(handoffs.resolveRequests[0].referrer, QStringLiteral("https://ref/"));
    EXPECT_TRUE(shown(form().actions()->resolvingActions()));
    EXPECT_EQ(dialog->description()->text(), texts().manifestResolvingLabel());
    // While resolving nothing submits.
    form().state().startDownload();
    EXPECT_EQ(engine->countOf<ConfirmExternalDownload>(), 0);

    // Ends the held resolve. The submit that follows still carries the first request's referrer
    // and its size of 10, so the detour loses neither.
    handoffs.pendingResolve(PageResolveOutcome::plainDownload);
    test::spinEventLoop();
    const auto sent = engine->sentOf<ConfirmExternalDownload>();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].referrer, QStringLiteral("https://ref/"));
    EXPECT_EQ(sent[0].fileSize, 10);
    EXPECT_FALSE(isOpen());
    EXPECT_EQ(closedCount, 1);
}

// Cancelling returns the form to its normal state instead of falling back to a submit: the fake
// sees one cancel, the engine gets no message, and the user can start again.
TEST_F(QuickDialogTest, ACancelledResolveLeavesTheDialogOpen) {
    handoffs.resolveApplies = true;
    open({.url = QStringLiteral("https://ex.com/page"), .saveDir = QStringLiteral("/dl")});
    QTest::mouseClick(form().actions()->startButton(), Qt::LeftButton, {}, QPoint(20, 10));
    test::spinEventLoop();
    QTest::mouseClick(form().actions()->cancelResolveButton(), Qt::LeftButton, {}, QPoint(20, 10));
    test::spinEventLoop();
    EXPECT_EQ(handoffs.resolveCancels, 1);
    EXPECT_FALSE(dialog->resolving());
    EXPECT_FALSE(shown(form().actions()->resolvingActions()));
    EXPECT_TRUE(isOpen());
    EXPECT_EQ(engine->countOf<ConfirmExternalDownload>(), 0);
}

TEST_F(QuickDialogTest, ARequestFolderWinsOverTheCategoryFolder) {
    // The flag marks the folder as the request's own choice. The fixture's default folder is
    // /downloads, so the path checked below can be told apart from it.
    open({.url = QStringLiteral("https://ex.com/a.zip"),
          .saveDir = QStringLiteral("/from/request"),
          .saveDirFromRequest = true});
    EXPECT_EQ(form().saveDirField()->path(), QStringLiteral("/from/request"));
}

// A folder of blanks counts as empty. Starting then sends nothing and keeps the dialog and its
// text, so the same key works once a folder is set.
TEST_F(QuickDialogTest, CtrlEnterStartsAndAnEmptyFolderRefusesSilently) {
    open({.url = QStringLiteral("https://ex.com/a.zip\nhttps://ex.com/b.zip"),
          .saveDir = QStringLiteral("  ")});
    form().entryBox()->editor()->setFocus();
    // The key goes to the text editor, where a plain Return would add a line; with Ctrl held it
    // has to start the download.
    QTest::keyClick(form().entryBox()->editor(), Qt::Key_Return, Qt::ControlModifier);
    test::spinEventLoop();
    EXPECT_EQ(engine->countOf<BatchCreateTask>(), 0);
    EXPECT_TRUE(isOpen());
    form().state().setSaveDir(QStringLiteral("/dl"));
    QTest::keyClick(form().entryBox()->editor(), Qt::Key_Return, Qt::ControlModifier);
    test::spinEventLoop();
    const auto batches = engine->sentOf<BatchCreateTask>();
    ASSERT_EQ(batches.size(), 1u);
    // Two links travel as two entries of one batch message, not as two messages.
    EXPECT_EQ(batches[0].entries.size(), 2);
    EXPECT_FALSE(isOpen());
}

}  // namespace
}  // namespace velmora
