/*
 * Keeps secrets behind one interface in two ways: in a hash guarded by a mutex, or in a
 * SecretStore, to which each call is passed under one fixed scope. The factories at the end hand
 * out the second kind, over a store the caller supplies or over the process's own.
 */
#include "store/credentials.h"

namespace velmora::engine {

std::optional<QString> MemoryCredentialStore::read(const QString& key) {
    std::lock_guard lock(mutex_);
    auto it = values_.constFind(key);
    if (it == values_.constEnd())
        return std::nullopt;
    // Returned by value while the lock is still held, because a write from another thread may
    // change or move the entry afterwards.
    return *it;
}

void MemoryCredentialStore::write(const QString& key, const QString& value) {
    std::lock_guard lock(mutex_);
    values_.insert(key, value);
}

void MemoryCredentialStore::remove(const QString& key) {
    std::lock_guard lock(mutex_);
    values_.remove(key);
}

namespace {

// The keyring service name the engine's items have always had.
const QString kScope = QStringLiteral("velmora-engine");

class ScopedCredentialStore final : public CredentialStore {
public:
    explicit ScopedCredentialStore(SecretStore& store) : store_(store) {}

    std::optional<QString> read(const QString& key) override { return fetch(key).value; }
    // Drops the reason that keep returns; a caller that must know whether the value was kept calls
    // keep itself.
    void write(const QString& key, const QString& value) override { keep(key, value); }
    void remove(const QString& key) override { store_.remove(kScope, key); }
    SecretRead fetch(const QString& key) override { return store_.read(kScope, key); }
    QString keep(const QString& key, const QString& value) override {
        return store_.write(kScope, key, value);
    }
    QString describe() override { return store_.describe(); }

private:
    SecretStore& store_;
};

}  // namespace

std::unique_ptr<CredentialStore> makeCredentialStore(SecretStore& store) {
    return std::make_unique<ScopedCredentialStore>(store);
}

std::unique_ptr<CredentialStore> makeSystemCredentialStore() {
    return makeCredentialStore(SecretStore::process());
}

}  // namespace velmora::engine
