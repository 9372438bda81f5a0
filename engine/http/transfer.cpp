#include "http/transfer.h"

#include "bindings/engine_errors.h"
#include "file_names.h"
#include "http/part_file.h"

#include <QLocale>
#include <QString>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>

namespace velmora::engine {

namespace {

using Clock = std::chrono::steady_clock;

constexpr int64_t kAutoSegmentBytes = 2 * 1024 * 1024;
constexpr int64_t kMinSegmentBytes = 64 * 1024;
// A running range is split for an idle connection only when each half gets at least this much.
constexpr int64_t kMinSplitBytes = 256 * 1024;
// A connection this many times slower than the others' average has its range split by speed.
constexpr double kSlowFactor = 4;
constexpr auto kSpeedSampleInterval = std::chrono::seconds(1);
// An HTTP connection asks for its range a piece at a time, about two seconds of its speed, so
// that an idle connection can take the part not asked for yet without bytes on their way to the
// other being thrown away.
constexpr int64_t kMinPieceBytes = 1024 * 1024;
constexpr double kPieceSeconds = 2;
constexpr int kMaxSegments = 256;
constexpr auto kCheckpointInterval = std::chrono::seconds(2);
// Each connection has libcurl's receive buffer and one of ours for gathering writes, of this size
// while their sum for a task stays within the budget.
constexpr size_t kBufferSize = 256 * 1024;
constexpr size_t kMinBufferSize = 16 * 1024;
constexpr size_t kBufferBudget = 16 * 1024 * 1024;
// The file system takes one file's writes one at a time, so more lanes than two only spin on its
// lock: two keep a socket read while the other lane writes.
constexpr size_t kMaxLanes = 2;

std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

std::string trim(const std::string& text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos)
        return {};
    const auto last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

bool retryableStatus(long status) {
    return status == 408 || status == 429 || status >= 500;
}

// Failures that a second attempt will not change.
bool retryableCode(CURLcode code) {
    switch (code) {
        case CURLE_UNSUPPORTED_PROTOCOL:
        case CURLE_URL_MALFORMAT:
        case CURLE_REMOTE_FILE_NOT_FOUND:
        case CURLE_REMOTE_ACCESS_DENIED:
        case CURLE_LOGIN_DENIED:
        case CURLE_TOO_MANY_REDIRECTS:
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_FILESIZE_EXCEEDED:
            return false;
        default:
            return true;
    }
}

// A failure of the way to the server rather than of the server's answer: the other route may
// still get through.
bool routeFailure(CURLcode code, long status, bool viaProxy) {
    if (viaProxy && (status == 407 || status == 502 || status == 504))
        return true;
    switch (code) {
        case CURLE_COULDNT_RESOLVE_PROXY:
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_CONNECT:
        case CURLE_OPERATION_TIMEDOUT:
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_PROXY:
        case CURLE_GOT_NOTHING:
        case CURLE_SEND_ERROR:
        case CURLE_RECV_ERROR:
            return true;
        default:
            return false;
    }
}

// Headers of the last response (earlier ones belong to redirects).
struct HeaderCapture {
    std::vector<std::pair<std::string, std::string>> headers;

    std::string value(const std::string& name) const {
        for (const auto& [k, v] : headers) {
            if (k == name)
                return v;
        }
        return {};
    }

    static size_t onHeader(char* data, size_t size, size_t count, void* user) {
        auto* self = static_cast<HeaderCapture*>(user);
        const size_t n = size * count;
        const std::string line(data, n);
        if (line.rfind("HTTP/", 0) == 0) {
            self->headers.clear();
        } else if (const auto colon = line.find(':'); colon != std::string::npos) {
            self->headers.emplace_back(lower(trim(line.substr(0, colon))),
                                       trim(line.substr(colon + 1)));
        }
        return n;
    }
};

size_t discardBody(char*, size_t, size_t, void*) {
    return 0;
}

size_t swallow(char*, size_t size, size_t count, void*) {
    return size * count;
}

int abortWhen(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return static_cast<std::atomic<bool>*>(user)->load() ? 1 : 0;
}

// "bytes 0-0/12345" -> 12345; -1 when the total is not given.
int64_t totalFromContentRange(const std::string& value) {
    const auto slash = value.rfind('/');
    if (slash == std::string::npos)
        return -1;
    const std::string total = trim(value.substr(slash + 1));
    if (total.empty() || total == "*")
        return -1;
    try {
        return std::stoll(total);
    } catch (...) {
        return -1;
    }
}

// "bytes 100-199/12345" -> 100; -1 when there is no first offset.
int64_t startFromContentRange(const std::string& value) {
    const auto space = value.find(' ');
    const auto dash = value.find('-');
    if (space == std::string::npos || dash == std::string::npos || dash < space)
        return -1;
    try {
        return std::stoll(value.substr(space + 1, dash - space - 1));
    } catch (...) {
        return -1;
    }
}

// A strong ETag, else the Last-Modified date: what tells one version of a file from another.
std::string validatorOf(const HeaderCapture& headers) {
    const std::string etag = headers.value("etag");
    if (!etag.empty() && etag.rfind("W/", 0) != 0)
        return etag;
    return headers.value("last-modified");
}

}  // namespace

// What one answer says about the file on the server.
struct Transfer::Answer {
    int64_t total = -1;
    std::string validator;
    std::string lastModified;
};

struct Transfer::SegmentState {
    int64_t start = 0;
    // Moved down by a split while a connection fills the range: `lock` orders the two.
    std::atomic<int64_t> end{-1};
    std::mutex lock;
    std::atomic<int64_t> downloaded{0};
    // Written plus gathered for the next write: reported at once, so progress moves with the
    // bytes arriving and not in buffer-sized steps. One counter, so a write never shows twice.
    std::atomic<int64_t> received{0};
    int retries = 0;  // failures in a row while nothing of the task arrived
    Clock::time_point retryAt{};
    int64_t receivedAtLaunch = 0;    // the task's bytes when its connection started
    int64_t receivedAtFailure = -1;  // the task's bytes when its last try failed
    // The connection's speed over the last sample, below 0 while not measured yet.
    double speed = -1;
    std::atomic<int64_t> requestedTo{-1};  // the last byte its connection asked for
    int64_t sampledReceived = 0;
    Clock::time_point sampledAt{};
    bool active = false;
    bool done = false;

