// What the task service runs for one task: the plain segmented transfer, an HLS stream or the
// resolving of a media page. Each kind runs on threads of its own behind the same small
// interface, and reports through the same callbacks.
#pragma once

#include "bindings/messages.h"
#include "store/state_file.h"

#include <QString>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace velmora::engine {

// A byte range of the file; `end` is inclusive and -1 while the size is unknown.
struct Segment {
    int64_t start = 0;
    int64_t end = -1;
    int64_t downloaded = 0;
    int64_t size() const { return end < 0 ? -1 : end - start + 1; }
    bool complete() const { return end >= 0 && downloaded >= size(); }
    bool operator==(const Segment&) const = default;
};

struct JobSnapshot {
    bool probing = true;
    std::vector<Segment> segments;
    int activeConnections = 0;
    int64_t total = -1;  // an estimate the job made while running; below 0: none
    // Bytes received, written or still gathered for a write; below 0: the segments' bytes.
    int64_t received = -1;
    std::string partTag;  // of the part file the segments are written to
    // The seconds of stream a live recording holds; below 0: the job records no live stream.
    double recordedSecs = -1;
};

class TaskJob {
public:
    virtual ~TaskJob() = default;
    virtual void start() = 0;
    virtual void requestStop() = 0;
    // Waits for the job's thread; its end has been reported by then.
    virtual void join() = 0;
    virtual JobSnapshot snapshot() const = 0;
    // The user's answer to the job's question; false when the job is not waiting for one.
    virtual bool answer(int64_t /*index*/) { return false; }
    // A new connection count (0: automatic) for the running job; false when it applies only at
    // the next start.
    virtual bool setConnections(int /*count*/) { return false; }
};

// The kinds of task, kept in the task's job state under "kind". A task without one is a link
// whose answer decides: a playlist becomes "hls", an HTML page "page" (when yt-dlp is there).
namespace job_kind {
inline constexpr auto kHls = "hls";
inline constexpr auto kPage = "page";
inline constexpr auto kFile = "file";    // a chosen media file, fetched as it is
inline constexpr auto kPlain = "plain";  // decided: an ordinary file
}  // namespace job_kind

std::string jobKind(const Json& state);
// The state a task starts over with (restart, cancel): its kind as first found, and what it was
// created with, without any choice or progress.
Json freshJobState(const Json& state);

// A job's wait until the task service has saved what the job told it. Set from any thread; the
// wait ends early when the job is told to stop. Shared, since the setter may come after a stop.
class SaveReceipt {
public:
    // Makes the job's call to the task service and waits for its receipt.
    static bool await(const std::function<void(std::function<void()> saved)>& call,
                      const std::atomic<bool>& stop);
    void set();
    // False when `stop` came first.
    bool wait(const std::atomic<bool>& stop);

private:
    std::mutex mutex_;
    std::condition_variable wake_;
    bool done_ = false;
};

// Called on the job's threads; each hands its work to the engine thread.
struct JobHooks {
    // The task's job state changed; the part file's bytes it vouches for are synced.
    std::function<void(Json)> saveState;
    std::function<void(bindings::HlsQualityOptions)> askQuality;
    std::function<void(bindings::ResolveVariantSelectionRequest)> askVariant;
    // A line for the task's log.
    std::function<void(const QString&)> log;
};

// How long a job waits for an answer before it pauses its task, so that an unanswered question
// does not hold a queue slot.
inline constexpr std::chrono::milliseconds kDefaultPromptTimeout = std::chrono::minutes(5);

// What an answer of `contentType` from `url` is: "hls", "page" (only when `resolvePages`), or ""
// for a plain file.
std::string classifyAnswer(const std::string& contentType, const std::string& url,
                           bool resolvePages);

// Options of a question the job asks about again and again (pause, restart): the answer given
// while the task was paused, when it is one of them.
std::optional<int64_t> heldAnswer(const Json& state);

// "<stem><ext>": the extension of `name` replaced.
QString withExtension(const QString& name, const QString& ext);

}  // namespace velmora::engine
