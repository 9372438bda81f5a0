// The local preference store: client-only preferences (theme, language, list view, window
// bounds, ...) as text, boolean or floating-point values by key. Loaded whole at start, read
// from memory, written through on each change.
#pragma once

#include <QString>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <variant>

namespace velmora {

using KvValue = std::variant<QString, bool, double>;
// Called once a write or removal reached the backend (ok) or failed there (not ok).
using KvWriteDone = std::function<void(bool ok)>;

// Where the values persist. The store keeps working from memory when there is none.
class KvStoreBackend {
public:
    virtual ~KvStoreBackend() = default;
    virtual QString name() const = 0;
    // Every value of a supported kind; values of other kinds are left out. Throws when the
    // stored data cannot be read.
    virtual std::map<QString, KvValue> loadAll() = 0;
    // Writes are applied in call order; `done` may run later, on the event loop.
    virtual void put(const QString& key, const KvValue& value, KvWriteDone done) = 0;
    virtual void remove(const QString& key, KvWriteDone done) = 0;
    // Returns once everything written so far is durable.
    virtual void flush() = 0;
};

// The file in the data folder ("preferences.json", 0600 in a 0700 folder), written whole and
// atomically on a background thread after each change. Writes never overtake each other: a
// later write always carries every earlier change.
std::unique_ptr<KvStoreBackend> makeKvFileBackend(const QString& filePath);
QString defaultKvFilePath();

class KvStore {
public:
    static KvStore& instance();

    // Loads the backend into the cache once; later calls do nothing. Without a backend set, the
    // default file backend in the data folder is used.
    void init();
    bool isInitialized() const { return initialized_; }

    std::optional<QString> getString(const QString& key) const;
    std::optional<bool> getBool(const QString& key) const;
    std::optional<double> getDouble(const QString& key) const;

    // The cache changes at once; `done` learns whether the backend write succeeded (ok at once
    // when there is no backend).
    void setString(const QString& key, const QString& value, KvWriteDone done = {}) {
        put(key, value, std::move(done));
    }
    void setBool(const QString& key, bool value, KvWriteDone done = {}) {
        put(key, value, std::move(done));
    }
    void setDouble(const QString& key, double value, KvWriteDone done = {}) {
        put(key, value, std::move(done));
    }
    void remove(const QString& key, KvWriteDone done = {});
    // Makes every write so far durable.
    void flush();

    // Tests: an empty, uninitialised store using `backend` (nullptr: memory only).
    static void resetForTests(std::unique_ptr<KvStoreBackend> backend = nullptr);
    void setBackend(std::unique_ptr<KvStoreBackend> backend);

private:
    void put(const QString& key, const KvValue& value, KvWriteDone done);

    std::map<QString, KvValue> cache_;
    std::unique_ptr<KvStoreBackend> backend_;
    bool initialized_ = false;
    bool backendChosen_ = false;
};

}  // namespace velmora
