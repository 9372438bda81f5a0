// The engine's local HTTP server on `local_server_port`, shared with the pairing link: browser
// takeover ("/takeover"), JSON-RPC ("/jsonrpc"), REST ("/api/v1") and MCP ("/mcp"), each behind
// its switch. The page-facing rules live here, checked on the port's thread before any work:
// the Host must be this computer (DNS rebinding), a browser Origin never adds downloads without
// a secret, other devices always need the token, CORS only when allowed and never with
// credentials. The work itself runs on the engine thread through the task service.
#pragma once

#include "bindings/messages.h"
#include "server/local_port.h"
#include "server/task_api.h"

#include <QString>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace velmora::engine {

class Engine;

class LocalServer {
public:
    // The per-installation key of the takeover userscript (engine-made, kept as a secret).
    static constexpr const char* kTakeoverKeyName = "local_server_takeover_key";
    static constexpr const char* kTakeoverPath = "/takeover";
    static constexpr const char* kTakeoverHeader = "x-velmora-key";

    explicit LocalServer(Engine& engine);
    ~LocalServer();

    // Engine thread: opens the port for the HTTP side (`http`) and the link (`link`).
    void start(bool http, bool link);
    void stop();
    void configChanged(const QString& key);
    // Who takes the port's TLS connections; any thread.
    void setTlsHandler(std::function<void(int fd, const QString& address)> handler);

    LocalPort& port() { return *port_; }
    // Why the port is not open ("" when it is).
    QString portError() const;
    // The diagnostics' "local_server" check. Engine thread.
    bindings::DiagnosticCheck check() const;
    DownloadApi& api() { return api_; }

private:
    struct Settings;
    void applyConfig();
    void openPort();
    void onRequest(HttpRequest request, const HttpPeer& peer, LocalPort::Reply reply);
    std::shared_ptr<const Settings> settings() const;

    Engine& engine_;
    TaskApi api_;
    std::unique_ptr<LocalPort> port_;
    bool http_ = false;
    bool link_ = false;
    int portErrno_ = 0;
    int openedPort_ = 0;
    bool openedLan_ = false;
    mutable std::mutex mutex_;
    std::shared_ptr<const Settings> settings_;
    std::function<void(int, const QString&)> tls_;
};

}  // namespace velmora::engine
