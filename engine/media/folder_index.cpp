/*
 * Turns an HTML directory listing into a flat list of files by walking it breadth first over HTTP.
 * The walk checks the start link with a HEAD, then takes pages from a queue and hands each listing
 * to the parser: folders go back on the queue, files into the result. The parser scans raw text
 * for links and keeps direct children on the page's own origin, and the walk checks the address
 * again after redirects, so it stays below the start folder. One deadline covers all requests,
 * including a last pass that asks for sizes the listings left open.
 */
#include "media/folder_index.h"

#include "file_names.h"

#include <QSet>

#include <algorithm>
#include <cctype>
#include <deque>

namespace velmora::engine {

namespace {

// Only the text is lowered, so `word` must be given in lower case. `at` must not exceed the text's
// size, or the unsigned subtraction wraps.
bool startsWithNoCase(std::string_view text, size_t at, std::string_view word) {
    if (text.size() - at < word.size())
        return false;
    for (size_t i = 0; i < word.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(text[at + i])) != word[i])
            return false;
    }
    return true;
}

// A `from` at or past the end, npos included, skips the loop and gives npos.
size_t findNoCase(std::string_view text, std::string_view word, size_t from) {
    for (size_t i = from; i < text.size(); ++i) {
        if (startsWithNoCase(text, i, word))
            return i;
    }
    return std::string_view::npos;
}

// The few entities a listing puts into a link.
std::string decodeEntities(std::string_view text) {
    static constexpr std::pair<std::string_view, char> kEntities[] = {
        {"&amp;", '&'},  {"&lt;", '<'},   {"&gt;", '>'},
        {"&quot;", '"'}, {"&#39;", '\''}, {"&#x27;", '\''}};
    std::string out;
    out.reserve(text.size());
    // One pass, so the output of a replacement is not decoded again: "&amp;lt;" becomes "&lt;",
    // not "<". An unknown entity is copied as it stands.
    for (size_t i = 0; i < text.size();) {
        bool replaced = false;
        if (text[i] == '&') {
            for (const auto& [entity, c] : kEntities) {
                if (text.substr(i, entity.size()) == entity) {
                    out.push_back(c);
                    i += entity.size();
                    replaced = true;
                    break;
                }
            }
        }
        if (!replaced)
            out.push_back(text[i++]);
    }
    return out;
}

// The value of the href attribute of the tag text `tag` ("<a ... >"), or none.
std::optional<std::string> hrefOf(std::string_view tag) {
    size_t at = 0;
    while ((at = findNoCase(tag, "href", at)) != std::string_view::npos) {
        const bool boundary = at > 0 && std::isspace(static_cast<unsigned char>(tag[at - 1]));
        size_t i = at + 4;
        while (i < tag.size() && std::isspace(static_cast<unsigned char>(tag[i])))
            ++i;
        // "data-href" fails the whitespace test before the name and "hreflang" the test for "="
        // behind it; the search then goes on after the four letters.
        if (!boundary || i >= tag.size() || tag[i] != '=') {
            at += 4;
            continue;
        }
        ++i;
        while (i < tag.size() && std::isspace(static_cast<unsigned char>(tag[i])))
            ++i;
        if (i >= tag.size())
            return std::nullopt;
        // The value runs to the same quote character that opened it, so the other kind may appear
        // inside. An unclosed quote gives none rather than a partial link.
        if (tag[i] == '"' || tag[i] == '\'') {
            const size_t end = tag.find(tag[i], i + 1);
            if (end == std::string_view::npos)
                return std::nullopt;
            return decodeEntities(tag.substr(i + 1, end - i - 1));
        }
        size_t end = i;
        while (end < tag.size() && !std::isspace(static_cast<unsigned char>(tag[end])) &&
               tag[end] != '>')
            ++end;
        return decodeEntities(tag.substr(i, end - i));
    }
    return std::nullopt;
}

