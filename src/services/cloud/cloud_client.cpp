/*
 * Turns each cloud API method into one HTTP exchange with a typed result. A method builds its path
 * and body and hands them to call(), which goes through request() and send() and then reads the
 * JSON into the result type; failures travel back inside CloudResult as exception pointers. Bearer
 * calls also pass through authedCall(), which answers a 401 by renewing the token pair and
 * repeating the call once. Concurrent renewals share one request, tracked by renewal_, and two
 * hooks tell the session's owner about a new pair or a lost session. fetchCdnConfig() skips call()
 * and request() because it needs the raw status and the etag.
 */
#include "services/cloud/cloud_client.h"

#include "base/http_call.h"
#include "base/maker_endpoints.h"

#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QStringDecoder>

namespace velmora {

namespace {

using namespace cloud_json;

// apiUrl() puts this in front, so the paths in the methods below start after it.
const QString kApiPrefix = QStringLiteral("/api/v1");

std::exception_ptr apiFailure(const QString& code, const QString& message, int status) {
    return std::make_exception_ptr(CloudApiException(code, message, status));
}

// Status 0 marks a failure that has no HTTP answer behind it, so it can never be taken for the 401
// that starts a renewal.
std::exception_ptr networkFailure(const QString& what) {
    return apiFailure(QStringLiteral("network_error"), QStringLiteral("网络请求失败：") + what, 0);
}

std::exception_ptr invalidIdFailure(const QString& id) {
    return apiFailure(QStringLiteral("invalid_id"), QStringLiteral("无效的标识：") + id, 0);
}

// JSON strings hold UTF-8 while QString holds UTF-16, so text is converted on its way into a body.
std::string utf8(const QString& text) {
    return text.toStdString();
}

// Step 8 of a request: the error of a non-2xx answer.
std::exception_ptr statusFailure(int status, const QByteArray& body) {
    // These defaults stand unless the body offers better: a 502 with an HTML page gives
    // "unknown_error" and "HTTP 502".
    QString code = QStringLiteral("unknown_error");
    QString message = QStringLiteral("HTTP %1").arg(status);
    // The last argument turns off parser exceptions. Malformed text then yields a discarded value,
    // which is not an object and leaves the defaults in place.
    const Json json = Json::parse(body.begin(), body.end(), nullptr, false);
    if (json.is_object()) {
        const auto codeIt = json.find("code");
        const bool codeIsText = codeIt != json.end() && codeIt->is_string();
        // A code that is neither text nor null makes the message ignored as well. With status 400,
        // {"code":42,"message":"x"} gives "unknown_error" and "HTTP 400", while {"message":"x"}
        // gives "unknown_error" and "x".
        const bool codeIsOther = codeIt != json.end() && !codeIt->is_null() && !codeIsText;
        if (codeIsText)
            code = QString::fromStdString(codeIt->get<std::string>());
        const auto messageIt = json.find("message");
        if (!codeIsOther && messageIt != json.end() && messageIt->is_string())
            message = QString::fromStdString(messageIt->get<std::string>());
    }
    return apiFailure(code, message, status);
}

// A 2xx body as JSON; blanks give an empty object. Throws the network error otherwise.
Json decodeBody(const QByteArray& body) {
    // Stateless makes a multi-byte sequence cut off at the end of the body an error instead of
    // something held back for a next chunk.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder.decode(body);
    if (decoder.hasError())
        std::rethrow_exception(networkFailure(QStringLiteral("the answer is not UTF-8")));
    // The decoded text serves only the UTF-8 check and this test; parsing works on the raw bytes.
    // An empty 204 answer therefore reads as {}.
    if (text.trimmed().isEmpty())
        return Json::object();
    try {
        return Json::parse(body.begin(), body.end());
    } catch (const std::exception& e) {
        std::rethrow_exception(networkFailure(QString::fromUtf8(e.what())));
    }
}

// Lets the readers look up members whatever the service sent: an answer of 5 becomes {"value":5},
// and an object passes unchanged.
Json asObject(Json value) {
    if (value.is_object())
        return value;
    Json out = Json::object();
    out["value"] = std::move(value);
    return out;
}

qint64 ttlSeconds(const Json& json) {
    return integer(json, "ttlSeconds");
}

// Starts from an explicit object, so that an empty list gives {} and not null. Of two members with
// the same key the later one wins.
Json object(std::initializer_list<std::pair<const char*, Json>> members) {
    Json out = Json::object();
    for (const auto& [key, value] : members)
        out[key] = value;
    return out;
}

// An empty value leaves the key out altogether, so the service sees a missing field and not an
// empty string.
void putIfSet(Json& body, const char* key, const QString& value) {
    if (!value.isEmpty())
        body[key] = utf8(value);
}

// The reader for calls where success is all that matters. The body is still decoded before it gets
// here, so a 2xx answer that is not JSON fails even these calls.
Nothing dropAnswer(const Json&) {
    return {};
}

std::unique_ptr<CloudClient>& instanceSlot() {
    static std::unique_ptr<CloudClient> client;
    return client;
}

}  // namespace

// An exception pointer can be inspected only by rethrowing it. No error and an error of another
// type both give nullopt, so a caller that must tell them apart has to test the pointer itself.
std::optional<CloudApiException> cloudApiError(const std::exception_ptr& error) {
    if (!error)
        return std::nullopt;
    try {
        std::rethrow_exception(error);
    } catch (const CloudApiException& e) {
        return e;
    } catch (...) {
        return std::nullopt;
    }
}

// Gives an empty string for no error, so a caller can log the result without testing the pointer.
QString cloudErrorText(const std::exception_ptr& error) {
    if (!error)
        return {};
    try {
        std::rethrow_exception(error);
    } catch (const CloudApiException& e) {
        return e.toString();
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("unknown failure");
    }
}

CdnConfig CdnConfig::fromJson(const Json& json) {
    CdnConfig config;
    config.revision = integer(json, "revision");
    config.resolvers = readObjectList<CdnResolverEntry>(json, "resolvers", [](const Json& e) {
        return CdnResolverEntry{text(e, "url"), flag(e, "ecs")};
    });
    // The list keeps the subnet of each entry; region and isp are read and not stored.
    config.ecsSubnets = readObjectList<QString>(json, "ecs_subnets", [](const Json& e) {
        optionalText(e, "region");
        optionalText(e, "isp");
        return text(e, "subnet");
    });
    return config;
}

// The object's existence is the sign that a renewal is running. Its waiters, the caller that
// started it included, are each called once with null or with the renewal's error.
struct CloudClient::Renewal {
    QList<std::function<void(std::exception_ptr)>> waiters;
};

CloudClient::CloudClient(QString endpoint, QObject* parent)
    : QObject(parent), endpoint_(std::move(endpoint)) {}

CloudClient::~CloudClient() = default;

// The endpoint is read when the client is built; a later change to it has no effect until
// resetForTests() empties the slot.
CloudClient& CloudClient::instance() {
    auto& slot = instanceSlot();
    if (!slot)
        slot = std::make_unique<CloudClient>(MakerEndpoints::current().cloudEndpoint);
    return *slot;
}

// The old client is destroyed before a new one is made, so references to it, such as the one the
// auth service holds, dangle. Without an argument the slot stays empty, and the next instance()
// uses the current endpoint.
void CloudClient::resetForTests(std::optional<QString> endpoint) {
    auto& slot = instanceSlot();
    slot.reset();
    if (endpoint)
        slot = std::make_unique<CloudClient>(*endpoint);
}

bool CloudClient::isConfigured() const {
    return makerUrl(endpoint_, kApiPrefix).isValid();
}

QUrl CloudClient::apiUrl(const QString& path, const QUrlQuery& query) const {
    return makerUrl(endpoint_, kApiPrefix + path, query);
}

// The id is encoded beforehand because QUrlQuery leaves a plus sign as it is: "a+b" goes out as
// "a%2Bb".
QUrl CloudClient::eventStreamUrl(const QString& stream, const QString& deviceId) const {
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("deviceId"),
                       QString::fromLatin1(QUrl::toPercentEncoding(deviceId)));
    return apiUrl(stream, query);
}