    bool complete() const { return end >= 0 && downloaded.load() >= end - start + 1; }
};

struct Transfer::Connection {
    Transfer* owner = nullptr;
    size_t segment = 0;
    SegmentState* state = nullptr;    // the lanes' way to it: the list may grow meanwhile
    std::atomic<bool> retire{false};  // fewer connections were asked for
    CURL* easy = nullptr;
    Lane* lane = nullptr;
    CURLcode result = CURLE_OK;
    CurlHeaderList headers;
    char errbuf[CURL_ERROR_SIZE] = {};
    HeaderCapture response;
    bool ranged = false;
    int64_t from = 0;  // the first byte asked for
    int64_t to = -1;   // the last byte asked for; -1: to the end
    Clock::time_point launchedAt{};
    bool pooled = false;
    int node = -1;  // of the task's node pool; -1: the system's address
    CurlHeaderList connectTo;
    int64_t receivedAtLaunch = 0;  // the segment's
    bool pieceDone = false;        // its piece arrived whole, the range goes on
    bool checked = false;
    // The answer is of another version of the file than the one the task started with.
    bool changed = false;
    Answer changedTo;
    bool misplaced = false;            // a range that starts elsewhere than asked
    bool viaProxy = false;             // the route it took
    std::atomic<bool> gotBody{false};  // body bytes of its answer arrived
    int64_t skip = 0;                  // bytes of a whole body before the range, read past
    // Received bytes not yet written: libcurl hands the body over 16 KiB at a time, and a pwrite
    // per 16 KiB costs more than gathering them. They count as downloaded once written.
    std::unique_ptr<char[]> gathered;
    size_t gatheredSize = 0;
    size_t bufferSize = kBufferSize;
    bool reachedEnd = false;
    bool paused = false;
    long httpStatus = 0;
    int writeErrno = 0;
};

struct Transfer::Lane {
    CURLM* multi = nullptr;
    std::thread thread;
    std::mutex mutex;  // guards the two fields below
    std::vector<Connection*> incoming;
    bool quit = false;
    std::condition_variable wake;  // for a lane held back by the limit
    size_t turn = 0;               // the paused connection that continues first
    size_t load = 0;  // connections given to it and not finished; the task's thread's own
};

int Transfer::plannedSegments(int64_t total, int requested, int autoMaxConnections) {
    if (total <= 0)
        return 1;
    int64_t count =
        requested > 0
            ? requested
            : std::min<int64_t>({std::max(1, autoMaxConnections), total / kAutoSegmentBytes});
    count = std::min<int64_t>({count, kMaxSegments, total / kMinSegmentBytes});
    return static_cast<int>(std::max<int64_t>(1, count));
}

Transfer::Transfer(TransferSpec spec, TransferCallbacks callbacks)
    : spec_(std::move(spec)), callbacks_(std::move(callbacks)) {
    const std::string scheme = lower(spec_.url.substr(0, spec_.url.find(':')));
    isHttp_ = scheme == "http" || scheme == "https";
    asked_ = spec_.segmentCount;
}

Transfer::~Transfer() {
    requestStop();
    if (thread_.joinable())
        thread_.join();
}

void Transfer::start() {
    thread_ = std::thread([this] { run(); });
}

void Transfer::join() {
    if (thread_.joinable())
        thread_.join();
}

void Transfer::requestStop() {
    // The connections see the flag at their next bytes; the task's thread drops them all.
    stop_ = true;
    // Taking the lock orders the flag before the wait's check of it.
    { std::lock_guard lock(finishedMutex_); }
    finishedWake_.notify_all();
}

Transfer::Snapshot Transfer::snapshot() const {
    Snapshot snap;
    snap.probing = probing_;
    std::lock_guard lock(mutex_);
    snap.partTag = spec_.partTag;
    snap.received = 0;
    for (const auto& s : segments_) {
        snap.received += s->received.load();
        snap.segments.push_back(
            {s->start, s->end.load(), std::min(s->downloaded.load(), s->end - s->start + 1)});
        if (s->active)
            ++snap.activeConnections;
    }
    return snap;
}

std::vector<Segment> Transfer::currentSegments() const {
    return snapshot().segments;
}

int64_t Transfer::sumDownloaded() const {
    std::lock_guard lock(mutex_);
    int64_t sum = 0;
    for (const auto& s : segments_)
        sum += s->downloaded.load();
    return sum;
}

void Transfer::run() {
    checkpointThread_ = std::thread([this] { checkpointLoop(); });
    TransferEnd end = execute();
    if (end.outcome == TransferEnd::Outcome::Completed && spec_.total < 0 && !segments_.empty()) {
        // A stream of unknown size ends where it ended.
        spec_.total = segments_.front()->downloaded.load();
        if (::ftruncate(fd_, spec_.total) == 0) {
            std::lock_guard lock(mutex_);
            segments_.front()->end = spec_.total - 1;
        }
    }
    {
        std::lock_guard lock(checkpointMutex_);
        checkpointQuit_ = true;
    }
    checkpointWake_.notify_all();
    checkpointThread_.join();
    if (fd_ >= 0) {
        // The counts of an unfinished file are saved for a resume, so its bytes must be on disk
        // first. A finished file is left to the system's write-back, as any other program's.
        if (end.outcome != TransferEnd::Outcome::Completed)
            ::fdatasync(fd_);
        ::close(fd_);
        fd_ = -1;
    }
    end.segments = currentSegments();
    {
        std::lock_guard lock(mutex_);
        end.partTag = spec_.partTag;
    }
    end.total = spec_.total;
    end.rangesSupported = spec_.rangesSupported;
    callbacks_.ended(std::move(end));
}

TransferEnd Transfer::execute() {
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

    chooseRoute();
    if (stop_)
        return stopped();
    if (spec_.segments.empty() || spec_.partPath.empty()) {
        spec_.segments.clear();
        if (auto error = probe())
            return stop_ ? stopped() : fail(*error);
        if (!handoverKind_.empty()) {
            end.outcome = TransferEnd::Outcome::Handover;
            end.handoverKind = handoverKind_;
            return end;
        }
    }
    if (stop_)
        return stopped();
    if (auto error = openPartFile())
        return stop_ ? stopped() : fail(*error);
    if (spec_.nodes && route_ != Route::Proxy && isHttp_ && spec_.rangesSupported &&
        spec_.total > 0)
        spec_.nodes->build(spec_.url, wantedConnections(), stop_);
    probing_ = false;

    auto lastCheckpoint = Clock::now();
    auto lastSample = lastCheckpoint;
    int64_t heldAtCheckpoint = sumDownloaded();
    for (;;) {
        if (stop_) {
            removeAllConnections();
            return stopped();
        }
        bool allDone = true;
        const auto now = Clock::now();
        int active = activeConnections();
        growConnections(now);
        const int wanted = wantedConnections();
        for (size_t i = 0; i < segments_.size(); ++i) {
            SegmentState& s = *segments_[i];
            if (s.done)
                continue;
            allDone = false;
            if (s.active || now < s.retryAt || active >= wanted)
                continue;
            if (!launch(i)) {
                removeAllConnections();
                return fail("Out of memory");
            }
            ++active;
        }
        if (allDone) {
            removeAllConnections();  // ends the lanes
            break;
        }
        if (now - lastSample >= kSpeedSampleInterval) {
            sampleSpeeds(now);
            lastSample = now;
        }
        // An idle connection takes part of a running range: half of the largest, or most of a
        // far slower connection's.
        for (; active < wanted; ++active) {
            const std::optional<size_t> child = split();
            if (!child)
                break;
            if (!launch(*child)) {
                removeAllConnections();
                return fail("Out of memory");
            }
        }
        if (active > wanted)
            retire(active - wanted);

        // Wakes for an ended connection (the last one, or one whose segment needs a retry), for a
        // stop, and at least every 200 ms for retries that are due and for the checkpoint.
        for (Connection* connection : waitForFinished(std::chrono::milliseconds(200))) {
            // A reset to a single stream drops the rest of the batch with all the others.
            const bool current = std::any_of(connections_.begin(), connections_.end(),
                                             [&](const auto& c) { return c.get() == connection; });
            if (!current)
                continue;
            if (auto error = finish(connection)) {
                removeAllConnections();
                return stop_ ? stopped() : fail(*error);
            }
        }
        const auto sinceCheckpoint = Clock::now() - lastCheckpoint;
        if (sinceCheckpoint >= kCheckpointInterval) {
            // A sync flushes everything written since the last one, and the end waits for a sync
            // under way. When the rest arrives sooner than the next checkpoint at the recent
            // speed, this one is skipped: a crash then costs at most that much more to fetch
            // again. A slower speed brings the checkpoint back at a later round.
            const int64_t held = sumDownloaded();
            const double recent = static_cast<double>(held - heldAtCheckpoint) *
                                  (std::chrono::duration<double>(kCheckpointInterval) /
                                   std::chrono::duration<double>(sinceCheckpoint));
            const bool endsFirst =
                spec_.total > 0 && static_cast<double>(spec_.total - held) < recent;
            if (!endsFirst) {
                requestCheckpoint();
                lastCheckpoint = Clock::now();
                heldAtCheckpoint = held;
            }
        }
    }
    end.outcome = TransferEnd::Outcome::Completed;
    return end;
}

std::optional<std::string> Transfer::probe() {
    for (int attempt = 0;; ++attempt) {
        CURL* curl = curl_easy_init();
        if (!curl)
            return "Out of memory";
        CurlHeaderList headers;
        applyConnectionOptions(curl, spec_.connection, headers);
        HeaderCapture capture;
        char errbuf[CURL_ERROR_SIZE] = {};
        curl_easy_setopt(curl, CURLOPT_URL, spec_.url.c_str());
        curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errbuf);
        curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &HeaderCapture::onHeader);
        curl_easy_setopt(curl, CURLOPT_HEADERDATA, &capture);
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &discardBody);
        curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &abortWhen);
        curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &stop_);
        if (isHttp_) {
            // One byte tells whether ranges work and how large the file is; the body of a
            // server that ignores the range is not read.
            curl_easy_setopt(curl, CURLOPT_RANGE, "0-0");
        } else {
            // No body comes, but libcurl hands the size it learnt to the writer as header text;
            // refusing that text would end the probe before the size is recorded.
            curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &swallow);
            curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
        }
        const CURLcode code = curl_easy_perform(curl);
        long status = 0;
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
        char* effective = nullptr;
        curl_easy_getinfo(curl, CURLINFO_EFFECTIVE_URL, &effective);
        curl_off_t length = -1;
        curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
        const std::string effectiveUrl = effective ? effective : spec_.url;
        curl_easy_cleanup(curl);
        if (stop_)
            return "Stopped";

        const bool answered = code == CURLE_OK || (code == CURLE_WRITE_ERROR && status > 0);
        std::string error;
        bool retry = false;
        if (!answered) {
            error = taskCurlError(code, errbuf);
            retry = retryableCode(code);
        } else if (isHttp_ && status >= 400 && status != 416) {
            error = taskHttpError(status);
            retry = retryableStatus(status);
        }
        if (!error.empty() && spec_.autoRoute &&
            routeFailure(answered ? CURLE_OK : code, status, route_ == Route::Proxy)) {
            // The other route is tried at once; the retries are its own.
            if (failOver(route_ == Route::Proxy)) {
                attempt = -1;
                continue;
            }
        }
        if (!error.empty()) {
            if (!retry || attempt >= spec_.maxRetries)
                return error;
            for (int waited = 0; waited < spec_.retryDelaySecs * 10 && !stop_; ++waited) {
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
            if (stop_)
                return "Stopped";
            continue;
        }

        if (isHttp_ && spec_.classify) {
            handoverKind_ = spec_.classify(capture.value("content-type"), effectiveUrl);
            if (!handoverKind_.empty())
                return std::nullopt;
        }
        ProbeResult result;
        result.effectiveUrl = effectiveUrl;
        if (!isHttp_) {
            result.total = length;
            result.rangesSupported = length > 0;
        } else if (status == 206) {
            result.total = totalFromContentRange(capture.value("content-range"));
            result.rangesSupported = result.total >= 0;
        } else if (status == 416) {
            result.total = totalFromContentRange(capture.value("content-range"));
        } else {
            result.total = length;
        }
        spec_.lastModified = capture.value("last-modified");
        result.validator = validatorOf(capture);
        QString name = QString::fromStdString(spec_.fileName);
        if (name.isEmpty()) {
            name = fileNameFromContentDisposition(
                QByteArray::fromStdString(capture.value("content-disposition")));
        }
        if (name.isEmpty())
            name = fileNameFromUrl(QString::fromStdString(effectiveUrl));
        if (name.isEmpty())
            name = fileNameFromUrl(QString::fromStdString(spec_.url));
        if (name.isEmpty())
            name = QStringLiteral("download");
        result.fileName = name.toStdString();

        spec_.url = effectiveUrl;
        spec_.total = result.total;
        spec_.rangesSupported = result.rangesSupported;
        spec_.validator = result.validator;
        spec_.fileName = result.fileName;
        return std::nullopt;
    }
}

