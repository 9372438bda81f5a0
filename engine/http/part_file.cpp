/*
 * Marks part files with a tag record behind their payload and recognises them by it later.
 * createTagged makes the file and places the record, hasTagAt and trailingTag read it back, and
 * stripTag cuts it off. A tag is an owner half from ownerOf followed by a random half from newTag.
 * Functions that take a descriptor leave it open for the caller, while those that take a path open
 * and close their own.
 */
#include "http/part_file.h"

#include "file_names.h"

#include <QCryptographicHash>
#include <QRandomGenerator>
#include <QString>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>

namespace velmora::engine::part_file {

namespace {

constexpr char kMagic[] = "VELMORA-PART 1 ";
// sizeof counts the closing zero byte, which is not written: 15 characters, 32 of tag and a line
// feed make the 48 of kTagRecordSize.
constexpr size_t kMagicSize = sizeof kMagic - 1;
constexpr size_t kTagSize = 32;
static_assert(kMagicSize + kTagSize + 1 == kTagRecordSize);

std::string recordOf(const std::string& tag) {
    return kMagic + tag + "\n";
}

bool isTag(const std::string& text) {
    return text.size() == kTagSize &&
           text.find_first_not_of("0123456789abcdef") == std::string::npos;
}

// pread leaves the descriptor's position alone. A short read, as at the end of the file, counts as
// no record.
std::optional<std::string> readRecord(int fd, int64_t offset) {
    std::array<char, kTagRecordSize> buf{};
    if (offset < 0 || ::pread(fd, buf.data(), buf.size(), offset) != kTagRecordSize)
        return std::nullopt;
    const std::string text(buf.data(), buf.size());
    if (text.compare(0, kMagicSize, kMagic) != 0 || text.back() != '\n')
        return std::nullopt;
    std::string tag = text.substr(kMagicSize, kTagSize);
    if (!isTag(tag))
        return std::nullopt;
    return tag;
}

int64_t sizeOf(int fd) {
    struct stat st {};
    return ::fstat(fd, &st) == 0 ? st.st_size : -1;
}

}  // namespace

std::string ownerOf(const std::string& dataDir) {
    const QByteArray digest =
        QCryptographicHash::hash(QByteArray::fromStdString(dataDir), QCryptographicHash::Sha256);
    return digest.toHex().left(kTagSize / 2).toStdString();
}

// The random half is padded with zeros, so 255 becomes fourteen zeros and "ff"; without padding,
// isTag would reject the shorter tag.
std::string newTag(const std::string& owner) {
    const quint64 random = QRandomGenerator::system()->generate64();
    return owner.substr(0, kTagSize / 2) +
           QStringLiteral("%1").arg(random, 16, 16, QLatin1Char('0')).toStdString();
}

// The length check matters: an empty owner would otherwise match any tag.
bool isOwnedBy(const std::string& tag, const std::string& owner) {
    return owner.size() == kTagSize / 2 && tag.compare(0, owner.size(), owner) == 0;
}

bool placeTag(int fd, const std::string& tag, int64_t offset) {
    const std::string record = recordOf(tag);
    // ftruncate also lengthens the file, leaving a gap that reads as zeros before the record.
    // Bytes already below offset are kept.
    return ::ftruncate(fd, offset + kTagRecordSize) == 0 &&
           writeAt(fd, record.data(), record.size(), offset);
}

int createTagged(const QString& dir, const QString& name, const std::string& tag, int64_t offset,
                 QString* chosen) {
    int fd = ::open(dir.toUtf8().constData(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0644);
    if (fd >= 0) {
        bool linked = false;
        int error = 0;
        if (placeTag(fd, tag, offset)) {
            const std::string self = "/proc/self/fd/" + std::to_string(fd);
            // linkat fails on an existing name instead of replacing it, so trying and claiming a
            // name are one step. Only EEXIST asks for another name.
            const QString picked = uniqueFileName(name, [&](const QString& candidate) {
                linked =
                    ::linkat(AT_FDCWD, self.c_str(), AT_FDCWD,
                             joinPath(dir, candidate).toUtf8().constData(), AT_SYMLINK_FOLLOW) == 0;
                error = linked ? 0 : errno;
                return error == EEXIST;
            });
            if (linked) {
                if (chosen)
                    *chosen = picked;
                return fd;
            }
        } else {
            error = errno;
        }
        ::close(fd);
        // Only a folder that cannot name an unnamed file goes on below.
        if (error != ENOENT && error != EXDEV && error != EPERM && error != EOPNOTSUPP) {
            // Set again because close may have changed errno.
            errno = error;
            return -1;
        }
    } else if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
        return -1;
    }
    // Without unnamed files: named first, tagged at once after.
    fd = createFileExclusively(dir, name, chosen);
    if (fd >= 0 && !placeTag(fd, tag, offset)) {
        const int error = errno;
        ::close(fd);
        if (chosen)
            ::unlink(joinPath(dir, *chosen).toUtf8().constData());
        errno = error;
        return -1;
    }
    return fd;
}

bool hasTagAt(int fd, const std::string& tag, int64_t offset) {
    // The size is compared too, so a record followed by further bytes does not count.
    return sizeOf(fd) == offset + kTagRecordSize && readRecord(fd, offset) == tag;
}

std::optional<std::string> trailingTag(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return std::nullopt;
    struct stat st {};
    std::optional<std::string> tag;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size >= kTagRecordSize)
        tag = readRecord(fd, st.st_size - kTagRecordSize);
    ::close(fd);
    return tag;
}

bool stripTag(const std::string& path, const std::string& tag, int64_t size) {
    const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return false;
    // A file already at its size passes without a look at its content. With size 1000, one of 1048
    // bytes is cut if the tag matches; other lengths are left untouched and give false.
    bool ok = sizeOf(fd) == size;
    if (!ok && !tag.empty() && hasTagAt(fd, tag, size))
        ok = ::ftruncate(fd, size) == 0;
    ::close(fd);
    return ok;
}

}  // namespace velmora::engine::part_file
