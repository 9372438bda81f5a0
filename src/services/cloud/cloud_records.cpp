/*
 * Reads the cloud service's JSON answers into value records and writes some of them back. The
 * record readers are built on the small key functions in cloud_json, which treat a required key,
 * an optional key and a value of the wrong type differently. A fault in a nested record or list
 * element leaves through the same exception, so the caller never gets a half-read record. Unknown
 * status words are no fault and fall back to a default.
 */
#include "services/cloud/cloud_records.h"

#include <cmath>
#include <limits>

namespace velmora {

namespace cloud_json {

namespace {

// Treats an absent key and an explicit null alike. The pointer leads into json and is valid only
// while that object lives unchanged.
const Json* present(const Json& json, const char* key) {
    const auto it = json.find(key);
    if (it == json.end() || it->is_null())
        return nullptr;
    return &*it;
}

[[noreturn]] void wrongType(const char* key, const char* wanted) {
    throw CloudFormatError(std::string("\"") + key + "\" is not " + wanted);
}

QString toText(const Json& value) {
    return QString::fromStdString(value.get_ref<const std::string&>());
}

// Cut towards zero; values outside 64 bits are held at the nearest end.
qint64 toInteger(const Json& value) {
    // Unsigned must be tested first: is_number_integer() is true for unsigned values too, and one
    // above the qint64 maximum would turn negative if read as signed.
    if (value.is_number_unsigned()) {
        const auto u = value.get<std::uint64_t>();
        return u > static_cast<std::uint64_t>(std::numeric_limits<qint64>::max())
                   ? std::numeric_limits<qint64>::max()
                   : static_cast<qint64>(u);
    }
    if (value.is_number_integer())
        return value.get<qint64>();
    const double d = std::trunc(value.get<double>());
    // NaN would pass both range tests below, and casting it to an integer is undefined.
    if (std::isnan(d))
        return 0;
    // The bound is 2^63, the first double too large for qint64, so equality must be caught as
    // well. 1e19 gives 9223372036854775807, while -3.9 passes both tests and gives -3.
    if (d >= 9.2233720368547758e18)
        return std::numeric_limits<qint64>::max();
    if (d <= -9.2233720368547758e18)
        return std::numeric_limits<qint64>::min();
    return static_cast<qint64>(d);
}

}  // namespace

// Null is a wrong type here, not a missing key, unlike in optionalText(). An empty string is
// accepted.
QString requiredText(const Json& json, const char* key) {
    const auto it = json.find(key);
    if (it == json.end())
        throw CloudFormatError(std::string("\"") + key + "\" is missing");
    if (!it->is_string())
        wrongType(key, "a text");
    return toText(*it);
}

std::optional<QString> optionalText(const Json& json, const char* key) {
    const Json* value = present(json, key);
    if (!value)
        return std::nullopt;
    if (!value->is_string())
        wrongType(key, "a text");
    return toText(*value);
}

// Absent, null and "" all come out empty; optionalText() keeps an empty string apart from no
// value.
QString text(const Json& json, const char* key) {
    return optionalText(json, key).value_or(QString());
}

// Takes any JSON number, so 12.7 reads as 12, but the text "12" throws.
std::optional<qint64> optionalInteger(const Json& json, const char* key) {
    const Json* value = present(json, key);
    if (!value)
        return std::nullopt;
    if (!value->is_number())
        wrongType(key, "a number");
    return toInteger(*value);
}

qint64 integer(const Json& json, const char* key) {
    return optionalInteger(json, key).value_or(0);
}

// There is no conversion from numbers: 1 throws instead of reading as true.
bool flag(const Json& json, const char* key) {
    const Json* value = present(json, key);
    if (!value)
        return false;
    if (!value->is_boolean())
        wrongType(key, "a boolean");
    return value->get<bool>();
}

// The value is passed on without a range check, so 1.7 stays 1.7.
double fraction(const Json& json, const char* key) {
    const Json* value = present(json, key);
    if (!value)
        return 0;
    if (!value->is_number())
        wrongType(key, "a number");
    return value->get<double>();
}

// Returns a reference into json, which must outlive its use. Null throws as a wrong type.
const Json& requiredObject(const Json& json, const char* key) {
    const auto it = json.find(key);
    if (it == json.end())
        throw CloudFormatError(std::string("\"") + key + "\" is missing");
    if (!it->is_object())
        wrongType(key, "an object");
    return *it;
}

}  // namespace cloud_json

using namespace cloud_json;

// what_ comes from toString(), which reads the other three fields, so it must be initialised last.
// The declaration order in the class decides that, not the order of this list.
CloudApiException::CloudApiException(QString code, QString message, int statusCode)
    : code_(std::move(code)),
      message_(std::move(message)),
      statusCode_(statusCode),
      what_(toString().toStdString()) {}

QString CloudApiException::toString() const {
    // Code and message are filled in by one arg() call, so a "%1" or "%3" inside the code is not
    // taken for a placeholder.
    return QStringLiteral("CloudApiException(%1 %2: %3)").arg(statusCode_).arg(code_, message_);
}

QString cloudUserStatusWire(CloudUserStatus status) {
    switch (status) {
        case CloudUserStatus::disabled:
            return QStringLiteral("disabled");
        case CloudUserStatus::pending:
            return QStringLiteral("pending");
        case CloudUserStatus::active:
            break;
    }
    return QStringLiteral("active");
}

CloudUser CloudUser::fromJson(const Json& json) {
    CloudUser user;
    user.id = requiredText(json, "id");
    user.email = requiredText(json, "email");
    user.nickname = text(json, "nickname");
    // An absent or unknown status leaves the default, active, and toJson() then writes "active".
    const QString status = text(json, "status");
    if (status == QLatin1String("disabled"))
        user.status = CloudUserStatus::disabled;
    else if (status == QLatin1String("pending"))
        user.status = CloudUserStatus::pending;
    user.createdAt = text(json, "createdAt");
    user.lastLoginAt = optionalText(json, "lastLoginAt");
    user.originId = optionalInteger(json, "originId");
    user.originIdChanged = flag(json, "originIdChanged");
    return user;
}

// Unset optionals are written as null instead of being left out; fromJson() reads null back as
// unset.
Json CloudUser::toJson() const {
    Json out = Json::object();
    out["id"] = id.toStdString();
    out["email"] = email.toStdString();
    out["nickname"] = nickname.toStdString();
    out["status"] = cloudUserStatusWire(status).toStdString();
    out["createdAt"] = createdAt.toStdString();
    out["lastLoginAt"] = lastLoginAt ? Json(lastLoginAt->toStdString()) : Json(nullptr);
    out["originId"] = originId ? Json(*originId) : Json(nullptr);
    out["originIdChanged"] = originIdChanged;
    return out;
}

CloudDevice CloudDevice::fromJson(const Json& json) {
    CloudDevice device;
    device.id = requiredText(json, "id");
    device.deviceId = requiredText(json, "deviceId");
    device.name = text(json, "name");
    device.platform = optionalText(json, "platform");
    device.createdAt = text(json, "createdAt");
    device.lastSeenAt = text(json, "lastSeenAt");
    device.lastIp = optionalText(json, "lastIp");
    device.appVersion = optionalText(json, "appVersion");
    device.isOnline = flag(json, "isOnline");
    device.isCurrent = flag(json, "isCurrent");
    return device;
}

AuthResponse AuthResponse::fromJson(const Json& json) {
    AuthResponse auth;
    auth.accessToken = requiredText(json, "accessToken");
    auth.refreshToken = requiredText(json, "refreshToken");
    auth.user = CloudUser::fromJson(requiredObject(json, "user"));
    // The result is dropped, but the call still checks the type: a text in "expiresIn" makes the
    // whole answer throw.
    optionalInteger(json, "expiresIn");
    // The device is also read only as a check, so an answer without a device, or with one lacking
    // its ids, is rejected.
    CloudDevice::fromJson(requiredObject(json, "device"));
    return auth;
}

OriginIdCheckResult OriginIdCheckResult::fromJson(const Json& json) {
    return {flag(json, "available"), optionalText(json, "reason")};
}

SyncItem SyncItem::fromJson(const Json& json) {
    SyncItem item;
    item.key = requiredText(json, "key");
    // The value is kept as it stands, whatever its JSON type. A missing key leaves a default Json,
    // which is null, so it looks the same as an explicit null.
    if (const auto it = json.find("value"); it != json.end())
        item.value = *it;
    item.deleted = flag(json, "deleted");
    // Checked for its type and not stored, as is "updatedAt" below.
    optionalInteger(json, "version");
    item.deviceId = text(json, "deviceId");
    item.deviceName = optionalText(json, "deviceName");
    optionalText(json, "updatedAt");
    return item;
}

SyncPullResult SyncPullResult::fromJson(const Json& json) {
    SyncPullResult result;
    result.revision = integer(json, "revision");
    result.resync = flag(json, "resync");
    // One unreadable item throws and so fails the whole pull, not just that item.
    result.items = readObjectList<SyncItem>(json, "items", &SyncItem::fromJson);
    return result;
}

namespace {
// The order must match RemoteTaskStatus, because both directions convert by index: "paused" is
// entry 3 and so is RemoteTaskStatus::paused. A new status needs its word at the same position and
// a larger loop bound below.
const char* const kTaskStatusWire[] = {"pending",   "accepted", "downloading", "paused",
                                       "completed", "failed",   "canceled"};
}

RemoteTaskStatus remoteTaskStatusFromWire(const QString& text) {
    for (int i = 0; i < 7; ++i) {
        if (text == QLatin1String(kTaskStatusWire[i]))
            return static_cast<RemoteTaskStatus>(i);
    }
    // An unknown or empty word counts as pending, which isTerminal() treats as unfinished.
    return RemoteTaskStatus::pending;
}

QString remoteTaskStatusWire(RemoteTaskStatus status) {
    return QLatin1String(kTaskStatusWire[static_cast<int>(status)]);
}

bool isTerminal(RemoteTaskStatus status) {
    return status == RemoteTaskStatus::completed || status == RemoteTaskStatus::failed ||
           status == RemoteTaskStatus::canceled;
}

RemoteTask RemoteTask::fromJson(const Json& json) {
    RemoteTask task;
    task.id = requiredText(json, "id");
    task.fromDevice = text(json, "fromDevice");
    task.toDevice = text(json, "toDevice");
    task.url = text(json, "url");
    task.saveDir = optionalText(json, "saveDir");
    task.fileName = text(json, "fileName");
    task.status = remoteTaskStatusFromWire(text(json, "status"));
    // Stays unset when no total is given, so an unknown size differs from 0; the downloaded count
    // and the speed fall back to 0 instead.
    task.totalBytes = optionalInteger(json, "totalBytes");
    task.downloadedBytes = integer(json, "downloadedBytes");
    task.speed = integer(json, "speed");
    task.progress = fraction(json, "progress");
    task.error = optionalText(json, "error");
    task.createdAt = text(json, "createdAt");
    task.updatedAt = text(json, "updatedAt");
    return task;
}

Json ProgressReport::toJson() const {
    Json out = Json::object();
    out["taskId"] = taskId.toStdString();
    out["downloadedBytes"] = downloadedBytes;
    out["speed"] = speed;
    out["progress"] = progress;
    return out;
}

}  // namespace velmora