// Replaces both tokens and calls no hook, so the owner can call this from inside onTokensRefreshed
// without starting a loop.
void CloudClient::setTokens(std::optional<QString> access, std::optional<QString> refresh) {
    accessToken_ = std::move(access);
    refreshToken_ = std::move(refresh);
}

// Encodes an id as a single path segment: "a/b" becomes "a%2Fb" and cannot add a level. On nullopt
// the callers fail with "invalid_id" before a request is made.
std::optional<QString> CloudClient::pathSegment(const QString& id) {
    // Dot segments climb even when percent-encoded (URLs treat %2E as "."), so they are refused.
    if (id.isEmpty() || id == QLatin1String(".") || id == QLatin1String(".."))
        return std::nullopt;
    return QString::fromLatin1(QUrl::toPercentEncoding(id));
}

// The device id is written even when it is empty; the other three fields are left out then.
Json CloudClient::withDeviceInfo(Json body, const DeviceInfo& device) {
    body["deviceId"] = utf8(device.deviceId);
    putIfSet(body, "deviceName", device.deviceName);
    putIfSet(body, "devicePlatform", device.devicePlatform);
    putIfSet(body, "appVersion", device.appVersion);
    return body;
}

// Created on first use, with the client as its parent, which deletes it.
QNetworkAccessManager& CloudClient::manager() {
    if (!manager_)
        manager_ = new QNetworkAccessManager(this);
    return *manager_;
}

