// The maker's signed feeds: the update feed of a channel and the component feed of yt-dlp and
// FFmpeg. A feed document is a small JSON object
//
//     {"payload": "<JSON text>", "signature": "<base64 Ed25519 signature of the payload's bytes>"}
//
// checked against the maker's public key before a byte of the payload is read. The payload
// names what it is ("feed": "update" with its "channel", or "feed": "components"), so that one
// signed document cannot stand in for another. Everything here is outside input.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::engine {

inline constexpr size_t kMaxFeedBytes = 1024 * 1024;
inline constexpr int64_t kMaxPackageBytes = int64_t(4) << 30;

// A file a feed offers: where, how big, and its SHA-256 (lower-case hex).
struct FeedFile {
    std::string url;
    int64_t size = 0;
    std::string sha256;
};

// One package of a release: "tar.gz" or "zip" (an installation folder's contents, bin/ and lib/
// at its top or inside one top folder), or "deb".
struct UpdatePackage {
    std::string kind;
    std::string arch;  // "x86_64", "aarch64", …; "" for any
    FeedFile file;
};

struct UpdateRelease {
    std::string version;
    std::string published;  // ISO 8601, may be ""
    std::string notes;
    std::vector<UpdatePackage> packages;
};

struct UpdateFeed {
    std::string channel;
    std::vector<UpdateRelease> releases;
};

// One installable build of a tool: a single program file ("file"), or an archive ("zip",
// "tar.gz", "tar.xz") with the program at `program` inside it (found by its name when "").
struct ComponentBuild {
    std::string version;
    std::string arch;
    std::string format;
    std::string program;
    FeedFile file;
};

struct ComponentFeed {
    std::vector<ComponentBuild> ytdlp;
    std::vector<ComponentBuild> ffmpeg;
};

// The 32 bytes of an Ed25519 public key written in base64; nothing when it is not one.
std::optional<std::string> decodePublicKey(std::string_view base64);

// The payload of `document` when its signature checks out against `publicKey` (32 bytes).
std::optional<std::string> verifiedPayload(std::string_view document, std::string_view publicKey,
                                           std::string* error);

// The payloads, read once verified. An entry that is not well formed fails the whole feed, with
// the entry named in `error`.
std::optional<UpdateFeed> parseUpdateFeed(std::string_view payload, std::string* error);
std::optional<ComponentFeed> parseComponentFeed(std::string_view payload, std::string* error);

// The machine name feeds use for this computer ("x86_64", "aarch64").
std::string machineArch();
bool archMatches(const std::string& arch);

}  // namespace velmora::engine
