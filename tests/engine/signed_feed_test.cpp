// The reader of the maker's signed feeds and the version order it relies on: what a feed must
// hold to be believed, and which of two versions is newer.
#include "update/signed_feed.h"
#include "feed_signer.h"
#include "system/process.h"
#include "update/versions.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace velmora::test {
namespace {

using Json = nlohmann::ordered_json;

// Checks each pair in both directions, so a comparison that gives the same sign whichever way
// round it is asked fails.
TEST(VersionOrder, NumbersPreReleasesAndDates) {
    const struct {
        // The pairs pick cases where plain text order goes wrong: "0.4.10" sorts before "0.4.9" as
        // text, yet 10 is above 9 as a number, and beta.10 is above beta.2 for the same reason. A
        // pre-release comes before its release, and rc.1 beats beta.9 because the word is compared
        // before the number.
        const char* older;
        const char* newer;
    } pairs[] = {
        {"0.4.7", "0.4.8"},
        {"0.4.9", "0.4.10"},
        {"0.4", "0.4.1"},
        {"0.5.0-beta.2", "0.5.0"},
        {"0.5.0-beta.2", "0.5.0-beta.10"},
        {"0.5.0-beta.9", "0.5.0-rc.1"},
        {"0.5.0-beta", "0.5.0-beta.1"},
        {"2024.12.31", "2025.01.05"},
        {"v0.4.7", "0.4.8"},
    };
    for (const auto& p : pairs) {
        SCOPED_TRACE(std::string(p.older) + " < " + p.newer);
        EXPECT_LT(engine::compareVersions(p.older, p.newer), 0);
        EXPECT_GT(engine::compareVersions(p.newer, p.older), 0);
    }
    // A missing part counts as zero and build metadata after the plus sign carries no weight, so
    // both comparisons give exactly 0.
    EXPECT_EQ(engine::compareVersions("0.4.7", "0.4.7.0"), 0);
    EXPECT_EQ(engine::compareVersions("0.4.7+build.5", "0.4.7"), 0);
    EXPECT_TRUE(engine::isVersionText("2025.01.15"));
    // Text holding a slash or a space is no version, though digits and dots appear in it.
    EXPECT_FALSE(engine::isVersionText("../1"));
    EXPECT_FALSE(engine::isVersionText("1.0 beta"));
}

// Wraps one package in a release with fixed version and date, so a test varies the package alone.
Json release(Json package) {
    return {
        {"version", "0.4.8"}, {"published", "2026-03-01"}, {"packages", Json::array({package})}};
}

TEST(UpdateFeedReader, AWellFormedFeedIsReadAndMalformedEntriesFailIt) {
    // The digest is given in upper case on purpose; the reader is expected to hand it back in
    // lower case.
    const Json good{{"kind", "tar.gz"},
                    {"arch", "x86_64"},
                    {"url", "https://downloads.example/velmora-0.4.8.tar.gz"},
                    {"size", 1234},
                    {"sha256", std::string(64, 'A')}};
    std::string error;
    const auto feed = engine::parseUpdateFeed(
        Json{{"feed", "update"}, {"channel", "stable"}, {"releases", Json::array({release(good)})}}
            .dump(),
        &error);
    // Stops here on failure, since the lines below dereference the feed and index into its lists.
    ASSERT_TRUE(feed) << error;
    EXPECT_EQ(feed->channel, "stable");
    ASSERT_EQ(feed->releases.size(), 1u);
    EXPECT_EQ(feed->releases[0].packages[0].file.sha256, std::string(64, 'a'));

    // Each row spoils one member of the good package, so the refusal can come from that member
    // alone. The last column is a fragment of the expected message, which leaves the rest of its
    // wording free.
    const struct {
        const char* member;
        Json value;
        const char* error;
    } broken[] = {
        {"url", "http://downloads.example/v.tar.gz", "https"},
        {"url", "https://user:pw@downloads.example/v.tar.gz", "https"},
        {"size", -1, "out of range"},
        {"size", "1234", "whole number"},
        {"sha256", "abc", "64 hexadecimal"},
        {"kind", "exe", "tar.gz, zip or deb"},
        {"arch", "x86 64", "machine name"},
    };
    for (const auto& b : broken) {
        SCOPED_TRACE(b.member);
        // A fresh copy each time keeps one row's damage out of the next.
        Json package = good;
        package[b.member] = b.value;
        error.clear();
        EXPECT_FALSE(engine::parseUpdateFeed(Json{{"feed", "update"},
                                                  {"channel", "stable"},
                                                  {"releases", Json::array({release(package)})}}
                                                 .dump(),
                                             &error));
        EXPECT_NE(error.find(b.error), std::string::npos) << error;
        // The message must also say where the entry sits, counted from one: index 0 of both lists
        // reads as "release 1, package 1".
        EXPECT_NE(error.find("release 1, package 1"), std::string::npos) << error;
    }
}

TEST(SignedFeedReader, OnlyTheMakersSignatureOverTheExactPayloadIsBelieved) {
    const FeedSigner maker;
    // The key takes the same text form a user would configure, so decoding is exercised along with
    // verifying.
    const auto key = engine::decodePublicKey(maker.publicKey());
    ASSERT_TRUE(key);
    const std::string payload = R"({"feed":"components","tools":{}})";
    const std::string signature = maker.signature(payload);
    std::string error;
    EXPECT_EQ(engine::verifiedPayload(Json{{"payload", payload}, {"signature", signature}}.dump(),
                                      *key, &error),
              payload)
        << error;

    // In the first row, replacing the byte at index 2 turns "feed" into "geed". The payload is
    // still valid JSON, so the signature is what refuses it. "AAAA" is valid base64 but decodes to
    // three bytes, far short of a 64-byte signature, and the last row is one byte over the limit.
    const struct {
        const char* name;
        std::string document;
        const char* error;
    } refused[] = {
        {"one byte changed",
         Json{{"payload", std::string(payload).replace(2, 1, "g")}, {"signature", signature}}
             .dump(),
         "does not match"},
        {"unsigned", Json{{"payload", payload}}.dump(), "not signed"},
        {"short signature", Json{{"payload", payload}, {"signature", "AAAA"}}.dump(),
         "Ed25519 signature"},
        {"not JSON", "payload=" + payload, "not a JSON object"},
        {"too large", std::string(engine::kMaxFeedBytes + 1, ' '), "larger than 1 MiB"},
    };
    for (const auto& r : refused) {
        SCOPED_TRACE(r.name);
        error.clear();
        EXPECT_FALSE(engine::verifiedPayload(r.document, *key, &error));
        EXPECT_NE(error.find(r.error), std::string::npos) << error;
    }
    EXPECT_FALSE(engine::decodePublicKey("not base64!"));
    // Valid base64 of the wrong length: three bytes where an Ed25519 key has 32.
    EXPECT_FALSE(engine::decodePublicKey("AAAA"));
}

// The maker's recipe in the README: a key and a signature made by the openssl tool.
TEST(SignedFeedReader, AFeedSignedWithTheOpensslToolIsBelieved) {
    const auto openssl = engine::findExecutable("openssl");
    if (!openssl)
        GTEST_SKIP() << "the openssl tool is not installed (scripts/setup installs it)";
    QTemporaryDir dir;
    const std::string key = (dir.path() + "/maker.pem").toStdString();
    const std::string payloadFile = (dir.path() + "/payload.json").toStdString();
    // The closing newline is part of what is signed, so it must come back unchanged from
    // verifiedPayload.
    const std::string payload = "{\"feed\":\"components\",\"tools\":{}}\n";
    QFile file(QString::fromStdString(payloadFile));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(payload.data(), qint64(payload.size()));
    // Closing flushes the bytes to disk before openssl reads the file.
    file.close();
    ASSERT_EQ(
        engine::runProgram({*openssl, "genpkey", "-algorithm", "ed25519", "-out", key}).exitCode,
        0);
    const auto der =
        engine::runProgram({*openssl, "pkey", "-in", key, "-pubout", "-outform", "DER"});
    // With -rawin the tool takes the message itself, not a digest made beforehand.
    const auto signature = engine::runProgram(
        {*openssl, "pkeyutl", "-sign", "-inkey", key, "-rawin", "-in", payloadFile});
    // Both exit codes are checked before the output is cut, because size() - 32 would wrap round
    // on an empty output.
    ASSERT_EQ(der.exitCode, 0);
    ASSERT_EQ(signature.exitCode, 0);
    // The DER form is a fixed header followed by the raw key, so its last 32 bytes are the key.
    const std::string publicKey =
        QByteArray::fromStdString(der.output.substr(der.output.size() - 32))
            .toBase64()
            .toStdString();
    // The added newline checks that a key pasted or read with a line end still decodes.
    const auto decoded = engine::decodePublicKey(publicKey + "\n");
    ASSERT_TRUE(decoded);
    const std::string document =
        Json{{"payload", payload},
             {"signature", QByteArray::fromStdString(signature.output).toBase64().toStdString()}}
            .dump();
    std::string error;
    EXPECT_EQ(engine::verifiedPayload(document, *decoded, &error), payload) << error;
}

}  // namespace
}  // namespace velmora::test
