#include "hls/hls_task.h"

#include "bindings/engine_errors.h"
#include "file_names.h"
#include "http/curl_util.h"
#include "system/process.h"

#include <openssl/evp.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>

namespace velmora::engine {

namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kCheckpointInterval = std::chrono::seconds(2);
// A segment is held in memory until it is its turn to be written; one larger than this is not
// a stream segment.
constexpr size_t kMaxSegmentBytes = 512u * 1024 * 1024;
constexpr size_t kMaxKeyBytes = 1024;
constexpr int kMaxAutoConnections = 8;
constexpr int kMaxConnections = 32;
constexpr auto kRemuxTimeLimit = std::chrono::hours(2);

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
        if (text.find_first_of("\r\n") == std::string::npos && text.find(':') != std::string::npos)
            lines.push_back(text);
    }
    return lines;
}

std::optional<std::string> decrypt(const std::string& key, const std::array<uint8_t, 16>& iv,
                                   std::string& data) {
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(),
                                                                        &EVP_CIPHER_CTX_free);
    if (!ctx)
        return "Out of memory";
    if (data.size() % 16 != 0 || data.empty() ||
        EVP_DecryptInit_ex(ctx.get(), EVP_aes_128_cbc(), nullptr,
                           reinterpret_cast<const unsigned char*>(key.data()), iv.data()) != 1) {
        return "The stream could not be decrypted";
    }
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

struct HlsJob::Fetch {
    HlsJob* owner = nullptr;
    size_t item = 0;
    CURL* easy = nullptr;
    CurlHeaderList headers;
    std::string body;
    char errbuf[CURL_ERROR_SIZE] = {};
    bool paused = false;
    bool tooLarge = false;

    ~Fetch() {
        if (easy)
            curl_easy_cleanup(easy);
    }