std::optional<std::string> Transfer::openPartFile() {
    std::error_code ec;
    std::filesystem::create_directories(spec_.saveDir, ec);
    if (ec)
        return bindings::fileError(
            "folder_create", spec_.saveDir, ec.value(),
            "Cannot create the folder " + spec_.saveDir + ": " + ec.message());

    bool resumed = false;
    if (!spec_.partPath.empty()) {
        fd_ = ::open(spec_.partPath.c_str(), O_RDWR | O_CLOEXEC);
        if (fd_ < 0 && errno != ENOENT) {
            return bindings::fileError(
                "file_open", spec_.partPath, errno,
                "Cannot open " + spec_.partPath + ": " + std::strerror(errno));
        }
        resumed = fd_ >= 0 && partFileProven();
    }
    if (!resumed) {
        // Whatever the saved segments say, none of their bytes can be shown to be in this file.
        spec_.segments.clear();
        if (fd_ >= 0 && ::ftruncate(fd_, 0) != 0) {
            return bindings::fileError(
                "file_write", spec_.partPath, errno,
                "Cannot write " + spec_.partPath + ": " + std::strerror(errno));
        }
    }
    planSegments();
    const bool created = fd_ < 0;
    bool tagged = false;  // made with the tag of its fresh plan
    if (auto error = checkFreeSpace())
        return error;
    if (created) {
        // A file the task recorded that went missing is made again under its name.
        if (!spec_.partPath.empty()) {
            fd_ = ::open(spec_.partPath.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        }
        if (fd_ < 0) {
            // A new name: the file is tagged before it has it, so that a crash before the task
            // records it leaves a leftover that the next start knows for its own.
            QString chosen;
            const QString dir = QString::fromStdString(spec_.saveDir);
            setPartTag(part_file::newTag(spec_.partOwner));
            fd_ =
                part_file::createTagged(dir, QString::fromStdString(spec_.fileName) + ".part",
                                        spec_.partTag, std::max<int64_t>(0, spec_.total), &chosen);
            if (fd_ < 0) {
                return bindings::fileError(
                    "file_create", spec_.saveDir, errno,
                    "Cannot create a file in " + spec_.saveDir + ": " + std::strerror(errno));
            }
            spec_.partPath = joinPath(dir, chosen).toStdString();
            tagged = true;
        }
    }
    if (resumed && !adopted_)
        return std::nullopt;
    if (!recordPartFile(!resumed && !tagged)) {
        if (stop_)
            return "Stopped";
        return bindings::fileError("file_write", spec_.partPath, errno,
                                   "Cannot write " + spec_.partPath + ": " + std::strerror(errno));
    }
    return std::nullopt;
}

bool Transfer::partFileProven() {
    const bool resumable = spec_.rangesSupported && spec_.total > 0;
    if (!resumable || spec_.segments.empty())
        return false;
    if (!spec_.partTag.empty())
        return part_file::hasTagAt(fd_, spec_.partTag, spec_.total);
    // Made before part files carried a tag: the file as the old engine left it, sized to the
    // whole download, is taken over and tagged.
    struct stat st {};
    if (::fstat(fd_, &st) != 0 || st.st_size != spec_.total)
        return false;
    setPartTag(part_file::newTag(spec_.partOwner));
    adopted_ = part_file::placeTag(fd_, spec_.partTag, spec_.total);
    return adopted_;
}

void Transfer::setPartTag(std::string tag) {
    std::lock_guard lock(mutex_);
    spec_.partTag = std::move(tag);
}

bool Transfer::recordPartFile(bool fresh) {
    // A fresh plan gets a new tag: no count saved for an earlier one can match this file.
    if (fresh) {
        setPartTag(part_file::newTag(spec_.partOwner));
        if (!part_file::placeTag(fd_, spec_.partTag, std::max<int64_t>(0, spec_.total)))
            return false;
    }
    if (!callbacks_.probed)
        return true;
    ProbeResult result;
    result.total = spec_.total;
    result.rangesSupported = spec_.rangesSupported;
    result.validator = spec_.validator;
    result.lastModified = spec_.lastModified;
    result.effectiveUrl = spec_.url;
    result.fileName = spec_.fileName;
    result.partPath = spec_.partPath;
    result.partTag = spec_.partTag;
    result.segments = currentSegments();
    return SaveReceipt::await(
        [&](std::function<void()> saved) { callbacks_.probed(result, std::move(saved)); }, stop_);
}

std::optional<std::string> Transfer::checkFreeSpace() const {
    int64_t needed = std::max<int64_t>(0, spec_.total);
    for (const auto& s : segments_)
        needed -= s->downloaded.load();
    if (needed <= 0)
        return std::nullopt;
    struct statvfs fs {};
    if (::statvfs(spec_.saveDir.c_str(), &fs) != 0)
        return std::nullopt;  // nothing known; a full disk shows as a write error
    const int64_t free = static_cast<int64_t>(fs.f_bavail) * static_cast<int64_t>(fs.f_frsize);
    if (needed <= free)
        return std::nullopt;
    auto size = [](int64_t bytes) {
        return QLocale::c()
            .formattedDataSize(bytes, 1, QLocale::DataSizeTraditionalFormat)
            .toStdString();
    };
    return bindings::codedError("not_enough_space", {spec_.saveDir, size(needed), size(free)},
                                "Not enough free space in " + spec_.saveDir + ": " + size(needed) +
                                    " needed, " + size(free) + " free");
}

void Transfer::planSegments() {
    std::lock_guard lock(mutex_);
    segments_.clear();
    const bool resumable = spec_.rangesSupported && spec_.total > 0;
    if (!spec_.segments.empty() && resumable) {
        // The part file is proven to be the one these counts were synced for.
        for (const Segment& saved : spec_.segments) {
            auto s = std::make_unique<SegmentState>();
            s->start = saved.start;
            s->end = std::min(saved.end, spec_.total - 1);
            s->downloaded = std::clamp<int64_t>(saved.downloaded, 0, s->end - s->start + 1);
            s->received = s->downloaded.load();
            s->done = s->complete();
            segments_.push_back(std::move(s));
        }
    } else if (resumable) {
        const int count = plannedSegments(spec_.total, asked_, spec_.autoMaxConnections);
        for (int i = 0; i < count; ++i) {
            auto s = std::make_unique<SegmentState>();
            s->start = spec_.total * i / count;
            s->end = spec_.total * (i + 1) / count - 1;
            segments_.push_back(std::move(s));
        }
    } else {
        // One stream from the start: without ranges nothing earlier can be reused.
        auto s = std::make_unique<SegmentState>();
        s->end = spec_.total > 0 ? spec_.total - 1 : -1;
        s->done = spec_.total == 0;
        segments_.push_back(std::move(s));
    }
}

bool Transfer::launch(size_t index) {
    SegmentState& s = *segments_[index];
    auto connection = std::make_unique<Connection>();
    connection->owner = this;
    connection->segment = index;
    connection->state = &s;
    connection->easy = curl_easy_init();
    if (!connection->easy)
        return false;
    CURL* curl = connection->easy;
    applyConnectionOptions(curl, spec_.connection, connection->headers);
    if (spec_.nodes && route_ != Route::Proxy) {
        // Pinned to its node; the name, and so TLS and Host, stay the host's. Through a proxy
        // an address means nothing.
        const NodePool::Lease lease = spec_.nodes->lease();
        connection->pooled = true;
        connection->node = lease.node;
        if (!lease.connectTo.empty()) {
            connection->connectTo.append(lease.connectTo);
            curl_easy_setopt(curl, CURLOPT_CONNECT_TO, connection->connectTo.get());
        }
    }
    connection->receivedAtLaunch = s.received;
    curl_easy_setopt(curl, CURLOPT_URL, spec_.url.c_str());
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, connection->errbuf);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &Transfer::onData);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, connection.get());
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &HeaderCapture::onHeader);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &connection->response);
    s.receivedAtLaunch = receivedTotal();
    if (s.speed < 0) {
        s.sampledReceived = s.received;
        s.sampledAt = Clock::now();
    }
    connection->launchedAt = Clock::now();
    connection->viaProxy = route_ == Route::Proxy;
    connection->bufferSize =
        std::clamp(kBufferBudget / (2 * segments_.size()), kMinBufferSize, kBufferSize);
    curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, static_cast<long>(connection->bufferSize));
    if (spec_.rangesSupported) {
        const int64_t from = s.start + s.downloaded.load();
        int64_t to = s.end;
        if (isHttp_) {
            const auto piece = static_cast<int64_t>(std::max(0.0, s.speed) * kPieceSeconds);
            to = std::min(to, from + std::max(kMinPieceBytes, piece) - 1);
        }
        const std::string range = std::to_string(from) + "-" + std::to_string(to);
        curl_easy_setopt(curl, CURLOPT_RANGE, range.c_str());
        connection->ranged = true;
        connection->from = from;
        connection->to = to;
        s.requestedTo = to;
        if (isHttp_ && !spec_.validator.empty()) {
            // A changed file answers with the whole body instead of the range.
            connection->headers.append("If-Range: " + spec_.validator);
            curl_easy_setopt(curl, CURLOPT_HTTPHEADER, connection->headers.get());
        }
    } else {
        s.downloaded = 0;
        s.received = 0;
    }
    if (lanes_.empty()) {
        const size_t left = static_cast<size_t>(std::count_if(
            segments_.begin(), segments_.end(), [](const auto& seg) { return !seg->done; }));
        // Under a limit one lane serves every connection: a second would only contend with it
        // for the file.
        const size_t count =
            tightestRate(spec_.limiters) > 0 ? 1 : std::clamp<size_t>(left, 1, kMaxLanes);
        for (size_t i = 0; i < count; ++i) {
            auto lane = std::make_unique<Lane>();
            lane->multi = curl_multi_init();
            if (!lane->multi) {
                curl_easy_cleanup(curl);
                return false;
            }
            Lane* raw = lane.get();
            lanes_.push_back(std::move(lane));
            raw->thread = std::thread([this, raw] { drive(raw); });
        }
    }
    Lane& lane = **std::min_element(lanes_.begin(), lanes_.end(),
                                    [](const auto& a, const auto& b) { return a->load < b->load; });
    ++lane.load;
    Connection* raw = connection.get();
    raw->lane = &lane;
    {
        std::lock_guard lock(mutex_);
        s.active = true;
        connections_.push_back(std::move(connection));
    }
    {
        std::lock_guard lock(lane.mutex);
        lane.incoming.push_back(raw);
    }
    lane.wake.notify_all();
    curl_multi_wakeup(lane.multi);
    return true;
}

