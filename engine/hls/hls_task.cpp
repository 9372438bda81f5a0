/*
 * Records an HLS stream into a part file and turns that into the finished file. run() is the job's
 * thread: execute() has choosePlaylist() settle on a media playlist, download() turn its segments
 * into one flat plan, fetch them in parallel and write them in plan order, and remux() convert or
 * decrypt the result. That thread alone touches the tracks, the plan and the saved state while two
 * helper threads write segments and sync files; mutex_ guards the counters that snapshot() shows
 * to other threads. A resume rests on the saved state, which claims bytes only after they were
 * synced, so the order is write, drain, sync, save.
 */
#include "hls/hls_task.h"

#include "bindings/engine_errors.h"
#include "file_names.h"
#include "http/curl_util.h"
#include "system/process.h"

#include <QFileInfo>
#include <QUrl>

#include <openssl/evp.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <deque>
#include <filesystem>
#include <memory>
#include <optional>

namespace velmora::engine {

namespace {

using Clock = std::chrono::steady_clock;

// Each checkpoint makes the download loop wait for the writer, so a shorter interval costs
// throughput, while a longer one means more segments to fetch again after a crash.
constexpr auto kCheckpointInterval = std::chrono::seconds(2);
// A segment is held in memory until it is its turn to be written; one larger than this is not
// a stream segment.
constexpr size_t kMaxSegmentBytes = 512u * 1024 * 1024;
// Well above the 16 bytes a key has, so that a small wrong answer, such as an error page, reaches
// the length check in keyFor() and gets its own message.
constexpr size_t kMaxKeyBytes = 1024;
// Bounds a configured count as well as the automatic one. The window in download() is twice the
// connections, so this also limits how many segments can wait in memory.
constexpr int kMaxConnections = 32;
constexpr auto kRemuxTimeLimit = std::chrono::hours(2);

// The answers that may differ on a second try: a request timeout, too many requests, and errors on
// the server's side. A 403 or 404 would only come again, so it ends the attempt at once.
bool retryableStatus(long status) {
    return status == 408 || status == 429 || status >= 500;
}

bool endsWithIgnoringCase(const QString& text, const char* suffix) {
    return text.endsWith(QLatin1StringView(suffix), Qt::CaseInsensitive);
}

// The playlist's headers from the page it was found on, as request lines.
std::vector<std::string> stateHeaders(const Json& state) {
    std::vector<std::string> lines;
    const auto it = state.find("headers");
    if (it == state.end() || !it->is_array())
        return lines;
    for (const Json& line : *it) {
        if (!line.is_string())
            continue;
        const std::string text = line.get<std::string>();
        // A line break inside an entry would split it into several header lines of the request,
        // and an entry without a colon is no header. Such entries are left out and the others are
        // still sent.
        if (text.find_first_of("\r\n") == std::string::npos && text.find(':') != std::string::npos)
            lines.push_back(text);
    }
    return lines;
}

// AES-128-CBC with the padding OpenSSL removes by default. `key` must hold 16 bytes, which
// keyFor() has checked, since the cipher reads that many from the pointer whatever the string's
// size. `data` is replaced only on success; the return value is the error text, or nothing when it
// worked.
std::optional<std::string> decrypt(const std::string& key, const std::array<uint8_t, 16>& iv,
                                   std::string& data) {
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(),
                                                                        &EVP_CIPHER_CTX_free);
    if (!ctx)
        return "Out of memory";
    // Padded CBC output is at least one block and a whole number of blocks, so an empty or cut-off
    // segment is refused before any decryption.
    if (data.size() % 16 != 0 || data.empty() ||
        EVP_DecryptInit_ex(ctx.get(), EVP_aes_128_cbc(), nullptr,
                           reinterpret_cast<const unsigned char*>(key.data()), iv.data()) != 1) {
        return "The stream could not be decrypted";
    }
    // The update call may write up to one block more than it is given, hence the spare 16 bytes.
    // For 32 bytes in, it gives 16 and holds the last block back; the final call then strips the
    // padding, so with 5 bytes of padding n is 16, tail is 11 and the result 27 bytes.
    std::string out(data.size() + 16, '\0');
    int n = 0;
    int tail = 0;
    auto* dst = reinterpret_cast<unsigned char*>(out.data());
    if (EVP_DecryptUpdate(ctx.get(), dst, &n, reinterpret_cast<const unsigned char*>(data.data()),
                          static_cast<int>(data.size())) != 1 ||
        EVP_DecryptFinal_ex(ctx.get(), dst + n, &tail) != 1) {
        return "The stream could not be decrypted (a wrong key?)";
    }
    out.resize(static_cast<size_t>(n + tail));
    data = std::move(out);
    return std::nullopt;
}

}  // namespace

// One request and the bytes received for it. The curl handle keeps raw pointers to this object for
// its callback, its private data and its error buffer, so it lives behind a unique_ptr and must
// not move while the handle exists.
struct HlsJob::Fetch {
    HlsJob* owner = nullptr;
    size_t item = 0;
    CURL* easy = nullptr;
    CurlHeaderList headers;
    std::string body;
    char errbuf[CURL_ERROR_SIZE] = {};
    bool paused = false;
    bool tooLarge = false;

    // The handle goes first: members are destroyed after this body, so the header list and error
    // buffer it points to are still there during the cleanup.
    ~Fetch() {
        if (easy)
            curl_easy_cleanup(easy);
    }

