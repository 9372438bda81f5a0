/*
 * Reads a tar stream from front to back and unpacks it below an existing folder. TarReader folds
 * long-name and pax headers into the entry they precede; TarUnpacker creates files and links as
 * they come and holds folder modes back to the end. Both work on one stream position, so an
 * entry's data must be read before the following next(), which skips what is left. Links are
 * checked by their text when created and by their resolved path after the last entry. Failures are
 * thrown as ArchiveError.
 */
#include "tar_reader.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <optional>
#include <vector>

#include "file_util.h"
#include "updater_error.h"

namespace velmora::updater {

namespace {

// A header fills one block, and entry data is padded to a multiple of it.
constexpr size_t kBlock = 512;
// Long names and pax headers are held in memory; anything this large is not a name.
constexpr uint64_t kMaxHeaderData = 1 << 20;

[[noreturn]] void iterationFailed() {
    throw ArchiveError("failed to iterate over archive");
}

// A completely filled field has no closing NUL, so the search stops at the field's size.
std::string fieldText(const uint8_t* field, size_t size) {
    const auto* begin = reinterpret_cast<const char*>(field);
    return std::string(begin, strnlen(begin, size));
}

// Octal, or base-256 when the top bit of the first byte is set (GNU).
uint64_t parseNumber(const uint8_t* field, size_t size) {
    if (field[0] & 0x80) {
        if (field[0] == 0xff)
            iterationFailed();  // negative
        uint64_t value = field[0] & 0x7f;
        for (size_t i = 1; i < size; ++i) {
            // The top byte must still be free before the shift; a value of 2^64 or more is refused
            // instead of losing bits.
            if (value >> 56)
                iterationFailed();
            value = (value << 8) | field[i];
        }
        return value;
    }
    size_t i = 0;
    // Leading spaces and NULs are padding, and the first one after a digit ends the number. A
    // blank field gives 0; "0000644" gives 420.
    while (i < size && (field[i] == ' ' || field[i] == 0))
        ++i;
    uint64_t value = 0;
    for (; i < size && field[i] != ' ' && field[i] != 0; ++i) {
        // Multiplying by 8 needs the top three bits free.
        if (field[i] < '0' || field[i] > '7' || (value >> 61))
            iterationFailed();
        value = value * 8 + (field[i] - '0');
    }
    return value;
}

// The sum runs over the whole header with its own eight checksum bytes counted as spaces. Some old
// writers added the bytes as signed chars, so either sum is accepted; the two differ once a byte
// is 0x80 or more.
bool checksumMatches(const uint8_t* h) {
    const uint64_t stored = parseNumber(h + 148, 8);
    uint64_t unsignedSum = 0;
    int64_t signedSum = 0;
    for (size_t i = 0; i < kBlock; ++i) {
        const uint8_t byte = (i >= 148 && i < 156) ? ' ' : h[i];
        unsignedSum += byte;
        signedSum += static_cast<int8_t>(byte);
    }
    return stored == unsignedSum || static_cast<int64_t>(stored) == signedSum;
}

std::optional<uint64_t> parseDecimal(const std::string& text) {
    // Any 19 digits stay below 2^64, so the loop cannot overflow. A sign, a space or an empty text
    // gives no value.
    if (text.empty() || text.size() > 19)
        return std::nullopt;
    uint64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + static_cast<uint64_t>(c - '0');
    }
    return value;
}

// "<length> <key>=<value>\n" records.
std::map<std::string, std::string> parsePax(const std::string& data) {
    std::map<std::string, std::string> records;
    size_t pos = 0;
    while (pos < data.size()) {
        const size_t space = data.find(' ', pos);
        if (space == std::string::npos)
            iterationFailed();
        const auto length = parseDecimal(data.substr(pos, space - pos));
        // The length counts the whole record, its own digits and the newline included; the
        // shortest is "5 a=\n". The newline test also refuses a length that ends within its own
        // digits, so the subtraction below cannot wrap.
        if (!length || *length < 5 || *length > data.size() - pos ||
            data[pos + *length - 1] != '\n') {
            iterationFailed();
        }
        // For "12 path=a/b\n" at pos 0, space is 2 and the 8 characters from 3 on give "path=a/b".
        const std::string record = data.substr(space + 1, pos + *length - 1 - (space + 1));
        const size_t equals = record.find('=');
        if (equals == std::string::npos)
            iterationFailed();
        // Splitting at the first "=" leaves a further one in the value. A repeated key keeps its
        // last value.
        records[record.substr(0, equals)] = record.substr(equals + 1);
        pos += *length;
    }
    return records;
}

// Whole seconds only: the fraction is cut off, not rounded, so "-1.5" gives -1. Without a dot, the
// rest of the text is taken.
int64_t paxTime(const std::string& text) {
    const bool negative = !text.empty() && text[0] == '-';
    const std::string whole = text.substr(negative ? 1 : 0, text.find('.') - (negative ? 1 : 0));
    const auto value = parseDecimal(whole);
    if (!value)
        iterationFailed();
    return negative ? -static_cast<int64_t>(*value) : static_cast<int64_t>(*value);
}

}  // namespace

