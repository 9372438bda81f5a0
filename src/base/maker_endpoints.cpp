/*
 * Loads a set of endpoint addresses from a JSON file, lets environment variables replace some of
 * them, and builds request URLs on top. The result is loaded on the first call of current() and
 * then shared through storage() until setCurrent replaces it. makerUrl turns a configured base and
 * a path into a URL or an invalid one, so callers test isValid() rather than the setting itself.
 */
#include "base/maker_endpoints.h"

#include "base/data_dir.h"
#include "base/log.h"

#include <QDir>
#include <QFile>
#include <QHostAddress>
#include <QProcessEnvironment>

#include <nlohmann/json.hpp>

namespace velmora {

namespace {

// Without a value until something is loaded or set; current() takes that as the signal to load.
std::optional<MakerEndpoints>& storage() {
    static std::optional<MakerEndpoints> endpoints;
    return endpoints;
}

QString textMember(const nlohmann::ordered_json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || !it->is_string())
        return {};
    return QString::fromStdString(it->get<std::string>()).trimmed();
}

bool isLoopback(const QString& host) {
    if (host.compare(QStringLiteral("localhost"), Qt::CaseInsensitive) == 0)
        return true;
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

}  // namespace

MakerEndpoints MakerEndpoints::load(const QString& dataDir) {
    MakerEndpoints out;
    if (!dataDir.isEmpty()) {
        QFile file(QDir(dataDir).filePath(QStringLiteral("endpoints.json")));
        if (file.exists() && file.open(QIODevice::ReadOnly)) {
            const QByteArray bytes = file.readAll();
            try {
                const auto json = nlohmann::ordered_json::parse(bytes.begin(), bytes.end());
                if (json.is_object()) {
                    out.productSite = textMember(json, "product_site");
                    out.analyticsEndpoint = textMember(json, "analytics_endpoint");
                    out.analyticsKey = textMember(json, "analytics_key");
                    out.chromeStore = textMember(json, "chrome_store");
                    out.firefoxStore = textMember(json, "firefox_store");
                    out.edgeStore = textMember(json, "edge_store");
                    out.cloudEndpoint = textMember(json, "cloud_endpoint");
                }
            } catch (const std::exception& e) {
                // A parse error leaves the fields empty and is only logged; the environment
                // variables below still apply. A file that does not exist is not logged.
                logError(QStringLiteral("main"), QStringLiteral("endpoints.json unreadable"),
                         QString::fromUtf8(e.what()));
            }
        }
    }
    const QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    auto override = [&env](const char* name, QString& value) {
        const QString key = QString::fromLatin1(name);
        // A variable that is set but empty also counts: it clears the value from the file and so
        // turns that endpoint off.
        if (env.contains(key))
            value = env.value(key).trimmed();
    };
    override("VELMORA_PRODUCT_SITE", out.productSite);
    override("VELMORA_ANALYTICS_ENDPOINT", out.analyticsEndpoint);
    override("VELMORA_ANALYTICS_KEY", out.analyticsKey);
    override("VELMORA_CLOUD_ENDPOINT", out.cloudEndpoint);
    return out;
}

// The reference points into the shared storage, so do not keep it across a call of setCurrent.
const MakerEndpoints& MakerEndpoints::current() {
    auto& s = storage();
    if (!s)
        s = load(resolveDataDir());
    return *s;
}

void MakerEndpoints::setCurrent(std::optional<MakerEndpoints> endpoints) {
    storage() = std::move(endpoints);
}

QUrl makerUrl(const QString& base, const QString& path, const QUrlQuery& query) {
    if (base.trimmed().isEmpty())
        return {};
    QUrl url(base.trimmed(), QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty())
        return {};
    const QString scheme = url.scheme().toLower();
    if (scheme != QStringLiteral("https") &&
        !(scheme == QStringLiteral("http") && isLoopback(url.host())))
        return {};
    QString basePath = url.path();
    // Trailing slashes go because path brings its own leading one: "/api/" and "/v1" give
    // "/api/v1".
    while (basePath.endsWith(QLatin1Char('/')))
        basePath.chop(1);
    url.setPath(basePath + path);
    // Replaces a query written in the base; the two are not merged.
    url.setQuery(query);
    url.setFragment({});
    return url;
}

QUrl productSitePage(const QString& path) {
    // The fragment is split off first, since setPath would escape the "#" as part of the path:
    // "/help#install" gives the path "/help" and the fragment "install".
    const qsizetype hash = path.indexOf(QLatin1Char('#'));
    QUrl url = makerUrl(MakerEndpoints::current().productSite, hash < 0 ? path : path.left(hash));
    // Setting a fragment on an empty URL would make it valid, so an unset site has to be left
    // alone here.
    if (url.isValid() && hash >= 0)
        url.setFragment(path.mid(hash + 1));
    return url;
}

}  // namespace velmora
