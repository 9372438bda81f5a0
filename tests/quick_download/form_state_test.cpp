// The quick form's state: segment defaults, stored credentials, appended links, start refusals
// and the result it builds.
#include "models/quick_download_form.h"
#include "models/quick_popup_json.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

namespace velmora {
namespace {

// Answers the form's questions from plain fields, so a test sets up a case by assigning them.
// Defaults must be set before the form is built, while the picker's fields can change between
// calls.
class FakeHost final : public QuickDownloadFormHost {
public:
    QList<QuickDeviceOption> devices() const override { return {}; }
    qint64 defaultSegments() const override { return globalSegments; }
    QList<QuickQueueOption> queues() const override { return queueList; }
    QString lastDialogThreads() const override { return lastThreads; }
    QString siteAuthCredentials() const override { return credentials; }
    std::optional<QString> pickDirectory(const QString& title,
                                         const std::optional<QString>& initial) override {
        pickedWith = {title, initial.value_or(QStringLiteral("<none>"))};
        if (failWith)
            throw FilePickerException(*failWith, QStringLiteral("broken"));
        return picked;
    }

    qint64 globalSegments = 0;
    QList<QuickQueueOption> queueList;
    QString lastThreads;
    QString credentials;
    std::optional<QString> picked;
    std::optional<FilePickerFailReason> failWith;
    QStringList pickedWith;
};

// The spy watches the state, so the state is declared first and outlives it. The host is passed by
// reference and has to outlive both.
struct Form {
    explicit Form(FakeHost& host, QuickDownloadFormState::Params params = {})
        : state(host, std::move(params)), spy(&state, &QuickDownloadFormState::submitted) {}
    // Reads the newest submission. At least one start must have gone through, because last() may
    // not be called on an empty spy.
    QuickDownloadFormResult last() const {
        return spy.last().at(0).value<QuickDownloadFormResult>();
    }
    QuickDownloadFormState state;
    QSignalSpy spy;
};

TEST(QuickFormState, SegmentDefaults) {
    // The last used value wins, then the queue's default, then the global one, and 0 means that a
    // level has none. With "", 0 and 4 the result is "4". A stored "auto" ends the search without
    // a number, although the queue offers 8.
    const struct {
        const char* last;
        qint64 queueDefault;
        qint64 global;
        std::optional<QString> expected;
    } cases[] = {{"auto", 8, 4, std::nullopt},
                 {"12", 8, 4, QStringLiteral("12")},
                 {"", 8, 4, QStringLiteral("8")},
                 {"", 0, 4, QStringLiteral("4")},
                 {"", 0, 0, std::nullopt}};
    for (const auto& c : cases) {
        FakeHost host;
        host.lastThreads = QString::fromLatin1(c.last);
        host.globalSegments = c.global;
        host.queueList = {{QStringLiteral("q1"), QStringLiteral("Night"), c.queueDefault}};
        Form form(host, {.queueId = QStringLiteral("q1")});
        EXPECT_EQ(form.state.threadsValue(), c.expected) << c.last << " " << c.queueDefault;
        // A default that was filled in does not count as the user's choice.
        EXPECT_FALSE(form.state.threadsTouched());
    }
}

TEST(QuickFormState, SegmentChoiceIsClampedAndMarkedAsTheUsers) {
    // 300 is cut to the limit of 256. Zero, text that is no number and no choice at all each give
    // 0, yet all of them are still marked as chosen by the user.
    const struct {
        std::optional<QString> choice;
        qint32 segments;
    } cases[] = {{QStringLiteral("300"), 256},
                 {QStringLiteral("0"), 0},
                 {QStringLiteral("abc"), 0},
                 {std::nullopt, 0},
                 {QStringLiteral("16"), 16}};
    FakeHost host;
    Form form(host, {.url = QStringLiteral("https://ex.com/a"), .saveDir = QStringLiteral("/dl")});
    // One form runs through all cases: each start submits again, and last() reads the newest
    // result.
    for (const auto& c : cases) {
        form.state.setThreadsValue(c.choice);
        form.state.startDownload();
        EXPECT_EQ(form.last().segments, c.segments);
        EXPECT_TRUE(form.last().threadsUserModified);
    }
}

TEST(QuickFormState, StoredCredentialsFollowTheLinkUntilTheUserTypes) {
    FakeHost host;
    // The stored credentials are a JSON object with the host name as key.
    host.credentials = QStringLiteral(R"({"a.example":{"user":"ann","pass":"s1"}})");
    Form form(host, {.url = QStringLiteral("https://a.example/f")});
    EXPECT_EQ(form.state.httpUser(), QStringLiteral("ann"));
    EXPECT_EQ(form.state.httpPassword(), QStringLiteral("s1"));
    EXPECT_TRUE(form.state.authAutofilled());

    // No entry exists for this host, so the values filled in for the previous one are cleared and
    // do not travel to another site.
    form.state.setUrlText(QStringLiteral("https://b.example/f"));
    EXPECT_EQ(form.state.httpUser(), QString());
    EXPECT_EQ(form.state.httpPassword(), QString());
    EXPECT_FALSE(form.state.authAutofilled());

    // Typed text is never overwritten, and after an edit nothing is filled or cleared.
    form.state.editHttpUser(QStringLiteral("me"));
    form.state.setUrlText(QStringLiteral("https://a.example/g"));
    EXPECT_EQ(form.state.httpUser(), QStringLiteral("me"));
    // Editing the user name stops the filling of both fields. Otherwise the stored password would
    // end up beside a name the user typed.
    EXPECT_EQ(form.state.httpPassword(), QString());
    form.state.setUrlText(QStringLiteral("https://c.example/g"));
    EXPECT_EQ(form.state.httpUser(), QStringLiteral("me"));
}

TEST(QuickFormState, TypedCredentialsBeforeAnyLinkStay) {
    FakeHost host;
    host.credentials = QStringLiteral(R"({"a.example":{"user":"ann","pass":"s1"}})");
    Form form(host);
    // The edit counts even though no link is there yet, so the matching host that follows fills
    // nothing.
    form.state.editHttpPassword(QStringLiteral("typed"));
    form.state.setUrlText(QStringLiteral("https://a.example/f"));
    EXPECT_EQ(form.state.httpPassword(), QStringLiteral("typed"));
}

TEST(QuickFormState, AppendKeepsOnlyNewLinks) {
    FakeHost host;
    Form form(host, {.url = QStringLiteral("https://ex.com/1\n\n  \n")});
    // The link is already there. Nothing is added, and the text keeps even its blank lines.
    EXPECT_EQ(form.state.appendUrls(QStringLiteral("https://ex.com/1")), 0);
    EXPECT_EQ(form.state.urlText(), QStringLiteral("https://ex.com/1\n\n  \n"));
    EXPECT_EQ(form.state.appendUrls(QStringLiteral("nothing here")), 0);
    EXPECT_EQ(form.state.appendUrls(QStringLiteral(
                  "https://ex.com/2\n out=two.bin\n checksum=md5=x\nhttps://ex.com/1\nftp://h/3")),
              2);
    // Two links are new, and the repeated one is left out. The out= line stays with its link,
    // while the checksum= line is dropped. This time the blank lines of the old text go too.
    EXPECT_EQ(form.state.urlText(),
              QStringLiteral("https://ex.com/1\nhttps://ex.com/2\n out=two.bin\nftp://h/3"));
    // The out= line belongs to a link and is not counted as one.
    EXPECT_EQ(form.state.urlCount(), 3);

    // The controller passes links on to the attached form. With none attached it adds nothing and
    // returns 0.
    QuickDownloadFormController controller;
    EXPECT_EQ(controller.appendUrls(QStringLiteral("https://ex.com/9")), 0);
    controller.attach(&form.state);
    EXPECT_EQ(controller.appendUrls(QStringLiteral("https://ex.com/9")), 1);
    // Only the attached form can detach itself, so a late call for another one leaves the current
    // form in place.
    controller.detach(nullptr);
    EXPECT_TRUE(controller.attached());
    controller.detach(&form.state);
    EXPECT_FALSE(controller.attached());
}

TEST(QuickFormState, StartRefusesWithoutFolderLinksOrWhileResolving) {
    FakeHost host;
    Form form(host, {.url = QStringLiteral("https://ex.com/1"), .saveDir = QStringLiteral("  ")});
    form.state.startDownload();
    form.state.setSaveDir(QStringLiteral("/dl"));
    form.state.setUrlText(QStringLiteral("no links"));
    form.state.startDownload();
    form.state.setUrlText(QStringLiteral("https://ex.com/1"));
    form.state.setResolving(true);
    form.state.startDownload();
    // Covers three refusals: a folder of blanks only, a text without links, and a form that is
    // still resolving.
    EXPECT_EQ(form.spy.count(), 0);
    form.state.setResolving(false);
    form.state.startDownload();
    form.state.startDownload();
    // The form does not lock itself after a start, so two calls give two submissions.
    EXPECT_EQ(form.spy.count(), 2);
    // A line that is no link is marked and holds the start until it goes.
    form.state.setUrlText(QStringLiteral("https://ex.com/1\nhtp:/x"));
    EXPECT_EQ(form.state.entryIssues(),
              (QList<EntryIssue>{{EntryIssue::Kind::notALink, QStringLiteral("htp:/x")}}));
    // One good link is not enough: the bad line beside it stops the whole start.
    form.state.startDownload();
    EXPECT_EQ(form.spy.count(), 2);
}

TEST(QuickFormState, QueueOfEachStart) {
    FakeHost host;
    Form form(host, {.url = QStringLiteral("https://ex.com/1"), .saveDir = QStringLiteral("/dl")});
    // Without a queue in the parameters the form uses "main". Starting later switches to "later",
    // unless the call names a queue, which then wins while startLater stays set.
    EXPECT_EQ(form.state.selectedQueueId(), QStringLiteral("main"));
    form.state.startDownload();
    EXPECT_EQ(form.last().queueId, QStringLiteral("main"));
    EXPECT_FALSE(form.last().startLater);
    form.state.startDownload(true);
    EXPECT_EQ(form.last().queueId, QStringLiteral("later"));
    EXPECT_TRUE(form.last().startLater);
    form.state.startDownload(true, QStringLiteral("q7"));
    EXPECT_EQ(form.last().queueId, QStringLiteral("q7"));
    EXPECT_TRUE(form.last().startLater);
}

TEST(QuickFormState, ResultFields) {
    FakeHost host;
    Form form(host, {.url = QStringLiteral("https://ex.com/1"),
                     .fileName = QStringLiteral("given.bin"),
                     .saveDir = QStringLiteral(" /dl "),
                     .queueId = QStringLiteral("q1"),
                     .cookies = QStringLiteral("c=1"),
                     .audioUrl = QStringLiteral("https://ex.com/audio"),
                     .manualProxyUrl = QStringLiteral("http://proxy:8080")});
    // This choice takes the proxy from manualProxyUrl in the parameters.
    form.state.setProxyChoice(TaskProxyChoice::globalManual);
    form.state.setUaPreset(QStringLiteral("firefox"));
    form.state.setChecksumAlgorithm(QStringLiteral("md5"));
    form.state.setChecksumText(QStringLiteral(" abc "));
    form.state.setIgnoreTlsErrors(true);
    form.state.addHeaderRow();
    form.state.addHeaderRow();
    form.state.addHeaderRow();
    form.state.setHeaderName(0, QStringLiteral(" X-A "));
    form.state.setHeaderValue(0, QStringLiteral(" 1 "));
    // A name of blanks only drops the whole row, whatever its value holds.
    form.state.setHeaderName(1, QStringLiteral("  "));
    form.state.setHeaderValue(1, QStringLiteral("dropped"));
    // After trimming, this is the same name as in row 0. The later row wins, so one header with
    // the value 2 is left.
    form.state.setHeaderName(2, QStringLiteral("X-A"));
    form.state.setHeaderValue(2, QStringLiteral("2"));
    form.state.editHttpUser(QStringLiteral(" bob "));
    form.state.editHttpPassword(QStringLiteral(" pw "));
    form.state.setSaveSiteAuth(true);
    form.state.setTargetDeviceId(QStringLiteral("dev"));
    form.state.startDownload();

    const QuickDownloadFormResult r = form.last();
    EXPECT_EQ(r.urlText, QStringLiteral("https://ex.com/1"));
    EXPECT_EQ(r.saveDir, QStringLiteral("/dl"));
    EXPECT_EQ(r.rename, QStringLiteral("given.bin"));
    EXPECT_EQ(r.proxyUrl, QStringLiteral("http://proxy:8080"));
    EXPECT_TRUE(r.userAgent.contains(QStringLiteral("Firefox/")));
    EXPECT_EQ(r.queueId, QStringLiteral("q1"));
    EXPECT_EQ(r.cookies, QStringLiteral("c=1"));
    // The algorithm and the trimmed text are joined by "=".
    EXPECT_EQ(r.checksum, QStringLiteral("md5=abc"));
    EXPECT_TRUE(r.ignoreTlsErrors);
    EXPECT_EQ(r.audioUrl, QStringLiteral("https://ex.com/audio"));
    ASSERT_EQ(r.extraHeaders.size(), 1);
    EXPECT_EQ(r.extraHeaders.value(QStringLiteral("X-A")), QStringLiteral("2"));
    EXPECT_EQ(r.httpUser, QStringLiteral("bob"));
    // The user name is trimmed but the password is not, because blanks may be part of it.
    EXPECT_EQ(r.httpPassword, QStringLiteral(" pw "));
    EXPECT_TRUE(r.saveSiteAuth);
    EXPECT_EQ(r.targetDeviceId, QStringLiteral("dev"));

    // Two links: no credentials whatever the fields hold.
    form.state.setUrlText(QStringLiteral("https://ex.com/1\nhttps://ex.com/2"));
    form.state.startDownload();
    EXPECT_EQ(form.last().httpUser, QString());
    EXPECT_EQ(form.last().httpPassword, QString());
    EXPECT_FALSE(form.last().saveSiteAuth);
}

// What the popup sends back for a filled-in form, to the byte.
TEST(QuickFormState, PopupResultOfAFilledFormIsPinned) {
    FakeHost host;
    // A last used value of 12 would be the default here, but the 300 set below replaces it and is
    // sent as 256.
    host.lastThreads = QStringLiteral("12");
    // The out= line does not make a second link, so the credentials are still sent, and the link
    // text goes out unchanged with its leading blanks.
    Form form(host, {.url = QStringLiteral("https://ex.com/a.iso\n  out=a.iso"),
                     .fileName = QStringLiteral(" given.iso "),
                     .saveDir = QStringLiteral(" /dl "),
                     .queueId = QStringLiteral("q1"),
                     .cookies = QStringLiteral(" c=1 "),
                     .audioUrl = QStringLiteral("https://ex.com/audio"),
                     .manualProxyUrl = QStringLiteral("http://u:pw@proxy:8080")});
    // With the custom choice only the custom text is sent, and the manual proxy from the
    // parameters does not appear in the result.
    form.state.setProxyChoice(TaskProxyChoice::custom);
    form.state.setCustomProxyText(QStringLiteral(" socks5://h:1 "));
    form.state.setUserAgentText(QStringLiteral(" Agent/1 "));
    // No algorithm is chosen, so the result carries the default, sha-256.
    form.state.setChecksumText(QStringLiteral(" ab "));
    form.state.setIgnoreTlsErrors(true);
    form.state.addHeaderRow();
    form.state.setHeaderName(0, QStringLiteral(" X-B "));
    form.state.setHeaderValue(0, QStringLiteral(" 2 "));
    form.state.editHttpUser(QStringLiteral(" ann "));
    form.state.editHttpPassword(QStringLiteral(" s p "));
    form.state.setSaveSiteAuth(true);
    form.state.setTargetDeviceId(QStringLiteral("fp1"));
    form.state.setThreadsValue(QStringLiteral("300"));
    // The queue named here replaces q1 from the parameters.
    form.state.startDownload(true, QStringLiteral("q2"));
    ASSERT_EQ(form.spy.count(), 1);
    // Comparing the whole string also fixes the order of the keys and which fields are sent. The
    // audio link, for one, is set above but has no key here.
    EXPECT_EQ(QuickPopupResult({.requestId = 5, .form = form.last()}).toJsonString(),
              QStringLiteral(
                  R"({"requestId":5,"urlText":"https://ex.com/a.iso\n  out=a.iso","saveDir":"/dl",)"
                  R"("rename":"given.iso","segments":256,"proxyUrl":"socks5://h:1",)"
                  R"("userAgent":"Agent/1","queueId":"q2","cookies":"c=1","checksum":"sha-256=ab",)"
                  R"("ignoreTlsErrors":true,"threadsUserModified":true,"extraHeaders":{"X-B":"2"},)"
                  R"("startLater":true,"targetDeviceId":"fp1","httpUser":"ann",)"
                  R"("httpPassword":" s p ","saveSiteAuth":true})"));
}

TEST(QuickFormState, UserAgentPresetFollowsTheText) {
    FakeHost host;
    Form form(host);
    form.state.setUaPreset(QStringLiteral("chrome"));
    EXPECT_FALSE(form.state.userAgentText().isEmpty());
    // One added character makes the text differ from the preset, so the preset turns to "custom".
    // An empty text turns it to "default".
    form.state.setUserAgentText(form.state.userAgentText() + u'x');
    EXPECT_EQ(form.state.uaPreset(), QStringLiteral("custom"));
    form.state.setUserAgentText({});
    EXPECT_EQ(form.state.uaPreset(), QStringLiteral("default"));
}

TEST(QuickFormState, FolderPickerResultAndErrors) {
    FakeHost host;
    Form form(host, {.saveDir = QStringLiteral(" /old ")});
    host.picked = QStringLiteral("/new");
    form.state.pickSaveDir(QStringLiteral("Pick"));
    // The picker starts from the current folder, trimmed of its blanks.
    EXPECT_EQ(host.pickedWith, (QStringList{"Pick", "/old"}));
    EXPECT_EQ(form.state.saveDir(), QStringLiteral("/new"));
    EXPECT_FALSE(form.state.picking());

    QSignalSpy failed(&form.state, &QuickDownloadFormState::pickerFailed);
    host.failWith = FilePickerFailReason::noDialogTool;
    // The host throws here. The form catches this and reports the reason through pickerFailed, so
    // the caller needs no try block.
    form.state.pickSaveDir(QStringLiteral("Pick"));
    ASSERT_EQ(failed.count(), 1);
    EXPECT_EQ(failed.at(0).at(0).value<FilePickerFailReason>(), FilePickerFailReason::noDialogTool);
    // A failed pick keeps the folder chosen before and also ends the picking state, so the picker
    // can be opened again.
    EXPECT_EQ(form.state.saveDir(), QStringLiteral("/new"));
    EXPECT_FALSE(form.state.picking());
}

}  // namespace
}  // namespace velmora
