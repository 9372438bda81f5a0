/*
 * Builds the BitTorrent side of a test: random files, a torrent of them, a session that seeds it
 * on a loopback address, and a tracker reply that names that seed. Order matters: makeTorrent
 * writes the files under a parent folder, LocalSeed is then given the same folder and the
 * torrent's bytes, and its port can go to addTracker once the constructor has returned. The
 * announce address inside the torrent should lead to the server that addTracker fills, since the
 * seed itself uses no tracker.
 */
#include "support/torrent_seed.h"

#include <libtorrent/add_torrent_params.hpp>
#include <libtorrent/bencode.hpp>
#include <libtorrent/create_torrent.hpp>
#include <libtorrent/ip_filter.hpp>
#include <libtorrent/session_params.hpp>
#include <libtorrent/torrent_status.hpp>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>
#include <thread>

namespace velmora::test {

namespace {

// The content depends on the seed and size alone, because mt19937 yields the same sequence on
// every platform, so a test can make the same bytes again.
void writeRandomFile(const std::string& path, int64_t size, uint32_t seed) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    std::mt19937 gen(seed);
    std::vector<char> block(1 << 16);
    for (int64_t left = size; left > 0;) {
        for (char& c : block)
            c = static_cast<char>(gen());
        // The last block is cut to what is left: 100000 bytes are written as 65536 and then 34464.
        const auto n = static_cast<std::streamsize>(std::min<int64_t>(left, block.size()));
        out.write(block.data(), n);
        left -= n;
    }
}

}  // namespace

QByteArray makeTorrent(const std::string& parent, const std::vector<TestFile>& files,
                       const std::string& announceUrl, int pieceSize) {
    for (const TestFile& f : files)
        writeRandomFile(parent + "/" + f.path, f.size, f.seed);
    // The part before the first slash names the torrent: "pack/a.bin" gives "pack". Without a
    // slash the whole path is taken, which makes a single-file torrent. `files` must not be empty,
    // as front() needs an element.
    const std::string root = files.front().path.substr(0, files.front().path.find('/'));
    lt::file_storage storage;
    lt::add_files(storage, parent + "/" + root);
    // Version 1 alone: every client speaks it (aria2c does not know hybrid torrents).
    lt::create_torrent creator(storage, pieceSize, lt::create_torrent::v1_only);
    if (!announceUrl.empty())
        creator.add_tracker(announceUrl);
    // Reads the files back from disk to hash them, so they must be complete by now; the stored
    // paths start at the root name, hence `parent` and not the root folder.
    lt::set_piece_hashes(creator, parent);
    std::vector<char> bytes;
    lt::bencode(std::back_inserter(bytes), creator.generate());
    return QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

lt::settings_pack loopbackSettings(const std::string& address) {
    lt::settings_pack pack;
    // Port 0 lets the system choose a free port, which port() reports later.
    pack.set_str(lt::settings_pack::listen_interfaces, address + ":0");
    pack.set_str(lt::settings_pack::outgoing_interfaces, address);
    pack.set_bool(lt::settings_pack::enable_dht, false);
    pack.set_bool(lt::settings_pack::enable_lsd, false);
    pack.set_bool(lt::settings_pack::enable_upnp, false);
    pack.set_bool(lt::settings_pack::enable_natpmp, false);
    pack.set_int(lt::settings_pack::stop_tracker_timeout, 1);
    pack.set_int(lt::settings_pack::alert_mask, 0);

    return pack;
}

LocalSeed::LocalSeed(const QByteArray& torrent, const std::string& parent,
                     const std::string& address, int uploadRateLimit, bool tcpOnly)
    : address_(address) {
    lt::settings_pack pack = loopbackSettings(address);
    pack.set_int(lt::settings_pack::upload_rate_limit, uploadRateLimit);
    // uTP's delay-based congestion control crawls on loopback; TCP shows the real throughput.
    pack.set_bool(lt::settings_pack::enable_incoming_utp, !tcpOnly);
    pack.set_bool(lt::settings_pack::enable_outgoing_utp, !tcpOnly);
    session_ = std::make_unique<lt::session>(lt::session_params(pack));
    // Loopback peers count as local ones, which no rate limit slows by default.
    lt::ip_filter classes;
    classes.add_rule(lt::make_address("0.0.0.0"), lt::make_address("255.255.255.255"),
                     1u << static_cast<std::uint32_t>(lt::session::global_peer_class_id));
    session_->set_peer_class_filter(classes);
    lt::add_torrent_params params;
    params.ti = std::make_shared<lt::torrent_info>(
        lt::span<const char>(torrent.constData(), torrent.size()), lt::from_span);
    // The seed never announces itself; a client finds it through the fixed answer of addTracker.
    params.ti->clear_trackers();
    params.save_path = parent;
    // Seed mode takes the files as complete without hashing them first, so they must match the
    // torrent.
    params.flags |= lt::torrent_flags::seed_mode;
    // An auto-managed torrent could be paused by the session's queue.
    params.flags &= ~lt::torrent_flags::auto_managed;
    params.flags &= ~lt::torrent_flags::paused;
    handle_ = session_->add_torrent(std::move(params));
    // Waits at most 200 times 10 ms, two seconds, then returns even if the session is not
    // listening.
    for (int i = 0; i < 200 && !session_->is_listening(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

LocalSeed::~LocalSeed() = default;

int LocalSeed::port() const {
    return session_->listen_port();
}

int64_t LocalSeed::uploaded() const {
    return handle_.status().total_payload_upload;
}

void LocalSeed::setUploadLimit(int bytesPerSecond) {
    lt::settings_pack pack;
    // The pack holds this one setting, so applying it leaves the others as they are.
    pack.set_int(lt::settings_pack::upload_rate_limit, bytesPerSecond);
    session_->apply_settings(pack);
}

void addTracker(TestHttpServer& server, const std::string& address, int port) {
    in_addr ip{};
    if (::inet_pton(AF_INET, address.c_str(), &ip) != 1)
        throw std::invalid_argument("not an IPv4 address: " + address);
    // The compact peer form is four address bytes and two port bytes, both in network order, which
    // s_addr already has. Port 6881 (0x1AE1) becomes 0x1A, 0xE1; the six bytes match the "6:"
    // prefix below.
    std::string peer(reinterpret_cast<const char*>(&ip.s_addr), 4);
    peer += static_cast<char>((port >> 8) & 0xff);
    peer += static_cast<char>(port & 0xff);
    server.addFile("/announce", "d8:intervali1800e5:peers6:" + peer + "e", false);
}

}  // namespace velmora::test
