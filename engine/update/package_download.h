// One file a feed offers, fetched through the engine's own segmented transfer (proxy, retries,
// resume) into a private folder, and kept only when its size and SHA-256 are the feed's. What was
// fetched before a failure or a stop is resumed by the next download of the same file.
#pragma once

#include "http/curl_util.h"
#include "update/signed_feed.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace velmora::engine {

struct PackageRequest {
    FeedFile file;
    std::string dir;       // made private (0700) when missing
    std::string fileName;  // the checked file's name in `dir`
    ConnectionOptions connection;
};

struct PackageProgress {
    int64_t downloaded = 0;
    int64_t total = -1;
    int64_t speed = 0;  // bytes per second
    int connections = 0;
    int activeConnections = 0;
};

struct PackageOutcome {
    bool ok = false;
    std::string path;   // the checked file
    std::string error;  // in words for the user
};

// SHA-256 of a file, lower-case hex; "" when it cannot be read.
std::string sha256OfFile(const std::string& path);

// Whether the file at `path` is `file` (size and SHA-256); `error` says how it is not.
bool fileMatches(const std::string& path, const FeedFile& file, std::string* error);

class PackageDownload {
public:
    using ProgressFn = std::function<void(const PackageProgress&)>;
    using DoneFn = std::function<void(PackageOutcome)>;

    // Starts at once. Both callbacks come on the download's own thread, `progress` every
    // `interval` while bytes arrive and `done` once, last.
    PackageDownload(PackageRequest request, ProgressFn progress, DoneFn done,
                    std::chrono::milliseconds interval = std::chrono::milliseconds(250));
    ~PackageDownload();  // stops and waits
    PackageDownload(const PackageDownload&) = delete;
    PackageDownload& operator=(const PackageDownload&) = delete;

    void stop();

private:
    void run();
    PackageOutcome fetchAndCheck();

    PackageRequest request_;
    ProgressFn progress_;
    DoneFn done_;
    std::chrono::milliseconds interval_;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::condition_variable wake_;
    std::thread thread_;
};

}  // namespace velmora::engine
