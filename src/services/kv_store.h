// The local preference store: client-only preferences (theme, language, list view, window
// bounds, ...) as text, boolean or floating-point values by key. Loaded whole at start, read
// from memory, written through on each change.
#pragma once

#include <QString>

#include <map>
#include <memory>
#include <optional>
#include <variant>

namespace velmora {

using KvValue = std::variant<QString, bool, double>;

// Where the values persist. The store keeps working from memory when there is none.
class KvStoreBackend {
public:
    virtual ~KvStoreBackend() = default;
    virtual QString name() const = 0;
    // Every value of a supported kind; values of other kinds are left out.
    virtual std::map<QString, KvValue> loadAll() = 0;
    virtual void put(const QString& key, const KvValue& value) = 0;
    virtual void remove(const QString& key) = 0;
    // Returns once everything written so far is durable.
    virtual void flush() = 0;
};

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

    void setString(const QString& key, const QString& value) { put(key, value); }
    void setBool(const QString& key, bool value) { put(key, value); }
    void setDouble(const QString& key, double value) { put(key, value); }
    void remove(const QString& key);
    void flush();

    // Tests: an empty, uninitialised store using `backend` (nullptr: memory only).
    static void resetForTests(std::unique_ptr<KvStoreBackend> backend = nullptr);
    void setBackend(std::unique_ptr<KvStoreBackend> backend);

private:
    void put(const QString& key, const KvValue& value);

    std::map<QString, KvValue> cache_;
    std::unique_ptr<KvStoreBackend> backend_;
    bool initialized_ = false;
    bool backendChosen_ = false;
};

}  // namespace velmora
