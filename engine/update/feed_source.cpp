/*
 * Reads where the maker's signed feeds live and downloads one of them. The addresses and the
 * public key are gathered first, from a file in the data folder and then from the environment. A
 * caller picks an address, builds the connection options and passes both to the fetch, which hands
 * back a payload only after its signature matched the key.
 */
#include "update/feed_source.h"

#include "http/remote_url.h"
#include "update/signed_feed.h"

#include <QUrl>

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace velmora::engine {

namespace {

constexpr long kFeedTimeoutSecs = 20;

std::string trimmed(const std::string& text) {
    return QString::fromStdString(text).trimmed().toStdString();
}

}  // namespace

// Fields found in neither source keep their defaults. A missing or malformed endpoints.json is not
// an error: the text then parses to a discarded value, which is not an object, so the file is
// skipped.
MakerFeeds MakerFeeds::load(const std::string& dataDir) {
    MakerFeeds feeds;
    if (!dataDir.empty()) {
        std::ifstream in(dataDir + "/endpoints.json", std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        const auto json = nlohmann::json::parse(text.str(), nullptr, false);
        if (json.is_object()) {
            // A key that is absent or not a string leaves the field as it was.
            auto read = [&json](const char* key, std::string& out) {
                const auto it = json.find(key);
                if (it != json.end() && it->is_string())
                    out = trimmed(it->get<std::string>());
            };
            read("update_feed_stable", feeds.updateStable);
            read("update_feed_frontier", feeds.updateFrontier);
            read("component_feed", feeds.components);
            read("feed_public_key", feeds.publicKey);
            read("product_site", feeds.productSite);
        }
    }
    // Runs after the file, so the environment wins. A variable that is set but empty also counts
    // and clears the file's value.
    auto override = [](const char* name, std::string& out) {
        if (const char* value = std::getenv(name))
            out = trimmed(value);
    };
    override("VELMORA_UPDATE_FEED_STABLE", feeds.updateStable);
    override("VELMORA_UPDATE_FEED_FRONTIER", feeds.updateFrontier);
    override("VELMORA_COMPONENT_FEED", feeds.components);
    override("VELMORA_FEED_PUBLIC_KEY", feeds.publicKey);
    override("VELMORA_PRODUCT_SITE", feeds.productSite);
    return feeds;
}

// Any channel other than exactly "frontier" gets the stable feed. The reference is valid only as
// long as this object.
const std::string& MakerFeeds::updateFeed(const QString& channel) const {
    return channel == QLatin1StringView("frontier") ? updateFrontier : updateStable;
}

ConnectionOptions makerConnection(const Config& config) {
    ConnectionOptions connection;
    connection.proxy = resolveProxy({}, config);
    connection.userAgent = "Velmora/" VELMORA_ENGINE_VERSION;
    return connection;
}

FeedFetch fetchSignedFeed(const std::string& url, const std::string& publicKey,
                          const ConnectionOptions& connection, const std::atomic<bool>* stop) {
    // Key and address are checked before any network traffic, so a bad setting fails at once with
    // its own message.
    const auto key = decodePublicKey(publicKey);
    if (!key)
        return {std::nullopt, "the maker's key is not a base64 Ed25519 public key"};
    if (!isHttpsOrLoopbackUrl(QUrl(QString::fromStdString(url), QUrl::StrictMode)))
        return {std::nullopt, "its address must use https (or http to this computer): " + url};
    FetchRequest request;
    request.url = url;
    request.connection = connection;
    request.timeoutSecs = kFeedTimeoutSecs;
    request.maxBytes = kMaxFeedBytes;
    const FetchResult result = fetch(request, stop);
    if (!result.ok())
        return {std::nullopt, result.failureText()};
    std::string error;
    auto payload = verifiedPayload(result.body, *key, &error);
    if (!payload)
        return {std::nullopt, error};
    return {std::move(payload), {}};
}

}  // namespace velmora::engine