// The last whole number in the text after a link up to the next tag or line: listings put the
// byte size there. Sizes with a unit ("1.2K") are not exact and count as unknown.
qint64 listedSize(std::string_view after) {
    // A missing mark gives npos, the largest size_t, so min picks the mark that is there; with
    // neither, substr takes the whole rest.
    const size_t end = std::min(after.find('<'), after.find('\n'));
    const std::string_view line = after.substr(0, end);
    qint64 size = 0;
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && std::isspace(static_cast<unsigned char>(line[i])))
            ++i;
        const size_t start = i;
        while (i < line.size() && !std::isspace(static_cast<unsigned char>(line[i])))
            ++i;
        const std::string_view token = line.substr(start, i - start);
        // At most 15 digits keep stoll within 64 bits. A later token that is no plain number
        // resets the size: "2024-01-05 10:20 4096" gives 4096, while "4096 10:20" gives 0.
        if (!token.empty() && token.size() <= 15 &&
            std::all_of(token.begin(), token.end(),
                        [](char c) { return std::isdigit(static_cast<unsigned char>(c)); }))
            size = std::stoll(std::string(token));
        else if (!token.empty())
            size = 0;
    }
    return size;
}

// The scheme's default port is filled in, so a link without a port matches one that spells out 80
// or 443.
bool sameOrigin(const QUrl& a, const QUrl& b) {
    return a.scheme() == b.scheme() && a.host() == b.host() &&
           a.port(a.scheme() == QLatin1String("https") ? 443 : 80) ==
               b.port(b.scheme() == QLatin1String("https") ? 443 : 80);
}

// The closing "/" makes prefix tests work on whole segments: "/pub" becomes "/pub/", which
// "/public/x" does not start with. The encoded form keeps an escaped slash inside a name apart
// from a separator.
QString folderPathOf(const QUrl& url) {
    const QString path = url.path(QUrl::FullyEncoded);
    return path.endsWith(QLatin1Char('/')) ? path : path + QLatin1Char('/');
}

QString decodedSegment(const QString& encoded) {
    return QUrl::fromPercentEncoding(encoded.toUtf8());
}

// A prefix test, because the type may carry parameters such as "; charset=utf-8".
bool isHtml(const FetchResult& result) {
    return QString::fromStdString(result.contentType)
        .startsWith(QLatin1String("text/html"), Qt::CaseInsensitive);
}

const QString kNotIndex = QStringLiteral("This link is not a folder index");

}  // namespace

