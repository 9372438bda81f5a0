// The system's protected credential store: text items by name, read, written and removed
// asynchronously. When no keyring answers, items live in memory for the run; never in a file.
#pragma once

#include <QString>

#include <functional>
#include <optional>

namespace velmora {

class CredentialStore {
public:
    using ReadDone = std::function<void(std::optional<QString>)>;
    using WriteDone = std::function<void()>;

    virtual ~CredentialStore() = default;
    virtual void read(const QString& name, ReadDone done) = 0;
    virtual void write(const QString& name, const QString& value, WriteDone done) = 0;
    virtual void remove(const QString& name, WriteDone done) = 0;

    // The keyring of the system, made on first use.
    static CredentialStore& instance();
    // Tests: use `store` (not owned); nullptr puts the system one back.
    static void setInstance(CredentialStore* store);
};

}  // namespace velmora
