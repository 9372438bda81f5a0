// Where the maker's feeds are, and their fetching. No address or key is built in: they are maker
// values, read from "endpoints.json" in the data folder ("update_feed_stable",
// "update_feed_frontier", "component_feed", "feed_public_key" as base64 of the 32-byte Ed25519
// key, "product_site"), where the environment variables VELMORA_UPDATE_FEED_STABLE,
// VELMORA_UPDATE_FEED_FRONTIER, VELMORA_COMPONENT_FEED, VELMORA_FEED_PUBLIC_KEY and
// VELMORA_PRODUCT_SITE win. Read anew for every request.
#pragma once

#include "http/curl_util.h"

#include <QString>

#include <atomic>
#include <optional>
#include <string>

namespace velmora::engine {

class Config;

struct MakerFeeds {
    std::string updateStable;
    std::string updateFrontier;
    std::string components;
    std::string publicKey;  // base64
    std::string productSite;

    static MakerFeeds load(const std::string& dataDir);
    // The channel's feed; any channel but "frontier" reads as "stable".
    const std::string& updateFeed(const QString& channel) const;
};

// How the engine fetches the maker's documents and packages: the global proxy settings and the
// engine's identity.
ConnectionOptions makerConnection(const Config& config);

struct FeedFetch {
    std::optional<std::string> payload;  // verified
    std::string error;                   // why not, in words for the user
};

// Fetches the document at `url` (at most 1 MiB) and checks its signature against `publicKey`.
FeedFetch fetchSignedFeed(const std::string& url, const std::string& publicKey,
                          const ConnectionOptions& connection, const std::atomic<bool>* stop);

}  // namespace velmora::engine
