/*
 * Checks the cloud API client over loopback: how it builds requests, turns answers into results or
 * errors, keeps deadlines and renews its tokens after a 401. Calls end in a callback, which
 * Outcome records so that a test can wait for it. Some failures and empty calls end before the
 * call returns, and those tests check done without waiting. RenewalTest adds a handler that
 * refuses the old bearer, which drives the path of refused call, shared refresh and repeated call.
 * Tests of deadlines create a FakeClock first and move it by hand.
 */
#include "services/cloud/cloud_client.h"

#include "base/maker_endpoints.h"
#include "support/fake_clock.h"
#include "support/fake_http_server.h"
#include "support/scoped_env.h"
#include "support/wait_until.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace velmora {
namespace {

using test::FakeHttpServer;

// Serves both as the answer to a refresh and, spliced into a larger object, as the auth part of a
// login answer.
const char* const kAuthBody =
    R"({"accessToken":"new-access","refreshToken":"new-refresh","user":{"id":"u1","email":"e"},)"
    R"("device":{"id":"r1","deviceId":"d1"}})";

template <typename T>
struct Outcome {
    bool done = false;
    CloudResult<T> result;
    // The callback keeps a pointer to this object, so an Outcome must stay where it is and outlive
    // its call.
    CloudDone<T> callback() {
        return [this](CloudResult<T> r) {
            result = std::move(r);
            done = true;
        };
    }
    bool wait() {
        return test::waitUntil([this] { return done; });
    }
    CloudApiException error() const {
        auto e = cloudApiError(result.error);
        return e ? *e : CloudApiException(QStringLiteral("<none>"), {}, -1);
    }
};

class CloudClientTest : public ::testing::Test {
protected:
    FakeHttpServer server;
    // Built from the server's address, so server has to be declared before it.
    CloudClient client{server.baseUrl()};
    DeviceInfo device{QStringLiteral("dev-1"), QStringLiteral("Desk"), QStringLiteral("linux"),
                      QStringLiteral("0.4.7")};
};

TEST_F(CloudClientTest, RequestShapes) {
    // Tokens are set for the whole table. The login, code, register and logout calls must leave
    // the bearer out even though one is at hand.
    client.setTokens(QStringLiteral("tok"), QStringLiteral("ref"));
    server.setHandler([](const FakeHttpServer::Request&) { return FakeHttpServer::Response{}; });
    struct Case {
        std::function<void(CloudClient&, std::function<void()>)> call;
        QByteArray method;
        QByteArray target;
        bool bearer;
        std::string body;
    };
    // Turns a callback without arguments into one that takes any result type and drops it. The
    // table looks at the request, so it does not matter whether the answer fits the call.
    auto ignore = [](auto done) { return [done](auto) { done(); }; };
    const DeviceInfo dev = device;
    // Only the id is filled in. Empty device fields must be absent from the body, not sent as
    // empty strings.
    const DeviceInfo bare{QStringLiteral("dev-2"), {}, {}, {}};
    // Values are trimmed and escaped on the way: " Nick " is sent as "Nick", a nickname of blanks
    // is left out, and "a b&c" becomes a%20b%26c, since a bare & would start another query
    // parameter.
    const Case cases[] = {
        {[&](CloudClient& c, auto d) { c.login("acc", "pw", dev, ignore(d)); }, "POST",
         "/api/v1/auth/login", false,
         R"({"account":"acc","password":"pw","deviceId":"dev-1","deviceName":"Desk",)"
         R"("devicePlatform":"linux","appVersion":"0.4.7"})"},
        {[&](CloudClient& c, auto d) { c.verifyCode("e", "123", "  ", bare, ignore(d)); }, "POST",
         "/api/v1/auth/code/verify", false, R"({"email":"e","code":"123","deviceId":"dev-2"})"},
        {[&](CloudClient& c, auto d) { c.verifyCode("e", "1", " Nick ", bare, ignore(d)); }, "POST",
         "/api/v1/auth/code/verify", false,
         R"({"email":"e","code":"1","nickname":"Nick","deviceId":"dev-2"})"},
        {[&](CloudClient& c, auto d) { c.registerAccount("e", "p", "", ignore(d)); }, "POST",
         "/api/v1/auth/register", false, R"({"email":"e","password":"p"})"},
        {[&](CloudClient& c, auto d) { c.logout("ref", ignore(d)); }, "POST", "/api/v1/auth/logout",
         false, R"({"refreshToken":"ref"})"},
        {[&](CloudClient& c, auto d) { c.me(ignore(d)); }, "GET", "/api/v1/me", true, ""},
        {[&](CloudClient& c, auto d) { c.changeOriginId(42, ignore(d)); }, "PUT",
         "/api/v1/me/origin-id", true, R"({"originId":42})"},
        {[&](CloudClient& c, auto d) { c.checkOriginId(99, ignore(d)); }, "GET",
         "/api/v1/me/origin-id/check?value=99", true, ""},
        {[&](CloudClient& c, auto d) { c.changeEmail("n@x", "o", "n", ignore(d)); }, "POST",
         "/api/v1/me/email", true, R"({"email":"n@x","oldCode":"o","newCode":"n"})"},
        {[&](CloudClient& c, auto d) { c.devices("a b&c", ignore(d)); }, "GET",
         "/api/v1/devices?deviceId=a%20b%26c", true, ""},
        {[&](CloudClient& c, auto d) { c.syncPull("a/b", 12, ignore(d)); }, "GET",
         "/api/v1/sync/items?since=12&deviceId=a%2Fb", true, ""},
        {[&](CloudClient& c, auto d) {
             // The item's value is JSON, so "dark" arrives as a JSON string and not as text
             // holding JSON.
             c.syncPush("d", {{QStringLiteral("ui.theme"), Json("dark")}}, ignore(d));
         },
         "PUT", "/api/v1/sync/items", true,
         R"({"deviceId":"d","items":[{"key":"ui.theme","value":"dark"}]})"},
        {[&](CloudClient& c, auto d) { c.dispatchTask("me", "to", "http://x", "", "", ignore(d)); },
         "POST", "/api/v1/tasks/dispatch", true,
         R"({"deviceId":"me","toDevice":"to","url":"http://x"})"},
        {[&](CloudClient& c, auto d) {
             // The nullopt and the empty string leave no trace in the body; only status and error
             // remain.
             c.reportTaskStatus("t1", RemoteTaskStatus::failed, std::nullopt, "", "boom",
                                ignore(d));
         },
         "POST", "/api/v1/tasks/t1/status", true, R"({"status":"failed","error":"boom"})"},
        {[&](CloudClient& c, auto d) { c.pingPresence(ignore(d)); }, "POST",
         "/api/v1/tasks/presence", true, ""},
    };
    for (const Case& c : cases) {
        const int before = server.requestCount();
        bool finished = false;
        c.call(client, [&finished] { finished = true; });
        ASSERT_TRUE(test::waitUntil([&] { return finished; })) << c.target.constData();
        // The exact count shows that a call sends one request and no extra one, such as a refresh.
        ASSERT_EQ(server.requestCount(), before + 1);
        const auto& request = server.requests().last();
        EXPECT_EQ(request.method, c.method);
        EXPECT_EQ(request.target, c.target);
        // A missing header reads as an empty value, which is what the calls without a bearer are
        // compared with.
        EXPECT_EQ(request.headers.value("authorization"), c.bearer ? "Bearer tok" : "")
            << c.target.constData();
        EXPECT_EQ(request.headers.value("accept"), "application/json");
        // Compared as text, so the order of the fields counts too.
        EXPECT_EQ(request.body.toStdString(), c.body) << c.target.constData();
        if (!c.body.empty()) {
            EXPECT_EQ(request.headers.value("content-type"), "application/json; charset=utf-8");
        }
    }
}

TEST_F(CloudClientTest, EmptyListsSendNothing) {
    Outcome<Nothing> progress, samples;
    client.reportProgress({}, progress.callback());
    client.reportCdnSamples(Json::array(), samples.callback());
    // No wait: with nothing to send, success is reported before the call returns.
    EXPECT_TRUE(progress.done && progress.result.ok());
    EXPECT_TRUE(samples.done && samples.result.ok());
    EXPECT_EQ(server.requestCount(), 0);
}

TEST_F(CloudClientTest, AnswerMapping) {
    // A blank body counts as {}, and a value that is not an object is wrapped, so [1,2] becomes
    // {"value":[1,2]}. On an error status the code and message come from the body. Without a code
    // the message "m" is kept, but a code that is a number discards both and leaves "HTTP 400". A
    // success body that does not parse, or is not valid UTF-8, is a network_error.
    struct Case {
        int status;
        QByteArray body;
        std::string value;  // the result's dump, or empty for a failure
        QString code;
        QString message;
    } cases[] = {
        {204, "", "{}", {}, {}},
        {200, "  \n ", "{}", {}, {}},
        {200, "[1,2]", R"({"value":[1,2]})", {}, {}},
        {200, "true", R"({"value":true})", {}, {}},
        {409, R"({"code":"x","message":"y"})", "", "x", "y"},
        {502, "<html>bad gateway</html>", "", "unknown_error", "HTTP 502"},
        {400, R"({"message":"m"})", "", "unknown_error", "m"},
        {400, R"({"code":7,"message":"m"})", "", "unknown_error", "HTTP 400"},
        {200, "not json", "", "network_error", {}},
        {200, "\"\xff\"", "", "network_error", {}},
    };
    for (const Case& c : cases) {
        // Each round replaces the route, and the client adds /api/v1 to the path "/x" itself.
        server.route(QStringLiteral("/api/v1/x"), {c.status, c.body});
        Outcome<Json> out;
        client.request("GET", QStringLiteral("/x"), std::nullopt, false, out.callback());
        ASSERT_TRUE(out.wait());
        if (!c.value.empty()) {
            ASSERT_TRUE(out.result.ok()) << c.body.constData();
            EXPECT_EQ(out.result.value->dump(), c.value);
            continue;
        }
        const CloudApiException e = out.error();
        EXPECT_EQ(e.code(), c.code) << c.body.constData();
        // A network_error has status 0 even where the server answered 200, because no usable
        // answer came of it.
        EXPECT_EQ(e.statusCode(), c.code == "network_error" ? 0 : c.status);
        // Only the start of the message is fixed; the reason after it varies with the body.
        if (c.code == "network_error")
            EXPECT_TRUE(e.message().startsWith(QStringLiteral("网络请求失败：")))
                << e.toString().toStdString();
        else
            EXPECT_EQ(e.message(), c.message);
    }
}

TEST_F(CloudClientTest, EmptyProfileIsAFormatError) {
    client.setTokens(QStringLiteral("tok"), QStringLiteral("ref"));
    server.route(QStringLiteral("/api/v1/me"), {204, ""});
    Outcome<CloudProfile> out;
    client.me(out.callback());
    ASSERT_TRUE(out.wait());
    // A 204 is a valid empty object for a plain request, but a profile needs its fields. The
    // stored exception is rethrown because its type is what counts here.
    EXPECT_THROW(std::rethrow_exception(out.result.error), CloudFormatError);
}

TEST_F(CloudClientTest, LoginForms) {
    struct Case {
        QByteArray body;
        // Kind 2 covers an auth part that is not an object and an answer without a status, even if
        // auth is there.
        int kind;  // 0 ok, 1 verification, 2 malformed
        // A missing ttlSeconds is accepted and reads as 0.
        qint64 ttl;
    } cases[] = {
        {QByteArray(R"({"status":"ok","auth":)") + kAuthBody + "}", 0, 0},
        {R"({"status":"deviceVerificationRequired","ttlSeconds":300})", 1, 300},
        {R"({"status":"deviceVerificationRequired"})", 1, 0},
        {R"({"status":"ok","auth":"x"})", 2, 0},
        {R"({"auth":{}})", 2, 0},
    };
    for (const Case& c : cases) {
        server.route(QStringLiteral("/api/v1/auth/login"), {200, c.body});
        Outcome<LoginResult> out;
        client.login("a", "p", device, out.callback());
        ASSERT_TRUE(out.wait());
        if (c.kind == 2) {
            EXPECT_EQ(out.error().code(), "malformed_response");
            EXPECT_EQ(out.error().message(), QStringLiteral("登录响应格式异常"));
            // Unlike a network_error, a malformed login answer keeps the HTTP status it came with.
            EXPECT_EQ(out.error().statusCode(), 200);
        } else if (c.kind == 1) {
            ASSERT_TRUE(out.result.ok());
            // std::get throws if the result holds the other form, so a mixed-up form fails the
            // test as well.
            EXPECT_EQ(std::get<LoginDeviceVerificationRequired>(*out.result.value).ttlSeconds,
                      c.ttl);
        } else {
            ASSERT_TRUE(out.result.ok());
            EXPECT_EQ(std::get<LoginOk>(*out.result.value).auth.accessToken, "new-access");
        }
    }
}

TEST_F(CloudClientTest, HostileIdsStayOneSegment) {
    client.setTokens(QStringLiteral("tok"), QStringLiteral("ref"));
    server.setHandler([](const FakeHttpServer::Request&) { return FakeHttpServer::Response{}; });
    Outcome<Nothing> a, b, c;
    // The slashes are escaped, so the id stays a single path segment under /devices/ instead of
    // climbing to /me.
    client.deleteDevice(QStringLiteral("../../me"), a.callback());
    ASSERT_TRUE(a.wait());
    // Dots need no escaping, so ".." would stay a step up to the parent path. It is refused before
    // a request is made, which is why done is checked without a wait.
    client.deleteDevice(QStringLiteral(".."), b.callback());
    ASSERT_TRUE(b.done);
    EXPECT_EQ(b.error().code(), "invalid_id");
    client.reportTaskStatus(QStringLiteral("x/y?z#w"), RemoteTaskStatus::completed, 5, {}, {},
                            c.callback());
    ASSERT_TRUE(c.wait());
    // Two requests for three calls: the refused id sent none.
    ASSERT_EQ(server.requestCount(), 2);
    EXPECT_EQ(server.requests()[0].target, "/api/v1/devices/..%2F..%2Fme");
    EXPECT_EQ(server.requests()[1].target, "/api/v1/tasks/x%2Fy%3Fz%23w/status");
}

TEST(CloudEndpoint, ReadFromFileAndEnvironmentWins) {
    QTemporaryDir dir;
    QFile file(dir.filePath(QStringLiteral("endpoints.json")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // The blanks around the address must be trimmed when the file is read.
    file.write(R"({"cloud_endpoint":" https://cloud.example "})");
    file.close();
    {
        // An empty variable counts as not set, so the file's value applies.
        test::ScopedEnv env("VELMORA_CLOUD_ENDPOINT", "");
        EXPECT_EQ(MakerEndpoints::load(dir.path()).cloudEndpoint, "https://cloud.example");
    }
    test::ScopedEnv env("VELMORA_CLOUD_ENDPOINT", "http://127.0.0.1:9");
    EXPECT_EQ(MakerEndpoints::load(dir.path()).cloudEndpoint, "http://127.0.0.1:9");
    EXPECT_EQ(CloudClient("http://127.0.0.1:9").apiUrl(QStringLiteral("/me")).toString(),
              "http://127.0.0.1:9/api/v1/me");
}

TEST(CloudClientUnconfigured, FailsAtOnceWithoutRequest) {
    // Plain http to a remote host counts as not configured, just like an empty address, while the
    // loopback addresses in the other tests are accepted over http.
    for (const QString& endpoint : {QString(), QStringLiteral("http://example.org")}) {
        CloudClient client(endpoint);
        EXPECT_FALSE(client.isConfigured());
        Outcome<Nothing> out;
        client.pingPresence(out.callback());
        // The failure arrives before pingPresence() returns, with status 0 because no server was
        // asked.
        ASSERT_TRUE(out.done);
        EXPECT_EQ(out.error().code(), "not_configured");
        EXPECT_EQ(out.error().statusCode(), 0);
    }
}

// Refresh answers and the bearer each call carried.
class RenewalTest : public CloudClientTest {
protected:
    // Begins with a token that the handler refuses. Every bearer except the one from kAuthBody
    // gets a 401, so a call succeeds only after a renewal.
    void SetUp() override {
        client.setTokens(QStringLiteral("old"), QStringLiteral("ref"));
        client.onSessionExpired = [this] { ++expired; };
        client.onTokensRefreshed = [this](const AuthResponse&) { ++refreshed; };
        server.setHandler([this](const FakeHttpServer::Request& r) {
            // Answered before the bearer is recorded, so bearers lists the API calls alone, in
            // order.
            if (r.path() == "/api/v1/auth/refresh")
                return refreshAnswer;
            bearers.append(r.headers.value("authorization"));
            if (r.headers.value("authorization") == "Bearer new-access" && !alwaysUnauthorized)
                return FakeHttpServer::Response{200, "{}"};
            return FakeHttpServer::Response{401, R"({"code":"token_expired"})"};
        });
    }
    int refreshCount() const {
        int n = 0;
        for (const auto& r : server.requests())
            n += r.path() == "/api/v1/auth/refresh";
        return n;
    }
    // Read when the refresh arrives, so a test can replace it before a call or between two calls.
    FakeHttpServer::Response refreshAnswer{200, kAuthBody};
    // Refuses the new token as well, for the case where a renewal does not help.
    bool alwaysUnauthorized = false;
    QList<QByteArray> bearers;
    int expired = 0;
    int refreshed = 0;
};

TEST_F(RenewalTest, ThreeUnauthorisedCallsShareOneRefresh) {
    Outcome<Nothing> calls[3];
    // The three calls start before the event loop runs again, so they all leave with the old
    // token.
    for (auto& call : calls)
        client.pingPresence(call.callback());
    for (auto& call : calls) {
        ASSERT_TRUE(call.wait());
        EXPECT_TRUE(call.result.ok());
    }
    // The first 401 starts the refresh and the others wait for it. That makes three refused calls,
    // one refresh and three repeats with the new token.
    EXPECT_EQ(refreshCount(), 1);
    EXPECT_EQ(bearers.count("Bearer old"), 3);
    EXPECT_EQ(bearers.count("Bearer new-access"), 3);
    EXPECT_EQ(refreshed, 1);
    EXPECT_EQ(client.refreshToken(), QStringLiteral("new-refresh"));
    const auto& refresh =
        *std::find_if(server.requests().begin(), server.requests().end(),
                      [](const auto& r) { return r.path() == "/api/v1/auth/refresh"; });
    // The refresh identifies itself by the token in its body; the expired bearer must not go
    // along.
    EXPECT_FALSE(refresh.headers.contains("authorization"));
    EXPECT_EQ(refresh.body, R"({"refreshToken":"ref"})");
}

TEST_F(RenewalTest, SecondUnauthorisedIsNotRenewedAgain) {
    alwaysUnauthorized = true;
    Outcome<Nothing> out;
    client.pingPresence(out.callback());
    ASSERT_TRUE(out.wait());
    // The repeated call is refused too, and its 401 goes to the caller. Renewing again at this
    // point could go on without end.
    EXPECT_EQ(out.error().statusCode(), 401);
    EXPECT_EQ(out.error().code(), "token_expired");
    EXPECT_EQ(refreshCount(), 1);
    EXPECT_EQ(bearers.size(), 2);
}

TEST_F(RenewalTest, RefusedRefreshExpiresSessionAndFailsWaitersWithItsError) {
    refreshAnswer = {401, R"({"code":"refresh_revoked","message":"gone"})"};
    Outcome<Nothing> a, b;
    client.pingPresence(a.callback());
    client.pingPresence(b.callback());
    ASSERT_TRUE(a.wait());
    ASSERT_TRUE(b.wait());
    // Both calls end with the error of the refresh, not with the token_expired of their own
    // answers, which would hide why the session is over.
    EXPECT_EQ(a.error().code(), "refresh_revoked");
    EXPECT_EQ(b.error().code(), "refresh_revoked");
    // Told once for the session, not once per waiting call.
    EXPECT_EQ(expired, 1);
    EXPECT_EQ(refreshCount(), 1);
}

TEST_F(RenewalTest, NoRefreshTokenExpiresSession) {
    // Replaces the pair from SetUp(), so there is an access token but nothing to renew it with.
    client.setTokens(QStringLiteral("old"), std::nullopt);
    Outcome<Nothing> out;
    client.pingPresence(out.callback());
    ASSERT_TRUE(out.wait());
    EXPECT_EQ(out.error().code(), "no_refresh_token");
    EXPECT_EQ(out.error().message(), QStringLiteral("无可用 refreshToken"));
    // The client makes this error itself; the 401 does not come from a refresh answer, as none was
    // asked for.
    EXPECT_EQ(out.error().statusCode(), 401);
    EXPECT_EQ(expired, 1);
    EXPECT_EQ(refreshCount(), 0);
}

TEST_F(RenewalTest, RefreshTimeoutKeepsTokensAndNextCallRenewsAgain) {
    // Has to exist before the call, so that its deadlines run on fake time.
    test::FakeClock clock;
    refreshAnswer.hang = true;
    Outcome<Nothing> out;
    client.pingPresence(out.callback());
    // The clock may jump only once the refresh is under way. Earlier, the deadline of the ping
    // itself could run out instead.
    ASSERT_TRUE(test::waitUntil([&] { return refreshCount() == 1; }));
    // One millisecond past the 30-second deadline.
    clock.advance(30001);
    ASSERT_TRUE(out.wait());
    EXPECT_EQ(out.error().code(), "network_error");
    EXPECT_EQ(out.error().message(), QStringLiteral("请求超时，请检查网络或服务器地址"));
    // A timeout says nothing about whether the tokens are still good, so both stay and the session
    // is not reported as expired.
    EXPECT_EQ(client.accessToken(), QStringLiteral("old"));
    EXPECT_EQ(client.refreshToken(), QStringLiteral("ref"));
    EXPECT_EQ(expired, 0);

    // Another call must start a renewal of its own and not stay attached to the one that timed
    // out; hence the count of 2 below.
    refreshAnswer = {200, kAuthBody};
    Outcome<Nothing> again;
    client.pingPresence(again.callback());
    ASSERT_TRUE(again.wait());
    EXPECT_TRUE(again.result.ok());
    EXPECT_EQ(refreshCount(), 2);
}

TEST_F(RenewalTest, RenewalEndingAfterSignOutDoesNotBringTokensBack) {
    // Takes the place of the handler from SetUp(), because the tokens have to vanish between the
    // sending of the refresh and its answer.
    server.setHandler([this](const FakeHttpServer::Request& r) {
        if (r.path() == "/api/v1/auth/refresh") {
            // Signed out while the renewal is under way.
            client.setTokens(std::nullopt, std::nullopt);
            return FakeHttpServer::Response{200, kAuthBody};
        }
        return FakeHttpServer::Response{401, "{}"};
    });
    Outcome<Nothing> out;
    client.pingPresence(out.callback());
    ASSERT_TRUE(out.wait());
    // The refresh itself succeeded, yet the waiting call must fail: its session no longer exists.
    EXPECT_FALSE(out.result.ok());
    EXPECT_FALSE(client.accessToken().has_value());
    EXPECT_FALSE(client.refreshToken().has_value());
    // The owner is not told of the new pair either, or it could store it again after the sign-out.
    EXPECT_EQ(refreshed, 0);
}

TEST_F(CloudClientTest, DeadlinesAndBodyLimit) {
    test::FakeClock clock;
    // Three limits in turn: no answer at all within 30 seconds, a head whose body stalls for 15
    // seconds, and a body one byte over kMaxBodyBytes. The first two advance the clock 1 ms past
    // the limit; the last needs no time.
    struct Case {
        FakeHttpServer::Response response;
        qint64 advanceMs;
        QString message;
    } cases[] = {
        {{200, "{}", "application/json", true},
         30001,
         QStringLiteral("请求超时，请检查网络或服务器地址")},
        {{200, "{\"a\":1", "application/json", false, true},
         15001,
         QStringLiteral("网络请求失败：the answer body did not arrive in time")},
        {{200, QByteArray(CloudClient::kMaxBodyBytes + 1, ' ')},
         0,
         QStringLiteral("网络请求失败：the answer body is too large")},
    };
    for (const Case& c : cases) {
        server.route(QStringLiteral("/api/v1/x"), c.response);
        const int before = server.requestCount();
        Outcome<Json> out;
        client.request("GET", QStringLiteral("/x"), std::nullopt, false, out.callback());
        ASSERT_TRUE(test::waitUntil([&] { return server.requestCount() == before + 1; }));
        if (c.advanceMs > 0) {
            // Let the head arrive before time runs out.
            test::waitUntil([] { return false; }, 200);
            // Real time has passed but fake time has not, so the call must still be open.
            EXPECT_FALSE(out.done);
            clock.advance(c.advanceMs);
        }
        ASSERT_TRUE(out.wait());
        EXPECT_EQ(out.error().code(), "network_error");
        EXPECT_EQ(out.error().message(), c.message);
        // Status 0 even in the cases where a head with 200 had arrived.
        EXPECT_EQ(out.error().statusCode(), 0);
    }
}

TEST_F(CloudClientTest, ConditionalCdnFetch) {
    client.setTokens(QStringLiteral("tok"), QStringLiteral("ref"));
    server.setHandler([](const FakeHttpServer::Request& r) {
        // The tag must come back exactly as it was sent, quotes included, or the server answers
        // with the full config again.
        if (r.headers.value("if-none-match") == "\"v1\"")
            return FakeHttpServer::Response{304, ""};
        FakeHttpServer::Response ok{
            200, R"({"revision":3,"resolvers":[{"url":"https://r","ecs":true}],)"
                 R"("ecs_subnets":[{"region":"x","isp":null,"subnet":"1.2.3.0/24"}]})"};
        ok.headers = {{"ETag", "\"v1\""}};
        return ok;
    });
    Outcome<CdnConfigResult> first;
    client.fetchCdnConfig(std::nullopt, first.callback());
    ASSERT_TRUE(first.wait());
    ASSERT_TRUE(first.result.ok()) << cloudErrorText(first.result.error).toStdString();
    EXPECT_FALSE(first.result.value->notModified);
    EXPECT_EQ(first.result.value->etag, QStringLiteral("\"v1\""));
    EXPECT_EQ(first.result.value->config->resolvers.size(), 1);
    // A subnet entry has more fields, and region may be set while isp is null; the config keeps
    // just the subnet text.
    EXPECT_EQ(first.result.value->config->ecsSubnets, QStringList{"1.2.3.0/24"});
    // Without a known tag the header is left out, not sent empty.
    EXPECT_FALSE(server.requests().last().headers.contains("if-none-match"));

    Outcome<CdnConfigResult> second;
    client.fetchCdnConfig(QStringLiteral("\"v1\""), second.callback());
    ASSERT_TRUE(second.wait());
    // A 304 is a success without a config, so the caller has to look at notModified before it
    // reads config.
    ASSERT_TRUE(second.result.ok());
    EXPECT_TRUE(second.result.value->notModified);
    EXPECT_FALSE(second.result.value->config.has_value());
}

}  // namespace
}  // namespace velmora
