/*
 * Reads HLS playlist text in one pass into either variants with their renditions or segments with
 * their keys and initialisation sections. parsePlaylist checks size and signature, then walks the
 * lines: tags store what they say, and the next link line turns it into a variant or a segment.
 * Links are resolved against the playlist's own URL and must end up as http or https. Segments
 * refer to keys and initialisation sections by index, with -1 for none. The first error ends the
 * parse with a message and no playlist.
 */
#include "hls/hls_playlist.h"

#include <curl/curl.h>

#include <charconv>
#include <cmath>
#include <memory>

namespace velmora::engine::hls {

namespace {

// A segment longer than a day is no stream anyone serves; it only makes estimates overflow.
constexpr double kMaxSegmentSeconds = 86400;

// The result is a view into the caller's text. "\r" is in the set because lines are split at "\n"
// alone, which leaves it at the end of CRLF lines.
std::string_view trim(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos)
        return {};
    const auto last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

std::optional<int64_t> parseWhole(std::string_view text) {
    text = trim(text);
    int64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The number must fill the whole text, so "12a" is refused, as are "-5" and a value too large
    // for 64 bits. Empty text has to be tested too, since it holds no digits.
    if (text.empty() || ec != std::errc() || end != text.data() + text.size() || value < 0)
        return std::nullopt;
    return value;
}

std::optional<double> parseSeconds(std::string_view text) {
    text = trim(text);
    double value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars also reads "inf" and "nan", hence the test for a finite value. A comparison with
    // the limits alone would let "nan" through, as both are false for it.
    if (text.empty() || ec != std::errc() || end != text.data() + text.size() ||
        !std::isfinite(value) || value < 0 || value > kMaxSegmentSeconds) {
        return std::nullopt;
    }
    return value;
}

// "<length>[@<offset>]"; the offset is nothing when absent.
std::optional<std::pair<int64_t, std::optional<int64_t>>> parseRange(std::string_view text) {
    const auto at = text.find('@');
    // Without "@" the position is npos and substr takes the whole text as the length.
    const auto length = parseWhole(text.substr(0, at));
    if (!length)
        return std::nullopt;
    if (at == std::string_view::npos)
        return std::make_pair(*length, std::optional<int64_t>());
    const auto offset = parseWhole(text.substr(at + 1));
    // Keeps offset plus length within 64 bits, so the end of an explicit range can be computed
    // without overflow. "1000@2000" gives length 1000 and offset 2000.
    if (!offset || *offset > INT64_MAX - *length)
        return std::nullopt;
    return std::make_pair(*length, std::optional<int64_t>(*offset));
}

std::optional<std::array<uint8_t, 16>> parseIv(std::string_view text) {
    if (text.size() < 3 || text[0] != '0' || (text[1] != 'x' && text[1] != 'X'))
        return std::nullopt;
    const std::string_view hex = text.substr(2);
    // 32 hex digits fill the 16 bytes exactly; more would index below the start of the array.
    if (hex.size() > 32)
        return std::nullopt;
    std::array<uint8_t, 16> iv{};
    // Right-aligned: fewer digits mean leading zeros.
    size_t bit = 0;
    // Walks from the last digit, four bits at a time. For "0x1A", "A" lands in the low half of
    // iv[15] and "1", at bit 4, in its high half, which makes 0x1A.
    for (auto it = hex.rbegin(); it != hex.rend(); ++it, bit += 4) {
        const char c = *it;
        int v = 0;
        if (c >= '0' && c <= '9')
            v = c - '0';
        else if (c >= 'a' && c <= 'f')
            v = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            v = c - 'A' + 10;
        else
            return std::nullopt;
        iv[15 - bit / 8] |= static_cast<uint8_t>(v << (bit % 8));
    }
    return iv;
}

// "1280x720" -> width and height.
std::optional<std::pair<int64_t, int64_t>> parseResolution(std::string_view text) {
    const auto x = text.find_first_of("xX");
    if (x == std::string_view::npos)
        return std::nullopt;
    const auto w = parseWhole(text.substr(0, x));
    const auto h = parseWhole(text.substr(x + 1));
    if (!w || !h)
        return std::nullopt;
    return std::make_pair(*w, *h);
}

// Frees the handle on each early return of resolveUrl. curl_url() may give null, which resolveUrl
// checks. Strings taken from the handle are not covered and need curl_free.
struct CurlUrl {
    CURLU* handle = curl_url();
    ~CurlUrl() { curl_url_cleanup(handle); }
};

std::string lower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

ParseResult failure(std::string error) {
    return ParseResult{std::nullopt, std::move(error)};
}

std::string lineNote(size_t line) {
    return " (line " + std::to_string(line) + ")";
}

}  // namespace

// Returns indexes into `renditions`, in playlist order. An empty group id matches nothing, so a
// variant that names no group gets no renditions. Entries without a link are left out, as there is
// nothing separate to fetch for them.
std::vector<size_t> MasterPlaylist::group(Rendition::Type type, const std::string& groupId) const {
    std::vector<size_t> out;
    if (groupId.empty())
        return out;
    for (size_t i = 0; i < renditions.size(); ++i) {
        const Rendition& r = renditions[i];
        if (r.type == type && r.groupId == groupId && !r.uri.empty())
            out.push_back(i);
    }
    return out;
}

double MediaPlaylist::totalDuration() const {
    double sum = 0;
    for (const MediaSegment& s : segments)
        sum += s.duration;
    return sum;
}

// Reads a list such as BANDWIDTH=1280000,CODECS="a,b" into names and values. Quotes are taken off,
// and a comma inside them belongs to the value, so CODECS becomes a,b. Empty text gives an empty
// map, not a failure; of two equal names the later one wins.
std::optional<std::map<std::string, std::string>> parseAttributes(std::string_view text) {
    std::map<std::string, std::string> out;
    size_t i = 0;
    const size_t n = text.size();
    while (i < n) {
        while (i < n && (text[i] == ' ' || text[i] == '\t'))
            ++i;
        if (i >= n)
            break;
        const size_t eq = text.find('=', i);
        if (eq == std::string_view::npos)
            return std::nullopt;
        const std::string name(trim(text.substr(i, eq - i)));
        // A comma in the name means that an item without "=" came before: "A,B=1" would give the
        // name "A,B".
        if (name.empty() || name.find(',') != std::string::npos)
            return std::nullopt;
        i = eq + 1;
        std::string value;
        if (i < n && text[i] == '"') {
            const size_t close = text.find('"', i + 1);
            if (close == std::string_view::npos)
                return std::nullopt;
            value = std::string(text.substr(i + 1, close - i - 1));
            i = close + 1;
            while (i < n && (text[i] == ' ' || text[i] == '\t'))
                ++i;
            // After a closing quote only blanks and then a comma or the end may follow.
            if (i < n && text[i] != ',')
                return std::nullopt;
        } else {
            const size_t comma = text.find(',', i);
            const size_t end = comma == std::string_view::npos ? n : comma;
            value = std::string(trim(text.substr(i, end - i)));
            i = end;
        }
        out[name] = std::move(value);
        // A comma at the very end is accepted, because the loop then finds no further item.
        if (i < n && text[i] == ',')
            ++i;
    }
    return out;
}

std::optional<std::string> resolveUrl(const std::string& base, const std::string& reference) {
    // A NUL would cut the reference short at c_str() below. The set is given with its length of 3
    // because it begins with a NUL itself.
    if (reference.empty() || reference.size() > 8192 ||
        reference.find_first_of(std::string_view("\0\r\n", 3)) != std::string::npos) {
        return std::nullopt;
    }
    CurlUrl url;
    if (!url.handle || curl_url_set(url.handle, CURLUPART_URL, base.c_str(), 0) != CURLUE_OK)
        return std::nullopt;
    // A relative reference is resolved against the URL already set; an absolute one replaces it.
    if (curl_url_set(url.handle, CURLUPART_URL, reference.c_str(),
                     CURLU_NON_SUPPORT_SCHEME | CURLU_URLENCODE) != CURLUE_OK) {
        return std::nullopt;
    }
    char* scheme = nullptr;
    // The scheme is read after resolving, so a relative reference is judged by that of the base.
    // The flag above lets unknown schemes through the setter, and the comparison below refuses
    // them.
    if (curl_url_get(url.handle, CURLUPART_SCHEME, &scheme, 0) != CURLUE_OK)
        return std::nullopt;
    const std::string s = lower(scheme);
    curl_free(scheme);
    if (s != "http" && s != "https")
        return std::nullopt;
    char* full = nullptr;
    if (curl_url_get(url.handle, CURLUPART_URL, &full, 0) != CURLUE_OK)
        return std::nullopt;
    std::string result(full);
    curl_free(full);
    return result;
}

// Only a prefix test, after an optional byte-order mark and blanks. parsePlaylist relies on it
// when it skips the first line that is not blank.
bool looksLikePlaylist(std::string_view text) {
    if (text.substr(0, 3) == "\xEF\xBB\xBF")
        text.remove_prefix(3);
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t' || text.front() == '\r' ||
                             text.front() == '\n')) {
        text.remove_prefix(1);
    }
    return text.substr(0, 7) == "#EXTM3U";
}

