/*
 * Decides whether feed items pass a user's rule, and converts size bounds between text and bytes.
 * A batch prepares its include and exclude patterns once; judge() then tests keywords, size and
 * episode in that order and stops at the first failure. The episode step stores keys in the batch,
 * so a verdict can depend on the items judged before it. Matching also writes to a scratch table
 * inside the pattern, so one batch must not be used from two threads at once.
 */
#include "rules/rss_rules.h"

#include <QHash>
#include <QList>
#include <QRegularExpression>
#include <QStringList>
#include <QStringMatcher>

#include <algorithm>
#include <cmath>
#include <tuple>
#include <vector>

namespace velmora {

namespace {

using RE = QRegularExpression;

// What "\s" means in the feed rules: ASCII blanks and the Unicode spaces (U+3000 in CJK titles
// among them), spelled out so that "\d" and "\b" stay ASCII.
#define VELMORA_RSS_SPACE                                                                       \
    "\\t\\n\\x0B\\f\\r \\x{A0}\\x{1680}\\x{2000}-\\x{200A}\\x{2028}\\x{2029}\\x{202F}\\x{205F}" \
    "\\x{3000}\\x{FEFF}"
#define VELMORA_RSS_S "[" VELMORA_RSS_SPACE "]"

struct FixedPatterns {
    RE seasonEp{QStringLiteral("s(\\d+)e(\\d+)"), RE::CaseInsensitiveOption};
    // The boundaries keep resolutions out: "1x05" matches, "1920x1080" does not, because at most
    // two digits may stand before the "x".
    RE crossEp{QStringLiteral("\\b(\\d{1,2})x(\\d{1,3})\\b")};
    // Needs two or three digits and then a word boundary, so "- 05" matches while "-5", "- 1080p"
    // and "- 05v2" do not.
    RE dashEp{QStringLiteral("-" VELMORA_RSS_S "*(\\d{2,3})\\b")};
    RE cjkEp{QStringLiteral("第" VELMORA_RSS_S "*(\\d+)" VELMORA_RSS_S "*[话話集]")};
    // The four forms above in one expression, used to cut the tokens out of a base. A form added
    // above needs its counterpart here, or its number stays in the base.
    RE epTokens{QStringLiteral("s\\d+e\\d+|第" VELMORA_RSS_S "*\\d+" VELMORA_RSS_S
                               "*[话話集]|-" VELMORA_RSS_S "*\\d{2,3}\\b|\\b\\d{1,2}x\\d{1,3}\\b"),
                RE::CaseInsensitiveOption};
    RE blanks{QStringLiteral(VELMORA_RSS_S "+")};
    // Anchored, so the whole text has to be a size: "1.5G" and "2 gb" match, "-1", ".5" and
    // "1.5GiB" do not.
    RE size{RE::anchoredPattern(
        QStringLiteral("([0-9]+(?:\\.[0-9]+)?)" VELMORA_RSS_S "*([kmgtKMGT]?)[bB]?"))};

    FixedPatterns() {
        for (RE* re : {&seasonEp, &crossEp, &dashEp, &cjkEp, &epTokens, &blanks, &size}) {
            re->optimize();
        }
    }
};

// Built on the first call and then shared.
const FixedPatterns& fixed() {
    static const FixedPatterns patterns;
    return patterns;
}

// "\\s", "/", "～" and "~": the characters a base drops.
bool isNoise(QChar c) {
    switch (c.unicode()) {
        case u'\t':
        case u'\n':
        case u'\v':
        case u'\f':
        case u'\r':
        case u' ':
        case 0xA0:
        case 0x1680:
        case 0x2028:
        case 0x2029:
        case 0x202F:
        case 0x205F:
        case 0x3000:
        case 0xFEFF:
        case u'/':
        case u'～':
        case u'~':
            return true;
        default:
            // The blanks in this function are the same set as VELMORA_RSS_SPACE; a change to one
            // has to be made in the other.
            return c.unicode() >= 0x2000 && c.unicode() <= 0x200A;
    }
}

// Every "[...]" removed, leftmost first, as the expression "\\[[^\\]]*\\]" would.
QString withoutBracketTags(const QString& title) {
    // Copies the stretches between tags: "[Sub] Show [1080p] - 05" gives " Show  - 05". A tag ends
    // at the first "]", so "[a[b]c]" leaves "c]", and a "[" that is never closed stays.
    qsizetype open = title.indexOf(u'[');
    if (open < 0)
        return title;
    QString out;
    out.reserve(title.size());
    qsizetype from = 0;
    while (open >= 0) {
        const qsizetype close = title.indexOf(u']', open + 1);
        if (close < 0)
            break;  // no later "[" has a "]" after it either
        out.append(QStringView(title).sliced(from, open - from));
        from = close + 1;
        open = title.indexOf(u'[', from);
    }
    out.append(QStringView(title).sliced(from));
    return out;
}

}  // namespace

// One include or exclude pattern, prepared once: the compiled expression, or the keyword
// alternatives as indexes into the pattern's distinct lower-cased words. Alternatives often
// share words ("s01e 1|s01e 2|..."), so each word is looked up at most once per title.
struct RssRuleBatch::Pattern {
    // In keyword mode "s01e 1|s01e 2" gives the words s01e, 1, 2 and the alternatives {0, 1} and
    // {0, 2}. In regex mode "|" is left to the expression.
    Pattern(const QString& text, bool useRegex) : regexMode(useRegex) {
        const QString trimmed = text.trimmed();
        if (trimmed.isEmpty()) {
            matchesAll = true;
            return;
        }
        if (useRegex) {
            regex.emplace(trimmed, RE::CaseInsensitiveOption);
            // A pattern that does not compile matches everything.
            matchesAll = !regex->isValid();
            if (!matchesAll)
                regex->optimize();
            return;
        }
        QStringList distinct;
        for (const QString& alternative : trimmed.split(u'|')) {
            const QStringList words =
                alternative.toLower().split(fixed().blanks, Qt::SkipEmptyParts);
            if (words.isEmpty()) {
                // "a||b" or a trailing "|" ends here. The alternatives gathered so far stay
                // unused, since matches() looks at matchesAll first.
                matchesAll = true;
                return;
            }
            std::vector<int> indexes;
            for (const QString& word : words) {
                qsizetype at = distinct.indexOf(word);
                if (at < 0) {
                    at = distinct.size();
                    distinct.append(word);
                    // Grows together with `distinct`, so one index serves both lists.
                    matchers.emplace_back(word);
                }
                indexes.push_back(int(at));
            }
            alternatives.push_back(std::move(indexes));
        }
        found.resize(matchers.size());
    }

