// Web pages with embedded media, resolved by yt-dlp: its JSON becomes the variants the user
// chooses from, and the choice becomes an ordinary file or HLS task of the same task. yt-dlp runs
// as an argument list with a time and output limit and without the user's configuration; what it
// prints is outside input like any server's answer.
#pragma once

#include "http/curl_util.h"
#include "http/transfer.h"
#include "tasks/task_job.h"

#include <QString>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string_view>
#include <thread>

namespace velmora::engine {

inline constexpr size_t kMaxResolverOutput = 16 * 1024 * 1024;
inline constexpr auto kResolverTimeLimit = std::chrono::seconds(60);

struct MediaFormat {
    std::string url;
    bool hls = false;                  // an HLS playlist rather than a file
    std::vector<std::string> headers;  // "Name: value", checked
    std::string ext;
    QString title;  // the video's, when the page has several; "" otherwise
    QString label;
    QString detail;
    int64_t bandwidth = 0;  // bits per second
    int64_t width = 0;
    int64_t height = 0;
    int64_t size = 0;
    // A separate audio track the video needs (the best one the page has), or "".
    std::string audioUrl;
    std::vector<std::string> audioHeaders;
    std::string audioExt;
};

struct ResolvedPage {
    QString title;
    std::vector<MediaFormat> formats;  // the page's videos in order, each one's formats best first
};

// yt-dlp's JSON for one page, one video or several. Formats this engine cannot fetch (other
// protocols, links that are not http(s)) are left out; nothing when the page has none.
std::optional<ResolvedPage> parseResolverJson(std::string_view json, std::string* error);

// yt-dlp's arguments for `url` with the task's connection options.
std::vector<std::string> resolverArguments(const std::string& program, const std::string& url,
                                           const ConnectionOptions& connection);

struct MediaPageSpec {
    std::string url;
    ConnectionOptions connection;
    std::string program;  // yt-dlp
    Json state;
    std::chrono::milliseconds promptTimeout = kDefaultPromptTimeout;
};

// Resolves the page, asks which variant, and hands the task over to the kind that fetches it.
class MediaPageJob : public TaskJob {
public:
    MediaPageJob(MediaPageSpec spec, TransferCallbacks callbacks, JobHooks hooks);
    ~MediaPageJob() override;
    void start() override;
    void requestStop() override;
    void join() override;
    JobSnapshot snapshot() const override;
    bool answer(int64_t index) override;

private:
    TransferEnd execute();

    MediaPageSpec spec_;
    TransferCallbacks callbacks_;
    JobHooks hooks_;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::condition_variable wake_;
    bool waiting_ = false;
    std::optional<int64_t> answer_;
    std::thread thread_;
};

// The separate audio track of a finished video: fetched next to it and merged into it with
// ffmpeg when there is one, else kept as a second file.
struct AudioTrack {
    std::string videoPath;  // the finished video's part file
    QString videoName;      // the name it is saved under
    QString saveDir;
    std::string url;
    QString ext;  // of the audio file; "" takes the link's
    ConnectionOptions connection;
    std::string ffmpeg;  // "" when there is none
};

struct AudioTrackResult {
    std::string error;  // the track could not be fetched
    bool merged = false;
    QString keptAs;  // the second file's name, when not merged
    QString log;
};

AudioTrackResult addAudioTrack(const AudioTrack& track, const std::atomic<bool>& stop);

}  // namespace velmora::engine
