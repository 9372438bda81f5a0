// Writes the seed corpus of every fuzz target: valid samples built the way the tests build
// them (messages with every field set, archives from the test archive writer and from 7-Zip
// when it is installed, the built-in themes, the shipped translation files).
//
//   make_corpus <output folder> <source folder> [7zz]
//
// Each target gets <output folder>/<target>/seed-N files.
#include "archive_writer.h"
#include "deflate64_stream.h"
#include "fuzz_support.h"
#include "process.h"
#include "test_files.h"
#include "zip_reader.h"

#include "bindings/message_list.h"
#include "engine/support/dns_answer.h"
#include "engine/support/feed_samples.h"
#include "models/quick_popup_json.h"
#include "support/filled_message.h"
#include "theme/velm_theme_tokens.h"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using velmora::updater::ZipArchive;
using velmora::updater::testing::buildZip;
using velmora::updater::testing::sampleData;
using velmora::updater::testing::TarBuilder;
using velmora::updater::testing::ZipItem;
using Json = nlohmann::ordered_json;

// Hands out seed numbers per target, so one instance has to serve the whole run. A second one on
// the same root would start again at seed-1 and overwrite.
class Corpus {
public:
    explicit Corpus(fs::path root) : _root(std::move(root)) {}
    void add(const std::string& target, const std::string& bytes) {
        const fs::path folder = _root / target;
        fs::create_directories(folder);
        // A target seen for the first time starts at zero in the map, so its first file is seed-1.
        // The temporary stream closes at the end of the statement, and binary mode keeps the bytes
        // as given.
        std::ofstream(folder / ("seed-" + std::to_string(++_counts[target])), std::ios::binary)
            << bytes;
    }

private:
    fs::path _root;
    std::map<std::string, int> _counts;
};

// A file that cannot be opened gives an empty string, not an exception. translationFiles relies on
// this: the empty text fails to parse and the language is skipped.
std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// ---- engine messages ------------------------------------------------------------------------

void engineMessages(Corpus& corpus) {
    using namespace velmora::bindings;
    // Counts messages in list order. fuzz/engine_message.cpp builds its decoder table from the
    // same list, so this number as first byte selects the decoder of the type that follows it.
    int index = 0;
    auto add = [&](const QByteArray& bytes) {
        corpus.add("engine_message",
                   std::string(1, static_cast<char>(index)) + bytes.toStdString());
    };
// Each type gives two seeds, one default-built and one filled, both under the same type byte.
// index moves on only after both are written, and filled gets a copy, so the count stays in step
// with the list.
#define VELM_FUZZ_SEED(Name)                    \
    {                                           \
        int seed = index;                       \
        add(toBytes(Name{}));                   \
        add(toBytes(test::filled<Name>(seed))); \
        ++index;                                \
    }
    VELM_ENGINE_TO_CLIENT_MESSAGES(VELM_FUZZ_SEED)
#undef VELM_FUZZ_SEED
}

// ---- native messaging -----------------------------------------------------------------------

std::string frame(const std::string& body) {
    // The length goes in front as four bytes, lowest first: a body of 300 bytes (0x012C) starts
    // with 2C 01 00 00.
    std::string out(4, '\0');
    for (int i = 0; i < 4; ++i)
        out[i] = static_cast<char>((body.size() >> (8 * i)) & 0xff);
    return out + body;
}

void nativeMessaging(Corpus& corpus) {
    const std::vector<std::string> bodies = {
        R"({"action":"ping","msg_id":3})",
        R"({"action":"warmup","msg_id":1})",
        R"( {"msg_id":18446744073709551615,"action":"download","url":"https://e.x/a.zip"} )",
        R"({"action":"tasks","msg_id":7,"filter":{"status":["downloading",1,null,true]}})",
        R"({"action":"task_op","msg_id":9,"op":"pause","ids":["a","b"],"x":1.5e3})",
        R"({"action":"open_file","msg_id":2,"path":"\u00e9\ud83d\ude00\n"})",
    };
    // Collects the frames back to back. In that seed the start of each later frame can be found
    // only from the length of the one before it.
    std::string all;
    for (const std::string& body : bodies) {
        corpus.add("nmh_message", body);
        corpus.add("nmh_frame", std::string(1, '\0') + frame(body));
        all += frame(body);
    }
    corpus.add("nmh_frame", std::string(1, '\0') + all);
    corpus.add("nmh_frame",
               std::string(1, '\1') + frame(R"({"success":true,"message":"ok","msg_id":3})"));
}