void Transfer::drive(Lane* lane) {
    std::vector<Connection*> active;
    for (;;) {
        bool ended = false;
        {
            std::lock_guard lock(lane->mutex);
            if (lane->quit)
                break;
            for (Connection* c : lane->incoming) {
                if (curl_multi_add_handle(lane->multi, c->easy) == CURLM_OK) {
                    active.push_back(c);
                } else {
                    c->result = CURLE_OUT_OF_MEMORY;
                    std::lock_guard finishedLock(finishedMutex_);
                    finished_.push_back(c);
                    ended = true;
                }
            }
            lane->incoming.clear();
        }
        int running = 0;
        curl_multi_perform(lane->multi, &running);
        int queued = 0;
        while (CURLMsg* msg = curl_multi_info_read(lane->multi, &queued)) {
            if (msg->msg != CURLMSG_DONE)
                continue;
            const auto it = std::find_if(active.begin(), active.end(), [&](Connection* c) {
                return c->easy == msg->easy_handle;
            });
            if (it == active.end())
                continue;
            Connection* c = *it;
            c->result = msg->data.result;
            writeGathered(*c);
            curl_multi_remove_handle(lane->multi, c->easy);
            active.erase(it);
            std::lock_guard lock(finishedMutex_);
            finished_.push_back(c);
            ended = true;
        }
        if (ended)
            finishedWake_.notify_all();
        if (std::any_of(active.begin(), active.end(), [](Connection* c) { return c->paused; })) {
            // The limit had no bytes for them: the lane sleeps until it has a batch. Polling
            // instead returns at once, as libcurl wants to hand the held bytes over.
            const auto wait = std::min<Clock::duration>(untilAllReady(spec_.limiters),
                                                        std::chrono::milliseconds(200));
            std::unique_lock lock(lane->mutex);
            lane->wake.wait_for(lock, wait,
                                [lane] { return lane->quit || !lane->incoming.empty(); });
        }
        // Only as many continue as the batch serves, taking turns: one that pauses again has
        // libcurl copy its held bytes once more.
        bool anyPaused = false;
        for (size_t k = 0; k < active.size(); ++k) {
            Connection* c = active[(lane->turn + k) % active.size()];
            if (!c->paused)
                continue;
            if (!allReady(spec_.limiters)) {
                anyPaused = true;
                continue;
            }
            // Continuing may deliver the held data right away, and may pause again.
            c->paused = false;
            curl_easy_pause(c->easy, CURLPAUSE_CONT);
            anyPaused = anyPaused || c->paused;
        }
        ++lane->turn;
        curl_multi_poll(lane->multi, nullptr, 0, anyPaused ? 0 : 200, nullptr);
    }
    for (Connection* c : active) {
        writeGathered(*c);  // what arrived is kept for a resume
        curl_multi_remove_handle(lane->multi, c->easy);
    }
}