// Links are collected whether or not the title marks a listing; the caller has to look at
// `listing` before using them.
IndexPage parseFolderIndex(std::string_view html, const QUrl& page) {
    IndexPage out;
    const size_t titleAt = findNoCase(html, "<title", 0);
    // Starting at the opening tag keeps the end behind the start, so the length taken below cannot
    // wrap.
    const size_t titleEnd =
        findNoCase(html, "</title", titleAt == std::string_view::npos ? 0 : titleAt);
    if (titleAt != std::string_view::npos && titleEnd != std::string_view::npos) {
        const std::string_view title = html.substr(titleAt, titleEnd - titleAt);
        out.listing = findNoCase(title, "index of", 0) != std::string_view::npos ||
                      findNoCase(title, "directory listing", 0) != std::string_view::npos;
    }
    const QString base = folderPathOf(page);
    QSet<QString> seen;
    size_t at = 0;
    while ((at = findNoCase(html, "<a", at)) != std::string_view::npos) {
        const size_t close = html.find('>', at);
        if (close == std::string_view::npos)
            break;
        const std::string_view tag = html.substr(at, close - at);
        // Moved on before the checks, so that each `continue` below goes to the next tag instead
        // of finding this one again.
        at = close + 1;
        if (tag.size() > 2 && !std::isspace(static_cast<unsigned char>(tag[2])))
            continue;  // <abbr>, <article> ...
        const auto href = hrefOf(tag);
        if (!href || href->empty() || href->size() > 4096)
            continue;
        // Relative and absolute forms come out alike: on the page "/pub/", both "a/" and "/pub/a/"
        // become "/pub/a/".
        QUrl url = page.resolved(QUrl(QString::fromStdString(*href), QUrl::TolerantMode));
        if (!url.isValid() || url.hasQuery() || !sameOrigin(url, page) || !url.userInfo().isEmpty())
            continue;
        // Without the fragment, links to different places in one file share a key and count once.
        url.setFragment(QString());
        const QString path = url.path(QUrl::FullyEncoded);
        // A link to the parent fails the prefix test; a link to the page itself is no longer than
        // `base`.
        if (!path.startsWith(base) || path.size() <= base.size())
            continue;
        // A direct child: one segment, with or without a closing "/".
        QString rest = path.mid(base.size());
        const bool folder = rest.endsWith(QLatin1Char('/'));
        if (folder)
            rest.chop(1);
        // With the base "/pub/", "/pub/a/" leaves "a" and stays, "/pub/a/b" leaves "a/b" and is
        // dropped, and "/pub//" leaves nothing.
        if (rest.isEmpty() || rest.contains(QLatin1Char('/')))
            continue;
        // Compared in decoded form, so dot segments written with escapes are dropped too.
        const QString decoded = decodedSegment(rest);
        if (decoded == QLatin1String(".") || decoded == QLatin1String(".."))
            continue;
        const QString key = url.toString(QUrl::FullyEncoded);
        if (seen.contains(key))
            continue;
        seen.insert(key);
        qint64 size = 0;
        if (!folder) {
            // The size follows the link's closing tag.
            const size_t end = findNoCase(html, "</a", at);
            // Starting behind the closing tag keeps digits in the link text from being read as a
            // size. An npos is passed on and leaves the size at 0.
            const size_t after = end == std::string_view::npos ? end : html.find('>', end);
            if (after != std::string_view::npos)
                size = listedSize(html.substr(after + 1));
        }
        out.links.push_back({url, folder, size});
    }
    return out;
}

