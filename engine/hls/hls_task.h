// An HLS task: the playlist is read (a master playlist asks which quality and audio), then the
// segments of the stream, of its separate audio and of its subtitles are fetched on the task's
// connections and written in order, decrypted where the playlist says so, into one part file per
// track. Progress is saved as the number of whole segments on disk and their bytes, so a pause, a
// restart or a crash resumes at the first missing segment. A finished stream is remuxed with
// ffmpeg when the file name asks for an MP4 or Matroska file, when a separate audio track is to
// be muxed in, or when it is SAMPLE-AES encrypted (ffmpeg decrypts it). A live stream is recorded
// from its live edge until it ends, the user stops it or the set duration passes.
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
    // A live recording ends after this long; 0: when the stream ends or the user stops it.
    std::chrono::seconds liveLimit{0};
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

    // One answer of the quality question: a variant and, when its audio group has playlists of
    // its own, one of them (the default first).
    struct Choice {
        size_t variant = 0;
        int audio = -1;  // index into the master's renditions; -1: the variant's own sound
    };
    static std::vector<Choice> choices(const hls::MasterPlaylist& master);
    // The options the quality question lists, one per choice, numbered by position.
    static bindings::HlsQualityOptions qualityOptions(const hls::MasterPlaylist& master);
    // The choice of the highest bandwidth (the first of equal ones, so the default audio).
    static size_t bestChoice(const hls::MasterPlaylist& master);
    // The files a stream keeps beside its part file while it downloads.
    static void removeTrackFiles(const std::string& partPath);

private:
    // What is fetched into one file: the stream, its separate audio, or one subtitle track.
    struct Track {
        enum class Kind { Main, Audio, Subtitle };
        Kind kind = Kind::Main;
        std::string playlist;  // its media playlist's link
        std::string path;      // its part file
        int fd = -1;
        int64_t written = 0;
        // Encrypted with SAMPLE-AES: ffmpeg decrypts it at the remux, from the sizes of the
        // items written.
        bool sampleAes = false;
        std::vector<int64_t> sizes;
        std::string ext;  // of its segments, for a file kept as it is
        QString language;
        QString name;
        // Live: the playlist is reloaded for segments after the last one taken.
        bool live = false;
        int64_t lastSequence = -1;
        double targetDuration = 0;
    };
    // One thing to fetch and append to its track: a segment, or an initialisation section before
    // the segments that need it.
    struct Item {
        std::string uri;
        std::optional<hls::ByteRange> range;
        hls::Key::Method method = hls::Key::Method::None;
        std::string keyUri;
        std::array<uint8_t, 16> iv{};
        size_t track = 0;
        double duration = 0;
        bool init = false;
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
    std::optional<hls::MediaPlaylist> loadTrack(Track& track, std::string* error);
    std::optional<std::string> checkKeys(const hls::MediaPlaylist& media);
    void plan(size_t track, const hls::MediaPlaylist& media, size_t from);
    std::optional<std::string> reloadLive();
    std::optional<std::string> download(const hls::MediaPlaylist& media);
    std::optional<std::string> openPartFile(const std::string& defaultExt);
    std::optional<std::string> openTrackFiles();
    std::optional<std::string> keyFor(const std::string& uri, std::string* key);
    class BackgroundCheckpoints;
    class Writer;
    // Records in the state what the files hold after `done` items, and the bytes written.
    Json checkpointState(size_t done, int64_t* written);
    // Saves a state whose bytes are synced.
    void commit(Json state, int64_t written);
    // Syncs and saves at once.
    void checkpoint(size_t done);
    std::optional<std::string> remux();
    std::optional<std::string> samplePlaylist(size_t track, std::string* path);
    void keepTracksBeside();
    void saveState();
    bool waitForAnswer(int64_t* index);
    void log(const QString& line);

    HlsJobSpec spec_;
    TransferCallbacks callbacks_;
    JobHooks hooks_;
    std::vector<Track> tracks_;
    std::vector<Item> items_;
    std::map<std::string, std::string> keys_;  // key link -> 16 bytes
    std::vector<std::string> scratch_;         // files made for the remux, removed after it
    bool live_ = false;
    double recorded_ = 0;  // seconds of the stream written
    int fd_ = -1;
    bool fragmented_ = false;  // fragmented MP4 segments behind an initialisation section

    mutable std::mutex mutex_;  // guards the progress figures below
    int64_t written_ = 0;       // bytes of whole segments in the part file
    int64_t inFlight_ = 0;      // bytes received and not yet written
    int64_t estimate_ = -1;
    int active_ = 0;
    // The seconds a live recording holds, also after its stream ended; below 0: not one.
    double recordedShown_ = -1;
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
