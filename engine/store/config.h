// The engine configuration: a flat map of text keys to text values, kept in the order the keys
// were first stored. Secrets (the proxy password, the local API token, site credentials and the
// signing secrets of webhook endpoints) go to the credential store, never into the file.
#pragma once

#include "bindings/messages.h"
#include "store/state_file.h"

#include <QHash>
#include <QList>
#include <QString>

#include <optional>
#include <utility>

namespace velmora::engine {

class StateSaves;

class CredentialStore;

class Config {
public:
    Config(const std::string& dataDir, CredentialStore& credentials);

    // Reads the file and the secrets. Returns the loaded state's trouble, if any, for reporting.
    StateFile::Loaded load();

    // The stored value, else the engine's default for the key, else "".
    QString text(const QString& key) const;
    // "true" is true; anything else is false (flags read as on unless "false" say so below).
    bool flag(const QString& key) const;
    // A whole number; text that is not one gives the key's default.
    qint64 whole(const QString& key) const;
    bool has(const QString& key) const;

    void set(const QString& key, const QString& value);

    // Every stored entry, in stored order; secrets included (the client needs them).
    QList<bindings::ConfigEntry> entries() const;
    // What the client is told: the stored entries, with the folder downloads really go to in
    // place of an empty default save folder.
    QList<bindings::ConfigEntry> reported() const;

    // The configured default save folder, else the user's download folder.
    QString effectiveDefaultSaveDir() const;

    // Why the secret of a key (or of a webhook endpoint, `webhookTroubleKey`) could not be read
    // at load; empty when it could. The feature that needs it fails with this text rather than
    // going on without it.
    QString secretTrouble(const QString& key) const;

    bool isDirty() const { return dirty_; }
    bool save(StateSaves& saves);

    static bool isSecretKey(const QString& key);

private:
    QString fileValueOf(const QString& key, const QString& value) const;
    void storeSecrets(const QString& key, const QString& value);
    void forgetRemovedWebhookSecrets(const QString& oldValue, const QString& newValue);
    QString withSecrets(const QString& key, const QString& fileValue);

    StateFile file_;
    CredentialStore& credentials_;
    QList<std::pair<QString, QString>> entries_;
    QHash<QString, QString> unreadable_;
    bool dirty_ = false;
};

// Webhook endpoints keep their signing secrets under this credential key.
QString webhookSecretKey(const QString& endpointId);
// The key under which `Config::secretTrouble` tells why an endpoint's secrets could not be read.
QString webhookTroubleKey(const QString& endpointId);

// The user's download folder: XDG_DOWNLOAD_DIR of user-dirs.dirs, else ~/Downloads.
QString userDownloadDir();

}  // namespace velmora::engine
