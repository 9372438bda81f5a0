// One task's download: a probe for the size, range support and name, then libcurl connections
// that write their byte ranges into a part file with pwrite. The task's thread plans, retries and
// checkpoints; the connections receive and write on up to two lane threads of their own, so that
// one connection's socket is read while another's bytes are written. Segment progress is
// checkpointed only after the written bytes are synced, and counts only for the part file that
// the task records with its tag (part_file.h), so a restart never trusts a byte that is not on
// disk in that file.
#pragma once

#include "http/auto_route.h"
#include "http/connection_growth.h"
#include "http/curl_util.h"
#include "http/node_pool.h"
#include "http/rate_limiter.h"
#include "tasks/task_job.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace velmora::engine {

struct TransferSpec {
    std::string url;  // the address to fetch (the redirect target once known)
    ConnectionOptions connection;
    std::string saveDir;
    std::string fileName;   // "" lets the server's name be used
    std::string partPath;   // "" for a fresh start
    std::string partTag;    // the part file's recorded tag; "" for one made before tags
    std::string partOwner;  // the first half of the tags this engine makes (part_file.h)
    int segmentCount = 0;   // 0: automatic
    int autoMaxConnections = 16;
    // The most connections at once the server accepts (learnt earlier); 0: no cap.
    int connectionCap = 0;
    // What an earlier run learnt; no segments means a fresh start with a probe.
    int64_t total = -1;
    bool rangesSupported = false;
    std::string validator;     // strong ETag or Last-Modified, sent as If-Range
    std::string lastModified;  // the server's Last-Modified, "" when it sent none
    std::vector<Segment> segments;
    int maxRetries = 3;
    int retryDelaySecs = 5;
    std::vector<std::shared_ptr<RateLimiter>> limiters;
    // Proxy mode "auto": the transfer picks its route between direct and this plan's proxy.
    std::optional<AutoRoutePlan> autoRoute;
    // The nodes the connections are spread over; none: the system's address only.
    std::shared_ptr<NodePool> nodes;
    // Given the content type and address of the probe's answer, the kind of task the link really
    // is ("" for a plain file). Unset: no such question.
    std::function<std::string(const std::string& contentType, const std::string& url)> classify;
};

struct ProbeResult {
    int64_t total = -1;
    bool rangesSupported = false;
    std::string validator;
    std::string lastModified;
    std::string effectiveUrl;
    std::string fileName;  // the name the part file was made for
    std::string partPath;
    std::string partTag;
    std::vector<Segment> segments;  // the plan the part file starts with, nothing written yet
};

struct TransferEnd {
    // Handover: the link is another kind of task (`handoverKind`); nothing was written.
    enum class Outcome { Completed, Stopped, Failed, Handover };
    Outcome outcome = Outcome::Failed;
    std::string error;
    std::string handoverKind;
    std::vector<Segment> segments;  // synced to disk unless the transfer completed
    std::string partTag;            // of the part file they were written to
    int64_t total = -1;
    bool rangesSupported = false;
};

// Called on the transfer's threads.
struct TransferCallbacks {
    // The part file and its plan, before the first byte is written: the transfer writes once
    // `saved` has been called (from any thread), that is once the task records them.
    std::function<void(const ProbeResult&, std::function<void()> saved)> probed;
    // The server refused a connection beyond this many at once.
    std::function<void(int cap)> capped;
    // Bytes up to these counts are synced, in the part file of this tag.
    std::function<void(std::vector<Segment>, std::string partTag)> checkpoint;
    std::function<void(const std::string&)> log;  // a line for the day's log
    // A running range was split for an idle connection (the task id is left empty).
    std::function<void(const bindings::SegmentSplitEvent&)> split;
    // The connections take `route` from now on (`label` as the client shows it); `remember`:
    // the choice holds for the host.
    std::function<void(Route route, const std::string& label, bool remember)> routed;
    std::function<void(TransferEnd)> ended;  // always the last call
};

class Transfer : public TaskJob {
public:
    Transfer(TransferSpec spec, TransferCallbacks callbacks);
    ~Transfer() override;  // stops and waits
    Transfer(const Transfer&) = delete;
    Transfer& operator=(const Transfer&) = delete;

    void start() override;
    void requestStop() override;
    void join() override;

    using Snapshot = JobSnapshot;
    Snapshot snapshot() const override;
    // 0: automatic; applied to the running transfer without losing bytes.
    bool setConnections(int count) override;