// The lowest layer: an answer with an HTTP status counts as a success here, 404 and 500 included.
// Judging the status is left to the callers, which is how fetchCdnConfig() gets to see a 304.
void CloudClient::send(const QByteArray& method, const QString& path,
                       const std::optional<QString>& etag, const std::optional<Json>& body,
                       bool authed, CloudDone<CloudRawAnswer> done) {
    // The path carries its own query; a QUrl is made from the encoded text so that the
    // percent-encoding of ids stays as it is.
    const QUrl base = apiUrl(QString());
    // The callback runs before send() returns in this case, so callers must have their state ready
    // beforehand.
    if (!base.isValid()) {
        done(CloudResult<CloudRawAnswer>::failure(
            apiFailure(QStringLiteral("not_configured"), QStringLiteral("未配置云服务地址"), 0)));
        return;
    }
    const QUrl url = QUrl::fromEncoded(base.toEncoded() + path.toUtf8(), QUrl::StrictMode);
    QNetworkRequest request(url);
    request.setRawHeader("Accept", "application/json");
    // Without an access token the request still goes out, only without the header. A 401 in reply
    // then leads authedCall() to the refresh token.
    if (authed && accessToken_ && !accessToken_->isEmpty())
        request.setRawHeader("Authorization", "Bearer " + accessToken_->toUtf8());
    if (etag && !etag->isEmpty())
        request.setRawHeader("If-None-Match", etag->toUtf8());
    QByteArray bytes;
    // A call without a body sets neither of the two content headers.
    if (body) {
        bytes = QByteArray::fromStdString(body->dump());
        request.setRawHeader("Content-Type", "application/json; charset=utf-8");
        request.setHeader(QNetworkRequest::ContentLengthHeader, bytes.size());
    }
    HttpDeadlines deadlines{kOpenTimeoutMs, kHeadTimeoutMs, kBodyTimeoutMs, kMaxBodyBytes};
    httpExchange(
        manager(), request, method, bytes, deadlines, this,
        [done = std::move(done)](const HttpResponse& response) {
            // Tested before the general failure so that a timeout keeps its own message.
            if (response.timedOut) {
                done(CloudResult<CloudRawAnswer>::failure(
                    apiFailure(QStringLiteral("network_error"),
                               QStringLiteral("请求超时，请检查网络或服务器地址"), 0)));
            } else if (response.failed() || response.status == 0) {
                // Status 0 counts as a failure even if none was flagged; an empty error text is
                // then replaced by "no answer".
                done(CloudResult<CloudRawAnswer>::failure(networkFailure(
                    response.error.isEmpty() ? QStringLiteral("no answer") : response.error)));
            } else {
                // A null value means the header was absent and gives nullopt; a header that is
                // present but empty gives an empty string.
                const QByteArray etagHeader = response.header("etag");
                CloudRawAnswer answer{response.status, response.body,
                                      etagHeader.isNull()
                                          ? std::nullopt
                                          : std::optional<QString>(QString::fromUtf8(etagHeader))};
                done({std::move(answer), nullptr});
            }
        });
}

