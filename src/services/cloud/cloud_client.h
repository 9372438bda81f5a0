// The one client of the cloud service's REST interface. Every call is one HTTPS request with a
// JSON body; every failure is a CloudApiException, or a CloudFormatError when the answer does not
// read as the wanted record. An expired access token is renewed once, shared by every call that
// met the 401, before the call is repeated. Tokens are held in memory only.
#pragma once

#include "services/cloud/cloud_records.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QUrlQuery>

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <variant>

class QNetworkAccessManager;

namespace velmora {

// Either a value or the error of the call (a CloudApiException or a CloudFormatError).
template <typename T>
struct CloudResult {
    std::optional<T> value;
    std::exception_ptr error;

    bool ok() const { return !error; }
    static CloudResult failure(std::exception_ptr e) { return {std::nullopt, std::move(e)}; }
};

// The API error inside `error`, when it is one.
std::optional<CloudApiException> cloudApiError(const std::exception_ptr& error);
// A short text of any cloud failure, for logs and messages.
QString cloudErrorText(const std::exception_ptr& error);

template <typename T>
using CloudDone = std::function<void(CloudResult<T>)>;
using Nothing = std::monostate;

// The four device fields the sign-in completions add to their bodies.
struct DeviceInfo {
    QString deviceId;
    QString deviceName;
    QString devicePlatform;
    QString appVersion;
};

struct CdnResolverEntry {
    QString url;
    bool ecs = false;
};
struct CdnConfig {
    qint64 revision = 0;
    QList<CdnResolverEntry> resolvers;
    QStringList ecsSubnets;
    static CdnConfig fromJson(const Json& json);
};
struct CdnConfigResult {
    bool notModified = false;
    std::optional<QString> etag;
    std::optional<CdnConfig> config;
};

// What arrived for one request: status, body and the "etag" header.
struct CloudRawAnswer {
    int status = 0;
    QByteArray body;
    std::optional<QString> etag;
};

class CloudClient : public QObject {
    Q_OBJECT

public:
    // Answer limits: the body must arrive within this time after the head and be no larger.
    static constexpr int kOpenTimeoutMs = 15000;
    static constexpr int kHeadTimeoutMs = 15000;
    static constexpr int kBodyTimeoutMs = 15000;
    static constexpr qint64 kMaxBodyBytes = 4 * 1024 * 1024;

    explicit CloudClient(QString endpoint, QObject* parent = nullptr);
    ~CloudClient() override;

    // Made on first use from MakerEndpoints::current().cloudEndpoint.
    static CloudClient& instance();
    // Tests: replaces the instance with one on `endpoint` (nullopt: read the endpoints again).
    static void resetForTests(std::optional<QString> endpoint = std::nullopt);

    // False without a usable endpoint: every call then fails at once with "not_configured".
    bool isConfigured() const;
    // The endpoint followed by "/api/v1" and `path`; invalid when unconfigured.
    QUrl apiUrl(const QString& path, const QUrlQuery& query = {}) const;
    const QString& endpoint() const { return endpoint_; }

    std::optional<QString> accessToken() const { return accessToken_; }
    std::optional<QString> refreshToken() const { return refreshToken_; }
    void setTokens(std::optional<QString> access, std::optional<QString> refresh);

    std::function<void(const AuthResponse&)> onTokensRefreshed;
    std::function<void()> onSessionExpired;

    // Raw mechanics: one request, its answer as a JSON object.
    void request(const QByteArray& method, const QString& path, std::optional<Json> body,
                 bool authed, CloudDone<Json> done);
    // Runs `operation` and renews the session once on a 401 before running it again.
    using Operation = std::function<void(CloudDone<Json>)>;
    void authed(Operation operation, CloudDone<Json> done);