    // Runs on the job's thread, from within curl_multi_perform() or curl_easy_pause(). Returning n
    // accepts the data and returning 0 makes curl end the transfer with a write error. Returning
    // the pause code leaves the data with curl, which delivers it again after the unpause, so
    // nothing may be appended or counted before the limiters agree.
    static size_t onData(char* data, size_t size, size_t count, void* user) {
        auto* f = static_cast<Fetch*>(user);
        HlsJob& job = *f->owner;
        const size_t n = size * count;
        if (job.stop_)
            return 0;
        if (!takeFromAll(job.spec_.transfer.limiters, static_cast<int64_t>(n))) {
            f->paused = true;
            return CURL_WRITEFUNC_PAUSE;
        }
        if (f->body.empty()) {
            // Growing a segment's buffer step by step would copy it several times over.
            curl_off_t length = -1;
            // The length stays at -1 when the server named none. A claimed length above the
            // segment limit is not reserved, so a header alone cannot make the job ask for that
            // much memory.
            curl_easy_getinfo(f->easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
            if (length > 0 && static_cast<size_t>(length) <= kMaxSegmentBytes)
                f->body.reserve(static_cast<size_t>(length));
        }
        // Checked before the append, so the buffer never passes the limit. The flag tells this
        // abort apart from a network error: download() does not fetch such a segment again.
        if (f->body.size() + n > kMaxSegmentBytes) {
            f->tooLarge = true;
            return 0;
        }
        f->body.append(data, n);
        std::lock_guard lock(job.mutex_);
        // Counts bytes that are received but not yet handed to the writer. Whatever is added here
        // has to leave again in download(), either when the item is written or when its data is
        // thrown away, or the progress shown would drift.
        job.inFlight_ += static_cast<int64_t>(n);
        return n;
    }
};

// The page's headers join the connection's own, so both fetchText() and the segment requests in
// download() send them, as both use this connection.
HlsJob::HlsJob(HlsJobSpec spec, TransferCallbacks callbacks, JobHooks hooks)
    : spec_(std::move(spec)), callbacks_(std::move(callbacks)), hooks_(std::move(hooks)) {
    for (std::string& line : stateHeaders(spec_.state))
        spec_.transfer.connection.headers.push_back(std::move(line));
}

// The thread uses this object's members until it ends, so the destructor stops it and waits. Since
// the ended callback runs on that thread, the object must not be destroyed from within it.
HlsJob::~HlsJob() {
    requestStop();
    join();
}

// To be called once: assigning to a thread object that is still joinable terminates the program.
void HlsJob::start() {
    thread_ = std::thread([this] { run(); });
}

void HlsJob::join() {
    if (thread_.joinable())
        thread_.join();
}

void HlsJob::requestStop() {
    // The flag is set before the empty lock is taken. A waiter in waitForAnswer() that had just
    // found the flag unset is then either asleep or checks again; without the lock the
    // notification could fall between its check and its sleep and be lost.
    stop_ = true;
    { std::lock_guard lock(answerMutex_); }
    answerWake_.notify_all();
    // The pointer is set only while download() has a multi handle. The wakeup ends a running poll
    // at once, so a stop does not wait out the poll's timeout.
    if (void* multi = multi_.load())
        curl_multi_wakeup(static_cast<CURLM*>(multi));
}

// Shows the job as a single segment from byte 0. An estimate that proves too low grows with the
// data: with an estimate of 1000, 900 written and 200 in flight, the total is 1100 and the segment
// ends at 1099. Without an estimate both are -1.
JobSnapshot HlsJob::snapshot() const {
    JobSnapshot snap;
    snap.probing = probing_;
    std::lock_guard lock(mutex_);
    const int64_t have = written_ + inFlight_;
    snap.total = estimate_ > 0 ? std::max(estimate_, have) : -1;
    snap.segments.push_back({0, snap.total > 0 ? snap.total - 1 : -1, have});
    snap.activeConnections = active_;
    snap.recordedSecs = recordedShown_;
    return snap;
}

// Takes an answer only while waitForAnswer() is waiting and returns false otherwise, so the caller
// learns that it was not used. The index is not checked here; choosePlaylist() replaces one
// outside the list.
bool HlsJob::answer(int64_t index) {
    {
        std::lock_guard lock(answerMutex_);
        if (!waiting_)
            return false;
        answer_ = index;
    }
    answerWake_.notify_all();
    return true;
}

// One entry for each variant and audio pair. A variant whose group holds renditions 2 and 3, with
// 3 the default, gives {0, 3} and {0, 2}; one without separate audio gives {1, -1}. The position
// in this list is the index shown to the user and returned as the answer, so qualityOptions(),
// bestChoice() and choosePlaylist() must all see the same order.
std::vector<HlsJob::Choice> HlsJob::choices(const hls::MasterPlaylist& master) {
    std::vector<Choice> out;
    for (size_t i = 0; i < master.variants.size(); ++i) {
        std::vector<size_t> audio =
            master.group(hls::Rendition::Type::Audio, master.variants[i].audioGroup);
        if (audio.empty()) {
            out.push_back({i, -1});
            continue;
        }
        // Default renditions come first and the rest keep playlist order. bestChoice() takes the
        // first entry among equal bandwidths, so this is what makes it pick the default audio.
        std::stable_partition(audio.begin(), audio.end(),
                              [&](size_t r) { return master.renditions[r].isDefault; });
        for (size_t r : audio)
            out.push_back({i, static_cast<int>(r)});
    }
    return out;
}

bindings::HlsQualityOptions HlsJob::qualityOptions(const hls::MasterPlaylist& master) {
    bindings::HlsQualityOptions options;
    const std::vector<Choice> all = choices(master);
    for (size_t i = 0; i < all.size(); ++i) {
        const hls::Variant& v = master.variants[all[i].variant];
        bindings::HlsQualityOption option{static_cast<qint64>(i), v.bandwidth, v.width, v.height};
        // The audio is named only where there is a choice of it.
        if (all[i].audio >= 0 &&
            master.group(hls::Rendition::Type::Audio, v.audioGroup).size() > 1) {
            const hls::Rendition& r = master.renditions[static_cast<size_t>(all[i].audio)];
            QString name = QString::fromStdString(r.name);
            const QString language = QString::fromStdString(r.language);
            // "English" with language "en" becomes "English (en)"; a missing name falls back to
            // the language, and a language equal to the name is not repeated.
            if (name.isEmpty())
                name = language;
            else if (!language.isEmpty() && language != name)
                name += QStringLiteral(" (%1)").arg(language);
            option.audio = name;
        }
        options.options.append(option);
    }
    return options;
}

// The first entry with the highest bandwidth. Every variant gives at least one choice, so the
// result is a valid index as long as the master playlist has a variant, which choosePlaylist()
// checks beforehand.
size_t HlsJob::bestChoice(const hls::MasterPlaylist& master) {
    const std::vector<Choice> all = choices(master);
    size_t best = 0;
    for (size_t i = 1; i < all.size(); ++i) {
        if (master.variants[all[i].variant].bandwidth >
            master.variants[all[best].variant].bandwidth)
            best = i;
    }
    return best;
}

namespace {

// Bounds the subtitle tracks choosePlaylist() takes and the files removeTrackFiles() looks for,
// ".sub0" to ".sub15". The two have to agree, or files of higher tracks would stay behind.
constexpr size_t kMaxSubtitleTracks = 16;

std::string subtitleSuffix(size_t n) {
    return ".sub" + std::to_string(n);
}

}  // namespace

// The names are the ones openTrackFiles() makes. All possible ones are tried, since the number of
// tracks is not known here, and unlinking a missing file merely fails.
void HlsJob::removeTrackFiles(const std::string& partPath) {
    // With an empty path the names below would be bare suffixes in the working directory.
    if (partPath.empty())
        return;
    ::unlink((partPath + ".audio").c_str());
    for (size_t i = 0; i < kMaxSubtitleTracks; ++i)
        ::unlink((partPath + subtitleSuffix(i)).c_str());
}

void HlsJob::log(const QString& line) {
    if (hooks_.log)
        hooks_.log(line);
}

// The body of the job's thread and the one place that reports its end. The files are closed and
// the scratch files removed before the ended callback, so its receiver finds the files in their
// final state.
void HlsJob::run() {
    TransferEnd end = execute();
    for (Track& track : tracks_) {
        // The main track shares its descriptor with fd_, which is closed once, below. Closing it
        // here too could hit a descriptor that another thread has opened in between.
        if (track.fd < 0 || track.fd == fd_)
            continue;
        if (end.outcome != TransferEnd::Outcome::Completed)
            ::fdatasync(track.fd);
        ::close(track.fd);
        track.fd = -1;
    }
    if (fd_ >= 0) {
        // Only a job that did not complete needs its bytes on disk now, since a resume builds on
        // them.
        if (end.outcome != TransferEnd::Outcome::Completed)
            ::fdatasync(fd_);
        ::close(fd_);
        fd_ = -1;
    }
    // Keys and local playlists that samplePlaylist() wrote for ffmpeg. They go on every outcome,
    // so no key is left beside the download.
    for (const std::string& path : scratch_)
        ::unlink(path.c_str());
    {
        std::lock_guard lock(mutex_);
        // A completed job has a definite end: 1000 bytes give the segment 0 to 999 and a total of
        // 1000, with written_ taken from the finished file by remux(). Otherwise the end stays
        // open at -1 and the total is the estimate.
        end.segments = {{0, -1, written_}};
        if (end.outcome == TransferEnd::Outcome::Completed) {
            end.segments.front().end = written_ - 1;
            end.total = written_;
        } else {
            end.total = estimate_;
        }
    }
    callbacks_.ended(std::move(end));
}

void HlsJob::saveState() {
    if (hooks_.saveState)
        hooks_.saveState(spec_.state);
}

// Returns false on a timeout as well as on a stop, so the caller has to look at stop_ to tell them
// apart. Clearing answer_ under the lock that sets waiting_ keeps an answer to an earlier question
// from being taken for this one.
bool HlsJob::waitForAnswer(int64_t* index) {
    std::unique_lock lock(answerMutex_);
    waiting_ = true;
    answer_.reset();
    const bool got = answerWake_.wait_for(lock, spec_.promptTimeout,
                                          [this] { return stop_ || answer_.has_value(); });
    waiting_ = false;
    if (!got || stop_ || !answer_)
        return false;
    *index = *answer_;
    return true;
}

// The returned url is the one after redirects, which relative links in the text must be resolved
// against. The first try is not counted as a retry: with maxRetries at 3 there are up to four
// requests. A stop returns nothing as well, so callers check stop_ before they use the error.
std::optional<HlsJob::Fetched> HlsJob::fetchText(const std::string& url, size_t maxBytes,
                                                 std::string* error) {
    const TransferSpec& t = spec_.transfer;
    for (int attempt = 0;; ++attempt) {
        FetchRequest request;
        request.url = url;
        request.connection = t.connection;
        request.timeoutSecs = 120;
        request.maxBytes = maxBytes;
        const FetchResult result = fetch(request, &stop_);
        if (stop_)
            return std::nullopt;
        if (result.ok())
            return Fetched{result.body, result.effectiveUrl};
        *error = result.failureText();
        // An HTTP answer is judged by its status and a failed transport is tried again. The
        // exception is an answer over the size limit, which is recognised by its text: this string
        // must match the one that fetch() sets.
        const bool retry = result.transportOk ? retryableStatus(result.status)
                                              : result.error != "The answer is too large";
        if (!retry || attempt >= t.maxRetries)
            return std::nullopt;
        // Waits in steps of 100 ms, so a 5 second delay is 50 steps and a stop is noticed within
        // one of them.
        for (int waited = 0; waited < t.retryDelaySecs * 10 && !stop_; ++waited)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

// A stop often shows up as a failed step, so stop_ is looked at before a failure is reported. The
// steps depend on each other: choosePlaylist() fills the tracks that download() opens, and remux()
// needs the files with all writes done.
TransferEnd HlsJob::execute() {
    TransferEnd end;
    auto fail = [&](std::string error) {
        end.outcome = TransferEnd::Outcome::Failed;
        end.error = std::move(error);
        return end;
    };
    auto stopped = [&] {
        end.outcome = TransferEnd::Outcome::Stopped;
        return end;
    };

    // A playlist link kept in the state takes precedence over the task's own link.
    const std::string first = jsonString(spec_.state, "playlist").isEmpty()
                                  ? spec_.transfer.url
                                  : jsonString(spec_.state, "playlist").toStdString();
    std::string error;
    const auto fetched = fetchText(first, hls::kMaxPlaylistBytes, &error);
    if (!fetched)
        return stop_ ? stopped() : fail("Cannot read the playlist: " + error);
    if (!hls::looksLikePlaylist(fetched->text)) {
        // Only a link that was taken for a playlist by its name or type goes back; one chosen on a
        // page has to be one.
        if (jsonString(spec_.state, "origin").isEmpty()) {
            log(QStringLiteral("the link is not an HLS playlist; downloading it as a file"));
            end.outcome = TransferEnd::Outcome::Handover;
            end.handoverKind = job_kind::kPlain;
            return end;
        }
        return fail("The stream's link does not lead to an HLS playlist");
    }
    const auto media = choosePlaylist(*fetched, end);
    if (!media)
        return end;
    probing_ = false;
    if (auto failure = download(*media))
        return stop_ ? stopped() : fail(*failure);
    // A live recording the user stops is finished, not paused: what it holds is the recording.
    if (stop_ && (!live_ || tracks_.empty() || tracks_[0].written == 0))
        return stopped();
    if (auto failure = remux())
        return stop_ && !live_ ? stopped() : fail(*failure);
    end.outcome = TransferEnd::Outcome::Completed;
    return end;
}

// The media playlist to download: the one given, or the variant of a master playlist that was
// chosen earlier, is the only one, or the user chooses now. The chosen variant's separate audio
// and its subtitles become tracks of their own. Nothing with `end` set otherwise.
std::optional<hls::MediaPlaylist> HlsJob::choosePlaylist(const Fetched& first, TransferEnd& end) {
    // A failure that coincides with a stop is reported as a stop, as an interrupted fetch looks
    // like a failed one here.
    auto fail = [&](std::string error) -> std::optional<hls::MediaPlaylist> {
        end.outcome = stop_ ? TransferEnd::Outcome::Stopped : TransferEnd::Outcome::Failed;
        end.error = std::move(error);
        return std::nullopt;
    };
    // Track 0 is the stream itself throughout this code: it shares fd_, its bytes are saved apart
    // from the others', and an index of 0 means "no separate audio" in remux().
    tracks_.assign(1, Track{});
    tracks_[0].playlist = first.url;
    hls::ParseResult parsed = hls::parsePlaylist(first.text, first.url);
    if (!parsed.playlist)
        return fail(parsed.error);
    if (parsed.playlist->master) {
        const hls::MasterPlaylist& master = parsed.playlist->masterPlaylist;
        if (master.variants.empty())
            return fail("The stream offers no quality to choose from");
        const std::vector<Choice> all = choices(master);
        // The choice is kept as the variant's link and not as its index, so a resumed task returns
        // to the same quality even if the master playlist lists its variants in another order now.
        // With a link saved, nothing is asked.
        std::string chosen = jsonString(spec_.state, "variant").toStdString();
        if (chosen.empty()) {
            std::optional<int64_t> index;
            if (all.size() == 1) {
                index = 0;
            } else if (auto held = heldAnswer(spec_.state)) {
                index = *held;
            } else {
                if (hooks_.askQuality) {
                    bindings::HlsQualityOptions options = qualityOptions(master);
                    // Saved before the question goes out, so the stored state shows that one is
                    // open; the key is erased again once a quality is chosen.
                    spec_.state["asked"] = true;
                    saveState();
                    hooks_.askQuality(std::move(options));
                }
                int64_t answered = 0;
                if (!waitForAnswer(&answered)) {
                    if (!stop_)
                        log(
                            QStringLiteral("no quality was chosen; the task waits paused and asks "
                                           "again when resumed"));
                    end.outcome = TransferEnd::Outcome::Stopped;
                    return std::nullopt;
                }
                index = answered;
            }
            // An answer outside the list, such as -1 or 7 of five choices, stands for the highest
            // bandwidth.
            if (*index < 0 || *index >= static_cast<int64_t>(all.size()))
                index = static_cast<int64_t>(bestChoice(master));
            const Choice& c = all[static_cast<size_t>(*index)];
            const hls::Variant& v = master.variants[c.variant];
            chosen = v.uri;
            spec_.state["variant"] = chosen;
            // download() estimates the size of the whole stream from this. It is saved because a
            // resumed task does not go through the choice again.
            spec_.state["bandwidth"] = v.bandwidth;
            if (c.audio >= 0) {
                const hls::Rendition& r = master.renditions[static_cast<size_t>(c.audio)];
                spec_.state["audio"] = r.uri;
            }
            // Subtitles are not part of the question: those of the variant's group are all taken,
            // up to the limit. They are stored with their names, as a resume reads them from the
            // state and not from the master playlist.
            Json subtitles = Json::array();
            for (size_t r : master.group(hls::Rendition::Type::Subtitles, v.subtitleGroup)) {
                if (subtitles.size() >= kMaxSubtitleTracks)
                    break;
                const hls::Rendition& sub = master.renditions[r];
                subtitles.push_back(
                    {{"uri", sub.uri}, {"language", sub.language}, {"name", sub.name}});
            }
            if (!subtitles.empty())
                spec_.state["subtitles"] = std::move(subtitles);
            spec_.state.erase("asked");
            spec_.state.erase("answer");
            saveState();
            log(QStringLiteral("quality chosen: %1 bit/s, %2x%3%4")
                    .arg(v.bandwidth)
                    .arg(v.width)
                    .arg(v.height)
                    .arg(c.audio >= 0
                             ? QStringLiteral(", audio ") +
                                   QString::fromStdString(master.renditions[size_t(c.audio)].name)
                             : QString()));
        }
        std::string error;
        const auto variant = fetchText(chosen, hls::kMaxPlaylistBytes, &error);
        if (!variant)
            return fail("Cannot read the chosen quality's playlist: " + error);
        tracks_[0].playlist = variant->url;
        // This replaces the master playlist that `master` refers to, so nothing may be read
        // through that reference from here on; `chosen` is a copy of its own.
        parsed = hls::parsePlaylist(variant->text, variant->url);
        if (!parsed.playlist)
            return fail(parsed.error);
        // Only one step is followed. A master playlist that leads to another one is refused, as
        // there is no second question to ask.
        if (parsed.playlist->master)
            return fail("The chosen quality is not a media playlist");
    }
    hls::MediaPlaylist media = std::move(parsed.playlist->mediaPlaylist);
    if (media.segments.empty())
        return fail("The playlist has no segments");
    if (auto error = checkKeys(media))
        return fail(*error);
    // Without an end mark the playlist can still grow, so it is recorded as a live stream: it
    // starts near the end, is reloaded, and counts as finished when the user stops it.
    live_ = !media.ended;
    tracks_[0].live = live_;
    tracks_[0].targetDuration = media.targetDuration;
    log(QStringLiteral("playlist loaded: %1 segments, %2 s%3")
            .arg(media.segments.size())
            .arg(media.totalDuration(), 0, 'f', 1)
            .arg(live_ ? QStringLiteral(", live") : QString()));

    // Read back from the state and not from the choice above, so a new task and a resumed one
    // build the same tracks in the same order: main, audio, subtitles. The track files and the
    // saved byte counts go by that order.
    if (const QString audio = jsonString(spec_.state, "audio"); !audio.isEmpty()) {
        Track track;
        track.kind = Track::Kind::Audio;
        track.playlist = audio.toStdString();
        tracks_.push_back(std::move(track));
    }
    if (const auto it = spec_.state.find("subtitles"); it != spec_.state.end() && it->is_array()) {
        for (const Json& sub : *it) {
            if (!sub.is_object() || jsonString(sub, "uri").isEmpty())
                continue;
            Track track;
            track.kind = Track::Kind::Subtitle;
            track.playlist = jsonString(sub, "uri").toStdString();
            track.language = jsonString(sub, "language");
            track.name = jsonString(sub, "name");
            tracks_.push_back(std::move(track));
        }
    }
    return media;
}

// A track's media playlist, its keys checked.
std::optional<hls::MediaPlaylist> HlsJob::loadTrack(Track& track, std::string* error) {
    const auto fetched = fetchText(track.playlist, hls::kMaxPlaylistBytes, error);
    if (!fetched)
        return std::nullopt;
    hls::ParseResult parsed = hls::parsePlaylist(fetched->text, fetched->url);
    if (!parsed.playlist || parsed.playlist->master) {
        *error = parsed.playlist ? "it is not a media playlist" : parsed.error;
        return std::nullopt;
    }
    if (auto failure = checkKeys(parsed.playlist->mediaPlaylist)) {
        *error = *failure;
        return std::nullopt;
    }
    // Refreshed with every load. When a reloaded playlist has gained its end mark, this turns the
    // track's live flag off, which is what lets the loop in download() come to an end.
    track.live = !parsed.playlist->mediaPlaylist.ended;
    track.targetDuration = parsed.playlist->mediaPlaylist.targetDuration;
    return std::move(parsed.playlist->mediaPlaylist);
}

// Before anything is fetched: every key method is one this engine or ffmpeg can decrypt.
std::optional<std::string> HlsJob::checkKeys(const hls::MediaPlaylist& media) {
    for (const hls::MediaSegment& s : media.segments) {
        if (s.key < 0)
            continue;
        const hls::Key& key = media.keys[static_cast<size_t>(s.key)];
        if (key.method == hls::Key::Method::Unsupported)
            return "The stream is encrypted with " + key.methodName.substr(0, 40) +
                   ", which neither this engine nor FFmpeg can decrypt";
        // SAMPLE-AES segments are stored still encrypted and decrypted in remux(), so without
        // ffmpeg the whole download would be for nothing.
        if (key.method == hls::Key::Method::SampleAes && spec_.ffmpeg.empty())
            return std::string(
                "The stream is encrypted with SAMPLE-AES, which needs FFmpeg to decrypt: install "
                "FFmpeg in the settings' components");
    }
    return std::nullopt;
}

// The items of `media`'s segments from position `from`, for `track`, appended to the plan.
void HlsJob::plan(size_t trackIndex, const hls::MediaPlaylist& media, size_t from) {
    Track& track = tracks_[trackIndex];
    // Starts at -1, so a plan that begins in the middle of a playlist still gets the section its
    // first segment needs. Segments with sections 0, 0, 1 become five items: section 0, two
    // segments, section 1, one segment.
    int lastInit = -1;
    for (size_t i = from; i < media.segments.size(); ++i) {
        const hls::MediaSegment& s = media.segments[i];
        auto keyed = [&](Item& item, int keyIndex, std::optional<std::array<uint8_t, 16>> iv) {
            if (keyIndex < 0)
                return;
            const hls::Key& key = media.keys[static_cast<size_t>(keyIndex)];
            item.method = key.method;
            item.keyUri = key.uri;
            // An IV written in the playlist wins; without one the segment's sequence number is
            // used, so number 5 gives fifteen zero bytes and a 5. An initialisation section
            // without an IV takes the number of the segment it precedes.
            item.iv = key.iv ? *key.iv : iv.value_or(hls::sequenceIv(s.sequence));
            // One such item marks the whole track. From then on the size of each item is recorded
            // and remux() passes the track to ffmpeg through a local playlist.
            if (key.method == hls::Key::Method::SampleAes)
                track.sampleAes = true;
        };
        if (s.init >= 0 && s.init != lastInit) {
            const hls::InitSection& init = media.inits[static_cast<size_t>(s.init)];
            Item item;
            item.uri = init.uri;
            item.range = init.range;
            item.track = trackIndex;
            item.init = true;
            keyed(item, init.key, std::nullopt);
            items_.push_back(std::move(item));
            lastInit = s.init;
        }
        Item item;
        item.uri = s.uri;
        item.range = s.range;
        item.track = trackIndex;
        item.duration = s.duration;
        keyed(item, s.key, hls::sequenceIv(s.sequence));
        items_.push_back(std::move(item));
        track.lastSequence = s.sequence;
        if (track.ext.empty()) {
            // Taking the path alone drops the query: "/a/seg1.AAC?x=1" gives ".aac". A missing,
            // long or unacceptable extension becomes ".ts". The first segment decides for the
            // track, and keepTracksBeside() uses the result to name a separate audio file.
            const QString path = QUrl(QString::fromStdString(s.uri)).path();
            const QString ext = path.section(u'.', -1).toLower();
            track.ext = path.contains(u'.') && ext.size() <= 5 && isAcceptableFileName(ext)
                            ? "." + ext.toStdString()
                            : std::string(".ts");
        }
    }
}

// Reloads the playlists of live tracks and plans the segments after the last one taken.
std::optional<std::string> HlsJob::reloadLive() {
    bool anyLive = false;
    for (size_t i = 0; i < tracks_.size(); ++i) {
        Track& track = tracks_[i];
        if (!track.live)
            continue;
        std::string error;
        const auto media = loadTrack(track, &error);
        if (!media) {
            // A stop is not an error: the loop in download() sees stop_ and ends by itself.
            if (stop_)
                return std::nullopt;
            return "Cannot reload the live playlist: " + error;
        }
        // The size of the list means "nothing new". With 12 as the last number taken and a
        // playlist of 10 to 14, the search stops at position 3, number 13. Looking for the first
        // greater number also works when 13 has already left the playlist: recording goes on with
        // the oldest one still listed.
        size_t from = media->segments.size();
        for (size_t k = 0; k < media->segments.size(); ++k) {
            if (media->segments[k].sequence > track.lastSequence) {
                from = k;
                break;
            }
        }
        plan(i, *media, from);
        anyLive = anyLive || track.live;
    }
    if (!anyLive) {
        log(QStringLiteral("the live stream ended"));
        // Once every track has its end mark this is a stream with a known end, and a later stop
        // pauses it instead of finishing it.
        live_ = false;
    }
    return std::nullopt;
}

std::optional<std::string> HlsJob::openPartFile(const std::string& defaultExt) {
    TransferSpec& t = spec_.transfer;
    const QString dir = QString::fromStdString(t.saveDir);
    if (!t.partPath.empty()) {
        // Opened without O_CREAT, so a missing file is noticed and replaced by a new one below.
        // Any other error ends the job, so that a file which exists but cannot be opened is not
        // silently abandoned.
        fd_ = ::open(t.partPath.c_str(), O_RDWR | O_CLOEXEC);
        if (fd_ < 0 && errno != ENOENT)
            return bindings::fileError("file_open", t.partPath, errno,
                                       "Cannot open " + t.partPath + ": " + std::strerror(errno));
    }
    if (fd_ < 0) {
        t.partPath.clear();
        QString name = QString::fromStdString(t.fileName);
        if (name.isEmpty()) {
            name = withExtension(fileNameFromUrl(QString::fromStdString(t.url)),
                                 QString::fromStdString(defaultExt));
        }
        t.fileName = name.toStdString();
        std::error_code ec;
        std::filesystem::create_directories(t.saveDir, ec);
        QString chosen;
        // The name that was free may differ from the one asked for, so the path kept for later
        // runs is built from `chosen`.
        fd_ = createFileExclusively(dir, name + QStringLiteral(".part"), &chosen);
        if (fd_ < 0)
            return bindings::fileError(
                "file_create", t.saveDir, errno,
                "Cannot create a file in " + t.saveDir + ": " + std::strerror(errno));
        t.partPath = joinPath(dir, chosen).toStdString();
    }
    if (callbacks_.probed) {
        ProbeResult result;
        {
            std::lock_guard lock(mutex_);
            result.total = estimate_;
        }
        result.effectiveUrl = t.url;
        result.fileName = t.fileName;
        result.partPath = t.partPath;
        // The task records the file before its first byte.
        if (!SaveReceipt::await(
                [&](std::function<void()> saved) { callbacks_.probed(result, std::move(saved)); },
                stop_)) {
            // With stop_ set, execute() reports a stop and this text is not used.
            return std::string("Stopped");
        }
    }
    return std::nullopt;
}

// The names follow the order of tracks_, so this runs after download() has removed the subtitle
// tracks it could not read. Existing files are opened without being emptied, because a resume
// needs their bytes; download() then cuts each one to its saved length.
std::optional<std::string> HlsJob::openTrackFiles() {
    tracks_[0].fd = fd_;
    tracks_[0].path = spec_.transfer.partPath;
    size_t subtitles = 0;
    for (size_t i = 1; i < tracks_.size(); ++i) {
        Track& track = tracks_[i];
        track.path = spec_.transfer.partPath + (track.kind == Track::Kind::Audio
                                                    ? std::string(".audio")
                                                    : subtitleSuffix(subtitles++));
        track.fd = ::open(track.path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        if (track.fd < 0)
            return bindings::fileError("file_create", spec_.transfer.saveDir, errno,
                                       "Cannot create " + track.path + ": " + std::strerror(errno));
    }
    return std::nullopt;
}

// Keys are cached by link, so a key shared by a thousand segments is fetched once. Only keys of
// exactly 16 bytes get in, which decrypt() relies on. The fetch blocks the calling thread, which
// is the download loop or remux().
std::optional<std::string> HlsJob::keyFor(const std::string& uri, std::string* key) {
    if (auto it = keys_.find(uri); it != keys_.end()) {
        *key = it->second;
        return std::nullopt;
    }
    std::string error;
    const auto fetched = fetchText(uri, kMaxKeyBytes, &error);
    if (!fetched)
        return "Cannot fetch the stream's key: " + error;
    if (fetched->text.size() != 16)
        return std::string("The stream's key is not 16 bytes long");
    keys_[uri] = fetched->text;
    *key = fetched->text;
    return std::nullopt;
}

// Syncs the track files and then saves a state their bytes vouch for, on a thread of its own:
// a sync waits for the disk, and the connections must not wait with it. Only the latest state
// waiting is saved; one still waiting when the download ends is dropped, as the download saves
// its own last state after this has gone.
class HlsJob::BackgroundCheckpoints {
public:
    BackgroundCheckpoints(HlsJob& job, std::vector<int> fds)
        : job_(job), fds_(std::move(fds)), thread_([this] { loop(); }) {}
    ~BackgroundCheckpoints() {
        {
            std::lock_guard lock(mutex_);
            quit_ = true;
        }
        wake_.notify_one();
        thread_.join();
    }
    BackgroundCheckpoints(const BackgroundCheckpoints&) = delete;
    BackgroundCheckpoints& operator=(const BackgroundCheckpoints&) = delete;

    // Returns without waiting for the disk. If one sync takes 5 seconds while states arrive every
    // 2, the states posted meanwhile replace each other and the newest is saved next.
    void post(Json state, int64_t written) {
        {
            std::lock_guard lock(mutex_);
            pending_ = Pending{std::move(state), written};
        }
        wake_.notify_one();
    }

private:
    struct Pending {
        Json state;
        int64_t written = 0;
    };
    void loop() {
        for (;;) {
            Pending next;
            {
                std::unique_lock lock(mutex_);
                wake_.wait(lock, [this] { return quit_ || pending_; });
                if (quit_)
                    return;
                next = std::move(*pending_);
                pending_.reset();
            }
            // The counts were taken before the sync, so every byte they cover is on disk after it.
            if (std::any_of(fds_.begin(), fds_.end(),
                            [](int fd) { return fd < 0 || ::fdatasync(fd) != 0; }))
                continue;
            // Reached only when all files were synced. After a failed sync this state is skipped
            // and the previous one stays, which claims fewer bytes but ones known to be on disk.
            job_.commit(std::move(next.state), next.written);
        }
    }

    HlsJob& job_;
    const std::vector<int> fds_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::optional<Pending> pending_;
    bool quit_ = false;
    // Declared last because the thread starts during construction and uses the members above at
    // once.
    std::thread thread_;
};

// Writes segments into their files on a thread of its own, in the order given, so that the
// connections go on receiving while the system copies the last segment into its file. The
// buffers of written segments come back for the next ones, so that their memory is not faulted
// in anew for every segment.
class HlsJob::Writer {
public:
    // Each write done wakes `multi`'s poll: a segment held back for the writer may go now.
    Writer(size_t spares, CURLM* multi)
        : spares_(spares), multi_(multi), thread_([this] { loop(); }) {}
    // Writes what is queued, then ends.
    ~Writer() {
        {
            std::lock_guard lock(mutex_);
            quit_ = true;
        }
        wake_.notify_all();
        thread_.join();
    }
    Writer(const Writer&) = delete;
    Writer& operator=(const Writer&) = delete;

    // The caller keeps the offsets, as the writer knows nothing of tracks. The queue has no limit
    // of its own: download() checks pending() before it adds more.
    void write(int fd, int64_t offset, std::string data) {
        {
            std::lock_guard lock(mutex_);
            queue_.push_back({fd, offset, std::move(data)});
        }
        wake_.notify_all();
    }
    // Segments queued or being written.
    size_t pending() {
        // The write under way has already left the queue, so it is counted through busy_.
        std::lock_guard lock(mutex_);
        return queue_.size() + (busy_ ? 1 : 0);
    }
    // Waits until everything queued is in its file; the error of the first write that failed,
    // 0 when none did.
    int drain() {
        std::unique_lock lock(mutex_);
        idle_.wait(lock, [this] { return queue_.empty() && !busy_; });
        return error_;
    }
    int error() {
        std::lock_guard lock(mutex_);
        return error_;
    }
    // The buffer of a written segment, or an empty one.
    std::string buffer() {
        std::lock_guard lock(mutex_);
        if (free_.empty())
            return {};
        std::string b = std::move(free_.back());
        free_.pop_back();
        return b;
    }

private:
    struct Pending {
        int fd;
        int64_t offset;
        std::string data;
    };
    void loop() {
        std::unique_lock lock(mutex_);
        for (;;) {
            wake_.wait(lock, [this] { return quit_ || !queue_.empty(); });
            // The wait ends with an empty queue only when quitting, so queued segments are written
            // even after quit_ was set.
            if (queue_.empty())
                return;
            Pending next = std::move(queue_.front());
            queue_.pop_front();
            busy_ = true;
            // After the first failure the remaining writes are skipped, as later segments behind a
            // gap are of no use. They still pass through the queue, so drain() returns instead of
            // waiting forever.
            const bool failed = error_ != 0;
            lock.unlock();
            int error = 0;
            if (!failed && !writeAt(next.fd, next.data.data(), next.data.size(), next.offset))
                error = errno != 0 ? errno : EIO;
            // Clearing keeps the string's capacity, which is the point of handing the buffer back.
            next.data.clear();
            lock.lock();
            busy_ = false;
            if (error != 0 && error_ == 0)
                error_ = error;
            // At most `spares_` buffers are kept; further ones are freed with the local variable.
            if (free_.size() < spares_)
                free_.push_back(std::move(next.data));
            if (queue_.empty())
                idle_.notify_all();
            curl_multi_wakeup(multi_);
        }
    }

    const size_t spares_;
    CURLM* const multi_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable idle_;
    std::deque<Pending> queue_;
    std::vector<std::string> free_;
    bool busy_ = false;
    bool quit_ = false;
    int error_ = 0;
    std::thread thread_;
};

// Must run on the job's thread with the writer drained: the tracks count bytes when they are
// queued, so otherwise the state would claim some that are not in the files yet. The main track is
// stored apart: tracks of 900, 80 and 5 bytes give "bytes" 900 and "trackBytes" [80, 5]. The copy
// returned is what a background save may use while the loop goes on changing the state.
Json HlsJob::checkpointState(size_t done, int64_t* written) {
    {
        std::lock_guard lock(mutex_);
        *written = written_;
    }
    Json trackBytes = Json::array();
    Json sizes = Json::array();
    for (size_t i = 0; i < tracks_.size(); ++i) {
        if (i > 0)
            trackBytes.push_back(tracks_[i].written);
        sizes.push_back(tracks_[i].sampleAes ? Json(tracks_[i].sizes) : Json::array());
    }
    spec_.state["done"] = static_cast<int64_t>(done);
    spec_.state["bytes"] = tracks_[0].written;
    spec_.state["trackBytes"] = std::move(trackBytes);
    spec_.state["sizes"] = std::move(sizes);
    spec_.state["items"] = static_cast<int64_t>(items_.size());
    if (live_) {
        spec_.state["live"] = true;
        spec_.state["recorded"] = recorded_;
    }
    return spec_.state;
}

// Called from two threads but not at the same time: checkpoint() runs before the background object
// is created and after it is gone.
void HlsJob::commit(Json state, int64_t written) {
    if (hooks_.saveState)
        hooks_.saveState(std::move(state));
    if (callbacks_.checkpoint)
        callbacks_.checkpoint({{0, -1, written}}, {});
}

// The same sync-then-save order on the calling thread, for the first and last states of a
// download. If a sync fails nothing is saved and the older state stays in force.
void HlsJob::checkpoint(size_t done) {
    for (const Track& track : tracks_) {
        if (track.fd < 0 || ::fdatasync(track.fd) != 0)
            return;
    }
    if (tracks_.empty())
        return;
    int64_t written = 0;
    Json state = checkpointState(done, &written);
    commit(std::move(state), written);
}

namespace {

// A live stream is taken up where a player starts: three segments before its end.
size_t liveEdge(const hls::MediaPlaylist& media) {
    // Ten segments start at position 7; a playlist of three or fewer starts at its beginning.
    return media.segments.size() > 3 ? media.segments.size() - 3 : 0;
}

// WebVTT segments each start with a header; the joined file keeps only the first one, and a
// blank line keeps the next segment's first cue apart from the last one before it.
void dropVttHeader(std::string& data) {
    // The byte-order mark has to go first, or the header behind it would not be found at position
    // 0.
    if (data.rfind("\xEF\xBB\xBF", 0) == 0)
        data.erase(0, 3);
    if (data.rfind("WEBVTT", 0) == 0) {
        // The header ends at the first blank line in either line-ending style. "WEBVTT" followed
        // by two LFs is found at 6 and 8 bytes are erased; with two CRLFs `end` becomes 6 + 2 and
        // 10 bytes go. Without a blank line there are no cues and everything is dropped.
        size_t end = data.find("\n\n");
        const size_t crlf = data.find("\r\n\r\n");
        if (crlf != std::string::npos && (end == std::string::npos || crlf < end))
            end = crlf + 2;
        data.erase(0, end == std::string::npos ? data.size() : end + 2);
    }
    data.insert(0, "\n");
}

}  // namespace

// Works in phases: plan the items, estimate the size, open the files, decide what a saved state
// allows to keep, run the transfer loop, then settle and save. Returns an error text; nothing is
// returned both when all is written and when the job was stopped, so the caller checks stop_.
std::optional<std::string> HlsJob::download(const hls::MediaPlaylist& media) {
    // The plan: each segment, preceded by its initialisation section whenever that changes; the
    // stream's first, then its audio, then its subtitles.
    items_.clear();
    plan(0, media, live_ ? liveEdge(media) : 0);
    for (size_t i = 1; i < tracks_.size();) {
        std::string error;
        const auto m = loadTrack(tracks_[i], &error);
        if (!m && stop_)
            return std::nullopt;
        // Without its audio the result would be incomplete, so this ends the job, while an
        // unreadable subtitle track is only dropped. The erase moves the next track to position i,
        // which is why the loop does not count up there.
        if (!m && tracks_[i].kind == Track::Kind::Audio)
            return "Cannot read the audio track's playlist: " + error;
        if (!m) {
            log(QStringLiteral("a subtitle track is left out: %1")
                    .arg(QString::fromStdString(error)));
            tracks_.erase(tracks_.begin() + static_cast<std::ptrdiff_t>(i));
            continue;
        }
        live_ = live_ || tracks_[i].live;
        plan(i, *m, tracks_[i].live ? liveEdge(*m) : 0);
        ++i;
    }
    // The sum of the ranges is the exact size only when every item has a range and none is
    // encrypted, since decryption removes padding.
    bool exactKnown = !live_;
    int64_t exact = 0;
    for (const Item& item : items_) {
        if (!item.range || item.method != hls::Key::Method::None)
            exactKnown = false;
        else
            exact += item.range->length;
    }
    // Only the main track counts, as the others play at the same time and would multiply the
    // length.
    double duration = 0;
    for (const Item& item : items_)
        duration += item.track == 0 ? item.duration : 0;
    const int64_t bandwidth = spec_.state.value("bandwidth", int64_t{0});
    {
        std::lock_guard lock(mutex_);
        // Without exact sizes a whole stream is estimated from its bit rate: 4,000,000 bit/s over
        // 600 seconds gives 300,000,000 bytes. A live stream has no known end and stays at -1.
        estimate_ = exactKnown ? exact
                    : bandwidth > 0 && !live_
                        ? static_cast<int64_t>(static_cast<double>(bandwidth) * duration / 8)
                        : -1;
    }

    // A stream that begins with an initialisation section is taken as fragmented MP4, otherwise as
    // a transport stream. remux() uses this again to decide which names the stream can keep.
    fragmented_ = !items_.empty() && items_.front().init;
    if (auto error = openPartFile(fragmented_ ? ".mp4" : ".ts"))
        return error;
    if (auto error = openTrackFiles())
        return error;

    // Resume after the whole segments the saved state vouches for, when the plan is the same
    // and the files still hold them. A live recording goes on after what it holds.
    size_t next = 0;
    std::vector<int64_t> saved(tracks_.size(), 0);
    const Json& state = spec_.state;
    const int64_t savedDone = state.value("done", int64_t{0});
    // With 120 of 500 items done the download goes on at item 120, provided the new plan has 500
    // items as well. A plan of 501 means the playlist changed, so item 120 may be another segment
    // and everything starts again.
    bool keep = savedDone > 0 && savedDone <= int64_t(items_.size()) &&
                state.value("items", int64_t{-1}) == int64_t(items_.size());
    const bool liveAgain = live_ && state.value("live", false);
    // A resumed recording has a new plan near the live edge, so the saved count says nothing about
    // it: `next` stays 0 and new segments are appended behind the saved bytes. This cannot work
    // for SAMPLE-AES, where samplePlaylist() needs an item for each stored size and the earlier
    // items are gone.
    if (liveAgain) {
        keep = std::none_of(tracks_.begin(), tracks_.end(),
                            [](const Track& t) { return t.sampleAes; });
        recorded_ = state.value("recorded", 0.0);
    }
    const Json trackBytes = state.value("trackBytes", Json::array());
    const Json sizes = state.value("sizes", Json::array());
    // The main track has its own entry in the state, hence the one more.
    if (keep && (!trackBytes.is_array() || trackBytes.size() + 1 != tracks_.size()))
        keep = false;
    for (size_t i = 0; keep && i < tracks_.size(); ++i) {
        struct stat st {};
        const int64_t onDisk = ::fstat(tracks_[i].fd, &st) == 0 ? st.st_size : 0;
        const Json value = i == 0 ? state.value("bytes", Json()) : trackBytes[i - 1];
        saved[i] = value.is_number_integer() ? value.get<int64_t>() : -1;
        // A file shorter than the state says has lost data and cannot be continued. A longer one
        // is fine: it holds segments written after the last checkpoint, which are cut off below.
        if (saved[i] < 0 || saved[i] > onDisk)
            keep = false;
        // ffmpeg needs the byte range of each stored segment, so without a full list of sizes such
        // a track cannot be resumed. A bad entry clears `keep`, and the lists filled so far are
        // emptied below.
        if (keep && tracks_[i].sampleAes) {
            keep = sizes.is_array() && sizes.size() == tracks_.size() && sizes[i].is_array();
            for (size_t k = 0; keep && k < sizes[i].size(); ++k) {
                keep = sizes[i][k].is_number_integer();
                if (keep)
                    tracks_[i].sizes.push_back(sizes[i][k].get<int64_t>());
            }
        }
    }
    if (keep && !liveAgain)
        next = static_cast<size_t>(savedDone);
    if (!keep) {
        std::fill(saved.begin(), saved.end(), 0);
        recorded_ = 0;
        for (Track& t : tracks_)
            t.sizes.clear();
    }
    int64_t total = 0;
    for (size_t i = 0; i < tracks_.size(); ++i) {
        // Brings each file to the length the state vouches for: 1400 bytes with 1000 saved becomes
        // 1000, and the next segment goes to offset 1000. On a fresh start this empties the files.
        if (::ftruncate(tracks_[i].fd, saved[i]) != 0)
            return bindings::fileError(
                "file_write", {}, errno,
                std::string("Cannot write the file: ") + std::strerror(errno));
        tracks_[i].written = saved[i];
        total += saved[i];
    }
    {
        std::lock_guard lock(mutex_);
        written_ = total;
        inFlight_ = 0;
        if (live_)
            recordedShown_ = recorded_;
    }
    // After a restart the stored state would still claim the bytes just cut off, so the new
    // starting point is saved before any segment arrives.
    checkpoint(next);

    const TransferSpec& t = spec_.transfer;
    // Automatic: as many as the setting allows, each segment being a request of its own, so that
    // a per-connection limit of the server is met by more connections.
    const int connections = t.segmentCount > 0
                                ? std::min(t.segmentCount, kMaxConnections)
                                : std::clamp(t.autoMaxConnections, 1, kMaxConnections);
    // Received segments wait for their turn; the window keeps that memory bounded.
    const size_t window = static_cast<size_t>(connections) * 2;

    std::unique_ptr<CURLM, decltype(&curl_multi_cleanup)> multi(curl_multi_init(),
                                                                &curl_multi_cleanup);
    if (!multi)
        return std::string("Out of memory");
    // Published for requestStop(). The guard is declared after the handle and therefore clears the
    // pointer first, on every way out of this function.
    multi_ = multi.get();
    struct MultiGuard {
        std::atomic<void*>& slot;
        ~MultiGuard() { slot = nullptr; }
    } guard{multi_};

    // Until a stop, each item from `next` up to `launched` is in exactly one place: `running`,
    // `ready` or `toRetry`. Items below `next` were given to the writer. With `next` at 10, item
    // 12 may wait in `ready` while 10 and 11 are still arriving.
    std::map<size_t, std::unique_ptr<Fetch>> running;
    std::map<size_t, std::string> ready;
    std::map<size_t, int> retries;
    std::map<size_t, Clock::time_point> retryAt;
    size_t launched = next;  // items below this were started at least once
    std::vector<size_t> toRetry;
    std::vector<int> fds;
    for (const Track& track : tracks_)
        fds.push_back(track.fd);
    auto checkpoints = std::make_unique<BackgroundCheckpoints>(*this, std::move(fds));
    // Declared after the multi handle, so it is destroyed before it: its thread wakes that handle
    // after each write.
    Writer writer(window, multi.get());
    auto writeFailure = [](int error) {
        return bindings::fileError("file_write", {}, error,
                                   std::string("Cannot write the file: ") + std::strerror(error));
    };
    auto lastCheckpoint = Clock::now();
    // Asks the tracks and not live_. When the time limit is reached or a reload fails, the tracks
    // stop being live but live_ stays true, so the result is still treated as a recording.
    auto reloading = [&] {
        return std::any_of(tracks_.begin(), tracks_.end(), [](const Track& t) { return t.live; });
    };
    // With a target duration of 6 seconds the next reload comes after 6, or after 3 when nothing
    // was added. A missing target counts as 2 seconds, and the bounds of 0.2 and 30 keep an odd
    // value from flooding the server or stalling the recording.
    auto reloadDelay = [&](bool grew) {
        double target = tracks_[0].targetDuration > 0 ? tracks_[0].targetDuration : 2;
        // Unchanged: again after half the target duration.
        if (!grew)
            target /= 2;
        return std::chrono::milliseconds(
            static_cast<int64_t>(std::clamp(target, 0.2, 30.0) * 1000));
    };
    auto nextReload = Clock::now() + reloadDelay(true);

    // Starts a fresh request for an item, for the first time or again, so a retry never appends to
    // a partial body. False means that curl could not take the request.
    auto launch = [&](size_t index) -> bool {
        auto f = std::make_unique<Fetch>();
        f->owner = this;
        f->item = index;
        f->body = writer.buffer();
        f->easy = curl_easy_init();
        if (!f->easy)
            return false;
        const Item& item = items_[index];
        applyConnectionOptions(f->easy, t.connection, f->headers);
        curl_easy_setopt(f->easy, CURLOPT_URL, item.uri.c_str());
        curl_easy_setopt(f->easy, CURLOPT_ERRORBUFFER, f->errbuf);
        curl_easy_setopt(f->easy, CURLOPT_WRITEFUNCTION, &Fetch::onData);
        curl_easy_setopt(f->easy, CURLOPT_WRITEDATA, f.get());
        curl_easy_setopt(f->easy, CURLOPT_PRIVATE, f.get());
        curl_easy_setopt(f->easy, CURLOPT_BUFFERSIZE, 256L * 1024);
        if (item.range) {
            // HTTP ranges include their last byte: 500 bytes from offset 1000 are asked for as
            // "1000-1499". curl copies the string, so the local one may go.
            const std::string range = std::to_string(item.range->offset) + "-" +
                                      std::to_string(item.range->offset + item.range->length - 1);
            curl_easy_setopt(f->easy, CURLOPT_RANGE, range.c_str());
        }
        if (curl_multi_add_handle(multi.get(), f->easy) != CURLM_OK)
            return false;
        running[index] = std::move(f);
        return true;
    };
    auto dropInFlight = [&](int64_t n) {
        std::lock_guard lock(mutex_);
        inFlight_ -= n;
    };

    while (next < items_.size() || reloading()) {
        if (stop_)
            break;
        const auto now = Clock::now();
        if (reloading() && now >= nextReload) {
            const size_t before = items_.size();
            if (auto error = reloadLive()) {
                if (next == 0)
                    return error;
                // What was recorded stays a recording.
                log(QString::fromStdString(*error) +
                    QStringLiteral("; the recording ends with what it holds"));
                for (Track& track : tracks_)
                    track.live = false;
                // Segments that were planned but never started are dropped. Those already started,
                // including ones waiting for a retry, are still finished, so the recording has no
                // gap at its end.
                items_.resize(launched);
            }
            nextReload = Clock::now() + reloadDelay(items_.size() > before);
        }
        // Measured in the playing time of the written segments, not by the clock, and including
        // what a resumed recording already held. Turning the live flags off makes reloading()
        // false, so this happens once.
        if (live_ && spec_.liveLimit.count() > 0 && reloading() &&
            recorded_ >= static_cast<double>(spec_.liveLimit.count())) {
            log(QStringLiteral("the recording reached its set duration"));
            for (Track& track : tracks_)
                track.live = false;
            items_.resize(launched);
        }
        // Start what the connections and the window allow, retries first.
        for (auto it = toRetry.begin(); it != toRetry.end();) {
            if (static_cast<int>(running.size()) >= connections || now < retryAt[*it]) {
                ++it;
                continue;
            }
            if (!launch(*it))
                return std::string("Out of memory");
            it = toRetry.erase(it);
        }
        // An item waiting for its retry keeps its place among the connections. The window limits
        // how far fetching runs ahead: with 8 connections and `next` at 100, nothing from item 116
        // on starts until item 100 is written.
        while (static_cast<int>(running.size() + toRetry.size()) < connections &&
               launched < items_.size() && launched < next + window) {
            if (!launch(launched))
                return std::string("Out of memory");
            ++launched;
        }
        {
            std::lock_guard lock(mutex_);
            active_ = static_cast<int>(running.size());
        }

        int stillRunning = 0;
        curl_multi_perform(multi.get(), &stillRunning);
        int queued = 0;
        while (CURLMsg* msg = curl_multi_info_read(multi.get(), &queued)) {
            if (msg->msg != CURLMSG_DONE)
                continue;
            Fetch* raw = nullptr;
            curl_easy_getinfo(msg->easy_handle, CURLINFO_PRIVATE, &raw);
            if (!raw)
                continue;
            // Copied now, as removing the handle makes curl's message invalid.
            const CURLcode code = msg->data.result;
            long status = 0;
            curl_easy_getinfo(raw->easy, CURLINFO_RESPONSE_CODE, &status);
            curl_multi_remove_handle(multi.get(), raw->easy);
            std::unique_ptr<Fetch> f = std::move(running[raw->item]);
            running.erase(raw->item);
            const size_t index = f->item;
            const int64_t got = static_cast<int64_t>(f->body.size());
            if (stop_) {
                dropInFlight(got);
                break;
            }
            const Item& item = items_[index];
            std::string failure;
            bool retryable = true;
            // Looked at first: stopping an oversized body also gives a curl write error, which
            // would otherwise be fetched again.
            if (f->tooLarge) {
                failure = "A segment of the stream is larger than 512 MiB";
                retryable = false;
            } else if (code != CURLE_OK) {
                failure = taskCurlError(code, f->errbuf);
            } else if (status >= 400 || status < 200) {
                failure = taskHttpError(status);
                retryable = retryableStatus(status);
            } else if (item.range) {
                // A server that ignores the range sends the whole resource: its slice will do.
                if (status == 200 && got >= item.range->offset + item.range->length) {
                    f->body = f->body.substr(static_cast<size_t>(item.range->offset),
                                             static_cast<size_t>(item.range->length));
                    // For 500 bytes at offset 1000 out of a whole resource of 8000, the other 7500
                    // were counted on arrival and leave the counter here; the 500 leave it when
                    // they are written.
                    dropInFlight(got - item.range->length);
                } else if (got != item.range->length) {
                    failure = "The server sent a segment of the wrong size";
                }
            }
            if (!failure.empty()) {
                dropInFlight(got);
                // With maxRetries at 3 an item may fail three times and the fourth failure ends
                // the download. The count belongs to the item, so troubles of different segments
                // do not add up.
                if (!retryable || ++retries[index] > t.maxRetries)
                    return failure;
                log(QStringLiteral("segment %1 is fetched again (%2 of %3): %4")
                        .arg(index)
                        .arg(retries[index])
                        .arg(t.maxRetries)
                        .arg(QString::fromStdString(failure)));
                retryAt[index] = Clock::now() + std::chrono::seconds(t.retryDelaySecs);
                toRetry.push_back(index);
                continue;
            }
            ready[index] = std::move(f->body);
        }

        // Write what is next in line; what waits for the writer stays within the window.
        for (auto it = ready.find(next); it != ready.end() && writer.pending() < window;
             it = ready.find(next)) {
            std::string data = std::move(it->second);
            ready.erase(it);
            // Taken before decryption, because the in-flight counter holds bytes as received while
            // the written counter holds them as stored: 1040 encrypted bytes with 11 bytes of
            // padding become 1029.
            const int64_t received = static_cast<int64_t>(data.size());
            const Item& item = items_[next];
            Track& track = tracks_[item.track];
            // Only whole-segment encryption is undone here, which needs no state from other
            // segments. SAMPLE-AES data is written as it came and left to ffmpeg.
            if (item.method == hls::Key::Method::Aes128) {
                std::string key;
                if (auto error = keyFor(item.keyUri, &key))
                    return error;
                if (auto error = decrypt(key, item.iv, data))
                    return error;
            }
            if (track.kind == Track::Kind::Subtitle && track.written > 0)
                dropVttHeader(data);
            const auto size = static_cast<int64_t>(data.size());
            writer.write(track.fd, track.written, std::move(data));
            // Moves on when the segment is queued, so the next one gets its offset at once. Until
            // the writer is drained this is ahead of the file.
            track.written += size;
            // One entry per item, initialisation sections included, in plan order:
            // samplePlaylist() pairs them with the items by position.
            if (track.sampleAes)
                track.sizes.push_back(size);
            if (item.track == 0)
                recorded_ += item.duration;
            {
                std::lock_guard lock(mutex_);
                written_ += size;
                inFlight_ -= received;
                if (recordedShown_ >= 0)
                    recordedShown_ = recorded_;
            }
            ++next;
        }
        if (const int error = writer.error())
            return writeFailure(error);
        if (Clock::now() - lastCheckpoint >= kCheckpointInterval) {
            // The state vouches for what the files hold.
            if (const int error = writer.drain())
                return writeFailure(error);
            int64_t written = 0;
            Json state = checkpointState(next, &written);
            checkpoints->post(std::move(state), written);
            lastCheckpoint = Clock::now();
        }
        // Leaves before the poll, which would otherwise add its timeout to the end of each
        // download.
        if (next >= items_.size() && !reloading())
            break;

        // Freed connections start their next segment at once, without waiting for the others.
        if (static_cast<int>(running.size() + toRetry.size()) < connections &&
            launched < items_.size() && launched < next + window) {
            continue;
        }
        if (std::any_of(running.begin(), running.end(),
                        [](const auto& entry) { return entry.second->paused; })) {
            // Held back by the limit: sleep until it has a batch, as polling returns at once.
            std::this_thread::sleep_for(std::min<Clock::duration>(untilAllReady(t.limiters),
                                                                  std::chrono::milliseconds(200)));
        }
        bool anyPaused = false;
        for (auto& [index, f] : running) {
            if (!f->paused)
                continue;
            // Cleared before the call, because curl may deliver the held data during the unpause
            // and onData() may then pause the transfer again. What the flag says afterwards is the
            // new state.
            f->paused = false;
            curl_easy_pause(f->easy, CURLPAUSE_CONT);
            anyPaused = anyPaused || f->paused;
        }
        // A transfer that is still held back needs no poll wait, as the sleep above paces the next
        // round; a pending retry is looked at every 20 ms. A wakeup from the writer or
        // requestStop() ends the wait early.
        int timeout = anyPaused ? 0 : !toRetry.empty() ? 20 : 200;
        if (reloading()) {
            const auto untilReload =
                std::chrono::duration_cast<std::chrono::milliseconds>(nextReload - Clock::now());
            // With 150 ms left until the next reload a wait of 200 becomes 150; an overdue reload
            // gives 0.
            timeout = static_cast<int>(std::clamp<int64_t>(untilReload.count(), 0, timeout));
        }
        curl_multi_poll(multi.get(), nullptr, 0, timeout, nullptr);
    }
    for (auto& [index, f] : running)
        curl_multi_remove_handle(multi.get(), f->easy);
    running.clear();
    {
        // Segments received but not yet due are thrown away with the unfinished ones, so nothing
        // is in flight any more. A resumed download fetches them again.
        std::lock_guard lock(mutex_);
        active_ = 0;
        inFlight_ = 0;
    }
    if (const int error = writer.drain())
        return writeFailure(error);
    // Its last save comes before the one below.
    checkpoints.reset();
    // What a stopped recording holds is the recording: only the items written stay planned.
    if (live_)
        items_.resize(next);
    // A whole stream is left to the system's write-back, as any other program's file; what a
    // stop leaves is synced and saved for the resume.
    if (live_ || next < items_.size())
        checkpoint(next);
    return std::nullopt;
}

namespace {

QString hexOf(const std::array<uint8_t, 16>& bytes) {
    return QString::fromLatin1(
        QByteArray(reinterpret_cast<const char*>(bytes.data()), int(bytes.size())).toHex());
}

// The container ffmpeg writes for a file name; nothing for a name that asks for none.
const char* containerFor(const QString& name) {
    // A name ending otherwise, such as ".ts", gives nothing, and remux() then leaves the stream's
    // format alone unless there is audio to mux in or a track to decrypt.
    if (endsWithIgnoringCase(name, ".mp4") || endsWithIgnoringCase(name, ".m4a") ||
        endsWithIgnoringCase(name, ".m4v"))
        return "mp4";
    if (endsWithIgnoringCase(name, ".mkv"))
        return "matroska";
    return nullptr;
}

}  // namespace

// A local playlist of a SAMPLE-AES track's part file, segment by segment as byte ranges, with
// its keys in files beside it: ffmpeg decrypts the track while it reads it.
std::optional<std::string> HlsJob::samplePlaylist(size_t trackIndex, std::string* path) {
    const Track& track = tracks_[trackIndex];
    const QString partName = QFileInfo(QString::fromStdString(track.path)).fileName();
    // The tag takes whole seconds that no segment should exceed, so 5.5 becomes 6, and a missing
    // value becomes 1.
    QString text = QStringLiteral("#EXTM3U\n#EXT-X-VERSION:5\n#EXT-X-TARGETDURATION:%1\n")
                       .arg(std::max(1, static_cast<int>(std::ceil(track.targetDuration))));
    std::map<std::string, std::string> keyFiles;  // key link -> its file's name
    std::string lastKey;
    int64_t offset = 0;
    size_t n = 0;
    for (const Item& item : items_) {
        if (item.track != trackIndex)
            continue;
        // Every item of the track needs its recorded size, as the offsets are summed up from them:
        // one missing entry would shift all later ranges.
        if (n >= track.sizes.size())
            return std::string("The saved sizes of the stream's segments are incomplete");
        const int64_t size = track.sizes[n++];
        // Segments encrypted otherwise were decrypted as they were written.
        QString keyLine = QStringLiteral("#EXT-X-KEY:METHOD=NONE\n");
        if (item.method == hls::Key::Method::SampleAes) {
            auto file = keyFiles.find(item.keyUri);
            if (file == keyFiles.end()) {
                std::string key;
                if (auto error = keyFor(item.keyUri, &key))
                    return error;
                const std::string name = track.path + ".key" + std::to_string(keyFiles.size());
                const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
                // Noted before the result is checked, so that run() also removes a file that was
                // only partly written.
                scratch_.push_back(name);
                if (fd < 0 || !writeAt(fd, key.data(), key.size(), 0)) {
                    if (fd >= 0)
                        ::close(fd);
                    return std::string("Cannot write the stream's key for FFmpeg: ") +
                           std::strerror(errno);
                }
                ::close(fd);
                file =
                    keyFiles
                        .emplace(item.keyUri,
                                 QFileInfo(QString::fromStdString(name)).fileName().toStdString())
                        .first;
            }
            // The IV is always spelled out. Without it ffmpeg would derive one from the segment
            // numbers of this local playlist, which do not match the original ones.
            keyLine = QStringLiteral("#EXT-X-KEY:METHOD=SAMPLE-AES,URI=\"%1\",IV=0x%2\n")
                          .arg(QString::fromStdString(file->second), hexOf(item.iv));
        }
        const std::string keyState = keyLine.toStdString();
        // A key line applies to everything after it until the next one, so it is written only when
        // it changes.
        if (keyState != lastKey) {
            text += keyLine;
            lastKey = keyState;
        }
        // With a section of 800 bytes followed by a segment of 5000, the ranges are 800@0 and
        // 5000@800, matching how download() joined the items in the part file.
        if (item.init) {
            text += QStringLiteral("#EXT-X-MAP:URI=\"%1\",BYTERANGE=\"%2@%3\"\n")
                        .arg(partName)
                        .arg(size)
                        .arg(offset);
        } else {
            text += QStringLiteral("#EXTINF:%1,\n#EXT-X-BYTERANGE:%2@%3\n%4\n")
                        .arg(item.duration, 0, 'f', 3)
                        .arg(size)
                        .arg(offset)
                        .arg(partName);
        }
        offset += size;
    }
    text += QStringLiteral("#EXT-X-ENDLIST\n");
    *path = track.path + ".m3u8";
    scratch_.push_back(*path);
    const QByteArray bytes = text.toUtf8();
    const int fd = ::open(path->c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const bool ok = fd >= 0 && writeAt(fd, bytes.constData(), size_t(bytes.size()), 0);
    if (fd >= 0)
        ::close(fd);
    if (!ok)
        return std::string("Cannot write the stream's playlist for FFmpeg: ") +
               std::strerror(errno);
    return std::nullopt;
}

// The separate audio (when it was not muxed in) and the subtitles go beside the file, named
// after it.
void HlsJob::keepTracksBeside() {
    const TransferSpec& t = spec_.transfer;
    // keepStream() stores another name when the stream could not become what its name says; the
    // files beside it have to follow that one.
    const QString name = jsonString(spec_.state, "outputName").isEmpty()
                             ? QString::fromStdString(t.fileName)
                             : jsonString(spec_.state, "outputName");
    const QString stem = withExtension(name, QString());
    const QString dir = QString::fromStdString(t.saveDir);
    size_t subtitles = 0;
    for (Track& track : tracks_) {
        // An audio track that was muxed in has its byte count set to 0 by remux(), so it is passed
        // over here just like an empty track.
        if (track.kind == Track::Kind::Main || track.written == 0)
            continue;
        if (track.fd >= 0) {
            ::close(track.fd);
            track.fd = -1;
        }
        QString wanted;
        if (track.kind == Track::Kind::Audio) {
            wanted = stem + QStringLiteral(".audio") + QString::fromStdString(track.ext);
        } else {
            QString label =
                sanitizeFileName(track.language.isEmpty() ? track.name : track.language).left(40);
            // Language first, then name, then a number counted from 1. A file "movie.mp4" so gets
            // "movie.en.vtt", or "movie.1.vtt" for a track without either.
            if (label.isEmpty())
                label = QString::number(++subtitles);
            wanted = stem + u'.' + label + QStringLiteral(".vtt");
        }
        const QString placed = uniqueFileName(wanted, [&](const QString& candidate) {
            return QFileInfo::exists(joinPath(dir, candidate));
        });
        // The name was free a moment ago, but another program may have taken it since, so the move
        // itself must not replace a file. A failure is only logged, as the stream is complete
        // without this track.
        if (moveWithoutReplacing(QString::fromStdString(track.path), joinPath(dir, placed)))
            log(QStringLiteral("saved beside the file: %1").arg(placed));
        else
            log(QStringLiteral("could not save %1 beside the file: %2")
                    .arg(placed, QString::fromUtf8(std::strerror(errno))));
    }
}

// A stream saved under an MP4 or Matroska name is remuxed into that container, without
// re-encoding, and so is one with a separate audio track to mux in or one ffmpeg has to
// decrypt; the stream is replaced only once that worked. Without ffmpeg, or when it fails, a
// transport stream keeps its own extension and a separate audio track is kept beside it.
std::optional<std::string> HlsJob::remux() {
    TransferSpec& t = spec_.transfer;
    const QString name = QString::fromStdString(t.fileName);
    const char* named = containerFor(name);
    const bool mp4 = named && std::string_view(named) == "mp4";
    // 0 stands for "none", which works because index 0 is the main stream. An audio track without
    // a byte written counts as absent, as there would be nothing to map.
    size_t audio = 0;
    for (size_t i = 1; i < tracks_.size(); ++i) {
        if (tracks_[i].kind == Track::Kind::Audio && tracks_[i].written > 0)
            audio = i;
    }
    const bool decrypts = tracks_[0].sampleAes || (audio && tracks_[audio].sampleAes);
    // The last step of each successful path. The muxed-in audio file is removed before
    // keepTracksBeside() runs, so it is not saved a second time, and the size is read again
    // because remuxing changes it; run() reports that value.
    auto finish = [&](bool audioMuxed) {
        if (audioMuxed && audio) {
            ::close(tracks_[audio].fd);
            tracks_[audio].fd = -1;
            ::unlink(tracks_[audio].path.c_str());
            tracks_[audio].written = 0;
        }
        keepTracksBeside();
        struct stat st {};
        if (::stat(t.partPath.c_str(), &st) == 0) {
            std::lock_guard lock(mutex_);
            written_ = st.st_size;
        }
        return std::nullopt;
    };
    if (!named && !audio && !decrypts)
        return finish(false);
    // Without ffmpeg a fragmented MP4 stream is an MP4 file as it is; a transport stream is not.
    auto keepStream = [&](const QString& why) {
        log(why);
        // Fragmented MP4 under an ".mp4" name needs no change. A transport stream named
        // "movie.mkv" is given the output name "movie.ts", so that the extension matches the
        // content.
        if (!(fragmented_ && mp4) && named) {
            const QString ext = fragmented_ ? QStringLiteral(".mp4") : QStringLiteral(".ts");
            spec_.state["outputName"] = withExtension(name, ext).toStdString();
            saveState();
        }
    };
    if (spec_.ffmpeg.empty()) {
        keepStream(audio ? QStringLiteral("ffmpeg is not installed; the stream keeps its own "
                                          "format and its audio track is kept beside it")
                         : QStringLiteral("ffmpeg is not installed; the stream keeps its own "
                                          "format"));
        return finish(false);
    }
    std::vector<std::string> args = {spec_.ffmpeg, "-nostdin", "-hide_banner",
                                     "-loglevel",  "error",    "-y"};
    auto addInput = [&](size_t i) -> std::optional<std::string> {
        if (!tracks_[i].sampleAes) {
            args.insert(args.end(), {"-i", tracks_[i].path});
            return std::nullopt;
        }
        // The track is read through a local playlist, so the options let ffmpeg's playlist reader
        // accept the part file's extension, and the protocols are limited to local files and their
        // decryption.
        std::string playlist;
        if (auto error = samplePlaylist(i, &playlist))
            return error;
        // The part file's name says nothing of what it holds: ffmpeg probes it.
        args.insert(args.end(), {"-allowed_extensions", "ALL", "-extension_picky", "0",
                                 "-protocol_whitelist", "file,crypto", "-i", playlist});
        return std::nullopt;
    };
    if (auto error = addInput(0))
        return error;
    if (audio) {
        if (auto error = addInput(audio))
            return error;
    }
    // The numbers follow the order of the inputs added above. Video comes from the stream if it
    // has any, and the sound from the separate track alone, so audio inside the main stream is not
    // carried over.
    if (audio)
        args.insert(args.end(), {"-map", "0:v?", "-map", "1:a:0"});
    // The name decides where it can; otherwise the stream keeps the kind of container it came in.
    const char* container = named ? named : fragmented_ ? "mp4" : "mpegts";
    // Beside the part file and so on the same file system, which lets the rename below replace it
    // in one step.
    const std::string out = t.partPath + ".remux";
    args.insert(args.end(), {"-c", "copy", "-f", container, out});
    // A stopped recording is still remuxed: it is the finished file.
    std::atomic<bool> never{false};
    const ProgramResult r = runProgram(args, {}, kRemuxTimeLimit,
                                       ProgramLimits{64 * 1024, false, live_ ? &never : &stop_});
    if (stop_ && !live_) {
        ::unlink(out.c_str());
        return std::nullopt;
    }
    struct stat st {};
    // An empty output counts as a failure even when ffmpeg reports success, since it would replace
    // the stream with nothing.
    if (r.exitCode != 0 || ::stat(out.c_str(), &st) != 0 || st.st_size == 0) {
        ::unlink(out.c_str());
        // A stream that is still encrypted cannot be played, so keeping it as it is, which is the
        // way out for other failures, is no option here.
        if (decrypts)
            return std::string("FFmpeg could not decrypt the SAMPLE-AES stream");
        keepStream(audio ? QStringLiteral("ffmpeg could not mux the audio track in; the stream "
                                          "keeps its own format and the audio is kept beside it")
                         : QStringLiteral("ffmpeg could not remux the stream; it keeps its own "
                                          "format"));
        return finish(false);
    }
    // Until this succeeds the part file is untouched. It keeps its path, so the one the task
    // recorded stays valid.
    if (::rename(out.c_str(), t.partPath.c_str()) != 0) {
        ::unlink(out.c_str());
        return std::string("Cannot replace the stream with its remuxed file: ") +
               std::strerror(errno);
    }
    log(QStringLiteral("remux done: %1%2")
            .arg(QString::fromLatin1(container))
            .arg(audio ? QStringLiteral(", audio track muxed in") : QString()));
    return finish(true);
}

}  // namespace velmora::engine