// For places where the stream may not end: a short read is an error here, while readBlock accepts
// an end before the first byte.
void TarReader::readExactly(uint8_t* out, size_t n) {
    size_t got = 0;
    try {
        got = readFully(_in, out, n);
    } catch (const ArchiveError&) {
        iterationFailed();
    }
    if (got != n)
        iterationFailed();
}

bool TarReader::readBlock(uint8_t* block) {
    size_t got = 0;
    try {
        got = readFully(_in, block, kBlock);
    } catch (const ArchiveError&) {
        iterationFailed();
    }
    if (got == 0)
        return false;  // the stream ended between entries
    if (got != kBlock)
        iterationFailed();
    return true;
}

// Passes over data by reading it, so a stream that ends too early is noticed here.
void TarReader::skip(uint64_t count) {
    uint8_t scratch[8192];
    while (count > 0) {
        const size_t step = static_cast<size_t>(std::min<uint64_t>(count, sizeof scratch));
        readExactly(scratch, step);
        count -= step;
    }
}

std::string TarReader::readSmallData(uint64_t size) {
    // Tested before the allocation, because the size comes from the archive.
    if (size > kMaxHeaderData)
        iterationFailed();
    std::string data(static_cast<size_t>(size), '\0');
    readExactly(reinterpret_cast<uint8_t*>(data.data()), data.size());
    // Moves on to the next block boundary: 1000 bytes are followed by 24 of padding. The outer
    // remainder turns 512 into 0 for a size such as 1024.
    skip((kBlock - size % kBlock) % kBlock);
    return data;
}