    void login(const QString& account, const QString& password, const DeviceInfo& device,
               CloudDone<LoginResult> done);
    void loginVerify(const QString& account, const QString& password, const QString& code,
                     const DeviceInfo& device, CloudDone<AuthResponse> done);
    void sendCode(const QString& email, CloudDone<qint64> done);
    void verifyCode(const QString& email, const QString& code, const QString& nickname,
                    const DeviceInfo& device, CloudDone<AuthResponse> done);
    void registerAccount(const QString& email, const QString& password, const QString& nickname,
                         CloudDone<qint64> done);
    void registerVerify(const QString& email, const QString& code, const DeviceInfo& device,
                        CloudDone<AuthResponse> done);
    void refresh(const QString& refreshToken, CloudDone<AuthResponse> done);
    void logout(const QString& refreshToken, CloudDone<Nothing> done);
    void me(CloudDone<CloudProfile> done);
    void changeNickname(const QString& nickname, CloudDone<CloudProfile> done);
    void changeOriginId(qint64 originId, CloudDone<CloudProfile> done);
    void checkOriginId(qint64 originId, CloudDone<OriginIdCheckResult> done);
    void randomOriginId(CloudDone<qint64> done);
    void sendEmailChangeCode(CloudDone<qint64> done);
    void sendEmailChangeNewCode(const QString& email, const QString& code, CloudDone<qint64> done);
    void changeEmail(const QString& email, const QString& oldCode, const QString& newCode,
                     CloudDone<CloudProfile> done);
    void devices(const QString& deviceId, CloudDone<QList<CloudDevice>> done);
    void renameDevice(const QString& recordId, const QString& name, CloudDone<CloudDevice> done);
    void deleteDevice(const QString& recordId, CloudDone<Nothing> done);
    void syncPush(const QString& deviceId, const QList<QPair<QString, Json>>& items,
                  CloudDone<qint64> done);
    void syncPull(const QString& deviceId, qint64 revision, CloudDone<SyncPullResult> done);
    void dispatchTask(const QString& deviceId, const QString& toDevice, const QString& url,
                      const QString& saveDir, const QString& fileName, CloudDone<RemoteTask> done);
    void remoteTasks(CloudDone<QList<RemoteTask>> done);
    void reportTaskStatus(const QString& taskId, RemoteTaskStatus status,
                          std::optional<qint64> totalBytes, const QString& fileName,
                          const QString& error, CloudDone<Nothing> done);
    void reportProgress(const QList<ProgressReport>& items, CloudDone<Nothing> done);
    void pingPresence(CloudDone<Nothing> done);
    void fetchCdnConfig(const std::optional<QString>& etag, CloudDone<CdnConfigResult> done);
    void reportCdnSamples(const Json& samples, CloudDone<Nothing> done);

    // The address of an event stream ("/sync/events" or "/tasks/events") for this device.
    QUrl eventStreamUrl(const QString& stream, const QString& deviceId) const;

    // `body` with the device fields after its own keys; empty optional fields are left out.
    static Json withDeviceInfo(Json body, const DeviceInfo& device);
    // An id as one percent-encoded path segment, so that nothing in it can change the target;
    // none for an id that could only be a dot segment (such a call fails with "invalid_id").
    static std::optional<QString> pathSegment(const QString& id);

private:
    struct Renewal;

    QNetworkAccessManager& manager();
    void send(const QByteArray& method, const QString& path, const std::optional<QString>& etag,
              const std::optional<Json>& body, bool authed, CloudDone<CloudRawAnswer> done);
    template <typename T>
    void authedCall(std::function<void(CloudDone<T>)> operation, CloudDone<T> done);
    void refreshSingleFlight(const std::optional<QString>& usedToken,
                             std::function<void(std::exception_ptr)> done);
    void doRefresh(const QString& token);

    template <typename T, typename Read>
    void call(const QByteArray& method, const QString& path, std::optional<Json> body, bool bearer,
              Read read, CloudDone<T> done);

    QString endpoint_;
    QNetworkAccessManager* manager_ = nullptr;
    std::optional<QString> accessToken_;
    std::optional<QString> refreshToken_;
    std::unique_ptr<Renewal> renewal_;
};

}  // namespace velmora
