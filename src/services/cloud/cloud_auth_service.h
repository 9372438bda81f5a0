// The signed-in state of this installation's cloud account: who is signed in, the token pair
// (kept in the system keyring, never in the preference store or a log) and the account's
// devices. Every change notifies `changed()`.
#pragma once

#include "models/screen_links.h"
#include "services/cloud/cloud_client.h"

#include <QList>

#include <functional>
#include <optional>

namespace velmora {

class CredentialStore;

enum class CloudAuthStatus { unauthenticated, authenticated };

class CloudAuthService : public AccountDeviceSource {
    Q_OBJECT

public:
    // Restores a kept session (asynchronously: the keyring answers later) unless the client has
    // no endpoint, and takes the client's two hooks.
    CloudAuthService(CloudClient& client, CredentialStore& credentials, QObject* parent = nullptr);
    ~CloudAuthService() override;

    static CloudAuthService& instance();
    static void resetForTests();

    CloudAuthStatus status() const { return status_; }
    const std::optional<CloudUser>& user() const { return user_; }
    const QList<CloudDevice>& cloudDevices() const { return devices_; }
    QList<CloudDevice> remoteCloudDevices() const;
    bool hasRemoteDevices() const { return !remoteCloudDevices().isEmpty(); }
    // True once the kept session has been read (or there was nothing to read).
    bool restored() const { return restored_; }

    // AccountDeviceSource
    bool isAuthenticated() const override { return status_ == CloudAuthStatus::authenticated; }
    QList<AccountDevice> devices() const override;
    QList<AccountDevice> remoteDevices() const override;
    void refreshDevices() override;

    void login(const QString& account, const QString& password, CloudDone<LoginResult> done);
    void loginVerify(const QString& account, const QString& code, const QString& password,
                     CloudDone<AuthResponse> done);
    void sendCode(const QString& email, CloudDone<qint64> done);
    void verifyCode(const QString& code, const QString& email, const QString& nickname,
                    CloudDone<AuthResponse> done);
    void registerAccount(const QString& email, const QString& nickname, const QString& password,
                         CloudDone<qint64> done);
    void registerVerify(const QString& code, const QString& email, CloudDone<AuthResponse> done);

    // Ends the session at the service when a refresh token is kept; always ends signed out.
    void logout(std::function<void()> done = {});
    void refreshProfile(CloudDone<Nothing> done = {});
    void changeNickname(const QString& nickname, CloudDone<CloudProfile> done);
    void changeOriginId(qint64 originId, CloudDone<CloudProfile> done);
    void changeEmail(const QString& email, const QString& oldCode, const QString& newCode,
                     CloudDone<CloudProfile> done);
    void checkOriginId(qint64 originId, CloudDone<OriginIdCheckResult> done);
    void randomOriginId(CloudDone<qint64> done);
    void sendEmailChangeCode(CloudDone<qint64> done);
    void sendEmailChangeNewCode(const QString& email, const QString& code, CloudDone<qint64> done);

    void fetchDevices(CloudDone<QList<CloudDevice>> done);
    void renameDevice(const QString& recordId, const QString& name, CloudDone<CloudDevice> done);
    void deleteDevice(const CloudDevice& device, CloudDone<Nothing> done);
    // The task stream said this device's session was revoked.
    void onRemoteSessionRevoked();

private:
    using Step = std::function<void(std::function<void()> next)>;

    void restore();
    void finishRestore(std::optional<QString> access, std::optional<QString> refresh);
    void apply(const AuthResponse& auth);
    void keepUser(const CloudUser& user);
    void clear();
    void keepSecret(const QString& item, const QString& value, std::function<void()> next);
    void dropSecret(const QString& item, std::function<void()> next);
    // Keyring and preference writes run one after another, in call order, so that a clear
    // queued behind an apply always has the last word.
    void enqueue(Step step);
    void runNext();
    DeviceInfo deviceInfo() const;
    void complete(CloudResult<AuthResponse> result, CloudDone<AuthResponse> done);
    template <typename T>
    void withProfile(CloudResult<CloudProfile> result, CloudDone<T> done);

    CloudClient& client_;
    CredentialStore& credentials_;
    CloudAuthStatus status_ = CloudAuthStatus::unauthenticated;
    std::optional<CloudUser> user_;
    QList<CloudDevice> devices_;
    QList<Step> chain_;
    bool chainRunning_ = false;
    bool restored_ = false;
    // Bumped by every apply and clear: a late restore must not undo them.
    quint64 generation_ = 0;
};

}  // namespace velmora
