// The engine's records of tasks, queues and groups, their saved form and their wire form.
#pragma once

#include "bindings/message_codes.h"
#include "bindings/messages.h"
#include "http/transfer.h"
#include "store/state_file.h"
#include "store/state_secrets.h"

#include <QString>

#include <optional>
#include <vector>

namespace velmora::engine {

using Status = bindings::WireTaskStatus;

// What a BitTorrent task keeps beyond the common fields; the torrent itself and its resume data
// live in files of their own beside the task list.
struct BtState {
    QString infoHash;               // hex; "" until the link or file is read
    std::vector<qint64> selection;  // chosen file indices; empty: every file
    bool selectionPending = false;  // the client has yet to choose the files
    qint64 uploaded = 0;
    qint64 uploadedAtCompletion = 0;
    bindings::WireSeedingStatus seeding = bindings::WireSeedingStatus::none;
    qint64 seedingSecs = 0;
    QString message;  // peers and seeds, or why seeding stopped

    bool operator==(const BtState&) const = default;
};

struct Task {
    QString id;
    QString url;
    QString originUrl;
    QString fileName;  // "" until the server or the user names the file
    QString saveDir;
    Status status = Status::pending;
    qint64 downloaded = 0;
    qint64 total = -1;  // below 0: unknown
    QString error;
    qint64 createdAt = 0;  // seconds since the epoch
    qint64 completedAt = 0;
    QString proxyUrl;
    QString autoRoute;  // the route its last run took in proxy mode "auto" (a label)
    QString userAgent;
    QString cookies;
    QString referrer;
    QString checksum;
    bindings::TextMap headers;
    bool ignoreTls = false;
    QString httpUser;
    QString httpPassword;  // like the cookies and header values: in the store, not in the file
    QString queueId;
    qint64 queueOrder = 0;
    qint64 segments = 0;  // configured connections; 0: automatic
    QString groupId;
    QString rssSourceId;
    bool nameFromUser = false;
    bool fileMissing = false;
    qint64 seedRatioLimitMilli = -2;
    qint64 seedPostRatioLimitMilli = -2;
    qint64 seedTimeLimitMinutes = -2;
    qint64 seedInactiveTimeLimitMinutes = -2;
    qint64 seedUploadLimitBps = 0;
    // What a restart needs to resume.
    QString effectiveUrl;
    QString partPath;
    QString partTag;  // the part file's identity (part_file.h); "" for files made before tags
    // While finishing: the name the finished file moves to, saved before it moves.
    QString finishName;
    QString validator;
    QString lastModified;  // given to the finished file when use_server_time is on
    bool rangesSupported = false;
    std::vector<Segment> parts;
    // What a task of another kind than a plain file keeps: its kind, its choices and progress.
    Json job = Json::object();
    BtState bt;
    // A running live recording's seconds, as its job last reported them.
    std::optional<qint64> recordedSecs;

    QString filePath() const;
    bool isActive() const { return status == Status::downloading || status == Status::preparing; }
    bool operator==(const Task&) const = default;
};

struct Queue {
    QString id;
    QString name;
    qint64 speedLimit = 0;  // KiB/s; 0: unlimited
    qint64 uploadLimit = 0;
    qint64 maxConcurrent = 0;
    QString defaultSaveDir;
    qint64 sortOrder = 0;
    qint64 defaultSegments = 0;
    QString defaultUserAgent;
    bool running = true;
    bool scheduleEnabled = false;
    QString startTime;
    QString stopTime;
    qint64 days = 127;

    bool isBuiltIn() const;
};

struct Group {
    QString id;
    QString name;
    QString sourceUrl;
    QString saveDir;
    qint64 createdAt = 0;
};

// The task file's version, and the step from each earlier one: version 1 kept every link twice
// (and the redirect target a third time) and had no part-file tags (such a part file is tagged
// when its task next starts); version 2 kept cookies and header values in place, and each task's
// whole links and login password in store items of its own (the task service moves them into
// the task list's one item, which needs the store). Returns the version the file had.
inline constexpr int kTaskFileVersion = 3;
int migrateTaskFile(Json& root);
// What of a task the file keeps out of itself: the secrets of its links (its own, its proxy's,
// its referrer's, those of its job state), its cookies, header values and login password.
const SecretMembers& taskSecretMembers();

Json toJson(const Task& task);
Task taskFromJson(const Json& json);
Json toJson(const Queue& queue);
Queue queueFromJson(const Json& json);
Json toJson(const Group& group);
Group groupFromJson(const Json& json);

bindings::TaskInfo toTaskInfo(const Task& task);
bindings::TaskProgress toTaskProgress(const Task& task, qint64 speed = 0);
bindings::QueueInfo toQueueInfo(const Queue& queue);
bindings::GroupInfo toGroupInfo(const Group& group);

// The queue's start/stop schedule at a local time: +1 start, -1 stop, 0 nothing. Bit 0 of the
// days mask is Monday.
int scheduleActionAt(const Queue& queue, int isoWeekday, int hour, int minute);

}  // namespace velmora::engine