    // The segment count for a file of `total` bytes.
    static int plannedSegments(int64_t total, int requested, int autoMaxConnections);

private:
    struct SegmentState;
    struct Connection;
    struct Lane;
    struct Answer;

    void run();
    TransferEnd execute();
    std::optional<std::string> probe();
    std::optional<std::string> openPartFile();
    // Whether the open part file is the one the saved segments were written to.
    bool partFileProven();
    void planSegments();
    std::optional<std::string> checkFreeSpace() const;
    // The file on the server changed: everything is fetched again from byte 0, the new version
    // whole; an error once it changed too often.
    std::optional<std::string> startOver(const Answer& now);
    void log(const std::string& line) const;
    // Tags the part file for a fresh plan (or keeps its tag) and waits until the task records
    // the file, its tag and its plan; false on a stop or a failed write.
    bool recordPartFile(bool fresh);
    void setPartTag(std::string tag);  // the snapshot reads it from other threads
    // Proxy mode "auto": the remembered route, else the faster of direct and the proxy.
    void chooseRoute();
    void useRoute(Route route, RouteReason reason, bool remember);
    // The route failed (`viaProxy`: the connection went through the proxy): true when the
    // transfer goes on over the other route, which has not failed yet.
    bool failOver(bool viaProxy);
    int wantedConnections() const;
    // The most connections the automatic count may grow to.
    int automaticCap() const;
    // Runs the automatic count's growth; nothing while a count is asked for.
    void growConnections(std::chrono::steady_clock::time_point now);
    void sampleSpeeds(std::chrono::steady_clock::time_point now);
    // Splits a running range for an idle connection; the new segment's index.
    std::optional<size_t> split();
    // Asks this many connections to end; their ranges wait for a free one.
    void retire(int count);
    bool launch(size_t index);
    // A lane's thread: drives its connections until it is told to quit.
    void drive(Lane* lane);
    // Waits up to `timeout` for connections that ended.
    std::vector<Connection*> waitForFinished(std::chrono::milliseconds timeout);
    // Returns a fatal error text, if the finished connection ended the transfer.
    int activeConnections() const;
    std::optional<std::string> finish(Connection* connection);
    void removeAllConnections();
    std::vector<Segment> currentSegments() const;
    int64_t sumDownloaded() const;
    void requestCheckpoint();
    void checkpointLoop();
    static size_t onData(char* data, size_t size, size_t count, void* user);
    // Checks the first answer of a connection; false when the connection must end.
    bool inspect(Connection& connection);
    Answer answerOf(Connection& connection, long status);
    bool sameFile(const Answer& answer) const;
    // Takes body bytes of the connection's range; returns how many were taken.
    size_t keep(Connection& connection, const char* data, size_t len);
    int64_t receivedTotal() const;  // the task's thread's own
    // Writes what the connection gathered at its place in the file; false on a write error.
    bool writeGathered(Connection& connection);

    TransferSpec spec_;
    TransferCallbacks callbacks_;
    int fd_ = -1;
    bool isHttp_ = true;
    int startsOver_ = 0;
    bool adopted_ = false;  // a part file of the time before tags, tagged now
    std::string handoverKind_;
    std::optional<ConnectionGrowth> growth_;  // the task's thread's own
    Route route_ = Route::Direct;
    bool routeFailed_[2] = {false, false};  // by Route, in this transfer

    mutable std::mutex mutex_;  // guards the segment list's shape and the connection list
    std::vector<std::unique_ptr<SegmentState>> segments_;
    std::vector<std::unique_ptr<Connection>> connections_;
    std::vector<std::unique_ptr<Lane>> lanes_;  // the task's thread alone changes the list
    std::atomic<bool> probing_{true};
    std::atomic<int> asked_{0};  // the connection count asked for, 0: automatic
    std::atomic<bool> stop_{false};
    std::thread thread_;

    std::mutex finishedMutex_;
    std::condition_variable finishedWake_;  // also woken by a stop request
    std::vector<Connection*> finished_;

    std::mutex checkpointMutex_;
    std::condition_variable checkpointWake_;
    std::optional<std::pair<std::vector<Segment>, std::string>> pendingCheckpoint_;
    bool checkpointQuit_ = false;
    std::thread checkpointThread_;
};

}  // namespace velmora::engine
