// The entry text of the new-download dialog: strict and loose parsing, the writer, the import
// merge and the file names the engine may receive.
#include "models/entry_parser.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace velmora {

// gtest finds this through the namespace of ParsedEntry, so it must stay outside the unnamed
// namespace below. Without it a failed comparison would print raw bytes instead of the three
// fields.
void PrintTo(const ParsedEntry& e, std::ostream* os) {
    *os << "{" << e.url.toStdString() << " | out=" << e.fileName.toStdString()
        << " | checksum=" << e.checksum.toStdString() << "}";
}

namespace {

using Entries = QList<ParsedEntry>;

// One text with the entries that each of the two modes must find in it.
struct ParseCase {
    const char* name;
    // An indented line is an option for the entry above it. Blank lines and comments keep that
    // entry open for more options, but an unindented line without a link closes it, so a later
    // out= is lost.
    QString text;
    // A web or FTP link counts here just at the start of a line and ends at the first space.
    Entries strict;
    Entries loose;
};

class ParseTable : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseTable, BothModes) {
    const ParseCase& c = GetParam();
    // The mode is left to its default, which is strict.
    EXPECT_EQ(parseEntries(c.text), c.strict) << "strict";
    EXPECT_EQ(parseEntries(c.text, true), c.loose) << "loose";
}

// The plain entry that many rows expect, with neither a file name nor a checksum.
const ParsedEntry a{"https://a.example/x.zip", {}, {}};