    static size_t onData(char* data, size_t size, size_t count, void* user) {
        auto* f = static_cast<Fetch*>(user);
        HlsJob& job = *f->owner;
        const size_t n = size * count;
        if (job.stop_)
            return 0;
        for (const auto& limiter : job.spec_.transfer.limiters) {
            if (!limiter->take(static_cast<int64_t>(n))) {
                f->paused = true;
                return CURL_WRITEFUNC_PAUSE;
            }
        }
        if (f->body.empty()) {
            // Growing a segment's buffer step by step would copy it several times over.
            curl_off_t length = -1;
            curl_easy_getinfo(f->easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
            if (length > 0 && static_cast<size_t>(length) <= kMaxSegmentBytes)
                f->body.reserve(static_cast<size_t>(length));
        }
        if (f->body.size() + n > kMaxSegmentBytes) {
            f->tooLarge = true;
            return 0;
        }
        f->body.append(data, n);
        std::lock_guard lock(job.mutex_);
        job.inFlight_ += static_cast<int64_t>(n);
        return n;
    }
};

HlsJob::HlsJob(HlsJobSpec spec, TransferCallbacks callbacks, JobHooks hooks)
    : spec_(std::move(spec)), callbacks_(std::move(callbacks)), hooks_(std::move(hooks)) {
    for (std::string& line : stateHeaders(spec_.state))
        spec_.transfer.connection.headers.push_back(std::move(line));
}

HlsJob::~HlsJob() {
    requestStop();
    join();
}

void HlsJob::start() {
    thread_ = std::thread([this] { run(); });
}

void HlsJob::join() {
    if (thread_.joinable())
        thread_.join();
}

void HlsJob::requestStop() {
    stop_ = true;
    { std::lock_guard lock(answerMutex_); }
    answerWake_.notify_all();
    if (void* multi = multi_.load())
        curl_multi_wakeup(static_cast<CURLM*>(multi));
}

JobSnapshot HlsJob::snapshot() const {
    JobSnapshot snap;
    snap.probing = probing_;
    std::lock_guard lock(mutex_);
    const int64_t have = written_ + inFlight_;
    snap.total = estimate_ > 0 ? std::max(estimate_, have) : -1;
    snap.segments.push_back({0, snap.total > 0 ? snap.total - 1 : -1, have});
    snap.activeConnections = active_;
    return snap;
}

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

bindings::HlsQualityOptions HlsJob::qualityOptions(const hls::MasterPlaylist& master) {
    bindings::HlsQualityOptions options;
    for (size_t i = 0; i < master.variants.size(); ++i) {
        const hls::Variant& v = master.variants[i];
        options.options.append(
            bindings::HlsQualityOption{static_cast<qint64>(i), v.bandwidth, v.width, v.height});
    }
    return options;
}

size_t HlsJob::bestVariant(const hls::MasterPlaylist& master) {
    size_t best = 0;
    for (size_t i = 1; i < master.variants.size(); ++i) {
        if (master.variants[i].bandwidth > master.variants[best].bandwidth)
            best = i;
    }
    return best;
}

void HlsJob::run() {
    TransferEnd end = execute();
    if (fd_ >= 0) {
        if (end.outcome != TransferEnd::Outcome::Completed)
            ::fdatasync(fd_);
        ::close(fd_);
        fd_ = -1;
    }
    {
        std::lock_guard lock(mutex_);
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
        const bool retry = result.transportOk ? retryableStatus(result.status)
                                              : result.error != "The answer is too large";
        if (!retry || attempt >= t.maxRetries)
            return std::nullopt;
        for (int waited = 0; waited < t.retryDelaySecs * 10 && !stop_; ++waited)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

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
            if (hooks_.log)
                hooks_.log(
                    QStringLiteral("the link is not an HLS playlist; downloading it as a file"));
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
    if (stop_)
        return stopped();
    if (auto failure = remux())
        return stop_ ? stopped() : fail(*failure);
    end.outcome = TransferEnd::Outcome::Completed;
    return end;
}

// The media playlist to download: the one given, or the variant of a master playlist that was
// chosen earlier, is the only one, or the user chooses now. Nothing with `end` set otherwise.
std::optional<hls::MediaPlaylist> HlsJob::choosePlaylist(const Fetched& first, TransferEnd& end) {
    auto fail = [&](std::string error) -> std::optional<hls::MediaPlaylist> {
        end.outcome = stop_ ? TransferEnd::Outcome::Stopped : TransferEnd::Outcome::Failed;
        end.error = std::move(error);
        return std::nullopt;
    };
    hls::ParseResult parsed = hls::parsePlaylist(first.text, first.url);
    if (!parsed.playlist)
        return fail(parsed.error);
    if (parsed.playlist->master) {
        const hls::MasterPlaylist& master = parsed.playlist->masterPlaylist;
        if (master.variants.empty())
            return fail("The stream offers no quality to choose from");
        std::string chosen = jsonString(spec_.state, "variant").toStdString();
        if (chosen.empty()) {
            std::optional<int64_t> index;
            if (master.variants.size() == 1) {
                index = 0;
            } else if (auto held = heldAnswer(spec_.state)) {
                index = *held;
            } else {
                if (hooks_.askQuality) {
                    bindings::HlsQualityOptions options = qualityOptions(master);
                    spec_.state["asked"] = true;
                    saveState();
                    hooks_.askQuality(std::move(options));
                }
                int64_t answered = 0;
                if (!waitForAnswer(&answered)) {
                    if (!stop_ && hooks_.log) {
                        hooks_.log(QStringLiteral(
                            "no quality was chosen; the task waits paused and asks again when "
                            "resumed"));
                    }
                    end.outcome = TransferEnd::Outcome::Stopped;
                    return std::nullopt;
                }
                index = answered;
            }
            if (*index < 0 || *index >= static_cast<int64_t>(master.variants.size())) {
                index = static_cast<int64_t>(bestVariant(master));
            }
            const hls::Variant& v = master.variants[static_cast<size_t>(*index)];
            chosen = v.uri;
            spec_.state["variant"] = chosen;
            spec_.state["bandwidth"] = v.bandwidth;
            spec_.state.erase("asked");
            spec_.state.erase("answer");
            saveState();
        }
        std::string error;
        const auto variant = fetchText(chosen, hls::kMaxPlaylistBytes, &error);
        if (!variant)
            return fail("Cannot read the chosen quality's playlist: " + error);
        parsed = hls::parsePlaylist(variant->text, variant->url);
        if (!parsed.playlist)
            return fail(parsed.error);
        if (parsed.playlist->master)
            return fail("The chosen quality is not a media playlist");
    }
    hls::MediaPlaylist media = std::move(parsed.playlist->mediaPlaylist);
    if (!media.ended)
        return fail("This is a live stream: live streams are not supported");
    if (media.segments.empty())
        return fail("The playlist has no segments");
    for (const hls::MediaSegment& s : media.segments) {
        if (s.key >= 0 &&
            media.keys[static_cast<size_t>(s.key)].method == hls::Key::Method::Unsupported) {
            return fail("Streams encrypted with " +
                        media.keys[static_cast<size_t>(s.key)].methodName + " are not supported");
        }
    }
    return media;
}

std::optional<std::string> HlsJob::openPartFile(const std::string& defaultExt) {
    TransferSpec& t = spec_.transfer;
    const QString dir = QString::fromStdString(t.saveDir);
    if (!t.partPath.empty()) {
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
        callbacks_.probed(result);
    }
    return std::nullopt;
}

std::optional<std::string> HlsJob::keyFor(int index, const hls::MediaPlaylist& media,
                                          std::string* key) {
    const std::string& uri = media.keys[static_cast<size_t>(index)].uri;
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

void HlsJob::checkpoint(size_t done) {
    if (fd_ < 0 || ::fdatasync(fd_) != 0)
        return;
    int64_t written = 0;
    {
        std::lock_guard lock(mutex_);
        written = written_;
    }
    spec_.state["done"] = static_cast<int64_t>(done);
    spec_.state["bytes"] = written;
    spec_.state["items"] = static_cast<int64_t>(items_.size());
    saveState();
    if (callbacks_.checkpoint)
        callbacks_.checkpoint({{0, -1, written}});
}

std::optional<std::string> HlsJob::download(const hls::MediaPlaylist& media) {
    // The plan: each segment, preceded by its initialisation section whenever that changes.
    items_.clear();
    int lastInit = -1;
    int64_t exact = 0;
    bool exactKnown = true;
    for (const hls::MediaSegment& s : media.segments) {
        if (s.init >= 0 && s.init != lastInit) {
            const hls::InitSection& init = media.inits[static_cast<size_t>(s.init)];
            Item item{init.uri, init.range, init.key, {}};
            if (init.key >= 0)
                item.iv = *media.keys[static_cast<size_t>(init.key)].iv;
            items_.push_back(std::move(item));
            lastInit = s.init;
        }
        Item item{s.uri, s.range, s.key, {}};
        if (s.key >= 0) {
            const hls::Key& key = media.keys[static_cast<size_t>(s.key)];
            item.iv = key.iv ? *key.iv : hls::sequenceIv(s.sequence);
        }
        items_.push_back(std::move(item));
    }
    for (const Item& item : items_) {
        if (!item.range || item.key >= 0)
            exactKnown = false;
        else
            exact += item.range->length;
    }
    const int64_t bandwidth = spec_.state.value("bandwidth", int64_t{0});
    {
        std::lock_guard lock(mutex_);
        estimate_ =
            exactKnown ? exact
            : bandwidth > 0
                ? static_cast<int64_t>(static_cast<double>(bandwidth) * media.totalDuration() / 8)
                : -1;
    }

    fragmented_ = lastInit >= 0;
    if (auto error = openPartFile(fragmented_ ? ".mp4" : ".ts"))
        return error;

    // Resume after the whole segments the saved state vouches for, when the plan is the same
    // and the file still holds them.
    size_t next = 0;
    int64_t written = 0;
    struct stat st {};
    const int64_t onDisk = ::fstat(fd_, &st) == 0 ? st.st_size : 0;
    const int64_t savedDone = spec_.state.value("done", int64_t{0});
    const int64_t savedBytes = spec_.state.value("bytes", int64_t{0});
    if (savedDone > 0 && spec_.state.value("items", int64_t{-1}) == int64_t(items_.size()) &&
        savedDone <= int64_t(items_.size()) && savedBytes >= 0 && savedBytes <= onDisk) {
        next = static_cast<size_t>(savedDone);
        written = savedBytes;
    }
    if (::ftruncate(fd_, written) != 0)
        return bindings::fileError("file_write", {}, errno,
                                   std::string("Cannot write the file: ") + std::strerror(errno));
    {
        std::lock_guard lock(mutex_);
        written_ = written;
        inFlight_ = 0;
    }
    checkpoint(next);

    const TransferSpec& t = spec_.transfer;
    const int connections = t.segmentCount > 0
                                ? std::min(t.segmentCount, kMaxConnections)
                                : std::clamp(t.autoMaxConnections, 1, kMaxAutoConnections);
    // Received segments wait for their turn; the window keeps that memory bounded.
    const size_t window = static_cast<size_t>(connections) * 2;

    std::unique_ptr<CURLM, decltype(&curl_multi_cleanup)> multi(curl_multi_init(),
                                                                &curl_multi_cleanup);
    if (!multi)
        return std::string("Out of memory");
    multi_ = multi.get();
    struct MultiGuard {
        std::atomic<void*>& slot;
        ~MultiGuard() { slot = nullptr; }
    } guard{multi_};

    std::map<size_t, std::unique_ptr<Fetch>> running;
    std::map<size_t, std::string> ready;
    std::map<size_t, int> retries;
    std::map<size_t, Clock::time_point> retryAt;
    size_t launched = next;  // items below this were started at least once
    std::vector<size_t> toRetry;
    auto lastCheckpoint = Clock::now();

    auto launch = [&](size_t index) -> bool {
        auto f = std::make_unique<Fetch>();
        f->owner = this;
        f->item = index;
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

    while (next < items_.size()) {
        if (stop_)
            break;
        const auto now = Clock::now();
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
                    dropInFlight(got - item.range->length);
                } else if (got != item.range->length) {
                    failure = "The server sent a segment of the wrong size";
                }
            }
            if (!failure.empty()) {
                dropInFlight(got);
                if (!retryable || ++retries[index] > t.maxRetries)
                    return failure;
                retryAt[index] = Clock::now() + std::chrono::seconds(t.retryDelaySecs);
                toRetry.push_back(index);
                continue;
            }
            ready[index] = std::move(f->body);
        }

        // Write what is next in line.
        for (auto it = ready.find(next); it != ready.end(); it = ready.find(next)) {
            std::string data = std::move(it->second);
            ready.erase(it);
            const int64_t received = static_cast<int64_t>(data.size());
            const Item& item = items_[next];
            if (item.key >= 0) {
                std::string key;
                if (auto error = keyFor(item.key, media, &key))
                    return error;
                if (auto error = decrypt(key, item.iv, data))
                    return error;
            }
            int64_t at = 0;
            {
                std::lock_guard lock(mutex_);
                at = written_;
            }
            if (!writeAt(fd_, data.data(), data.size(), at))
                return bindings::fileError(
                    "file_write", {}, errno,
                    std::string("Cannot write the file: ") + std::strerror(errno));
            {
                std::lock_guard lock(mutex_);
                written_ += static_cast<int64_t>(data.size());
                inFlight_ -= received;
            }
            ++next;
        }
        if (Clock::now() - lastCheckpoint >= kCheckpointInterval) {
            checkpoint(next);
            lastCheckpoint = Clock::now();
        }
        if (next >= items_.size())
            break;

        // Freed connections start their next segment at once, without waiting for the others.
        if (static_cast<int>(running.size() + toRetry.size()) < connections &&
            launched < items_.size() && launched < next + window) {
            continue;
        }
        bool anyPaused = false;
        for (auto& [index, f] : running) {
            if (!f->paused)
                continue;
            f->paused = false;
            curl_easy_pause(f->easy, CURLPAUSE_CONT);
            anyPaused = anyPaused || f->paused;
        }
        curl_multi_poll(multi.get(), nullptr, 0, anyPaused || !toRetry.empty() ? 20 : 200, nullptr);
    }
    for (auto& [index, f] : running)
        curl_multi_remove_handle(multi.get(), f->easy);
    running.clear();
    {
        std::lock_guard lock(mutex_);
        active_ = 0;
        inFlight_ = 0;
    }
    checkpoint(next);
    return std::nullopt;
}

// A stream saved under an MP4 or Matroska name is remuxed into that container, without
// re-encoding; the stream is replaced only once that worked. Without ffmpeg, or when it fails, a
// transport stream keeps its own extension.
std::optional<std::string> HlsJob::remux() {
    TransferSpec& t = spec_.transfer;
    const QString name = QString::fromStdString(t.fileName);
    const bool mp4 = endsWithIgnoringCase(name, ".mp4");
    const bool mkv = endsWithIgnoringCase(name, ".mkv");
    if (!mp4 && !mkv)
        return std::nullopt;
    // Without ffmpeg a fragmented MP4 stream is an MP4 file as it is; a transport stream is not.
    auto keepStream = [&](const QString& why) {
        if (fragmented_ && mp4)
            return;
        if (hooks_.log)
            hooks_.log(why);
        const QString ext = fragmented_ ? QStringLiteral(".mp4") : QStringLiteral(".ts");
        spec_.state["outputName"] = withExtension(name, ext).toStdString();
        saveState();
    };
    if (spec_.ffmpeg.empty()) {
        keepStream(QStringLiteral("ffmpeg is not installed; the stream keeps its own format"));
        return std::nullopt;
    }
    const std::string out = t.partPath + ".remux";
    const ProgramResult r =
        runProgram({spec_.ffmpeg, "-nostdin", "-hide_banner", "-loglevel", "error", "-y", "-i",
                    t.partPath, "-c", "copy", "-f", mp4 ? "mp4" : "matroska", out},
                   {}, kRemuxTimeLimit, ProgramLimits{64 * 1024, false, &stop_});
    if (stop_) {
        ::unlink(out.c_str());
        return std::nullopt;
    }
    struct stat st {};
    if (r.exitCode != 0 || ::stat(out.c_str(), &st) != 0 || st.st_size == 0) {
        ::unlink(out.c_str());
        keepStream(QStringLiteral("ffmpeg could not remux the stream; it keeps its own format"));
        return std::nullopt;
    }
    if (::rename(out.c_str(), t.partPath.c_str()) != 0) {
        ::unlink(out.c_str());
        return std::string("Cannot replace the stream with its remuxed file: ") +
               std::strerror(errno);
    }
    std::lock_guard lock(mutex_);
    written_ = st.st_size;
    return std::nullopt;
}

}  // namespace velmora::engine
