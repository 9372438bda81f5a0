#pragma once

#include "platform/credential_store.h"

#include <QMap>
#include <QStringList>

namespace velmora::test {

// An in-memory keyring that records every operation ("read x", "write x", "remove x") and, when
// `deferred`, answers only when the test calls `settle`. `failure` makes every operation fail
// with that text. Installs itself while it lives.
class FakeCredentialStore final : public CredentialStore {
public:
    FakeCredentialStore() { CredentialStore::setInstance(this); }
    ~FakeCredentialStore() override { CredentialStore::setInstance(nullptr); }

    void read(const QString& name, ReadDone done) override {
        log.append(QStringLiteral("read ") + name);
        later([this, name, done = std::move(done)] {
            if (!failure.isEmpty())
                return done(SecretRead{std::nullopt, failure});
            done(SecretRead{
                items.contains(name) ? std::optional<QString>(items.value(name)) : std::nullopt,
                {}});
        });
    }
    void write(const QString& name, const QString& value, WriteDone done) override {
        log.append(QStringLiteral("write ") + name);
        later([this, name, value, done = std::move(done)] {
            if (failure.isEmpty())
                items.insert(name, value);
            done(failure);
        });
    }
    void remove(const QString& name, WriteDone done) override {
        log.append(QStringLiteral("remove ") + name);
        later([this, name, done = std::move(done)] {
            if (failure.isEmpty())
                items.remove(name);
            done(failure);
        });
    }
    std::optional<SecretPlace> place() const override { return where; }
    void setPlace(SecretPlace now) {
        where = now;
        emit placeChanged();
    }

    // Answers every held operation, in order, including those they start.
    void settle() {
        while (!pending.isEmpty())
            pending.takeFirst()();
    }

    QMap<QString, QString> items;
    QStringList log;
    bool deferred = false;
    QString failure;

private:
    void later(std::function<void()> step) {
        if (deferred)
            pending.append(std::move(step));
        else
            step();
    }
    QList<std::function<void()>> pending;
    std::optional<SecretPlace> where = SecretPlace::keyring;
};

}  // namespace velmora::test
