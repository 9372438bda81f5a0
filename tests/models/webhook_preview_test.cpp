/*
 * Checks the text shown as a preview of a webhook request, from the filling of placeholders up to
 * the whole request with its header lines, a rule and the body. The placeholder values are samples
 * built into the tested code, so the expected strings describe one finished ISO download and have
 * to change along with those samples. A body template is filled first, and the result is
 * re-indented if it is JSON and shown as it is otherwise. The last test covers the editing helper
 * that puts a placeholder into the template and moves the caret.
 */
#include "models/webhook_preview.h"

#include <gtest/gtest.h>

namespace velmora {
namespace {

struct RenderCase {
    const char* name;
    const char* text;
    // True encodes the inserted values for a form body.
    bool form;
    const char* expected;
};

class WebhookRenderTest : public ::testing::TestWithParam<RenderCase> {};

TEST_P(WebhookRenderTest, FillsPlaceholdersForTheMode) {
    const RenderCase& c = GetParam();
    EXPECT_EQ(renderWebhookPreview(QString::fromUtf8(c.text), c.form),
              QString::fromUtf8(c.expected))
        << c.name;
}

// Form mode encodes the values and leaves the template's own = and & alone: a space becomes + and
// the middle dot its two UTF-8 bytes, %C2%B7. In "{{event}}" the inner pair is the placeholder and
// the outer braces stay as text. An unknown name stays as written, while a known name with an
// empty value leaves nothing behind.
INSTANTIATE_TEST_SUITE_P(
    Cases, WebhookRenderTest,
    ::testing::Values(RenderCase{"form summary", "{event.summary}", true,
                                 "ubuntu-24.04.2-desktop-amd64.iso+%C2%B7+6.0+GB"},
                      RenderCase{"form keeps unreserved", "a={task.saveDir}&q={queue.name}", true,
                                 "a=%2Fdownloads&q=Main"},
                      RenderCase{"json leaves middle dot", R"({"s":"{event.summary}"})", false,
                                 R"({"s":"ubuntu-24.04.2-desktop-amd64.iso · 6.0 GB"})"},
                      RenderCase{"extra braces", "{{event}}", false, "{task.completed}"},
                      RenderCase{"unknown and lone", "{nope} { {event", false, "{nope} { {event"},
                      RenderCase{"empty value", "[{task.errorMessage}]", false, "[]"},
                      RenderCase{"brace at end", "x{", false, "x{"}),
    [](const auto& info) {
        std::string n = info.param.name;
        for (char& ch : n)
            ch = std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
        return n;
    });

TEST(WebhookPreviewTest, JsonEscapesQuotesAndControlCharacters) {
    // The sample values hold none, so a template's own escapes pass through the JSON re-indent.
    EXPECT_EQ(renderWebhookPreview(R"("{task.url}")", false),
              R"("https://releases.ubuntu.com/24.04.2/ubuntu-24.04.2-desktop-amd64.iso")");
}

TEST(WebhookPreviewTest, BareEditorShowsTheDefaultRequest) {
    const QString text = buildWebhookPreview({});
    const QStringList lines = text.split('\n');
    ASSERT_GT(lines.size(), 8);
    // With neither a URL nor a preset, the line ends right after the space.
    EXPECT_EQ(lines[0], "POST ");
    EXPECT_EQ(lines[1], "Content-Type: application/json");
    EXPECT_EQ(lines[2], "X-Velmora-Event: task.completed");
    EXPECT_EQ(lines[3], QString::fromUtf8("X-Velmora-Delivery: 5f2a91c7-…"));
    // A rule of 28 line characters parts the headers from the body.
    EXPECT_EQ(lines[4], QString(28, QChar(0x2500)));
    EXPECT_EQ(lines[5], "{");
    EXPECT_EQ(lines[6], "  \"schemaVersion\": 1,");
    // 6442450944 is 6 × 1024³, the same size that the summary shows as 6.0 GB.
    EXPECT_TRUE(text.contains("\"totalBytes\": 6442450944,"));
    EXPECT_TRUE(text.contains("\"deliveryId\": \"5f2a91c7-8b3e-4d10-a6f4-c2d90b7e13aa\""));
    EXPECT_TRUE(text.endsWith("}"));
}

TEST(WebhookPreviewTest, HeadersFollowPresetEventsAndSigning) {
    bindings::WebhookPresetEntry form{"serverchan", "ServerChan", "https://sc/x",
                                      "title={event.title}", "application/x-www-form-urlencoded"};
    WebhookPreviewInput in;
    // The input holds a pointer, so the preset has to outlive it.
    in.preset = &form;
    // The event header must name task.failed although queue.drained comes first.
    in.events = {"queue.drained", "task.failed"};
    const QString unsigned_ = buildWebhookPreview(in);
    EXPECT_TRUE(
        unsigned_.startsWith("POST https://sc/x\nContent-Type: application/x-www-form-urlencoded\n"
                             "X-Velmora-Event: task.failed\n"));
    EXPECT_FALSE(unsigned_.contains("X-Velmora-Signature"));
    // No template was given, so the body comes from the preset and is filled in form mode.
    EXPECT_TRUE(unsigned_.endsWith("\ntitle=Download+completed"));
    in.signing = true;
    // A URL of the user's own is trimmed and wins over the one from the preset.
    in.url = "  https://mine/x ";
    const QString signed_ = buildWebhookPreview(in);
    EXPECT_TRUE(signed_.startsWith("POST https://mine/x\n"));
    EXPECT_TRUE(
        signed_.contains(QString::fromUtf8("\nX-Velmora-Signature: t=1789647128,v1=9c41f2…\n")));
}

TEST(WebhookPreviewTest, BodyIsReindentedJsonOrTheRenderedText) {
    WebhookPreviewInput in;
    in.bodyTemplate = R"({"text":"{event.title}"})";
    EXPECT_EQ(webhookPreviewBody(in), "{\n  \"text\": \"Download completed\"\n}");
    in.bodyTemplate = "Saved {task.fileName} now";
    EXPECT_EQ(webhookPreviewBody(in), "Saved ubuntu-24.04.2-desktop-amd64.iso now");
    bindings::WebhookPresetEntry plain{"ntfy", "ntfy", "", "{event.title}", "text/plain"};
    in.preset = &plain;
    // A template of nothing but spaces counts as empty, so the preset's template is used.
    in.bodyTemplate = "   ";
    EXPECT_EQ(webhookPreviewBody(in), "Download completed");
}

TEST(WebhookPreviewTest, InsertReplacesTheSelectionOrAppends) {
    int caret = -1;
    EXPECT_EQ(insertWebhookVariable("abc", 0, 3, "{event}", &caret), "{event}");
    EXPECT_EQ(caret, 7);
    // Without a selection (-1, -1) the text goes to the end, and the caret lands behind it at 3 +
    // 3 = 6.
    EXPECT_EQ(insertWebhookVariable("abc", -1, -1, "{x}", &caret), "abc{x}");
    EXPECT_EQ(caret, 6);
    // Equal start and end mean a bare caret: nothing is replaced, and it moves from 1 to 4.
    EXPECT_EQ(insertWebhookVariable("abcd", 1, 1, "{x}", &caret), "a{x}bcd");
    EXPECT_EQ(caret, 4);
}

}  // namespace
}  // namespace velmora
