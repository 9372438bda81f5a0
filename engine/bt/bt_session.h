// The engine's one BitTorrent session. It is made at first use, so an engine without torrent
// tasks opens no port and asks nothing of the network. Its settings follow the configuration;
// its alerts reach the engine thread through the session's notify callback, never by polling.
#pragma once

#include <libtorrent/alert.hpp>
#include <libtorrent/session.hpp>

#include <QString>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>

namespace velmora::engine {

class Engine;

class BtSession {
public:
    using AlertHandler = std::function<void(lt::alert*)>;

    BtSession(Engine& engine, AlertHandler handler);
    ~BtSession();
    BtSession(const BtSession&) = delete;
    BtSession& operator=(const BtSession&) = delete;

    // Engine thread. Starts the session when it is not running yet.
    lt::session& get();
    bool isRunning() const { return session_ != nullptr; }
    // Engine thread: a configuration key changed.
    void configChanged(const QString& key);
    // Engine thread: hands every pending alert to the handler.
    void pump();
    // Only once the engine thread is gone: waits up to `timeout` for alerts and handles them.
    void pumpFor(std::chrono::milliseconds timeout);
    // Ends the session; its announcements to trackers get a short time.
    void close();

    // The port the session listens on; 0 when it is not listening.
    int listenPort() const;
    // The address to listen on; empty: every interface.
    void setListenHost(std::string host);

    // The first free TCP port in [first, last]; 0 when none is free or the range is not valid.
    static int firstFreePort(int first, int last);

private:
    lt::settings_pack settings() const;

    Engine& engine_;
    AlertHandler handler_;
    std::string listenHost_;
    std::unique_ptr<lt::session> session_;
    std::shared_ptr<std::atomic<bool>> pumpQueued_ = std::make_shared<std::atomic<bool>>(false);
};

}  // namespace velmora::engine
