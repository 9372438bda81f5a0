// The playlist reader: every field it keeps, and the outside input it refuses.
#include "hls/hls_playlist.h"

#include <gtest/gtest.h>

#include <functional>

namespace velmora::engine::hls {
namespace {

// References resolve against the folder of this address: "low/index.m3u8" replaces "master.m3u8"
// and lands in /a/b/low/.
const std::string kBase = "http://media.test/a/b/master.m3u8";

// The comma inside CODECS and the "=" inside NAME belong to the quoted values, the quotes
// themselves are dropped, and the space before RESOLUTION does not become part of the name.
TEST(HlsAttributesTest, QuotedValuesKeepTheirCommas) {
    const auto attrs = parseAttributes(
        R"(BANDWIDTH=1280000,CODECS="avc1.4d401f,mp4a.40.2", RESOLUTION=1280x720,NAME="a=b")");
    ASSERT_TRUE(attrs);
    EXPECT_EQ(attrs->at("BANDWIDTH"), "1280000");
    EXPECT_EQ(attrs->at("CODECS"), "avc1.4d401f,mp4a.40.2");
    EXPECT_EQ(attrs->at("RESOLUTION"), "1280x720");
    EXPECT_EQ(attrs->at("NAME"), "a=b");
}

// In order: no closing quote, no name, no "=", text after the closing quote, and a good pair
// followed by a bad one. The last shows that one bad entry refuses the whole list instead of
// giving a partial result.
TEST(HlsAttributesTest, MalformedListsAreRefused) {
    for (const char* text : {R"(A="unterminated)", "=1", "A", R"(A="x"junk)", "A=1,B"}) {
        EXPECT_FALSE(parseAttributes(text)) << text;
    }
}

// The check for http comes after resolving, so a relative link passes through the scheme of the
// base: "//cdn.test/p.ts" becomes http. From /a/b/ the reference "../up.ts" climbs to /a/, and its
// query is kept. An empty reference is refused rather than resolved to the playlist itself.
TEST(HlsUrlTest, ReferencesResolveAgainstThePlaylistAndMustBeHttp) {
    struct Case {
        const char* reference;
        const char* expected;  // nullptr: refused
    };
    const Case cases[] = {
        {"low/index.m3u8", "http://media.test/a/b/low/index.m3u8"},
        {"/root.ts", "http://media.test/root.ts"},
        {"../up.ts?x=1", "http://media.test/a/up.ts?x=1"},
        {"https://cdn.test/s.ts", "https://cdn.test/s.ts"},
        {"//cdn.test/p.ts", "http://cdn.test/p.ts"},
        {"file:///etc/passwd", nullptr},
        {"ftp://media.test/s.ts", nullptr},
        {"javascript:alert(1)", nullptr},
        {"", nullptr},
    };
    for (const Case& c : cases) {
        const auto resolved = resolveUrl(kBase, c.reference);
        if (c.expected) {
            ASSERT_TRUE(resolved) << c.reference;
            EXPECT_EQ(*resolved, c.expected) << c.reference;
        } else {
            EXPECT_FALSE(resolved) << c.reference << " -> " << resolved.value_or("");
        }
    }
}

struct PlaylistCase {
    const char* name;
    std::string text;
    std::string error;  // a part of the expected error; "" when the playlist reads
    // May be empty, as in the cases that expect an error. Calling an empty std::function throws,
    // so the test looks before it calls.
    std::function<void(const Playlist&)> check;
};

class HlsPlaylistTest : public ::testing::TestWithParam<PlaylistCase> {};

TEST_P(HlsPlaylistTest, Reads) {
    const PlaylistCase& c = GetParam();
    const ParseResult result = parsePlaylist(c.text, kBase);
    // A refused playlist must leave no half-read result behind, and its error has to contain the
    // given words; the rest of the message is free to change.
    if (!c.error.empty()) {
        EXPECT_FALSE(result.playlist);
        EXPECT_NE(result.error.find(c.error), std::string::npos) << result.error;
        return;
    }
    ASSERT_TRUE(result.playlist) << result.error;
    if (c.check)
        c.check(*result.playlist);
}

// Builds a complete playlist of exactly `count` segments, which lets the cases stand right at the
// limit and one above it.
std::string manySegments(size_t count) {
    std::string text = "#EXTM3U\n#EXT-X-TARGETDURATION:1\n";
    for (size_t i = 0; i < count; ++i)
        text += "#EXTINF:1,\ns.ts\n";
    return text + "#EXT-X-ENDLIST\n";
}

// Where a case sits on a border, its numbers are chosen for it. An offset of 9223372036854775800
// plus a length of 10 passes the largest signed 64-bit value, 9223372036854775807, so the end of
// the range cannot be represented. The "too large" text is eight bytes over the limit, the length
// of its first line. The master case also carries a byte order mark and CRLF line ends, which must
// not disturb the reading.
const PlaylistCase kCases[] = {
    {"master",
     "\xEF\xBB\xBF#EXTM3U\r\n#EXT-X-VERSION:3\r\n"
     "#EXT-X-STREAM-INF:BANDWIDTH=800000,RESOLUTION=640x360,CODECS=\"avc1.4d401e,mp4a.40.2\"\r\n"
     "low/index.m3u8\r\n"
     "#EXT-X-STREAM-INF:BANDWIDTH=bad,RESOLUTION=1920x\r\nhttps://cdn.test/high.m3u8\r\n",
     "",
     [](const Playlist& p) {
         // An ASSERT in these lambdas leaves the lambda alone; nothing follows the call in the
         // test, so that is enough to stop the case.
         ASSERT_TRUE(p.master);
         ASSERT_EQ(p.masterPlaylist.variants.size(), 2u);
         const Variant& low = p.masterPlaylist.variants[0];
         EXPECT_EQ(low.uri, "http://media.test/a/b/low/index.m3u8");
         EXPECT_EQ(low.bandwidth, 800000);
         EXPECT_EQ(low.width, 640);
         EXPECT_EQ(low.height, 360);
         EXPECT_EQ(low.codecs, "avc1.4d401e,mp4a.40.2");
         // Unreadable numbers count as absent, the variant stays.
         EXPECT_EQ(p.masterPlaylist.variants[1].bandwidth, 0);
         // "1920x" has no height, so the readable half is dropped as well and the width counts as
         // absent.
         EXPECT_EQ(p.masterPlaylist.variants[1].width, 0);
     }},
    {"master with audio and subtitle renditions",
     "#EXTM3U\n"
     "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"aud\",NAME=\"English\",LANGUAGE=\"en\",DEFAULT=YES,"
     "URI=\"audio/en.m3u8\"\n"
     "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"aud\",NAME=\"Muxed\"\n"
     "#EXT-X-MEDIA:TYPE=SUBTITLES,GROUP-ID=\"subs\",NAME=\"Deutsch\",LANGUAGE=\"de\","
     "URI=\"subs/de.m3u8\"\n"
     "#EXT-X-STREAM-INF:BANDWIDTH=1,AUDIO=\"aud\",SUBTITLES=\"subs\"\nv.m3u8\n",
     "",
     [](const Playlist& p) {
         ASSERT_TRUE(p.master);
         const MasterPlaylist& m = p.masterPlaylist;
         // All three renditions are kept, the one without a link included. group() returns
         // positions in this list, so the subtitles are found at 2, and "Muxed" at position 1 is
         // left out.
         ASSERT_EQ(m.renditions.size(), 3u);
         EXPECT_EQ(m.variants[0].audioGroup, "aud");
         EXPECT_EQ(m.variants[0].subtitleGroup, "subs");
         EXPECT_EQ(m.renditions[0].uri, "http://media.test/a/b/audio/en.m3u8");
         EXPECT_TRUE(m.renditions[0].isDefault);
         EXPECT_EQ(m.renditions[0].language, "en");
         // A rendition inside the variant's own segments has no playlist to fetch.
         EXPECT_EQ(m.group(Rendition::Type::Audio, "aud"), std::vector<size_t>{0});
         EXPECT_EQ(m.group(Rendition::Type::Subtitles, "subs"), std::vector<size_t>{2});
         // A variant that names no audio group must not match anything.
         EXPECT_TRUE(m.group(Rendition::Type::Audio, "").empty());
     }},
    {"rendition link not http",
     "#EXTM3U\n#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"a\",URI=\"file:///etc/passwd\"\n",
     "http",
     {}},
    {"rendition without a group",
     "#EXTM3U\n#EXT-X-MEDIA:TYPE=AUDIO,URI=\"a.m3u8\"\n",
     "rendition",
     {}},
    {"media with keys, ranges, a map and discontinuities",
     "#EXTM3U\n#EXT-X-TARGETDURATION:6\n#EXT-X-MEDIA-SEQUENCE:7\n"
     "#EXT-X-MAP:URI=\"init.mp4\",BYTERANGE=\"100@0\"\n"
     "#EXTINF:6.0,\n#EXT-X-BYTERANGE:500@100\nmain.mp4\n"
     "#EXTINF:5.5,title, with comma\n#EXT-X-BYTERANGE:300\nmain.mp4\n"
     "#EXT-X-KEY:METHOD=AES-128,URI=\"/k/1\",IV=0x0102\n"
     "#EXT-X-DISCONTINUITY\n#EXTINF:4,\nseg3.m4s\n"
     "#EXT-X-KEY:METHOD=NONE\n#EXTINF:4,\nseg4.m4s\n#EXT-X-ENDLIST\n",
     "",
     [](const Playlist& p) {
         ASSERT_FALSE(p.master);
         const MediaPlaylist& m = p.mediaPlaylist;
         EXPECT_TRUE(m.ended);
         ASSERT_EQ(m.segments.size(), 4u);
         ASSERT_EQ(m.inits.size(), 1u);
         EXPECT_EQ(m.inits[0].uri, "http://media.test/a/b/init.mp4");
         // A ByteRange is length first, then offset, the same order as in "100@0".
         EXPECT_EQ(m.inits[0].range, (ByteRange{100, 0}));
         // 500 bytes from offset 100 end just before 600, which is where the next range, given
         // without an offset, has to begin.
         EXPECT_EQ(m.segments[0].range, (ByteRange{500, 100}));
         // A range without an offset continues the previous one of the same link.
         EXPECT_EQ(m.segments[1].range, (ByteRange{300, 600}));
         EXPECT_DOUBLE_EQ(m.segments[1].duration, 5.5);
         EXPECT_EQ(m.segments[0].sequence, 7);
         // The numbering starts at the declared 7 and grows by one a segment, so the fourth
         // segment has 7 + 3 = 10.
         EXPECT_EQ(m.segments[3].sequence, 10);
         // Keys and initialisation sections are stored once and segments refer to them by
         // position; -1 means the segment is not encrypted.
         EXPECT_EQ(m.segments[0].key, -1);
         ASSERT_EQ(m.segments[2].key, 0);
         EXPECT_EQ(m.keys[0].uri, "http://media.test/k/1");
         std::array<uint8_t, 16> iv{};
         // A short IV is aligned to the right: 0x0102 fills the last two bytes and the fourteen
         // before them are zero.
         iv[14] = 1;
         iv[15] = 2;
         EXPECT_EQ(m.keys[0].iv, iv);
         // METHOD=NONE ends the key for the segments after it.
         EXPECT_EQ(m.segments[3].key, -1);
         EXPECT_FALSE(m.segments[1].discontinuity);
         EXPECT_TRUE(m.segments[2].discontinuity);
         // The discontinuity mark belongs to the next segment alone, unlike the key and the
         // initialisation section, which hold until they are replaced.
         EXPECT_FALSE(m.segments[3].discontinuity);
         EXPECT_EQ(m.segments[3].init, 0);
         // 6 + 5.5 + 4 + 4 seconds.
         EXPECT_DOUBLE_EQ(m.totalDuration(), 19.5);
     }},
    {"live playlist", "#EXTM3U\n#EXTINF:4,\na.ts\n", "",
     [](const Playlist& p) { EXPECT_FALSE(p.mediaPlaylist.ended); }},
    {"vod without end tag", "#EXTM3U\n#EXT-X-PLAYLIST-TYPE:VOD\n#EXTINF:4,\na.ts\n", "",
     [](const Playlist& p) { EXPECT_TRUE(p.mediaPlaylist.ended); }},
    {"at the segment limit", manySegments(kMaxSegments), "",
     [](const Playlist& p) { EXPECT_EQ(p.mediaPlaylist.segments.size(), kMaxSegments); }},
    {"not a playlist", "<html>", "not an HLS playlist", {}},
    {"bad duration", "#EXTM3U\n#EXTINF:abc,\na.ts\n", "duration", {}},
    {"negative duration", "#EXTM3U\n#EXTINF:-1,\na.ts\n", "duration", {}},
    {"endless duration", "#EXTM3U\n#EXTINF:inf,\na.ts\n", "duration", {}},
    {"bad range offset", "#EXTM3U\n#EXTINF:1,\n#EXT-X-BYTERANGE:10@x\na.ts\n", "byte range", {}},
    {"range overflows",
     "#EXTM3U\n#EXTINF:1,\n#EXT-X-BYTERANGE:10@9223372036854775800\na.ts\n",
     "byte range",
     {}},
    {"range without a start", "#EXTM3U\n#EXTINF:1,\n#EXT-X-BYTERANGE:10\na.ts\n", "offset", {}},
    {"sequence too large",
     "#EXTM3U\n#EXT-X-MEDIA-SEQUENCE:99999999999999999999\n",
     "media sequence",
     {}},
    {"bad iv", "#EXTM3U\n#EXT-X-KEY:METHOD=AES-128,URI=\"k\",IV=0xZZ\n", "IV", {}},
    {"key link not http", "#EXTM3U\n#EXT-X-KEY:METHOD=AES-128,URI=\"file:///k\"\n", "http", {}},
    {"segment link not http", "#EXTM3U\n#EXTINF:1,\nfile:///etc/passwd\n", "http", {}},
    {"segment without duration", "#EXTM3U\na.ts\n", "duration", {}},
    {"mixed", "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=1\nv.m3u8\n#EXTINF:1,\na.ts\n", "mixes", {}},
    {"too many segments", manySegments(kMaxSegments + 1), "100000", {}},
    {"too large", "#EXTM3U\n" + std::string(kMaxPlaylistBytes, '#'), "8 MiB", {}},
};

// GoogleTest accepts letters, digits and underscores in a case name, so "bad iv" turns into
// "bad_iv". The names must stay unique after this change: two that differ merely in punctuation
// would collide.
INSTANTIATE_TEST_SUITE_P(Cases, HlsPlaylistTest, ::testing::ValuesIn(kCases), [](const auto& info) {
    std::string name = info.param.name;
    for (char& ch : name) {
        // isalnum is undefined for negative values, which a plain char can hold, hence the cast.
        if (!std::isalnum(static_cast<unsigned char>(ch)))
            ch = '_';
    }
    return name;
});

// All eight bytes of the number differ, so a wrong byte order or a shifted start shows up: byte 8
// must be 1 and byte 15 must be 8.
TEST(HlsIvTest, SequenceNumberIsBigEndianInTheLastEightBytes) {
    const auto iv = sequenceIv(0x0102030405060708);
    for (size_t i = 0; i < 8; ++i)
        EXPECT_EQ(iv[i], 0);
    for (size_t i = 8; i < 16; ++i)
        EXPECT_EQ(iv[i], i - 7);
}

}  // namespace
}  // namespace velmora::engine::hls
