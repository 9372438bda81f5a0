// The HLS playlist reader over any text a server may send. Whatever it accepts must hold only
// http(s) links, indices that point into its own tables and counts within the bounds.
#include "hls/hls_playlist.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

using namespace velmora::engine::hls;

void require(bool condition) {
    if (!condition)
        std::abort();
}

// Passing 0 to rfind makes it a prefix test. The match is case sensitive, so an accepted link has
// to carry its scheme in lower case.
bool isHttp(const std::string& url) {
    return url.rfind("http://", 0) == 0 || url.rfind("https://", 0) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    (void)parseAttributes(text);
    const ParseResult result = parsePlaylist(text, "http://fuzz.test/a/b/index.m3u8");
    // The != works as an exclusive or: a playlist together with an error aborts, and so does no
    // playlist with an empty error.
    require(result.playlist.has_value() != !result.error.empty());
    if (!result.playlist)
        return 0;
    const Playlist& p = *result.playlist;
    require(p.masterPlaylist.variants.size() <= kMaxVariants);
    for (const Variant& v : p.masterPlaylist.variants)
        require(isHttp(v.uri) && v.bandwidth >= 0 && v.width >= 0 && v.height >= 0);
    const MediaPlaylist& m = p.mediaPlaylist;
    require(m.segments.size() <= kMaxSegments);
    for (const Key& k : m.keys)
        require(isHttp(k.uri));
    for (const InitSection& i : m.inits) {
        require(isHttp(i.uri));
        // -1 stands for no key, so with an empty key table it is the one value that passes. The
        // cast keeps the comparison signed; against an unsigned size, -1 would turn into a huge
        // number.
        require(i.key >= -1 && i.key < static_cast<int>(m.keys.size()));
    }
    for (const MediaSegment& s : m.segments) {
        require(isHttp(s.uri));
        require(s.duration >= 0);
        require(s.key >= -1 && s.key < static_cast<int>(m.keys.size()));
        require(s.init >= -1 && s.init < static_cast<int>(m.inits.size()));
        // The length is checked first, so the subtraction cannot overflow, and the sum of offset
        // and length is never formed.
        if (s.range)
            require(s.range->length >= 0 && s.range->offset >= 0 &&
                    s.range->offset <= INT64_MAX - s.range->length);
    }
    return 0;
}