// Adds to send() the reading of the answer: a 2xx body becomes a JSON object, and other statuses
// become the service's error.
void CloudClient::request(const QByteArray& method, const QString& path, std::optional<Json> body,
                          bool authed, CloudDone<Json> done) {
    send(method, path, std::nullopt, body, authed,
         [done = std::move(done)](CloudResult<CloudRawAnswer> result) {
             if (!result.ok())
                 return done(CloudResult<Json>::failure(result.error));
             const CloudRawAnswer& answer = *result.value;
             // A 304 is an error on this route, because these calls send no etag and expect a
             // body.
             if (answer.status < 200 || answer.status > 299)
                 return done(CloudResult<Json>::failure(statusFailure(answer.status, answer.body)));
             // Filled inside the try block and passed on after it, so that an exception from the
             // callback itself is not mistaken for a bad body.
             std::optional<Json> json;
             try {
                 json = asObject(decodeBody(answer.body));
             } catch (...) {
                 // Keeps the original exception type, so cloudApiError() still recognises it
                 // further up. Throwing on from here would reach the HTTP layer and not the
                 // caller.
                 return done(CloudResult<Json>::failure(std::current_exception()));
             }
             done({std::move(json), nullptr});
         });
}

// Runs the operation at most twice. The repeated call reports straight to the caller's callback,
// so a second 401 is handed over and starts no further renewal.
template <typename T>
void CloudClient::authedCall(std::function<void(CloudDone<T>)> operation, CloudDone<T> done) {
    // Noted before the request goes out: refreshSingleFlight() compares it with the current token
    // to see whether someone else has renewed in the meantime.
    const std::optional<QString> used = accessToken_;
    operation([this, operation, used, done](CloudResult<T> first) {
        const auto error = cloudApiError(first.error);
        if (!error || error->statusCode() != 401)
            return done(std::move(first));
        refreshSingleFlight(used, [operation, done](std::exception_ptr renewalError) {
            // The caller gets the reason the renewal failed, not the 401 that led to it.
            if (renewalError)
                return done(CloudResult<T>::failure(renewalError));
            operation(done);
        });
    });
}

void CloudClient::authed(Operation operation, CloudDone<Json> done) {
    authedCall<Json>(std::move(operation), std::move(done));
}

// Takes one of four ways: the token has already changed, a renewal is running, there is no refresh
// token, or a new renewal starts. The callback gets null when the call is worth repeating.
void CloudClient::refreshSingleFlight(const std::optional<QString>& usedToken,
                                      std::function<void(std::exception_ptr)> done) {
    // Two calls leave with token T1. The first gets a 401 and its renewal stores T2; when the
    // second one's 401 arrives, T2 differs from T1, so it repeats at once without another renewal.
    if (accessToken_ && accessToken_ != usedToken)
        return done(nullptr);
    // Joins the running renewal, so several calls refused at the same moment cost one refresh
    // request.
    if (renewal_) {
        renewal_->waiters.append(std::move(done));
        return;
    }
    // Nothing is left to renew with, so the session is over. The hook runs before the callback,
    // which therefore finds the owner already signed out.
    if (!refreshToken_ || refreshToken_->isEmpty()) {
        if (onSessionExpired)
            onSessionExpired();
        return done(apiFailure(QStringLiteral("no_refresh_token"),
                               QStringLiteral("无可用 refreshToken"), 401));
    }
    // Must exist before doRefresh(): when no endpoint is configured the answer comes back within
    // the call, and the handler takes renewal_ and walks its waiters.
    renewal_ = std::make_unique<Renewal>();
    renewal_->waiters.append(std::move(done));
    doRefresh(*refreshToken_);
}

