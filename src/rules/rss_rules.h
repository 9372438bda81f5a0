// The rules that decide which feed items a subscription takes, shared by the engine (which acts
// on them) and the client (which previews them while the user edits them), so the two never
// disagree. Qt Core only.
#pragma once

#include <QSet>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

namespace velmora {

struct RssFilterRule {
    // Empty (after trimming) includes everything.
    QString includeKeywords;
    // Empty (after trimming) excludes nothing.
    QString excludeKeywords;
    bool useRegex = false;
    // Skip items that repeat an episode already accepted in the same batch.
    bool smartEpisode = false;
    // Bytes; 0 = no bound.
    qint64 minSize = 0;
    qint64 maxSize = 0;
};

// The reason codes an item is skipped with.
namespace rss_reason {
inline constexpr char notIncluded[] = "not_included";
inline constexpr char excluded[] = "excluded";
inline constexpr char tooSmall[] = "too_small";
inline constexpr char tooLarge[] = "too_large";
inline constexpr char dupEpisode[] = "dup_episode";
}  // namespace rss_reason

// Judges the items of one batch in order. The user's patterns are compiled once per batch, and
// the episode keys of accepted items are remembered for the duplicate rule.
class RssRuleBatch {
public:
    // `seen`: episode keys that count as accepted already.
    explicit RssRuleBatch(const RssFilterRule& rule, QSet<QString> seen = {});
    ~RssRuleBatch();
    RssRuleBatch(const RssRuleBatch&) = delete;
    RssRuleBatch& operator=(const RssRuleBatch&) = delete;

    // None when the item passes, else its reason code.
    std::optional<QString> judge(const QString& title, qint64 size);

    // An include or exclude pattern, prepared once.
    struct Pattern;

private:
    RssFilterRule rule_;
    std::unique_ptr<Pattern> include_;
    std::unique_ptr<Pattern> exclude_;
    QSet<QString> seen_;
};

// Whether `text` matches a keyword list ("a b|c": every word of one "|" alternative occurs, in any
// case) or, in regex mode, a case-insensitive expression. An empty pattern, an empty alternative
// and an expression that does not compile all match.
bool matchRssKeywords(const QString& text, const QString& pattern, bool useRegex);

// "base#episode" for a title with an episode number, where the base drops bracketed tags, episode
// tokens and blanks and keeps at most 24 characters.
std::optional<QString> rssEpisodeKey(const QString& title);

// The episode keys of items a source downloaded already: a later item of one of those episodes
// is a duplicate.
QSet<QString> rssEpisodeKeys(const QStringList& downloadedTitles);

// "200M", "1.5G", "2 gb", "100" → bytes; none for anything else.
std::optional<qint64> parseRssSize(const QString& text);
// Bytes in the largest of T, G, M, K that divides them, else plain; empty below 1.
QString formatRssSize(qint64 bytes);

}  // namespace velmora