// ---- archives -------------------------------------------------------------------------------

// The entry's compressed bytes as stored in the archive.
std::string packedEntry(const std::string& zip, size_t index) {
    // Declared before the archive, so it is destroyed after it and the descriptor stays open for
    // as long as the archive exists.
    const velmora::fuzz::MemoryFile file(zip);
    const ZipArchive archive(file.fd());
    const auto& entry = archive.entries().at(index);
    const size_t at = entry.localHeaderOffset;
    // Both bytes go through uint8_t first. Where char is signed, a byte such as 0xC3 would
    // otherwise become negative and set all the higher bits of the result.
    const auto le16 = [&](size_t p) {
        return static_cast<uint8_t>(zip[p]) | static_cast<uint8_t>(zip[p + 1]) << 8;
    };
    // A local header has 30 fixed bytes, with the name length at 26 and the extra length at 28;
    // the data follows both fields. With a 12-byte name and no extra field it starts 42 bytes
    // after the header. The lengths come from the local header because its extra field may differ
    // from the one in the central directory.
    const size_t dataAt = at + 30 + le16(at + 26) + le16(at + 28);
    return zip.substr(dataAt, entry.compressedSize);
}

// Lowest byte first, as in frame: 6000 (0x1770) becomes 70 17 00 00.
std::string le32(uint32_t v) {
    std::string out(4, '\0');
    for (int i = 0; i < 4; ++i)
        out[i] = static_cast<char>((v >> (8 * i)) & 0xff);
    return out;
}

// Turns one archive into seeds for up to three targets: the whole file twice under different lead
// bytes, then the packed data of its entries. The archive must be readable by ZipArchive, since
// the entries are taken from its listing.
void addZip(Corpus& corpus, const std::string& zip) {
    corpus.add("zip_archive", std::string(1, '\0') + zip);
    corpus.add("zip_archive", std::string(1, '\1') + zip);
    const velmora::fuzz::MemoryFile file(zip);
    const ZipArchive archive(file.fd());
    // A seed stores a method's position in this table, not its number: 93 is written as 5.
    // Reordering or inserting values therefore changes what the first byte of zip_method seeds
    // means.
    constexpr uint16_t kMethods[] = {0, 8, 9, 12, 14, 93, 95};
    for (size_t i = 0; i < archive.entries().size(); ++i) {
        const auto& entry = archive.entries()[i];
        // Without packed bytes, as for a stored empty file, there is nothing to give a
        // decompressor.
        if (entry.compressedSize == 0)
            continue;
        const std::string packed = packedEntry(zip, i);
        for (size_t m = 0; m < std::size(kMethods); ++m) {
            if (kMethods[m] == entry.method) {
                // The layout is one byte of table position, four bytes of unpacked size, then the
                // packed data. The size has to travel along because the packed data is cut out of
                // the archive that recorded it.
                corpus.add("zip_method", std::string(1, static_cast<char>(m)) +
                                             le32(static_cast<uint32_t>(entry.uncompressedSize)) +
                                             packed);
            }
        }
        // Deflate64 data also goes to its own target, there without any prefix.
        if (entry.method == 9)
            corpus.add("deflate64", packed);
    }
}

