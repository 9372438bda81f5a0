// An engine with the local server on a port of its own, its token typed into the configuration
// file as a headless set-up would, and the calls the server's tests make on it.
#pragma once

#include "server/local_server.h"
#include "support/engine_harness.h"
#include "support/http_client.h"
#include "support/loopback_listener.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace velmora::test {

inline constexpr const char* kServerToken = "0123456789abcdef0123456789abcdef";

// An engine with the local server on a port of its own, its token typed into the configuration
// file as a headless set-up would.
struct ServerNode {
    using Extra = std::vector<std::pair<std::string, std::string>>;
    explicit ServerNode(Extra extra = {}, int fixedPort = 0) {
        port = fixedPort ? fixedPort : freeLoopbackPort();
        data = dir.path().toStdString() + "/data";
        downloads = dir.path() + QStringLiteral("/downloads");
        QDir().mkpath(downloads);
        engine::Json config = {
            {"local_server_port", std::to_string(port)},   {"local_server_token", kServerToken},
            {"local_server_api_enabled", "true"},          {"local_server_mcp_enabled", "true"},
            {"default_save_dir", downloads.toStdString()}, {"max_auto_retries", "0"}};
        for (const auto& [k, v] : extra)
            config[k] = v;
        writeEngineConfig(data, config);
        harness =
            std::make_unique<EngineHarness>(data, nullptr, false, std::nullopt,
                                            [](engine::EngineOptions& o) { o.localServer = true; });
        if (!fixedPort) {
            EXPECT_TRUE(harness->posts().waitUntil([&] { return serverPort() == port; }));
        }
    }
    int serverPort() { return harness->engine().server().port().port(); }
    void set(const char* key, const QString& value) {
        harness->send(bindings::SaveConfig{QString::fromLatin1(key), value});
    }
    std::optional<HttpReply> call(const std::string& method, const std::string& target,
                                  Headers headers = {}, const std::string& body = {}) {
        return httpCall(port, method, target, headers, body);
    }
    std::optional<HttpReply> api(const std::string& method, const std::string& target,
                                 const std::string& body = {}) {
        Headers h = {{"Authorization", std::string("Bearer ") + kServerToken}};
        if (!body.empty())
            h.push_back({"Content-Type", "application/json"});
        return call(method, target, h, body);
    }
    engine::Json rpc(const engine::Json& request) {
        auto reply =
            call("POST", "/jsonrpc", {{"Content-Type", "application/json"}}, request.dump());
        EXPECT_TRUE(reply);
        return reply ? engine::Json::parse(reply->body, nullptr, false) : engine::Json();
    }
    QString takeoverKey() {
        return harness->engine().config().text(
            QString::fromLatin1(engine::LocalServer::kTakeoverKeyName));
    }

    QTemporaryDir dir;
    std::string data;
    QString downloads;
    int port = 0;
    std::unique_ptr<EngineHarness> harness;
};

}  // namespace velmora::test
