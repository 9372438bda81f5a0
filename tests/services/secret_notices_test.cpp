#include "services/secret_notices.h"

#include "base/kv_store.h"
#include "support/fake_credential_store.h"
#include "support/fake_kv_backend.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

namespace velmora {
namespace {

class SecretNoticesTest : public ::testing::Test {
protected:
    void SetUp() override {
        KvStore::resetForTests(
            std::make_unique<test::FakeKvBackend>(std::map<QString, KvValue>{}, &kvLog));
        KvStore::instance().init();
        SecretNotices::resetForTests();
    }
    void TearDown() override {
        SecretNotices::resetForTests();
        KvStore::resetForTests();
    }
    QList<SecretNoticeKind> kinds() {
        QList<SecretNoticeKind> out;
        for (const SecretNotice& n : SecretNotices::instance().takePending())
            out.append(n.kind);
        return out;
    }

    test::FakeCredentialStore store;
    QStringList kvLog;
};

TEST_F(SecretNoticesTest, ThePrivateFileIsToldOnceUntilAKeyringTakesTheSecrets) {
    store.setPlace(SecretPlace::file);
    SecretNotices& notices = SecretNotices::instance();
    QSignalSpy pending(&notices, &SecretNoticeSource::pending);
    notices.attach();
    EXPECT_EQ(pending.count(), 1);
    EXPECT_EQ(kinds(), QList{SecretNoticeKind::keptInFile});
    store.setPlace(SecretPlace::file);
    EXPECT_TRUE(kinds().isEmpty());

    // The next start knows it was told.
    SecretNotices::resetForTests();
    SecretNotices::instance().attach();
    EXPECT_TRUE(kinds().isEmpty());

    // Secrets went into a keyring; a later fall-back is told again.
    store.setPlace(SecretPlace::keyring);
    store.setPlace(SecretPlace::file);
    EXPECT_EQ(kinds(), QList{SecretNoticeKind::keptInFile});
}

TEST_F(SecretNoticesTest, NothingIsToldWhileTheKeyringHoldsThem) {
    store.setPlace(SecretPlace::keyring);
    SecretNotices::instance().attach();
    EXPECT_TRUE(kinds().isEmpty());
}

}  // namespace
}  // namespace velmora
