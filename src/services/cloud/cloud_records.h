// The value records of the cloud service's answers and requests, and the error of every cloud
// call. Readers take one decoded JSON object and throw CloudFormatError when a key has the wrong
// JSON type or a required key is missing.
#pragma once

#include <QList>
#include <QString>

#include <nlohmann/json.hpp>

#include <optional>
#include <stdexcept>
#include <variant>

namespace velmora {

using Json = nlohmann::ordered_json;

// An answer that does not read as the record a call wants. Not a CloudApiException.
class CloudFormatError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class CloudApiException : public std::exception {
public:
    CloudApiException(QString code, QString message, int statusCode);
    const QString& code() const { return code_; }
    const QString& message() const { return message_; }
    int statusCode() const { return statusCode_; }
    // "CloudApiException(<status> <code>: <message>)"
    QString toString() const;
    const char* what() const noexcept override { return what_.c_str(); }

private:
    QString code_;
    QString message_;
    int statusCode_;
    std::string what_;
};

enum class CloudUserStatus { active, disabled, pending };
QString cloudUserStatusWire(CloudUserStatus status);

struct CloudUser {
    QString id;
    QString email;
    QString nickname;
    CloudUserStatus status = CloudUserStatus::active;
    QString createdAt;
    std::optional<QString> lastLoginAt;
    std::optional<qint64> originId;
    bool originIdChanged = false;

    static CloudUser fromJson(const Json& json);
    Json toJson() const;
    bool operator==(const CloudUser&) const = default;
};

struct CloudDevice {
    QString id;
    QString deviceId;
    QString name;
    std::optional<QString> platform;
    QString createdAt;
    QString lastSeenAt;
    std::optional<QString> lastIp;
    std::optional<QString> appVersion;
    bool isOnline = false;
    bool isCurrent = false;

    static CloudDevice fromJson(const Json& json);
    bool operator==(const CloudDevice&) const = default;
};

struct CloudProfile {
    CloudUser user;
    static CloudProfile fromJson(const Json& json) { return {CloudUser::fromJson(json)}; }
};

struct AuthResponse {
    QString accessToken;
    QString refreshToken;
    CloudUser user;
    static AuthResponse fromJson(const Json& json);
};

struct LoginOk {
    AuthResponse auth;
};
struct LoginDeviceVerificationRequired {
    qint64 ttlSeconds = 0;
};
using LoginResult = std::variant<LoginOk, LoginDeviceVerificationRequired>;

struct OriginIdCheckResult {
    bool available = false;
    std::optional<QString> reason;
    static OriginIdCheckResult fromJson(const Json& json);
};

struct SyncItem {
    QString key;
    Json value;
    bool deleted = false;
    QString deviceId;
    std::optional<QString> deviceName;
    static SyncItem fromJson(const Json& json);
};

struct SyncPullResult {
    qint64 revision = 0;
    bool resync = false;
    QList<SyncItem> items;
    static SyncPullResult fromJson(const Json& json);
};

enum class RemoteTaskStatus { pending, accepted, downloading, paused, completed, failed, canceled };
RemoteTaskStatus remoteTaskStatusFromWire(const QString& text);
QString remoteTaskStatusWire(RemoteTaskStatus status);
bool isTerminal(RemoteTaskStatus status);

struct RemoteTask {
    QString id;
    QString fromDevice;
    QString toDevice;
    QString url;
    std::optional<QString> saveDir;
    QString fileName;
    RemoteTaskStatus status = RemoteTaskStatus::pending;
    std::optional<qint64> totalBytes;
    qint64 downloadedBytes = 0;
    qint64 speed = 0;
    double progress = 0;
    std::optional<QString> error;
    QString createdAt;
    QString updatedAt;
    static RemoteTask fromJson(const Json& json);
};

struct ProgressReport {
    QString taskId;
    qint64 downloadedBytes = 0;
    qint64 speed = 0;
    double progress = 0;
    Json toJson() const;
};

// Readers shared by the client: each element of `json[key]` read by `read`; absent or null gives
// the empty list.
template <typename T, typename Read>
QList<T> readObjectList(const Json& json, const char* key, Read read) {
    QList<T> out;
    const auto it = json.find(key);
    if (it == json.end() || it->is_null())
        return out;
    if (!it->is_array())
        throw CloudFormatError(std::string("\"") + key + "\" is not a list");
    for (const Json& element : *it) {
        if (!element.is_object())
            throw CloudFormatError(std::string("an element of \"") + key + "\" is not an object");
        out.append(read(element));
    }
    return out;
}

namespace cloud_json {
// The common reading rules; each throws CloudFormatError on a value of another type.
QString requiredText(const Json& json, const char* key);
std::optional<QString> optionalText(const Json& json, const char* key);
QString text(const Json& json, const char* key);
std::optional<qint64> optionalInteger(const Json& json, const char* key);
qint64 integer(const Json& json, const char* key);
bool flag(const Json& json, const char* key);
double fraction(const Json& json, const char* key);
const Json& requiredObject(const Json& json, const char* key);
}  // namespace cloud_json

}  // namespace velmora
