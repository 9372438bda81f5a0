/*
 * Turns bencoded torrent data into a TorrentMeta whose paths have been checked and cleaned, or
 * into one with an error text. Both entry points take the same route: decode the raw dictionary
 * under fixed limits, look through its paths, then clean libtorrent's parsed form and list the
 * paths that changed as renames. The raw check is needed because libtorrent adjusts odd paths
 * while parsing, after which they could no longer be recognised. `info` is set last, so a non-null
 * pointer means success, while a failed result may have other fields partly filled. The calls
 * share no state.
 */
#include "bt/bt_metadata.h"

#include "file_names.h"

#include <libtorrent/bdecode.hpp>
#include <libtorrent/hex.hpp>

#include <optional>
#include <string_view>

namespace velmora::engine {

namespace {

// Decoding fails beyond these limits of nesting and item count. The depth limit also bounds the
// recursion of unsafeInFileTree.
constexpr int kDepthLimit = 100;
constexpr int kTokenLimit = 10'000'000;

std::string_view view(lt::string_view v) {
    return {v.data(), v.size()};
}

bool unsafePart(std::string_view part) {
    // The length 3 is given because a plain literal would end at the zero byte and drop it from
    // the set. ".." and "a/b" are refused, while "..a" passes.
    return part.empty() || part == "." || part == ".." ||
           part.find_first_of(std::string_view("/\\\0", 3)) != std::string_view::npos;
}

// An empty prefix adds no leading slash, and an empty part leaves a trailing one: "t" and "" give
// "t/".
std::string joined(const std::string& prefix, std::string_view part) {
    return prefix.empty() ? std::string(part) : prefix + '/' + std::string(part);
}

// The path of a list of parts when one of them is unsafe (an empty list is unsafe too).
std::optional<std::string> unsafeList(const lt::bdecode_node& list, const std::string& prefix) {
    // A key that is absent arrives here as a node of no type and counts as nothing to refuse, so
    // callers can pass a lookup's result unchecked.
    if (list.type() != lt::bdecode_node::list_t)
        return std::nullopt;
    if (list.list_size() == 0)
        return joined(prefix, "");
    std::string path = prefix;
    bool bad = false;
    for (int i = 0; i < list.list_size(); ++i) {
        const lt::bdecode_node part = list.list_at(i);
        // A part that is not a string is treated as empty and therefore refused.
        const std::string_view text = part.type() == lt::bdecode_node::string_t
                                          ? view(part.string_value())
                                          : std::string_view();
        // The loop goes on after a bad part so that the message can show the whole path: parts
        // ".." and "x" under "t" give "t/../x".
        bad = bad || unsafePart(text);
        path = joined(path, text);
    }
    return bad ? std::optional<std::string>(path) : std::nullopt;
}

// In this tree each key is one path part and its value the level below; an empty key marks the
// file itself. The walk stops at the first bad path.
std::optional<std::string> unsafeInFileTree(const lt::bdecode_node& tree,
                                            const std::string& prefix) {
    if (tree.type() != lt::bdecode_node::dict_t)
        return std::nullopt;
    for (int i = 0; i < tree.dict_size(); ++i) {
        const auto [rawKey, value] = tree.dict_at(i);
        const std::string_view key = view(rawKey);
        if (key.empty()) {
            // A file's own entry; only its link target names a path.
            if (auto bad = unsafeList(value.dict_find_list("symlink path"), prefix))
                return bad;
            continue;
        }
        if (unsafePart(key))
            return joined(prefix, key);
        if (auto bad = unsafeInFileTree(value, joined(prefix, key)))
            return bad;
    }
    return std::nullopt;
}

// The first path of an info dictionary that could leave the task's folder.
std::optional<std::string> unsafePathIn(const lt::bdecode_node& info) {
    // Serves only as the start of the reported paths. Both keys are checked, and the UTF-8 name
    // replaces the plain one if present.
    std::string name;
    for (const char* key : {"name", "name.utf-8"}) {
        const lt::bdecode_node node = info.dict_find_string(key);
        if (!node)
            continue;
        name = std::string(node.string_value());
        // An empty name returns an optional that holds "", so callers must test the optional and
        // not its text.
        if (unsafePart(name))
            return name;
    }
    const lt::bdecode_node files = info.dict_find_list("files");
    // A single-file torrent has no such list, and the loop is then skipped.
    for (int i = 0; files && i < files.list_size(); ++i) {
        const lt::bdecode_node file = files.list_at(i);
        // One file may carry several of these keys, so each is checked, whichever the parser would
        // use.
        for (const char* key : {"path", "path.utf-8", "symlink path"}) {
            if (auto bad = unsafeList(file.dict_find_list(key), name))
                return bad;
        }
    }
    // Torrents of the v1 kind have no tree, which the callee answers with no finding; hybrid ones
    // are checked in both forms.
    return unsafeInFileTree(info.dict_find_dict("file tree"), name);
}

QString unsafeText(const std::string& path) {
    return QStringLiteral("The torrent holds an unsafe file path: ") + QString::fromStdString(path);
}

// Cleans the name and the files' paths of parsed metadata.
TorrentMeta cleaned(std::shared_ptr<lt::torrent_info> info) {
    TorrentMeta meta;
    const lt::file_storage& files = info->files();
    meta.name = sanitizeFileName(QString::fromStdString(info->name()));
    // Cleaning can leave nothing of a name, and then there is nothing to call the torrent by.
    if (meta.name.isEmpty()) {
        meta.error = unsafeText(info->name());
        return meta;
    }
    for (const lt::file_index_t index : files.file_range()) {
        // Padding only aligns the data. It is left out of the size and renames but keeps its
        // index, so the indexes of real files can have gaps.
        if (files.pad_file_at(index))
            continue;
        meta.totalSize += files.file_size(index);
        const std::string original = files.file_path(index);
        QStringList parts;
        // Cleaned part by part, so that the slashes between folders survive. A part that cleans to
        // nothing refuses the whole torrent, since dropping it would change the folder structure.
        for (const QString& part : QString::fromStdString(original).split(u'/')) {
            const QString clean = sanitizeFileName(part);
            if (clean.isEmpty()) {
                meta.error = unsafeText(original);
                return meta;
            }
            parts.append(clean);
        }
        const std::string path = parts.join(u'/').toStdString();
        // Compared as a whole path: if one folder name changes, every file below it gets an entry.
        if (path != original)
            meta.renames.emplace_back(static_cast<int>(index), path);
    }
    meta.info = std::move(info);
    return meta;
}

}  // namespace

TorrentMeta readTorrentFile(const QByteArray& bytes) {
    TorrentMeta meta;
    if (bytes.isEmpty()) {
        meta.error = QStringLiteral("The torrent file is empty");
        return meta;
    }
    // The span and the decoded nodes point into `bytes` without copying, so `bytes` must stay
    // unchanged while they are used.
    const lt::span<const char> span(bytes.constData(), bytes.size());
    lt::error_code ec;
    int errorPos = 0;
    const lt::bdecode_node root = lt::bdecode(span, ec, &errorPos, kDepthLimit, kTokenLimit);
    if (ec || root.type() != lt::bdecode_node::dict_t) {
        // Input such as "i5e" decodes without an error but is a number, so the second text covers
        // the case where `ec` has no message.
        meta.error = QStringLiteral("The file is not a valid torrent: ") +
                     QString::fromStdString(ec ? ec.message() : std::string("not a dictionary"));
        return meta;
    }
    const lt::bdecode_node info = root.dict_find_dict("info");
    if (!info) {
        meta.error = QStringLiteral("The file is not a valid torrent: it has no info dictionary");
        return meta;
    }
    if (auto bad = unsafePathIn(info)) {
        meta.error = unsafeText(*bad);
        return meta;
    }
    // Built from the tree already decoded, so the limits above hold for this step too.
    auto parsed = std::make_shared<lt::torrent_info>(root, ec);
    if (ec) {
        meta.error = QStringLiteral("The file is not a valid torrent: ") +
                     QString::fromStdString(ec.message());
        return meta;
    }
    return cleaned(std::move(parsed));
}

TorrentMeta checkTorrentMeta(std::shared_ptr<const lt::torrent_info> info) {
    TorrentMeta meta;
    if (!info || !info->is_valid()) {
        meta.error = QStringLiteral("The torrent's metadata could not be read");
        return meta;
    }
    // The raw bytes are decoded again because they still hold the paths as sent, while files()
    // gives the parsed ones.
    const lt::span<const char> section = info->info_section();
    lt::error_code ec;
    int errorPos = 0;
    const lt::bdecode_node node = lt::bdecode(section, ec, &errorPos, kDepthLimit, kTokenLimit);
    if (ec || node.type() != lt::bdecode_node::dict_t) {
        meta.error = QStringLiteral("The torrent's metadata could not be read");
        return meta;
    }
    if (auto bad = unsafePathIn(node)) {
        meta.error = unsafeText(*bad);
        return meta;
    }
    // The caller's object is const and may be shared, so the result gets a copy of its own.
    return cleaned(std::make_shared<lt::torrent_info>(*info));
}

QList<bindings::BtFileEntry> torrentFiles(const TorrentMeta& meta) {
    QList<bindings::BtFileEntry> out;
    // A failed result has no info and yields an empty list.
    if (!meta.info)
        return out;
    const lt::file_storage& files = meta.info->files();
    for (const lt::file_index_t index : files.file_range()) {
        if (files.pad_file_at(index))
            continue;
        const int i = static_cast<int>(index);
        QString path = QString::fromStdString(files.file_path(index));
        // The parsed info still holds the original paths, so the renames are laid over them here.
        // With an entry for index 3, file 3 shows the new path and the others keep theirs.
        for (const auto& [renamed, newPath] : meta.renames) {
            if (renamed == i)
                path = QString::fromStdString(newPath);
        }
        out.append(bindings::BtFileEntry{i, path, files.file_size(index)});
    }
    return out;
}

QString infoHashText(const lt::info_hash_t& hashes) {
    // A hybrid torrent has both hashes and is keyed by v1, 40 hex digits; a v2-only one gives 64.
    // With neither, the text is empty.
    if (hashes.has_v1())
        return QString::fromStdString(lt::aux::to_hex(hashes.v1));
    if (hashes.has_v2())
        return QString::fromStdString(lt::aux::to_hex(hashes.v2));
    return {};
}

}  // namespace velmora::engine