// Writes the number big-endian into the last eight bytes; the first eight stay zero. 258, which is
// 0x0102, gives iv[14] = 1 and iv[15] = 2.
std::array<uint8_t, 16> sequenceIv(int64_t sequence) {
    std::array<uint8_t, 16> iv{};
    auto value = static_cast<uint64_t>(sequence);
    for (int i = 15; i >= 8; --i) {
        iv[static_cast<size_t>(i)] = static_cast<uint8_t>(value & 0xff);
        value >>= 8;
    }
    return iv;
}

// Tags leave two kinds of state behind. Duration, byte range, discontinuity and variant attributes
// apply to the next link and are cleared once it is used; key, initialisation section and sequence
// number stay in force across links. A playlist may hold variants or segments, not both.
ParseResult parsePlaylist(std::string_view text, const std::string& baseUrl) {
    if (text.size() > kMaxPlaylistBytes)
        return failure("The playlist is larger than 8 MiB");
    if (!looksLikePlaylist(text))
        return failure("This is not an HLS playlist");

    Playlist playlist;
    MediaPlaylist& media = playlist.mediaPlaylist;
    bool sawMaster = false;
    bool sawMedia = false;

    // What the tags before a link say about it.
    std::optional<Variant> pendingVariant;
    // (Plain values with flags: GCC sees optionals in this loop as maybe unset.)
    bool haveDuration = false;
    // Means something only while haveDuration is set; the same goes for the range values and
    // haveRange.
    double pendingDuration = 0;
    bool haveRange = false;
    int64_t rangeLength = 0;
    int64_t rangeOffset = -1;  // -1: continues the previous range
    bool pendingDiscontinuity = false;
    int currentKey = -1;
    int currentInit = -1;
    int64_t sequence = 0;
    // Where the next range of a link without an explicit offset starts.
    std::string lastRangeUri;
    // Exclusive end of the previous segment's range in lastRangeUri; -1 when that segment had
    // none.
    int64_t lastRangeEnd = -1;

    size_t lineNo = 0;
    size_t pos = 0;
    bool first = true;
    while (pos <= text.size()) {
        const size_t nl = text.find('\n', pos);
        const std::string_view raw =
            text.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
        // One past the size ends the loop. The condition uses <= so that text ending in a line
        // break just yields one more empty line, which is skipped.
        pos = nl == std::string_view::npos ? text.size() + 1 : nl + 1;
        ++lineNo;
        std::string_view line = trim(raw);
        // `first` stays set across blank lines, so a byte-order mark alone on its line is passed
        // over just as looksLikePlaylist does.
        if (first && line.substr(0, 3) == "\xEF\xBB\xBF")
            line = trim(line.substr(3));
        if (line.empty())
            continue;
        if (first) {
            first = false;
            continue;  // "#EXTM3U", checked above
        }
        const std::string where = lineNote(lineNo);

        if (line[0] == '#') {
            // Split at the first colon, since values may hold more of them. The tag is compared
            // whole, which keeps "#EXT-X-MEDIA" apart from "#EXT-X-MEDIA-SEQUENCE".
            const size_t colon = line.find(':');
            const std::string_view tag = line.substr(0, colon);
            const std::string_view value =
                colon == std::string_view::npos ? std::string_view() : line.substr(colon + 1);
            if (tag == "#EXT-X-STREAM-INF") {
                sawMaster = true;
                const auto attrs = parseAttributes(value);
                if (!attrs)
                    return failure("Unreadable stream attributes" + where);
                Variant v;
                // A missing or unreadable number counts as 0 and does not fail the playlist.
                auto number = [&](const char* name) -> int64_t {
                    const auto it = attrs->find(name);
                    if (it == attrs->end())
                        return 0;
                    return parseWhole(it->second).value_or(0);
                };
                v.bandwidth = number("BANDWIDTH");
                v.averageBandwidth = number("AVERAGE-BANDWIDTH");
                if (const auto it = attrs->find("RESOLUTION"); it != attrs->end()) {
                    if (const auto r = parseResolution(it->second)) {
                        v.width = r->first;
                        v.height = r->second;
                    }
                }
                if (const auto it = attrs->find("CODECS"); it != attrs->end())
                    v.codecs = it->second;
                if (const auto it = attrs->find("AUDIO"); it != attrs->end())
                    v.audioGroup = it->second;
                if (const auto it = attrs->find("SUBTITLES"); it != attrs->end())
                    v.subtitleGroup = it->second;
                // Waits for the link line. A second tag before that link replaces the first.
                pendingVariant = std::move(v);
            } else if (tag == "#EXT-X-MEDIA") {
                sawMaster = true;
                const auto attrs = parseAttributes(value);
                if (!attrs || !attrs->count("TYPE") || !attrs->count("GROUP-ID"))
                    return failure("Unreadable rendition" + where);
                Rendition r;
                const std::string& type = attrs->at("TYPE");
                r.type = type == "AUDIO"       ? Rendition::Type::Audio
                         : type == "SUBTITLES" ? Rendition::Type::Subtitles
                                               : Rendition::Type::Other;
                r.groupId = attrs->at("GROUP-ID");
                // These texts are cut to 200 bytes. The group id above is kept whole because
                // group() compares it exactly.
                auto attr = [&](const char* name) {
                    const auto it = attrs->find(name);
                    return it == attrs->end() ? std::string() : it->second.substr(0, 200);
                };
                r.name = attr("NAME");
                r.language = attr("LANGUAGE");
                r.isDefault = attr("DEFAULT") == "YES";
                if (const auto uri = attrs->find("URI"); uri != attrs->end()) {
                    const auto resolved = resolveUrl(baseUrl, uri->second);
                    if (!resolved)
                        return failure("A rendition link that is not http(s)" + where);
                    r.uri = *resolved;
                }
                if (playlist.masterPlaylist.renditions.size() >= kMaxVariants)
                    return failure("The playlist has too many renditions");
                playlist.masterPlaylist.renditions.push_back(std::move(r));
            } else if (tag == "#EXTINF") {
                sawMedia = true;
                // The title after the comma is ignored: "9.009,Intro" gives 9.009.
                const auto duration = parseSeconds(value.substr(0, value.find(',')));
                if (!duration)
                    return failure("Unreadable segment duration" + where);
                pendingDuration = *duration;
                haveDuration = true;
            } else if (tag == "#EXT-X-BYTERANGE") {
                sawMedia = true;
                const auto range = parseRange(trim(value));
                if (!range)
                    return failure("Unreadable byte range" + where);
                haveRange = true;
                rangeLength = range->first;
                rangeOffset = range->second.value_or(-1);
            } else if (tag == "#EXT-X-KEY") {
                sawMedia = true;
                const auto attrs = parseAttributes(value);
                if (!attrs || !attrs->count("METHOD"))
                    return failure("Unreadable key" + where);
                Key key;
                key.methodName = attrs->at("METHOD");
                // Ends encryption for what follows. It is handled before the link is looked up,
                // because this method needs none.
                if (key.methodName == "NONE") {
                    currentKey = -1;
                    continue;
                }
                // An unknown method is no parse error: the key is kept with its name, so the
                // segments that use it can still be told apart from unencrypted ones.
                key.method = key.methodName == "AES-128"      ? Key::Method::Aes128
                             : key.methodName == "SAMPLE-AES" ? Key::Method::SampleAes
                                                              : Key::Method::Unsupported;
                const auto uri = attrs->find("URI");
                if (uri == attrs->end())
                    return failure("A key without a link" + where);
                const auto resolved = resolveUrl(baseUrl, uri->second);
                if (!resolved)
                    return failure("A key link that is not http(s)" + where);
                key.uri = *resolved;
                if (const auto iv = attrs->find("IV"); iv != attrs->end()) {
                    // A missing IV leaves the field empty, but one that is present and unreadable
                    // fails the playlist, so the two cases are not confused.
                    key.iv = parseIv(iv->second);
                    if (!key.iv)
                        return failure("Unreadable key IV" + where);
                }
                if (media.keys.size() >= kMaxSegments)
                    return failure("The playlist has too many keys");
                media.keys.push_back(std::move(key));
                // An index stays valid when the vector grows, which a pointer would not. Segments
                // carry it until the next key tag.
                currentKey = static_cast<int>(media.keys.size() - 1);
            } else if (tag == "#EXT-X-MAP") {
                sawMedia = true;
                const auto attrs = parseAttributes(value);
                if (!attrs || !attrs->count("URI"))
                    return failure("Unreadable initialisation section" + where);
                InitSection init;
                const auto resolved = resolveUrl(baseUrl, attrs->at("URI"));
                if (!resolved)
                    return failure("An initialisation link that is not http(s)" + where);
                init.uri = *resolved;
                if (const auto r = attrs->find("BYTERANGE"); r != attrs->end()) {
                    const auto range = parseRange(r->second);
                    if (!range)
                        return failure("Unreadable byte range" + where);
                    // Without an offset the section starts at 0; it does not continue an earlier
                    // range as a segment does.
                    init.range = ByteRange{range->first, range->second.value_or(0)};
                }
                init.key = currentKey;
                // A segment without an explicit IV can derive one from its sequence number. An
                // initialisation section has no such number, so AES-128 without an IV leaves
                // nothing to decrypt it with.
                if (init.key >= 0 && !media.keys[static_cast<size_t>(init.key)].iv &&
                    media.keys[static_cast<size_t>(init.key)].method == Key::Method::Aes128) {
                    return failure("An encrypted initialisation section needs an explicit IV" +
                                   where);
                }
                if (media.inits.size() >= kMaxSegments)
                    return failure("The playlist has too many initialisation sections");
                media.inits.push_back(std::move(init));
                // Earlier sections stay in the list because segments already read point to them.
                currentInit = static_cast<int>(media.inits.size() - 1);
            } else if (tag == "#EXT-X-MEDIA-SEQUENCE") {
                sawMedia = true;
                const auto n = parseWhole(value);
                if (!n)
                    return failure("Unreadable media sequence" + where);
                // Segments get their numbers as they are read, so a later start value would
                // contradict those given out. A value of 100 numbers them 100, 101, 102.
                if (!media.segments.empty())
                    return failure("The media sequence comes after the first segment" + where);
                sequence = *n;
                media.mediaSequence = *n;
            } else if (tag == "#EXT-X-TARGETDURATION") {
                sawMedia = true;
                const auto n = parseSeconds(value);
                if (!n)
                    return failure("Unreadable target duration" + where);
                media.targetDuration = *n;
            } else if (tag == "#EXT-X-ENDLIST") {
                sawMedia = true;
                media.ended = true;
            } else if (tag == "#EXT-X-PLAYLIST-TYPE") {
                sawMedia = true;
                // Video on demand does not grow, so it counts as ended even without an end tag.
                // Other types change nothing here.
                if (trim(value) == "VOD")
                    media.ended = true;
            } else if (tag == "#EXT-X-DISCONTINUITY") {
                sawMedia = true;
                pendingDiscontinuity = true;
            }
            // Other tags (and comments) change nothing this reader needs.
            continue;
        }

        // A link line.
        if (sawMaster && sawMedia)
            return failure("The playlist mixes variants and segments" + where);
        const auto resolved = resolveUrl(baseUrl, std::string(line));
        if (!resolved)
            return failure("A link that is not http(s)" + where);
        if (pendingVariant) {
            if (playlist.masterPlaylist.variants.size() >= kMaxVariants)
                return failure("The playlist has too many variants");
            pendingVariant->uri = *resolved;
            playlist.masterPlaylist.variants.push_back(std::move(*pendingVariant));
            // Moving from the value leaves the optional set; without the reset the next link would
            // be taken for a variant again.
            pendingVariant.reset();
            continue;
        }
        // Reached when a playlist with variants or renditions has a link that no stream tag
        // announced.
        if (sawMaster)
            return failure("A link without stream attributes" + where);
        if (!haveDuration)
            return failure("A segment without a duration" + where);
        if (media.segments.size() >= kMaxSegments)
            return failure("The playlist has more than 100000 segments");
        sawMedia = true;
        MediaSegment segment;
        segment.uri = *resolved;
        segment.duration = pendingDuration;
        if (haveRange) {
            int64_t offset = 0;
            // An explicit offset wins; otherwise the range goes on where the previous one of the
            // same link ended. "1000@0" followed by "500" covers bytes 0 to 999 and then 1000 to
            // 1499.
            if (rangeOffset >= 0) {
                offset = rangeOffset;
            } else if (lastRangeUri == segment.uri && lastRangeEnd >= 0) {
                offset = lastRangeEnd;
            } else {
                return failure("A byte range without an offset follows no range of its link" +
                               where);
            }
            // parseRange could check explicit offsets only; a continued one is first known here
            // and might overflow when the length is added.
            if (offset > INT64_MAX - rangeLength)
                return failure("Unreadable byte range" + where);
            segment.range = ByteRange{rangeLength, offset};
            lastRangeUri = segment.uri;
            lastRangeEnd = offset + rangeLength;
        } else {
            // A segment without a range breaks the chain, so a later range without an offset is
            // refused even for the same link.
            lastRangeUri.clear();
            lastRangeEnd = -1;
        }
        segment.key = currentKey;
        segment.init = currentInit;
        segment.sequence = sequence;
        // Checked before the increment, as overflow of a signed number is undefined. The last
        // possible number is therefore refused as well.
        if (sequence == INT64_MAX)
            return failure("The media sequence overflows");
        ++sequence;
        segment.discontinuity = pendingDiscontinuity;
        media.segments.push_back(std::move(segment));
        // Clearing the flags is enough, since the values behind them are set again before use.
        // Without this a link lacking its own duration would inherit the last one.
        haveDuration = false;
        haveRange = false;
        pendingDiscontinuity = false;
    }
    // Repeats the check made at link lines for tags that come after the last link, or for a
    // playlist without links.
    if (sawMaster && sawMedia)
        return failure("The playlist mixes variants and segments");
    // A playlist with neither kind of tag ends up here as a media playlist without segments, not
    // as an error.
    playlist.master = sawMaster;
    return ParseResult{std::move(playlist), {}};
}

}  // namespace velmora::engine::hls
