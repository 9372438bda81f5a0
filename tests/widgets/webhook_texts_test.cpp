/*
 * Checks the webhook helpers that need no window: brand marks and their path parser, the texts
 * built from deliveries, and the rules of the endpoint editor. entry() makes sample deliveries
 * that are fed to the health, detail, outcome and name functions, and expected wording comes from
 * the same English texts the functions receive. In the editor part, an endpoint is copied into
 * form values, changed there and turned back into an endpoint by webhookDraft, while the URL rules
 * decide whether saving is allowed.
 */
#include "widgets/webhooks/webhook_texts.h"
#include "support/main_window_fixture.h"
#include "widgets/webhooks/webhook_marks.h"

#include <gtest/gtest.h>

namespace velmora {
namespace {

using bindings::WebhookDeliveryEntry;
using test::englishTexts;

TEST(WebhookMarksTest, TableFallsBackToCustom) {
    EXPECT_EQ(WebhookPresetMark::of("serverchan").letter, QString(QChar(0x9171)));
    EXPECT_EQ(WebhookPresetMark::of("ntfy").color, QColor::fromRgba(0xFF34D399));
    // Unknown and empty ids get the same mark as "custom", so a preset known only to the engine
    // can still be drawn.
    for (const char* id : {"custom", "", "engine-only"}) {
        EXPECT_EQ(WebhookPresetMark::of(id).letter, "{}") << id;
        EXPECT_EQ(WebhookPresetMark::of(id).color, QColor::fromRgba(0xFFA1A1AA)) << id;
    }
    EXPECT_FALSE(webhookBrandPath("ntfy").isEmpty());
    EXPECT_TRUE(webhookBrandPath("bark").isEmpty());
    // A tile draws an outline when its preset has a brand path, and otherwise falls back to the
    // letter.
    EXPECT_TRUE(WebhookPresetTile("ntfy", 30).drawsOutline());
    EXPECT_FALSE(WebhookPresetTile("serverchan", 30).drawsOutline());
}

TEST(WebhookMarksTest, PathParserReadsSeparatorsAndStopsAtAnythingElse) {
    QPainterPath line;
    line.moveTo(1, 2);
    line.lineTo(3, 4);
    line.closeSubpath();
    // Commas, spaces and a command letter directly after a number all separate alike, so the three
    // spellings give one path.
    for (const char* text : {"M1 2L3 4Z", "M1,2 L3,4 Z", " M 1 , 2  L 3 4 Z"})
        EXPECT_EQ(parseBrandPath(text), line) << text;

    QPainterPath start;
    start.moveTo(1, 2);
    // Further coordinate pairs after M are not taken as lines, and lower-case commands are not
    // read. Parsing stops there and keeps what it has so far, here the single move.
    EXPECT_EQ(parseBrandPath("M1 2 3 4"), start);
    EXPECT_EQ(parseBrandPath("M1 2 l3 4"), start);
    // Exponents aren't read: x ends at 3, the "e" yields no number, so y becomes 0, and the rest
    // is dropped.
    EXPECT_EQ(parseBrandPath("M1 2 L3e1 4"), parseBrandPath("M1 2 L3 0"));

    // A sign starts a new number without any separator.
    const QPainterPath signed_ = parseBrandPath("M-1.5+2");
    ASSERT_EQ(signed_.elementCount(), 1);
    EXPECT_EQ(signed_.elementAt(0).x, -1.5);
    EXPECT_EQ(signed_.elementAt(0).y, 2);
    // One move plus the three points Qt stores for a cubic curve.
    EXPECT_EQ(parseBrandPath("M0 0 C1 2 3 4 5 6").elementCount(), 4);
    // The parser stops silently at what it can't read, so a minimum element count shows that the
    // built-in paths get past their first commands.
    for (const char* id : {"ntfy", "gotify", "telegram", "discord", "slack"})
        EXPECT_GT(parseBrandPath(webhookBrandPath(id)).elementCount(), 4) << id;
}

TEST(WebhookMarksTest, PainterCentresAndScalesTheBox) {
    // The shorter side sets the scale: 30 / 1.25 is a 24-unit box. The drawn mark is 30 wide,
    // which leaves (60 - 30) / 2 = 15 on each side.
    const QTransform t = BrandMarkPainter::transformFor({60, 30});
    EXPECT_DOUBLE_EQ(t.m11(), 1.25);
    EXPECT_DOUBLE_EQ(t.m22(), 1.25);
    EXPECT_DOUBLE_EQ(t.dx(), 15);
    EXPECT_DOUBLE_EQ(t.dy(), 0);
    QPainterPath a = parseBrandPath("M0 0 L1 1 Z");
    // Two separately built painters compare by path and colour, not by identity.
    EXPECT_FALSE(BrandMarkPainter(a, Qt::red).shouldRepaint(BrandMarkPainter(a, Qt::red)));
    EXPECT_TRUE(BrandMarkPainter(a, Qt::red).shouldRepaint(BrandMarkPainter(a, Qt::blue)));
}

TEST(WebhookTextsTest, MaskKeepsShortUrls) {
    const QString u44 = "https://example.com/" + QString(24, 'a');
    ASSERT_EQ(u44.size(), 44);
    EXPECT_EQ(maskWebhookUrl(u44), u44);
    // At 45 characters masking begins: the first 30 and last 8 stay, and the 7 between them become
    // three dots.
    const QString u45 = u44 + "Z";
    EXPECT_EQ(maskWebhookUrl(u45), u45.left(30) + QString::fromUtf8("•••") + u45.right(8));
}

// The defaults describe a single attempt without an error. The response body is always filled in,
// which lets the tests show when it must stay out of the text.
WebhookDeliveryEntry entry(int status, bool success, const QString& error = {}, int attempts = 1) {
    WebhookDeliveryEntry d{};
    d.id = "d";
    d.endpointId = "ep";
    d.url = "https://h/x";
    d.requestHeaders = "Content-Type: application/json\nAuthorization: ••••••";
    d.requestBody = "{}";
    d.statusCode = status;
    d.success = success;
    d.error = error;
    d.attempts = attempts;
    d.durationMs = 31;
    d.responseBody = "nope";
    return d;
}

TEST(WebhookTextsTest, HealthFollowsTheNewestDeliveryUnlessDisabled) {
    const S s = englishTexts();
    WebhookEndpoint e;
    e.id = "ep";
    QList<WebhookDeliveryEntry> log = {entry(200, true), entry(500, false, {}, 3)};
    // The result points into the caller's list, so it holds only as long as that list is
    // unchanged. The first match wins, which makes newest-first the order the list has to keep.
    EXPECT_EQ(latestDelivery(log, "ep"), &log[0]);
    EXPECT_EQ(latestDelivery(log, "other"), nullptr);
    EXPECT_EQ(webhookHealth(s, e, nullptr).text, s.webhookHealthNone());
    const auto ok = webhookHealth(s, e, &log[0]);
    EXPECT_EQ(ok.tone, WebhookTone::success);
    EXPECT_EQ(ok.text, s.webhookHealthOk(QString::fromUtf8("200 · 31ms")));
    const auto failed = webhookHealth(s, e, &log[1]);
    EXPECT_EQ(failed.tone, WebhookTone::error);
    EXPECT_EQ(failed.text, s.webhookHealthFail(QString::fromUtf8("500 · ") + s.webhookAttempts(3)));
    // Status 0 means there was no HTTP answer, so the error text takes the place of code and
    // attempts.
    const auto noAnswer = entry(0, false, "Connection refused");
    EXPECT_EQ(webhookHealth(s, e, &noAnswer).text, s.webhookHealthFail("Connection refused"));
    // Being disabled outranks the failed delivery that is still passed in.
    e.enabled = false;
    const auto off = webhookHealth(s, e, &log[1]);
    EXPECT_EQ(off.tone, WebhookTone::muted);
    EXPECT_EQ(off.text, s.webhookHealthDisabled());
}

TEST(WebhookTextsTest, DetailTextShowsAnswerErrorAndHint) {
    const S s = englishTexts();
    const QString base =
        "POST https://h/x\nContent-Type: application/json\nAuthorization: "
        "••••••\n\n{}";
    // Without a status or an error the text ends after the request, even though the entry has a
    // response body.
    EXPECT_EQ(deliveryDetailText(s, entry(0, false)), base);
    EXPECT_EQ(deliveryDetailText(s, entry(0, false, "timed out")),
              base + QString::fromUtf8("\n\n← timed out"));
    EXPECT_EQ(deliveryDetailText(s, entry(404, false)), base + QString::fromUtf8("\n\n← 404 ") +
                                                            s.webhookLogResponse() + "\nnope\n\n" +
                                                            s.webhookLogHint4xx());
    // The hint is for 4xx answers only; a 500 gets none.
    EXPECT_FALSE(deliveryDetailText(s, entry(500, false)).contains(s.webhookLogHint4xx()));
    // With status 0 both code and duration are left out, and only the attempts remain behind their
    // separator. A single attempt, as below, isn't mentioned.
    EXPECT_EQ(deliveryOutcome(s, entry(0, false, {}, 2)),
              QString::fromUtf8(" · ") + s.webhookAttempts(2));
    EXPECT_EQ(deliveryOutcome(s, entry(200, true)), QString::fromUtf8("200 · 31ms"));
}

TEST(WebhookTextsTest, TwoDigitsAndLocalTime) {
    EXPECT_EQ(twoDigits(7), "07");
    EXPECT_EQ(twoDigits(12), "12");
    // Two digits are a minimum width; longer numbers aren't cut.
    EXPECT_EQ(twoDigits(123), "123");
    EXPECT_EQ(deliveryTimeText(0), "00:00:00");  // TZ=UTC in tests
    // The input is in milliseconds: 32,707 seconds are 9 h, 5 min and 7 s.
    EXPECT_EQ(deliveryTimeText((9 * 3600 + 5 * 60 + 7) * 1000LL), "09:05:07");
}

TEST(WebhookTextsTest, EndpointNamesFallBackToTheLogThenTheId) {
    WebhookEndpoint named;
    named.id = "a";
    named.name = "A";
    WebhookEndpoint unnamed;
    unnamed.id = "b";
    unnamed.url = "https://b";
    QList<WebhookDeliveryEntry> log = {entry(200, true), entry(200, true)};
    log[0].endpointId = "gone";
    log[1].endpointId = "gone";
    // Only the second entry for "gone" has a name, so the search must go on past the nameless one.
    log[1].endpointName = "Old name";
    EXPECT_EQ(deliveryEndpointName("a", {named, unnamed}, log), "A");
    // A configured endpoint without a name is shown by its URL, before the log is looked at.
    EXPECT_EQ(deliveryEndpointName("b", {named, unnamed}, log), "https://b");
    EXPECT_EQ(deliveryEndpointName("gone", {named}, log), "Old name");
    EXPECT_EQ(deliveryEndpointName("x", {}, log), "x");
}

struct UrlCase {
    const char* url;
    bool allowHttp;
    WebhookUrlProblem problem;
};

TEST(WebhookEditorRulesTest, UrlRules) {
    const UrlCase cases[] = {
        {"", false, WebhookUrlProblem::none},
        {"https://hook.test/x", false, WebhookUrlProblem::none},
        {"HTTPS://hook.test/x", false, WebhookUrlProblem::none},
        {"http://hook.test/x", false, WebhookUrlProblem::plainHttp},
        {"http://hook.test/x", true, WebhookUrlProblem::none},
        {"ftp://hook.test/x", true, WebhookUrlProblem::invalid},
        {"hook.test/x", false, WebhookUrlProblem::invalid},
        {"https:///x", false, WebhookUrlProblem::invalid},
        {"javascript:alert(1)", true, WebhookUrlProblem::invalid},
        {"file:///etc/passwd", true, WebhookUrlProblem::invalid},
    };
    const S s = englishTexts();
    for (const UrlCase& c : cases) {
        EXPECT_EQ(webhookUrlProblem(c.url, c.allowHttp), c.problem) << c.url;
        // An empty URL is no problem to report but still can't be saved, hence the extra test of
        // the first character.
        EXPECT_EQ(webhookCanSave("n", c.url, c.allowHttp),
                  *c.url && c.problem == WebhookUrlProblem::none)
            << c.url;
    }
    EXPECT_EQ(webhookUrlError(s, "http://h/x", false), s.webhookUrlWarnHttp());
    EXPECT_EQ(webhookUrlError(s, "ftp://h/x", false), s.webhookUrlInvalid());
    EXPECT_FALSE(webhookCanSave("  ", "https://h/x", false));
}

TEST(WebhookEditorRulesTest, DraftCleansHeadersEventsAndSecret) {
    WebhookEndpoint edited;
    edited.id = "wh_1";
    edited.enabled = false;
    // Stored out of order and with an unknown event: the draft lists known events in its own fixed
    // order and drops "custom.event".
    edited.events = {"task.failed", "custom.event", "task.created"};
    edited.signSecret = "old";
    WebhookEditorValues v = WebhookEditorValues::of(edited);
    // The switch is derived from the stored secret, which isn't empty here.
    EXPECT_TRUE(v.signEnabled);
    v.name = "  Name ";
    v.url = " https://h/x ";
    // Names and values are trimmed, the row without a name is dropped, and the later "A" replaces
    // the first, leaving 3 and not 1.
    v.headerRows = {{" A ", " 1 "}, {"", "x"}, {"B", "2"}, {"A", "3"}};
    v.signEnabled = false;
    const WebhookEndpoint d = webhookDraft(v, &edited);
    // The id and the enabled flag are taken over from the edited endpoint, so saving neither
    // creates a second one nor switches it on.
    EXPECT_EQ(d.id, "wh_1");
    EXPECT_FALSE(d.enabled);
    EXPECT_EQ(d.name, "Name");
    EXPECT_EQ(d.url, "https://h/x");
    const WebhookHeaders headers = {{"A", "3"}, {"B", "2"}};
    EXPECT_EQ(d.headers, headers);
    EXPECT_EQ(d.events, QStringList({"task.created", "task.failed"}));
    // Turning signing off empties the secret in the draft, so the old one isn't kept.
    EXPECT_EQ(d.signSecret, "");
    v.signEnabled = true;
    v.secret = " s ";
    EXPECT_EQ(webhookDraft(v, &edited).signSecret, "s");

    const WebhookEditorValues fresh;
    // A null endpoint means a new one: it gets a fresh id on each call, starts enabled and has two
    // events preselected.
    const WebhookEndpoint a = webhookDraft(fresh, nullptr);
    const WebhookEndpoint b = webhookDraft(fresh, nullptr);
    EXPECT_NE(a.id, b.id);
    EXPECT_TRUE(a.enabled);
    EXPECT_EQ(a.events, QStringList({"task.completed", "task.failed"}));
}

TEST(WebhookEditorRulesTest, TestResultLine) {
    const S s = englishTexts();
    // Success without a status code reads "OK"; a failure without one shows the error text, as in
    // the last case.
    EXPECT_EQ(webhookTestResultText(s, {"r", true, 0, 12, {}}), s.webhookTestOk("OK", 12));
    EXPECT_EQ(webhookTestResultText(s, {"r", true, 204, 12, {}}), s.webhookTestOk("204", 12));
    EXPECT_EQ(webhookTestResultText(s, {"r", false, 503, 12, {}}), s.webhookTestFail("503"));
    EXPECT_EQ(webhookTestResultText(s, {"r", false, 0, 0, "refused"}),
              s.webhookTestFail("refused"));
}

}  // namespace
}  // namespace velmora
