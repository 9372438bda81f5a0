// An HLS task: the playlist is read (a master playlist asks which quality), then the segments are
// fetched on the task's connections and written in order, decrypted where the playlist says so,
// into one part file. Progress is saved as the number of whole segments on disk and their bytes,
// so a pause, a restart or a crash resumes at the first missing segment. A finished stream is
// remuxed with ffmpeg when the file name asks for an MP4 or Matroska file.
#pragma once

#include "hls/hls_playlist.h"
#include "http/transfer.h"
#include "tasks/task_job.h"

#include <QString>

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

namespace velmora::engine {

struct HlsJobSpec {
    // The playlist link, connection, folder, name and part file, connection count, retries and
    // limiters; `segments` is not read (progress lives in `state`).
    TransferSpec transfer;
    Json state;          // the task's job state
    std::string ffmpeg;  // "" when there is none
    std::chrono::milliseconds promptTimeout = kDefaultPromptTimeout;
};

class HlsJob : public TaskJob {
public:
    HlsJob(HlsJobSpec spec, TransferCallbacks callbacks, JobHooks hooks);
    ~HlsJob() override;
    HlsJob(const HlsJob&) = delete;
    HlsJob& operator=(const HlsJob&) = delete;

    void start() override;
    void requestStop() override;
    void join() override;
    JobSnapshot snapshot() const override;
    bool answer(int64_t index) override;

    // The options the quality question lists, one per variant, numbered by position.
    static bindings::HlsQualityOptions qualityOptions(const hls::MasterPlaylist& master);
    // The variant of the highest bandwidth (the first of equal ones).
    static size_t bestVariant(const hls::MasterPlaylist& master);

private:
    // One thing to fetch and append: a segment, or an initialisation section before the segments
    // that need it.
    struct Item {
        std::string uri;
        std::optional<hls::ByteRange> range;
        int key = -1;
        std::array<uint8_t, 16> iv{};
    };
    struct Fetch;

    void run();
    TransferEnd execute();
    struct Fetched {
        std::string text;
        std::string url;
    };
    std::optional<Fetched> fetchText(const std::string& url, size_t maxBytes, std::string* error);
    std::optional<hls::MediaPlaylist> choosePlaylist(const Fetched& first, TransferEnd& end);
    std::optional<std::string> download(const hls::MediaPlaylist& media);
    std::optional<std::string> openPartFile(const std::string& defaultExt);
    std::optional<std::string> keyFor(int index, const hls::MediaPlaylist& media, std::string* key);
    void checkpoint(size_t done);
    std::optional<std::string> remux();
    void saveState();
    bool waitForAnswer(int64_t* index);

    HlsJobSpec spec_;
    TransferCallbacks callbacks_;
    JobHooks hooks_;
    std::vector<Item> items_;
    std::map<std::string, std::string> keys_;  // key link -> 16 bytes
    int fd_ = -1;
    bool fragmented_ = false;  // fragmented MP4 segments behind an initialisation section

    mutable std::mutex mutex_;  // guards the progress figures below
    int64_t written_ = 0;       // bytes of whole segments in the part file
    int64_t inFlight_ = 0;      // bytes received and not yet written
    int64_t estimate_ = -1;
    int active_ = 0;
    std::atomic<bool> probing_{true};

    std::atomic<bool> stop_{false};
    std::mutex answerMutex_;
    std::condition_variable answerWake_;
    bool waiting_ = false;
    std::optional<int64_t> answer_;
    std::atomic<void*> multi_{nullptr};  // CURLM of the running download, woken on stop
    std::thread thread_;
};

}  // namespace velmora::engine