bool TarReader::next(TarEntry& entry) {
    if (_ended)
        return false;
    // Data the caller left unread and the padding go first, so that the stream stands on a header
    // block.
    skip(_remaining + _padding);
    _remaining = _padding = 0;

    // These live through several turns of the loop: special headers fill them, and the entry that
    // follows uses them up. A new call starts with none.
    std::optional<std::string> longName;
    std::optional<std::string> longLink;
    std::map<std::string, std::string> pax;
    uint8_t h[kBlock];
    for (;;) {
        // One block of zeros ends the archive, and so does a stream that stops between blocks.
        // _ended keeps later calls from reading on.
        if (!readBlock(h) || std::all_of(h, h + kBlock, [](uint8_t b) { return b == 0; })) {
            _ended = true;
            return false;
        }
        if (!checksumMatches(h))
            iterationFailed();
        const char type = static_cast<char>(h[156]);
        uint64_t size = parseNumber(h + 124, 12);
        if (type == 'L' || type == 'K') {  // GNU long name or link, NUL-terminated
            std::string data = readSmallData(size);
            // Cut at the closing NUL, because entryComponents refuses a path that holds one and
            // the entry would be passed over.
            data.resize(strnlen(data.c_str(), data.size()));
            (type == 'L' ? longName : longLink) = std::move(data);
            continue;
        }
        if (type == 'x') {
            // Several pax headers before one entry add up, with the later value winning for a key.
            for (auto& [key, value] : parsePax(readSmallData(size)))
                pax[key] = std::move(value);
            continue;
        }
        if (type == 'g') {  // global pax defaults: nothing here needs them
            skip(size + (kBlock - size % kBlock) % kBlock);
            continue;
        }

        // The prefix field is used only with the NUL-terminated magic. GNU headers have "ustar"
        // and a space there and use the prefix bytes for other things.
        const bool ustar = std::memcmp(h + 257, "ustar\0", 6) == 0;
        std::string path = fieldText(h, 100);
        if (ustar && h[345] != 0)
            path = fieldText(h + 345, 155) + "/" + path;
        // The later source wins: header field, GNU long name, pax record. The header field holds
        // 100 bytes, so next to the other two it may be a shortened name.
        if (longName)
            path = *longName;
        if (auto it = pax.find("path"); it != pax.end())
            path = it->second;
        entry.path = std::move(path);
        entry.linkTarget = fieldText(h + 157, 100);
        if (longLink)
            entry.linkTarget = *longLink;
        if (auto it = pax.find("linkpath"); it != pax.end())
            entry.linkTarget = it->second;
        // Replaces the header's size before _remaining is set, since the size decides where the
        // next header is looked for.
        if (auto it = pax.find("size"); it != pax.end()) {
            const auto paxSize = parseDecimal(it->second);
            if (!paxSize)
                iterationFailed();
            size = *paxSize;
        }
        entry.size = size;
        entry.mode = static_cast<uint32_t>(parseNumber(h + 100, 8));
        entry.mtime = static_cast<int64_t>(parseNumber(h + 136, 12));
        if (auto it = pax.find("mtime"); it != pax.end())
            entry.mtime = paxTime(it->second);
        switch (type) {
            case '0':
            // Older archives mark a plain file with a NUL; '7' is a contiguous file, stored like a
            // plain one.
            case '\0':
            case '7':
                entry.type = TarEntry::Type::File;
                break;
            case '1':
                entry.type = TarEntry::Type::HardLink;
                break;
            case '2':
                entry.type = TarEntry::Type::Symlink;
                break;
            case '5':
                entry.type = TarEntry::Type::Folder;
                break;
            default:
                entry.type = TarEntry::Type::Other;
        }
        // readData counts _remaining down; _padding waits for the following next().
        _remaining = size;
        _padding = (kBlock - size % kBlock) % kBlock;
        return true;
    }
}

// Returns 0 at the end of the entry's data, so a caller can loop until then without seeing the
// padding.
size_t TarReader::readData(uint8_t* out, size_t n) {
    const size_t step = static_cast<size_t>(std::min<uint64_t>(n, _remaining));
    if (step == 0)
        return 0;
    readExactly(out, step);
    _remaining -= step;
    return step;
}

