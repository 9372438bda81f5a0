/*
 * Preferences live in a plain map that a test can fill beforehand and inspect afterwards. Each
 * write is logged first, then applied unless failure is switched on, and its callback runs before
 * the call returns.
 */
#pragma once

#include "base/kv_store.h"

#include <QStringList>

namespace velmora::test {

// An in-memory preference backend that records every write ("put key", "remove key") and
// answers at once. `failWrites` makes every write fail.
class FakeKvBackend final : public KvStoreBackend {
public:
    // A log passed in can be shared with other fakes to check the order between them; it must
    // outlive this object.
    explicit FakeKvBackend(std::map<QString, KvValue> initial = {}, QStringList* log = nullptr)
        : values(std::move(initial)), writes(log ? log : &ownLog) {}

    QString name() const override { return QStringLiteral("fake"); }
    std::map<QString, KvValue> loadAll() override { return values; }
    void put(const QString& key, const KvValue& value, KvWriteDone done) override {
        writes->append(QStringLiteral("put ") + key);
        if (!failWrites)
            values[key] = value;
        if (done)
            done(!failWrites);
    }
    void remove(const QString& key, KvWriteDone done) override {
        writes->append(QStringLiteral("remove ") + key);
        // Removing a key that isn't there still reports success.
        if (!failWrites)
            values.erase(key);
        if (done)
            done(!failWrites);
    }
    void flush() override { writes->append(QStringLiteral("flush")); }

    std::map<QString, KvValue> values;
    bool failWrites = false;

private:
    QStringList ownLog;
    QStringList* writes;
};

}  // namespace velmora::test
