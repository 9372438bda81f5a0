// The dialog state: defaults at opening, the entry-box rules, autofill, the category folder and
// the derived values the submit sends.
#include "models/custom_category.h"
#include "new_download_fixture.h"
#include "support/fake_file_dialogs.h"

#include <QFile>
#include <QTemporaryDir>

namespace velmora::test {
namespace {

// Zero segments means the queue has no default of its own, and the thread choice falls through to
// the settings.
bindings::QueueInfo queue(const QString& id, qint64 defaultSegments = 0) {
    bindings::QueueInfo q;
    q.queueId = id;
    q.name = id;
    q.defaultSegments = defaultSegments;
    return q;
}

// The steps stack up without undoing the earlier ones: "q2" beats "main", then the filter "q1"
// beats "q2", which is still configured as the default.
TEST_F(NewDownloadTest, QueueOpensOnTheFilterElseTheDefaultQueueElseMain) {
    queues({queue("main"), queue("later"), queue("q1"), queue("q2")});
    EXPECT_EQ(open().selectedQueueId(), "main");
    configure({{"default_queue_id", "q2"}});
    EXPECT_EQ(open().selectedQueueId(), "q2");
    controller->setQueueFilter(QStringLiteral("q1"));
    EXPECT_EQ(open().selectedQueueId(), "q1");
}

// Walks down the fallbacks: "main" brings its own 8, "later" has 0 and so takes the 4 of the
// settings, and once that is "0" too, no value is left.
TEST_F(NewDownloadTest, ThreadsOpenOnTheRememberedChoiceElseTheQueueElseTheSettings) {
    queues({queue("main", 8), queue("later")});
    configure({{"default_segments", "4"}});
    EXPECT_EQ(open().threadsValue(), "8");
    configure({{"default_queue_id", "later"}});
    EXPECT_EQ(open().threadsValue(), "4");
    configure({{"default_segments", "0"}});
    EXPECT_EQ(open().threadsValue(), std::nullopt);
    // A remembered "auto" wins over the queue's default.
    configure({{"default_queue_id", ""}, {"last_dialog_threads", "auto"}});
    EXPECT_EQ(open().threadsValue(), std::nullopt);
    // The remembered 24 is taken although "main" still has its default of 8.
    configure({{"last_dialog_threads", "24"}});
    EXPECT_EQ(open().threadsValue(), "24");
}

// The stored "/last" has no effect by itself; it needs the remember flag, and until then the
// default "/dl" is used.
TEST_F(NewDownloadTest, SaveFolderOpensOnTheLastOneOnlyWhenRemembered) {
    configure({{"last_save_dir", "/last"}});
    EXPECT_EQ(open().saveDir(), "/dl");
    configure({{"remember_last_save_dir", "true"}});
    EXPECT_EQ(open().saveDir(), "/last");
}

// An offline device is still a valid choice. An id missing from the list, or a dialog without
// hand-overs, falls back to the empty id, which means this device.
TEST_F(NewDownloadTest, RememberedDeviceOnlyWhileKnownOnlineOrNot) {
    FakeHandoffs h;
    h.devices = {{.id = "cloud-1", .label = "Laptop", .online = false}};
    configure({{"last_target_device", "cloud-1"}});
    EXPECT_EQ(open(&h).targetDeviceId(), "cloud-1");
    configure({{"last_target_device", "gone"}});
    EXPECT_EQ(open(&h).targetDeviceId(), "");
    EXPECT_EQ(open().targetDeviceId(), "");
}

TEST_F(NewDownloadTest, EntryCountAndMagnetOnlyFollowTheBox) {
    NewDownloadState& s = open();
    // Counts the change signals, since a needless one makes the dialog rebuild while the user
    // types.
    QSignalSpy changes(&s, &NewDownloadState::changed);
    s.setUrlText("magnet:?xt=1\nMagnet:?xt=2");
    EXPECT_EQ(s.urlCount(), 2);
    EXPECT_TRUE(s.allMagnet());
    EXPECT_EQ(changes.count(), 1);
    // The indented line is an option of the entry above it, so the count stays 2 and no signal is
    // sent.
    s.setUrlText("magnet:?xt=1\nMagnet:?xt=2\n  out=x");
    EXPECT_EQ(changes.count(), 1) << "same count, no rebuild";
    s.setUrlText("magnet:?xt=1\nhttps://a.example/f.bin");
    EXPECT_FALSE(s.allMagnet());
    s.setUrlText("");
    EXPECT_EQ(s.urlCount(), 0);
    // An empty box does not count as all magnets, although no entry in it speaks against that.
    EXPECT_FALSE(s.allMagnet());
}

// Text without a link leaves the box as it was. Accepted text is trimmed at both ends and counted
// like typed text.
TEST_F(NewDownloadTest, ClipboardPasteTakesOnlyTextWithALink) {
    NewDownloadState& s = open();
    s.pasteFromClipboard("just a word");
    EXPECT_EQ(s.urlText(), "");
    s.pasteFromClipboard("  https://a.example/f.bin  \n");
    EXPECT_EQ(s.urlText(), "https://a.example/f.bin");
    EXPECT_EQ(s.urlCount(), 1);
}

// The keys are hosts, with the port where the link names one, as in "b.example:8080". Filled
// values follow the box until one of the two fields is edited by hand.
TEST_F(NewDownloadTest, StoredCredentialsFillClearAndStopOnceTyped) {
    configure({{"site_auth_credentials",
                R"({"a.example":{"user":"ann","pass":"pw"},"b.example:8080":{"user":"bob"}})"}});
    NewDownloadState& s = open();
    s.setUrlText("https://a.example/f.bin");
    EXPECT_EQ(s.httpUser(), "ann");
    EXPECT_EQ(s.httpPassword(), "pw");
    EXPECT_TRUE(s.authAutofilled());
    // Two entries have no single login, so the filled values are taken out again even though both
    // links share the host.
    s.setUrlText("https://a.example/f.bin\nhttps://a.example/g.bin");
    EXPECT_EQ(s.httpUser(), "");
    EXPECT_EQ(s.httpPassword(), "");
    s.setUrlText("http://b.example:8080/x");
    EXPECT_EQ(s.httpUser(), "bob");
    // Typing stops every later fill and clear.
    s.editHttpPassword("typed");
    // Editing just the password froze both fields: "ann" is stored for this host, yet "bob" stays.
    s.setUrlText("https://a.example/f.bin");
    EXPECT_EQ(s.httpUser(), "bob");
    s.setUrlText("ftp://c.example/x");
    EXPECT_EQ(s.httpPassword(), "typed");
}

// The stored password stays out as well, because pairing "pw" with the typed user "me" would mix
// two logins.
TEST_F(NewDownloadTest, TypedCredentialsAreNeverOverwritten) {
    configure({{"site_auth_credentials", R"({"a.example":{"user":"ann","pass":"pw"}})"}});
    NewDownloadState& s = open();
    s.editHttpUser("me");
    s.setUrlText("https://a.example/f.bin");
    EXPECT_EQ(s.httpUser(), "me");
    EXPECT_EQ(s.httpPassword(), "");
}

TEST_F(NewDownloadTest, CategoryFolderFollowsTheFirstLinkUntilAFolderIsPicked) {
    // Two built-in categories get a folder, so the steps below can tell a match with a folder from
    // a match without one and from no match at all.
    QList<CustomCategory> categories = CustomCategory::defaultCategories();
    for (CustomCategory& c : categories) {
        if (c.builtinType == u"video")
            c.saveDir = "/videos";
        if (c.builtinType == u"other")
            c.saveDir = "/other";
    }
    configure({{"custom_categories", CustomCategory::encodeList(categories)}});
    NewDownloadState& s = open();
    // The extension comes from the last path segment: the query "?x=1" is left aside and the
    // encoded space does no harm, so this is an mp4 and goes to "/videos".
    s.setUrlText("https://a.example/path/movie%20one.mp4?x=1");
    EXPECT_EQ(s.saveDir(), "/videos");
    // A matching category without a folder: the "other" folder does not apply.
    s.setUrlText("https://a.example/song.mp3");
    EXPECT_EQ(s.saveDir(), "/videos");
    s.setUrlText("https://a.example/thing.unknownext");
    EXPECT_EQ(s.saveDir(), "/other");
    // No dot in the last segment, or a magnet first: unchanged.
    s.setUrlText("https://a.example/movie.mp4/download");
    EXPECT_EQ(s.saveDir(), "/other");
    // The first entry decides. It is a magnet, so neither its dn name nor the mp4 link on the
    // second line is looked at.
    s.setUrlText("magnet:?xt=1&dn=a.mp4\nhttps://a.example/b.mp4");
    EXPECT_EQ(s.saveDir(), "/other");

    FakeFileDialogs dialogs;
    dialogs.answer = {"/picked"};
    s.pickSaveDir("Choose");
    EXPECT_EQ(dialogs.lastTitle, "Choose");
    EXPECT_EQ(s.saveDir(), "/picked");
    // This link would lead to "/videos" by its extension, but a folder picked by hand ends the
    // automatic choice.
    s.setUrlText("https://a.example/movie.mp4");
    EXPECT_EQ(s.saveDir(), "/picked");
}

// Checks values that are worked out from the raw fields on reading, which is why the fields can be
// changed in any order between the checks.
TEST_F(NewDownloadTest, DerivedHeadersChecksumAndUserAgent) {
    NewDownloadState& s = open();
    s.addHeaderRow();
    s.addHeaderRow();
    s.addHeaderRow();
    s.setHeaderName(0, " X-A ");
    s.setHeaderValue(0, " one ");
    s.setHeaderName(1, "  ");
    s.setHeaderValue(1, "skipped");
    s.setHeaderName(2, "X-A");
    s.setHeaderValue(2, "two");
    // Names and values are trimmed and the row with a blank name is skipped. Rows 0 and 2 then
    // share the name "X-A", and the later row wins.
    EXPECT_EQ(s.extraHeaders(), (bindings::TextMap{{"X-A", "two"}}));
    s.removeHeaderRow(2);
    // Row 0 shows again once row 2 is gone: rows are kept apart and merged when the map is read.
    EXPECT_EQ(s.extraHeaders(), (bindings::TextMap{{"X-A", "one"}}));

    EXPECT_EQ(s.checksumSpec(), "");
    // The argument is the entry's own checksum, which stands while the dialog field is empty. Once
    // the field has text, the field wins.
    EXPECT_EQ(s.resolveChecksum("md5=ab"), "md5=ab");
    s.setChecksumText("  DEADBEEF ");
    // The algorithm is sha-256 until another is chosen. The digest is trimmed but keeps its upper
    // case.
    EXPECT_EQ(s.checksumSpec(), "sha-256=DEADBEEF");
    s.setChecksumAlgorithm("md5");
    EXPECT_EQ(s.resolveChecksum("sha-1=00"), "md5=DEADBEEF");

    s.setUaPreset("firefox");
    EXPECT_EQ(s.userAgentText(), QLatin1StringView(kUserAgentPresets[1].userAgent));
    // Text that matches no preset turns the choice to "custom"; choosing "custom" by hand
    // afterwards leaves that text alone.
    s.setUserAgentText(s.userAgentText() + "x");
    EXPECT_EQ(s.uaPreset(), "custom");
    s.setUaPreset("custom");
    EXPECT_TRUE(s.userAgentText().endsWith("x"));
    s.setUaPreset("default");
    EXPECT_EQ(s.userAgentText(), "");
    // The link works in the other direction too: typing the exact text of a preset selects that
    // preset.
    s.setUserAgentText(QLatin1StringView(kUserAgentPresets[3].userAgent));
    EXPECT_EQ(s.uaPreset(), "safari");
}

// A result of 0 means that no fixed count is asked for, and it covers a missing value, "auto",
// non-numbers, zero and negatives. Above the range the value is cut, so 300 gives 256.
TEST_F(NewDownloadTest, SegmentsReadTheThreadChoiceWithinOneTo256) {
    NewDownloadState& s = open();
    const std::vector<std::pair<std::optional<QString>, qint64>> cases = {
        {std::nullopt, 0}, {"auto", 0}, {"abc", 0},   {"0", 0},    {"-3", 0},
        {"1", 1},          {"16", 16},  {"256", 256}, {"300", 256}};
    for (const auto& [value, want] : cases) {
        s.setThreadsValue(value);
        EXPECT_EQ(s.segments(), want) << value.value_or("none").toStdString();
    }
}

TEST_F(NewDownloadTest, ProxyUrlFollowsTheChoice) {
    configure({{"proxy_host", "p.example"}, {"proxy_port", "3128"}});
    NewDownloadState& s = open();
    EXPECT_EQ(s.proxyUrl(), "");
    s.setProxyChoice(TaskProxyChoice::direct);
    EXPECT_EQ(s.proxyUrl(), "direct://");
    s.setProxyChoice(TaskProxyChoice::globalManual);
    EXPECT_EQ(s.proxyUrl(), "http://p.example:3128");
    s.setProxyChoice(TaskProxyChoice::custom);
    s.setCustomProxyText("  socks5://h:1 ");
    EXPECT_EQ(s.proxyUrl(), "socks5://h:1");
}

// Both members exist before SetUp() runs and outlast TearDown(), so a dialog state from open()
// finds the fake file dialogs in place for its whole life.
class ImportTest : public NewDownloadTest {
protected:
    // The file is closed when it goes out of scope at the return, so its bytes are on disk before
    // the import reads it. The check is an EXPECT because ASSERT needs a function that returns
    // nothing.
    QString write(const QString& name, const QByteArray& bytes) {
        QFile f(dir.filePath(name));
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        return f.fileName();
    }
    QTemporaryDir dir;
    FakeFileDialogs dialogs;
};

// The box is rewritten from its entries: the note line goes and the link that was there already
// stays single. Brackets, full stop and semicolon around the links in the files are not taken into
// them.
TEST_F(ImportTest, ImportedLinksJoinTheBoxAndTheCountIsWhatWasRead) {
    NewDownloadState& s = open();
    s.setUrlText("# note\nhttps://a.example/a.bin\n");
    dialogs.answer = {write("one.txt", "text (https://a.example/a.bin). and https://b.example/b"),
                      write("two.txt", "ftp://c.example/c;")};
    s.importFromTxt("Text files");
    EXPECT_TRUE(dialogs.lastMultiple);
    EXPECT_EQ(dialogs.lastFilter.label, "Text files");
    EXPECT_EQ(dialogs.lastFilter.extensions, (QStringList{"txt", "text"}));
    EXPECT_EQ(s.urlText(), "https://a.example/a.bin\nftp://c.example/c");
    EXPECT_EQ(s.urlCount(), 2);
    // Both files together give one notice, not one for each file.
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].kind, NewDownloadNotice::Kind::importFound);
    EXPECT_EQ(notices[0].count, 2);
    EXPECT_FALSE(s.picking());
}

