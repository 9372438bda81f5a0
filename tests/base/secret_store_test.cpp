/*
 * Tests where the secret store keeps its values: in the system keyring when that can be used,
 * otherwise in a private file in the data folder. The fake keyring's state is shared, so a test
 * can open one store after another over the same keyring and folder, much like restarts of the
 * program, and change presence or failures in between. Many tests turn on the three outcomes of a
 * read: a value, no value with an error (it cannot be reached now), or no value without one
 * (nothing is stored).
 */
#include "base/secret_store.h"
#include "base/keyring.h"
#include "support/wait_until.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <map>
#include <mutex>

namespace velmora {
namespace {

// A keyring whose presence and failures the test sets; thread-safe, since the store calls it
// from its own threads.
class FakeKeyring final : public Keyring {
public:
    // Lives outside the keyring object, which belongs to a store and dies with it, so the items
    // and the failure switches outlast any one store.
    struct State {
        std::mutex mutex;
        bool present = true;
        bool failReads = false;
        bool failWrites = false;
        std::map<std::pair<QString, QString>, QString> items;
        std::function<void()> appeared;
        std::atomic<int> writes{0};
    };

    explicit FakeKeyring(std::shared_ptr<State> state) : s_(std::move(state)) {}

    bool present() override {
        std::lock_guard lock(s_->mutex);
        return s_->present;
    }
    Result read(const QString& service, const QString& key, QString* value,
                QString* error) override {
        std::lock_guard lock(s_->mutex);
        // A failure fills in the error and leaves the value untouched, while an absent item
        // touches neither; the store can thus tell a locked keyring from an empty one.
        if (s_->failReads) {
            *error = QStringLiteral("locked");
            return Result::failed;
        }
        const auto it = s_->items.find({service, key});
        if (it == s_->items.end())
            return Result::absent;
        *value = it->second;
        return Result::ok;
    }
    Result write(const QString& service, const QString& key, const QString& value,
                 QString* error) override {
        std::lock_guard lock(s_->mutex);
        if (s_->failWrites) {
            *error = QStringLiteral("no default collection");
            return Result::failed;
        }
        ++s_->writes;
        s_->items[{service, key}] = value;
        return Result::ok;
    }
    Result remove(const QString& service, const QString& key, QString* error) override {
        std::lock_guard lock(s_->mutex);
        // The switch for failing writes refuses removals too.
        if (s_->failWrites) {
            *error = QStringLiteral("no default collection");
            return Result::failed;
        }
        // Removing an item that is not there also counts as ok.
        s_->items.erase({service, key});
        return Result::ok;
    }
    void watch(std::function<void()> appeared) override {
        std::lock_guard lock(s_->mutex);
        // Keeps only the latest callback, so with several stores the last one to watch is told. It
        // is not called here, even when the keyring is already present; appear() does that.
        s_->appeared = std::move(appeared);
    }

private:
    std::shared_ptr<State> s_;
};

class SecretStoreTest : public ::testing::Test {
protected:
    // The temporary directory exists, but the folder below it is left for the store to create. The
    // checks of its mode and the test that blocks its path depend on this.
    QString dir() const { return tmp_.path() + QStringLiteral("/velmora"); }
    QString file() const { return dir() + QStringLiteral("/secrets.json"); }

