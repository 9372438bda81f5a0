// The quick entry parser and the size label.
#include "models/quick_download_entry.h"

#include <gtest/gtest.h>

#include <ostream>

namespace velmora {

// Lets a failed comparison show an entry's link, name and checksum in readable form. GoogleTest
// finds the function by argument-dependent lookup, so it stays in this namespace and outside the
// unnamed one below.
void PrintTo(const QuickDownloadEntry& e, std::ostream* os) {
    *os << "{" << e.url.toStdString() << " | out=" << e.fileName.toStdString()
        << " | checksum=" << e.checksum.toStdString() << "}";
}

namespace {

using Entries = QList<QuickDownloadEntry>;

// One row of the parser table. The name becomes part of the test's name, so it has to be unique
// and made of letters, digits or underscores.
struct ParseCase {
    const char* name;
    QString text;
    Entries expected;
};

class QuickParseTable : public ::testing::TestWithParam<ParseCase> {};

TEST_P(QuickParseTable, Parses) {
    // Compares whole lists, so the order, the number of entries and each field have to match.
    EXPECT_EQ(parseQuickDownloadEntries(GetParam().text), GetParam().expected);
}

// A link starts in the first column, and indented lines are options of the entry above. Blank and
// comment lines keep that entry open, while any other text closes it: after "not a link", "
// out=lost" has no owner and is dropped. For a repeated option the last one counts, so out=one
// then out=two gives "two", and OUT is not recognised.
INSTANTIATE_TEST_SUITE_P(
    Entries, QuickParseTable,
    ::testing::Values(
        ParseCase{"Empty", "", {}},
        ParseCase{"UpperCaseLinkEndsAtSpace",
                  "HTTPS://Ex.com/A.iso trailing words",
                  {{"HTTPS://Ex.com/A.iso", {}, {}}}},
        ParseCase{"BareSchemeAndHostGiveNothing", "ftp://\n out=a\nexample.com/x\n out=b", {}},
        ParseCase{"IndentedMagnetIsAnOption",
                  "http://a/x\n magnet:?xt=urn:btih:A\n\tmagnet:?xt=1",
                  {{"http://a/x", {}, {}}}},
        ParseCase{"MagnetKeepsTheWholeLine",
                  "MAGNET:?xt=urn:btih:A&dn=My File  ",
                  {{"MAGNET:?xt=urn:btih:A&dn=My File", {}, {}}}},
        ParseCase{
            "Ed2kKeepsTheWholeLine",
            "ed2k://|file|My File.bin|10|0123456789ABCDEF0123456789ABCDEF|/ \n out=x.bin",
            {{"ed2k://|file|My File.bin|10|0123456789ABCDEF0123456789ABCDEF|/", "x.bin", {}}}},
        ParseCase{"OptionsAfterBlankAndComment",
                  "http://a/x\n\n# note\n out=name.bin",
                  {{"http://a/x", "name.bin", {}}}},
        ParseCase{"LaterOptionWinsAndCaseMatters",
                  "http://a/x\n out=one\n\tout=two\n OUT=three",
                  {{"http://a/x", "two", {}}}},
        ParseCase{"ChecksumKeepsEverythingAfterTheFirstKey",
                  "ftp://h/f\n checksum=sha-256=abc=",
                  {{"ftp://h/f", {}, "sha-256=abc="}}},
        ParseCase{"CarriageReturns",
                  "http://a/1\r\n out=x\r\nhttp://a/2\r\n",
                  {{"http://a/1", "x", {}}, {"http://a/2", {}, {}}}},
        ParseCase{"NoLinkEndsThePendingEntry",
                  "http://a/1\nnot a link\n out=lost",
                  {{"http://a/1", {}, {}}}},
        ParseCase{"RepeatsStayAndEmptyValuesCount",
                  "http://a/1\n out=\nhttp://a/1",
                  {{"http://a/1", {}, {}}, {"http://a/1", {}, {}}}}),
    [](const auto& info) { return std::string(info.param.name); });

// Units step by 1024 and have one decimal from KB upwards; plain bytes have none. Zero and
// negative sizes give the caller's fallback text. TB is the largest unit, so 2^50 bytes read
// 1024.0 TB, and 3221225472 / 2^30 reads 3.0 GB.
TEST(QuickFileSize, Labels) {
    const QString none = QStringLiteral("unknown");
    const struct {
        qint64 bytes;
        const char* label;
    } cases[] = {{0, "unknown"},           {-5, "unknown"},         {1023, "1023 B"},
                 {1024, "1.0 KB"},         {1536, "1.5 KB"},        {1048576, "1.0 MB"},
                 {1LL << 50, "1024.0 TB"}, {3221225472LL, "3.0 GB"}};
    for (const auto& c : cases)
        EXPECT_EQ(formatQuickFileSize(c.bytes, none), QString::fromLatin1(c.label)) << c.bytes;
}

}  // namespace
}  // namespace velmora
