/*
 * Turns the text of a signed feed into checked structs or an error text. A caller goes in two
 * steps: verifiedPayload unwraps the document and checks its Ed25519 signature with a key from
 * decodePublicKey, then parseUpdateFeed or parseComponentFeed reads the returned text; the parsers
 * check no signature themselves. The read functions share one convention: they return false after
 * storing a message that starts with the entry's place, such as "release 2, package 1", and the
 * first failure ends the parse. No state is kept between calls.
 */
#include "update/signed_feed.h"

#include "http/remote_url.h"
#include "update/versions.h"

#include <QByteArray>
#include <QUrl>

#include <openssl/evp.h>
#include <nlohmann/json.hpp>

#include <sys/utsname.h>

#include <algorithm>
#include <cctype>
#include <memory>

namespace velmora::engine {

namespace {

using Json = nlohmann::json;

constexpr size_t kMaxEntries = 1000;

// Decodes strictly: without AbortOnBase64DecodingErrors Qt skips characters outside the alphabet,
// and a damaged text could still yield bytes. An empty text decodes to zero bytes, so callers
// check the length.
std::optional<QByteArray> fromBase64(std::string_view text) {
    const auto decoded = QByteArray::fromBase64Encoding(
        QByteArray(text.data(), qsizetype(text.size())), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return std::nullopt;
    return *decoded;
}

// True only for a valid signature over exactly these bytes. A key of the wrong length makes
// EVP_PKEY_new_raw_public_key return null, which ends here as false.
bool ed25519Verify(std::string_view publicKey, const QByteArray& signature,
                   std::string_view message) {
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr,
                                    reinterpret_cast<const unsigned char*>(publicKey.data()),
                                    publicKey.size()),
        EVP_PKEY_free);
    if (!key)
        return false;
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    // The digest argument stays null because Ed25519 does its own hashing, and OpenSSL offers it
    // through the one-shot EVP_DigestVerify, not through update calls.
    if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1)
        return false;
    // A mismatch gives 0 and other errors can give a negative number, so the result is compared
    // with 1; a plain truth test would accept the negatives.
    return EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.data()),
                            size_t(signature.size()),
                            reinterpret_cast<const unsigned char*>(message.data()),
                            message.size()) == 1;
}

// Returns false so that a reader can store its message and leave in one statement; a null `error`
// drops the text.
bool fail(std::string* error, std::string text) {
    if (error)
        *error = std::move(text);
    return false;
}

// A text member; `required` ones must be present and non-empty.
bool readText(const Json& object, const char* key, bool required, std::string* out,
              const std::string& where, std::string* error) {
    const auto it = object.find(key);
    // JSON null counts as absent. An optional member then comes back as "" with success, while a
    // value of another type, say 5, fails even when optional.
    if (it == object.end() || it->is_null()) {
        out->clear();
        return !required || fail(error, where + ": \"" + key + "\" is missing");
    }
    if (!it->is_string())
        return fail(error, where + ": \"" + key + "\" is not a text");
    *out = it->get<std::string>();
    if (required && out->empty())
        return fail(error, where + ": \"" + key + "\" is empty");
    return true;
}

// The empty text passes, since all_of over nothing is true; readArch relies on this for "any
// machine". "x86_64" passes, "X86-64" fails on the capital and the hyphen.
bool isArchToken(const std::string& arch) {
    return arch.size() <= 32 && std::all_of(arch.begin(), arch.end(), [](unsigned char c) {
               return std::islower(c) || std::isdigit(c) || c == '_';
           });
}

bool readArch(const Json& entry, std::string* arch, const std::string& where, std::string* error) {
    if (!readText(entry, "arch", false, arch, where, error))
        return false;
    // "any" and a missing member both become "", the one form archMatches accepts on every
    // machine.
    if (*arch == "any")
        arch->clear();
    return isArchToken(*arch) || fail(error, where + ": \"arch\" is not a machine name");
}

