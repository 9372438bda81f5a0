// Torrent metadata from outside input (torrent files, metadata fetched for magnet links): read,
// checked and cleaned before any of it names a file. Every path of a torrent must stay inside the
// task's folder: a name or path part that is empty, "." or "..", or that holds a separator, is
// refused; the remaining parts are cleaned by the engine's file-name rules.
#pragma once

#include "bindings/messages.h"

#include <QByteArray>
#include <QString>

#include <libtorrent/torrent_info.hpp>

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace velmora::engine {

struct TorrentMeta {
    std::shared_ptr<lt::torrent_info> info;  // null when `error` is set
    QString error;                           // a text the user can read
    QString name;                            // the torrent's name, cleaned
    qint64 totalSize = 0;                    // of the real files (no padding)
    // Files whose cleaned path differs from the torrent's own: index and new path.
    std::vector<std::pair<int, std::string>> renames;
};

// Reads the bytes of a torrent file.
TorrentMeta readTorrentFile(const QByteArray& bytes);
// Checks metadata that peers sent for a magnet link.
TorrentMeta checkTorrentMeta(std::shared_ptr<const lt::torrent_info> info);

// The torrent's real files, by their libtorrent index, with cleaned paths.
QList<bindings::BtFileEntry> torrentFiles(const TorrentMeta& meta);

// The info hash the engine keys torrents by: the v1 hash, else the v2 one, in hex.
QString infoHashText(const lt::info_hash_t& hashes);

}  // namespace velmora::engine
