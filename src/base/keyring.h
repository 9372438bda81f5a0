// The system keyring: the freedesktop secret service on the session bus, through QtKeychain.
// Calls block their caller (never the keyring's own thread) until the keyring answers or a time
// limit passes. Only the secret store uses it.
#pragma once

#include <QString>

#include <chrono>
#include <functional>
#include <memory>

namespace velmora {

class Keyring {
public:
    enum class Result { ok, absent, failed };

    virtual ~Keyring() = default;

    // A secret service is on the session bus, or the bus can start one.
    virtual bool present() = 0;
    virtual Result read(const QString& service, const QString& key, QString* value,
                        QString* error) = 0;
    virtual Result write(const QString& service, const QString& key, const QString& value,
                         QString* error) = 0;
    // Removing what is not there is ok.
    virtual Result remove(const QString& service, const QString& key, QString* error) = 0;
    // `appeared` runs (on a thread of the keyring's) each time a secret service takes its name
    // on the session bus.
    virtual void watch(std::function<void()> appeared) = 0;
};

// The bus name of the freedesktop secret service.
inline constexpr char kSecretServiceName[] = "org.freedesktop.secrets";

// QtKeychain on a thread of its own; null without a Qt application object (its jobs and the bus
// need one).
std::unique_ptr<Keyring> makeSystemKeyring(
    std::chrono::milliseconds timeout = std::chrono::seconds(10));

}  // namespace velmora
