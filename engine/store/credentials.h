// Where the engine keeps the secrets of its configuration and tasks: the process's secret store
// (the system keyring, else the private secrets file), under the engine's own scope.
#pragma once

#include "base/secret_store.h"

#include <QHash>
#include <QString>

#include <memory>
#include <mutex>
#include <optional>

namespace velmora::engine {

class CredentialStore {
public:
    virtual ~CredentialStore() = default;
    // The secret, or none when there is none or it cannot be read (`fetch` tells which).
    virtual std::optional<QString> read(const QString& key) = 0;
    virtual void write(const QString& key, const QString& value) = 0;
    virtual void remove(const QString& key) = 0;

    // For callers that must tell "there is none" from "it cannot be read": a feature that would
    // make a new secret in place of a missing one must not do so for an unreadable one.
    virtual SecretRead fetch(const QString& key) { return {read(key), {}}; }
    // Empty when kept, else why not (the secret then serves this run only).
    virtual QString keep(const QString& key, const QString& value) {
        write(key, value);
        return {};
    }
    // Where secrets are kept, as a line of the diagnostics' environment list.
    virtual QString describe() { return QStringLiteral("Secrets: memory"); }
};

class MemoryCredentialStore final : public CredentialStore {
public:
    std::optional<QString> read(const QString& key) override;
    void write(const QString& key, const QString& value) override;
    void remove(const QString& key) override;

private:
    std::mutex mutex_;
    QHash<QString, QString> values_;
};

// The engine's scope of `store`, which must outlive it.
std::unique_ptr<CredentialStore> makeCredentialStore(SecretStore& store);
// The engine's scope of the process's store.
std::unique_ptr<CredentialStore> makeSystemCredentialStore();

}  // namespace velmora::engine
