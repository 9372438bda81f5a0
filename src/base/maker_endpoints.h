// Where the maker's product web site and analytics endpoint are. No host or key is built in:
// each is empty unless the installation names it, and a feature whose endpoint is empty quietly
// does nothing.
//
// Read once from "endpoints.json" in the data folder ({"product_site": "https://...",
// "analytics_endpoint": "https://...", "analytics_key": "...", "chrome_store": "https://...",
// "firefox_store": "https://...", "edge_store": "https://...", "cloud_endpoint": "https://..."});
// the environment variables VELMORA_PRODUCT_SITE, VELMORA_ANALYTICS_ENDPOINT,
// VELMORA_ANALYTICS_KEY and VELMORA_CLOUD_ENDPOINT win over the file.
#pragma once

#include <QString>
#include <QUrl>
#include <QUrlQuery>

#include <optional>

namespace velmora {

struct MakerEndpoints {
    QString productSite;
    QString analyticsEndpoint;
    QString analyticsKey;
    // The browser extension's listings in the three browsers' stores.
    QString chromeStore;
    QString firefoxStore;
    QString edgeStore;
    // The cloud service ("cloud_endpoint", VELMORA_CLOUD_ENDPOINT); empty: no cloud feature.
    QString cloudEndpoint;

    static MakerEndpoints load(const QString& dataDir);
    // Loaded on first use from resolveDataDir().
    static const MakerEndpoints& current();
    // Tests: replaces what current() gives; nullopt loads again on next use.
    static void setCurrent(std::optional<MakerEndpoints> endpoints);
};

// `path` (and `query`) on the endpoint `base`. Invalid when `base` is empty or unusable: only
// HTTPS is accepted, plain HTTP only for a loopback host (a local test server).
QUrl makerUrl(const QString& base, const QString& path, const QUrlQuery& query = {});
// A page of the product web site (`path` may end in a "#fragment"); invalid while none is set.
QUrl productSitePage(const QString& path);

}  // namespace velmora
