/*
 * Keeps preferences in an in-memory map and copies each change to an optional backend. Reads go to
 * the map and never touch the backend, so values persisted earlier appear only after init has
 * loaded them. Backend exceptions are caught and logged here, and the map keeps the new state even
 * when persisting it failed.
 */
#include "services/kv_store.h"

#include "services/log.h"

namespace velmora {

namespace {
std::unique_ptr<KvStore>& storage() {
    static std::unique_ptr<KvStore> store = std::make_unique<KvStore>();
    return store;
}
}  // namespace

KvStore& KvStore::instance() { return *storage(); }

void KvStore::init() {
    if (initialized_) return;
    // Set before loading, so a load that throws is not tried again by a later call.
    initialized_ = true;
    try {
        if (backend_) {
            for (auto& [key, value] : backend_->loadAll()) cache_[key] = value;
        }
        logInfo(QStringLiteral("KvStore"),
                QStringLiteral("initialized, backend=%1, %2 entries")
                    .arg(backend_ ? backend_->name() : QStringLiteral("memory"))
                    .arg(cache_.size()));
    } catch (const std::exception& e) {
        // After a failed load the backend is dropped, so later changes stay in memory and are not
        // written over data that could not be read.
        backend_.reset();
        logError(QStringLiteral("KvStore"), QStringLiteral("init failed, using empty cache"),
                 QString::fromUtf8(e.what()));
    }
}

// The kind must match exactly, with no conversion: a key stored with setBool reads as absent
// through getDouble.
template <class T>
static std::optional<T> typed(const std::map<QString, KvValue>& cache, const QString& key) {
    auto it = cache.find(key);
    if (it == cache.end()) return std::nullopt;
    if (const T* v = std::get_if<T>(&it->second)) return *v;
    return std::nullopt;
}

std::optional<QString> KvStore::getString(const QString& key) const {
    return typed<QString>(cache_, key);
}
std::optional<bool> KvStore::getBool(const QString& key) const { return typed<bool>(cache_, key); }
std::optional<double> KvStore::getDouble(const QString& key) const {
    return typed<double>(cache_, key);
}

void KvStore::put(const QString& key, const KvValue& value) {
    cache_[key] = value;
    if (!backend_) return;
    try {
        backend_->put(key, value);
    } catch (const std::exception& e) {
        logError(QStringLiteral("KvStore"), QStringLiteral("write failed: ") + key,
                 QString::fromUtf8(e.what()));
    }
}

void KvStore::remove(const QString& key) {
    cache_.erase(key);
    if (!backend_) return;
    try {
        backend_->remove(key);
    } catch (const std::exception& e) {
        logError(QStringLiteral("KvStore"), QStringLiteral("remove failed: ") + key,
                 QString::fromUtf8(e.what()));
    }
}

void KvStore::flush() {
    if (!backend_) return;
    try {
        backend_->flush();
    } catch (const std::exception& e) {
        logError(QStringLiteral("KvStore"), QStringLiteral("flush failed"),
                 QString::fromUtf8(e.what()));
    }
}

void KvStore::setBackend(std::unique_ptr<KvStoreBackend> backend) {
    backend_ = std::move(backend);
    backendChosen_ = true;
}

// Replaces the whole object, so a reference taken earlier from instance() must not be used
// afterwards.
void KvStore::resetForTests(std::unique_ptr<KvStoreBackend> backend) {
    storage() = std::make_unique<KvStore>();
    storage()->setBackend(std::move(backend));
}

}  // namespace velmora
