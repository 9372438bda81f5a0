// The external-connection protocol of the eD2k daemon: packets of an opcode and a tree of typed
// tags, behind an eight-byte header of flags and length. Numbers are big-endian; a tag's name is
// sent shifted left by one, its lowest bit telling whether a count of children follows.
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

namespace velmora::engine::ec {

inline constexpr uint16_t kProtocolVersion = 0x0204;
// Plain packets only: no compression, no packed numbers.
inline constexpr uint32_t kFlagsPlain = 0x20;
inline constexpr uint32_t kMaxBody = 16 * 1024 * 1024;

enum class Op : uint8_t {
    Noop = 0x01,
    AuthRequest = 0x02,
    AuthFailed = 0x03,
    AuthOk = 0x04,
    Failed = 0x05,
    Strings = 0x06,
    MiscData = 0x07,
    Shutdown = 0x08,
    AddLink = 0x09,
    StatRequest = 0x0A,
    Stats = 0x0C,
    GetDownloadQueue = 0x0D,
    GetUploadQueue = 0x0E,
    GetSharedFiles = 0x10,
    PartFilePause = 0x19,
    PartFileResume = 0x1A,
    PartFileDelete = 0x1D,
    DownloadQueue = 0x1F,
    SharedFiles = 0x22,
    ReloadSharedFiles = 0x23,
    GetPreferences = 0x3F,
    SetPreferences = 0x40,
    ClearCompleted = 0x53,
    AuthSalt = 0x4F,
    AuthPassword = 0x50,
};

enum class TagType : uint8_t {
    Custom = 1,
    UInt8 = 2,
    UInt16 = 3,
    UInt32 = 4,
    UInt64 = 5,
    String = 6,
    Double = 7,
    Ipv4 = 8,
    Hash16 = 9,
};

namespace tag {
inline constexpr uint16_t kString = 0x0000;
inline constexpr uint16_t kPasswordHash = 0x0001;
inline constexpr uint16_t kProtocolVersion = 0x0002;
inline constexpr uint16_t kDetailLevel = 0x0004;
inline constexpr uint16_t kConnectionState = 0x0005;
inline constexpr uint16_t kPasswordSalt = 0x000B;
inline constexpr uint16_t kClientName = 0x0100;
inline constexpr uint16_t kClientVersion = 0x0101;
inline constexpr uint16_t kPartFile = 0x0300;
inline constexpr uint16_t kPartFileName = 0x0301;
inline constexpr uint16_t kPartFileSizeFull = 0x0303;
inline constexpr uint16_t kPartFileSizeDone = 0x0306;
inline constexpr uint16_t kPartFileSpeed = 0x0307;
inline constexpr uint16_t kPartFileStatus = 0x0308;
inline constexpr uint16_t kPartFileSourceCount = 0x030A;
inline constexpr uint16_t kPartFileSourceCountXfer = 0x030D;
inline constexpr uint16_t kPartFileStopped = 0x0317;
inline constexpr uint16_t kPartFileHash = 0x031E;
inline constexpr uint16_t kKnownFile = 0x0400;
inline constexpr uint16_t kKnownFileFileName = 0x0408;  // the file's folder, or the part name
inline constexpr uint16_t kSelectPrefs = 0x1000;
inline constexpr uint16_t kPrefsConnections = 0x1300;
inline constexpr uint16_t kConnMaxDownload = 0x1303;
inline constexpr uint16_t kConnMaxUpload = 0x1304;
}  // namespace tag

struct Tag {
    uint16_t name = 0;
    TagType type = TagType::Custom;
    QByteArray data;
    std::vector<Tag> children;

    static Tag number(uint16_t name, uint64_t value);  // in the smallest type that holds it
    static Tag number16(uint16_t name, uint16_t value);
    static Tag text(uint16_t name, const QString& value);
    static Tag hash(uint16_t name, const QByteArray& sixteenBytes);

    std::optional<uint64_t> asNumber() const;
    QString asText() const;
    const Tag* child(uint16_t childName) const;
    // The child's number, or `fallback` when it is missing or not a number.
    uint64_t childNumber(uint16_t childName, uint64_t fallback = 0) const;
    QString childText(uint16_t childName) const;
};

struct Packet {
    Op op = Op::Noop;
    std::vector<Tag> tags;

    const Tag* tag(uint16_t name) const;
};

// The packet with its header, ready to send.
QByteArray encode(const Packet& packet);

struct Header {
    uint32_t flags = 0;
    uint32_t length = 0;
};
// The header's flags and body length; nothing when the flags ask for what this side does not
// speak or the body is implausibly long.
std::optional<Header> decodeHeader(QByteArrayView eightBytes, QString* error = nullptr);
// The body after a header; nothing when it is not one whole, well-formed packet.
std::optional<Packet> decodeBody(QByteArrayView body, QString* error = nullptr);

// The answer to the salt challenge: MD5 of the password's MD5 and the salt's MD5, both as
// lower-case hex; the salt's text is its upper-case hex digits.
QByteArray saltedPasswordHash(const QString& password, uint64_t salt);

}  // namespace velmora::engine::ec