namespace {

using Components = std::vector<std::string>;

// The path's components without empty, "/" and "." ones; none for a ".." component, a NUL or
// nothing left.
std::optional<Components> entryComponents(const std::string& path) {
    // splitPath drops a leading "/", so "/a/b" is taken as "a/b" below the extraction folder.
    Components parts = splitPath(path);
    if (parts.empty() || hasUnsafeComponent(parts)) {
        return std::nullopt;
    }
    return parts;
}

std::string joined(const Components& parts, size_t count) {
    std::string out;
    for (size_t i = 0; i < count; ++i) {
        if (i)
            out += '/';
        out += parts[i];
    }
    return out;
}

// A relative target that, read from the link's own folder, stays inside the extraction folder.
bool linkTargetStaysInside(const Components& link, const std::string& target) {
    if (target.empty() || target.front() == '/' || target.find('\0') != std::string::npos) {
        return false;
    }
    // The number of folders above the link. For the link "a/b/l" it is 2: "../../x" goes 2, 1, 0,
    // 1 and passes, while a third ".." meets 0 and is refused. The function returns at that point,
    // so the wrapped value is not used.
    size_t depth = link.size() - 1;
    for (const std::string& part : splitPath(target)) {
        if (part != "..") {
            ++depth;
        } else if (depth-- == 0) {
            return false;
        }
    }
    return true;
}

bool isSymlink(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// The text of a symbolic link; none when the path is not one.
std::optional<std::string> readSymlink(const std::string& path) {
    if (!isSymlink(path))
        return std::nullopt;
    std::string text(PATH_MAX, '\0');
    const ssize_t length = ::readlink(path.c_str(), text.data(), text.size());
    // A text that fills the buffer may have been cut. The empty string stands for both cases, as
    // linkTargetStaysInside refuses it.
    if (length < 0 || static_cast<size_t>(length) >= text.size())
        return std::string();  // unreadable: refused as a target
    text.resize(static_cast<size_t>(length));
    return text;
}

// Applies the entries to one folder in archive order. Paths are built on _root but compared with
// _realRoot, because realpath results have links resolved and would not match a root that is
// itself reached through a link.
class TarUnpacker {
public:
    explicit TarUnpacker(const std::string& folder) : _root(folder) {
        // The folder must exist already; without its resolved path no containment test could be
        // made.
        _realRoot = resolvedPath(folder);
        if (_realRoot.empty())
            throw ArchiveError(describeOsError(errno));
    }

    void unpack(TarReader& reader) {
        TarEntry entry;
        while (reader.next(entry)) {
            const auto parts = entryComponents(entry.path);
            // An entry without a usable path is left out without an error, and next() skips its
            // data.
            if (!parts)
                continue;
            switch (entry.type) {
                case TarEntry::Type::Folder:
                    // Only noted for now: a folder set to 0555 at this point could refuse the
                    // files that follow in it.
                    _folders.push_back({joined(*parts, parts->size()), entry.mode});
                    break;
                case TarEntry::Type::File:
                    writeFile(reader, entry, *parts);
                    break;
                case TarEntry::Type::Symlink:
                    makeSymlink(entry, *parts);
                    break;
                case TarEntry::Type::HardLink:
                    makeHardLink(entry, *parts);
                    break;
                case TarEntry::Type::Other:
                    break;
            }
        }
        // Folders come first, because a link may point to a folder that applyFolders has yet to
        // create and would not resolve before.
        applyFolders();
        checkLinks();
    }

private:
    [[noreturn]] void failed(const std::string& path, int error) const {
        throw ArchiveError("failed to unpack " + path + ": " + describeOsError(error));
    }
    [[noreturn]] void escapes(const std::string& path) const {
        throw ArchiveError("refusing " + path + ": it leads outside the extraction folder");
    }

    // Creates the missing folders above parts[0..count) and checks that the last one resolves
    // inside the extraction folder. Returns its path.
    std::string prepareParent(const TarEntry& entry, const Components& parts, size_t count) {
        std::string parent = _root;
        for (size_t i = 0; i < count; ++i) {
            parent += "/" + parts[i];
            struct stat st;
            if (::lstat(parent.c_str(), &st) != 0) {
                // EEXIST means the folder appeared after the lstat and is accepted. Any other
                // lstat error than a missing path ends the unpacking.
                if (errno != ENOENT || (::mkdir(parent.c_str(), 0777) != 0 && errno != EEXIST)) {
                    failed(entry.path, errno);
                }
            } else if (S_ISLNK(st.st_mode) && !isWithin(_realRoot, resolvedPath(parent))) {
                // Tested at each link on the way, not just at the end, so that no folder is
                // created through a link that leads outside. A dangling link resolves to an empty
                // string and is refused too.
                escapes(entry.path);
            }
        }
        // Also covers a count of 0, where the parent is the extraction folder itself.
        if (!isWithin(_realRoot, resolvedPath(parent)))
            escapes(entry.path);
        return parent;
    }

    // The entry's own path, ready to be created: parents in place, an old file or link removed.
    std::string prepareTarget(const TarEntry& entry, const Components& parts) {
        const std::string target =
            prepareParent(entry, parts, parts.size() - 1) + "/" + parts.back();
        struct stat st;
        // An old file is unlinked, not rewritten, so a hard link made to it by an earlier entry
        // keeps its content. A folder stays in place, and creating a file or link there then fails
        // with EEXIST.
        if (::lstat(target.c_str(), &st) == 0 && !S_ISDIR(st.st_mode) &&
            ::unlink(target.c_str()) != 0) {
            failed(entry.path, errno);
        }
        return target;
    }

    void writeFile(TarReader& reader, const TarEntry& entry, const Components& parts) {
        const std::string target = prepareTarget(entry, parts);
        // O_EXCL fits the removal just done: the file must be new. Mode 0600 keeps others out
        // until the content is complete.
        UniqueFd fd(
            ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!fd)
            failed(entry.path, errno);
        _buffer.resize(256 * 1024);
        while (const size_t got = reader.readData(_buffer.data(), _buffer.size())) {
            if (const int error = writeAll(fd.get(), _buffer.data(), got))
                failed(entry.path, error);
        }
        // Set after the last write, which would change the modification time again; the access
        // time is left alone. The mask 0777 drops the set-user-ID, set-group-ID and sticky bits.
        const struct timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(entry.mtime), 0}};
        if (::fchmod(fd.get(), entry.mode & 0777) != 0 || ::futimens(fd.get(), times) != 0) {
            failed(entry.path, errno);
        }
    }