std::vector<Transfer::Connection*> Transfer::waitForFinished(std::chrono::milliseconds timeout) {
    std::vector<Connection*> done;
    {
        std::unique_lock lock(finishedMutex_);
        finishedWake_.wait_for(lock, timeout, [this] { return stop_ || !finished_.empty(); });
        done.swap(finished_);
    }
    return done;
}

size_t Transfer::onData(char* data, size_t size, size_t count, void* user) {
    auto* c = static_cast<Connection*>(user);
    Transfer& t = *c->owner;
    const size_t len = size * count;
    if (t.stop_ || c->retire)
        return 0;
    if (!c->checked && !t.inspect(*c))
        return 0;
    c->gotBody = true;
    if (!takeFromAll(t.spec_.limiters, static_cast<int64_t>(len))) {
        c->paused = true;
        return CURL_WRITEFUNC_PAUSE;
    }
    if (c->skip > 0) {
        // A whole body where a range was asked: what comes before the range is read past.
        const size_t passed = static_cast<size_t>(std::min<int64_t>(c->skip, len));
        c->skip -= static_cast<int64_t>(passed);
        if (passed == len)
            return len;
        const size_t rest = t.keep(*c, data + passed, len - passed);
        return rest == len - passed ? len : 0;
    }
    return t.keep(*c, data, len);
}

