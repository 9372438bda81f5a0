// eD2k without a network: links, server lists, the daemon's control packets, and what the engine
// does with a link before any daemon runs (bad links, a missing daemon, the server subscription).
#include "support/engine_harness.h"
#include "support/http_server.h"

#include "bindings/engine_errors.h"
#include "ed2k/amule_daemon.h"
#include "ed2k/ec_packet.h"
#include "ed2k/ed2k_link.h"
#include "ed2k/server_met.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdlib>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace velmora::test {
namespace {

using namespace engine;

// Sixteen bytes as 32 upper-case hex digits. It is the default hash in linkOf and also the
// expected value after parsing, so it has to stay in the upper-case form that the parser returns.
constexpr auto kHash = "0123456789ABCDEF0123456789ABCDEF";

// The three texts go into one arg call, which fills the place markers in a single pass. With
// chained calls a name such as "..%2Fetc" would have its own %2 taken for a marker and replaced by
// the size.
QString linkOf(const QString& name, const QString& size, const QString& hash = kHash) {
    return QStringLiteral("ed2k://|file|%1|%2|%3|/").arg(name, size, hash);
}

// ---- links ----------------------------------------------------------------------------------

TEST(Ed2kLink, AFileLinkGivesItsDecodedNameSizeAndHash) {
    // The link mixes the parts that need work: %20 is a space, the three bytes E6 B5 8B are one
    // UTF-8 character (U+6D4B), and the hash is in lower case. The field starting with h= is
    // optional, as the links built by linkOf show.
    QString error;
    const auto link = parseEd2kFileLink(
        QStringLiteral("ed2k://|file|My%20Film%20%E6%B5%8B.mkv|734003200|0123456789abcdef0123456789"
                       "abcdef|h=ABCDEFGHIJKLMNOPQRSTUVWXYZ234567|/"),
        &error);
    ASSERT_TRUE(link) << error.toStdString();
    EXPECT_EQ(link->name, QStringLiteral("My Film \u6d4b.mkv"));
    EXPECT_EQ(link->size, 734003200);
    // The lower-case digits of the link come back in upper case, so two spellings of one hash
    // compare equal later on.
    EXPECT_EQ(link->hash, QByteArray(kHash));
    EXPECT_EQ(link->aichHash, QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZ234567"));
    // The daemon gets the same file back in one plain form.
    const auto again = parseEd2kFileLink(ed2kLinkText(*link));
    ASSERT_TRUE(again);
    EXPECT_EQ(again->name, link->name);
    EXPECT_EQ(again->hash, link->hash);
    EXPECT_EQ(again->aichHash, link->aichHash);
}

// Most rows spoil one field of a link that would otherwise parse, so the code shows which check
// refused it. The hashes are 16 digits long and 32 digits with a G at the end. In the row without
// a hash, the closing slash stands where the hash belongs, hence the hash code and not one for a
// missing field.
TEST(Ed2kLink, MalformedLinksAreRefusedWithAReason) {
    const struct {
        QString url;
        const char* code;
    } cases[] = {
        {linkOf("a.bin", "10", "0123456789ABCDEF"), "ed2k_link_hash"},
        {linkOf("a.bin", "10", QStringLiteral("0123456789ABCDEF0123456789ABCDEG")),
         "ed2k_link_hash"},
        {linkOf("a.bin", "0"), "ed2k_link_size"},
        {linkOf("a.bin", "-5"), "ed2k_link_size"},
        {linkOf("a.bin", "274877906945"), "ed2k_link_size"},  // one byte beyond 256 GiB
        {linkOf("a.bin", "12x"), "ed2k_link_size"},
        {linkOf("..", "10"), "ed2k_link_no_name"},
        {linkOf("", "10"), "ed2k_link_no_name"},
        {QStringLiteral("ed2k://|server|10.0.0.1|4661|/"), "ed2k_link_not_file"},
        {QStringLiteral("ed2k://|file|a.bin|10|/"), "ed2k_link_hash"},
        {QStringLiteral("ed2k:/|file|a.bin|10|/"), "ed2k_link_not_ed2k"},
    };
    for (const auto& c : cases) {
        QString error;
        EXPECT_FALSE(parseEd2kFileLink(c.url, &error)) << c.url.toStdString();
        // The error text carries a machine-readable code along with an English sentence. The test
        // compares the code and only asks that the sentence is not empty, so wording can change
        // without touching this table.
        const auto coded = bindings::parseCodedError(error);
        ASSERT_TRUE(coded) << error.toStdString();
        EXPECT_EQ(coded->code, QLatin1StringView(c.code)) << c.url.toStdString();
        EXPECT_FALSE(coded->english.isEmpty());
    }
    // The size limit is inclusive: 256 * 2^30 = 274877906944 passes, and the same number plus one
    // is refused in the table above.
    EXPECT_TRUE(parseEd2kFileLink(linkOf("a.bin", "274877906944")));  // 256 GiB exactly
}

// Such names are cleaned, not refused, so each link still parses. The check has to act on the
// decoded name, since %2F, %5C and %0A turn into a slash, a backslash and a line break only after
// decoding. The engine test further down shows a result: "..%2F..%2Fx.iso" becomes ".._.._x.iso".
TEST(Ed2kLink, NamesCannotLeaveTheFolder) {
    for (const char* name : {"..%2F..%2Fetc%2Fpasswd", "../../etc/passwd", "a%5Cb", "x%0Ay"}) {
        const auto link = parseEd2kFileLink(linkOf(QString::fromLatin1(name), "10"));
        ASSERT_TRUE(link) << name;
        EXPECT_FALSE(link->name.contains(u'/')) << link->name.toStdString();
        EXPECT_FALSE(link->name.contains(u'\\'));
        EXPECT_FALSE(link->name.contains(u'\n'));
    }
}

// ---- server lists ---------------------------------------------------------------------------

TEST(Ed2kServerMet, WrittenListsReadBackAndSettingsEntriesParse) {
    // One server is a numeric address with a name, the other a host name with an empty name, so
    // both kinds of address go through the writer and the reader.
    const QList<Ed2kServer> servers = {{QStringLiteral("10.1.2.3"), 4661, QStringLiteral("One")},
                                       {QStringLiteral("ed2k.example.org"), 4242, QString()}};
    const auto read = readServerMet(writeServerMet(servers));
    ASSERT_TRUE(read);
    ASSERT_EQ(read->size(), 2);
    EXPECT_EQ((*read)[0].entry(), QStringLiteral("10.1.2.3:4661"));
    EXPECT_EQ((*read)[0].name, QStringLiteral("One"));
    EXPECT_EQ((*read)[1].entry(), QStringLiteral("ed2k.example.org:4242"));

    const auto entries = parseServerEntries(QStringLiteral(
        " 10.1.2.3:4661 ,bad, host:0,\nED2K.example.org:4242, 10.01.2.3:4661, x:70000"));
    ASSERT_EQ(entries.size(), 2);
    EXPECT_EQ(entries[0].entry(), QStringLiteral("10.1.2.3:4661"));
    EXPECT_EQ(entries[1].host, QStringLiteral("ED2K.example.org"));
}

TEST(Ed2kServerMet, AHostileFileIsRefusedNotTrusted) {
    QByteArray good = writeServerMet({{QStringLiteral("10.1.2.3"), 4661, QStringLiteral("One")}});
    // Bytes 1 to 4 hold the number of entries, low byte first. The four changes make it
    // 0x7fffffff, over two billion, while the data holds a single entry. A reader that reserved
    // memory from this count alone would ask for far too much.
    QByteArray hugeCount = good;
    hugeCount[1] = '\xff';
    hugeCount[2] = '\xff';
    hugeCount[3] = '\xff';
    hugeCount[4] = '\x7f';
    QByteArray longString = good;
    longString.chop(3);  // the name's bytes end early
    const QByteArray cases[] = {QByteArray(), QByteArray("\x0e"), QByteArray("<html>404</html>"),
                                hugeCount,    longString,         good.left(good.size() - 1)};
    for (const QByteArray& bytes : cases)
        EXPECT_FALSE(readServerMet(bytes)) << bytes.toHex().toStdString();
    // The two faults separate a file of another kind from a list that is broken. The web page does
    // not begin like a list at all, while hugeCount keeps the correct first byte and fails later,
    // at its contents.
    ServerMetFault fault{};
    EXPECT_FALSE(readServerMet(QByteArray("<html>404</html>"), &fault));
    EXPECT_EQ(fault, ServerMetFault::NotServerMet);
    EXPECT_FALSE(readServerMet(hugeCount, &fault));
    EXPECT_EQ(fault, ServerMetFault::Damaged);
    // An entry without an address or a port is left out, the others stay.
    QByteArray zero = writeServerMet({{QStringLiteral("0.0.0.0"), 4661, QString()},
                                      {QStringLiteral("10.0.0.9"), 0, QString()},
                                      {QStringLiteral("10.0.0.8"), 1, QString()}});
    // Dropping entries is not a fault of the whole file: the read succeeds with fewer servers than
    // the file's count says. Port 1 is the lowest one accepted.
    const auto kept = readServerMet(zero);
    ASSERT_TRUE(kept);
    ASSERT_EQ(kept->size(), 1);
    EXPECT_EQ(kept->first().entry(), QStringLiteral("10.0.0.8:1"));
    // A host written as an address is that address, and so repeats the entry before it.
    const QByteArray twice = writeServerMet({{QStringLiteral("1.0.0.8"), 1, QString()},
                                             {QStringLiteral("h.exampl"), 1, QString()}})
                                 .replace("h.exampl", "01.0.0.8");
    const auto once = readServerMet(twice);
    ASSERT_TRUE(once);
    ASSERT_EQ(once->size(), 1);
    EXPECT_EQ(once->first().entry(), QStringLiteral("1.0.0.8:1"));
}

// ---- control packets ------------------------------------------------------------------------

TEST(Ed2kControlPackets, NestedTagsRoundTripAndTheLoginHashIsTheDaemons) {
    // The tree is three levels deep: the file, its status, and the speed below the status. Data
    // and children sit on the same tag here, so the decoder has to keep the two apart. The size of
    // 5,000,000,000 does not fit in 32 bits and would come back wrong if its upper half were lost.
    ec::Tag parent = ec::Tag::hash(ec::tag::kPartFile, QByteArray(16, '\x07'));
    parent.children = {ec::Tag::text(ec::tag::kPartFileName, QStringLiteral("n\u00e4me")),
                       ec::Tag::number(ec::tag::kPartFileSizeFull, 5'000'000'000ULL)};
    ec::Tag grand = ec::Tag::number(ec::tag::kPartFileStatus, 7);
    grand.children = {ec::Tag::number(ec::tag::kPartFileSpeed, 300)};
    // push_back stores a copy, so the speed has to be attached to grand before this line.
    parent.children.push_back(grand);
    const QByteArray bytes = ec::encode(ec::Packet{ec::Op::DownloadQueue, {parent}});
    // A packet is an eight-byte header followed by the body. The length in the header counts the
    // body alone, which is why 8 is subtracted below and why the two parts are decoded by separate
    // calls.
    const auto header = ec::decodeHeader(QByteArrayView(bytes).first(8));
    ASSERT_TRUE(header);
    ASSERT_EQ(header->length, bytes.size() - 8);
    const auto packet = ec::decodeBody(QByteArrayView(bytes).sliced(8));
    ASSERT_TRUE(packet);
    ASSERT_EQ(packet->tags.size(), 1u);
    const ec::Tag& t = packet->tags[0];
    EXPECT_EQ(t.data, QByteArray(16, '\x07'));
    EXPECT_EQ(t.childText(ec::tag::kPartFileName), QStringLiteral("n\u00e4me"));
    EXPECT_EQ(t.childNumber(ec::tag::kPartFileSizeFull), 5'000'000'000ULL);
    ASSERT_TRUE(t.child(ec::tag::kPartFileStatus));
    EXPECT_EQ(t.child(ec::tag::kPartFileStatus)->childNumber(ec::tag::kPartFileSpeed), 300u);

    // Computed independently from the protocol's rule for "secret" and this salt.
    EXPECT_EQ(ec::saltedPasswordHash(QStringLiteral("secret"), 0xE7E4A2B95C0D31F5ULL).toHex(),
              QByteArray("59cd498e4eeaf8c36abe5f00e3b45ce1"));
}

TEST(Ed2kControlPackets, BrokenAnswersAreRefused) {
    const QByteArray good = ec::encode(
        ec::Packet{ec::Op::Stats, {ec::Tag::text(ec::tag::kString, QStringLiteral("hello"))}});
    // The cases below damage the body only, so the header is cut off first.
    const QByteArray body = good.mid(8);
    QByteArray tooLong = body;
    // The body starts with one byte for the operation and two for the tag count, so the first tag
    // begins at index 3. Its name takes two bytes, its type one and its length four, high byte
    // first. Index 3 + 6 is the lowest length byte, and the tag now claims 127 bytes, far more
    // than "hello" needs.
    tooLong[3 + 6] = '\x7f';  // the tag's length passes the end
    QByteArray extra = body + "x";
    QByteArray deep;  // children nested far beyond any answer
    // Each nine-byte piece is a tag head with a data length of 0 and a child count of 1, so every
    // piece is the child of the one before it, 50 levels down. The three bytes put in front
    // afterwards are the operation and a count of one top-level tag.
    for (int i = 0; i < 50; ++i)
        deep += QByteArray::fromHex("000303000000000001");
    deep = QByteArray::fromHex("0c0001") + deep;
    // The first case stops after the name of the tag, before its type and length. The case with
    // the added "x" is complete but has a byte left over, and that is refused too: a body must be
    // used up exactly.
    for (const QByteArray& bad : {body.left(5), tooLong, extra, deep}) {
        QString error;
        EXPECT_FALSE(ec::decodeBody(bad, &error)) << bad.toHex().toStdString();
        EXPECT_FALSE(error.isEmpty());
    }
    // Compressed or packed answers were not asked for and are not read.
    EXPECT_FALSE(ec::decodeHeader(QByteArray::fromHex("0000002100000010")));
    // The first four bytes are the flags and the last four the length. Here the length is
    // 0x01000001, or 16777217, one byte more than 16 MiB, so this header is about size, whereas
    // the one above has an extra flag bit set.
    EXPECT_FALSE(ec::decodeHeader(QByteArray::fromHex("0000002001000001")));
}

// ---- the daemon's configuration -------------------------------------------------------------

TEST(Ed2kDaemon, ItsConfigurationKeepsItToTheSettingsAndThisComputer) {
    QTemporaryDir dir;
    AmuleDaemon daemon(dir.path().toStdString());
    DaemonSettings settings;
    settings.listenPort = 4999;
    settings.kad = false;
    settings.upnp = true;
    settings.servers = {{QStringLiteral("10.1.2.3"), 4661, QString()}};
    // 102401 bytes divided by 1024 is a little over 100, and the file has to say 101. Rounding
    // down would also turn a limit below 1024 bytes into 0.
    settings.maxDownloadBytes = 100 * 1024 + 1;  // rounds up to whole kB/s
    settings.maxUploadBytes = 0;
    QString error;
    // A program that ends at once: the configuration is written all the same.
    EXPECT_FALSE(daemon.start("/bin/true", settings, QStringLiteral("pw-123"), &error));
    EXPECT_TRUE(error.contains(QStringLiteral("ended at start"))) << error.toStdString();
    QFile conf(dir.filePath(QStringLiteral("amule.conf")));
    ASSERT_TRUE(conf.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(conf.readAll());
    for (const char* line :
         {"Port=4999", "ConnectToKad=0", "UPnPEnabled=1", "MaxDownload=101", "MaxUpload=0",
          "Serverlist=0", "AddServerListFromServer=0", "AddServerListFromClient=0",
          "NewVersionCheck=0", "ECAddress=127.0.0.1", "AcceptExternalConnections=1",
          "Ed2kServersUrl=", "KadNodesUrl="}) {
        // The line break is part of the search, so a longer value such as Port=49990 does not
        // match. For the two Url keys it is what proves that their value is empty.
        EXPECT_TRUE(text.contains(QLatin1StringView(line) + u'\n')) << line;
    }
    EXPECT_FALSE(text.contains(QStringLiteral("pw-123"))) << "the password stays out of the file";
    EXPECT_EQ(QFile(dir.filePath(QStringLiteral("addresses.dat"))).size(), 0);
    QFile met(dir.filePath(QStringLiteral("server.met")));
    ASSERT_TRUE(met.open(QIODevice::ReadOnly));
    // The servers of the settings reach the daemon through this binary file, so it is read back
    // with the same reader that the server list tests use.
    const auto servers = readServerMet(met.readAll());
    ASSERT_TRUE(servers);
    ASSERT_EQ(servers->size(), 1);
    EXPECT_EQ(servers->first().entry(), QStringLiteral("10.1.2.3:4661"));
    EXPECT_EQ(QFileInfo(dir.path()).permissions() & (QFile::ReadGroup | QFile::ReadOther),
              QFileDevice::Permissions());
}

// Without a port of the settings the daemon keeps the one picked at its first start, while it is
// free: peers that know this client find it there again.
TEST(Ed2kDaemon, APickedListenPortIsKeptWhileItIsFree) {
    QTemporaryDir dir;
    AmuleDaemon daemon(dir.path().toStdString());
    // Starts the daemon without a port in the settings and returns the port found in the
    // configuration, or 0 if there is none. The result of start is ignored because /bin/true ends
    // at once; only the file matters. The pattern is tied to whole lines, so a key that merely
    // ends in "Port=" is not taken.
    const auto listenPort = [&] {
        QString error;
        daemon.start("/bin/true", DaemonSettings{}, QStringLiteral("pw"), &error);
        QFile conf(dir.filePath(QStringLiteral("amule.conf")));
        const bool opened = conf.open(QIODevice::ReadOnly);
        const auto m = QRegularExpression(QStringLiteral("(?m)^Port=(\\d+)$"))
                           .match(QString::fromUtf8(conf.readAll()));
        return opened && m.hasMatch() ? m.captured(1).toInt() : 0;
    };
    const int first = listenPort();
    ASSERT_GT(first, 0);
    EXPECT_EQ(listenPort(), first);
    // Taken by another program meanwhile: another one.
    const int taken = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    // The address stays zero, which means all local IPv4 addresses, so the port is taken on each
    // of them.
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(first));
    ASSERT_EQ(::bind(taken, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ::listen(taken, 1);
    // The socket has to stay open during this call. Closed any earlier, the port would be free
    // again and the daemon would rightly keep it.
    const int next = listenPort();
    ::close(taken);
    EXPECT_GT(next, 0);
    EXPECT_NE(next, first);
}

TEST(Ed2kDaemon, ADeletedDownloadTakesOnlyItsOwnPartFiles) {
    QTemporaryDir dir;
    AmuleDaemon daemon(dir.path().toStdString());
    // The daemon is not started in this test, so the folder for part files has to be made here.
    ASSERT_TRUE(QDir().mkpath(daemon.tempDir()));
    const QByteArray other = "FEDCBA9876543210FEDCBA9876543210";
    // A part file's description starts with a version byte and a date, then the file's hash.
    auto put = [&](const QString& part, const QByteArray& hash) {
        for (const QString& suffix :
             {QString(), QStringLiteral(".met"), QStringLiteral(".met.bak")}) {
            QFile f(daemon.tempDir() + u'/' + part + suffix);
            // ASSERT_TRUE leaves only this lambda when it fails, not the whole test, and it
            // compiles here because the lambda returns nothing.
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            // The description is 1 + 4 + 16 = 21 bytes. The date bytes are not zero on purpose of
            // the text form: a QByteArray made from a C string ends at the first zero byte.
            f.write(suffix.startsWith(u".met")
                        ? QByteArray("\xe0\1\2\3\4") + QByteArray::fromHex(hash)
                        : QByteArray("data"));
        }
    };
    put(QStringLiteral("001.part"), kHash);
    put(QStringLiteral("002.part"), other);
    // An empty description holds no hash, so it cannot be matched to a download and has to be left
    // alone.
    QFile shortOne(daemon.tempDir() + QStringLiteral("/003.part.met"));
    ASSERT_TRUE(shortOne.open(QIODevice::WriteOnly));
    shortOne.close();
    daemon.deletePartFiles(kHash);
    // The match goes by the hash inside the description, not by the file number. For 001 the data,
    // the description and its backup all go, while 002 keeps its three files. The names compare in
    // this order because entryList sorts by name.
    EXPECT_EQ(QDir(daemon.tempDir()).entryList(QDir::Files),
              QStringList({"002.part", "002.part.met", "002.part.met.bak", "003.part.met"}));
}

// ---- the engine -----------------------------------------------------------------------------

TEST(Ed2kEngine, LinksBecomeTasksWithTheirNameAndSizeAndBadOnesFailReadably) {
    EngineHarness e;
    bindings::CreateTask create;
    create.url = linkOf(QStringLiteral("..%2F..%2Fx.iso"), QStringLiteral("123456"));
    // A paused task shows what the link alone gives, name and size, without needing a daemon.
    create.startPaused = true;
    const QString id = e.createTask(create);
    auto all = e.posts().waitFor<bindings::AllTasks>(
        [&](const bindings::AllTasks& a) { return !a.tasks.isEmpty() && a.tasks[0].id == id; });
    ASSERT_TRUE(all);
    EXPECT_EQ(all->tasks[0].fileName, QStringLiteral(".._.._x.iso"));
    EXPECT_EQ(all->tasks[0].totalBytes, 123456);
    EXPECT_EQ(all->tasks[0].status, kPaused);

    // The same file again is no second download.
    const QString twin = e.createTask(create);
    // The second task is still created and gets its own id; the refusal arrives as an error state
    // of that task.
    const auto twinState = e.waitForTask(twin, [](const auto& p) { return p.status == kError; });
    ASSERT_TRUE(twinState);
    EXPECT_TRUE(twinState->errorMessage.contains(QStringLiteral("already")));

    create.url = linkOf(QStringLiteral("a.bin"), QStringLiteral("0"));
    const QString bad = e.createTask(create);
    const auto failed = e.waitForTask(bad, [](const auto& p) { return p.status == kError; });
    ASSERT_TRUE(failed);
    EXPECT_TRUE(failed->errorMessage.contains(QStringLiteral("size")));
    // Resuming does not make a bad link good.
    const size_t mark = e.posts().count();
    e.send(bindings::ControlTask{bad, 1});
    e.send(bindings::RequestAllTasks{});
    const auto after = e.posts().waitFor<bindings::AllTasks>({}, kWait, mark);
    ASSERT_TRUE(after);
    for (const auto& t : after->tasks) {
        if (t.id == bad) {
            EXPECT_EQ(t.status, kError);
        }
    }
}

TEST(Ed2kEngine, WithoutTheDaemonInstalledTheTaskAndTheDiagnosticsSaySo) {
    QTemporaryDir emptyPath;
    const QByteArray oldPath = qgetenv("PATH");
    // The search path is set before the engine is created, and it names an empty folder, so an
    // installed daemon on the test computer is not found through it.
    qputenv("PATH", emptyPath.path().toUtf8());
    EngineHarness e;
    bindings::CreateTask create;
    create.url = linkOf(QStringLiteral("a.bin"), QStringLiteral("1000"));
    const QString id = e.createTask(create);
    const auto failed = e.waitForTask(id, [](const auto& p) { return p.status == kError; });
    e.send(bindings::RunDiagnostics{0});
    const auto report = e.posts().waitFor<bindings::DiagnosticsReport>();
    // The path is restored before the first ASSERT, because a failing ASSERT returns from the test
    // at once and would leave the empty path to the tests that run after it.
    qputenv("PATH", oldPath);
    ASSERT_TRUE(failed);
    const auto coded = bindings::parseCodedError(failed->errorMessage);
    ASSERT_TRUE(coded) << failed->errorMessage.toStdString();
    EXPECT_EQ(coded->code, QStringLiteral("ed2k_needs_daemon"));
    // The package name is passed as an argument next to the code, so a message can be built from
    // the two without taking the English sentence apart.
    EXPECT_EQ(coded->args, QStringList{QStringLiteral("amule-daemon")});
    EXPECT_EQ(coded->english, QStringLiteral("eD2k needs the package amule-daemon"));
    ASSERT_TRUE(report);
    bool found = false;
    for (const auto& check : report->checks) {
        if (check.id == QStringLiteral("ed2k_daemon")) {
            found = true;
            EXPECT_EQ(check.status, QStringLiteral("warn"));
            EXPECT_TRUE(check.detail.contains(QStringLiteral("amule-daemon")));
        }
    }
    EXPECT_TRUE(found);
}

TEST(Ed2kEngine, TheServerSubscriptionKeepsTheServersOfItsListsOrSaysWhyNot) {
    TestHttpServer http;
    const QByteArray list =
        writeServerMet({{QStringLiteral("10.1.2.3"), 4661, QStringLiteral("A")},
                        {QStringLiteral("10.1.2.4"), 4242, QStringLiteral("B")}});
    http.addFile("/server.met", list.toStdString());
    http.addFile("/copy.met", list.toStdString());
    http.addFile("/page.html", "<html>not a list</html>");
    http.addStatus("/gone.met", 404);
    EngineHarness e;
    // Saving the addresses is itself what starts the download, so the count is taken before
    // sending.
    size_t mark = e.posts().count();
    e.send(bindings::SaveConfig{
        QStringLiteral("ed2k_server_sub_urls"),
        QString::fromStdString(http.url("/server.met") + "\n" + http.url("/gone.met") + "\n" +
                               http.url("/copy.met"))});
    auto result = e.posts().waitFor<bindings::Ed2kServerSubscriptionResult>({}, kWait, mark);
    ASSERT_TRUE(result);
    EXPECT_TRUE(result->success);
    // Two sources answer with the same two servers, four entries in all, and the count is of
    // distinct ones. The 404 lowers sourcesOk to 2 of 3 but does not make the whole update fail.
    EXPECT_EQ(result->count, 2);
    EXPECT_EQ(result->sourcesOk, 2);
    EXPECT_EQ(result->sourcesTotal, 3);
    EXPECT_GT(result->updatedAt, 0);
    mark = e.posts().count();
    e.send(bindings::RequestConfig{});
    const auto config = e.posts().waitFor<bindings::ConfigLoaded>({}, kWait, mark);
    ASSERT_TRUE(config);
    QString cache;
    for (const auto& entry : config->entries) {
        if (entry.key == QStringLiteral("ed2k_server_sub_cache"))
            cache = entry.value;
    }
    // The cache holds address and port joined by commas, a form parseServerEntries can read. The
    // names A and B are not part of it.
    EXPECT_EQ(cache, QStringLiteral("10.1.2.3:4661,10.1.2.4:4242"));

    mark = e.posts().count();
    e.send(bindings::SaveConfig{QStringLiteral("ed2k_server_sub_urls"),
                                QString::fromStdString(http.url("/page.html"))});
    result = e.posts().waitFor<bindings::Ed2kServerSubscriptionResult>({}, kWait, mark);
    ASSERT_TRUE(result);
    // The new value replaces all three earlier addresses, so no source is left that gives a list.
    // The page is delivered without an HTTP error and fails on its content, and the error names
    // the address it came from.
    EXPECT_FALSE(result->success);
    const auto coded = bindings::parseCodedError(result->error);
    ASSERT_TRUE(coded) << result->error.toStdString();
    EXPECT_EQ(coded->code, QStringLiteral("ed2k_server_list_invalid"));
    EXPECT_EQ(coded->args, QStringList{QString::fromStdString(http.url("/page.html"))});
}

}  // namespace
}  // namespace velmora::test