INSTANTIATE_TEST_SUITE_P(
    Entries, ParseTable,
    ::testing::Values(
        ParseCase{"OneLinkPerLine",
                  "https://a.example/x.zip\r\nftp://b.example/y.iso\n",
                  {a, {"ftp://b.example/y.iso", {}, {}}},
                  {a, {"ftp://b.example/y.iso", {}, {}}}},
        ParseCase{"OptionLinesBelongToTheEntryAbove",
                  "https://a.example/x.zip\n  out=name.zip\n\tchecksum=sha-256=ab\n",
                  {{"https://a.example/x.zip", "name.zip", "sha-256=ab"}},
                  {{"https://a.example/x.zip", "name.zip", "sha-256=ab"}}},
        ParseCase{"LaterOptionReplacesEarlierAndValueIsKeptAsWritten",
                  "https://a.example/x.zip\n  out=first\n  out=sec ond \r\n",
                  {{"https://a.example/x.zip", "sec ond", {}}},
                  {{"https://a.example/x.zip", "sec ond", {}}}},
        ParseCase{"BlankLineAndCommentKeepTheEntryPending",
                  "https://a.example/x.zip\n\n# note\n  out=late.zip",
                  {{"https://a.example/x.zip", "late.zip", {}}},
                  {{"https://a.example/x.zip", "late.zip", {}}}},
        ParseCase{"IndentedFirstLineIsNeverAnEntry", "  https://a.example/x.zip", {}, {}},
        ParseCase{"IndentedLinkUnderAnEntryIsIgnored",
                  "https://a.example/x.zip\n  https://b.example/y",
                  {a},
                  {a}},
        ParseCase{"OptionKeysAreCaseSensitive",
                  "https://a.example/x.zip\n  OUT=n\n  Checksum=c",
                  {a},
                  {a}},
        ParseCase{"CapitalPrefixIsAnEntryInBothModes",
                  "HTTP://A.example/Up.bin",
                  {{"HTTP://A.example/Up.bin", {}, {}}},
                  {{"HTTP://A.example/Up.bin", {}, {}}}},
        ParseCase{
            "StrictDropsTheRestOfTheLine", "https://a.example/x.zip trailing words", {a}, {a}},
        ParseCase{"LinkInsideWordsOnlyLoose", "see https://a.example/x.zip here", {}, {a}},
        ParseCase{"LooseStripsTrailingPunctuationNotTheOpeningParenthesis",
                  "mirror (https://a.example/x.zip).",
                  {},
                  {a}},
        ParseCase{"LooseSkipsAPrefixWithNothingAfterIt",
                  "a http:// b ftp://c.example/z!",
                  {},
                  {{"ftp://c.example/z", {}, {}}}},
        ParseCase{"MagnetInTheMiddleKeepsTheRestOfTheLine",
                  "grab magnet:?xt=urn:btih:AB and more",
                  {{"magnet:?xt=urn:btih:AB and more", {}, {}}},
                  {{"magnet:?xt=urn:btih:AB and more", {}, {}}}},
        ParseCase{"MagnetWinsOverAnEarlierEd2k",
                  "ed2k://|file|a|1|H|/ MAGNET:?xt=1",
                  {{"MAGNET:?xt=1", {}, {}}},
                  {{"MAGNET:?xt=1", {}, {}}}},
        ParseCase{"LinkAfterALetterThatLowerCasesLonger",
                  "\u0130 magnet:?xt=1",
                  {{"magnet:?xt=1", {}, {}}},
                  {{"magnet:?xt=1", {}, {}}}},
        ParseCase{"Ed2kAlone",
                  "x ed2k://|file|a|1|H|/",
                  {{"ed2k://|file|a|1|H|/", {}, {}}},
                  {{"ed2k://|file|a|1|H|/", {}, {}}}},
        ParseCase{"PrefixWithoutMoreIsNoEntry", "http://", {}, {}},
        ParseCase{"CommentEvenWithALink", "# https://a.example/x.zip", {}, {}},
        ParseCase{"LineWithoutLinkDropsPendingOptions",
                  "https://a.example/x.zip\nnot a link\n  out=lost",
                  {a},
                  {a}},
        ParseCase{
            "NoDeduplication", "https://a.example/x.zip\nhttps://a.example/x.zip", {a, a}, {a, a}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(EntryWriter, StrictParseOfTheWrittenEntryGivesItBack) {
    // An option's key ends at its first equals sign, so "out==odd=" sets the file name "=odd=".
    // The magnet link contains a space and must still take the checksum below it.
    const QString text =
        "https://a.example/x.zip\n  out=name with spaces.zip\n  checksum=md5=00ff\n"
        "magnet:?xt=urn:btih:AB&dn=x y\n  checksum=sha-1=aa\n"
        "ftp://b.example/y\n  out==odd=\n"
        "ed2k://|file|a|1|H|/";
    const Entries parsed = parseEntries(text);
    ASSERT_EQ(parsed.size(), 4);
    // Each entry is written and read alone, so nothing can leak in from its neighbours.
    for (const ParsedEntry& e : parsed)
        EXPECT_EQ(parseEntries(entryToText(e)), Entries{e});
    // The last line has no line break, so a caller that joins entries has to add one.
    EXPECT_EQ(entryToText(parsed[0]),
              "https://a.example/x.zip\n  out=name with spaces.zip\n  checksum=md5=00ff");
    EXPECT_EQ(entryToText(parsed[3]), "ed2k://|file|a|1|H|/");
}

TEST(EntryImport, KeepsOnlyNewLinksAndNormalisesTheBox) {
    // Merging rewrites the box from its parsed entries, so the comment, the blank line and the
    // line without a link disappear.
    const QString box = "# mine\nhttps://a.example/x.zip\n  out=n.zip\n\nnot a link";
    // The first link is already in the box and is skipped. The other one stays twice, because new
    // links are compared with the box and not with each other.
    const Entries imported = {a, {"https://b.example/b", {}, {}}, {"https://b.example/b", {}, {}}};
    EXPECT_EQ(mergeImportedEntries(box, imported),
              "https://a.example/x.zip\n  out=n.zip\nhttps://b.example/b\nhttps://b.example/b");
    // Nothing new: only the normalisation.
    EXPECT_EQ(mergeImportedEntries(box, {a}), "https://a.example/x.zip\n  out=n.zip");
}

TEST(EntryImport, ReadsFilesLooselyAndSkipsUnreadableOnes) {
    QTemporaryDir dir;
    // The file closes when the lambda returns, so its bytes are on disk before they are read. The
    // returned path is what the reader gets.
    auto write = [&](const QString& name, const QByteArray& bytes) {
        QFile f(dir.filePath(name));
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        return f.fileName();
    };
    const QString first = write("a.txt", "Links: (https://a.example/x.zip), done.\n");
    // The byte 0xff cannot occur in UTF-8. The whole file is skipped, although its line starts
    // like a good link.
    const QString broken = write("b.txt", "https://bad.example/\xff\xfe\n");
    const QString second = write("c.text", "ftp://c.example/c\n  out=c.bin\n");
    // The missing and the broken file stand between good ones, to show that reading goes on and
    // keeps the order of the list.
    const Entries got = readEntriesFromFiles({first, dir.filePath("missing.txt"), broken, second});
    EXPECT_EQ(got, (Entries{a, {"ftp://c.example/c", "c.bin", {}}}));
}

}  // namespace
}  // namespace velmora
