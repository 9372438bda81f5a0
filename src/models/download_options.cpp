/*
 * Turns typed and stored text into values for downloads: site credentials, site keys, proxy URLs,
 * user agents and file names. The credential functions keep no state: each reads the whole stored
 * JSON text, and the two that change it hand back a new whole text or none, so saving it is the
 * caller's work. Keys from links and from typed sites are built by the same steps, so that both
 * find the same entry in the store.
 */
#include "models/download_options.h"

#include <nlohmann/json.hpp>

#include <QRegularExpression>
#include <QUrl>

#include <algorithm>

namespace velmora {

namespace {
using Json = nlohmann::ordered_json;

// A member read as text; missing, null or not text reads as empty.
QString textMember(const Json& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end() || !it->is_string())
        return {};
    return QString::fromStdString(it->get<std::string>());
}
}  // namespace

SiteAuthStore parseSiteAuthStore(const QString& text) {
    if (text.trimmed().isEmpty())
        return {};
    // With exceptions off, a parse failure yields a discarded value, which is no object, so the
    // one check below covers broken text as well as arrays and numbers.
    const Json parsed = Json::parse(text.toStdString(), nullptr, /*allow_exceptions=*/false);
    if (!parsed.is_object())
        return {};
    SiteAuthStore out;
    for (const auto& [key, value] : parsed.items()) {
        // An entry that is no object is left out of the list only; siteAuthWithEntry and
        // siteAuthWithoutEntry work on the JSON itself and keep it.
        if (!value.is_object())
            continue;
        out.append({QString::fromStdString(key),
                    SiteCredential{textMember(value, "user"), textMember(value, "pass")}});
    }
    return out;
}

SiteAuthStore filterSiteAuth(const SiteAuthStore& store, const QString& query) {
    SiteAuthStore sorted = store;
    std::stable_sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) {
        return QString::compare(a.first, b.first, Qt::CaseSensitive) < 0;
    });
    static const QRegularExpression spaces(QStringLiteral("\\s+"));
    const QStringList terms = query.toLower().split(spaces, Qt::SkipEmptyParts);
    if (terms.isEmpty())
        return sorted;
    SiteAuthStore out;
    // Every term must occur in the site key or the user name, in whatever order: "admin exam"
    // finds example.com with the user Admin.
    for (const auto& entry : sorted) {
        const QString haystack = (entry.first + u' ' + entry.second.user).toLower();
        if (std::all_of(terms.begin(), terms.end(),
                        [&](const QString& term) { return haystack.contains(term); })) {
            out.append(entry);
        }
    }
    return out;
}

std::optional<QString> siteKeyFromUrl(const QString& url) {
    const QUrl parsed(url.trimmed(), QUrl::StrictMode);
    if (!parsed.isValid())
        return std::nullopt;
    const QString scheme = parsed.scheme().toLower();
    if (scheme != u"http" && scheme != u"https")
        return std::nullopt;
    const QString host = parsed.host().toLower();
    if (host.isEmpty())
        return std::nullopt;
    // port(-1) tells a link without a port from one that has it. http on 8080 gives host:8080,
    // https on 443 gives the host alone, and http on 443 keeps ":443" because that is not its own
    // default.
    const int port = parsed.port(-1);
    const int defaultPort = scheme == u"http" ? 80 : 443;
    if (port < 0 || port == defaultPort)
        return host;
    return host + u':' + QString::number(port);
}

std::optional<QString> normalizeSiteKey(const QString& typed) {
    const QString text = typed.trimmed();
    if (text.isEmpty())
        return std::nullopt;
    const bool schemeless = !text.contains(QStringLiteral("://"));
    const QUrl parsed(schemeless ? QStringLiteral("http://") + text : text, QUrl::StrictMode);
    if (!parsed.isValid())
        return std::nullopt;
    const QString host = parsed.host().toLower();
    if (host.isEmpty())
        return std::nullopt;
    const int port = parsed.port(-1);
    const QString scheme = parsed.scheme().toLower();
    bool defaultPort = false;
    if (schemeless)
        defaultPort = port == 80 || port == 443;
    else if (scheme == u"https")
        defaultPort = port == 443;
    else if (scheme == u"http")
        defaultPort = port == 80;
    if (port < 0 || defaultPort)
        return host;
    return host + u':' + QString::number(port);
}

