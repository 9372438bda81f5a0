/*
 * Feeds argument lists to parseStartupArgs() and checks how it sorts them into torrent file paths
 * and download links, dropping what is neither. A table of cases drives one parameterised test,
 * which also looks for a log line where a case names one. decodeFilePath(), which turns file URIs
 * into paths, has its own test that includes forms it must leave unchanged.
 */
#include "app/app_args.h"

#include "support/log_capture.h"

#include <gtest/gtest.h>

namespace velmora {
namespace {

struct ArgCase {
    // Becomes part of the test's name, so it must be unique and made of letters, digits and
    // underscores.
    const char* name;
    QStringList args;
    QStringList torrents;
    QList<ProtocolRequest> links;
    const char* logLine = nullptr;  // a line that must appear
};

class ParseArgs : public ::testing::TestWithParam<ArgCase> {};

TEST_P(ParseArgs, SplitsTorrentFilesAndLinks) {
    const ArgCase& c = GetParam();
    // The capture must exist before the parse, which does the logging.
    test::LogCapture log;
    const StartupArgs parsed = parseStartupArgs(c.args);
    EXPECT_EQ(parsed.torrentFiles, c.torrents);
    EXPECT_EQ(parsed.protocolRequests, c.links);
    if (c.logLine) {
        EXPECT_TRUE(log.contains(QString::fromUtf8(c.logLine))) << log.joined().toStdString();
    }
}

// Used with one blank in front, which is enough to have the whole link dropped.
const QString kMagnet = QStringLiteral("magnet:?xt=urn:btih:ABCDEF&dn=Big%20File");

INSTANTIATE_TEST_SUITE_P(
    Cases, ParseArgs,
    ::testing::Values(
        ArgCase{"file_uri_with_escaped_blank_and_capital_suffix",
                {QStringLiteral("file:///home/u/My%20Show.TORRENT")},
                {QStringLiteral("/home/u/My Show.TORRENT")},
                {}},
        ArgCase{"plain_path",
                {QStringLiteral("/tmp/a.torrent")},
                {QStringLiteral("/tmp/a.torrent")},
                {}},
        ArgCase{"options_are_neither",
                {QStringLiteral("--silentStart"), QStringLiteral("-x.torrent")},
                {},
                {}},
        ArgCase{"too_short",
                {QStringLiteral(".torrent"), QStringLiteral("torrent")},
                {QStringLiteral(".torrent")},
                {}},
        ArgCase{"upper_case_magnet_keeps_case",
                {QStringLiteral("MAGNET:?xt=urn:btih:ABC")},
                {},
                {{QString(), QStringLiteral("MAGNET:?xt=urn:btih:ABC")}}},
        ArgCase{"leading_blank_is_rejected", {QStringLiteral(" ") + kMagnet}, {}, {}},
        ArgCase{"ed2k",
                {QStringLiteral("ed2k://|file|a.bin|10|HASH|/")},
                {},
                {{QString(), QStringLiteral("ed2k://|file|a.bin|10|HASH|/")}}},
        ArgCase{"magnet_ending_in_torrent_counts_twice",
                {QStringLiteral("magnet:?dn=x.torrent")},
                {QStringLiteral("magnet:?dn=x.torrent")},
                {{QString(), QStringLiteral("magnet:?dn=x.torrent")}}},
        ArgCase{"velmora_link_decodes_url_and_trims_name",
                {QStringLiteral("velmora://download?url=https%3A%2F%2Fex.com%2Fa%20b.zip&"
                                "filename=%20%20a%20b.zip%20")},
                {},
                {{QStringLiteral("a b.zip"), QStringLiteral("https://ex.com/a b.zip")}}},
        ArgCase{"velmora_host_without_case",
                {QStringLiteral("velmora://DOWNLOAD?url=https://ex.com/f")},
                {},
                {{QString(), QStringLiteral("https://ex.com/f")}}},
        ArgCase{"velmora_missing_url",
                {QStringLiteral("velmora://download?filename=a.zip")},
                {},
                {},
                "[main] velmora:// arg missing url parameter: velmora://download?filename=a.zip"},
        ArgCase{
            "velmora_other_host",
            {QStringLiteral("velmora://settings?url=https://ex.com/f")},
            {},
            {},
            "[main] ignoring malformed velmora:// arg: velmora://settings?url=https://ex.com/f"},
        ArgCase{
            "velmora_name_with_folders_is_cleaned",
            {QStringLiteral("velmora://download?url=https://ex.com/"
                            "f&filename=..%2F..%2F.ssh%2Fauthorized_keys")},
            {},
            {{QStringLiteral(".._.._.ssh_authorized_keys"), QStringLiteral("https://ex.com/f")}},
            "cleaned velmora:// file name"},
        ArgCase{"unknown_text_is_dropped", {QStringLiteral("https://ex.com/f.zip")}, {}, {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DecodeFilePath, LeavesOtherTextAlone) {
    EXPECT_EQ(decodeFilePath(QStringLiteral("FILE:///a.torrent")),
              QStringLiteral("FILE:///a.torrent"));
    EXPECT_EQ(decodeFilePath(QStringLiteral("file:///tmp/x%20y")), QStringLiteral("/tmp/x y"));
    EXPECT_EQ(decodeFilePath(QStringLiteral("relative.torrent")),
              QStringLiteral("relative.torrent"));
}

}  // namespace
}  // namespace velmora
