/*
 * Asks yt-dlp which media a web page offers, gets one variant chosen and hands the task to the job
 * that downloads it. The page job does this on its own thread: it runs the program, parses the
 * JSON into formats with the best first, waits for an answer if there is a choice, and saves the
 * next job's state before it ends with a handover. If yt-dlp gives nothing usable, the link is
 * handed over as a plain file. The stop flag and the answer come from other threads, the answer
 * under the mutex. Apart from that job, addAudioTrack fetches a video's separate audio and merges
 * it or keeps it beside the video.
 */
#include "media/media_resolver.h"

#include "bindings/engine_errors.h"
#include "file_names.h"
#include "hls/hls_playlist.h"
#include "system/process.h"

#include <QFileInfo>
#include <QStringList>
#include <QUrl>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>

namespace velmora::engine {

namespace {

// Bounds the formats read from one video, the videos read from one page and the list built from
// all of them.
constexpr size_t kMaxFormats = 1000;

// A missing key and a value of another type both give an empty string, so callers need not check
// the JSON's shape first.
std::string text(const Json& object, const char* key) {
    const auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// A count yt-dlp gives as a whole or a fractional number; 0 when absent or out of range.
int64_t number(const Json& object, const char* key, double scale = 1) {
    const auto it = object.find(key);
    if (it == object.end() || !it->is_number())
        return 0;
    // The scale is applied before the range check: a "tbr" of 2500.5 with scale 1000 gives
    // 2500500.
    const double v = it->get<double>() * scale;
    // The limit lies below 2^53, so whole numbers are still exact in a double and llround cannot
    // overflow.
    if (!std::isfinite(v) || v < 0 || v > 9e15)
        return 0;
    return static_cast<int64_t>(std::llround(v));
}

bool isHttpLink(const std::string& url) {
    return hls::resolveUrl(url, url).has_value();
}

std::vector<std::string> headerLines(const Json& format) {
    std::vector<std::string> lines;
    const auto it = format.find("http_headers");
    if (it == format.end() || !it->is_object())
        return lines;
    for (const auto& [name, value] : it->items()) {
        // A header that is no string, or that requestHeaderLine turns down, is left out without
        // failing the format; at most 64 lines are kept.
        if (!value.is_string() || lines.size() >= 64)
            continue;
        if (auto line = requestHeaderLine(name, value.get<std::string>()))
            lines.push_back(std::move(*line));
    }
    return lines;
}

// "none" means the format has no such track; absent means it is not known.
bool lacks(const Json& format, const char* codec) {
    return text(format, codec) == "none";
}

// Height wins over width: 1920 by 1080 gives "1080p", a width of 1920 alone "1920 wide", and
// neither an empty label that the caller fills otherwise.
QString resolutionLabel(int64_t width, int64_t height) {
    if (height > 0)
        return QStringLiteral("%1p").arg(height);
    if (width > 0)
        return QStringLiteral("%1 wide").arg(width);
    return {};
}

// The container ffmpeg writes for a file name, or nothing for a name it cannot be sure of.
const char* containerFor(const QString& name) {
    const QString ext = name.section(u'.', -1).toLower();
    if (ext == QLatin1StringView("mp4") || ext == QLatin1StringView("m4v") ||
        ext == QLatin1StringView("mov")) {
        return "mp4";
    }
    if (ext == QLatin1StringView("mkv"))
        return "matroska";
    if (ext == QLatin1StringView("webm"))
        return "webm";
    return nullptr;
}

// Curl's write callback; `user` points to the descriptor. It loops because write may take only
// part of the data. Any return other than the full byte count makes curl end the transfer with a
// write error.
size_t writeToFd(char* data, size_t size, size_t count, void* user) {
    const int fd = *static_cast<int*>(user);
    const size_t n = size * count;
    size_t done = 0;
    while (done < n) {
        const ssize_t w = ::write(fd, data + done, n - done);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            return 0;
        done += static_cast<size_t>(w);
    }
    return n;
}

// Curl's progress callback: a nonzero return aborts the transfer. Curl calls it while no data
// arrives too, so a stop also ends a stalled download.
int abortWhen(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return static_cast<const std::atomic<bool>*>(user)->load() ? 1 : 0;
}

}  // namespace

namespace {

// The formats of one video of the page, best first, appended to `out`. `entryTitle` names the
// video when the page has several.
void addEntryFormats(const Json& entry, const QString& entryTitle, std::vector<MediaFormat>& out) {
    // These pointers reach into `entry`, which must stay unchanged while they are used. An entry
    // without a formats array but with a link of its own counts as its only format.
    std::vector<const Json*> formats;
    if (const auto it = entry.find("formats"); it != entry.end() && it->is_array()) {
        for (const Json& f : *it) {
            if (f.is_object() && formats.size() < kMaxFormats)
                formats.push_back(&f);
        }
    } else if (!text(entry, "url").empty()) {
        formats.push_back(&entry);
    }

    // A format without a protocol passes on its link alone. The names are compared whole, so
    // "http_dash_segments" is left out.
    auto usable = [](const Json& f) {
        const std::string protocol = text(f, "protocol");
        const bool known = protocol.empty() || protocol == "http" || protocol == "https" ||
                           protocol == "m3u8" || protocol == "m3u8_native";
        return known && isHttpLink(text(f, "url"));
    };
    auto isHls = [](const Json& f) { return text(f, "protocol").rfind("m3u8", 0) == 0; };

    // yt-dlp lists formats from worst to best; the best audio-only one completes video-only ones.
    const Json* bestAudio = nullptr;
    // No break, since the last match is the best. HLS audio is passed over because the audio link
    // is later fetched as one file, and a playlist is not the track itself. Requiring an audio
    // codec other than "none" excludes formats with neither track.
    for (const Json* f : formats) {
        if (usable(*f) && !isHls(*f) && lacks(*f, "vcodec") && !lacks(*f, "acodec"))
            bestAudio = f;
    }
    // An absent video codec counts as video here; only an explicit "none" does not.
    const bool anyVideo = std::any_of(formats.begin(), formats.end(), [&](const Json* f) {
        return usable(*f) && !lacks(*f, "vcodec");
    });
    // Walked backwards to put the best format first, which makes index 0 the sensible default for
    // the question.
    for (auto it = formats.rbegin(); it != formats.rend() && out.size() < kMaxFormats; ++it) {
        const Json& f = **it;
        if (!usable(f))
            continue;
        const bool audioOnly = lacks(f, "vcodec") && !lacks(f, "acodec");
        // Audio on its own is offered only when the page has no usable video.
        if (audioOnly && anyVideo)
            continue;
        MediaFormat m;
        m.url = text(f, "url");
        m.hls = isHls(f);
        m.headers = headerLines(f);
        // The extension comes from the page's data and ends up in a file name, so it is cleaned,
        // and replaced when empty or longer than 8.
        m.ext = sanitizeFileName(QString::fromStdString(text(f, "ext"))).toStdString();
        if (m.ext.empty() || m.ext.size() > 8)
            m.ext = m.hls ? "mp4" : "bin";
        m.width = number(f, "width");
        m.height = number(f, "height");
        // yt-dlp gives the rate in kilobits per second; the scale turns it into bits.
        m.bandwidth = number(f, "tbr", 1000);
        m.size = number(f, "filesize");
        // The estimate is used only when there is no exact size.
        if (m.size == 0)
            m.size = number(f, "filesize_approx");
        m.title = entryTitle;
        QStringList detail{QString::fromStdString(m.ext)};
        // Only an explicit "none" for audio pairs the video with a separate track; when the codec
        // is unknown, the file is taken to bring its own sound. Without a usable audio track the
        // video is offered alone.
        if (lacks(f, "acodec") && !lacks(f, "vcodec") && bestAudio) {
            m.audioUrl = text(*bestAudio, "url");
            m.audioHeaders = headerLines(*bestAudio);
            m.audioExt =
                sanitizeFileName(QString::fromStdString(text(*bestAudio, "ext"))).toStdString();
            if (m.audioExt.empty() || m.audioExt.size() > 8)
                m.audioExt = "audio";
            detail.append(QStringLiteral("separate audio"));
        } else if (audioOnly) {
            detail.append(QStringLiteral("audio only"));
        }
        const QString note = QString::fromStdString(text(f, "format_note")).left(80);
        QStringList label;
        if (!entryTitle.isEmpty())
            label.append(entryTitle);
        // Resolution comes before yt-dlp's note: a video "Clip" of height 720 is labelled with its
        // title and "720p", and the note is not shown.
        const QString resolution = resolutionLabel(m.width, m.height);
        if (!resolution.isEmpty())
            label.append(resolution);
        else if (!note.isEmpty())
            label.append(note);
        // yt-dlp's format number means nothing to a user; the container at least does.
        if (label.isEmpty())
            label.append(QString::fromStdString(m.ext).toUpper());
        m.label = label.join(QStringLiteral(" \u00b7 "));
        m.detail = detail.join(QStringLiteral(", "));
        out.push_back(std::move(m));
    }
}

}  // namespace

std::optional<ResolvedPage> parseResolverJson(std::string_view json, std::string* error) {
    // With exceptions switched off, broken JSON gives a discarded value, which is no object, so
    // one test covers unreadable text and an answer of the wrong shape.
    const Json root = Json::parse(json, nullptr, false);
    if (!root.is_object()) {
        *error = "yt-dlp gave no readable answer";
        return std::nullopt;
    }
    ResolvedPage page;
    page.title = QString::fromStdString(text(root, "title"));
    if (text(root, "_type") == "playlist") {
        // A page of several videos: each one's formats, the videos in the page's order.
        const auto entries = root.find("entries");
        std::vector<const Json*> videos;
        if (entries != root.end() && entries->is_array()) {
            for (const Json& e : *entries) {
                if (e.is_object() && videos.size() < kMaxFormats)
                    videos.push_back(&e);
            }
        }
        for (size_t i = 0; i < videos.size(); ++i) {
            QString title = QString::fromStdString(text(*videos[i], "title")).left(150);
            // An untitled video takes the page's title and its position counted from 1: the second
            // one on the page "Demo" becomes "Demo (2)".
            if (title.isEmpty())
                title = QStringLiteral("%1 (%2)")
                            .arg(page.title.isEmpty() ? QStringLiteral("Video") : page.title)
                            .arg(i + 1);
            // A single video gets no title of its own in the labels, as there is nothing to tell
            // it apart from. Its file is then named after the page, which is why the page borrows
            // the video's title below.
            addEntryFormats(*videos[i], videos.size() > 1 ? title : QString(), page.formats);
        }
        if (videos.size() == 1 && page.title.isEmpty())
            page.title = QString::fromStdString(text(*videos[0], "title"));
    } else {
        addEntryFormats(root, QString(), page.formats);
    }
    // Also reached when formats were listed but each was dropped for its protocol or link.
    if (page.formats.empty()) {
        *error = "yt-dlp found no media on the page that this engine can fetch";
        return std::nullopt;
    }
    return page;
}

std::vector<std::string> resolverArguments(const std::string& program, const std::string& url,
                                           const ConnectionOptions& connection) {
    // With -J yt-dlp prints JSON and downloads nothing; --ignore-config keeps the user's own
    // settings from changing that output. Each value is a separate argument, so none needs
    // quoting.
    std::vector<std::string> args = {
        program, "-J", "--no-playlist", "--ignore-config", "--no-cache-dir", "--no-warnings"};
    if (!connection.userAgent.empty())
        args.insert(args.end(), {"--user-agent", connection.userAgent});
    if (!connection.referrer.empty())
        args.insert(args.end(), {"--referer", connection.referrer});
    if (!connection.cookies.empty()) {
        // Cookies that do not make a valid header line are left out, and the page is asked without
        // them.
        if (auto line = requestHeaderLine("Cookie", connection.cookies))
            args.insert(args.end(), {"--add-header", *line});
    }
    for (const std::string& line : connection.headers)
        args.insert(args.end(), {"--add-header", line});
    // For a kind other than Url and Direct no option is added, which leaves the choice of proxy to
    // yt-dlp.
    if (connection.proxy.kind == ProxySetting::Kind::Url)
        args.insert(args.end(), {"--proxy", connection.proxy.url});
    else if (connection.proxy.kind == ProxySetting::Kind::Direct)
        args.insert(args.end(), {"--proxy", ""});
    if (connection.ignoreTls)
        args.push_back("--no-check-certificates");
    // The link is never taken for an option.
    args.insert(args.end(), {"--", url});
    return args;
}

// ---- the page job ---------------------------------------------------------------------------

MediaPageJob::MediaPageJob(MediaPageSpec spec, TransferCallbacks callbacks, JobHooks hooks)
    : spec_(std::move(spec)), callbacks_(std::move(callbacks)), hooks_(std::move(hooks)) {}

// The thread works on the members through `this`, so it must have ended before they go; destroying
// a std::thread that is still joinable would terminate the program.
MediaPageJob::~MediaPageJob() {
    requestStop();
    join();
}

// `ended` is called on the job's own thread as its last act, so the callback must not join or
// destroy the job there: the thread would wait for itself.
void MediaPageJob::start() {
    thread_ = std::thread([this] {
        TransferEnd end = execute();
        callbacks_.ended(std::move(end));
    });
}

void MediaPageJob::requestStop() {
    // The flag is set without the mutex, so the empty lock is needed: it waits until the job has
    // either not yet tested its condition or is asleep. Without it the notification could fall
    // between test and sleep, and the stop would go unnoticed until the prompt timed out.
    stop_ = true;
    { std::lock_guard lock(mutex_); }
    wake_.notify_all();
}

void MediaPageJob::join() {
    // Not joinable when never started or already joined, so the destructor can call this again
    // after an explicit join.
    if (thread_.joinable())
        thread_.join();
}

// Gives fixed values and reads no member, so it needs no lock.
JobSnapshot MediaPageJob::snapshot() const {
    return JobSnapshot{true, {}, 0, -1};
}

bool MediaPageJob::answer(int64_t index) {
    {
        std::lock_guard lock(mutex_);
        // Answers count only while a question is open; before it, or after the wait has ended, the
        // caller gets false. A second answer that arrives before the job wakes replaces the first.
        if (!waiting_)
            return false;
        answer_ = index;
    }
    wake_.notify_all();
    return true;
}

// Ends as Stopped or as Handover, never with a failure of its own: trouble with yt-dlp becomes a
// plain download.
TransferEnd MediaPageJob::execute() {
    TransferEnd end;
    // The task's saved state is not rewritten on this path; only the kind of the next job is set.
    auto handBack = [&](const QString& why) {
        if (hooks_.log)
            hooks_.log(why + QStringLiteral("; downloading the link as a file"));
        end.outcome = TransferEnd::Outcome::Handover;
        end.handoverKind = job_kind::kPlain;
        return end;
    };
    const ProgramResult r =
        runProgram(resolverArguments(spec_.program, spec_.url, spec_.connection), {},
                   kResolverTimeLimit, ProgramLimits{kMaxResolverOutput, true, &stop_});
    // Tested first, because a program ended by the stop would otherwise look like one that failed,
    // and the link would be downloaded as a file.
    if (stop_ || r.canceled) {
        end.outcome = TransferEnd::Outcome::Stopped;
        return end;
    }
    if (!r.started)
        return handBack(QStringLiteral("yt-dlp could not be started"));
    if (r.timedOut)
        return handBack(QStringLiteral("yt-dlp took longer than 60 seconds"));
    if (r.overflowed)
        return handBack(QStringLiteral("yt-dlp's answer is larger than 16 MiB"));
    if (r.exitCode != 0)
        return handBack(QStringLiteral("yt-dlp found no media on the page"));
    std::string error;
    const auto page = parseResolverJson(r.output, &error);
    if (!page)
        return handBack(QString::fromStdString(error));

    bindings::ResolveVariantSelectionRequest request;
    request.defaultIndex = 0;
    // The option's index is its position in the page's formats, so the answer can be used directly
    // to look up the format.
    for (size_t i = 0; i < page->formats.size(); ++i) {
        const MediaFormat& f = page->formats[i];
        request.options.append(bindings::ResolveVariantOption{
            static_cast<qint64>(i), f.label, f.detail, f.bandwidth, f.width, f.height, f.size});
    }
    std::optional<int64_t> chosen = heldAnswer(spec_.state);
    // One variant leaves nothing to choose.
    if (page->formats.size() == 1)
        chosen = 0;
    if (!chosen) {
        // Saved before the question goes out, so the mark is already stored while the user is
        // still deciding.
        spec_.state["asked"] = true;
        if (hooks_.saveState)
            hooks_.saveState(spec_.state);
        {
            std::lock_guard lock(mutex_);
            // Opened before the question is sent, or a quick answer would be refused. The lock is
            // released before the callback, because answer() takes the same mutex.
            waiting_ = true;
            answer_.reset();
        }
        if (hooks_.askVariant)
            hooks_.askVariant(request);
        std::unique_lock lock(mutex_);
        // The condition is tested before sleeping, so an answer or stop that came in the meantime
        // returns at once.
        wake_.wait_for(lock, spec_.promptTimeout, [this] { return stop_ || answer_.has_value(); });
        // The wait returns with the mutex held, so closing the question and taking the answer are
        // one step: an answer that was accepted is also read.
        waiting_ = false;
        chosen = answer_;
    }
    // Unanswered, or the prompt closed without a choice: the task waits paused and asks again
    // when resumed.
    if (!chosen || *chosen == -1) {
        if (!stop_ && hooks_.log) {
            hooks_.log(chosen ? QStringLiteral("the variant question was closed; the task waits "
                                               "paused and asks again when resumed")
                              : QStringLiteral("no variant was chosen; the task waits paused and "
                                               "asks again when resumed"));
        }
        end.outcome = TransferEnd::Outcome::Stopped;
        return end;
    }
    // An index kept from an earlier run may not fit what the page offers now: with 3 formats, 5
    // falls back to 0.
    if (*chosen < 0 || *chosen >= static_cast<int64_t>(page->formats.size()))
        chosen = request.defaultIndex;
    const MediaFormat& f = page->formats[static_cast<size_t>(*chosen)];

    // Built from scratch, so keys of the page job such as "asked" do not reach the next one. The
    // old state must stay in place until the audio link has been read from it below.
    Json state = Json::object();
    state["kind"] = f.hls ? job_kind::kHls : job_kind::kFile;
    state["origin"] = job_kind::kPage;
    // The link's key depends on the kind: "playlist" for an HLS job, "url" for a file.
    state[f.hls ? "playlist" : "url"] = f.url;
    state["headers"] = f.headers;
    if (f.bandwidth > 0)
        state["bandwidth"] = f.bandwidth;
    // The video's own title goes first, then the page's. The cut to 150 is made before the
    // extension is added, so the extension is never lost.
    QString title = sanitizeFileName(f.title.isEmpty() ? page->title : f.title).left(150);
    if (title.isEmpty())
        title = QStringLiteral("media");
    state["fileName"] = (title + u'.' + QString::fromStdString(f.ext)).toStdString();
    // An audio link already in the task is used only when the chosen format brings none; it then
    // goes on without headers or extension.
    const QString requested = jsonString(spec_.state, "audioUrl");
    if (!f.audioUrl.empty()) {
        state["audioUrl"] = f.audioUrl;
        state["audioHeaders"] = f.audioHeaders;
        state["audioExt"] = f.audioExt;
    } else if (!requested.isEmpty()) {
        state["audioUrl"] = requested.toStdString();
    }
    // Replaced and saved before the handover is returned, so the state is in place when the next
    // job is named.
    spec_.state = std::move(state);
    if (hooks_.saveState)
        hooks_.saveState(spec_.state);
    end.outcome = TransferEnd::Outcome::Handover;
    end.handoverKind = f.hls ? job_kind::kHls : job_kind::kFile;
    return end;
}

// ---- the audio track ------------------------------------------------------------------------

AudioTrackResult addAudioTrack(const AudioTrack& track, const std::atomic<bool>& stop) {
    // Blocks until the audio is merged, kept beside the video, or given up with an error. The
    // temporary audio file does not outlast the call.
    AudioTrackResult result;
    // Without a given extension the link's last segment supplies it: "sound.M4A" gives "m4a".
    QString ext =
        track.ext.isEmpty()
            ? QUrl(QString::fromStdString(track.url)).fileName().section(u'.', -1).toLower()
            : track.ext;
    // The extension becomes part of a file name, so one that is empty, too long or not acceptable
    // is replaced by "audio".
    if (ext.isEmpty() || ext.size() > 8 || !isAcceptableFileName(ext))
        ext = QStringLiteral("audio");
    const std::string audioPath = track.videoPath + ".audio";
    // Truncated on opening, so what an earlier attempt left behind does not mix with the new data.
    const int fd = ::open(audioPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        result.error = std::string("Cannot create the audio file: ") + std::strerror(errno);
        return result;
    }
    CURL* curl = curl_easy_init();
    CurlHeaderList headers;
    applyConnectionOptions(curl, track.connection, headers);
    // Curl keeps only the address of this variable, so it must live until the transfer is over, as
    // must the error buffer.
    int out = fd;
    char errbuf[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(curl, CURLOPT_URL, track.url.c_str());
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errbuf);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &writeToFd);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &out);
    // Curl leaves the progress callback off by default; without this line a stop would not be
    // noticed during the download.
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &abortWhen);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, const_cast<std::atomic<bool>*>(&stop));
    const CURLcode code = curl_easy_perform(curl);
    // Read before the cleanup, which frees the handle and the status with it.
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    curl_easy_cleanup(curl);
    ::close(fd);
    // A server's error page can arrive with CURLE_OK, so the status is checked too. A stop also
    // ends here, as a transfer aborted by the callback.
    if (code != CURLE_OK || status >= 400) {
        ::unlink(audioPath.c_str());
        result.error = "Cannot fetch the audio track: " +
                       (code != CURLE_OK ? curlErrorText(code, errbuf) : httpErrorText(status));
        return result;
    }

    const char* container = containerFor(track.videoName);
    if (!track.ffmpeg.empty() && container) {
        // Merged into a second file that replaces the video only once complete, so a failed or
        // stopped ffmpeg leaves the downloaded video as it was.
        const std::string merged = track.videoPath + ".merge";
        // The tracks are copied, not encoded again. The "?" lets the run go on without a video
        // track, while a missing audio track makes it fail. The container is named because ffmpeg
        // cannot tell it from ".merge".
        const ProgramResult r =
            runProgram({track.ffmpeg, "-nostdin", "-hide_banner", "-loglevel", "error", "-y", "-i",
                        track.videoPath, "-i", audioPath, "-map", "0:v:0?", "-map", "1:a:0", "-c",
                        "copy", "-f", container, merged},
                       {}, std::chrono::hours(2), ProgramLimits{64 * 1024, false, &stop});
        struct stat st {};
        // The exit code alone is not enough: the output must exist, hold data and take the video's
        // place before the audio file is given up.
        if (r.exitCode == 0 && ::stat(merged.c_str(), &st) == 0 && st.st_size > 0 &&
            ::rename(merged.c_str(), track.videoPath.c_str()) == 0) {
            ::unlink(audioPath.c_str());
            result.merged = true;
            result.log = QStringLiteral("the audio track was merged into the video");
            return result;
        }
        ::unlink(merged.c_str());
        result.log = QStringLiteral(
            "ffmpeg could not merge the audio track; it is kept beside "
            "the video");
    } else {
        result.log = QStringLiteral(
            "ffmpeg is not installed; the audio track is kept beside the "
            "video");
    }
    // For the video "clip.mp4" and the extension "m4a" the wanted name is "clip.audio.m4a".
    const QString stem = withExtension(track.videoName, QString());
    const QString wanted = stem + QStringLiteral(".audio.") + ext;
    // Another file can take the name between the check and the move. The move then fails with
    // EEXIST instead of replacing it, and a new name is tried, up to five times.
    for (int attempt = 0; attempt < 5; ++attempt) {
        const QString name = uniqueFileName(wanted, [&](const QString& candidate) {
            return QFileInfo::exists(joinPath(track.saveDir, candidate));
        });
        if (moveWithoutReplacing(QString::fromStdString(audioPath),
                                 joinPath(track.saveDir, name))) {
            result.keptAs = name;
            return result;
        }
        // Any other error would come back under another name too, so the loop gives up.
        if (errno != EEXIST)
            break;
    }
    ::unlink(audioPath.c_str());
    result.error = std::string("Cannot move the audio track into place: ") + std::strerror(errno);
    return result;
}

}  // namespace velmora::engine