void zipArchives(Corpus& corpus, const std::string& sevenZip) {
    const std::string data = sampleData(6000, 1);
    // These are the methods buildZip is asked for here. The archives made with Deflate64, BZip2
    // and LZMA depend on 7-Zip further down.
    for (const uint16_t method : {0, 8, 93, 95}) {
        addZip(corpus, buildZip({{.name = "app/"},
                                 {.name = "app/data.bin", .data = data, .method = method},
                                 {.name = "app/empty.txt", .method = method}}));
    }
    // Names that need care: dot segments, a byte that is not valid UTF-8, a name flagged as UTF-8
    // and one ending in a backslash. Two literals are split because a hex escape takes every hex
    // digit after it: "\x81ber" would read as the escape \x81be followed by r.
    const std::vector<ZipItem> named = {
        {.name = "./top.txt", .data = "top"},
        {.name = "a/./b.txt", .data = "b"},
        {.name = "\x81"
                 "ber.txt",
         .data = "cp437"},
        {.name = "gr\xC3\xB6\xC3\x9F"
                 "e.txt",
         .data = "utf8",
         .utf8 = true},
        {.name = "bin/tool", .data = "#!/bin/sh\n", .method = 8, .unixMode = 0100755},
        {.name = "win\\"},
    };
    addZip(corpus, buildZip(named, false));
    addZip(corpus, buildZip(named, true));

    // The archives above are already written by now, so a run without 7-Zip loses only the ones
    // below.
    if (sevenZip.empty())
        return;
    const velmora::fuzz::ScratchFolder scratch;
    const std::string source = scratch.path() + "/src/app";
    velmora::updater::testing::writeFile(source + "/data.bin", sampleData(5000, 2));
    velmora::updater::testing::writeFile(source + "/run.sh", "#!/bin/sh\n", 0755);
    for (const char* method : {"Deflate64", "BZip2", "LZMA"}) {
        // One file per method matters: the "a" command adds to an archive that already exists, so
        // a shared name would carry entries over from the previous round.
        const std::string zip = scratch.path() + "/" + method + ".zip";
        // Any exit code other than zero drops this method's archive and the loop goes on with the
        // next. -bso0 silences standard output and -mm= picks the method, as in -mm=BZip2.
        if (velmora::updater::runProgram(
                sevenZip, {"a", "-bso0", "-tzip", std::string("-mm=") + method, zip, source}) !=
            0) {
            std::cerr << "make_corpus: 7-Zip failed for " << method << "\n";
            continue;
        }
        addZip(corpus, readFile(zip));
    }
}

void tarArchives(Corpus& corpus) {
    using velmora::updater::testing::gzip;
    std::vector<std::string> archives;
    // The same tree is written in both long-name styles. The deep path has 4 + 120 + 9 = 133 bytes
    // and the target of top/far has 129, both over the 100 bytes of a tar header's name and link
    // fields, so the styles come into play.
    for (const auto style : {TarBuilder::LongNames::Gnu, TarBuilder::LongNames::Pax}) {
        archives.push_back(TarBuilder(style)
                               .folder("top/", 0750)
                               .file("top/bin/run", "#!/bin/sh\n", 0755, 1600000000)
                               .file("./top/readme", "read me", 0640)
                               .symlink("top/current", "bin")
                               .hardlink("top/readme2", "top/readme")
                               .file("top/" + std::string(120, 'd') + "/deep.txt", "deep")
                               .symlink("top/far", std::string(120, 'd') + "/deep.txt")
                               .file("/rooted.txt", "slash dropped")
                               .finish());
    }
    // Both the first name and the link target climb out: from top, two steps up end one level
    // above the unpacking folder. The plain file between them lets a run go on past the first
    // entry if that one is merely skipped.
    archives.push_back(TarBuilder()
                           .file("top/../../escaped.txt", "x")
                           .file("top/after.txt", "after")
                           .symlink("top/up", "../../outside")
                           .finish());
    // The order is the point. While s leads to d1/d2, a (s/..) means d1, inside the folder. Once s
    // is replaced by ".", the same a means the parent of the unpacking folder, so a/x lands inside
    // or outside depending on when the links are resolved.
    archives.push_back(TarBuilder()
                           .folder("d1/d2/")
                           .symlink("s", "d1/d2")
                           .symlink("a", "s/..")
                           .symlink("s", ".")
                           .file("a/x", "x")
                           .finish());
    // Each archive gives three seeds, twelve in all. Lead byte 1 goes with the gzip form, 0 and 2
    // with the plain one.
    for (const std::string& tar : archives) {
        corpus.add("tar_archive", std::string(1, '\0') + tar);
        corpus.add("tar_archive", std::string(1, '\2') + tar);
        corpus.add("tar_archive", std::string(1, '\1') + gzip(tar));
    }
}