    // `lower` is `text` lower-cased (keyword mode compares in lower case).
    bool matches(const QString& text, const QString& lower) {
        if (matchesAll)
            return true;
        if (regex)
            return regex->match(text).hasMatch();
        // The answers belong to the previous title and have to be cleared.
        std::ranges::fill(found, Found::unknown);
        // Searches for a word on first need and remembers the answer. This is a substring test:
        // "1" is found in "s01e10".
        auto has = [&](int word) {
            if (found[word] == Found::unknown)
                found[word] = matchers[word].indexIn(lower) >= 0 ? Found::yes : Found::no;
            return found[word] == Found::yes;
        };
        return std::ranges::any_of(alternatives, [&](const std::vector<int>& words) {
            return std::ranges::all_of(words, has);
        });
    }

    enum class Found : char { unknown, yes, no };
    bool regexMode;
    bool matchesAll = false;
    std::optional<RE> regex;
    std::vector<QStringMatcher> matchers;
    std::vector<std::vector<int>> alternatives;
    std::vector<Found> found;
};

// A blank exclude text gives no pattern at all, because an empty Pattern matches everything and
// would reject each item.
RssRuleBatch::RssRuleBatch(const RssFilterRule& rule, QSet<QString> seen)
    : rule_(rule),
      include_(std::make_unique<Pattern>(rule.includeKeywords, rule.useRegex)),
      exclude_(rule.excludeKeywords.trimmed().isEmpty()
                   ? nullptr
                   : std::make_unique<Pattern>(rule.excludeKeywords, rule.useRegex)),
      seen_(std::move(seen)) {}

// Defined here because unique_ptr needs the complete Pattern to delete it.
RssRuleBatch::~RssRuleBatch() = default;

namespace {

// Shared texts: a verdict costs no allocation.
const QString& reasonText(const char* code) {
    // Keys are compared by address, not by characters. Only the rss_reason constants listed here
    // may be passed, since the lookup result is dereferenced unchecked; a new reason needs an
    // entry.
    static const QHash<const char*, QString> texts = {
        {rss_reason::notIncluded, QString::fromLatin1(rss_reason::notIncluded)},
        {rss_reason::excluded, QString::fromLatin1(rss_reason::excluded)},
        {rss_reason::tooSmall, QString::fromLatin1(rss_reason::tooSmall)},
        {rss_reason::tooLarge, QString::fromLatin1(rss_reason::tooLarge)},
        {rss_reason::dupEpisode, QString::fromLatin1(rss_reason::dupEpisode)},
    };
    return *texts.constFind(code);
}

}  // namespace

std::optional<QString> RssRuleBatch::judge(const QString& title, qint64 size) {
    // Both patterns come from the same useRegex flag, so the include pattern's mode also tells
    // whether the exclude pattern needs the lower-cased title.
    const QString lower = include_->regexMode ? QString() : title.toLower();
    if (!include_->matches(title, lower))
        return reasonText(rss_reason::notIncluded);
    if (exclude_ && exclude_->matches(title, lower))
        return reasonText(rss_reason::excluded);
    // A size of 0 means the feed gave none; it passes both bounds.
    if (size > 0) {
        // Both bounds are inclusive: a size equal to minSize or maxSize passes.
        if (rule_.minSize > 0 && size < rule_.minSize)
            return reasonText(rss_reason::tooSmall);
        if (rule_.maxSize > 0 && size > rule_.maxSize)
            return reasonText(rss_reason::tooLarge);
    }
    if (!rule_.smartEpisode)
        return std::nullopt;
    const auto key = rssEpisodeKey(title);
    if (!key)
        return std::nullopt;
    if (seen_.contains(*key))
        return reasonText(rss_reason::dupEpisode);
    // Reached only by items that passed everything else, so one rejected as too small does not
    // block a later item of the same episode.
    seen_.insert(*key);
    return std::nullopt;
}

// Prepares the pattern anew on each call; for many titles a batch does that work once.
bool matchRssKeywords(const QString& text, const QString& pattern, bool useRegex) {
    return RssRuleBatch::Pattern(pattern, useRegex)
        .matches(text, useRegex ? QString() : text.toLower());
}

QSet<QString> rssEpisodeKeys(const QStringList& downloadedTitles) {
    QSet<QString> keys;
    for (const QString& title : downloadedTitles) {
        if (auto key = rssEpisodeKey(title))
            keys.insert(*key);
    }
    return keys;
}

// "[Grp] Show Name - 05 [1080p]" yields episode 5 through the dash form and the base "ShowName",
// so the key is "ShowName#5". The base keeps its letter case.
std::optional<QString> rssEpisodeKey(const QString& title) {
    const FixedPatterns& f = fixed();
    std::optional<qint64> episode;
    // A form runs only when the title holds the character it cannot match without.
    const bool hasS = title.contains(u's', Qt::CaseInsensitive);
    // Order is priority: the first form that gives a number wins. The int is the capture group
    // that holds the episode.
    const std::tuple<const RE*, int, bool> forms[] = {{&f.seasonEp, 2, hasS},
                                                      {&f.crossEp, 2, title.contains(u'x')},
                                                      {&f.dashEp, 1, title.contains(u'-')},
                                                      {&f.cjkEp, 1, title.contains(u'第')}};
    for (const auto& [re, group, possible] : forms) {
        if (!possible)
            continue;
        // Runs on the full title, so a number inside brackets counts too: "[1x05] Show" gives
        // "Show#5".
        const QRegularExpressionMatch m = re->match(title);
        if (!m.hasMatch())
            continue;
        bool ok = false;
        // Reading a number makes "05" and "5" equal. Digits too long for 64 bits fail here, and
        // the next form is tried.
        const qint64 n = m.capturedView(group).toLongLong(&ok);
        if (ok) {
            episode = n;
            break;
        }
    }
    if (!episode)
        return std::nullopt;
    QString base = withoutBracketTags(title);
    // Tokens have to go before the blanks: "Show - 05 End" would otherwise become "Show-05End",
    // where no word boundary follows the 05.
    base.remove(f.epTokens);
    base.removeIf(isNoise);
    // At most 24 code points, never splitting a surrogate pair.
    qsizetype end = 0;
    for (int points = 0; end < base.size() && points < 24; ++points)
        end += base.at(end).isHighSurrogate() && end + 1 < base.size() ? 2 : 1;
    // Cut before the number is added, so the episode is never lost to the limit.
    base.truncate(end);
    return base + u'#' + QString::number(*episode);
}

// Units are powers of 1024: "1.5G" is 1.5 * 1073741824 = 1610612736. Without a letter the number
// is plain bytes.
std::optional<qint64> parseRssSize(const QString& text) {
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return std::nullopt;
    const QRegularExpressionMatch m = fixed().size.match(trimmed);
    if (!m.hasMatch())
        return std::nullopt;
    bool ok = false;
    const double number = m.capturedView(1).toDouble(&ok);
    if (!ok)
        return std::nullopt;
    const QStringView letter = m.capturedView(2);
    double unit = 1;
    switch (letter.isEmpty() ? 0 : letter.at(0).toUpper().unicode()) {
        case 'K':
            unit = 1024.0;
            break;
        case 'M':
            unit = 1048576.0;
            break;
        case 'G':
            unit = 1073741824.0;
            break;
        case 'T':
            unit = 1099511627776.0;
            break;
        default:
            break;
    }
    // Fractions of a byte are dropped: "1.3K" is 1331.2 and gives 1331.
    const double bytes = std::trunc(number * unit);
    // Beyond the 64-bit range is no meaningful bound either.
    if (!std::isfinite(bytes) || bytes >= 9223372036854775808.0)
        return std::nullopt;
    return static_cast<qint64>(bytes);
}

// Uses whole units only, so nothing is rounded: 1610612736 is not a multiple of G and becomes
// "1536M", and 1536 stays "1536".
QString formatRssSize(qint64 bytes) {
    if (bytes < 1)
        return {};
    // Largest first, since a multiple of T is also one of G, M and K.
    static const std::pair<qint64, char> units[] = {
        {1099511627776LL, 'T'}, {1073741824LL, 'G'}, {1048576LL, 'M'}, {1024LL, 'K'}};
    for (const auto& [unit, letter] : units) {
        if (bytes % unit == 0)
            return QString::number(bytes / unit) + QLatin1Char(letter);
    }
    return QString::number(bytes);
}

}  // namespace velmora