// The argument refers to the refreshToken_ member, which may change during the request. The lambda
// keeps its own copy so that it can compare the two afterwards.
void CloudClient::doRefresh(const QString& token) {
    refresh(token, [this, token](CloudResult<AuthResponse> result) {
        // Taken out of the member before the waiters run. They repeat their calls, and a new 401
        // must start a fresh renewal instead of joining the list being walked.
        const std::unique_ptr<Renewal> finished = std::move(renewal_);
        if (result.ok() && refreshToken_ != token) {
            // Signed out or signed in anew while the renewal ran: its pair must not come back.
        } else if (result.ok()) {
            // Stored before the hook and the waiters run, so the repeated requests carry the new
            // access token even when no hook is set.
            accessToken_ = result.value->accessToken;
            refreshToken_ = result.value->refreshToken;
            if (onTokensRefreshed)
                onTokensRefreshed(*result.value);
        } else if (const auto error = cloudApiError(result.error);
                   error && (error->statusCode() == 401 || error->statusCode() == 403)) {
            // Only a 401 or 403 means the refresh token was refused. A timeout or a 500 leaves the
            // tokens and the session as they are, and a later call can try the renewal again.
            if (onSessionExpired)
                onSessionExpired();
        }
        // The error is null after a successful renewal, even one whose pair was ignored above; the
        // waiters then repeat with whatever token the client holds now.
        for (const auto& waiter : finished->waiters)
            waiter(result.error);
    });
}

// The common route of the typed methods. Read turns the JSON object into T and may throw; the
// exception becomes the error of the result.
template <typename T, typename Read>
void CloudClient::call(const QByteArray& method, const QString& path, std::optional<Json> body,
                       bool bearer, Read read, CloudDone<T> done) {
    auto finish = [read, done = std::move(done)](CloudResult<Json> result) {
        if (!result.ok())
            return done(CloudResult<T>::failure(result.error));
        // The value is built inside the try block and delivered outside it, so only errors from
        // the reader are caught here.
        std::optional<T> value;
        try {
            value = read(*result.value);
        } catch (...) {
            return done(CloudResult<T>::failure(std::current_exception()));
        }
        done({std::move(value), nullptr});
    };
    // Calls without a bearer token skip the renewal, so a 401 goes straight to the caller.
    // refresh() depends on this: a refused renewal would otherwise wait for itself.
    if (!bearer)
        return request(method, path, std::move(body), false, std::move(finish));
    // Method, path and body are captured by copy, and the body is not moved on, because the
    // operation may run a second time after a renewal.
    authed([this, method, path,
            body](CloudDone<Json> d) { request(method, path, body, true, std::move(d)); },
           std::move(finish));
}

void CloudClient::login(const QString& account, const QString& password, const DeviceInfo& device,
                        CloudDone<LoginResult> done) {
    const Json body =
        withDeviceInfo(object({{"account", utf8(account)}, {"password", utf8(password)}}), device);
    call<LoginResult>(
        "POST", QStringLiteral("/auth/login"), body, false,
        [](const Json& json) -> LoginResult {
            // Two answers are accepted: a request for device verification, which carries only a
            // lifetime, and "ok" with an auth object. An "ok" without that object is treated as
            // malformed, so LoginOk is never built without a session.
            const auto status = json.find("status");
            const bool isText = status != json.end() && status->is_string();
            if (isText && *status == "deviceVerificationRequired")
                return LoginDeviceVerificationRequired{ttlSeconds(json)};
            const auto auth = json.find("auth");
            if (isText && *status == "ok" && auth != json.end() && auth->is_object())
                return LoginOk{AuthResponse::fromJson(*auth)};
            // Thrown inside the reader, so call() passes it on as the error of the result. The 200
            // records that the exchange itself succeeded.
            throw CloudApiException(QStringLiteral("malformed_response"),
                                    QStringLiteral("登录响应格式异常"), 200);
        },
        std::move(done));
}

void CloudClient::loginVerify(const QString& account, const QString& password, const QString& code,
                              const DeviceInfo& device, CloudDone<AuthResponse> done) {
    const Json body = withDeviceInfo(
        object({{"account", utf8(account)}, {"password", utf8(password)}, {"code", utf8(code)}}),
        device);
    call<AuthResponse>("POST", QStringLiteral("/auth/login/verify"), body, false,
                       &AuthResponse::fromJson, std::move(done));
}

void CloudClient::sendCode(const QString& email, CloudDone<qint64> done) {
    call<qint64>("POST", QStringLiteral("/auth/code/send"), object({{"email", utf8(email)}}), false,
                 &ttlSeconds, std::move(done));
}

