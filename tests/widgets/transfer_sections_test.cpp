// The download, proxy, BitTorrent and eD2k settings on the fake engine: what reaches the engine,
// when, and what the fields show afterwards.
#include "base/kv_store.h"
#include "bindings/engine_errors.h"
#include "models/download_controller.h"
#include "models/file_picker.h"
#include "models/settings_provider.h"
#include "support/main_window_fixture.h"
#include "widgets/common/dir_picker_field.h"
#include "widgets/kit/kit_button.h"
#include "widgets/kit/kit_input.h"
#include "widgets/kit/kit_overlays.h"
#include "widgets/kit/kit_select.h"
#include "widgets/kit/kit_surface.h"
#include "widgets/kit/kit_text_area.h"
#include "widgets/kit/kit_toggles.h"
#include "widgets/settings/bt_sections.h"
#include "widgets/settings/download_section.h"
#include "widgets/settings/list_editors.h"
#include "widgets/settings/proxy_section.h"

#include <QDateTime>

#include <gtest/gtest.h>

namespace velmora {
namespace {

// Answers each request with no choice at all, for sections that require a picker in tests that do
// not pick anything.
class NoPicker final : public FilePicker {
public:
    std::optional<QStringList> pickFiles(const QStringList&, const QString&, bool) override {
        return std::nullopt;
    }
    std::optional<QString> pickDirectory(const QString&, const std::optional<QString>&) override {
        return std::nullopt;
    }
};

// Sets up a fresh SettingsProvider for each test. A test places one settings section at a time,
// types or clicks in it, and then compares three things: the value in the settings, the SaveConfig
// messages the engine recorded, and the text left in the field.
class TransferSectionsTest : public test::MainWindowTest {
protected:
    void SetUp() override {
        MainWindowTest::SetUp();
        settings = std::make_unique<SettingsProvider>(false);
    }
    void TearDown() override {
        // The section refers to the settings, so it goes before them. A test may have deleted it
        // already; the QPointer is then null and this does nothing.
        delete content;
        settings.reset();
        MainWindowTest::TearDown();
    }
    // Feeds values in as a loaded configuration, not as user changes. Tests that start this way
    // expect their save lists to hold nothing but what they do afterwards.
    void load(const QList<std::pair<QString, QString>>& entries) {
        QList<bindings::ConfigEntry> list;
        for (const auto& [k, v] : entries)
            list.append(bindings::ConfigEntry{k, v});
        settings->applyLoadedConfig(list);
    }
    // Lists the values saved under one key in the order they were sent, repeats included, since
    // the start of the test or the last clearSent(). Comparing the whole list therefore also
    // catches saves that are superfluous.
    QStringList savesOf(const QString& key) const {
        QStringList values;
        for (const bindings::SaveConfig& save : engine->sentOf<bindings::SaveConfig>()) {
            if (save.key == key)
                values << save.value;
        }
        return values;
    }
    // Remembers the widget for TearDown() but does not delete an earlier one: a test that places a
    // second section deletes content first.
    template <class W>
    W* place(W* widget) {
        content = widget;
        widget->resize(900, 1400);
        widget->show();
        test::spinEventLoop();
        // No field starts out focused: focus decides whether a field follows the stored value.
        if (QWidget* focused = QApplication::focusWidget())
            focused->clearFocus();
        return widget;
    }
    // Gives null both when no overlay is open and when the top one holds no dialog, so it also
    // serves to check that no question was asked.
    KitDialog* openDialog() {
        OverlayEntry* top = OverlayLayer::of(root()).topEntry();
        return top ? top->content()->findChild<KitDialog*>() : nullptr;
    }
    // Clicks the dialog's cancel (0) or confirm (1) button.
    void answerDialog(int button) {
        KitDialog* dialog = openDialog();
        ASSERT_NE(dialog, nullptr);
        click(dialog->findChildren<KitButton*>()[button]);
        test::spinEventLoop();
    }
    // Sends the text key by key, so a field that stores on each change sees every partial value:
    // "100" arrives as "1", "10" and "100". The first key replaces the selected old text. Empty
    // text has no key to send, hence the Backspace on the selection.
    static void typeInto(QLineEdit* field, const QString& text) {
        field->setFocus();
        field->selectAll();
        if (text.isEmpty())
            QTest::keyClick(field, Qt::Key_Backspace);
        else
            QTest::keyClicks(field, text);
        test::spinEventLoop();
    }

