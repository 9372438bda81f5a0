/*
 * Holds the signed-in session and mirrors it to three places: this object's members, the client's
 * token copy, and storage. A session enters through apply(), from a login, a verification or a
 * token renewal, or through restore() at start; clear() ends it. Members and client tokens change
 * at once, while storage writes wait their turn on chain_, which runs one asynchronous step at a
 * time. After an apply(), keepUser() or clear(), changed() is itself a queued step behind the
 * writes. Account calls go to the client, and their answers update the state here before the
 * caller's callback runs.
 */
#include "services/cloud/cloud_auth_service.h"

#include "base/kv_store.h"
#include "base/log.h"
#include "bindings/message_codes.h"
#include "platform/credential_store.h"
#include "services/cloud/device_identity.h"
#include "services/secret_notices.h"

#include <QPointer>

#include <memory>

namespace velmora {

namespace {

// Both token names serve twice: as items in the credential store, and as the keys under which
// restore() looks for a pair in the plain store.
const QString kAccessItem = QStringLiteral("cloud_access_token");
const QString kRefreshItem = QStringLiteral("cloud_refresh_token");
// Holds the user as JSON text. finishRestore() needs it besides the two tokens, so a token pair
// without it ends signed out.
const QString kUserKey = QStringLiteral("cloud_user");
const QString kTag = QStringLiteral("CloudAuth");

// The slot is a local static, made on first use. Emptying it lets the next instance() build a new
// service.
std::unique_ptr<CloudAuthService>& instanceSlot() {
    static std::unique_ptr<CloudAuthService> service;
    return service;
}

AccountDevice toAccountDevice(const CloudDevice& device) {
    return {device.deviceId, device.name, device.platform.value_or(QString()), device.isCurrent,
            device.isOnline};
}

QList<AccountDevice> toAccountDevices(const QList<CloudDevice>& devices) {
    QList<AccountDevice> out;
    for (const CloudDevice& device : devices)
        out.append(toAccountDevice(device));
    return out;
}

// A stored but empty token counts as missing, both when restoring and when deciding whether
// logout() has something to send.
bool usable(const std::optional<QString>& token) {
    return token && !token->isEmpty();
}

// Runs `done` only while `owner` lives.
template <typename T, typename Fn>
CloudDone<T> whileAlive(QObject* owner, Fn fn) {
    // The guard is tested when the answer arrives, not when the request starts. That is why the
    // wrapped lambdas may capture a bare this: once the owner is gone the result is dropped and
    // the caller's callback is not run.
    return [guard = QPointer<QObject>(owner), fn = std::move(fn)](CloudResult<T> result) mutable {
        if (guard)
            fn(std::move(result));
    };
}

// Callers may pass an empty callback, as refreshDevices() does, and calling an empty std::function
// would throw.
template <typename T>
void finish(const CloudDone<T>& done, CloudResult<T> result) {
    if (done)
        done(std::move(result));
}

}  // namespace

CloudAuthService::CloudAuthService(CloudClient& client, CredentialStore& credentials,
                                   QObject* parent)
    : AccountDeviceSource(parent), client_(client), credentials_(credentials) {
    restore();
    // The client may outlive this service, so its hooks hold a guarded pointer. After a renewal
    // the client already carries the new pair; apply() sets the same pair again and, above all,
    // queues it for storage.
    client_.onTokensRefreshed = [guard =
                                     QPointer<CloudAuthService>(this)](const AuthResponse& auth) {
        if (guard)
            guard->apply(auth);
    };
    // Reached when the client has no refresh token left or the service refused it. Only local
    // state is dropped; no logout request is sent.
    client_.onSessionExpired = [guard = QPointer<CloudAuthService>(this)] {
        if (guard)
            guard->clear();
    };
}

CloudAuthService::~CloudAuthService() = default;

CloudAuthService& CloudAuthService::instance() {
    auto& slot = instanceSlot();
    if (!slot)
        slot = std::make_unique<CloudAuthService>(CloudClient::instance(),
                                                  CredentialStore::instance());
    return *slot;
}

// References obtained from instance() dangle after this. The next instance() restores from storage
// again and replaces the hooks in the client.
void CloudAuthService::resetForTests() {
    instanceSlot().reset();
}

// Reads the access token, then the refresh token inside the first callback, so that
// finishRestore() gets both answers together.
void CloudAuthService::restore() {
    // Without an endpoint nothing is read: the service counts as restored at once, stays signed
    // out and does not emit changed().
    if (!client_.isConfigured()) {
        restored_ = true;
        return;
    }
    // Remembers which session state the reads belong to. If a login completes while the keyring is
    // still answering, generation_ goes from 0 to 1, the comparison below fails and the late
    // answer leaves the new session alone.
    const quint64 generation = generation_;
    QPointer<CloudAuthService> guard(this);
    credentials_.read(kAccessItem, [this, guard, generation](const SecretRead& accessRead) {
        if (!guard)
            return;
        credentials_.read(kRefreshItem, [this, guard, generation,
                                         accessRead](const SecretRead& refreshRead) {
            if (!guard || generation != generation_)
                return;
            std::optional<QString> access = accessRead.value;
            std::optional<QString> refresh = refreshRead.value;
            // The access token's error is the one reported; the refresh token's counts only when
            // the first read had none.
            const QString unreadable =
                !accessRead.error.isEmpty() ? accessRead.error : refreshRead.error;
            if (!unreadable.isEmpty()) {
                // Signed out for this run; the kept pair stays where it is for the next one.
                logError(kTag, QStringLiteral("the kept session could not be read"), unreadable);
                SecretNotices::instance().report(SecretNoticeKind::cloudSessionUnreadable,
                                                 unreadable);
                return finishRestore(std::nullopt, std::nullopt);
            }
            KvStore& store = KvStore::instance();
            const auto plainAccess = store.getString(kAccessItem);
            const auto plainRefresh = store.getString(kRefreshItem);
            // Needs both plain tokens and neither keyring token. A single token found in the
            // keyring rules the move out, and finishRestore() then sees an incomplete pair.
            if (!access && !refresh && plainAccess && plainRefresh) {
                // An older build kept the pair in the plain store: move it into the keyring.
                enqueue([this, a = *plainAccess](auto next) { keepSecret(kAccessItem, a, next); });
                enqueue(
                    [this, r = *plainRefresh](auto next) { keepSecret(kRefreshItem, r, next); });
                enqueue([](auto next) {
                    KvStore::instance().remove(kAccessItem, [next](bool) { next(); });
                });
                enqueue([](auto next) {
                    KvStore::instance().remove(kRefreshItem, [next](bool) { next(); });
                });
                // This run uses the plain values directly and does not wait for the queued steps.
                access = plainAccess;
                refresh = plainRefresh;
            }
            finishRestore(access, refresh);
        });
    });
}

// A secret the store could not keep is told to the user: the session then lasts this run only.
void CloudAuthService::keepSecret(const QString& item, const QString& value,
                                  std::function<void()> next) {
    credentials_.write(item, value, [next](const QString& error) {
        if (!error.isEmpty()) {
            logError(kTag, QStringLiteral("the session could not be kept"), error);
            SecretNotices::instance().report(SecretNoticeKind::cloudSessionNotKept, error);
        }
        // Called after a failure too: the queue moves on only through next(), so leaving it out
        // would hold up the steps behind this one.
        next();
    });
}

// The sign-out counterpart of keepSecret(). A failed removal is logged and reported, and the queue
// still goes on to the next item.
void CloudAuthService::dropSecret(const QString& item, std::function<void()> next) {
    credentials_.remove(item, [next](const QString& error) {
        if (!error.isEmpty()) {
            logError(kTag, QStringLiteral("the kept session could not be removed"), error);
            SecretNotices::instance().report(SecretNoticeKind::cloudSessionNotKept, error);
        }
        next();
    });
}

void CloudAuthService::finishRestore(std::optional<QString> access,
                                     std::optional<QString> refresh) {
    // Set before the emits below, so that a listener of changed() already finds restored() true,
    // whichever way this method ends.
    restored_ = true;
    const auto userText = KvStore::instance().getString(kUserKey);
    if (!usable(access) || !usable(refresh) || !userText) {
        emit changed();
        return;
    }
    try {
        // Kept in a named variable because both iterators passed to the parser must come from one
        // living buffer.
        const QByteArray bytes = userText->toUtf8();
        // Malformed text throws here. Together with a non-object and an error from
        // CloudUser::fromJson it ends in the handler below, where the run starts signed out.
        const Json json = Json::parse(bytes.begin(), bytes.end());
        if (!json.is_object())
            throw CloudFormatError("the kept user is not an object");
        user_ = CloudUser::fromJson(json);
    } catch (const std::exception& e) {
        logError(kTag, QStringLiteral("restore session failed, treating as signed out"),
                 QString::fromUtf8(e.what()));
        emit changed();
        return;
    }
    // The client needs the pair before refreshDevices() below, because it adds the bearer header
    // from its own copy.
    client_.setTokens(access, refresh);
    status_ = CloudAuthStatus::authenticated;
    // The keyring answers after the screens were built: they learn of the session now.
    emit changed();
    // The device list is not stored, so a restored session begins with an empty one and has to
    // fetch it.
    refreshDevices();
}

// On an idle queue the step starts inside this call; otherwise it waits until the running step's
// continuation reaches it.
void CloudAuthService::enqueue(Step step) {
    chain_.append(std::move(step));
    if (!chainRunning_)
        runNext();
}

// Takes one step and hands it a continuation that leads back here. Each step must call that
// continuation exactly once: without it the queue stands still, and a second call would start two
// steps side by side.
void CloudAuthService::runNext() {
    if (chain_.isEmpty()) {
        chainRunning_ = false;
        return;
    }
    chainRunning_ = true;
    // Moved out of the list before it runs, so a step that finishes at once or queues more steps
    // can change chain_ without touching the callable being executed.
    Step step = chain_.takeFirst();
    QPointer<CloudAuthService> guard(this);
    step([guard] {
        if (guard)
            guard->runNext();
    });
}

void CloudAuthService::apply(const AuthResponse& auth) {
    ++generation_;
    user_ = auth.user;
    status_ = CloudAuthStatus::authenticated;
    client_.setTokens(auth.accessToken, auth.refreshToken);
    // Turned into text now, so the queued step writes the user of this call even if user_ has been
    // replaced by the time it runs.
    const QString userText = QString::fromStdString(auth.user.toJson().dump());
    enqueue([this, token = auth.accessToken](auto next) { keepSecret(kAccessItem, token, next); });
    enqueue(
        [this, token = auth.refreshToken](auto next) { keepSecret(kRefreshItem, token, next); });
    enqueue([userText](auto next) {
        KvStore::instance().setString(kUserKey, userText, [next](bool) { next(); });
    });
    // Listeners hear of the session after its writes were attempted. They should read the current
    // state rather than infer it from the signal: a clear() made in the meantime has already
    // changed status_.
    enqueue([this](auto next) {
        emit changed();
        next();
    });
}

// Replaces the user record alone. Tokens, status and generation_ stay, since a profile answer does
// not begin a new session.
void CloudAuthService::keepUser(const CloudUser& user) {
    user_ = user;
    const QString userText = QString::fromStdString(user.toJson().dump());
    enqueue([userText](auto next) {
        KvStore::instance().setString(kUserKey, userText, [next](bool) { next(); });
    });
    enqueue([this](auto next) {
        emit changed();
        next();
    });
}

void CloudAuthService::clear() {
    ++generation_;
    user_.reset();
    devices_.clear();
    status_ = CloudAuthStatus::unauthenticated;
    // Emptying the client's copy stops later bearer headers. It also makes a renewal still in
    // flight mismatch on its refresh token, so its new pair is ignored.
    client_.setTokens(std::nullopt, std::nullopt);
    enqueue([this](auto next) { dropSecret(kAccessItem, next); });
    enqueue([this](auto next) { dropSecret(kRefreshItem, next); });
    enqueue([](auto next) { KvStore::instance().remove(kUserKey, [next](bool) { next(); }); });
    enqueue([this](auto next) {
        emit changed();
        next();
    });
}

// An unresolved name becomes an empty string, which the client leaves out of the request body.
DeviceInfo CloudAuthService::deviceInfo() const {
    DeviceIdentity& identity = DeviceIdentity::instance();
    return {identity.deviceId(), identity.resolvedName().value_or(QString()),
            bindings::thisPlatformKey(), identity.appVersion()};
}

// The session is applied before the callback runs, so the caller already finds isAuthenticated()
// true.
void CloudAuthService::complete(CloudResult<AuthResponse> result, CloudDone<AuthResponse> done) {
    if (result.ok())
        apply(*result.value);
    finish(done, std::move(result));
}

void CloudAuthService::login(const QString& account, const QString& password,
                             CloudDone<LoginResult> done) {
    client_.login(account, password, deviceInfo(),
                  whileAlive<LoginResult>(this, [this, done](CloudResult<LoginResult> result) {
                      // A successful answer need not carry a session: the service may ask for a
                      // device verification instead. Then nothing is applied, and the caller goes
                      // on with loginVerify().
                      if (result.ok()) {
                          if (const auto* ok = std::get_if<LoginOk>(&*result.value))
                              apply(ok->auth);
                      }
                      finish(done, std::move(result));
                  }));
}

void CloudAuthService::loginVerify(const QString& account, const QString& code,
                                   const QString& password, CloudDone<AuthResponse> done) {
    // The client expects the password before the code, the reverse of this method. Both are
    // QString, so the compiler would not notice a swap; verifyCode(), registerAccount() and
    // registerVerify() reorder their arguments likewise.
    client_.loginVerify(account, password, code, deviceInfo(),
                        whileAlive<AuthResponse>(this, [this, done](auto result) {
                            complete(std::move(result), done);
                        }));
}

// Touches no state of this service, so the callback goes through unguarded and may run after the
// service is gone.
void CloudAuthService::sendCode(const QString& email, CloudDone<qint64> done) {
    client_.sendCode(email, std::move(done));
}

void CloudAuthService::verifyCode(const QString& code, const QString& email,
                                  const QString& nickname, CloudDone<AuthResponse> done) {
    client_.verifyCode(email, code, nickname, deviceInfo(),
                       whileAlive<AuthResponse>(
                           this, [this, done](auto result) { complete(std::move(result), done); }));
}

void CloudAuthService::registerAccount(const QString& email, const QString& nickname,
                                       const QString& password, CloudDone<qint64> done) {
    // Leaves the account signed out; the session starts with the answer to registerVerify().
    client_.registerAccount(email, password, nickname, std::move(done));
}

void CloudAuthService::registerVerify(const QString& code, const QString& email,
                                      CloudDone<AuthResponse> done) {
    client_.registerVerify(email, code, deviceInfo(),
                           whileAlive<AuthResponse>(this, [this, done](auto result) {
                               complete(std::move(result), done);
                           }));
}

void CloudAuthService::logout(std::function<void()> done) {
    QPointer<CloudAuthService> guard(this);
    // The refresh token comes from the credential store, not from memory. A failed read that
    // yields no token skips the server call and goes straight to the local sign-out.
    credentials_.read(kRefreshItem, [this, guard, done](const SecretRead& read) {
        if (!guard)
            return;
        const std::optional<QString> refresh = read.value;
        // Both routes finish here. The callback runs after clear(), so the caller sees the
        // signed-out state; if the service was destroyed meanwhile, it is not called.
        auto end = [this, guard, done] {
            if (!guard)
                return;
            clear();
            if (done)
                done();
        };
        if (!usable(refresh))
            return end();
        client_.logout(*refresh, [end](CloudResult<Nothing> result) {
            if (!result.ok())
                logError(kTag,
                         QStringLiteral("server logout failed, clearing local session anyway"),
                         cloudErrorText(result.error));
            end();
        });
    });
}

// T selects what the caller receives: the whole profile, or just success or the carried-over
// error. The branch must be constexpr because finish() would not compile with the other type.
template <typename T>
void CloudAuthService::withProfile(CloudResult<CloudProfile> result, CloudDone<T> done) {
    // A profile answer that arrives after sign-out must not put the user back into memory and
    // storage.
    if (result.ok() && isAuthenticated())
        keepUser(result.value->user);
    if constexpr (std::is_same_v<T, CloudProfile>) {
        finish(done, std::move(result));
    } else {
        finish(done, result.ok() ? CloudResult<Nothing>{Nothing{}, nullptr}
                                 : CloudResult<Nothing>::failure(result.error));
    }
}

// Signed out, this reports success without sending a request.
void CloudAuthService::refreshProfile(CloudDone<Nothing> done) {
    if (!isAuthenticated())
        return finish(done, CloudResult<Nothing>{Nothing{}, nullptr});
    client_.me(whileAlive<CloudProfile>(
        this, [this, done](auto result) { withProfile<Nothing>(std::move(result), done); }));
}

// This and the two methods after it take the new user record from the returned profile, not from
// the arguments, so what is kept is what the service accepted.
void CloudAuthService::changeNickname(const QString& nickname, CloudDone<CloudProfile> done) {
    client_.changeNickname(nickname, whileAlive<CloudProfile>(this, [this, done](auto result) {
                               withProfile<CloudProfile>(std::move(result), done);
                           }));
}

void CloudAuthService::changeOriginId(qint64 originId, CloudDone<CloudProfile> done) {
    client_.changeOriginId(originId, whileAlive<CloudProfile>(this, [this, done](auto result) {
                               withProfile<CloudProfile>(std::move(result), done);
                           }));
}

void CloudAuthService::changeEmail(const QString& email, const QString& oldCode,
                                   const QString& newCode, CloudDone<CloudProfile> done) {
    client_.changeEmail(email, oldCode, newCode,
                        whileAlive<CloudProfile>(this, [this, done](auto result) {
                            withProfile<CloudProfile>(std::move(result), done);
                        }));
}

void CloudAuthService::checkOriginId(qint64 originId, CloudDone<OriginIdCheckResult> done) {
    client_.checkOriginId(originId, std::move(done));
}

void CloudAuthService::randomOriginId(CloudDone<qint64> done) {
    client_.randomOriginId(std::move(done));
}

void CloudAuthService::sendEmailChangeCode(CloudDone<qint64> done) {
    client_.sendEmailChangeCode(std::move(done));
}

void CloudAuthService::sendEmailChangeNewCode(const QString& email, const QString& code,
                                              CloudDone<qint64> done) {
    client_.sendEmailChangeNewCode(email, code, std::move(done));
}

// On failure the previous list stays and changed() is not emitted; only the callback learns of the
// error.
void CloudAuthService::fetchDevices(CloudDone<QList<CloudDevice>> done) {
    client_.devices(DeviceIdentity::instance().deviceId(),
                    whileAlive<QList<CloudDevice>>(this, [this, done](auto result) {
                        if (result.ok()) {
                            devices_ = *result.value;
                            emit changed();
                        }
                        finish(done, std::move(result));
                    }));
}

void CloudAuthService::refreshDevices() {
    fetchDevices({});
}

void CloudAuthService::renameDevice(const QString& recordId, const QString& name,
                                    CloudDone<CloudDevice> done) {
    client_.renameDevice(recordId, name,
                         whileAlive<CloudDevice>(this, [this, recordId, done](auto result) {
                             if (result.ok()) {
                                 // Matches on the record id, not on deviceId, and takes over the
                                 // record the service returned. A record no longer in the list is
                                 // not added back.
                                 for (CloudDevice& device : devices_) {
                                     if (device.id == recordId)
                                         device = *result.value;
                                 }
                                 emit changed();
                             }
                             finish(done, std::move(result));
                         }));
}

// The device is copied into the callback because the argument may refer into cloudDevices(), whose
// list can change before the answer comes and is edited when it does.
void CloudAuthService::deleteDevice(const CloudDevice& device, CloudDone<Nothing> done) {
    client_.deleteDevice(
        device.id, whileAlive<Nothing>(this, [this, device, done](auto result) {
            if (result.ok()) {
                devices_.removeIf([&](const CloudDevice& d) { return d.id == device.id; });
                // The record's id addressed the request; deviceId tells whether it was this
                // installation. Deleting one's own record ends the local session, and clear() then
                // queues the changed() signal itself.
                if (device.deviceId == DeviceIdentity::instance().deviceId())
                    clear();
                else
                    emit changed();
            }
            finish(done, std::move(result));
        }));
}

// A notice that arrives while signed out is ignored, so a repeated one does not queue the removals
// again. The service has already ended the session, so no logout request follows.
void CloudAuthService::onRemoteSessionRevoked() {
    if (!isAuthenticated())
        return;
    logInfo(kTag, QStringLiteral("session revoked by server, clearing local session"));
    clear();
}

// Leaves out this installation by deviceId and keeps the order: three records that include this
// one give two.
QList<CloudDevice> CloudAuthService::remoteCloudDevices() const {
    const QString self = DeviceIdentity::instance().deviceId();
    QList<CloudDevice> out;
    for (const CloudDevice& device : devices_) {
        if (device.deviceId != self)
            out.append(device);
    }
    return out;
}

QList<AccountDevice> CloudAuthService::devices() const {
    return toAccountDevices(devices_);
}

QList<AccountDevice> CloudAuthService::remoteDevices() const {
    return toAccountDevices(remoteCloudDevices());
}

}  // namespace velmora
