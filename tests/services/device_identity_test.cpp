/*
 * Drives the device id and device name code against an in-memory key-value backend that records
 * its writes. A test calls start() with the entries to begin from, then asks the singleton and
 * compares the answers with the stored values and the write log. Ids are created on first use and
 * kept; names come from a stored value or, failing that, from a host name probe.
 */
#include "services/cloud/device_identity.h"

#include "base/kv_store.h"
#include "support/fake_kv_backend.h"
#include "support/log_capture.h"

#include <QRegularExpression>

#include <gtest/gtest.h>

namespace velmora {
namespace {

class DeviceIdentityTest : public ::testing::Test {
protected:
    void start(std::map<QString, KvValue> initial = {}) {
        auto backend = std::make_unique<test::FakeKvBackend>(std::move(initial), &writes);
        // Ownership of the backend moves to the store on the next line, so this plain pointer is
        // how a test looks inside it or makes writes fail.
        fake = backend.get();
        KvStore::resetForTests(std::move(backend));
        KvStore::instance().init();
        // Dropped after the store is replaced, so an id cached under an earlier start() cannot
        // answer for the new entries.
        DeviceIdentity::resetForTests();
    }
    void TearDown() override {
        DeviceIdentity::resetForTests();
        KvStore::resetForTests();
    }
    QStringList writes;
    test::FakeKvBackend* fake = nullptr;
};

TEST_F(DeviceIdentityTest, NewIdIsKeptAndStored) {
    start();
    const QString id = DeviceIdentity::instance().deviceId();
    EXPECT_EQ(DeviceIdentity::instance().deviceId(), id);
    EXPECT_EQ(std::get<QString>(fake->values.at(QStringLiteral("cloud_device_id"))), id);
    // Two deviceId() calls came before this, yet one put and one flush are expected: the second
    // answer comes from memory.
    EXPECT_EQ(writes, QStringList({"put cloud_device_id", "flush"}));
}

TEST_F(DeviceIdentityTest, StoredIdIsUsedAndEmptyOneReplaced) {
    start({{QStringLiteral("cloud_device_id"), QStringLiteral("kept-id")}});
    EXPECT_EQ(DeviceIdentity::instance().deviceId(), "kept-id");
    start({{QStringLiteral("cloud_device_id"), QString()}});
    EXPECT_NE(DeviceIdentity::instance().deviceId(), QString());
}

TEST_F(DeviceIdentityTest, FailedStoreIsLoggedAndIdStaysValid) {
    start();
    fake->failWrites = true;
    test::LogCapture log;
    const QString id = DeviceIdentity::instance().deviceId();
    EXPECT_FALSE(id.isEmpty());
    EXPECT_EQ(DeviceIdentity::instance().deviceId(), id);
    EXPECT_TRUE(log.contains("[DeviceIdentity] ERROR: failed to persist device id"))
        << log.joined().toStdString();
}

TEST(DeviceIds, VersionAndVariantDigits) {
    const QRegularExpression shape(
        QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$"));
    // An id of purely random digits would fit the two fixed positions once in 64 (1/16 times
    // 4/16), so 200 rounds would expose it.
    for (int i = 0; i < 200; ++i) {
        const QString id = newDeviceId();
        EXPECT_TRUE(shape.match(id).hasMatch()) << id.toStdString();
    }
}

TEST_F(DeviceIdentityTest, NamesTrimAndFallBack) {
    struct Case {
        std::optional<QString> custom;
        QString host;
        std::optional<QString> resolved;
    } cases[] = {
        {QStringLiteral("  Desk  "), QStringLiteral("host"), QStringLiteral("Desk")},
        {QStringLiteral("   "), QStringLiteral("  box \n"), QStringLiteral("box")},
        {std::nullopt, QStringLiteral("   "), std::nullopt},
    };
    for (const Case& c : cases) {
        std::map<QString, KvValue> initial;
        // A missing name leaves the key out, which keeps "not stored" distinct from the stored
        // blanks of the second row.
        if (c.custom)
            initial[QStringLiteral("cloud_device_name")] = *c.custom;
        start(initial);
        const QString host = c.host;
        DeviceIdentity::instance().setHostNameProbe([host] { return host; });
        EXPECT_EQ(DeviceIdentity::instance().resolvedName(), c.resolved);
    }
}

TEST(NicknamePool, JoinsByLanguage) {
    EXPECT_EQ(NicknamePool::compose(true, 0, 3), QStringLiteral("满速的隼"));
    EXPECT_EQ(NicknamePool::compose(false, 11, 6), "Takeoff Albatross");
    EXPECT_TRUE(NicknamePool::suggest(false).contains(u' '));
    EXPECT_FALSE(NicknamePool::suggest(true).contains(u' '));
}

}  // namespace
}  // namespace velmora