// ---- theme, translation and preference files ------------------------------------------------

void themeFiles(Corpus& corpus) {
    using velmora::VelmThemeTokens;
    // Calls through a function pointer cannot use default arguments, so the loop passes {} where
    // nord() elsewhere goes without.
    for (const auto& make :
         {&VelmThemeTokens::defaultDark, &VelmThemeTokens::defaultLight,
          &VelmThemeTokens::midnightBlue, &VelmThemeTokens::nord, &VelmThemeTokens::warmLight}) {
        corpus.add("theme_file", make({}).toJson().dump(2));
    }
    // Starts from a complete theme and bends single values, so a reader gets past the overall
    // structure before it meets a number among colour strings, a radius of 5000 or a negative
    // alpha. Assigning through [] adds a key that is missing, so a misspelt one would leave the
    // real value as it was.
    Json custom = VelmThemeTokens::nord(0xFF22C55E).toJson();
    custom["author"] = "someone";
    custom["colors"]["segmentPalette"] = Json::array({"#22c55e", " FF3B82F6 ", "1a000000", 5});
    custom["metrics"]["radius"]["md"] = 5000;
    custom["metrics"]["alpha"]["scrim"] = -1;
    corpus.add("theme_file", custom.dump());
}

void translationFiles(Corpus& corpus, const fs::path& sourceRoot) {
    for (const char* name : {"en.json", "zh.json"}) {
        const std::string text = readFile(sourceRoot / "assets/i18n" / name);
        // With exceptions turned off, bad or empty text gives a discarded value. That is not an
        // object, so the next check skips the file.
        const Json full = Json::parse(text, nullptr, false);
        if (!full.is_object())
            continue;
        // A slice keeps the seeds small; placeholders come early enough in both files.
        Json slice = Json::object();
        for (const auto& [key, value] : full.items()) {
            // Takes the first 60 entries, and after them only those with a brace in the key. The
            // value is not looked at.
            if (slice.size() < 60 || key.find("{") != std::string::npos)
                slice[key] = value;
        }
        // Set separately because the entry may lie beyond the first 60. A file without it gets
        // "?".
        slice["languageNativeName"] = full.value("languageNativeName", "?");
        // Holds several placeholders and ends in a brace that is never closed.
        slice["fillTest"] = "{name} has {count} {missing} {";
        corpus.add("translation_file", slice.dump(2));
    }
}

void preferenceFiles(Corpus& corpus) {
    using velmora::VelmThemeTokens;
    // One value of each JSON kind except a nested object, with a whole number written both as
    // 1280.0 and as 3.
    corpus.add("preference_file",
               R"({"s":"x","b":true,"d":1.5,"whole":1280.0,"i":3,"l":["a"],"n":null})");
    Json imported = Json::array();
    imported.push_back({{"id", "1767225600000_0"}, {"tokens", VelmThemeTokens::nord().toJson()}});
    imported.push_back(
        {{"id", "1767225600000_1"}, {"tokens", VelmThemeTokens::warmLight().toJson()}});
    // The imported themes go in as dumped text, so a reader has to parse a second time to reach
    // them. selected_custom_dark_id repeats the id of the first imported theme; change one and the
    // selection points at nothing.
    Json prefs = {
        {"theme_mode", "dark"},
        {"selected_theme", "nord:warmLight"},
        {"color_scheme", "custom"},
        {"custom_color", "ff22c55e"},
        {"imported_themes_v2", imported.dump()},
        {"selected_custom_dark_id", "1767225600000_0"},
        {"ui_scale", "1.2"},
        {"app_locale", "zh"},
        {"detail_panel_on_right", true},
        {"window_width", 1280.0},
    };
    corpus.add("preference_file", prefs.dump(2));
    // Both themes are again JSON inside a string, but only the dark one parses.
    Json v1 = {
        {"custom_theme_dark_json", VelmThemeTokens::midnightBlue().toJson().dump()},
        {"custom_theme_light_json", "{not json"},
        {"use_custom_dark", true},
    };
    corpus.add("preference_file", v1.dump());
}

