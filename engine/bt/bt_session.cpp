#include "bt/bt_session.h"

#include "engine.h"
#include "store/config.h"

#include <libtorrent/alert_types.hpp>
#include <libtorrent/posix_disk_io.hpp>
#include <libtorrent/session_params.hpp>
#include <libtorrent/settings_pack.hpp>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <vector>

namespace velmora::engine {

namespace {

bool isNetworkKey(const QString& key) {
    static const QStringList keys = {
        QStringLiteral("bt_enable_dht"),     QStringLiteral("bt_enable_upnp"),
        QStringLiteral("bt_port_start"),     QStringLiteral("bt_port_end"),
        QStringLiteral("speed_limit_bytes"), QStringLiteral("upload_limit_bytes"),
    };
    return keys.contains(key);
}

}  // namespace

BtSession::BtSession(Engine& engine, AlertHandler handler)
    : engine_(engine), handler_(std::move(handler)) {}

BtSession::~BtSession() {
    close();
}

int BtSession::firstFreePort(int first, int last) {
    if (first < 1024 || last > 65535 || first > last)
        return 0;
    for (int port = first; port <= last; ++port) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0)
            return 0;
        // As the session binds: a port held only by closing connections is free.
        const int yes = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_ANY);
        addr.sin_port = htons(static_cast<uint16_t>(port));
        const bool free = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
        ::close(fd);
        if (free)
            return port;
    }
    return 0;
}

lt::settings_pack BtSession::settings() const {
    const Config& config = engine_.config();
    lt::settings_pack pack;
    const int first = static_cast<int>(config.whole(QStringLiteral("bt_port_start")));
    const int last = static_cast<int>(config.whole(QStringLiteral("bt_port_end")));
    int port = firstFreePort(first, last);
    if (port == 0) {
        engine_.log(QStringLiteral("no free BitTorrent port in %1-%2; the system picks one")
                        .arg(first)
                        .arg(last));
    }
    const std::string p = std::to_string(port);
    pack.set_str(lt::settings_pack::listen_interfaces,
                 listenHost_.empty() ? "0.0.0.0:" + p + ",[::]:" + p : listenHost_ + ':' + p);
    const bool dht = config.flag(QStringLiteral("bt_enable_dht"));
    const bool upnp = config.flag(QStringLiteral("bt_enable_upnp"));
    pack.set_bool(lt::settings_pack::enable_dht, dht);
    // Local discovery is the LAN's side of the same decentralised peer finding.
    pack.set_bool(lt::settings_pack::enable_lsd, dht);
    pack.set_bool(lt::settings_pack::enable_upnp, upnp);
    pack.set_bool(lt::settings_pack::enable_natpmp, upnp);
    pack.set_int(lt::settings_pack::download_rate_limit,
                 static_cast<int>(std::clamp<qint64>(
                     config.whole(QStringLiteral("speed_limit_bytes")), 0, INT32_MAX)));
    pack.set_int(lt::settings_pack::upload_rate_limit,
                 static_cast<int>(std::clamp<qint64>(
                     config.whole(QStringLiteral("upload_limit_bytes")), 0, INT32_MAX)));
    pack.set_int(lt::settings_pack::alert_mask, lt::alert_category::status |
                                                    lt::alert_category::error |
                                                    lt::alert_category::storage);
    pack.set_str(lt::settings_pack::user_agent, "Velmora/" VELMORA_ENGINE_VERSION);
    // Outgoing connections go over TCP: a peer that does not answer uTP costs a connect timeout
    // and a reconnect before the TCP try. Peers may still reach us over uTP.
    pack.set_bool(lt::settings_pack::enable_outgoing_utp, false);
    // A paused and resumed torrent may call its peers again soon (the default waits a minute).
    pack.set_int(lt::settings_pack::min_reconnect_time, 5);
    // Shutting down should not wait long for trackers to hear that we leave.
    pack.set_int(lt::settings_pack::stop_tracker_timeout, 1);
    // The engine's queues decide what runs; libtorrent's own queueing stays out of the way.
    pack.set_int(lt::settings_pack::active_downloads, -1);
    pack.set_int(lt::settings_pack::active_seeds, -1);
    pack.set_int(lt::settings_pack::active_limit, -1);
    return pack;
}

lt::session& BtSession::get() {
    if (session_)
        return *session_;
    lt::session_params params(settings());
    // Plain reads and writes: the default storage maps the files, and every mapped page written
    // stays in the process's resident memory, the size of the whole torrent at the end.
    params.disk_io_constructor = lt::posix_disk_io_constructor;
    session_ = std::make_unique<lt::session>(std::move(params));
    Engine* engine = &engine_;
    std::shared_ptr<std::atomic<bool>> queued = pumpQueued_;
    // Called on libtorrent's thread: only asks the engine thread to look.
    session_->set_alert_notify([engine, queued, this] {
        if (!queued->exchange(true)) {
            engine->runOnEngineThread([queued, this] {
                queued->store(false);
                pump();
            });
        }
    });
    return *session_;
}

void BtSession::configChanged(const QString& key) {
    if (session_ && isNetworkKey(key))
        session_->apply_settings(settings());
}

void BtSession::pump() {
    if (!session_)
        return;
    std::vector<lt::alert*> alerts;
    session_->pop_alerts(&alerts);
    for (lt::alert* a : alerts)
        handler_(a);
}

void BtSession::pumpFor(std::chrono::milliseconds timeout) {
    if (!session_)
        return;
    session_->wait_for_alert(timeout);
    pump();
}

void BtSession::close() {
    if (!session_)
        return;
    session_->set_alert_notify([] {});
    session_.reset();
}

void BtSession::setListenHost(std::string host) {
    listenHost_ = std::move(host);
    if (session_)
        session_->apply_settings(settings());
}

int BtSession::listenPort() const {
    return session_ && session_->is_listening() ? session_->listen_port() : 0;
}

}  // namespace velmora::engine
