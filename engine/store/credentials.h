// Where the engine keeps secrets of its configuration and tasks: the system's credential store
// when one is reachable, otherwise memory for the length of the run. Never a plain file.
#pragma once

#include <QHash>
#include <QString>

#include <memory>
#include <mutex>
#include <optional>

namespace velmora::engine {

class CredentialStore {
public:
    virtual ~CredentialStore() = default;
    virtual std::optional<QString> read(const QString& key) = 0;
    virtual void write(const QString& key, const QString& value) = 0;
    virtual void remove(const QString& key) = 0;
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

// The system keychain through QtKeychain when a Qt application object exists (its jobs need an
// event loop); memory otherwise, or once the keychain turns out to be unreachable.
std::unique_ptr<CredentialStore> makeSystemCredentialStore();

}  // namespace velmora::engine
