/*
 * Runs one package download on its own thread and gives the file its final name after its size and
 * SHA-256 have matched the feed. A matching file from an earlier run is returned at once;
 * otherwise a Transfer starts, from the JSON resume record if that still fits the request. The
 * transfer's callbacks keep the record current and report the end, while a polling loop sends
 * progress and asks for a stop. Both sides share the record, the end and the mismatch text under
 * endMutex; after the join they are read without it.
 */
#include "update/package_download.h"

#include "http/part_file.h"
#include "http/speed_meter.h"
#include "http/transfer.h"
#include "store/state_file.h"

#include <QCryptographicHash>
#include <QFile>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <optional>

namespace velmora::engine {

namespace {

// What a stopped or failed download leaves for the next one: the part file and its synced
// segments, with what the server said about the file.
struct ResumePoint {
    std::string url;
    std::string sha256;
    std::string partPath;
    std::string partTag;  // the part file's identity (part_file.h)
    int64_t total = -1;
    bool rangesSupported = false;
    std::string validator;
    std::string lastModified;
    std::vector<Segment> segments;
};

// Segments are written as [start, end, downloaded] triples, the order resumeFrom reads them in:
// bytes 0 to 499 with 200 fetched become [0,499,200].
Json toJson(const ResumePoint& r) {
    Json segments = Json::array();
    for (const Segment& s : r.segments)
        segments.push_back(Json::array({s.start, s.end, s.downloaded}));
    return Json{{"url", r.url},
                {"sha256", r.sha256},
                {"partPath", r.partPath},
                {"partTag", r.partTag},
                {"total", r.total},
                {"rangesSupported", r.rangesSupported},
                {"validator", r.validator},
                {"lastModified", r.lastModified},
                {"segments", segments}};
}

// Any doubt about the record gives nullopt, and the caller then starts from nothing. URL, hash and
// size must all equal the request's, so a part file is not continued with the bytes of another
// release.
std::optional<ResumePoint> resumeFrom(const Json& json, const PackageRequest& request) {
    ResumePoint r;
    r.url = jsonString(json, "url").toStdString();
    r.sha256 = jsonString(json, "sha256").toStdString();
    r.partPath = jsonString(json, "partPath").toStdString();
    r.partTag = jsonString(json, "partTag").toStdString();
    r.validator = jsonString(json, "validator").toStdString();
    r.lastModified = jsonString(json, "lastModified").toStdString();
    r.total = json.value("total", int64_t(-1));
    r.rangesSupported = json.value("rangesSupported", false);
    // Only a part file of this very file, in this folder.
    if (r.url != request.file.url || r.sha256 != request.file.sha256 ||
        r.total != request.file.size || r.partPath.rfind(request.dir + "/", 0) != 0 ||
        r.partPath.find("/..") != std::string::npos)
        return std::nullopt;
    const auto segments = json.find("segments");
    if (segments == json.end() || !segments->is_array())
        return std::nullopt;
    for (const Json& s : *segments) {
        // The shape is checked before get<int64_t>(), which would throw on an element that is not
        // a number.
        if (!s.is_array() || s.size() != 3 || !s[0].is_number_integer() ||
            !s[1].is_number_integer() || !s[2].is_number_integer())
            return std::nullopt;
        Segment segment{s[0].get<int64_t>(), s[1].get<int64_t>(), s[2].get<int64_t>()};
        // `end` is the offset of the last byte, so for a 1000-byte file [0,999,400] passes and
        // [0,1000,0] is refused. A negative `end` is let through and has no size to compare the
        // count with.
        if (segment.start < 0 || segment.end >= r.total || segment.downloaded < 0 ||
            (segment.end >= 0 && segment.downloaded > segment.size()))
            return std::nullopt;
        r.segments.push_back(segment);
    }
    struct stat st {};
    // Without the part file the recorded counts would stand for bytes that are not on disk.
    if (r.segments.empty() || ::stat(r.partPath.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return std::nullopt;
    return r;
}

std::string sizeText(int64_t bytes) {
    return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
}

}  // namespace

// The "" of an unreadable file differs from any 64-digit digest, so fileMatches reports it as a
// mismatch.
std::string sha256OfFile(const std::string& path) {
    QFile file(QString::fromStdString(path));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QCryptographicHash hash(QCryptographicHash::Sha256);
    if (!hash.addData(&file))
        return {};
    return hash.result().toHex().toStdString();
}

// The size is compared first, so a file of the wrong length is refused without being read through.
// `error` must not be null; it is written to when the result is false.
bool fileMatches(const std::string& path, const FeedFile& file, std::string* error) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        *error = "the downloaded file is missing";
        return false;
    }
    if (st.st_size != file.size) {
        *error = "the downloaded file has " + sizeText(st.st_size) + ", the feed says " +
                 sizeText(file.size);
        return false;
    }
    if (sha256OfFile(path) != file.sha256) {
        *error = "the downloaded file does not match the feed's SHA-256";
        return false;
    }
    return true;
}

PackageDownload::PackageDownload(PackageRequest request, ProgressFn progress, DoneFn done,
                                 std::chrono::milliseconds interval)
    : request_(std::move(request)),
      progress_(std::move(progress)),
      done_(std::move(done)),
      interval_(interval) {
    // Started in the body, when all members, including the mutex and the condition variable that
    // run() uses, are already constructed.
    thread_ = std::thread([this] { run(); });
}

// Must not run on the download's own thread, so not inside `progress` or `done`: the join would
// wait for itself. `done` has returned by the time the join does.
PackageDownload::~PackageDownload() {
    stop();
    if (thread_.joinable())
        thread_.join();
}

void PackageDownload::stop() {
    {
        // Setting the flag under mutex_ keeps it from changing between the loop's test of the
        // condition and its sleep, where the notification would be lost.
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    wake_.notify_all();
}

void PackageDownload::run() {
    PackageOutcome outcome = fetchAndCheck();
    done_(std::move(outcome));
}

// Each return before the end carries a text for the user. A stopped or failed transfer leaves the
// part file and its record for the next attempt; a file that proved wrong is discarded with its
// record.
PackageOutcome PackageDownload::fetchAndCheck() {
    const FeedFile& file = request_.file;
    std::string error;
    if (!ensurePrivateDir(request_.dir, &error))
        return {false, {}, error};
    const std::string target = request_.dir + "/" + request_.fileName;
    const std::string resumePath = target + ".resume.json";
    // Fetched and checked before (an install that did not go through): nothing to fetch again.
    if (fileMatches(target, file, &error))
        return {true, target, {}};
    ::unlink(target.c_str());

    TransferSpec spec;
    spec.url = file.url;
    spec.connection = request_.connection;
    spec.saveDir = request_.dir;
    spec.fileName = request_.fileName;
    spec.autoMaxConnections = 8;
    spec.partOwner = part_file::ownerOf(request_.dir);
    // Built from the same folder and name as resumePath, the path by which the record is unlinked.
    const StateFile resumeFile(request_.dir, request_.fileName + ".resume.json");
    const StateFile::Loaded saved = resumeFile.load();
    std::optional<ResumePoint> resume =
        saved.json ? resumeFrom(*saved.json, request_) : std::nullopt;
    if (resume) {
        spec.partPath = resume->partPath;
        spec.partTag = resume->partTag;
        spec.segments = resume->segments;
        spec.total = resume->total;
        spec.rangesSupported = resume->rangesSupported;
        spec.validator = resume->validator;
        spec.lastModified = resume->lastModified;
    } else {
        // A record that does not fit may still name a part file, which would otherwise stay
        // behind. It is deleted if its path lies in the download folder and has no "/.." leading
        // out of it.
        if (saved.json) {
            const std::string stale = jsonString(*saved.json, "partPath").toStdString();
            if (stale.rfind(request_.dir + "/", 0) == 0 && stale.find("/..") == std::string::npos)
                ::unlink(stale.c_str());
        }
        ::unlink(resumePath.c_str());
        // partPath stays empty until the probe reports one, which is why the checkpoint and
        // discard test for it.
        resume = ResumePoint{file.url, file.sha256};
        resume->total = file.size;
    }

    // Guards `end`, `mismatch` and `resume` while the transfer runs. The wait below takes it with
    // mutex_ already held, so code holding endMutex must not lock mutex_.
    std::mutex endMutex;
    std::optional<TransferEnd> end;
    std::string mismatch;
    TransferCallbacks callbacks;
    // The parameter `saved` hides the loaded record of the same name. It is called after the
    // record is written, with endMutex still held.
    callbacks.probed = [&](const ProbeResult& probe, const std::function<void()>& saved) {
        std::lock_guard lock(endMutex);
        resume->partPath = probe.partPath;
        resume->partTag = probe.partTag;
        resume->segments = probe.segments;
        resume->rangesSupported = probe.rangesSupported;
        resume->validator = probe.validator;
        resume->lastModified = probe.lastModified;
        // A negative total means the server named no size; the loop then catches an excess by
        // counting. A mismatch is just noted here, and the loop asks for the stop.
        if (probe.total >= 0 && probe.total != file.size) {
            mismatch = "the server sends " + sizeText(probe.total) + ", the feed says " +
                       sizeText(file.size);
        }
        // The part file is on record before its first byte.
        resumeFile.save(toJson(*resume));
        saved();
    };
    callbacks.checkpoint = [&](std::vector<Segment> segments, const std::string& partTag) {
        std::lock_guard lock(endMutex);
        if (partTag != resume->partTag)
            return;  // counts of a plan the file no longer follows
        resume->segments = std::move(segments);
        if (!resume->partPath.empty())
            resumeFile.save(toJson(*resume));
    };
    // This does not take mutex_, so a notification may fall just before the wait begins; the
    // wait's timeout then picks up the end.
    callbacks.ended = [&](TransferEnd e) {
        {
            std::lock_guard lock(endMutex);
            end = std::move(e);
        }
        wake_.notify_all();
    };
    // Declared after everything its callbacks capture by reference, so it is destroyed before
    // them.
    Transfer transfer(std::move(spec), std::move(callbacks));
    transfer.start();

    SpeedMeter meter;
    bool stopRequested = false;
    for (;;) {
        {
            std::unique_lock lock(mutex_);
            // Returns after interval_, or sooner on stop() or the transfer's end.
            wake_.wait_for(lock, interval_, [&] {
                std::lock_guard endLock(endMutex);
                return stop_.load() || end.has_value();
            });
        }
        {
            std::lock_guard lock(endMutex);
            if (end)
                break;
        }
        const Transfer::Snapshot snap = transfer.snapshot();
        PackageProgress progress;
        progress.total = file.size;
        progress.connections = static_cast<int>(snap.segments.size());
        progress.activeConnections = snap.activeConnections;
        // A negative `received` means no overall count, so the segments' counts are added up
        // instead.
        if (snap.received >= 0) {
            progress.downloaded = snap.received;
        } else {
            for (const Segment& s : snap.segments)
                progress.downloaded += s.downloaded;
        }
        // Tested before the count is capped below, which would hide the excess: with a feed size
        // of 1000 and 1010 received, the download is given up while the progress value reads 1000.
        const bool tooLarge = progress.downloaded > file.size;
        bool giveUp = false;
        {
            std::lock_guard lock(endMutex);
            if (tooLarge && mismatch.empty())
                mismatch = "the server sends more than the feed's " + sizeText(file.size);
            giveUp = stop_ || !mismatch.empty();
        }
        // The stop is requested once. The loop goes on until `ended` has reported, since the
        // outcome is read from `end`.
        if (giveUp && !stopRequested) {
            stopRequested = true;
            transfer.requestStop();
        }
        progress.downloaded = std::min(progress.downloaded, file.size);
        progress.speed =
            static_cast<int64_t>(meter.sample(progress.downloaded, SpeedMeter::Clock::now()));
        if (!snap.probing && !stopRequested)
            progress_(progress);
    }
    // After the join no callback can run any more, so `resume`, `mismatch` and `end` need no lock
    // from here on.
    transfer.join();

    auto discard = [&] {
        if (!resume->partPath.empty())
            ::unlink(resume->partPath.c_str());
        ::unlink(resumePath.c_str());
    };
    // Comes before the outcome, because a mismatch also ends the transfer by a stop: it would be
    // reported as "stopped" and its part file kept for resuming.
    if (!mismatch.empty()) {
        discard();
        return {false, {}, mismatch};
    }
    if (end->outcome == TransferEnd::Outcome::Stopped)
        return {false, {}, "the download was stopped"};
    if (end->outcome != TransferEnd::Outcome::Completed)
        return {false, {}, end->error.empty() ? "the download failed" : end->error};
    // The part file's tag record goes before the file is checked.
    if (!resume->partTag.empty() &&
        !part_file::stripTag(resume->partPath, resume->partTag, file.size)) {
        discard();
        return {false, {}, "the downloaded file is not complete on disk"};
    }
    // Checked under its part name, so the rename gives the target name to a file that has passed.
    if (!fileMatches(resume->partPath, file, &error)) {
        discard();
        return {false, {}, error};
    }
    if (std::rename(resume->partPath.c_str(), target.c_str()) != 0) {
        discard();
        return {false, {}, "cannot keep the downloaded file in " + request_.dir};
    }
    ::unlink(resumePath.c_str());
    return {true, target, {}};
}

}  // namespace velmora::engine
