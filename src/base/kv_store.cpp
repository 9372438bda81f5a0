/*
 * Keeps typed values in an in-memory map that answers each read, with an optional backend behind
 * it. init() picks a backend if none was set and copies its values into the map; put() and
 * remove() change the map first and then pass the change on. Call init() before the first write,
 * because loaded values replace cached ones under the same key.
 */
#include "base/kv_store.h"

#include "base/log.h"

namespace velmora {

namespace {

const QString kTag = QStringLiteral("KvStore");

std::unique_ptr<KvStore>& storage() {
    static std::unique_ptr<KvStore> store = std::make_unique<KvStore>();
    return store;
}

// Logs a failed backend write, then tells the caller.
KvWriteDone reporting(const QString& what, const QString& key, KvWriteDone done) {
    return [what, key, done = std::move(done)](bool ok) {
        if (!ok)
            logError(kTag, what + QStringLiteral(" failed: ") + key);
        if (done)
            done(ok);
    };
}

}  // namespace

KvStore& KvStore::instance() {
    return *storage();
}

void KvStore::init() {
    if (initialized_)
        return;
    // Set before loading, so a failed load is not tried again by a later call.
    initialized_ = true;
    try {
        if (!backendChosen_) {
            backendChosen_ = true;
            const QString path = defaultKvFilePath();
            if (path.isEmpty())
                throw std::runtime_error("no data folder (HOME is not set)");
            backend_ = makeKvFileBackend(path);
        }
        if (backend_) {
            for (auto& [key, value] : backend_->loadAll())
                cache_[key] = value;
        }
        logInfo(kTag, QStringLiteral("initialized, backend=%1, %2 entries")
                          .arg(backend_ ? backend_->name() : QStringLiteral("memory"))
                          .arg(cache_.size()));
    } catch (const std::exception& e) {
        // Without the backend, later writes stay in memory and cannot replace the data that failed
        // to load.
        backend_.reset();
        logError(kTag, QStringLiteral("init failed, using empty cache"),
                 QString::fromUtf8(e.what()));
    }
}

// A missing key and a value of another kind both give nothing; a stored bool read through
// getDouble() is not converted.
template <class T>
static std::optional<T> typed(const std::map<QString, KvValue>& cache, const QString& key) {
    auto it = cache.find(key);
    if (it == cache.end())
        return std::nullopt;
    if (const T* v = std::get_if<T>(&it->second))
        return *v;
    return std::nullopt;
}

std::optional<QString> KvStore::getString(const QString& key) const {
    return typed<QString>(cache_, key);
}
std::optional<bool> KvStore::getBool(const QString& key) const {
    return typed<bool>(cache_, key);
}
std::optional<double> KvStore::getDouble(const QString& key) const {
    return typed<double>(cache_, key);
}

void KvStore::put(const QString& key, const KvValue& value, KvWriteDone done) {
    // Reads see the new value at once, and a failed backend write does not undo it.
    cache_[key] = value;
    if (!backend_) {
        if (done)
            done(true);
        return;
    }
    backend_->put(key, value, reporting(QStringLiteral("write"), key, std::move(done)));
}

void KvStore::remove(const QString& key, KvWriteDone done) {
    cache_.erase(key);
    if (!backend_) {
        if (done)
            done(true);
        return;
    }
    backend_->remove(key, reporting(QStringLiteral("remove"), key, std::move(done)));
}

void KvStore::flush() {
    if (backend_)
        backend_->flush();
}

// Null is a valid choice too: with backendChosen_ set, init() stays with memory only instead of
// making the default file backend.
void KvStore::setBackend(std::unique_ptr<KvStoreBackend> backend) {
    backend_ = std::move(backend);
    backendChosen_ = true;
}

void KvStore::resetForTests(std::unique_ptr<KvStoreBackend> backend) {
    storage() = std::make_unique<KvStore>();
    storage()->setBackend(std::move(backend));
}

}  // namespace velmora
