/*
 * Turns tasks, queues and groups into JSON and back, and into the messages the client is sent. The
 * toJson overloads and their FromJson readers are pairs that share key names and array positions,
 * so a change to one side needs the same change to the other. Readers check what they find and
 * fall back to a default, so a damaged member costs its own value and not the whole record. An
 * older task file goes through migrateTaskFile as raw JSON, working on the same keys that the task
 * reader uses. The client messages are built from the in-memory records, with unknown sizes and
 * times put in the form the client gets. The last function tells from a queue's schedule whether a
 * given minute starts or stops it.
 */
#include "tasks/model.h"

#include "file_names.h"

#include <algorithm>

namespace velmora::engine {

namespace {

// JSON strings are std::string in UTF-8, which is what toStdString gives, so names outside ASCII
// survive the round trip.
std::string s(const QString& text) {
    return text.toStdString();
}

// A member of another type counts as missing: 1 or "true" gives the fallback, where a plain
// get<bool> would throw. Looking up a key in JSON that is not an object finds nothing, so that
// gives the fallback too.
bool flag(const Json& json, const char* key, bool fallback = false) {
    const auto it = json.find(key);
    return it != json.end() && it->is_boolean() ? it->get<bool>() : fallback;
}

// Times travel to the client as text, and an empty string stands for a time that is not set: 0
// gives "", 1700000000 gives "1700000000".
QString decimal(qint64 seconds) {
    return seconds > 0 ? QString::number(seconds) : QString();
}

Json toJson(const BtState& bt) {
    // The info hash decides whether there is any state to keep. Without one the other members are
    // dropped, and btStateFromJson turns the empty object back into a default state.
    if (bt.infoHash.isEmpty())
        return Json::object();
    return Json{{"infoHash", s(bt.infoHash)},
                {"selection", bt.selection},
                {"selectionPending", bt.selectionPending},
                {"uploaded", bt.uploaded},
                {"uploadedAtCompletion", bt.uploadedAtCompletion},
                {"seeding", static_cast<int>(bt.seeding)},
                {"seedingSecs", bt.seedingSecs},
                {"message", s(bt.message)}};
}

BtState btStateFromJson(const Json& j) {
    BtState bt;
    if (!j.is_object())
        return bt;
    bt.infoHash = jsonString(j, "infoHash");
    // Bad entries are left out one by one: [0, -1, "x", 3] is read as [0, 3].
    if (auto it = j.find("selection"); it != j.end() && it->is_array()) {
        for (const Json& i : *it) {
            if (i.is_number_integer() && i.get<qint64>() >= 0)
                bt.selection.push_back(i.get<qint64>());
        }
    }
    bt.selectionPending = flag(j, "selectionPending");
    bt.uploaded = jsonWhole(j, "uploaded");
    bt.uploadedAtCompletion = jsonWhole(j, "uploadedAtCompletion");
    bt.seeding = bindings::wireSeedingStatus(jsonWhole(j, "seeding"));
    bt.seedingSecs = jsonWhole(j, "seedingSecs");
    bt.message = jsonString(j, "message");
    return bt;
}

}  // namespace

QString Task::filePath() const {
    return joinPath(saveDir, fileName);
}

bool Queue::isBuiltIn() const {
    return bindings::isBuiltInQueue(id);
}

// Works on the parsed JSON in place, before tasks are read from it. The return value is the
// version the file came with, 1 when it names none; the "version" member in root is left as it
// was.
int migrateTaskFile(Json& root) {
    const auto found = root.find("version");
    const int version = found != root.end() && found->is_number_integer() ? found->get<int>() : 1;
    if (version >= 2)
        return version;
    if (auto tasks = root.find("tasks"); tasks != root.end() && tasks->is_array()) {
        for (Json& t : *tasks) {
            // This check has to come before the comparison below: operator[] on a JSON object adds
            // a missing key as null, and on a string or number it throws.
            if (!t.is_object() || !t.contains("url"))
                continue;
            // Only exact copies of the task's url go. With url "a", originUrl "a" and effectiveUrl
            // "b", originUrl is removed and effectiveUrl stays.
            for (const char* copy : {"originUrl", "effectiveUrl"}) {
                if (t.contains(copy) && t[copy] == t["url"])
                    t.erase(copy);
            }
        }
    }
    return version;
}

// These names are matched against the keys that toJson writes for a task, so a key renamed there
// must be renamed here, and a new member that holds a link or a credential belongs in one of the
// lists. The object is built on the first call and lives until the program ends, so the reference
// stays valid.
const SecretMembers& taskSecretMembers() {
    static const SecretMembers members{
        .links = {"url", "originUrl", "effectiveUrl", "proxyUrl", "referrer"},
        .values = {"cookies", "headers", "httpPassword"},
        .nestedLinks = "job",
        .nestedHeaderLists = {"headers", "audioHeaders"}};
    return members;
}

Json toJson(const Task& t) {
    // Begun as an array so that a task without headers is written as [] and not as null. Each
    // header becomes a pair [name, value], the shape the reader insists on.
    Json headers = Json::array();
    for (const auto& [name, value] : t.headers)
        headers.push_back({s(name), s(value)});
    // A segment is stored by position as [start, end, downloaded], which keeps the often rewritten
    // file short.
    Json parts = Json::array();
    for (const Segment& p : t.parts)
        parts.push_back({p.start, p.end, p.downloaded});
    // The seed limits go in as one array without names, so their order here must match the indexes
    // in taskFromJson. The running job's recordedSecs is not written; recordedSecsOf falls back to
    // the saved job instead.
    Json j{
        {"id", s(t.id)},
        {"url", s(t.url)},
        {"originUrl", s(t.originUrl)},
        {"fileName", s(t.fileName)},
        {"saveDir", s(t.saveDir)},
        {"status", static_cast<int>(t.status)},
        {"downloaded", t.downloaded},
        {"total", t.total},
        {"error", s(t.error)},
        {"createdAt", t.createdAt},
        {"completedAt", t.completedAt},
        {"proxyUrl", s(t.proxyUrl)},
        {"autoRoute", s(t.autoRoute)},
        {"userAgent", s(t.userAgent)},
        {"cookies", s(t.cookies)},
        {"referrer", s(t.referrer)},
        {"checksum", s(t.checksum)},
        {"headers", headers},
        {"ignoreTls", t.ignoreTls},
        {"httpUser", s(t.httpUser)},
        {"queueId", s(t.queueId)},
        {"queueOrder", t.queueOrder},
        {"segments", t.segments},
        {"groupId", s(t.groupId)},
        {"rssSourceId", s(t.rssSourceId)},
        {"nameFromUser", t.nameFromUser},
        {"fileMissing", t.fileMissing},
        {"seedLimits",
         {t.seedRatioLimitMilli, t.seedPostRatioLimitMilli, t.seedTimeLimitMinutes,
          t.seedInactiveTimeLimitMinutes, t.seedUploadLimitBps}},
        {"effectiveUrl", s(t.effectiveUrl)},
        {"partPath", s(t.partPath)},
        {"partTag", s(t.partTag)},
        {"finishName", s(t.finishName)},
        {"validator", s(t.validator)},
        {"lastModified", s(t.lastModified)},
        {"rangesSupported", t.rangesSupported},
        {"parts", parts},
        {"job", t.job},
        {"bt", toJson(t.bt)},
    };
    // A link is kept once: the file is written again on every change.
    if (t.originUrl == t.url)
        j.erase("originUrl");
    // Nothing is lost by leaving either link out, as the reader takes url for a missing one.
    if (t.effectiveUrl == t.url)
        j.erase("effectiveUrl");
    // The key exists only for tasks that have a password.
    if (!t.httpPassword.isEmpty())
        j["httpPassword"] = s(t.httpPassword);
    return j;
}

// Never refuses a record: what is missing or of the wrong type gets a default. The url must be
// read before originUrl and effectiveUrl, because it is their fallback.
Task taskFromJson(const Json& j) {
    Task t;
    t.id = jsonString(j, "id");
    t.url = jsonString(j, "url");
    t.originUrl = jsonString(j, "originUrl", t.url);
    // The names of files already made are kept as they are on disk.
    t.fileName = sanitizeStoredFileName(jsonString(j, "fileName"));
    t.saveDir = jsonString(j, "saveDir");
    // A task without a status comes back with the error status, so it is not mistaken for one that
    // is running or complete.
    t.status = bindings::wireTaskStatus(jsonWhole(j, "status", bindings::wireCode(Status::error)));
    t.downloaded = jsonWhole(j, "downloaded");
    // A size of -1 means it is not known; the client messages show that as 0.
    t.total = jsonWhole(j, "total", -1);
    t.error = jsonString(j, "error");
    t.createdAt = jsonWhole(j, "createdAt");
    t.completedAt = jsonWhole(j, "completedAt");
    t.proxyUrl = jsonString(j, "proxyUrl");
    t.autoRoute = jsonString(j, "autoRoute");
    t.userAgent = jsonString(j, "userAgent");
    t.cookies = jsonString(j, "cookies");
    t.referrer = jsonString(j, "referrer");
    t.checksum = jsonString(j, "checksum");
    // A malformed pair is skipped and the other headers are kept.
    if (auto it = j.find("headers"); it != j.end() && it->is_array()) {
        for (const Json& pair : *it) {
            if (pair.is_array() && pair.size() == 2 && pair[0].is_string() && pair[1].is_string()) {
                t.headers.insert(QString::fromStdString(pair[0].get<std::string>()),
                                 QString::fromStdString(pair[1].get<std::string>()));
            }
        }
    }
    t.ignoreTls = flag(j, "ignoreTls");
    t.httpUser = jsonString(j, "httpUser");
    t.httpPassword = jsonString(j, "httpPassword");
    t.queueId = jsonString(j, "queueId");
    t.queueOrder = jsonWhole(j, "queueOrder");
    t.segments = jsonWhole(j, "segments");
    t.groupId = jsonString(j, "groupId");
    t.rssSourceId = jsonString(j, "rssSourceId");
    t.nameFromUser = flag(j, "nameFromUser");
    t.fileMissing = flag(j, "fileMissing");
    // The array is used only with exactly five entries; otherwise the limits keep the values a new
    // Task has. Within it, an entry that is not a whole number gets its own fallback: [1500, "x",
    // 60, -2, 0] gives 1500, -2, 60, -2, 0.
    if (auto it = j.find("seedLimits"); it != j.end() && it->is_array() && it->size() == 5) {
        const Json& l = *it;
        auto at = [&](size_t i, qint64 fallback) {
            return l[i].is_number_integer() ? l[i].get<qint64>() : fallback;
        };
        t.seedRatioLimitMilli = at(0, -2);
        t.seedPostRatioLimitMilli = at(1, -2);
        t.seedTimeLimitMinutes = at(2, -2);
        t.seedInactiveTimeLimitMinutes = at(3, -2);
        t.seedUploadLimitBps = at(4, 0);
    }
    t.effectiveUrl = jsonString(j, "effectiveUrl", t.url);
    t.partPath = jsonString(j, "partPath");
    t.partTag = jsonString(j, "partTag");
    t.finishName = sanitizeStoredFileName(jsonString(j, "finishName"));
    t.validator = jsonString(j, "validator");
    t.lastModified = jsonString(j, "lastModified");
    t.rangesSupported = flag(j, "rangesSupported");
    if (auto it = j.find("job"); it != j.end() && it->is_object())
        t.job = *it;
    // Unlike headers, parts are kept all or not at all. With one segment left out the list would
    // no longer cover the same bytes, so a single bad entry empties it and ends the loop.
    if (auto it = j.find("parts"); it != j.end() && it->is_array()) {
        for (const Json& p : *it) {
            if (!p.is_array() || p.size() != 3 || !p[0].is_number_integer() ||
                !p[1].is_number_integer() || !p[2].is_number_integer()) {
                t.parts.clear();
                break;
            }
            const Segment seg{p[0].get<int64_t>(), p[1].get<int64_t>(), p[2].get<int64_t>()};
            // An end one below the start is allowed and marks an empty segment: start 100 with end
            // 99 passes, with end 98 it is rejected. A negative end is not compared with the
            // start.
            if (seg.start < 0 || seg.downloaded < 0 || (seg.end >= 0 && seg.end < seg.start - 1)) {
                t.parts.clear();
                break;
            }
            t.parts.push_back(seg);
        }
    }
    // No type check is needed here, since btStateFromJson gives a default state for anything but
    // an object.
    if (auto it = j.find("bt"); it != j.end())
        t.bt = btStateFromJson(*it);
    return t;
}

Json toJson(const Queue& q) {
    return Json{
        {"id", s(q.id)},
        {"name", s(q.name)},
        {"speedLimit", q.speedLimit},
        {"uploadLimit", q.uploadLimit},
        {"maxConcurrent", q.maxConcurrent},
        {"defaultSaveDir", s(q.defaultSaveDir)},
        {"sortOrder", q.sortOrder},
        {"defaultSegments", q.defaultSegments},
        {"defaultUserAgent", s(q.defaultUserAgent)},
        {"running", q.running},
        {"scheduleEnabled", q.scheduleEnabled},
        {"startTime", s(q.startTime)},
        {"stopTime", s(q.stopTime)},
        {"days", q.days},
    };
}

Queue queueFromJson(const Json& j) {
    Queue q;
    q.id = jsonString(j, "id");
    q.name = jsonString(j, "name");
    q.speedLimit = jsonWhole(j, "speedLimit");
    q.uploadLimit = jsonWhole(j, "uploadLimit");
    q.maxConcurrent = jsonWhole(j, "maxConcurrent");
    q.defaultSaveDir = jsonString(j, "defaultSaveDir");
    q.sortOrder = jsonWhole(j, "sortOrder");
    q.defaultSegments = jsonWhole(j, "defaultSegments");
    q.defaultUserAgent = jsonString(j, "defaultUserAgent");
    // A queue saved without this member counts as running, unlike the other flags, which default
    // to false.
    q.running = flag(j, "running", true);
    q.scheduleEnabled = flag(j, "scheduleEnabled");
    q.startTime = jsonString(j, "startTime");
    q.stopTime = jsonString(j, "stopTime");
    // 127 has the lowest seven bits set, one for each weekday, so a queue without the member is
    // scheduled for the whole week.
    q.days = jsonWhole(j, "days", 127);
    return q;
}

Json toJson(const Group& g) {
    return Json{{"id", s(g.id)},
                {"name", s(g.name)},
                {"sourceUrl", s(g.sourceUrl)},
                {"saveDir", s(g.saveDir)},
                {"createdAt", g.createdAt}};
}

Group groupFromJson(const Json& j) {
    // Filled by position, so the order must follow the members of Group. Four of them are strings,
    // and swapping two would still compile.
    return Group{jsonString(j, "id"), jsonString(j, "name"), jsonString(j, "sourceUrl"),
                 jsonString(j, "saveDir"), jsonWhole(j, "createdAt")};
}

namespace {

// The name the client shows: the file's, else, while none is known (a task that failed before
// the server named its file), the last segment of a web or FTP link's path, as a download of
// the same link would have been named.
QString shownFileName(const Task& t) {
    if (!t.fileName.isEmpty())
        return t.fileName;
    const QString scheme = t.url.section(u':', 0, 0).toLower();
    if (scheme != u"http" && scheme != u"https" && scheme != u"ftp")
        return {};
    return fileNameFromUrl(t.url);
}

// A live recording's seconds: the running job's figure, else what its saved state holds.
qint64 recordedSecsOf(const Task& t) {
    if (t.recordedSecs)
        return std::max<qint64>(0, *t.recordedSecs);
    // The job may hold no object at all; find and flag then report nothing found. The test against
    // end() must stay ahead of the access to the value.
    const auto recorded = t.job.find("recorded");
    if (!flag(t.job, "live") || recorded == t.job.end() || !recorded->is_number())
        return 0;
    // Clamped before the cast, because converting a double that does not fit in qint64 is
    // undefined. 12.7 gives 12, -3 gives 0 and 1e300 gives 1e12.
    return static_cast<qint64>(std::clamp(recorded->get<double>(), 0.0, 1e12));
}

}  // namespace

// Cookies, headers and the HTTP user and password are not copied into the message.
bindings::TaskInfo toTaskInfo(const Task& t) {
    bindings::TaskInfo info;
    info.id = t.id;
    info.url = t.url;
    info.fileName = shownFileName(t);
    info.saveDir = t.saveDir;
    info.status = bindings::wireCode(t.status);
    info.downloadedBytes = t.downloaded;
    info.totalBytes = std::max<qint64>(0, t.total);
    info.errorMessage = t.error;
    info.createdAt = decimal(t.createdAt);
    info.proxyUrl = t.proxyUrl;
    info.autoRoute = t.autoRoute;
    info.queueId = t.queueId;
    info.checksum = t.checksum;
    info.ignoreTlsErrors = t.ignoreTls;
    info.fileMissing = t.fileMissing;
    info.completedAt = decimal(t.completedAt);
    info.configuredSegments = t.segments;
    info.queueOrder = t.queueOrder;
    info.seedRatioLimitMilli = t.seedRatioLimitMilli;
    info.seedPostRatioLimitMilli = t.seedPostRatioLimitMilli;
    info.seedTimeLimitMinutes = t.seedTimeLimitMinutes;
    info.seedInactiveTimeLimitMinutes = t.seedInactiveTimeLimitMinutes;
    info.seedUploadLimitBps = t.seedUploadLimitBps;
    info.referrer = t.referrer;
    info.groupId = t.groupId;
    info.rssSourceId = t.rssSourceId;
    info.originUrl = t.originUrl;
    info.uploadedBytes = t.bt.uploaded;
    info.uploadedAtCompletion = t.bt.uploadedAtCompletion;
    info.seedingStatus = static_cast<qint64>(t.bt.seeding);
    info.seedingMessage = t.bt.message;
    info.seedingTimeSecs = t.bt.seedingSecs;
    info.recordedSecs = recordedSecsOf(t);
    return info;
}

bindings::TaskProgress toTaskProgress(const Task& t, qint64 speed) {
    bindings::TaskProgress p;
    p.taskId = t.id;
    p.status = bindings::wireCode(t.status);
    p.downloadedBytes = t.downloaded;
    p.totalBytes = std::max<qint64>(0, t.total);
    // A speed is passed on only while downloading, so a task that has been paused or has ended
    // does not go on showing its last figure.
    p.speed = t.status == Status::downloading ? speed : 0;
    p.fileName = shownFileName(t);
    p.saveDir = t.saveDir;
    p.url = t.url;
    p.errorMessage = t.error;
    p.uploadedBytes = t.bt.uploaded;
    p.seedingStatus = static_cast<qint64>(t.bt.seeding);
    p.seedingMessage = t.bt.message;
    p.seedingTimeSecs = t.bt.seedingSecs;
    p.recordedSecs = recordedSecsOf(t);
    return p;
}

bindings::QueueInfo toQueueInfo(const Queue& q) {
    // Also filled by position: the order must follow QueueInfo, where neighbours of the same type
    // could be swapped unnoticed.
    return bindings::QueueInfo{q.id,
                               q.name,
                               q.speedLimit,
                               q.uploadLimit,
                               q.maxConcurrent,
                               q.defaultSaveDir,
                               q.sortOrder,
                               q.defaultSegments,
                               q.defaultUserAgent,
                               q.running,
                               q.scheduleEnabled,
                               q.startTime,
                               q.stopTime,
                               q.days};
}

bindings::GroupInfo toGroupInfo(const Group& g) {
    return bindings::GroupInfo{g.id, g.name, g.sourceUrl, g.saveDir, decimal(g.createdAt)};
}

// Returns 1 when the queue should start at this minute, -1 when it should stop and 0 otherwise.
// Only the exact minute matches, so a caller that skips a minute misses its action, and one that
// asks twice within it gets the same answer twice.
int scheduleActionAt(const Queue& queue, int isoWeekday, int hour, int minute) {
    if (!queue.scheduleEnabled || isoWeekday < 1 || isoWeekday > 7)
        return 0;
    const qint64 days = bindings::wireScheduleDays(queue.days);
    // Monday is bit 0 and Sunday bit 6. With days 5 (binary 101), Wednesday, weekday 3, tests 1 <<
    // 2 = 4 and matches, while Tuesday tests 2 and does not. The range check above keeps the shift
    // from being negative.
    if (!(days & (qint64(1) << (isoWeekday - 1))))
        return 0;
    // Compares numbers and not text, so "9:05" and "09:05" are the same time. An empty time, or
    // one with seconds such as "09:05:00", does not split into two parts and never matches.
    auto at = [&](const QString& time) {
        const QStringList parts = time.trimmed().split(u':');
        if (parts.size() != 2)
            return false;
        bool okH = false;
        bool okM = false;
        const int h = parts[0].toInt(&okH);
        const int m = parts[1].toInt(&okM);
        return okH && okM && h == hour && m == minute;
    };
    // The start is tested first, so it wins when both times are equal.
    if (at(queue.startTime))
        return 1;
    if (at(queue.stopTime))
        return -1;
    return 0;
}

}  // namespace velmora::engine
