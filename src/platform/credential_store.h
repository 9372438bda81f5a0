// The client's secrets (the cloud session's tokens), read, written and removed asynchronously.
// The system one is the process's secret store (the system keyring, else the private secrets
// file), worked on a thread of its own; answers arrive on the caller's event loop.
#pragma once

#include "base/secret_store.h"

#include <QObject>
#include <QString>

#include <functional>
#include <optional>

namespace velmora {

class CredentialStore : public QObject {
    Q_OBJECT

public:
    using ReadDone = std::function<void(const SecretRead& read)>;
    // Empty when the secret was kept (or removed), else why not.
    using WriteDone = std::function<void(const QString& error)>;

    virtual void read(const QString& name, ReadDone done) = 0;
    virtual void write(const QString& name, const QString& value, WriteDone done) = 0;
    virtual void remove(const QString& name, WriteDone done) = 0;
    // Where new secrets go, once known.
    virtual std::optional<SecretPlace> place() const = 0;

    // The system's, made on first use.
    static CredentialStore& instance();
    // Tests: use `store` (not owned); nullptr puts the system one back.
    static void setInstance(CredentialStore* store);

signals:
    void placeChanged();
};

}  // namespace velmora
