// A web server's folder index (an HTML listing) resolved into a manifest: the files below the
// start folder, found by following same-origin links downwards, bounded in depth, count and
// time. What a server lists is outside input like any answer.
#pragma once

#include "http/curl_util.h"

#include <QString>
#include <QUrl>

#include <atomic>
#include <chrono>
#include <string_view>
#include <vector>

namespace velmora::engine {

inline constexpr int kIndexMaxDepth = 8;
inline constexpr size_t kIndexMaxFiles = 5000;
inline constexpr size_t kIndexMaxPages = 200;
// Well inside the client's 90 s wait.
inline constexpr auto kIndexTimeLimit = std::chrono::seconds(45);

struct IndexLink {
    QUrl url;             // absolute, without fragment
    bool folder = false;  // the link ends with "/"
    qint64 size = 0;      // bytes as listed; 0 when the listing gives no exact number
};

struct IndexPage {
    bool listing = false;  // the page calls itself a folder index
    std::vector<IndexLink> links;
};

// The entries of one listing: links to direct children of `page` on the same origin, in page
// order, each once. Links with a query (sort links), upwards or elsewhere are left out.
IndexPage parseFolderIndex(std::string_view html, const QUrl& page);

struct IndexFile {
    QString url;   // absolute link
    QString name;  // decoded last segment
    QString path;  // decoded folders below the start, joined by "/"
    qint64 size = 0;
};

struct IndexResult {
    QString name;  // decoded last folder of the start link
    std::vector<IndexFile> files;
    QString error;  // set when the link is no folder index
};

// Blocking: fetches the listing at `url` and the listings below it.
IndexResult resolveFolderIndex(const QString& url, const ConnectionOptions& connection,
                               const std::atomic<bool>& stop);

}  // namespace velmora::engine