void hlsPlaylists(Corpus& corpus) {
    // The first CODECS value has a comma inside its quotes, so splitting attributes at every comma
    // would break it. One variant link is relative, the other absolute.
    corpus.add(
        "hls_playlist",
        "#EXTM3U\n#EXT-X-VERSION:3\n"
        "#EXT-X-STREAM-INF:BANDWIDTH=800000,RESOLUTION=640x360,CODECS=\"avc1.4d401e,"
        "mp4a.40.2\"\nlow/index.m3u8\n"
        "#EXT-X-STREAM-INF:BANDWIDTH=2500000,RESOLUTION=1280x720\nhttps://cdn.test/hi.m3u8\n");
    // The second range gives no offset, so it continues where the first ended: 100 + 500 = 600.
    // The key covers the segment after it until METHOD=NONE, which leaves seg4.m4s without one.
    corpus.add("hls_playlist",
               "#EXTM3U\n#EXT-X-TARGETDURATION:6\n#EXT-X-MEDIA-SEQUENCE:7\n"
               "#EXT-X-MAP:URI=\"init.mp4\",BYTERANGE=\"100@0\"\n"
               "#EXTINF:6.0,\n#EXT-X-BYTERANGE:500@100\nmain.mp4\n"
               "#EXTINF:5.5,title\n#EXT-X-BYTERANGE:300\nmain.mp4\n"
               "#EXT-X-KEY:METHOD=AES-128,URI=\"/k/1\",IV=0x0102\n"
               "#EXT-X-DISCONTINUITY\n#EXTINF:4,\n../seg3.m4s?x=1\n"
               "#EXT-X-KEY:METHOD=NONE\n#EXTINF:4,\nseg4.m4s\n#EXT-X-ENDLIST\n");
    // Has no end marker, unlike the playlist before it.
    corpus.add("hls_playlist", "#EXTM3U\n#EXT-X-PLAYLIST-TYPE:VOD\n#EXTINF:4,\na.ts\n");
}

void dnsAnswers(Corpus& corpus) {
    using velmora::test::dnsAnswer;
    // With two addresses, the check in fuzz/dns_answer.cpp requires a message of at least 2 * 15 =
    // 30 bytes. The two seeds after it carry no address.
    corpus.add("dns_answer", dnsAnswer("cdn.example.org", {"192.0.2.1", "192.0.2.2"}));
    corpus.add("dns_answer", dnsAnswer("a.b", {}));
    corpus.add("dns_answer", dnsAnswer("cdn.example.org", {}, 3));
}

void folderIndexes(Corpus& corpus) {
    // Mixes links that folder_index may keep with ones it must not: the sort link has a query, ../
    // leads upwards and the last is on another host. The others vary the quoting, the case of the
    // attribute, the escapes and the way sizes are written.
    corpus.add("folder_index",
               "<html><head><title>Index of /pub/files</title></head><body><pre>"
               "<a href=\"?C=N;O=D\">Name</a>\n<a href=\"../\">../</a>\n"
               "<a href=\"sub%20dir/\">sub dir/</a>  01-Jan-2024 10:00  -\n"
               "<a HREF='a.bin'>a.bin</a>  01-Jan-2024 10:00  12345\n"
               "<a href=\"b&amp;c.txt\">b</a> 1.2K\n<a href=plain.bin>p</a>\n"
               "<a href=\"http://other.test/pub/files/x\">x</a></pre></body></html>");
    // The second link is an absolute path, yet still a direct child of the page address that the
    // target uses.
    corpus.add("folder_index",
               "<title>Directory listing for /</title><ul><li><a href=\"a%20b.iso\">a</a></li>"
               "<li><a href=\"/pub/files/d/\">d/</a></li></ul>");
}