void CloudClient::verifyCode(const QString& email, const QString& code, const QString& nickname,
                             const DeviceInfo& device, CloudDone<AuthResponse> done) {
    Json body = object({{"email", utf8(email)}, {"code", utf8(code)}});
    // Trimmed first, so a nickname made of blanks is left out like an empty one.
    putIfSet(body, "nickname", nickname.trimmed());
    call<AuthResponse>("POST", QStringLiteral("/auth/code/verify"),
                       withDeviceInfo(std::move(body), device), false, &AuthResponse::fromJson,
                       std::move(done));
}

void CloudClient::registerAccount(const QString& email, const QString& password,
                                  const QString& nickname, CloudDone<qint64> done) {
    Json body = object({{"email", utf8(email)}, {"password", utf8(password)}});
    putIfSet(body, "nickname", nickname.trimmed());
    call<qint64>("POST", QStringLiteral("/auth/register"), std::move(body), false, &ttlSeconds,
                 std::move(done));
}

void CloudClient::registerVerify(const QString& email, const QString& code,
                                 const DeviceInfo& device, CloudDone<AuthResponse> done) {
    const Json body =
        withDeviceInfo(object({{"email", utf8(email)}, {"code", utf8(code)}}), device);
    call<AuthResponse>("POST", QStringLiteral("/auth/register/verify"), body, false,
                       &AuthResponse::fromJson, std::move(done));
}

// Only fetches a new pair and stores nothing; doRefresh() decides whether it is taken over.
void CloudClient::refresh(const QString& refreshToken, CloudDone<AuthResponse> done) {
    call<AuthResponse>("POST", QStringLiteral("/auth/refresh"),
                       object({{"refreshToken", utf8(refreshToken)}}), false,
                       &AuthResponse::fromJson, std::move(done));
}

// Identifies the session by the refresh token in the body and sends no bearer header, so an
// expired access token cannot set off a renewal during sign-out. The client's tokens stay until
// the caller clears them.
void CloudClient::logout(const QString& refreshToken, CloudDone<Nothing> done) {
    call<Nothing>("POST", QStringLiteral("/auth/logout"),
                  object({{"refreshToken", utf8(refreshToken)}}), false, &dropAnswer,
                  std::move(done));
}

void CloudClient::me(CloudDone<CloudProfile> done) {
    call<CloudProfile>("GET", QStringLiteral("/me"), std::nullopt, true, &CloudProfile::fromJson,
                       std::move(done));
}

void CloudClient::changeNickname(const QString& nickname, CloudDone<CloudProfile> done) {
    call<CloudProfile>("PUT", QStringLiteral("/me/nickname"),
                       object({{"nickname", utf8(nickname)}}), true, &CloudProfile::fromJson,
                       std::move(done));
}

void CloudClient::changeOriginId(qint64 originId, CloudDone<CloudProfile> done) {
    call<CloudProfile>("PUT", QStringLiteral("/me/origin-id"), object({{"originId", originId}}),
                       true, &CloudProfile::fromJson, std::move(done));
}

// The number goes into the query as it is, since its decimal digits and sign need no encoding.
void CloudClient::checkOriginId(qint64 originId, CloudDone<OriginIdCheckResult> done) {
    call<OriginIdCheckResult>("GET", QStringLiteral("/me/origin-id/check?value=%1").arg(originId),
                              std::nullopt, true, &OriginIdCheckResult::fromJson, std::move(done));
}

void CloudClient::randomOriginId(CloudDone<qint64> done) {
    call<qint64>(
        "GET", QStringLiteral("/me/origin-id/random"), std::nullopt, true,
        [](const Json& json) {
            if (!json.contains("originId"))
                throw CloudFormatError("\"originId\" is missing");
            return *optionalInteger(json, "originId");
        },
        std::move(done));
}

void CloudClient::sendEmailChangeCode(CloudDone<qint64> done) {
    call<qint64>("POST", QStringLiteral("/me/email/code"), std::nullopt, true, &ttlSeconds,
                 std::move(done));
}

void CloudClient::sendEmailChangeNewCode(const QString& email, const QString& code,
                                         CloudDone<qint64> done) {
    call<qint64>("POST", QStringLiteral("/me/email/code/new"),
                 object({{"email", utf8(email)}, {"code", utf8(code)}}), true, &ttlSeconds,
                 std::move(done));
}