size_t Transfer::keep(Connection& connection, const char* data, size_t len) {
    Connection* c = &connection;
    SegmentState& s = *c->state;
    std::lock_guard guard(s.lock);
    const int64_t pos = s.start + s.downloaded.load() + static_cast<int64_t>(c->gatheredSize);
    const int64_t end = s.end;
    // The end of what this answer may fill: its piece, or the range when a split cut it shorter.
    const int64_t limit = end >= 0 && c->to >= 0 ? std::min(end, c->to) : end;
    auto reached = [&] { (limit == end ? c->reachedEnd : c->pieceDone) = true; };
    size_t toWrite = len;
    if (limit >= 0) {
        const int64_t room = limit + 1 - pos;
        if (room <= 0) {
            reached();
            return 0;
        }
        if (static_cast<int64_t>(len) > room)
            toWrite = static_cast<size_t>(room);
    }
    if (!c->gathered)
        c->gathered = std::make_unique_for_overwrite<char[]>(c->bufferSize);
    for (size_t taken = 0; taken < toWrite;) {
        const size_t n = std::min(toWrite - taken, c->bufferSize - c->gatheredSize);
        std::memcpy(c->gathered.get() + c->gatheredSize, data + taken, n);
        c->gatheredSize += n;
        s.received += static_cast<int64_t>(n);
        taken += n;
        if (c->gatheredSize == c->bufferSize && !writeGathered(*c))
            return 0;
    }
    const bool full = limit >= 0 && pos + static_cast<int64_t>(toWrite) == limit + 1;
    if (toWrite < len || full) {
        // The rest belongs to another segment; stop this connection here.
        if (!writeGathered(*c))
            return 0;
        reached();
        return toWrite < len ? 0 : len;
    }
    return len;
}