// One server with its name, one by host name; and a control answer with nested tags.
void ed2kLists(Corpus& corpus) {
    using namespace std::string_literals;
    // The s suffix keeps the zero bytes; built from a plain literal, the string would end at the
    // first one. Adjacent literals join into one, so the suffix also covers the line that lacks
    // it.
    corpus.add("ed2k_server_met",
               "\x0e\x02\0\0\0"s
               "\x0a\x01\x02\x03\x35\x12\x01\0\0\0\x02\x01\0\x01\x03\0One"s
               "\0\0\0\0\x92\x10\x02\0\0\0\x02\x01\0\x01\x01\0B"
               "\x02\x01\0\x85\x0b\0ed2k.test.a"s);
    corpus.add("ed2k_server_met",
               "\xe0\x01\0\0\0\x0a\0\0\x01\x35\x12\x01\0\0\0\x91\x01\x07\0\0\0"s);
    // The breaks between the literals are needed. Joined up, \x02 would take in the a after it,
    // and \0 followed by 01 would be read as the single octal escape \001.
    corpus.add("ec_packet",
               "\x1f\0\x01\x06\x01\x09\0\0\0\x19\0\x01\x06\x03\x06\0\0\0\x02"
               "a\0"
               "0123456789abcdef"s);
}

// ---- feeds ----------------------------------------------------------------------------------

void feeds(Corpus& corpus) {
    using velmora::test::atomFeedXml;
    using velmora::test::rssFeedXml;
    // Two ways of numbering an episode and a title without any number. The RSS and Atom seeds
    // share them, and the last RSS seed has no items.
    const std::vector<std::string> titles = {"Show S01E02 1080 WEB", "Show - 03 [720]", "other"};
    corpus.add("rss_feed", rssFeedXml("http://127.0.0.1/files/", titles));
    corpus.add("rss_feed", atomFeedXml("http://127.0.0.1/files/", titles));
    corpus.add("rss_feed", rssFeedXml("http://127.0.0.1/files/", {}));

    // The maker's signed feeds: payloads (the target signs them itself) and a document.
    const Json file{
        {"url", "https://downloads.example/p"}, {"size", 1234}, {"sha256", std::string(64, 'a')}};
    // A copy, so that the keys added here stay out of the component build, which starts from the
    // same three fields.
    Json package = file;
    package["kind"] = "tar.gz";
    package["arch"] = "x86_64";
    // Lists are wrapped in Json::array because a braced list made up only of pairs that start with
    // a string would become an object.
    const Json update{{"feed", "update"},
                      {"channel", "stable"},
                      {"releases", Json::array({{{"version", "0.4.8"},
                                                 {"published", "2026-03-01T10:00:00Z"},
                                                 {"packages", Json::array({package})}}})}};
    Json build = file;
    build["version"] = "2025.01.15";
    build["format"] = "tar.xz";
    build["program"] = "ffmpeg-7.1/ffmpeg";
    const Json components{{"feed", "components"},
                          {"tools", {{"yt-dlp", Json::array({build})}, {"ffmpeg", Json::array()}}}};
    corpus.add("signed_feed", update.dump());
    corpus.add("signed_feed", components.dump());
    // The payload is a string and not a nested object, so its exact bytes survive whatever happens
    // to the outer document. The signature has 86 + 2 = 88 characters, the Base64 length of 64
    // bytes.
    corpus.add("signed_feed",
               Json{{"payload", update.dump()}, {"signature", std::string(86, 'A') + "=="}}.dump());
}

}  // namespace