void CloudClient::changeEmail(const QString& email, const QString& oldCode, const QString& newCode,
                              CloudDone<CloudProfile> done) {
    call<CloudProfile>(
        "POST", QStringLiteral("/me/email"),
        object({{"email", utf8(email)}, {"oldCode", utf8(oldCode)}, {"newCode", utf8(newCode)}}),
        true, &CloudProfile::fromJson, std::move(done));
}

// send() appends the path as already encoded text, so the id must be encoded here: "a&b" becomes
// "a%26b" and cannot begin a second parameter.
void CloudClient::devices(const QString& deviceId, CloudDone<QList<CloudDevice>> done) {
    call<QList<CloudDevice>>(
        "GET",
        QStringLiteral("/devices?deviceId=") +
            QString::fromLatin1(QUrl::toPercentEncoding(deviceId)),
        std::nullopt, true,
        [](const Json& json) {
            return readObjectList<CloudDevice>(json, "devices", &CloudDevice::fromJson);
        },
        std::move(done));
}

void CloudClient::renameDevice(const QString& recordId, const QString& name,
                               CloudDone<CloudDevice> done) {
    // A refused id ends the call before a request is made, and the callback runs before this
    // method returns.
    const auto segment = pathSegment(recordId);
    if (!segment)
        return done(CloudResult<CloudDevice>::failure(invalidIdFailure(recordId)));
    call<CloudDevice>("PATCH", QStringLiteral("/devices/") + *segment,
                      object({{"name", utf8(name)}}), true, &CloudDevice::fromJson,
                      std::move(done));
}

void CloudClient::deleteDevice(const QString& recordId, CloudDone<Nothing> done) {
    // Without this check an empty id would send the DELETE to "/devices/", a path that names no
    // record.
    const auto segment = pathSegment(recordId);
    if (!segment)
        return done(CloudResult<Nothing>::failure(invalidIdFailure(recordId)));
    call<Nothing>("DELETE", QStringLiteral("/devices/") + *segment, std::nullopt, true, &dropAnswer,
                  std::move(done));
}

void CloudClient::syncPush(const QString& deviceId, const QList<QPair<QString, Json>>& items,
                           CloudDone<qint64> done) {
    // Starts as an array so that a push without items sends [] and not null. Unlike
    // reportProgress(), such a push still goes out.
    Json list = Json::array();
    for (const auto& [key, value] : items)
        list.push_back(object({{"key", utf8(key)}, {"value", value}}));
    call<qint64>(
        "PUT", QStringLiteral("/sync/items"),
        object({{"deviceId", utf8(deviceId)}, {"items", std::move(list)}}), true,
        [](const Json& json) { return integer(json, "revision"); }, std::move(done));
}

// Revision 41 and the id "a b" give "/sync/items?since=41&deviceId=a%20b". The id is appended
// after arg(), which would otherwise look for place markers among its percent signs.
void CloudClient::syncPull(const QString& deviceId, qint64 revision,
                           CloudDone<SyncPullResult> done) {
    call<SyncPullResult>("GET",
                         QStringLiteral("/sync/items?since=%1&deviceId=").arg(revision) +
                             QString::fromLatin1(QUrl::toPercentEncoding(deviceId)),
                         std::nullopt, true, &SyncPullResult::fromJson, std::move(done));
}

void CloudClient::dispatchTask(const QString& deviceId, const QString& toDevice, const QString& url,
                               const QString& saveDir, const QString& fileName,
                               CloudDone<RemoteTask> done) {
    Json body =
        object({{"deviceId", utf8(deviceId)}, {"toDevice", utf8(toDevice)}, {"url", utf8(url)}});
    // Both fields are optional; left empty, they do not appear in the body.
    putIfSet(body, "saveDir", saveDir);
    putIfSet(body, "fileName", fileName);
    call<RemoteTask>("POST", QStringLiteral("/tasks/dispatch"), std::move(body), true,
                     &RemoteTask::fromJson, std::move(done));
}

void CloudClient::remoteTasks(CloudDone<QList<RemoteTask>> done) {
    call<QList<RemoteTask>>(
        "GET", QStringLiteral("/tasks/remote"), std::nullopt, true,
        [](const Json& json) {
            return readObjectList<RemoteTask>(json, "tasks", &RemoteTask::fromJson);
        },
        std::move(done));
}

