// Secrets of the client and the engine, by scope and name. They live in the system keyring when
// one answers; otherwise in a private file of the data folder ("secrets.json", 0600 in a 0700
// folder, written atomically), the way ssh keeps its keys. What the file holds moves into the
// keyring once one answers (at start, and when a secret service appears on the session bus).
//
// One store serves the whole process (`process`), the client and the engine alike, so the file
// has one writer. Every call may block on the keyring: call it off the GUI thread. Thread-safe.
#pragma once

#include "base/keyring.h"

#include <QHash>
#include <QMap>
#include <QSet>
#include <QString>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace velmora {

inline constexpr char kSecretsFileName[] = "secrets.json";

// Where new secrets go.
enum class SecretPlace { keyring, file };

struct SecretRead {
    std::optional<QString> value;
    // Why the secret could not be read; empty when `value` is the whole truth (none = absent).
    QString error;
};

class SecretStore {
public:
    // `keyring` may be null: the file alone.
    SecretStore(const QString& dataDir, std::unique_ptr<Keyring> keyring);
    ~SecretStore();
    SecretStore(const SecretStore&) = delete;
    SecretStore& operator=(const SecretStore&) = delete;

    SecretRead read(const QString& scope, const QString& name);
    // Empty when the secret is kept (keyring or file), else why it could not be. A secret that
    // could not be kept still serves this run.
    QString write(const QString& scope, const QString& name, const QString& value);
    QString remove(const QString& scope, const QString& name);

    SecretPlace place();
    QString filePath() const { return filePath_; }
    // The last failure to keep a secret or to read the file; empty once a write works again.
    QString trouble();
    // One line for the diagnostics' environment list.
    QString describe();

    // Asks the keyring again; when it answers, the file's secrets move into it.
    void recheck();

    // Runs `listener` (on whichever thread made the change) when the place or the trouble
    // changes. Dropping the handle ends the subscription.
    using Subscription = std::shared_ptr<void>;
    [[nodiscard]] Subscription onChange(std::function<void()> listener);

    // The store of this process, made on first use over the data folder and the system keyring.
    // The client and the engine are separate libraries; both reach the same one.
    static SecretStore& process();

private:
    enum class KeyringState { none, ready, failing };
    using Items = QMap<QString, QMap<QString, std::optional<QString>>>;  // none: removed

    void startLocked();
    void probeLocked();
    void migrateLocked();
    bool loadFileLocked();
    QString saveFileLocked();
    QString keepInFileLocked(const QString& scope, const QString& name,
                             std::optional<QString> value);
    SecretRead readKeyringLocked(const QString& scope, const QString& name);
    bool dropFromFileLocked(const QString& scope, const QString& name);
    bool noteHeldLocked(const QString& scope, const QString& name, bool held);
    void keepTroubleLocked(const QString& error);
    SecretPlace placeLocked() const;
    std::pair<SecretPlace, QString> signatureLocked() const;
    void notify();
    void recheckLoop();

    const QString dataDir_;
    const QString filePath_;
    std::unique_ptr<Keyring> keyring_;

    std::mutex mutex_;
    bool started_ = false;
    KeyringState state_ = KeyringState::none;
    bool writesToFile_ = false;  // the keyring refused a write: new secrets go to the file
    QString keyringError_;
    std::chrono::steady_clock::time_point retryAt_;
    Items file_;
    QMap<QString, QSet<QString>> held_;  // names the keyring holds, by scope
    QString fileError_;
    bool fileUsable_ = true;
    QString lastError_;
    QHash<QString, QString> cache_;

    std::mutex listenersMutex_;
    std::list<std::function<void()>> listeners_;

    std::mutex recheckMutex_;
    std::condition_variable recheckWake_;
    bool recheckDue_ = false;
    bool stopping_ = false;
    std::thread recheckThread_;
};

}  // namespace velmora
