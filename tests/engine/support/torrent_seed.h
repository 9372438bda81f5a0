// BitTorrent pieces for the engine's tests and benchmark: files and torrents made in the test, a
// seed in a libtorrent session of its own on a loopback address, and a tracker that names the
// seed (a static answer of the test HTTP server). No DHT, local discovery, UPnP or NAT-PMP:
// nothing leaves 127.0.0.0/8.
#pragma once

#include "support/loopback_listener.h"

#include "support/http_server.h"

#include <QByteArray>
#include <QString>

#include <libtorrent/session.hpp>
#include <libtorrent/torrent_handle.hpp>
#include <libtorrent/torrent_info.hpp>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace velmora::test {

struct TestFile {
    std::string path;  // relative to the torrent's parent folder, first part the torrent's name
    int64_t size = 0;
    uint32_t seed = 1;
};

// Writes the files under `parent` (random content by seed) and returns the torrent's bytes.
QByteArray makeTorrent(const std::string& parent, const std::vector<TestFile>& files,
                       const std::string& announceUrl, int pieceSize = 16 * 1024);

// The settings of a session that stays on one loopback address.
lt::settings_pack loopbackSettings(const std::string& address);

class LocalSeed {
public:
    // Seeds `torrent` from the files under `parent`, listening on `address`; `tcpOnly` for
    // throughput figures.
    LocalSeed(const QByteArray& torrent, const std::string& parent,
              const std::string& address = "127.0.0.2", int uploadRateLimit = 0,
              bool tcpOnly = false);
    ~LocalSeed();

    int port() const;
    const std::string& address() const { return address_; }
    // Payload bytes this seed uploaded since it started.
    int64_t uploaded() const;
    void setUploadLimit(int bytesPerSecond);

private:
    std::string address_;
    std::unique_ptr<lt::session> session_;
    lt::torrent_handle handle_;
};

// Serves "/announce" with the one peer at `address`:`port`.
void addTracker(TestHttpServer& server, const std::string& address, int port);

}  // namespace velmora::test