void CloudClient::reportTaskStatus(const QString& taskId, RemoteTaskStatus status,
                                   std::optional<qint64> totalBytes, const QString& fileName,
                                   const QString& error, CloudDone<Nothing> done) {
    const auto segment = pathSegment(taskId);
    if (!segment)
        return done(CloudResult<Nothing>::failure(invalidIdFailure(taskId)));
    Json body = object({{"status", utf8(remoteTaskStatusWire(status))}});
    // The optional tells an unknown size from a size of 0: the former leaves the field out, the
    // latter is sent.
    if (totalBytes)
        body["totalBytes"] = *totalBytes;
    putIfSet(body, "fileName", fileName);
    putIfSet(body, "error", error);
    call<Nothing>("POST", QStringLiteral("/tasks/") + *segment + QStringLiteral("/status"),
                  std::move(body), true, &dropAnswer, std::move(done));
}

// With nothing to report this succeeds at once, without a request and before the method returns.
void CloudClient::reportProgress(const QList<ProgressReport>& items, CloudDone<Nothing> done) {
    if (items.isEmpty())
        return done({Nothing{}, nullptr});
    Json list = Json::array();
    for (const ProgressReport& item : items)
        list.push_back(item.toJson());
    call<Nothing>("POST", QStringLiteral("/tasks/progress"), object({{"items", std::move(list)}}),
                  true, &dropAnswer, std::move(done));
}

void CloudClient::pingPresence(CloudDone<Nothing> done) {
    call<Nothing>("POST", QStringLiteral("/tasks/presence"), std::nullopt, true, &dropAnswer,
                  std::move(done));
}

void CloudClient::reportCdnSamples(const Json& samples, CloudDone<Nothing> done) {
    // A value that is not an array is treated like an empty one: the call reports success and
    // sends nothing.
    if (!samples.is_array() || samples.empty())
        return done({Nothing{}, nullptr});
    call<Nothing>("POST", QStringLiteral("/cdn/report"), object({{"samples", samples}}), true,
                  &dropAnswer, std::move(done));
}

void CloudClient::fetchCdnConfig(const std::optional<QString>& etag,
                                 CloudDone<CdnConfigResult> done) {
    // Uses authedCall() directly, so the renewal after a 401 works as in the other bearer calls
    // while the raw answer stays within reach. The etag is captured by copy because the operation
    // may run twice.
    authedCall<CdnConfigResult>(
        [this, etag](CloudDone<CdnConfigResult> d) {
            send("GET", QStringLiteral("/cdn/config"), etag, std::nullopt, true,
                 [d = std::move(d)](CloudResult<CloudRawAnswer> result) {
                     if (!result.ok())
                         return d(CloudResult<CdnConfigResult>::failure(result.error));
                     const CloudRawAnswer& answer = *result.value;
                     // Must come before the range check, which would turn a 304 into an error. The
                     // result carries neither an etag nor a configuration, so the caller goes on
                     // with those it has.
                     if (answer.status == 304)
                         return d({CdnConfigResult{true, std::nullopt, std::nullopt}, nullptr});
                     // A 401 has to leave here as an error that carries its status, since that is
                     // what authedCall() looks for.
                     if (answer.status < 200 || answer.status > 299)
                         return d(CloudResult<CdnConfigResult>::failure(
                             statusFailure(answer.status, answer.body)));
                     std::optional<CdnConfigResult> out;
                     try {
                         const Json json = decodeBody(answer.body);
                         // Stricter than request(), which would wrap such a value: a list or a
                         // bare number is refused here. A blank body has already become {} and
                         // passes this test.
                         if (!json.is_object())
                             std::rethrow_exception(
                                 networkFailure(QStringLiteral("the answer is not an object")));
                         out = CdnConfigResult{false, answer.etag, CdnConfig::fromJson(json)};
                     } catch (...) {
                         return d(CloudResult<CdnConfigResult>::failure(std::current_exception()));
                     }
                     d({std::move(out), nullptr});
                 });
        },
        std::move(done));
}

}  // namespace velmora
