#include "base/log.h"
#include "base/log_sanitize.h"
#include "support/fake_clock.h"
#include "support/temp_data_dir.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QtEndian>

#include <gtest/gtest.h>

namespace velmora {
namespace {

constexpr qint64 MiB = 1024 * 1024;

class LogServiceTest : public ::testing::Test {
protected:
    void SetUp() override { LogService::resetForTests(); }
    void TearDown() override { LogService::resetForTests(); }

    LogService& log() { return LogService::instance(); }
    QString logDir() const { return data.file(QStringLiteral("logs")); }
    QString logFile(const QString& name) const { return logDir() + QLatin1Char('/') + name; }

    void makeFile(const QString& name, const QByteArray& content, qint64 size = -1,
                  std::optional<QDateTime> modified = std::nullopt) {
        QDir().mkpath(logDir());
        QFile f(logFile(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(content);
        if (size >= 0)
            f.resize(size);
        f.flush();
        f.setFileTime(modified.value_or(clock.now()), QFileDevice::FileModificationTime);
    }
    QByteArray read(const QString& name) const {
        QFile f(logFile(name));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    QStringList files() const { return QDir(logDir()).entryList(QDir::Files, QDir::Name); }

    test::TempDataDir data;
    test::FakeClock clock;  // 2026-01-15 10:00:00, local time is UTC in tests
};

TEST_F(LogServiceTest, FileNamesCarryTheDateAndANonZeroPart) {
    log().init();
    EXPECT_EQ(log().filePath(QStringLiteral("2026-03-09"), 0), logFile("velmora_2026-03-09.log"));
    EXPECT_EQ(log().filePath(QStringLiteral("2026-03-09"), 1), logFile("velmora_2026-03-09.1.log"));
    EXPECT_EQ(log().filePath(QStringLiteral("2026-03-09"), 12),
              logFile("velmora_2026-03-09.12.log"));
}

TEST_F(LogServiceTest, WritesABannerThenOneLinePerEntry) {
    log().init();
    clock.advance(3051);
    logInfo(QStringLiteral("UpdateService"), QStringLiteral("checkForUpdate, current=0.4.7"));
    logInfo(QStringLiteral("Net"), QStringLiteral("fetch https://bob:pw@host/x"));
    const QString text = QString::fromUtf8(read("velmora_2026-01-15.log"));
    EXPECT_TRUE(text.startsWith(QStringLiteral(
        "\n====== Velmora log session started at 2026-01-15 10:00:00.000 ======\n  pid: ")));
    EXPECT_TRUE(text.contains(QStringLiteral("\n  isolate: main\n\n")));
    EXPECT_TRUE(
        text.endsWith(QStringLiteral("10:00:03.051 [UpdateService] checkForUpdate, current=0.4.7\n"
                                     "10:00:03.051 [Net] fetch https://***@host/x\n")));
}

TEST_F(LogServiceTest, LinesAreMaskedBeforeTheyReachTheFile) {
    const struct {
        const char* message;
        const char* secret;
    } lines[] = {
        {"Velmora starting, args=[velmora://download?url=http%3A%2F%2Fbob%3Apw-one%40host"
         "%2Fx%3Ftoken%3Dtok-two]",
         "pw-one"},
        {"args=[velmora://download?url=http%3A%2F%2Fbob%3Apw-one%40host%2Fx%3Ftoken%3Dtok-two]",
         "tok-two"},
        {"dispatching protocol arg: http://bob:pw-three@host/x?token=tok-four", "pw-three"},
        {"received request: url=http://bob:pw-three@host/x?token=tok-four", "tok-four"},
        {"fetch ftp://user-five@host/f", "user-five"},
        {"u=http%253A%252F%252Fbob%253Apw-six%2540host%252Fx%253Fsig%253Dsig-seven", "pw-six"},
        {"u=http%253A%252F%252Fbob%253Apw-six%2540host%252Fx%253Fsig%253Dsig-seven", "sig-seven"},
        {"GET https://h/f?apikey=key-eight&n=1", "key-eight"},
        {"GET https://h/f?X-Amz-Signature=sig-nine&sid=sid-ten", "sig-nine"},
        {"GET https://h/f?X-Amz-Signature=sig-nine&sid=sid-ten", "sid-ten"},
        {"Authorization: Basic auth-eleven", "auth-eleven"},
        {"Proxy-Authorization: Bearer auth-twelve", "auth-twelve"},
        {"Cookie: a=1; b=cookie-thirteen", "cookie-thirteen"},
        {"Set-Cookie: sid=cookie-fourteen; Path=/", "cookie-fourteen"},
    };
    log().init();
    for (const auto& line : lines)
        logInfo(QStringLiteral("Net"), QString::fromUtf8(line.message));
    const QByteArray onDisk = read("velmora_2026-01-15.log");
    for (const auto& line : lines)
        EXPECT_FALSE(onDisk.contains(line.secret)) << line.secret << "\n" << onDisk.toStdString();
    EXPECT_TRUE(onDisk.contains("[Net] dispatching protocol arg: http://***@host/x?token="));
    // What leaves the application is masked once more, and finds nothing left to mask.
    EXPECT_EQ(log().readTodayLog(), QString::fromUtf8(onDisk));
    EXPECT_EQ(sanitizeLogBytes(onDisk), onDisk);
}

TEST_F(LogServiceTest, ErrorEntriesCarryTheErrorAndTheTrace) {
    log().init();
    logError(QStringLiteral("KvStore"), QStringLiteral("boom"), QStringLiteral("E1"),
             QStringLiteral("#0 main"));
    logError(QStringLiteral("KvStore"), QStringLiteral("plain"));
    EXPECT_TRUE(read("velmora_2026-01-15.log")
                    .endsWith("10:00:00.000 [KvStore] ERROR: boom\n"
                              "10:00:00.000 [KvStore]   exception: E1\n"
                              "10:00:00.000 [KvStore]   stackTrace:\n#0 main\n"
                              "10:00:00.000 [KvStore] ERROR: plain\n"));
}

TEST_F(LogServiceTest, NothingIsWrittenBeforeInitOrAfterDispose) {
    logInfo(QStringLiteral("main"), QStringLiteral("early"));
    EXPECT_FALSE(QDir(logDir()).exists());
    log().init();
    logInfo(QStringLiteral("main"), QStringLiteral("kept"));
    log().dispose();
    logInfo(QStringLiteral("main"), QStringLiteral("after-dispose"));
    const QByteArray text = read("velmora_2026-01-15.log");
    EXPECT_TRUE(text.contains("kept"));
    EXPECT_FALSE(text.contains("early"));
    EXPECT_FALSE(text.contains("after-dispose"));
}

TEST_F(LogServiceTest, TheFirstEntryAfterMidnightOpensTheNewDate) {
    clock.setNow(QDateTime(QDate(2026, 1, 15), QTime(23, 59, 59, 500), Qt::UTC));
    log().init();
    logInfo(QStringLiteral("a"), QStringLiteral("before"));
    clock.advance(1000);
    logInfo(QStringLiteral("a"), QStringLiteral("after"));
    EXPECT_TRUE(read("velmora_2026-01-15.log").contains("before"));
    const QByteArray next = read("velmora_2026-01-16.log");
    EXPECT_TRUE(next.startsWith("\n====== Velmora log session started at 2026-01-16 00:00:00.500"));
    EXPECT_TRUE(next.endsWith("00:00:00.500 [a] after\n"));
}

TEST_F(LogServiceTest, AStartContinuesTheHighestPartUnlessItIsFull) {
    struct Case {
        qint64 part1Size;
        const char* active;
    };
    for (const Case& c :
         {Case{1000, "velmora_2026-01-15.1.log"}, Case{2 * MiB, "velmora_2026-01-15.2.log"}}) {
        SCOPED_TRACE(c.active);
        QDir(logDir()).removeRecursively();
        LogService::resetForTests();
        makeFile("velmora_2026-01-15.log", "", 2 * MiB);
        makeFile("velmora_2026-01-15.1.log", "x", c.part1Size);
        log().init();
        logInfo(QStringLiteral("t"), QStringLiteral("entry"));
        EXPECT_TRUE(read(QString::fromLatin1(c.active)).contains("Velmora log session started"));
        EXPECT_TRUE(read(QString::fromLatin1(c.active)).endsWith("[t] entry\n"));
    }
}

TEST_F(LogServiceTest, AnEntryThatFillsTheFileMovesLaterEntriesToTheNextPart) {
    makeFile("velmora_2026-01-15.log", "", 2 * MiB - 60);
    log().init();  // the banner brings it to the limit; the roll waits for an entry
    logInfo(QStringLiteral("t"), QStringLiteral("first"));
    logInfo(QStringLiteral("t"), QStringLiteral("second"));
    EXPECT_TRUE(read("velmora_2026-01-15.log").endsWith("[t] first\n"));
    EXPECT_EQ(read("velmora_2026-01-15.1.log"), QByteArray("10:00:00.000 [t] second\n"));
}

TEST_F(LogServiceTest, TheCapDeletesOldestDatesAndPartsButNeverTheActiveFile) {
    for (int day = 1; day <= 12; ++day) {
        makeFile(QStringLiteral("velmora_2026-01-%1.log").arg(day, 2, 10, QLatin1Char('0')), "",
                 MiB);
    }
    log().init();
    QStringList expected;
    for (int day = 4; day <= 12; ++day) {
        expected << QStringLiteral("velmora_2026-01-%1.log").arg(day, 2, 10, QLatin1Char('0'));
    }
    expected << QStringLiteral("velmora_2026-01-15.log");
    EXPECT_EQ(files(), expected);

    // The active file stays even when it alone is over the cap.
    LogService::resetForTests();
    QDir(logDir()).removeRecursively();
    makeFile("velmora_2026-01-14.log", "", MiB / 2);
    makeFile("velmora_2026-01-15.log", "", 2 * MiB - 1000);
    log().setMaxTotalBytes(MiB);
    log().init();
    EXPECT_EQ(files(), QStringList{QStringLiteral("velmora_2026-01-15.log")});
}

TEST_F(LogServiceTest, ACapBelowOneMebibyteIsIgnoredAndAValidOneAppliesAtOnce) {
    makeFile("velmora_2026-01-13.log", "", 700 * 1024);
    makeFile("velmora_2026-01-14.log", "", 700 * 1024);
    log().init();
    log().setMaxTotalBytes(524288);
    EXPECT_EQ(log().maxTotalBytes(), 10485760);
    EXPECT_EQ(files().size(), 3);
    log().setMaxTotalBytes(MiB);
    EXPECT_EQ(files(), (QStringList{QStringLiteral("velmora_2026-01-14.log"),
                                    QStringLiteral("velmora_2026-01-15.log")}));
}

TEST_F(LogServiceTest, RetentionRemovesLogFilesOlderThanSevenDays) {
    const QDateTime now = clock.now();
    makeFile("velmora_2026-01-07.log", "old", -1, now.addDays(-8));
    makeFile("velmora_notes.log", "old", -1, now.addDays(-8));
    makeFile("velmora_2026-01-09.log", "recent", -1, now.addDays(-6));
    makeFile("other.txt", "old", -1, now.addDays(-30));
    log().init();
    EXPECT_EQ(files(),
              (QStringList{QStringLiteral("other.txt"), QStringLiteral("velmora_2026-01-09.log"),
                           QStringLiteral("velmora_2026-01-15.log")}));
}

TEST_F(LogServiceTest, SizeAndCountIncludeLooselyNamedFilesOnly) {
    EXPECT_EQ(log().logDirSizeBytes(), 0);
    EXPECT_EQ(log().logFileCount(), 0);
    makeFile("velmora_2026-01-14.log", "12345");
    makeFile("velmora_notes.log", "123");
    makeFile("notes.txt", "1234567");
    EXPECT_EQ(log().logDirSizeBytes(), 8);
    EXPECT_EQ(log().logFileCount(), 2);
    EXPECT_EQ(log().logDirPath(), logDir());
}

TEST_F(LogServiceTest, TodaysTextIsMaskedAndKeepsTheLast25000Characters) {
    EXPECT_EQ(log().readTodayLog(), QString());
    const QByteArray line(99, 'x');
    QByteArray part0, part1;
    for (int i = 0; i < 300; ++i)
        part0 += line + '\n';
    for (int i = 0; i < 299; ++i)
        part1 += line + '\n';
    part1 += "Cookie: a=1; b=2\n";
    makeFile("velmora_2026-01-15.1.log", part1);
    makeFile("velmora_2026-01-15.log", part0);
    makeFile("velmora_2026-01-14.log", "yesterday");
    const QString expected = sanitizeLogContent(QString::fromUtf8(part0 + part1)).right(25000);
    const QString text = log().readTodayLog();
    EXPECT_EQ(text.size(), 25000);
    EXPECT_EQ(text, expected);
    EXPECT_TRUE(text.endsWith(QStringLiteral("Cookie: [REDACTED]\n")));
}

class LogExportTest : public LogServiceTest {
protected:
    static QString unzip() { return QStandardPaths::findExecutable(QStringLiteral("unzip")); }
    static QByteArray run(const QStringList& args, int* code = nullptr) {
        QProcess p;
        p.start(unzip(), args);
        p.waitForFinished();
        if (code)
            *code = p.exitCode();
        return p.readAllStandardOutput();
    }
};

TEST_F(LogExportTest, NothingToExportWritesNoArchive) {
    const QString target = data.root() + QStringLiteral("/out.zip");
    EXPECT_EQ(log().exportLogs(target), 0);
    QDir().mkpath(logDir());
    EXPECT_EQ(log().exportLogs(target), 0);
    EXPECT_FALSE(QFile::exists(target));
}

TEST_F(LogExportTest, TheArchiveHoldsEveryLogFileMaskedInDateAndPartOrder) {
    if (unzip().isEmpty())
        GTEST_SKIP() << "unzip is not installed";
    const QDateTime stamp(QDate(2026, 1, 14), QTime(13, 37, 42), Qt::UTC);
    makeFile("velmora_2026-01-14.10.log", "ten\n", -1, stamp);
    makeFile("velmora_2026-01-14.2.log", "Authorization: Basic dXNlcjpwYXNz\n", -1, stamp);
    makeFile("velmora_2026-01-14.log", QByteArray("bad \xff byte\n"), -1, stamp);
    makeFile("velmora_notes.log", "notes in /home/alice/x\n", -1, stamp);
    makeFile("unrelated.txt", "no", -1, stamp);
    const QString target = data.root() + QStringLiteral("/logs.zip");
    EXPECT_EQ(log().exportLogs(target), 4);

    int code = -1;
    run({QStringLiteral("-tq"), target}, &code);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(run({QStringLiteral("-Z1"), target}),
              QByteArray("velmora_2026-01-14.log\nvelmora_2026-01-14.2.log\n"
                         "velmora_2026-01-14.10.log\nvelmora_notes.log\n"));
    const struct {
        const char* name;
        QByteArray content;
    } expected[] = {
        {"velmora_2026-01-14.log", QByteArray("bad \xef\xbf\xbd byte\n")},
        {"velmora_2026-01-14.2.log", "Authorization: [REDACTED]\n"},
        {"velmora_2026-01-14.10.log", "ten\n"},
        {"velmora_notes.log", "notes in /home/***/x\n"},
    };
    for (const auto& e : expected) {
        SCOPED_TRACE(e.name);
        EXPECT_EQ(run({QStringLiteral("-p"), target, QString::fromLatin1(e.name)}), e.content);
    }

    // The local header of the first entry: version 20, no flags, deflate, DOS time and date.
    QFile zip(target);
    ASSERT_TRUE(zip.open(QIODevice::ReadOnly));
    const QByteArray bytes = zip.readAll();
    const auto u16 = [&](int at) { return qFromLittleEndian<quint16>(bytes.constData() + at); };
    EXPECT_EQ(bytes.left(4), QByteArray("PK\x03\x04"));
    EXPECT_EQ(u16(4), 20);
    EXPECT_EQ(u16(6), 0);
    EXPECT_EQ(u16(8), 8);
    EXPECT_EQ(u16(10), (13 << 11) | (37 << 5) | (42 / 2));
    EXPECT_EQ(u16(12), ((2026 - 1980) << 9) | (1 << 5) | 14);
}

TEST_F(LogExportTest, AnUnwritableTargetFailsTowardsTheCaller) {
    makeFile("velmora_2026-01-14.log", "x\n");
    EXPECT_THROW(log().exportLogs(data.root() + QStringLiteral("/missing/dir/logs.zip")),
                 std::runtime_error);
}

}  // namespace
}  // namespace velmora