    void makeSymlink(const TarEntry& entry, const Components& parts) {
        // Comes before prepareTarget, so a refused link neither removes an old file nor creates
        // folders.
        if (!linkTargetStaysInside(parts, entry.linkTarget))
            escapes(entry.path);
        const std::string target = prepareTarget(entry, parts);
        if (::symlink(entry.linkTarget.c_str(), target.c_str()) != 0)
            failed(entry.path, errno);
        _links.push_back(target);
    }

    void makeHardLink(const TarEntry& entry, const Components& parts) {
        // A hard link names its source from the top of the archive, unlike a symbolic link, so the
        // source is split like an entry's own path.
        const auto source = entryComponents(entry.linkTarget);
        if (!source)
            escapes(entry.path);
        // The source's folder gets the same check, as the new name would otherwise share a file
        // outside. A missing source shows up as an error of linkat.
        const std::string from =
            prepareParent(entry, *source, source->size() - 1) + "/" + source->back();
        // A hard link to a symbolic link is a second symbolic link, read from the new link's own
        // folder: its text must stay inside from there too.
        const std::optional<std::string> symlinkText = readSymlink(from);
        // For example, the text "../x" stays inside for the link "a/l" but leads out for a hard
        // link "m" at the top.
        if (symlinkText && !linkTargetStaysInside(parts, *symlinkText))
            escapes(entry.path);
        const std::string target = prepareTarget(entry, parts);
        // Flags 0: a link to a symbolic link links the symbolic link itself.
        if (::linkat(AT_FDCWD, from.c_str(), AT_FDCWD, target.c_str(), 0) != 0)
            failed(entry.path, errno);
        if (symlinkText || isSymlink(target))
            _links.push_back(target);
    }

    void applyFolders() {
        // A text sorts after its own prefix, so descending order puts "a/b" before "a". A folder
        // thus gets its final mode after those below it have been created, which a read-only
        // parent could prevent.
        std::sort(_folders.begin(), _folders.end(),
                  [](const auto& a, const auto& b) { return a.first > b.first; });
        for (const auto& [path, mode] : _folders) {
            // Has a value for each path stored: unpack joined it from parts that had passed
            // entryComponents.
            const Components parts = *entryComponents(path);
            const TarEntry entry{TarEntry::Type::Folder, path, {}, mode, 0, 0};
            const std::string target =
                prepareParent(entry, parts, parts.size() - 1) + "/" + parts.back();
            // An existing folder is the usual case, as files inside it have already caused its
            // creation.
            if (::mkdir(target.c_str(), 0700) != 0 && errno != EEXIST)
                failed(path, errno);
            struct stat st;
            // lstat keeps chmod from following a link that stands in the folder's place; the mode
            // is then dropped.
            if (::lstat(target.c_str(), &st) == 0 && S_ISDIR(st.st_mode) &&
                ::chmod(target.c_str(), mode & 0777) != 0) {
                failed(path, errno);
            }
        }
    }

    // Each link was checked by its text; a later link could still make an earlier one lead
    // outside through the real folder tree.
    void checkLinks() const {
        for (const std::string& link : _links) {
            const std::string resolved = resolvedPath(link);
            if (!resolved.empty() && !isWithin(_realRoot, resolved)) {
                // Cuts off the root and its slash, so the message names the path as in the
                // archive.
                escapes(link.substr(_root.size() + 1));
            }
        }
    }

    std::string _root;
    std::string _realRoot;
    // Path within the archive and mode of each folder entry, kept for applyFolders.
    std::vector<std::pair<std::string, uint32_t>> _folders;
    // Full paths of the symbolic links created, kept for checkLinks.
    std::vector<std::string> _links;
    std::vector<uint8_t> _buffer;
};

}  // namespace

// Stops at the first failure and leaves what was already unpacked in the folder.
void unpackTar(ByteSource& in, const std::string& folder) {
    TarReader reader(in);
    TarUnpacker(folder).unpack(reader);
}

}  // namespace velmora::updater