IndexResult resolveFolderIndex(const QString& url, const ConnectionOptions& connection,
                               const std::atomic<bool>& stop) {
    IndexResult result;
    const auto deadline = std::chrono::steady_clock::now() + kIndexTimeLimit;
    // Whole seconds are cut off, so 0.9 s left would give 0; the floor of 1 keeps a zero or
    // negative timeout out of a request.
    auto secondsLeft = [&] {
        return std::max<long>(1, std::chrono::duration_cast<std::chrono::seconds>(
                                     deadline - std::chrono::steady_clock::now())
                                     .count());
    };
    auto timeUp = [&] { return stop.load() || std::chrono::steady_clock::now() >= deadline; };
    // One request may take 20 s at most, or what is left of the total if that is less.
    auto request = [&](const QUrl& target, const char* method) {
        FetchRequest r;
        r.url = target.toString(QUrl::FullyEncoded).toStdString();
        r.method = method;
        r.connection = connection;
        r.timeoutSecs = std::min<long>(20, secondsLeft());
        r.maxBytes = 4 * 1024 * 1024;
        return fetch(r, &stop);
    };

    const QUrl start(url, QUrl::StrictMode);
    if (!start.isValid() ||
        (start.scheme() != QLatin1String("http") && start.scheme() != QLatin1String("https"))) {
        result.error = kNotIndex;
        return result;
    }
    // A file behind the link is not fetched whole just to learn that it is no listing.
    const FetchResult head = request(start, "HEAD");
    // A HEAD that fails decides nothing, since a server may refuse the method; the GET below
    // settles it.
    if (head.ok() && !isHtml(head)) {
        result.error = kNotIndex;
        return result;
    }

    struct Pending {
        QUrl url;
        int depth = 0;
    };
    // First in, first out: the upper levels are listed before the deeper ones, so a limit cuts off
    // the deepest folders first.
    std::deque<Pending> queue{{start, 0}};
    QSet<QString> visited;
    QUrl root;
    size_t pages = 0;
    // Reaching a limit ends the walk without an error; the files found so far are kept.
    while (!queue.empty() && !timeUp() && result.files.size() < kIndexMaxFiles &&
           pages < kIndexMaxPages) {
        const Pending next = queue.front();
        queue.pop_front();
        if (next.depth > 0 && visited.contains(folderPathOf(next.url)))
            continue;
        const FetchResult page = request(next.url, "GET");
        ++pages;
        if (!page.ok() || !isHtml(page)) {
            // Only the start page can fail the whole job. A folder below it that cannot be read is
            // skipped.
            if (next.depth == 0) {
                result.error = page.ok() ? kNotIndex : QString::fromStdString(page.failureText());
                return result;
            }
            continue;
        }
        // The listing as the server placed it (a folder link without "/" is redirected).
        const QUrl where = QUrl(QString::fromStdString(page.effectiveUrl), QUrl::StrictMode);
        // A redirect to another origin drops the page. For the start page this leaves the queue
        // empty, and the result ends as a folder without files.
        if (!where.isValid() || !sameOrigin(where, start))
            continue;
        const IndexPage index = parseFolderIndex(page.body, where);
        if (next.depth == 0) {
            if (!index.listing) {
                result.error = kNotIndex;
                return result;
            }
            // The root is the address after redirects; the folder paths of the files are counted
            // from it.
            root = where;
            const QStringList pieces =
                where.path(QUrl::FullyEncoded).split(QLatin1Char('/'), Qt::SkipEmptyParts);
            result.name = pieces.isEmpty() ? where.host() : decodedSegment(pieces.last());
        } else if (!index.listing || !folderPathOf(where).startsWith(folderPathOf(root))) {
            continue;
        }
        // Two links can redirect to the same folder, which shows only after the fetch; the check
        // before it merely saves a request.
        if (visited.contains(folderPathOf(where)))
            continue;
        visited.insert(folderPathOf(where));
        const QString rootPath = folderPathOf(root);
        for (const IndexLink& link : index.links) {
            if (link.folder) {
                // Pages at depth 8 are still read, but the folders they list are not queued.
                if (next.depth + 1 <= kIndexMaxDepth)
                    queue.push_back({link.url, next.depth + 1});
                continue;
            }
            // Tested for each file as well, because a single page can list more than the walk may
            // still take.
            if (result.files.size() >= kIndexMaxFiles)
                break;
            // Split while still encoded, then decoded piece by piece. With the root "/pub/",
            // "/pub/a/b/c.zip" gives the name "c.zip" and the path "a/b".
            const QStringList pieces = link.url.path(QUrl::FullyEncoded)
                                           .mid(rootPath.size())
                                           .split(QLatin1Char('/'), Qt::SkipEmptyParts);
            if (pieces.isEmpty())
                continue;
            QStringList folders;
            for (qsizetype i = 0; i + 1 < pieces.size(); ++i)
                folders.append(decodedSegment(pieces[i]));
            result.files.push_back({link.url.toString(QUrl::FullyEncoded),
                                    decodedSegment(pieces.last()), folders.join(QLatin1Char('/')),
                                    link.size});
        }
    }
    // Sizes the listing did not give, while time remains; 0 stays "unknown".
    for (IndexFile& file : result.files) {
        if (file.size > 0)
            continue;
        if (timeUp())
            break;
        // These requests draw on the same deadline as the walk, so a slow walk leaves fewer sizes
        // filled in.
        const FetchResult sized = request(QUrl(file.url, QUrl::StrictMode), "HEAD");
        if (sized.ok() && sized.contentLength > 0)
            file.size = sized.contentLength;
    }
    // A stop is reported even when files were found; running out of time is no error as long as
    // there is at least one file.
    if (stop.load())
        result.error = QStringLiteral("Cancelled");
    else if (result.files.empty())
        result.error = QStringLiteral("The folder index lists no files");
    return result;
}

}  // namespace velmora::engine