Transfer::Answer Transfer::answerOf(Connection& c, long status) {
    Answer a;
    a.validator = validatorOf(c.response);
    a.lastModified = c.response.value("last-modified");
    if (status == 206 || status == 416) {
        a.total = totalFromContentRange(c.response.value("content-range"));
    } else {
        curl_off_t length = -1;
        curl_easy_getinfo(c.easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
        a.total = length;
    }
    return a;
}

bool Transfer::sameFile(const Answer& a) const {
    if (a.total >= 0 && spec_.total >= 0 && a.total != spec_.total)
        return false;
    const auto isTag = [](const std::string& v) { return !v.empty() && v.front() == '"'; };
    if (!a.validator.empty() && !spec_.validator.empty() &&
        isTag(a.validator) == isTag(spec_.validator))
        return a.validator == spec_.validator;
    // One side has an ETag and the other none: the dates still tell.
    return a.lastModified.empty() || spec_.lastModified.empty() ||
           a.lastModified == spec_.lastModified;
}

bool Transfer::inspect(Connection& c) {
    c.checked = true;
    if (!isHttp_)
        return true;
    long status = 0;
    curl_easy_getinfo(c.easy, CURLINFO_RESPONSE_CODE, &status);
    if (status >= 400 && status != 416) {
        c.httpStatus = status;
        return false;
    }
    // Every answer is held against the file the task started with: a server that ignores
    // If-Range would otherwise splice two versions into one file.
    const Answer a = answerOf(c, status);
    if (status == 416) {
        c.httpStatus = status;
        c.changed = a.total >= 0 && !sameFile(a);
        c.changedTo = a;
        return false;
    }
    if (!sameFile(a)) {
        c.changed = true;
        c.changedTo = a;
        return false;
    }
    if (!c.ranged)
        return true;
    if (status == 206) {
        c.misplaced = startFromContentRange(c.response.value("content-range")) != c.from;
        return !c.misplaced;
    }
    // The same file whole: the server stopped serving ranges, so the range is read from the
    // stream, all of it at once.
    c.skip = c.from;
    c.to = -1;
    return true;
}

bool Transfer::writeGathered(Connection& c) {
    if (c.gatheredSize == 0)
        return true;
    SegmentState& s = *c.state;
    const size_t size = c.gatheredSize;
    c.gatheredSize = 0;
    if (!writeAt(fd_, c.gathered.get(), size, s.start + s.downloaded.load())) {
        c.writeErrno = errno;
        s.received -= static_cast<int64_t>(size);
        return false;
    }
    s.downloaded += static_cast<int64_t>(size);
    return true;
}

std::optional<std::string> Transfer::finish(Connection* connection) {
    SegmentState& s = *segments_[connection->segment];
    const CURLcode code = connection->result;
    long status = connection->httpStatus;
    if (status == 0)
        curl_easy_getinfo(connection->easy, CURLINFO_RESPONSE_CODE, &status);
    const std::string detail = connection->errbuf;
    const bool reachedEnd = connection->reachedEnd;
    if (!connection->checked && code == CURLE_OK)
        inspect(*connection);  // an answer without a body
    const bool changed = connection->changed;
    const Answer changedTo = connection->changedTo;
    const bool misplaced = connection->misplaced;
    const bool retired = connection->retire;
    const bool pieceDone = connection->pieceDone;
    const double pieceSeconds =
        std::chrono::duration<double>(Clock::now() - connection->launchedAt).count();
    const int64_t pieceBytes = connection->to - connection->from + 1;
    const int writeErrno = connection->writeErrno;
    const bool viaProxy = connection->viaProxy;
    const bool gotBody = connection->gotBody;
    const bool pooled = connection->pooled;
    const int node = connection->node;
    const int64_t kept = s.received - connection->receivedAtLaunch;
    curl_easy_cleanup(connection->easy);
    --connection->lane->load;
    {
        std::lock_guard lock(mutex_);
        s.active = false;
        std::erase_if(connections_, [&](const auto& c) { return c.get() == connection; });
    }
    if (stop_)
        return std::nullopt;

    // A node's failure is the node's: its range is fetched again from another one at once.
    bool nodeFault = false;
    if (pooled) {
        using Outcome = NodePool::Outcome;
        const bool served = writeErrno != 0 || reachedEnd || s.complete() || pieceDone || retired;
        const Outcome outcome = changed                                     ? Outcome::OtherFile
                                : served || (code == CURLE_OK && s.end < 0) ? Outcome::Served
                                : code == CURLE_COULDNT_CONNECT             ? Outcome::Unreachable
                                                                            : Outcome::Failed;
        nodeFault = spec_.nodes->release(node, kept, pieceSeconds, outcome);
    }
    if (writeErrno != 0)
        return bindings::fileError(
            "file_write", {}, writeErrno,
            std::string("Cannot write the file: ") + std::strerror(writeErrno));
    if (changed && !nodeFault)
        return startOver(changedTo);
    if (nodeFault) {
        s.retryAt = Clock::now();
        return std::nullopt;
    }
    if (reachedEnd || s.complete()) {
        s.done = true;
        return std::nullopt;
    }
    if (pieceDone) {
        // The next piece at once, sized by this one's speed until the samples have one.
        if (s.speed < 0 && pieceSeconds > 0)
            s.speed = static_cast<double>(pieceBytes) / pieceSeconds;
        s.retries = 0;
        s.retryAt = Clock::now();
        return std::nullopt;
    }
    if (retired)
        return std::nullopt;  // its range waits for a connection
    if (spec_.autoRoute && !gotBody && routeFailure(code, status, viaProxy) &&
        (viaProxy != (route_ == Route::Proxy) || failOver(viaProxy))) {
        // Its route failed, not the server: the range goes over the current route at once.
        s.retryAt = Clock::now();
        return std::nullopt;
    }
    if (code == CURLE_OK && s.end < 0) {
        s.done = true;
        return std::nullopt;
    }
    if (isHttp_ && (status == 429 || status == 503)) {
        // Refused while other connections run: the server takes no more than those at once.
        // The segment waits for a free connection instead of counting a failure.
        const int others = activeConnections();
        if (others >= 1 && (spec_.connectionCap == 0 || others < spec_.connectionCap)) {
            spec_.connectionCap = others;
            if (callbacks_.capped)
                callbacks_.capped(others);
            s.retryAt = Clock::now();
            return std::nullopt;
        }
    }
    std::string error;
    bool retryable = true;
    if (misplaced) {
        error = taskCurlError(CURLE_RANGE_ERROR, "the server sent another range than asked");
    } else if (isHttp_ && status >= 400) {
        error = taskHttpError(status);
        retryable = retryableStatus(status);
    } else if (code == CURLE_OK) {
        error = taskCurlError(CURLE_PARTIAL_FILE, "the server closed the connection early");
    } else {
        error = taskCurlError(code, detail.c_str());
        retryable = retryableCode(code);
    }
    if (!retryable)
        return error;
    const auto delay = std::chrono::seconds(spec_.retryDelaySecs);
    const int64_t received = receivedTotal();
    const bool served = received > s.receivedAtLaunch ||
                        (s.receivedAtFailure >= 0 && received > s.receivedAtFailure);
    s.receivedAtFailure = received;
    if (served) {
        // Bytes arrived while this connection tried or waited to try again, so the server is
        // serving: the range goes back to be fetched again soon, and the retry budget is
        // untouched.
        s.retries = 0;
        s.retryAt = Clock::now() + std::min<Clock::duration>(delay, std::chrono::seconds(1));
        return std::nullopt;
    }
    if (++s.retries > spec_.maxRetries)
        return error;
    s.retryAt = Clock::now() + delay;
    return std::nullopt;
}

std::optional<std::string> Transfer::startOver(const Answer& now) {
    constexpr int kMaxStartsOver = 3;
    if (++startsOver_ > kMaxStartsOver) {
        log("the file changed on the server again; giving up after " +
            std::to_string(kMaxStartsOver) + " fresh starts");
        return bindings::codedError("file_changed", {}, "The file keeps changing on the server");
    }
    log("the file changed on the server (" + (spec_.validator.empty() ? "-" : spec_.validator) +
        ", " + std::to_string(spec_.total) + " bytes -> " +
        (now.validator.empty() ? "-" : now.validator) + ", " + std::to_string(now.total) +
        " bytes); starting over from byte 0");
    removeAllConnections();
    if (spec_.nodes)
        spec_.nodes->forgetBytes();
    spec_.total = now.total;
    spec_.validator = now.validator;
    spec_.lastModified = now.lastModified;
    spec_.segments.clear();
    planSegments();
    growth_.reset();  // the new version's connections grow afresh
    if (::ftruncate(fd_, 0) != 0 || !recordPartFile(true)) {
        if (stop_)
            return std::nullopt;
        return bindings::fileError("file_write", spec_.partPath, errno,
                                   "Cannot write " + spec_.partPath + ": " + std::strerror(errno));
    }
    return std::nullopt;
}

void Transfer::log(const std::string& line) const {
    if (callbacks_.log)
        callbacks_.log(line);
}

void Transfer::chooseRoute() {
    if (!spec_.autoRoute)
        return;
    const AutoRoutePlan& plan = *spec_.autoRoute;
    if (plan.pinned)
        return useRoute(Route::Direct, RouteReason::Pinned, false);
    if (plan.remembered)
        return useRoute(*plan.remembered, RouteReason::Cached, false);
    const RouteRace race = raceRoutes(spec_.url, spec_.connection, plan.proxy, stop_);
    if (stop_)
        return;
    auto side = [](const RouteSample& sample) {
        return sample.works
                   ? std::to_string(static_cast<int64_t>(sample.bytesPerSecond / 1024)) + " KiB/s"
                   : "failed: " + sample.failure;
    };
    log("route race: direct " + side(race.direct) + ", proxy " + side(race.proxy));
    useRoute(race.winner, race.decided ? RouteReason::Sampled : RouteReason::Plain, race.decided);
}

void Transfer::useRoute(Route route, RouteReason reason, bool remember) {
    route_ = route;
    spec_.connection.proxy = route == Route::Proxy ? spec_.autoRoute->proxy : ProxySetting{};
    const std::string label = routeLabel(route, reason, spec_.autoRoute->via);
    log("route " + label);
    if (callbacks_.routed)
        callbacks_.routed(route, label, remember);
}

bool Transfer::failOver(bool viaProxy) {
    const Route failed = viaProxy ? Route::Proxy : Route::Direct;
    const Route other = viaProxy ? Route::Direct : Route::Proxy;
    routeFailed_[static_cast<int>(failed)] = true;
    if (routeFailed_[static_cast<int>(other)])
        return false;
    log(viaProxy ? "the proxy failed; going on directly"
                 : "the direct route failed; going on through the proxy");
    useRoute(other, RouteReason::Failover, true);
    return true;
}

int64_t Transfer::receivedTotal() const {
    int64_t sum = 0;
    for (const auto& s : segments_)
        sum += s->received.load();
    return sum;
}

bool Transfer::setConnections(int count) {
    asked_ = std::clamp(count, 0, kMaxSegments);
    // The task's thread applies it at its next round.
    { std::lock_guard lock(finishedMutex_); }
    finishedWake_.notify_all();
    return true;
}

int Transfer::wantedConnections() const {
    if (!spec_.rangesSupported || spec_.total <= 0)
        return 1;
    if (asked_ == 0 && growth_)
        return growth_->count();
    int wanted = plannedSegments(spec_.total, asked_, spec_.autoMaxConnections);
    if (spec_.connectionCap > 0)
        wanted = std::min(wanted, spec_.connectionCap);
    return wanted;
}

int Transfer::automaticCap() const {
    int cap = plannedSegments(spec_.total, 0, spec_.autoMaxConnections);
    if (spec_.connectionCap > 0)
        cap = std::min(cap, spec_.connectionCap);
    return cap;
}

void Transfer::growConnections(Clock::time_point now) {
    if (asked_ != 0 || !spec_.rangesSupported || spec_.total <= 0)
        return;
    const int64_t bytes = receivedTotal();
    if (!growth_) {
        growth_.emplace(automaticCap(), now, bytes);
        return;
    }
    growth_->setCap(automaticCap(), now, bytes);
    int receiving = 0;
    {
        std::lock_guard lock(mutex_);
        for (const auto& c : connections_)
            receiving += c->gotBody ? 1 : 0;
    }
    // A count is judged by what it brings once its connections deliver, not while the new ones
    // still connect.
    if (receiving * 4 < growth_->count() * 3)
        growth_->restartWindow(now, bytes);
    const int before = growth_->count();
    const int after = growth_->update(now, bytes);
    if (after != before) {
        log("automatic connections " + std::to_string(before) + " -> " + std::to_string(after) +
            (after < before ? ": more brought too little" : ""));
    }
}

void Transfer::sampleSpeeds(Clock::time_point now) {
    for (const auto& s : segments_) {
        if (!s->active)
            continue;
        const double seconds = std::chrono::duration<double>(now - s->sampledAt).count();
        if (seconds <= 0)
            continue;
        const int64_t received = s->received;
        s->speed = static_cast<double>(received - s->sampledReceived) / seconds;
        s->sampledReceived = received;
        s->sampledAt = now;
    }
}

std::optional<size_t> Transfer::split() {
    // FTP servers count every retrieval against few allowed logins: its segments stay as planned.
    if (!isHttp_ || !spec_.rangesSupported || spec_.total <= 0 ||
        segments_.size() >= static_cast<size_t>(kMaxSegments))
        return std::nullopt;
    auto remainingOf = [](const SegmentState& s) {
        return s.end.load() + 1 - (s.start + s.received.load());
    };
    // A far slower connection loses most of its rest, so that both end about together; else the
    // largest rest is halved.
    double speedSum = 0;
    int measured = 0;
    for (const auto& s : segments_) {
        if (s->active && s->speed >= 0) {
            speedSum += s->speed;
            ++measured;
        }
    }
    SegmentState* victim = nullptr;
    bool proactive = true;
    double othersSpeed = 0;
    double longest = 0;
    for (const auto& s : segments_) {
        if (!s->active || s->done || s->speed < 0 || measured < 2)
            continue;
        const double others = (speedSum - s->speed) / (measured - 1);
        const int64_t rest = remainingOf(*s);
        if (s->speed * kSlowFactor >= others || rest < kMinSplitBytes)
            continue;
        const double eta = static_cast<double>(rest) / std::max(1.0, s->speed);
        if (eta > longest) {
            longest = eta;
            victim = s.get();
            othersSpeed = others;
            proactive = false;
        }
    }
    // A proactive split takes only what the victim has not asked for yet.
    auto halfOf = [&](const SegmentState& s) {
        const int64_t rest = remainingOf(s);
        const int64_t from = std::max(s.end - rest / 2 + 1, s.requestedTo.load() + 1);
        return s.end - from + 1;
    };
    if (!victim) {
        int64_t largest = 0;
        for (const auto& s : segments_) {
            if (!s->active || s->done)
                continue;
            const int64_t child = halfOf(*s);
            if (child >= kMinSplitBytes && child > largest) {
                largest = child;
                victim = s.get();
            }
        }
    }
    if (!victim)
        return std::nullopt;

    int64_t childStart = 0;
    int64_t childEnd = 0;
    {
        std::lock_guard guard(victim->lock);
        const int64_t rest = remainingOf(*victim);
        const int64_t child =
            proactive ? halfOf(*victim)
                      : static_cast<int64_t>(static_cast<double>(rest) * othersSpeed /
                                             (othersSpeed + std::max(0.0, victim->speed)));
        if (child < kMinSplitBytes || child > rest)
            return std::nullopt;
        childEnd = victim->end;
        childStart = childEnd - child + 1;
        victim->end = childStart - 1;
    }
    auto s = std::make_unique<SegmentState>();
    s->start = childStart;
    s->end = childEnd;
    const size_t parent =
        static_cast<size_t>(std::find_if(segments_.begin(), segments_.end(),
                                         [&](const auto& seg) { return seg.get() == victim; }) -
                            segments_.begin());
    size_t index = 0;
    {
        std::lock_guard lock(mutex_);
        segments_.push_back(std::move(s));
        index = segments_.size() - 1;
    }
    if (callbacks_.split) {
        bindings::SegmentSplitEvent event;
        event.parentIndex = static_cast<int>(parent);
        event.parentEnd = childStart - 1;
        event.childIndex = static_cast<int>(index);
        event.childStart = childStart;
        event.childEnd = childEnd;
        event.proactive = proactive;
        event.segmentCount = static_cast<int>(segments_.size());
        callbacks_.split(event);
    }
    return index;
}

void Transfer::retire(int count) {
    // The connections with the least left go first: they lose the least to a new request.
    std::vector<Connection*> candidates;
    {
        std::lock_guard lock(mutex_);
        for (const auto& c : connections_) {
            if (!c->retire)
                candidates.push_back(c.get());
        }
    }
    std::sort(candidates.begin(), candidates.end(), [](Connection* a, Connection* b) {
        return a->state->end - a->state->received < b->state->end - b->state->received;
    });
    for (Connection* c : candidates) {
        if (count <= 0)
            break;
        c->retire = true;
        --count;
    }
}

int Transfer::activeConnections() const {
    return static_cast<int>(
        std::count_if(segments_.begin(), segments_.end(), [](const auto& s) { return s->active; }));
}

void Transfer::removeAllConnections() {
    // The lanes end first, so that no connection is in use when it is cleaned up.
    for (const auto& lane : lanes_) {
        {
            std::lock_guard lock(lane->mutex);
            lane->quit = true;
        }
        lane->wake.notify_all();
        curl_multi_wakeup(lane->multi);
    }
    for (const auto& lane : lanes_) {
        lane->thread.join();
        curl_multi_cleanup(lane->multi);
    }
    lanes_.clear();
    std::lock_guard lock(mutex_);
    for (const auto& c : connections_) {
        curl_easy_cleanup(c->easy);
        segments_[c->segment]->active = false;
    }
    connections_.clear();
    std::lock_guard finishedLock(finishedMutex_);
    finished_.clear();
}

void Transfer::requestCheckpoint() {
    Snapshot snap = snapshot();
    {
        std::lock_guard lock(checkpointMutex_);
        pendingCheckpoint_.emplace(std::move(snap.segments), std::move(snap.partTag));
    }
    checkpointWake_.notify_one();
}

void Transfer::checkpointLoop() {
    for (;;) {
        std::vector<Segment> segments;
        std::string tag;
        {
            std::unique_lock lock(checkpointMutex_);
            checkpointWake_.wait(lock, [this] { return checkpointQuit_ || pendingCheckpoint_; });
            if (checkpointQuit_)
                return;
            segments = std::move(pendingCheckpoint_->first);
            tag = std::move(pendingCheckpoint_->second);
            pendingCheckpoint_.reset();
        }
        // The counts were taken before the sync, so every byte they cover is on disk after it.
        if (fd_ < 0 || ::fdatasync(fd_) != 0 || !callbacks_.checkpoint)
            continue;
        {
            // A transfer that ended meanwhile reports its own counts; saving these too would
            // only hold up that report behind one more state write.
            std::lock_guard lock(checkpointMutex_);
            if (checkpointQuit_)
                return;
        }
        callbacks_.checkpoint(std::move(segments), std::move(tag));
    }
}

}  // namespace velmora::engine
