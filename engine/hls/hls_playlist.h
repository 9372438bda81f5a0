// HLS playlists: the text of a master or media playlist read into plain values. Playlists come
// from any server, so everything is checked: links must be http(s) after resolving against the
// playlist's own address, numbers must parse and stay in range, and sizes and counts are bounded.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::engine::hls {

inline constexpr size_t kMaxPlaylistBytes = 8 * 1024 * 1024;
inline constexpr size_t kMaxSegments = 100'000;
inline constexpr size_t kMaxVariants = 1'000;

// A byte range of a resource: `length` bytes from `offset`.
struct ByteRange {
    int64_t length = 0;
    int64_t offset = 0;
    bool operator==(const ByteRange&) const = default;
};

struct Key {
    // SAMPLE-AES is left to ffmpeg, which decrypts it while it remuxes the stream.
    enum class Method { None, Aes128, SampleAes, Unsupported };
    Method method = Method::None;
    std::string methodName;  // as written, for messages
    std::string uri;
    std::optional<std::array<uint8_t, 16>> iv;
    bool operator==(const Key&) const = default;
};

// An EXT-X-MAP: the initialisation section the following segments need in front of them.
struct InitSection {
    std::string uri;
    std::optional<ByteRange> range;
    int key = -1;  // index into `keys`; -1: not encrypted
    bool operator==(const InitSection&) const = default;
};

struct MediaSegment {
    std::string uri;
    double duration = 0;
    std::optional<ByteRange> range;
    int key = -1;   // index into `keys`; -1: not encrypted
    int init = -1;  // index into `inits`; -1: none
    int64_t sequence = 0;
    bool discontinuity = false;
    bool operator==(const MediaSegment&) const = default;
};

struct MediaPlaylist {
    int64_t mediaSequence = 0;
    double targetDuration = 0;
    bool ended = false;  // EXT-X-ENDLIST, or a VOD playlist: nothing is added later
    std::vector<Key> keys;
    std::vector<InitSection> inits;
    std::vector<MediaSegment> segments;

    double totalDuration() const;
};

struct Variant {
    std::string uri;
    int64_t bandwidth = 0;  // bits per second; 0 when absent or unreadable
    int64_t averageBandwidth = 0;
    int64_t width = 0;
    int64_t height = 0;
    std::string codecs;
    std::string audioGroup;     // GROUP-ID of its audio renditions, or ""
    std::string subtitleGroup;  // GROUP-ID of its subtitle renditions, or ""
    bool operator==(const Variant&) const = default;
};

// An EXT-X-MEDIA: a track listed apart from the video.
struct Rendition {
    enum class Type { Audio, Subtitles, Other };
    Type type = Type::Other;
    std::string groupId;
    std::string name;
    std::string language;
    std::string uri;  // "" when the track is inside the variant's own segments
    bool isDefault = false;
    bool operator==(const Rendition&) const = default;
};

struct MasterPlaylist {
    std::vector<Variant> variants;
    std::vector<Rendition> renditions;

    // The renditions of `type` in `group` that have a playlist of their own, in playlist order.
    std::vector<size_t> group(Rendition::Type type, const std::string& groupId) const;
};

struct Playlist {
    bool master = false;
    MasterPlaylist masterPlaylist;
    MediaPlaylist mediaPlaylist;
};

struct ParseResult {
    std::optional<Playlist> playlist;
    std::string error;  // when there is no playlist
};

// Reads a playlist fetched from `baseUrl`, which relative links are resolved against.
ParseResult parsePlaylist(std::string_view text, const std::string& baseUrl);

// An attribute list ("A=1,B=\"x,y\",C=0x1F"): names to values, quotes removed. Nothing when the
// list is malformed (an unterminated quote, a pair without "=", an empty name).
std::optional<std::map<std::string, std::string>> parseAttributes(std::string_view text);

// `reference` resolved against `base`; nothing unless the result is an http(s) link.
std::optional<std::string> resolveUrl(const std::string& base, const std::string& reference);

// The text starts like a playlist ("#EXTM3U", after an optional byte-order mark).
bool looksLikePlaylist(std::string_view text);

// The IV of a segment encrypted without an explicit one: its sequence number, big-endian.
std::array<uint8_t, 16> sequenceIv(int64_t sequence);

}  // namespace velmora::engine::hls