// Three imports leave two notices: a file without links and a failing picker are reported, while
// an empty answer, as from a cancelled dialog, stays silent. The box keeps its text throughout.
TEST_F(ImportTest, NoLinksOrAFailingPickerOnlyTellSo) {
    NewDownloadState& s = open();
    s.setUrlText("https://a.example/a.bin");
    dialogs.answer = {write("none.txt", "nothing here")};
    s.importFromTxt("Text files");
    dialogs.answer = {};
    s.importFromTxt("Text files");
    dialogs.error = [] { throw FilePickerException(FilePickerFailReason::noDialogTool, "x"); };
    s.importFromTxt("Text files");
    EXPECT_EQ(s.urlText(), "https://a.example/a.bin");
    ASSERT_EQ(notices.size(), 2u);
    EXPECT_EQ(notices[0].kind, NewDownloadNotice::Kind::importNoUrls);
    EXPECT_EQ(notices[1].kind, NewDownloadNotice::Kind::pickerFailed);
    EXPECT_EQ(notices[1].reason, FilePickerFailReason::noDialogTool);
    EXPECT_TRUE(notices[1].destructive());
    // The flag must fall on the error path too, or the pick buttons would stay disabled.
    EXPECT_FALSE(s.picking());
}

// A failure that is not the picker's own goes on to the caller, and leaves the buttons and the
// folder field usable.
TEST_F(ImportTest, AnotherFailureOfTheTorrentPickLeavesTheDialogUsable) {
    // Throws a plain runtime_error rather than a FilePickerException, so the failure takes the
    // path that reports nothing and passes it on.
    class BrokenPicker final : public FilePicker {
    public:
        std::optional<QStringList> pickFiles(const QStringList&, const QString&, bool) override {
            throw std::runtime_error("portal gone");
        }
        std::optional<QString> pickDirectory(const QString&,
                                             const std::optional<QString>&) override {
            throw std::runtime_error("portal gone");
        }
    } broken;
    // Built directly instead of through open(), which passes the system picker. Declared after the
    // picker, it is also destroyed before it.
    NewDownloadState s(*controller, *settings, broken);
    EXPECT_THROW(s.pickTorrentFiles("Torrent files"), std::runtime_error);
    EXPECT_FALSE(s.picking());
    EXPECT_THROW(s.importFromTxt("Text files"), std::runtime_error);
    EXPECT_FALSE(s.picking());
}

}  // namespace
}  // namespace velmora::test