namespace {

// The stored object, an empty one for blank text; none when the text is no JSON object.
std::optional<Json> storedSiteObject(const QString& stored, bool blankIsEmpty) {
    // Adding may start from blank text. Removing may not: there is nothing to take out, so the
    // caller gets none.
    if (stored.trimmed().isEmpty())
        return blankIsEmpty ? std::optional<Json>(Json::object()) : std::nullopt;
    Json parsed = Json::parse(stored.toStdString(), nullptr, /*allow_exceptions=*/false);
    if (!parsed.is_object())
        return std::nullopt;
    return parsed;
}

std::optional<QString> dumpSiteObject(const Json& object) {
    // dump throws when a string is not valid UTF-8; the failure becomes none, the same answer as
    // for unreadable stored text.
    try {
        return QString::fromStdString(object.dump());
    } catch (const Json::exception&) {
        return std::nullopt;
    }
}

}  // namespace

std::optional<QString> siteAuthWithEntry(const QString& stored, const QString& site,
                                         const QString& user, const QString& pass) {
    std::optional<Json> object = storedSiteObject(stored, true);
    if (!object)
        return std::nullopt;
    Json entry = Json::object();
    entry["user"] = user.toStdString();
    entry["pass"] = pass.toStdString();
    (*object)[site.toStdString()] = std::move(entry);
    return dumpSiteObject(*object);
}

std::optional<QString> siteAuthWithoutEntry(const QString& stored, const QString& site) {
    std::optional<Json> object = storedSiteObject(stored, false);
    if (!object)
        return std::nullopt;
    object->erase(site.toStdString());
    return dumpSiteObject(*object);
}

QString proxyUrlFromChoice(TaskProxyChoice choice, const QString& globalManualUrl,
                           const QString& customText) {
    switch (choice) {
        case TaskProxyChoice::followGlobal:
            return {};
        case TaskProxyChoice::direct:
            return QStringLiteral("direct://");
        case TaskProxyChoice::system:
            return QStringLiteral("system://");
        case TaskProxyChoice::globalManual:
            return globalManualUrl;
        case TaskProxyChoice::custom:
            break;
    }
    // Blank custom text trims to empty, which follows the global setting, as an empty global URL
    // does above.
    return customText.trimmed();
}

// detectUaPreset compares these texts whole, so once a wording here changes, a text saved with the
// earlier wording reads as "custom".
const std::array<UserAgentPreset, 4> kUserAgentPresets = {{
    {"chrome",
     "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
     "Chrome/145.0.0.0 Safari/537.36"},
    {"firefox", "Mozilla/5.0 (Windows NT 10.0; Win64; x64; rv:147.0) Gecko/20100101 Firefox/147.0"},
    {"edge",
     "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
     "Chrome/145.0.0.0 Safari/537.36 Edg/145.0.3800.70"},
    {"safari",
     "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15 (KHTML, like Gecko) "
     "Version/18.3.1 Safari/605.1.15"},
}};

QString detectUaPreset(const QString& userAgent) {
    if (userAgent.isEmpty())
        return QStringLiteral("default");
    for (const UserAgentPreset& preset : kUserAgentPresets) {
        if (userAgent == QLatin1StringView(preset.userAgent)) {
            return QString::fromLatin1(preset.key);
        }
    }
    return QStringLiteral("custom");
}

QString safeTaskFileName(const QString& name) {
    QString cleaned;
    cleaned.reserve(name.size());
    for (QChar ch : name) {
        const char16_t u = ch.unicode();
        if (u < 0x20 || (u >= 0x7F && u <= 0x9F))
            continue;
        cleaned.append(u == u'/' || u == u'\\' ? QChar(u'_') : ch);
    }
    cleaned = cleaned.trimmed();
    // Starts true so that a name with nothing left is refused just like ".."; "../a" is kept, as
    // ".._a".
    bool onlyDots = true;
    for (QChar ch : cleaned)
        onlyDots = onlyDots && ch == u'.';
    return onlyDots ? QString() : cleaned;
}

}  // namespace velmora
