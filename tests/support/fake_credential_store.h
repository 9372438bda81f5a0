#pragma once

#include "platform/credential_store.h"

#include <QMap>
#include <QStringList>

namespace velmora::test {

// An in-memory keyring that records every operation ("read x", "write x", "remove x") and, when
// `deferred`, answers only when the test calls `settle`. Installs itself while it lives.
class FakeCredentialStore final : public CredentialStore {
public:
    FakeCredentialStore() { CredentialStore::setInstance(this); }
    ~FakeCredentialStore() override { CredentialStore::setInstance(nullptr); }

    void read(const QString& name, ReadDone done) override {
        log.append(QStringLiteral("read ") + name);
        later([this, name, done = std::move(done)] {
            done(items.contains(name) ? std::optional<QString>(items.value(name)) : std::nullopt);
        });
    }
    void write(const QString& name, const QString& value, WriteDone done) override {
        log.append(QStringLiteral("write ") + name);
        later([this, name, value, done = std::move(done)] {
            items.insert(name, value);
            done();
        });
    }
    void remove(const QString& name, WriteDone done) override {
        log.append(QStringLiteral("remove ") + name);
        later([this, name, done = std::move(done)] {
            items.remove(name);
            done();
        });
    }
    // Answers every held operation, in order, including those they start.
    void settle() {
        while (!pending.isEmpty())
            pending.takeFirst()();
    }

    QMap<QString, QString> items;
    QStringList log;
    bool deferred = false;

private:
    void later(std::function<void()> step) {
        if (deferred)
            pending.append(std::move(step));
        else
            step();
    }
    QList<std::function<void()>> pending;
};

}  // namespace velmora::test