bool readFile(const Json& entry, FeedFile* file, const std::string& where, std::string* error) {
    if (!readText(entry, "url", true, &file->url, where, error))
        return false;
    if (!isHttpsOrLoopbackUrl(QUrl(QString::fromStdString(file->url), QUrl::StrictMode)))
        return fail(error, where + ": the address must use https (or http to this computer)");
    const auto size = entry.find("size");
    if (size == entry.end() || !size->is_number_integer())
        return fail(error, where + ": \"size\" is not a whole number");
    // A whole number above the int64_t range turns negative here, for example 18446744073709551615
    // becomes -1, and the range check below then refuses it.
    file->size = size->get<int64_t>();
    if (file->size <= 0 || file->size > kMaxPackageBytes)
        return fail(error, where + ": \"size\" is out of range");
    if (!readText(entry, "sha256", true, &file->sha256, where, error))
        return false;
    // Lower case first, so that a digest written in capitals compares equal to one computed in
    // lower-case hex.
    std::transform(file->sha256.begin(), file->sha256.end(), file->sha256.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    const bool hex = file->sha256.size() == 64 &&
                     std::all_of(file->sha256.begin(), file->sha256.end(),
                                 [](unsigned char c) { return std::isxdigit(c) != 0; });
    return hex || fail(error, where + ": \"sha256\" is not 64 hexadecimal digits");
}

bool readVersion(const Json& entry, std::string* version, const std::string& where,
                 std::string* error) {
    if (!readText(entry, "version", true, version, where, error))
        return false;
    return isVersionText(*version) || fail(error, where + ": \"version\" is not a version");
}

// "a/b/c": relative, no empty, "." or ".." parts, no control characters or backslashes.
bool isPlainRelativePath(const std::string& path) {
    if (path.empty() || path.size() > 255 || path.front() == '/')
        return false;
    // Walks the parts between slashes. "bin/ffmpeg" gives "bin" and "ffmpeg" and passes; "bin/"
    // ends in an empty part and "a//b" has one in the middle, so both are refused.
    size_t start = 0;
    for (;;) {
        const size_t slash = path.find('/', start);
        const std::string part =
            path.substr(start, slash == std::string::npos ? slash : slash - start);
        if (part.empty() || part == "." || part == "..")
            return false;
        if (slash == std::string::npos)
            break;
        start = slash + 1;
    }
    return std::none_of(path.begin(), path.end(),
                        [](unsigned char c) { return c < 0x20 || c == 0x7f || c == '\\'; });
}

// The payload as an object whose "feed" is `kind`.
std::optional<Json> payloadObject(std::string_view payload, const char* kind, std::string* error) {
    // With exceptions switched off a syntax error gives a discarded value, for which is_object()
    // is false, so broken text and a non-object end in the same message.
    Json json = Json::parse(payload.begin(), payload.end(), nullptr, false);
    if (!json.is_object()) {
        fail(error, "the feed's payload is not a JSON object");
        return std::nullopt;
    }
    const auto feed = json.find("feed");
    if (feed == json.end() || !feed->is_string() || feed->get<std::string>() != kind) {
        fail(error,
             std::string("the feed is not ") +
                 (std::string_view(kind) == "update" ? "an update feed" : "a component feed"));
        return std::nullopt;
    }
    return json;
}

// The returned pointer goes into `object`, which must outlive it. `where` is put directly before
// the quoted key, so it brings its own space or colon, as in "the feed's " or "release 2: ".
const Json* listMember(const Json& object, const char* key, const std::string& where,
                       std::string* error) {
    const auto it = object.find(key);
    if (it == object.end() || !it->is_array()) {
        fail(error, where + "\"" + key + "\" is not a list");
        return nullptr;
    }
    if (it->size() > kMaxEntries) {
        fail(error, where + "\"" + key + "\" has more than 1000 entries");
        return nullptr;
    }
    return &*it;
}

bool readBuilds(const Json& tools, const char* name, std::vector<ComponentBuild>* out,
                std::string* error) {
    // A tool that is missing or null is no error: `out` stays empty and the feed offers nothing
    // for it.
    const auto it = tools.find(name);
    if (it == tools.end() || it->is_null())
        return true;
    const Json* list = listMember(tools, name, "", error);
    if (!list)
        return false;
    static const char* const formats[] = {"file", "zip", "tar.gz", "tar.xz"};
    for (size_t i = 0; i < list->size(); ++i) {
        const Json& entry = (*list)[i];
        const std::string where = std::string(name) + " entry " + std::to_string(i + 1);
        if (!entry.is_object())
            return fail(error, where + " is not an object");
        ComponentBuild build;
        // On a failure `out` may already hold earlier entries; parseComponentFeed then returns
        // nothing, so they are never seen.
        if (!readVersion(entry, &build.version, where, error) ||
            !readArch(entry, &build.arch, where, error) ||
            !readText(entry, "format", false, &build.format, where, error) ||
            !readText(entry, "program", false, &build.program, where, error) ||
            !readFile(entry, &build.file, where, error))
            return false;
        if (build.format.empty())
            build.format = "file";
        if (std::none_of(std::begin(formats), std::end(formats),
                         [&](const char* f) { return build.format == f; }))
            return fail(error, where + ": \"format\" is not file, zip, tar.gz or tar.xz");
        if (!build.program.empty() && !isPlainRelativePath(build.program))
            return fail(error, where + ": \"program\" is not a path inside the archive");
        out->push_back(std::move(build));
    }
    return true;
}

}  // namespace

// Surrounding white space is cut first because the strict decoder would refuse, for example, a
// newline at the end of the key. 32 bytes take 44 characters of padded base64; any other decoded
// length yields nothing.
std::optional<std::string> decodePublicKey(std::string_view base64) {
    std::string_view text = base64;
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front())))
        text.remove_prefix(1);
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())))
        text.remove_suffix(1);
    const auto raw = fromBase64(text);
    if (!raw || raw->size() != 32)
        return std::nullopt;
    return raw->toStdString();
}