    std::unique_ptr<SettingsProvider> settings;
    QPointer<QWidget> content;
    NoPicker picker;
};

// ---- download -------------------------------------------------------------------------------

// A folder picker that fails in a way of its own (not a picker failure) gives the field back.
TEST_F(TransferSectionsTest, AFailedFolderPickGivesTheFieldBack) {
    class BrokenPicker final : public FilePicker {
    public:
        std::optional<QStringList> pickFiles(const QStringList&, const QString&, bool) override {
            return std::nullopt;
        }
        std::optional<QString> pickDirectory(const QString&,
                                             const std::optional<QString>&) override {
            throw std::runtime_error("portal gone");
        }
    } broken;
    auto* section = place(new DownloadContent(*settings, nullptr, broken, root()));
    // The exception must pass through trigger() to the caller, and the field must be usable again
    // all the same.
    EXPECT_THROW(section->saveDirField()->trigger(), std::runtime_error);
    EXPECT_TRUE(section->saveDirField()->isEnabled());
}

TEST_F(TransferSectionsTest, DownloadNumberFieldsStoreEachChangeAndResyncOnlyAnotherNumber) {
    auto* section = place(new DownloadContent(*settings, nullptr, picker, root()));
    // Building the section asks the engine for the configuration once.
    EXPECT_EQ(engine->countOf<bindings::RequestConfig>(), 1);

    KitInput* speed = section->speedLimitInput()->field();
    typeInto(speed, "100");
    EXPECT_EQ(settings->speedLimitBytes(), 102400);
    // The field counts in units of 1024 bytes, so 5 gives 5120. The text keeps its leading space
    // because it already stands for the stored number; rewriting it would disturb the typing.
    typeInto(speed, " 5");
    EXPECT_EQ(settings->speedLimitBytes(), 5120);
    EXPECT_EQ(speed->text(), " 5");
    typeInto(speed, "");
    EXPECT_EQ(settings->speedLimitBytes(), 0);
    typeInto(speed, "-2");
    EXPECT_EQ(settings->speedLimitBytes(), 0);
    // One save for each change of the number, not for each key. "100" gives three; the lone space
    // before the 5 reads as 0, then " 5" gives 5120, and clearing gives 0. Neither "-" nor "-2"
    // adds one, since both leave the value at 0.
    EXPECT_EQ(savesOf("speed_limit_bytes"),
              (QStringList{"1024", "10240", "102400", "0", "5120", "0"}));

    KitInput* delay = section->retryDelayInput()->field();
    typeInto(delay, "5000");
    // 5000 is above the upper limit and is stored as 3600. The text now stands for another number
    // than the stored one, so it is replaced; "012" below equals 12 and stays as typed.
    EXPECT_EQ(settings->autoRetryDelaySecs(), 3600);
    EXPECT_EQ(delay->text(), "3600");
    typeInto(delay, "012");
    EXPECT_EQ(settings->autoRetryDelaySecs(), 12);
    EXPECT_EQ(delay->text(), "012");
}

TEST_F(TransferSectionsTest, DownloadRowsFollowTheirConditions) {
    auto* section = place(new DownloadContent(*settings, nullptr, picker, root()));
    const S s = texts();
    // row() gives null for a row that is not shown at the moment.
    EXPECT_EQ(section->row(s.silentSkipSelection()), nullptr);
    EXPECT_NE(section->row(s.autoMaxConnections()), nullptr);
    EXPECT_EQ(section->row(s.cdnMaxNodes()), nullptr);
    EXPECT_EQ(section->row(s.defaultQueueSetting()), nullptr);  // no queue list
    // Changed while the section is open: rows have to appear and vanish without it being built
    // again.
    settings->setSilentDownloadEnabled(true);
    settings->setDefaultSegments(8);
    EXPECT_NE(section->row(s.silentSkipSelection()), nullptr);
    EXPECT_EQ(section->row(s.autoMaxConnections()), nullptr);
    EXPECT_EQ(section->connPolicyClearButton()->isEnabled(), false);
    EXPECT_EQ(section->connPolicyLabel()->text(), s.connPolicyCacheEmpty());
}

TEST_F(TransferSectionsTest, DefaultQueueFallsBackForDisplayOnlyAndFollowsTheQueueList) {
    // Lives in this test and not in the fixture, so the section that uses it is deleted at the end
    // of the test; TearDown() would come after the controller is gone.
    DownloadController controller;
    auto* section = place(new DownloadContent(*settings, &controller, picker, root()));
    EXPECT_EQ(section->row(texts().defaultQueueSetting()), nullptr);
    settings->setDefaultQueueId("gone");
    // Forgets the save caused by setting the id above, so that the check below sees only what the
    // section itself writes.
    engine->clearSent();
    bindings::QueueInfo later;
    later.queueId = "later";
    later.name = "later";
    later.sortOrder = 1;
    bindings::QueueInfo work;
    work.queueId = "q-work";
    work.name = "Work";
    work.sortOrder = 2;
    deliver(bindings::AllQueues{{later, work}});
    ASSERT_NE(section->row(texts().defaultQueueSetting()), nullptr);
    // No "main": the first queue is shown, and nothing is written until the user chooses.
    EXPECT_EQ(section->queueSelect()->value().toString(), "later");
    EXPECT_TRUE(savesOf("default_queue_id").isEmpty());
    // Index 1 is the second queue in sort order, "Work". Only this choice replaces the stored id
    // "gone".
    section->queueSelect()->choose(1);
    EXPECT_EQ(savesOf("default_queue_id"), QStringList{"q-work"});
    delete content;
}

TEST_F(TransferSectionsTest, CdnAndProxyAskBeforeTurningTheOtherOff) {
    // Download side: with a manual proxy, turning multi-node on asks first.
    settings->setProxyMode("manual");
    auto* section = place(new DownloadContent(*settings, nullptr, picker, root()));
    click(section->cdnSwitch());
    test::spinEventLoop();
    EXPECT_FALSE(settings->cdnMultiEnabled());
    // Cancelling must leave both settings as they were and also put the switch back, which the
    // click had already tried to turn on.
    answerDialog(0);
    EXPECT_FALSE(settings->cdnMultiEnabled());
    EXPECT_EQ(settings->proxyMode(), "manual");
    EXPECT_FALSE(section->cdnSwitch()->isChecked());
    click(section->cdnSwitch());
    test::spinEventLoop();
    answerDialog(1);
    EXPECT_TRUE(settings->cdnMultiEnabled());
    // Confirming settles the conflict from this side by dropping the proxy to "none".
    EXPECT_EQ(settings->proxyMode(), "none");
    // The first section goes before the second is placed. The settings carry over: the proxy half
    // starts with multi-node on and the mode "none".
    delete content;

    // Proxy side: "auto" goes with multi-node; "manual" asks and turns multi-node off.
    auto* proxy = place(new ProxyContent(*settings, root()))->card();
    proxy->chooseMode("auto");
    EXPECT_EQ(settings->proxyMode(), "auto");
    EXPECT_TRUE(settings->cdnMultiEnabled());
    EXPECT_EQ(openDialog(), nullptr);
    proxy->chooseMode("manual");
    test::spinEventLoop();
    answerDialog(0);
    // A cancelled choice returns to the mode before it, here "auto", and not to "none".
    EXPECT_EQ(settings->proxyMode(), "auto");
    EXPECT_TRUE(settings->cdnMultiEnabled());
    proxy->chooseMode("manual");
    test::spinEventLoop();
    answerDialog(1);
    EXPECT_EQ(settings->proxyMode(), "manual");
    EXPECT_FALSE(settings->cdnMultiEnabled());
}

TEST_F(TransferSectionsTest, FileManagerCommandIsStoredWhenTheSectionGoesWithAnEdit) {
    auto* section = place(new DownloadContent(*settings, nullptr, picker, root()));
    section->commandInput()->field()->setText("nautilus --select");
    // The edit was not finished with Enter or by leaving the field, so the section's end is the
    // last chance to store it.
    delete content;
    test::spinEventLoop();
    EXPECT_EQ(savesOf("reveal_file_cmd"), QStringList{"nautilus --select"});
}

// ---- proxy ----------------------------------------------------------------------------------

TEST_F(TransferSectionsTest, ProxyTestNeedsHostAndPortAndEndsAfterItsTimeOut) {
    settings->setProxyMode("manual");
    auto* card = place(new ProxyContent(*settings, root()))->card();
    EXPECT_FALSE(card->testButton()->isEnabled());
    typeInto(card->hostField(), "127.0.0.1");
    EXPECT_FALSE(card->testButton()->isEnabled());
    // The button asks for some text in both fields and does not judge it.
    typeInto(card->portField(), "x");  // not a number, still allowed
    EXPECT_TRUE(card->testButton()->isEnabled());
    typeInto(card->passwordField(), "s3cret");
    EXPECT_EQ(card->passwordField()->echoMode(), QLineEdit::Password);

    card->testProxy();
    ASSERT_EQ(engine->countOf<bindings::TestProxyConnection>(), 1);
    // The test request carries the values from the fields themselves, so it need not wait for the
    // delayed saves checked further down.
    EXPECT_EQ(engine->sentOf<bindings::TestProxyConnection>()[0].password, "s3cret");
    EXPECT_TRUE(card->isTesting());
    EXPECT_FALSE(card->testButton()->isEnabled());
    // The clock is moved by hand: one millisecond before the limit the test still runs, and the
    // next one ends it.
    clock->advance(ProxySettingsCard::kTestTimeoutMs - 1);
    EXPECT_TRUE(card->isTesting());
    clock->advance(1);
    EXPECT_FALSE(card->isTesting());
    const S s = texts();
    EXPECT_EQ(card->resultLabel()->text(), s.proxyTestFailed(s.proxyTestTimedOut()));

    // A late answer still applies.
    deliver(bindings::ProxyTestResult{true, 42, {}});
    EXPECT_EQ(card->resultLabel()->text(), s.proxyTestSuccess(42));

    // Keys reach the engine debounced, and never the local preference store.
    clock->advance(200);
    // Six keys give a single save, unlike the speed limit above, where each changed number is
    // sent.
    EXPECT_EQ(savesOf("proxy_password"), QStringList{"s3cret"});
    EXPECT_FALSE(KvStore::instance().getString("proxy_password").has_value());
}

TEST_F(TransferSectionsTest, SystemModeDetectsOnOpeningAndGivesUpAfterItsTimeOut) {
    settings->setProxyMode("system");
    auto* card = place(new ProxyContent(*settings, root()))->card();
    // Placing the card with the system mode already stored is enough to start one detection.
    EXPECT_EQ(engine->countOf<bindings::DetectSystemProxy>(), 1);
    EXPECT_TRUE(card->isDetecting());
    clock->advance(ProxySettingsCard::kDetectTimeoutMs);
    EXPECT_FALSE(card->isDetecting());
    const S s = texts();
    EXPECT_EQ(card->systemPaneTexts(), QStringList{s.proxyDetectTimedOut()});

    // As with the proxy test, an answer after the time-out takes the place of the time-out text.
    deliver(bindings::SystemProxyInfo{true, "", "proxy.lan", "3128", ""});
    EXPECT_EQ(card->systemPaneTexts(),
              (QStringList{s.proxySystemDetected(), s.proxyType(), "—", s.proxyHost(), "proxy.lan",
                           s.proxyPort(), "3128"}));
    // Choosing the selected mode again starts nothing.
    card->chooseMode("system");
    // Still the one request from opening the card.
    EXPECT_EQ(engine->countOf<bindings::DetectSystemProxy>(), 1);
}

// ---- BitTorrent and eD2k --------------------------------------------------------------------

TEST_F(TransferSectionsTest, PortEditorsWriteOnlyValidValuesAsTyped) {
    auto* bt = place(new BtBasicContent(*settings, root()))->portEditor();
    KitInput* start = bt->startField();
    start->setFocus();
    start->selectAll();
    QTest::keyClick(start, Qt::Key_Backspace);
    EXPECT_EQ(bt->errorText(), texts().btPortInvalid());
    for (const char* partial : {"6", "68", "689"}) {
        // Types the last character of each string, so the field grows to "6", "68" and "689". All
        // three are refused and not stored.
        QTest::keyClick(start, partial[QByteArray(partial).size() - 1]);
        EXPECT_EQ(bt->errorText(), texts().btPortInvalid()) << partial;
    }
    QTest::keyClick(start, '0');
    EXPECT_TRUE(bt->errorText().isEmpty());
    // The four-digit value is the only one saved, and editing the start port leaves the end port
    // unwritten.
    EXPECT_EQ(savesOf("bt_port_start"), QStringList{"6890"});
    EXPECT_TRUE(savesOf("bt_port_end").isEmpty());
    delete content;

    auto* ed2k = place(new Ed2kBasicContent(*settings, root()))->portEditor();
    typeInto(ed2k->field(), "65536");
    // 65536 is one above the highest port number, 65535. The error shows, but the settings keep
    // 6553, the value before the last key.
    EXPECT_EQ(ed2k->errorText(), texts().btPortInvalid());
    EXPECT_EQ(savesOf("ed2k_listen_port").last(), "6553");  // each valid keystroke is stored
    typeInto(ed2k->field(), "80");
    EXPECT_TRUE(ed2k->errorText().isEmpty());
    engine->clearSent();
    // Empty input means different things in the two editors: here it is stored and shown as 0,
    // while the BitTorrent start port above reports an error.
    typeInto(ed2k->field(), "");
    EXPECT_EQ(savesOf("ed2k_listen_port"), QStringList{"0"});
    EXPECT_EQ(ed2k->field()->text(), "0");
}

TEST_F(TransferSectionsTest, TrackerAndServerEditorsSaveNormalisedOnConfirmOnly) {
    auto* trackers = place(new BtTrackerContent(*settings, root()));
    EntryListEditor* list = trackers->listEditor();
    list->setOpen(true);
    list->box()->setText(" udp://a/announce/ \n\nUDP://A/announce\nhttp://b/announce");
    // The counter follows the text as typed: the blank line is skipped, but the repeated tracker
    // still counts, which makes 3.
    EXPECT_EQ(list->countLabel()->text(), texts().btTrackerCount(3));
    EXPECT_TRUE(savesOf("bt_custom_trackers").isEmpty());
    list->confirm();
    EXPECT_EQ(savesOf("bt_custom_trackers"), QStringList{"udp://a/announce/\nhttp://b/announce"});
    EXPECT_EQ(list->box()->text(), "udp://a/announce/\nhttp://b/announce");
    list->setOpen(true);
    list->confirm();  // unchanged: nothing written
    EXPECT_EQ(savesOf("bt_custom_trackers").size(), 1);

    // An open box keeps the user's text when the stored list changes; a closed one follows.
    list->setOpen(true);
    list->box()->setText("typing");
    settings->setBtCustomTrackers("x://elsewhere");
    EXPECT_EQ(list->box()->text(), "typing");
    // Closing without confirming gives up the typed text, and from here the box follows the
    // settings again.
    list->setOpen(false);
    settings->setBtCustomTrackers("y://elsewhere");
    EXPECT_EQ(list->box()->text(), "y://elsewhere");
    delete content;

    auto* servers = place(new Ed2kServersContent(*settings, root()));
    EntryListEditor* serverList = servers->listEditor();
    serverList->setOpen(true);
    // Servers may be separated by commas or line breaks. The counter again includes the repeat;
    // the confirmed list is stored with commas but shown one per line.
    serverList->box()->setText("1.2.3.4:4661, 5.6.7.8:4242\n1.2.3.4:4661");
    EXPECT_EQ(serverList->countLabel()->text(), texts().ed2kServerCount(3));
    serverList->confirm();
    EXPECT_EQ(savesOf("ed2k_server_list"), QStringList{"1.2.3.4:4661,5.6.7.8:4242"});
    EXPECT_EQ(serverList->box()->text(), "1.2.3.4:4661\n5.6.7.8:4242");
}

TEST_F(TransferSectionsTest, SubscriptionStatusAndItsTimeOut) {
    auto* servers = place(new Ed2kServersContent(*settings, root()));
    SubscriptionEditor* sub = servers->subscriptionEditor();
    const S s = texts();
    EXPECT_EQ(sub->statusLabel()->text(), s.ed2kServerSubNeverUpdated());
    click(sub->updateButton());
    EXPECT_EQ(engine->countOf<bindings::UpdateEd2kServerSubscription>(), 1);
    EXPECT_EQ(sub->statusLabel()->text(), s.ed2kServerSubUpdating());
    EXPECT_FALSE(sub->updateButton()->isEnabled());
    // Calls the settings directly, since the button is disabled by now: the guard against a second
    // run has to sit in the settings as well.
    settings->refreshEd2kServerSubscription();  // ignored while one runs
    EXPECT_EQ(engine->countOf<bindings::UpdateEd2kServerSubscription>(), 1);

    // The waiting time is kept by the settings and not by the editor, so both the flag and the
    // button are checked after it.
    clock->advance(SettingsProvider::subscriptionTimeoutMs(0));
    EXPECT_FALSE(settings->ed2kServerSubRefreshing());
    EXPECT_TRUE(sub->updateButton()->isEnabled());
    EXPECT_EQ(sub->errorLabel()->text(),
              s.ed2kServerSubUpdateFailed() + ": " + s.subscriptionTimedOut());

    // The engine's answer, late, still applies, in the user's language.
    const QString url = QStringLiteral("http://lists.example/server.met");
    // The error carries a code, its arguments and an English text. For a known code the label is
    // built from the code and the URL, and the English text is not shown.
    deliver(bindings::Ed2kServerSubscriptionResult{
        false, 0, 0, 0, 0,
        bindings::codedError(u"ed2k_server_list_damaged", {url}, "The server list is damaged")});
    EXPECT_EQ(sub->errorLabel()->text(),
              s.ed2kServerSubUpdateFailed() + ": " + s.engineErrEd2kServerListDamaged(url));
    const qint64 at = QDateTime(QDate(2026, 1, 2), QTime(3, 4), Qt::UTC).toSecsSinceEpoch();
    // No tracker editor is open: the answer lands in the settings, and the status text is made
    // from them. The 12 and the time, to the minute, must turn up in it.
    deliver(bindings::TrackerSubscriptionResult{true, 12, 2, 2, at, {}});
    EXPECT_EQ(subscriptionStatusText(s, trackerSubscriptionTraits(), *settings),
              s.btTrackerSubStatus(12) + " · " + s.btTrackerSubUpdatedAt("2026-01-02 03:04"));
}

// ---- seeding --------------------------------------------------------------------------------

TEST_F(TransferSectionsTest, SeedingRatioSwitchAndField) {
    load({{"bt_seed_ratio_limit", "2.5"}});
    auto* editor = place(new BtSeedingContent(*settings, root()))->editor();
    KitInput* ratio = editor->field(BtSeedingEditor::ratio);
    EXPECT_EQ(ratio->text(), "2.5");
    click(editor->limitSwitch(BtSeedingEditor::ratio));
    // Off is stored as 0, while the disabled field goes on showing 2.5. That is how switching on
    // again can bring the old limit back.
    EXPECT_EQ(savesOf("bt_seed_ratio_limit"), QStringList{"0"});
    EXPECT_EQ(ratio->text(), "2.5");
    EXPECT_FALSE(ratio->isEnabled());
    click(editor->limitSwitch(BtSeedingEditor::ratio));
    EXPECT_EQ(savesOf("bt_seed_ratio_limit"), (QStringList{"0", "2.5"}));

    // Clearing the field or typing 0 writes nothing; leaving it shows the stored value again.
    typeInto(ratio, "");
    typeInto(ratio, "0");
    // Still the two saves from the switch. A typed 0 would otherwise turn the limit off, since 0
    // is the stored form of off.
    EXPECT_EQ(savesOf("bt_seed_ratio_limit").size(), 2);
    EXPECT_TRUE(settings->btSeedRatioEnabled());
    EXPECT_EQ(ratio->text(), "0");  // left alone while focused
    typeInto(ratio, "1.25");
    EXPECT_EQ(ratio->text(), "1.25");  // not rewritten under the typing
    EXPECT_EQ(savesOf("bt_seed_ratio_limit").last(), "1.25");
    // Leaving the field is the moment its text is replaced by the formatted stored value.
    ratio->clearFocus();
    test::spinEventLoop();
    EXPECT_EQ(ratio->text(), seedRatioText(1.25));
}

TEST_F(TransferSectionsTest, SeedingLoadedZeroAndUnits) {
    load({{"bt_seed_ratio_limit", "0"},
          {"bt_seed_time_limit_minutes", "120"},
          {"bt_seed_time_limit_unit", "hours"}});
    auto* editor = place(new BtSeedingContent(*settings, root()))->editor();
    EXPECT_FALSE(editor->limitSwitch(BtSeedingEditor::ratio)->isChecked());
    EXPECT_EQ(editor->field(BtSeedingEditor::ratio)->text(), "0.0");
    click(editor->limitSwitch(BtSeedingEditor::ratio));
    // The loaded 0 leaves no earlier limit to return to, so switching on starts from 1.0.
    EXPECT_EQ(savesOf("bt_seed_ratio_limit"), QStringList{"1.0"});
    EXPECT_EQ(editor->field(BtSeedingEditor::ratio)->text(), "1.0");

    // The limit is stored in minutes and shown in the chosen unit: 120 / 60 = 2 hours.
    EXPECT_EQ(editor->field(BtSeedingEditor::time)->text(), "2");
    editor->unitSelect(BtSeedingEditor::time)->choose(2);  // days
    EXPECT_EQ(savesOf("bt_seed_time_limit_unit"), QStringList{"days"});
    // A new unit changes the display and not the limit. The stored 120 minutes are less than one
    // day of 1440, so the field shows 0 whole days.
    EXPECT_TRUE(savesOf("bt_seed_time_limit_minutes").isEmpty());
    EXPECT_EQ(editor->field(BtSeedingEditor::time)->text(), "0");
    typeInto(editor->field(BtSeedingEditor::time), "2");
    // Typing converts back with the current unit: 2 × 1440 = 2880 minutes.
    EXPECT_EQ(savesOf("bt_seed_time_limit_minutes"), QStringList{"2880"});
}

}  // namespace
}  // namespace velmora