    // A store over the data folder, with the fake keyring or none.
    std::unique_ptr<SecretStore> open(bool withKeyring = true) {
        // With false the store gets no keyring at all, so a value read through open(false) must
        // have come from the file.
        return std::make_unique<SecretStore>(
            dir(), withKeyring ? std::make_unique<FakeKeyring>(ring_) : nullptr);
    }
    QByteArray fileText() const {
        QFile f(file());
        // A missing file gives empty text, so a check that a secret is not in the file also passes
        // when there is no file.
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    QString inRing(const QString& scope, const QString& name) {
        std::lock_guard lock(ring_->mutex);
        const auto it = ring_->items.find({scope, name});
        // An absent item gives a null string, which compares equal to an empty one.
        return it == ring_->items.end() ? QString() : it->second;
    }
    // Makes the keyring present and tells the watching store. The callback is copied out under the
    // lock and called after its release: the mutex is not recursive, so a store that asked the
    // keyring anything from inside the callback would deadlock.
    void appear() {
        std::function<void()> appeared;
        {
            std::lock_guard lock(ring_->mutex);
            ring_->present = true;
            appeared = ring_->appeared;
        }
        ASSERT_TRUE(appeared);
        appeared();
    }

    QTemporaryDir tmp_;
    std::shared_ptr<FakeKeyring::State> ring_ = std::make_shared<FakeKeyring::State>();
};

unsigned modeOf(const QString& path) {
    // Zeroed first, so a failed stat gives mode 0, which matches none of the expected modes.
    struct stat st {};
    ::stat(QFile::encodeName(path).constData(), &st);
    return st.st_mode & 0777;
}

TEST_F(SecretStoreTest, WithoutAKeyringSecretsSurviveInAPrivateFile) {
    ring_->present = false;
    {
        // The scope ends this store before the next one opens, so the reads below must come from
        // disk and not from its memory.
        auto store = open();
        EXPECT_EQ(store->place(), SecretPlace::file);
        EXPECT_EQ(store->write("velmora-engine", "config.proxy_password", "hunter2"), QString());
        EXPECT_EQ(store->write("velmora", "cloud_access_token", "tok-1"), QString());
        EXPECT_TRUE(store->describe().contains("no system keyring found"));
    }
    EXPECT_EQ(modeOf(file()), 0600u);
    EXPECT_EQ(modeOf(dir()), 0700u);
    auto again = open(false);
    EXPECT_EQ(again->read("velmora-engine", "config.proxy_password").value, "hunter2");
    EXPECT_EQ(again->read("velmora", "cloud_access_token").value, "tok-1");
    // Scopes keep their names apart.
    EXPECT_FALSE(again->read("velmora", "config.proxy_password").value);
    // An empty error marks a plain absence: the name exists in the other scope only, and that is
    // no failure.
    EXPECT_TRUE(again->read("velmora", "config.proxy_password").error.isEmpty());
}

TEST_F(SecretStoreTest, AReachableKeyringHoldsThemAndTheFileOnlyTheirNames) {
    {
        auto store = open();
        EXPECT_EQ(store->place(), SecretPlace::keyring);
        EXPECT_EQ(store->write("velmora-engine", "link_identity_key", "PEM-TEXT"), QString());
    }
    EXPECT_EQ(inRing("velmora-engine", "link_identity_key"), "PEM-TEXT");
    EXPECT_FALSE(fileText().contains("PEM-TEXT"));
    // A new store over the same keyring has to find the value there, as the file does not contain
    // it.
    EXPECT_EQ(open()->read("velmora-engine", "link_identity_key").value, "PEM-TEXT");
}

TEST_F(SecretStoreTest, WhatAKeyringThatIsGoneHoldsIsUnreadableNotAbsent) {
    ASSERT_EQ(open()->write("velmora-engine", "link_identity_key", "PEM"), QString());
    ring_->present = false;
    auto store = open();
    // With the keyring away, a fresh store can know of this key only from what the earlier one
    // left on disk. It has no value to give, so it must report an error; taking the key for absent
    // could lead a caller to replace it.
    const SecretRead held = store->read("velmora-engine", "link_identity_key");
    EXPECT_FALSE(held.value);
    EXPECT_FALSE(held.error.isEmpty());
    // This name was never written, so the same missing keyring gives no error here.
    const SecretRead never = store->read("velmora-engine", "config.proxy_password");
    EXPECT_FALSE(never.value);
    EXPECT_TRUE(never.error.isEmpty());
    // Set again by the user, it is kept in the file and readable from there.
    ASSERT_EQ(store->write("velmora-engine", "link_identity_key", "PEM-2"), QString());
    EXPECT_EQ(open()->read("velmora-engine", "link_identity_key").value, "PEM-2");
    // Back with the keyring, the file's copy replaces the old one.
    ring_->present = true;
    // Opening the store is enough to move the value: PEM-2 goes from the file into the keyring and
    // overwrites the PEM left there.
    EXPECT_EQ(open()->read("velmora-engine", "link_identity_key").value, "PEM-2");
    EXPECT_EQ(inRing("velmora-engine", "link_identity_key"), "PEM-2");
}

TEST_F(SecretStoreTest, AKeyringThatAppearsLaterTakesTheFilesSecrets) {
    ring_->present = false;
    auto store = open();
    ASSERT_EQ(store->write("velmora-engine", "config.local_server_token", "abc"), QString());
    // Written and removed again before the keyring appears, to show that the later move does not
    // bring a deleted secret back.
    ASSERT_EQ(store->write("velmora-engine", "gone", "old"), QString());
    ASSERT_EQ(store->remove("velmora-engine", "gone"), QString());
    std::atomic<int> changes{0};
    const auto subscription = store->onChange([&] { ++changes; });

    appear();
    // The move may run on one of the store's own threads, hence the wait. Once place() names the
    // keyring, the move must be complete: the checks that follow look at the keyring and the file
    // without waiting.
    ASSERT_TRUE(test::waitUntil([&] { return store->place() == SecretPlace::keyring; }));
    EXPECT_EQ(inRing("velmora-engine", "config.local_server_token"), "abc");
    EXPECT_EQ(inRing("velmora-engine", "gone"), QString());
    EXPECT_FALSE(fileText().contains("abc"));
    // The store tells its listeners after it lets go of its lock, so the new place can be seen
    // a moment before the notice arrives.
    EXPECT_TRUE(test::waitUntil([&] { return changes.load() >= 1; }));
    EXPECT_EQ(store->read("velmora-engine", "config.local_server_token").value, "abc");
}

TEST_F(SecretStoreTest, FileCopiesWinOverTheKeyringsAtStart) {
    // Written while the keyring was away, after an older value went into it.
    ring_->items[{"velmora-engine", "config.proxy_password"}] = "older";
    ring_->present = false;
    ASSERT_EQ(open()->write("velmora-engine", "config.proxy_password", "newer"), QString());
    ring_->present = true;
    auto store = open();
    EXPECT_EQ(store->read("velmora-engine", "config.proxy_password").value, "newer");
    // The newer value must also replace the older one in the keyring, or the old one would come
    // back once the file's copy is gone.
    EXPECT_EQ(inRing("velmora-engine", "config.proxy_password"), "newer");
    EXPECT_FALSE(fileText().contains("newer"));
}

TEST_F(SecretStoreTest, AKeyringThatRefusesWritesSendsThemToTheFile) {
    // The keyring still reports itself present and still answers reads, so the store finds out
    // only when it tries to write. The write then succeeds through the file, and place() follows.
    ring_->failWrites = true;
    auto store = open();
    EXPECT_EQ(store->write("velmora-engine", "config.proxy_password", "pw"), QString());
    EXPECT_EQ(store->place(), SecretPlace::file);
    EXPECT_TRUE(fileText().contains("pw"));
    // The second store meets the same refusing keyring, and the file's copy has to survive that.
    EXPECT_EQ(open()->read("velmora-engine", "config.proxy_password").value, "pw");
}

TEST_F(SecretStoreTest, AnUnreadableKeyringIsAnErrorNotAnAbsence) {
    ring_->items[{"velmora-engine", "link_identity_key"}] = "PEM";
    ring_->failReads = true;
    auto store = open();
    const SecretRead read = store->read("velmora-engine", "link_identity_key");
    EXPECT_FALSE(read.value);
    // The keyring's own reason is passed on unchanged, and describe() repeats it.
    EXPECT_EQ(read.error, "locked");
    // A single failed read is enough to make the file the place for secrets.
    EXPECT_EQ(store->place(), SecretPlace::file);
    EXPECT_TRUE(store->describe().contains("the system keyring failed: locked"));
}

TEST_F(SecretStoreTest, AFileItCannotKeepIsReportedAndTheSecretServesThisRun) {
    ring_->present = false;
    // The data folder's place is taken by a plain file.
    QFile blocker(dir());
    // With a plain file at the folder's path, the folder cannot be created, and so neither can the
    // secrets file inside it.
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    auto store = open();
    const QString error = store->write("velmora", "cloud_refresh_token", "r");
    EXPECT_FALSE(error.isEmpty());
    EXPECT_EQ(store->trouble(), error);
    EXPECT_TRUE(store->describe().contains("trouble"));
    // The write returned an error, yet the same store still gives the value back from memory; a
    // later store could not.
    EXPECT_EQ(store->read("velmora", "cloud_refresh_token").value, "r");
}

TEST_F(SecretStoreTest, AnUnreadableFileIsSetAsideAndReported) {
    ring_->present = false;
    QDir().mkpath(dir());
    QFile f(file());
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // The file opens without trouble but is not valid JSON, so it is the parsing that fails.
    f.write("{not json");
    f.close();
    auto store = open();
    // The read gives an error instead of a plain absence, since the damaged file may have held
    // this very secret.
    const SecretRead read = store->read("velmora", "cloud_access_token");
    EXPECT_FALSE(read.value);
    EXPECT_TRUE(read.error.contains("set aside"));
    // The old content is kept under a new name with a varying suffix, hence the pattern; one
    // damaged file must leave exactly one copy.
    const QStringList aside = QDir(dir()).entryList({"secrets.json.corrupt-*"});
    ASSERT_EQ(aside.size(), 1);
    // A new file takes its place.
    EXPECT_EQ(store->write("velmora", "cloud_access_token", "t"), QString());
    EXPECT_EQ(open(false)->read("velmora", "cloud_access_token").value, "t");
}

TEST_F(SecretStoreTest, AWideFileIsMadePrivateAgain) {
    ring_->present = false;
    ASSERT_EQ(open()->write("velmora", "cloud_access_token", "t"), QString());
    ASSERT_EQ(::chmod(QFile::encodeName(file()).constData(), 0644), 0);
    // No write takes place after the chmod, so opening and reading alone must bring the mode from
    // 0644 back to 0600.
    EXPECT_EQ(open()->read("velmora", "cloud_access_token").value, "t");
    EXPECT_EQ(modeOf(file()), 0600u);
}

TEST_F(SecretStoreTest, RemovingTheLastSecretRemovesTheFile) {
    ring_->present = false;
    auto store = open(false);
    ASSERT_EQ(store->write("velmora", "a", "1"), QString());
    ASSERT_TRUE(QFile::exists(file()));
    ASSERT_EQ(store->remove("velmora", "a"), QString());
    // The removed entry was the only one, so the file goes away instead of staying behind empty.
    EXPECT_FALSE(QFile::exists(file()));
    // A missing file is a normal start for a new store: the read finds nothing.
    EXPECT_FALSE(open(false)->read("velmora", "a").value);
}

}  // namespace
}  // namespace velmora