std::optional<std::string> verifiedPayload(std::string_view document, std::string_view publicKey,
                                           std::string* error) {
    if (document.size() > kMaxFeedBytes) {
        fail(error, "the feed is larger than 1 MiB");
        return std::nullopt;
    }
    const Json json = Json::parse(document.begin(), document.end(), nullptr, false);
    if (!json.is_object()) {
        fail(error, "the feed is not a JSON object");
        return std::nullopt;
    }
    const auto signature = json.find("signature");
    if (signature == json.end() || signature->is_null()) {
        fail(error, "the feed is not signed");
        return std::nullopt;
    }
    const auto payload = json.find("payload");
    if (payload == json.end() || !payload->is_string()) {
        fail(error, "the feed has no payload");
        return std::nullopt;
    }
    // get_ref throws when the value is not a string, hence the is_string() test in front; a wrong
    // type and bad base64 both reach the length check as nullopt.
    const auto raw = signature->is_string() ? fromBase64(signature->get_ref<const std::string&>())
                                            : std::nullopt;
    if (!raw || raw->size() != 64) {
        fail(error, "the feed's signature is not an Ed25519 signature in base64");
        return std::nullopt;
    }
    // The signature covers the payload string after JSON unescaping, and that same string is
    // returned. The parsers therefore see exactly the bytes that were checked, however the outer
    // document is spaced or escaped.
    const std::string& text = payload->get_ref<const std::string&>();
    if (publicKey.size() != 32 || !ed25519Verify(publicKey, *raw, text)) {
        fail(error, "the feed's signature does not match the maker's key");
        return std::nullopt;
    }
    return text;
}

std::optional<UpdateFeed> parseUpdateFeed(std::string_view payload, std::string* error) {
    const auto json = payloadObject(payload, "update", error);
    if (!json)
        return std::nullopt;
    UpdateFeed feed;
    // The channel is only read here, not compared with a wanted one.
    if (!readText(*json, "channel", true, &feed.channel, "the feed", error))
        return std::nullopt;
    const Json* releases = listMember(*json, "releases", "the feed's ", error);
    if (!releases)
        return std::nullopt;
    static const char* const kinds[] = {"tar.gz", "zip", "deb"};
    for (size_t i = 0; i < releases->size(); ++i) {
        const Json& entry = (*releases)[i];
        const std::string where = "release " + std::to_string(i + 1);
        if (!entry.is_object()) {
            fail(error, where + " is not an object");
            return std::nullopt;
        }
        UpdateRelease release;
        if (!readVersion(entry, &release.version, where, error) ||
            !readText(entry, "published", false, &release.published, where, error) ||
            !readText(entry, "notes", false, &release.notes, where, error))
            return std::nullopt;
        const Json* packages = listMember(entry, "packages", where + ": ", error);
        if (!packages)
            return std::nullopt;
        for (size_t k = 0; k < packages->size(); ++k) {
            const Json& p = (*packages)[k];
            const std::string pwhere = where + ", package " + std::to_string(k + 1);
            if (!p.is_object()) {
                fail(error, pwhere + " is not an object");
                return std::nullopt;
            }
            UpdatePackage package;
            if (!readText(p, "kind", true, &package.kind, pwhere, error) ||
                !readArch(p, &package.arch, pwhere, error) ||
                !readFile(p, &package.file, pwhere, error))
                return std::nullopt;
            // An unknown kind refuses the whole feed, not just this package, so a new kind in a
            // feed shuts out each program that still has this list.
            if (std::none_of(std::begin(kinds), std::end(kinds),
                             [&](const char* k) { return package.kind == k; })) {
                fail(error, pwhere + ": \"kind\" is not tar.gz, zip or deb");
                return std::nullopt;
            }
            release.packages.push_back(std::move(package));
        }
        feed.releases.push_back(std::move(release));
    }
    return feed;
}

std::optional<ComponentFeed> parseComponentFeed(std::string_view payload, std::string* error) {
    const auto json = payloadObject(payload, "components", error);
    if (!json)
        return std::nullopt;
    const auto tools = json->find("tools");
    if (tools == json->end() || !tools->is_object()) {
        fail(error, "the feed's \"tools\" is not an object");
        return std::nullopt;
    }
    ComponentFeed feed;
    if (!readBuilds(*tools, "yt-dlp", &feed.ytdlp, error) ||
        !readBuilds(*tools, "ffmpeg", &feed.ffmpeg, error))
        return std::nullopt;
    return feed;
}

std::string machineArch() {
    utsname uts{};
    // If uname fails the name is "", and archMatches then accepts only entries that fit any
    // machine.
    if (::uname(&uts) != 0)
        return {};
    return uts.machine;
}

bool archMatches(const std::string& arch) {
    return arch.empty() || arch == machineArch();
}

}  // namespace velmora::engine