// ---- cloud answers and event streams ------------------------------------------------------

void cloudAnswers(Corpus& corpus) {
    // A record ends at a comma; neighbouring literals without one join into a single record. Some
    // numbers have a fraction where a whole one might be expected, such as a revision of 7.9.
    const char* const records[] = {
        R"({"id":"u1","email":"a@b","nickname":"n","status":"pending","createdAt":"c",)"
        R"("lastLoginAt":null,"originId":123456.0,"originIdChanged":true})",
        R"({"accessToken":"a","refreshToken":"r","user":{"id":"u","email":"e"},)"
        R"("device":{"id":"r","deviceId":"d","isOnline":true},"expiresIn":3600})",
        R"({"devices":[{"id":"r1","deviceId":"d1","name":"Desk","platform":"linux"}]})",
        R"({"revision":7.9,"resync":false,"items":[{"key":"a.b","value":{"x":[1]},)"
        R"("deleted":false,"version":3,"deviceId":"d","deviceName":null,"updatedAt":"t"}]})",
        R"({"id":"t1","status":"downloading","totalBytes":10,"progress":0.5,"saveDir":null})",
        R"({"revision":3,"resolvers":[{"url":"https://r","ecs":true}],)"
        R"("ecs_subnets":[{"region":"x","isp":null,"subnet":"1.2.3.0/24"}]})",
        R"({"available":false,"reason":"taken"})",
    };
    for (const char* record : records)
        corpus.add("cloud_records", record);
    // The lead byte is a string of its own because \x07 would otherwise swallow the d and a of
    // "data" as hex digits. The text mixes the three line endings that event streams allow: CR LF,
    // a lone CR and a lone LF.
    corpus.add("sse_lines", std::string("\x07") + "data: {\"revision\":3}\r\n: ping\rdata:{}\n\n");
    // Two data lines belong to one event here, and no blank line follows to finish it.
    corpus.add("sse_lines", std::string("\x01") + "event: x\ndata: [1]\r\ndata: \xe4\xb8\xad\n");
}

// ---- quick popup texts ----------------------------------------------------------------------

void popupTexts(Corpus& corpus) {
    using namespace velmora;
    // Every field shown is set before the dump. The url field holds two links separated by a
    // newline, and the site credentials are JSON kept as a string.
    QuickPopupPayload payload;
    payload.requestId = 1;
    payload.url = "https://example.com/a.zip\nhttps://example.com/b.zip";
    payload.fileName = "a.zip";
    payload.fileSize = 1 << 20;
    payload.tokens = VelmThemeTokens::defaultDark({}).toJson();
    payload.queues = {{"main", "Main", 0}, {"later", "Later", 8}};
    payload.devices = {{"dev-1", "Laptop", "linux", true}};
    payload.localDevices = {{"fp", "Box", "", false}};
    payload.siteAuthCredentials = R"({"example.com":{"user":"u","pass":"p"}})";
    corpus.add("popup_json", payload.toJsonString().toStdString());
    QuickPopupResult result;
    result.requestId = 1;
    result.form.urlText = "https://example.com/a.zip";
    result.form.segments = 16;
    result.form.extraHeaders.insert("X-A", "1");
    corpus.add("popup_json", result.toJsonString().toStdString());
    // Reuses the form filled in for the result above, so it has to come after those assignments.
    corpus.add("popup_json", encodePreviewRequest(result.form, 1, 1).toJsonString().toStdString());
    ManifestGroupSubmission group;
    group.sourceUrl = "https://example.com/dir/";
    group.items = {{"r", "a.bin", "sub/a.bin", 3}};
    corpus.add("popup_json", encodeGroupSubmit(1, 2, group).toJsonString().toStdString());
    bindings::ResolvePreviewResult manifest;
    manifest.name = "dir";
    manifest.items = {{"1", "a.bin", "sub/a.bin", 3, {{"v", "HD", 2}}}};
    corpus.add("popup_json", encodePreviewResult(manifest, 1, 2).toJsonString().toStdString());
    // Written by hand to carry what the encoded samples above do not: a fractional request id, a
    // negative seq, a null manifest and a device with nothing but its id.
    corpus.add(
        "popup_json",
        R"({"kind":"previewResult","requestId":3.9,"seq":-1,"data":{"manifest":null,"devices":[{"deviceId":"x"}]}})");
}

