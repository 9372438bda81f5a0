/*
 * Tests the key-value store with its file backend in a temporary folder. Values go into a memory
 * cache at once and are written to the file in the background, with a callback per write and
 * flush() to wait for them. Most tests prepare the file, call init(), change values, then read the
 * raw file or reopen the store to see what was really saved.
 */
#include "base/kv_store.h"
#include "support/log_capture.h"
#include "support/temp_data_dir.h"
#include "support/wait_until.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace velmora {
namespace {

using test::LogCapture;
using test::TempDataDir;

// Returns nothing because ASSERT_TRUE needs a void function; a failure leaves this helper but not
// the calling test.
void writeFile(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

// A missing file and an empty one give the same empty result.
QByteArray readFile(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

unsigned modeOf(const QString& path) {
    struct stat st {};
    ::stat(QFile::encodeName(path).constData(), &st);
    return st.st_mode & 0777;
}

class KvStoreTest : public ::testing::Test {
protected:
    // The backend is set but init() is left to the tests, as several have to put a file in place
    // before it is read.
    void SetUp() override { KvStore::resetForTests(makeKvFileBackend(filePath())); }
    void TearDown() override { KvStore::resetForTests(); }
    QString filePath() const { return data.file(QStringLiteral("preferences.json")); }
    // A second store reading the same file, as the next start would.
    static void reopen(const QString& path) {
        // Replacing the store discards its cache, so what is read afterwards must have come from
        // the file.
        KvStore::resetForTests(makeKvFileBackend(path));
        KvStore::instance().init();
    }

    TempDataDir data;
};

TEST_F(KvStoreTest, ReadsOnlyTextBooleanAndFloatingPointValues) {
    // The decimal point decides the kind: 1280.0 is read as a number while 3 is not.
    writeFile(filePath(), R"({"s":"x","b":true,"d":1.5,"whole":1280.0,"i":3,"l":["a"],"n":null})");
    KvStore& kv = KvStore::instance();
    kv.init();
    struct Case {
        const char* key;
        std::optional<QString> text;
        std::optional<bool> flag;
        std::optional<double> number;
    };
    const Case cases[] = {
        {"s", QStringLiteral("x"), {}, {}},
        {"b", {}, true, {}},
        {"d", {}, {}, 1.5},
        {"whole", {}, {}, 1280.0},
        {"i", {}, {}, {}},  // an integer reads as absent, whatever kind is asked for
        {"l", {}, {}, {}},
        {"n", {}, {}, {}},
        {"missing", {}, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(kv.getString(QString::fromLatin1(c.key)), c.text);
        EXPECT_EQ(kv.getBool(QString::fromLatin1(c.key)), c.flag);
        EXPECT_EQ(kv.getDouble(QString::fromLatin1(c.key)), c.number);
    }
}

TEST_F(KvStoreTest, ValuesSurviveARestartInAPrivateFile) {
    KvStore& kv = KvStore::instance();
    kv.init();
    kv.setString(QStringLiteral("app_locale"), QStringLiteral("zh"));
    kv.setBool(QStringLiteral("detail_panel_on_right"), false);
    kv.setDouble(QStringLiteral("window_state_width"), 1280.0);
    kv.setString(QStringLiteral("gone"), QStringLiteral("x"));
    kv.remove(QStringLiteral("gone"));
    kv.flush();

    // Both the file and its folder are open to their owner alone, and no temporary file may remain
    // after the flush.
    EXPECT_EQ(modeOf(filePath()), 0600u);
    EXPECT_EQ(modeOf(data.path()), 0700u);
    EXPECT_FALSE(QFile::exists(filePath() + QStringLiteral(".tmp")));

    reopen(filePath());
    KvStore& again = KvStore::instance();
    EXPECT_EQ(again.getString(QStringLiteral("app_locale")), QStringLiteral("zh"));
    EXPECT_EQ(again.getBool(QStringLiteral("detail_panel_on_right")), false);
    // A whole-number double is stored as a floating-point value, not an integer.
    EXPECT_EQ(again.getDouble(QStringLiteral("window_state_width")), 1280.0);
    EXPECT_FALSE(again.getString(QStringLiteral("gone")));
}

TEST_F(KvStoreTest, ALaterWriteIsNeverOverwrittenByAnEarlierOne) {
    KvStore& kv = KvStore::instance();
    kv.init();
    std::vector<int> completed;
    for (int i = 0; i < 300; ++i) {
        // The half keeps the values distinct from integers, which would read as absent. Pauses
        // come at i = 0, 37 and so on up to 296, so writes pile up between them and older ones
        // could overtake newer ones if order were not kept.
        kv.setDouble(QStringLiteral("n"), i + 0.5, [&completed, i](bool ok) {
            EXPECT_TRUE(ok);
            completed.push_back(i);
        });
        if (i % 37 == 0)
            test::spinEventLoop(1);  // let some background writes finish between
    }
    EXPECT_EQ(kv.getDouble(QStringLiteral("n")), 299.5);  // the cache is current at once
    ASSERT_TRUE(test::waitUntil([&] { return completed.size() == 300; }));
    EXPECT_TRUE(std::is_sorted(completed.begin(), completed.end()));
    test::spinEventLoop();
    EXPECT_TRUE(readFile(filePath()).contains("299.5"));

    reopen(filePath());
    EXPECT_EQ(KvStore::instance().getDouble(QStringLiteral("n")), 299.5);
}

TEST_F(KvStoreTest, FlushWritesEverythingBeforeReturning) {
    KvStore& kv = KvStore::instance();
    kv.init();
    bool done = false;
    kv.setString(QStringLiteral("k"), QStringLiteral("v1"));
    kv.setString(QStringLiteral("k"), QStringLiteral("v2"), [&](bool ok) { done = ok; });
    kv.flush();
    // No event loop turn lies between, so flush() itself must have delivered the callback.
    EXPECT_TRUE(done);
    EXPECT_TRUE(readFile(filePath()).contains("\"v2\""));
}

TEST_F(KvStoreTest, EntriesOfOtherKindsAreKeptWhenTheFileIsRewritten) {
    writeFile(filePath(), R"({"count":3,"tags":["a","b"]})");
    KvStore& kv = KvStore::instance();
    kv.init();
    kv.setString(QStringLiteral("k"), QStringLiteral("v"));
    kv.flush();
    const QByteArray file = readFile(filePath());
    // The integer reads as absent through the store, yet it must be carried over as an integer
    // when another key is saved.
    EXPECT_TRUE(file.contains("\"count\": 3"));
    EXPECT_TRUE(file.contains("\"tags\""));
}

TEST_F(KvStoreTest, AnUnreadableFileLeavesAMemoryOnlyStoreAndTheFileUntouched) {
    writeFile(filePath(), "{not json");
    LogCapture log;
    KvStore& kv = KvStore::instance();
    kv.init();
    EXPECT_TRUE(log.contains(QStringLiteral("[KvStore] ERROR: init failed, using empty cache")));
    bool ok = false;
    kv.setString(QStringLiteral("k"), QStringLiteral("v"), [&](bool r) { ok = r; });
    // Success is reported before setString returns, as there is no file write to wait for.
    EXPECT_TRUE(ok);
    EXPECT_EQ(kv.getString(QStringLiteral("k")), QStringLiteral("v"));
    kv.flush();
    // The flush must not replace the damaged file with the cache, or its contents would be lost.
    EXPECT_EQ(readFile(filePath()), QByteArray("{not json"));
}

TEST_F(KvStoreTest, AFailedWriteIsReportedToTheCallerAndLogged) {
    // The data "folder" is a file, so the write cannot succeed.
    writeFile(data.path(), "blocker");
    // The backend is made anew now that a file blocks the folder's place, since the one from SetUp
    // was made before that.
    KvStore::resetForTests(makeKvFileBackend(filePath()));
    LogCapture log;
    KvStore& kv = KvStore::instance();
    kv.init();
    // Left empty at first, to tell "not called yet" from a reported failure.
    std::optional<bool> result;
    kv.setString(QStringLiteral("cloud_user"), QStringLiteral("u"), [&](bool ok) { result = ok; });
    ASSERT_TRUE(test::waitUntil([&] { return result.has_value(); }));
    EXPECT_FALSE(*result);
    EXPECT_TRUE(log.contains(QStringLiteral("ERROR: write failed: cloud_user")));
    // The failed write does not undo the change in memory: the new value stays readable until the
    // store is replaced.
    EXPECT_EQ(kv.getString(QStringLiteral("cloud_user")), QStringLiteral("u"));
}

}  // namespace
}  // namespace velmora
