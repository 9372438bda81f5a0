/*
 * Checks the text functions behind release notes: block splitting, inline spans, the choice of a
 * language section, and dates and ages. Each test passes literal text to a free function and
 * compares the whole result, so no window or engine takes part. The tables pair an input line with
 * its expected parse, and the printers below make a mismatch readable. The time zone is the one
 * piece of shared state: the date test changes it for the whole process.
 */
#include "widgets/common/markdown.h"
#include "models/changelog_release.h"

#include <gtest/gtest.h>

namespace velmora {

// gtest finds PrintTo through the namespace of the printed type, so both overloads stand in
// velmora and not in the unnamed namespace below. Without them a failure would show raw bytes.
void PrintTo(const MarkdownBlock& b, std::ostream* os) {
    *os << int(b.kind) << " '" << b.number.toStdString() << "' '" << b.text.toStdString() << "'";
}
void PrintTo(const InlineSpan& s, std::ostream* os) {
    *os << int(s.kind) << " '" << s.text.toStdString() << "'";
}

namespace {

using K = MarkdownBlockKind;
using I = InlineSpanKind;

// A marker counts only with a space after it: "- item" is a bullet, while "1.no space" stays a
// paragraph with its marker kept. Extra spaces are dropped, so "12.   twelve" gives the text
// "twelve" and the number "12", held as text. Bold marks stay in a block's text; splitting them is
// the job of parseInlineMarkdown.
TEST(Markdown, OneBlockPerLineByTheFirstRuleThatMatches) {
    struct Case {
        const char* line;
        MarkdownBlock block;
    };
    const Case cases[] = {
        {"# Title", {K::heading1, "Title"}},
        {"## Section", {K::heading2, "Section"}},
        {"### Small", {K::heading3, "Small"}},
        {"#### deeper", {K::paragraph, "#### deeper"}},
        {"#NoSpace", {K::paragraph, "#NoSpace"}},
        {"- item", {K::bullet, "item"}},
        {"  - indented item", {K::bullet, "indented item"}},
        {"* star", {K::paragraph, "* star"}},
        {"12.   twelve", {K::numbered, "twelve", "12"}},
        {"1) paren", {K::paragraph, "1) paren"}},
        {"1.no space", {K::paragraph, "1.no space"}},
        {"plain **text**", {K::paragraph, "plain **text**"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        const auto blocks = parseMarkdownBlocks(QString::fromUtf8(c.line));
        // Stops the test here on a wrong count, because blocks[0] on an empty list would be out of
        // range.
        ASSERT_EQ(blocks.size(), 1);
        EXPECT_EQ(blocks[0], c.block);
    }
    // Empty and blank lines leave nothing.
    EXPECT_EQ(parseMarkdownBlocks(QStringLiteral("a\n\n   \nb")).size(), 2);
    EXPECT_TRUE(parseMarkdownBlocks(QString()).isEmpty());
}

// A mark needs its partner and something between the two: "**open only", "``" and "****" come back
// whole as plain text. Bold does not nest, so backticks inside it stay in the bold text.
TEST(Markdown, InlineSpans) {
    struct Case {
        const char* line;
        QList<InlineSpan> spans;
    };
    const Case cases[] = {
        {"a `code` b **bold** c",
         {{I::plain, "a "},
          {I::code, "code"},
          {I::plain, " b "},
          {I::bold, "bold"},
          {I::plain, " c"}}},
        {"**one** **two**", {{I::bold, "one"}, {I::plain, " "}, {I::bold, "two"}}},
        {"**open only", {{I::plain, "**open only"}}},
        {"**bold with `code` inside**", {{I::bold, "bold with `code` inside"}}},
        {"``", {{I::plain, "``"}}},
        {"****", {{I::plain, "****"}}},
        {"*italic* [link](x)", {{I::plain, "*italic* [link](x)"}}},
        {"", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(parseInlineMarkdown(QString::fromUtf8(c.line)), c.spans);
    }
}

// The fallback is not symmetric. A language without its own section gets the English one, and
// English gets the Chinese one if that is all there is, but Chinese with only an English section
// gets the untouched notes, marker included.
TEST(Changelog, LanguageSections) {
    // One marker has inner spaces and the other has none; both must be recognised. "Intro" stands
    // before the first marker and belongs to no section, and the chosen body is trimmed.
    const QString notes = QStringLiteral(
        "Intro <!-- velmora:lang:zh -->\n中文说明\n<!--velmora:lang:en-->\n English notes \n");
    EXPECT_EQ(pickLocaleBody(notes, QStringLiteral("en_US")), QStringLiteral("English notes"));
    EXPECT_EQ(pickLocaleBody(notes, QStringLiteral("de")), QStringLiteral("English notes"));
    EXPECT_EQ(pickLocaleBody(notes, QStringLiteral("zh_CN")), QStringLiteral("中文说明"));

    const QString enOnly = QStringLiteral("<!-- velmora:lang:en -->\nOnly English");
    EXPECT_EQ(pickLocaleBody(enOnly, QStringLiteral("en")), QStringLiteral("Only English"));
    EXPECT_EQ(pickLocaleBody(enOnly, QStringLiteral("zh")), enOnly);

    const QString zhOnly = QStringLiteral("<!-- velmora:lang:zh -->\n只有中文");
    EXPECT_EQ(pickLocaleBody(zhOnly, QStringLiteral("en")), QStringLiteral("只有中文"));
    EXPECT_EQ(pickLocaleBody(QStringLiteral("no markers"), QStringLiteral("zh")),
              QStringLiteral("no markers"));
    // A later section of one language replaces an earlier one; the marker is case-sensitive.
    EXPECT_EQ(pickLocaleBody(QStringLiteral("<!--velmora:lang:en-->a<!--velmora:lang:en-->b"),
                             QStringLiteral("en")),
              QStringLiteral("b"));
    const QString upper = QStringLiteral("<!--VELMORA:lang:en-->x");
    EXPECT_EQ(pickLocaleBody(upper, QStringLiteral("en")), upper);
}

TEST(Changelog, DatesAndAges) {
    qputenv("TZ", "Asia/Tokyo");  // the date of a "Z" time must not follow the local zone
    // The C library keeps the zone it last read, so a changed TZ needs tzset() to take effect.
    // 23:30 UTC is already 08:30 on March 8 in Tokyo, so a conversion to local time would show the
    // wrong day.
    tzset();
    EXPECT_EQ(formatReleaseDate(QStringLiteral("2025-03-07T23:30:00Z"), QStringLiteral("en")),
              QStringLiteral("Mar 7, 2025"));
    EXPECT_EQ(formatReleaseDate(QStringLiteral("2025-03-07T23:30:00Z"), QStringLiteral("zh_CN")),
              QStringLiteral("2025年3月7日"));
    EXPECT_EQ(formatReleaseDate(QStringLiteral("2025-12-31T10:00:00"), QStringLiteral("en")),
              QStringLiteral("Dec 31, 2025"));
    // Text that is no date is shown as it came; relativeReleaseTime instead returns an empty
    // string for such input.
    EXPECT_EQ(formatReleaseDate(QStringLiteral("last week"), QStringLiteral("en")),
              QStringLiteral("last week"));
    qputenv("TZ", "UTC");
    tzset();

    const QDateTime now(QDate(2026, 1, 15), QTime(12, 0), Qt::UTC);
    const QString published = QStringLiteral("2026-01-15T11:00:00Z");
    // Builds a release time the given number of days before the fixed now, so the ages don't
    // depend on the clock. A negative count lies in the future: ago(-3) is January 18 and still
    // reads "today".
    auto ago = [&](int days, const char* lang = "en") {
        return relativeReleaseTime(now.addDays(-days).toString(Qt::ISODate),
                                   QString::fromLatin1(lang), now);
    };
    EXPECT_EQ(relativeReleaseTime(published, QStringLiteral("en"), now), QStringLiteral("today"));
    EXPECT_EQ(ago(1), QStringLiteral("yesterday"));
    EXPECT_EQ(ago(29), QStringLiteral("29 days ago"));
    // Only whole units count: 45 days is one month and 400 days is one year. The unit's wording
    // does not change for one.
    EXPECT_EQ(ago(45), QStringLiteral("1 months ago"));
    EXPECT_EQ(ago(400), QStringLiteral("1 years ago"));
    EXPECT_EQ(ago(45, "zh"), QStringLiteral("1 个月前"));
    EXPECT_EQ(ago(1, "zh_TW"), QStringLiteral("昨天"));
    EXPECT_EQ(ago(-3), QStringLiteral("today"));
    EXPECT_EQ(relativeReleaseTime(QStringLiteral("x"), QStringLiteral("en"), now), QString());
}

}  // namespace
}  // namespace velmora