// ---- the local server -----------------------------------------------------------------------

void localServer(Corpus& corpus) {
    // The target feeds pieces of data[0] % 64 + 1 bytes, so 7 means 8 bytes at a time.
    // Content-Length 2 ends the first request right after {}, and the GET behind it must be read
    // as a second request from the same stream.
    corpus.add("http_request",
               std::string(1, '\x07') +
                   "POST /jsonrpc HTTP/1.1\r\nHost: 127.0.0.1:17800\r\nContent-Type: "
                   "application/json\r\nContent-Length: 2\r\n\r\n{}GET /api/v1/tasks?status="
                   "paused,error HTTP/1.0\r\nAuthorization: Bearer x\r\n\r\n");
    // 0x3f gives pieces of 64 bytes, so this 57-byte request arrives whole. Its lines end in a
    // bare LF.
    corpus.add("http_request", std::string(1, '\x3f') +
                                   "GET /a%20b HTTP/1.1\nHost: localhost:1\nConnection: close\n\n");
    const std::vector<std::string> calls = {
        R"({"jsonrpc":"2.0","id":1,"method":"aria2.addUri","params":["token:s3cret",["http://h/a"],{"dir":"/d","out":"x","split":"4","header":["A: b"]}]})",
        R"([{"jsonrpc":"2.0","id":"a","method":"aria2.tellStatus","params":["0000000000000001",["gid","status"]]},{"jsonrpc":"2.0","method":"aria2.pauseAll"}])",
        R"({"jsonrpc":"2.0","id":2,"method":"system.multicall","params":[[{"methodName":"aria2.tellWaiting","params":["token:s3cret",-1,5]},{"methodName":"aria2.getGlobalStat","params":[]}]]})",
        R"({"json-rpc":"2.0","id":0,"method":"aria2.changeGlobalOption","params":["token:s3cret",{"max-overall-download-limit":"1M"}]})",
        R"({"jsonrpc":"2.0","id":3,"method":"system.listMethods"})",
    };
    // Each call runs with a secret set (lead byte 1) and without one (0). With it set, the calls
    // that lack the token exercise the target's check that nothing was changed.
    for (const std::string& c : calls) {
        corpus.add("jsonrpc_dispatch", std::string(1, '\1') + c);
        corpus.add("jsonrpc_dispatch", std::string(1, '\0') + c);
    }
}

int main(int argc, char** argv) {
    if (argc < 3) {
        std::cerr << "usage: make_corpus <output folder> <source folder> [7zz]\n";
        return 2;
    }
    // No folder is made yet; add creates each target's folder with its first seed.
    Corpus corpus(argv[1]);
    engineMessages(corpus);
    nativeMessaging(corpus);
    zipArchives(corpus, argc > 3 ? argv[3] : "");
    tarArchives(corpus);
    // Gives the deflate64 target a seed even when 7-Zip is absent and no archive uses that method.
    corpus.add("deflate64", velmora::updater::testing::deflate64Stream().compressed);
    themeFiles(corpus);
    translationFiles(corpus, argv[2]);
    preferenceFiles(corpus);
    hlsPlaylists(corpus);
    dnsAnswers(corpus);
    folderIndexes(corpus);
    ed2kLists(corpus);
    feeds(corpus);
    cloudAnswers(corpus);
    popupTexts(corpus);
    localServer(corpus);
    return 0;
}
