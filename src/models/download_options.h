// Small vocabularies shared by the download forms, the queue editor and the settings page:
// per-site credentials, the per-task proxy choice and the user-agent presets.
#pragma once

#include "models/enum_names.h"

#include <QList>
#include <QString>

#include <optional>
#include <utility>

namespace velmora {

// One site's HTTP credentials. The password is secret: never log or show it.
struct SiteCredential {
    QString user;
    QString pass;
    bool operator==(const SiteCredential&) const = default;
};

// Site key to credential, in the order of the stored JSON object.
using SiteAuthStore = QList<std::pair<QString, SiteCredential>>;

// Reads the configuration value of the site credentials; malformed content reads as none.
SiteAuthStore parseSiteAuthStore(const QString& text);
// The entries to show for a search, sorted by site key; the password is never searched.
SiteAuthStore filterSiteAuth(const SiteAuthStore& store, const QString& query);
// "host" or "host:port" of an http(s) link; none for other links.
std::optional<QString> siteKeyFromUrl(const QString& url);
// The site key of a typed site: the host lower-cased, with ":" and the port unless it is the
// scheme's default; user info, path, query and fragment dropped. A site typed without a scheme is
// read as a web address (80 and 443 dropped), so its key matches `siteKeyFromUrl`. None without
// a host.
std::optional<QString> normalizeSiteKey(const QString& typed);
// The stored text with the site's entry set ("user" then "pass"): an existing site keeps its
// place, a new one goes last, other members stay as read. None when the stored text is not a
// JSON object: then nothing may be written.
std::optional<QString> siteAuthWithEntry(const QString& stored, const QString& site,
                                         const QString& user, const QString& pass);
// The stored text without the site's entry; none when it is not a JSON object.
std::optional<QString> siteAuthWithoutEntry(const QString& stored, const QString& site);

enum class TaskProxyChoice { followGlobal, direct, system, globalManual, custom };

template <>
struct EnumInfo<TaskProxyChoice> {
    static constexpr const char* typeName = "TaskProxyChoice";
    static constexpr std::array<const char*, 5> names = {"followGlobal", "direct", "system",
                                                         "globalManual", "custom"};
};

// The per-task proxy URL that task creation sends; empty follows the global setting.
QString proxyUrlFromChoice(TaskProxyChoice choice, const QString& globalManualUrl,
                           const QString& customText);

struct UserAgentPreset {
    const char* key;
    const char* userAgent;
};
// The built-in browser identities, in the order the editors offer them.
extern const std::array<UserAgentPreset, 4> kUserAgentPresets;

// "default" for an empty text, a preset key for an exact preset text, else "custom".
QString detectUaPreset(const QString& userAgent);

// A typed or suggested file name as the engine may receive it: path separators become "_",
// control characters go, and a name of dots only ("." or "..") is no name at all (the engine
// picks one).
QString safeTaskFileName(const QString& name);

}  // namespace velmora
