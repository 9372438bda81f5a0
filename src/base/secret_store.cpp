/*
 * Keeps secrets under a scope and a name, in the system keyring while it works and otherwise in a
 * private JSON file, with a memory cache in front. The first operation loads the file, probes the
 * keyring and moves waiting file entries into it; later a thread repeats the probe and the move
 * whenever the keyring reports a change. An entry in the file is newer than the keyring's, so
 * reads prefer it. mutex_ guards this state and the methods ending in Locked expect it held, while
 * listeners are called after it is released.
 */
#include "base/secret_store.h"

#include "base/atomic_file.h"
#include "base/data_dir.h"
#include "base/keyring.h"
#include "velmora/private_dir.h"

#include <QDateTime>
#include <QFile>

#include <nlohmann/json.hpp>

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

namespace velmora {

namespace {

using Json = nlohmann::ordered_json;

// After a failure, read returns the remembered error for this long without asking the keyring
// again. A recheck does not wait for it.
constexpr auto kRetryPeriod = std::chrono::seconds(30);
// Asked for to learn whether the keyring answers; never written.
const QString kProbeScope = QStringLiteral("velmora");
const QString kProbeName = QStringLiteral("secret-store-probe");

// The line break keeps pairs apart that would otherwise join to the same text, such as "a" with
// "bc" and "ab" with "c".
QString cacheKey(const QString& scope, const QString& name) {
    return scope + u'\n' + name;
}

// Reads errno, so it has to be called before another system call can change it.
QString errnoText(const QString& what) {
    return what + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(errno));
}

// Shared by the entry in the listener list and the Subscription. Clearing live also silences
// copies of the list that notify() has already taken.
struct Listener {
    std::function<void()> run;
    std::atomic<bool> live{true};
};

}  // namespace

// Touches neither the file nor the keyring; that waits for the first operation. A null keyring is
// allowed and means that only the file is used.
SecretStore::SecretStore(const QString& dataDir, std::unique_ptr<Keyring> keyring)
    : dataDir_(dataDir),
      filePath_(dataDir + u'/' + QLatin1StringView(kSecretsFileName)),
      keyring_(std::move(keyring)) {}

SecretStore::~SecretStore() {
    {
        // Set under the mutex so that the change cannot fall between the thread's test and its
        // wait, which would leave join() waiting for ever.
        std::lock_guard lock(recheckMutex_);
        stopping_ = true;
    }
    recheckWake_.notify_all();
    if (recheckThread_.joinable())
        recheckThread_.join();
    // Released only after the thread that uses it has ended, and while the mutex and condition
    // used by its watch callback still exist.
    keyring_.reset();
}

// ---- operations ---------------------------------------------------------------------------

SecretRead SecretStore::read(const QString& scope, const QString& name) {
    // Looks in the cache, then the file, then the keyring. No value and no error means the secret
    // is absent; an error means that this could not be found out. Absence is not cached, so the
    // next read asks again.
    SecretRead out;
    bool changed = false;
    {
        std::lock_guard lock(mutex_);
        startLocked();
        // Place and trouble are compared before and after, and listeners hear only of a
        // difference. They are called once mutex_ is free, because a listener may call place() or
        // trouble(), which lock it.
        const auto before = signatureLocked();
        const QString key = cacheKey(scope, name);
        const auto scoped = file_.constFind(scope);
        if (const auto it = cache_.constFind(key); it != cache_.constEnd()) {
            out.value = *it;
        } else if (scoped != file_.constEnd() && scoped->contains(name)) {
            // The file holds what the keyring could not take yet: it is the newer copy.
            out.value = scoped->value(name);
        } else {
            if (state_ == KeyringState::failing && std::chrono::steady_clock::now() < retryAt_) {
                out.error = keyringError_;
            } else if (state_ != KeyringState::none) {
                // When the keyring was failing and the pause is over, this read is itself the new
                // attempt.
                out = readKeyringLocked(scope, name);
            } else if (held_.value(scope).contains(name)) {
                // Taking it for absent would have the feature make a new one (a pairing key)
                // that then replaces the kept one.
                out.error =
                    QStringLiteral("it is kept in the system keyring, which is not running");
            }
            // What the file held before it could not be read is unknown.
            if (!out.value && out.error.isEmpty())
                out.error = fileError_;
        }
        if (out.value)
            cache_.insert(key, *out.value);
        changed = signatureLocked() != before;
    }
    if (changed)
        notify();
    return out;
}

// Besides reading, this updates what is known about the keyring: whether it holds the name, and
// whether it answers at all. An absent secret counts as an answer.
SecretRead SecretStore::readKeyringLocked(const QString& scope, const QString& name) {
    SecretRead out;
    QString value;
    QString error;
    switch (keyring_->read(scope, name, &value, &error)) {
        case Keyring::Result::ok:
            out.value = value;
            // The file is saved only if the record of held names changed, so repeated reads do not
            // write it. A failed save becomes the store's trouble and does not spoil the value
            // just read.
            if (noteHeldLocked(scope, name, true))
                keepTroubleLocked(saveFileLocked());
            break;
        case Keyring::Result::absent:
            if (noteHeldLocked(scope, name, false))
                keepTroubleLocked(saveFileLocked());
            break;
        case Keyring::Result::failed:
            out.error = error;
            state_ = KeyringState::failing;
            keyringError_ = error;
            retryAt_ = std::chrono::steady_clock::now() + kRetryPeriod;
            return out;
    }
    if (state_ == KeyringState::failing) {
        // It answers again.
        state_ = KeyringState::ready;
        keyringError_.clear();
        // Entries that waited in the file can move now, unless an earlier write was refused: only
        // a probe clears writesToFile_.
        migrateLocked();
    }
    return out;
}

// Returns an empty text once the value is stored in the keyring or the file, otherwise the reason
// it was not.
QString SecretStore::write(const QString& scope, const QString& name, const QString& value) {
    QString error;
    bool changed = false;
    {
        std::lock_guard lock(mutex_);
        startLocked();
        const auto before = signatureLocked();
        // Done first, so this process reads the new value even if neither place can store it.
        cache_.insert(cacheKey(scope, name), value);
        bool kept = false;
        if (state_ == KeyringState::ready && !writesToFile_) {
            QString why;
            if (keyring_->write(scope, name, value, &why) == Keyring::Result::ok) {
                kept = true;
                // An older copy in the file would shadow the keyring's.
                const bool dropped = dropFromFileLocked(scope, name);
                // The drop is done before this line because || would skip it whenever the held
                // record changed. One save then covers both changes.
                if (noteHeldLocked(scope, name, true) || dropped)
                    error = saveFileLocked();
            } else {
                // From here on writes go to the file until a probe succeeds. The keyring may still
                // hold the old value, which the file's copy overrides in read.
                writesToFile_ = true;
                keyringError_ = why;
            }
        }
        if (!kept)
            error = keepInFileLocked(scope, name, value);
        // A successful write also clears earlier trouble; remove and the other steps only ever add
        // to it.
        lastError_ = error;
        changed = signatureLocked() != before;
    }
    if (changed)
        notify();
    return error;
}

// There are three cases: the keyring confirms the removal, the keyring may still hold the secret,
// or only the file can have it. In the second case the file gets an entry without a value, which
// read takes as absent and migrateLocked later carries out.
QString SecretStore::remove(const QString& scope, const QString& name) {
    QString error;
    bool changed = false;
    {
        std::lock_guard lock(mutex_);
        startLocked();
        const auto before = signatureLocked();
        cache_.remove(cacheKey(scope, name));
        QString why;
        bool dirty = false;
        if (state_ == KeyringState::ready &&
            keyring_->remove(scope, name, &why) == Keyring::Result::ok) {
            dirty = noteHeldLocked(scope, name, false);
            // The call stands before || so that the file entry is dropped even when dirty is
            // already true.
            dirty = dropFromFileLocked(scope, name) || dirty;
        } else if (held_.value(scope).contains(name) || state_ == KeyringState::failing) {
            // A keyring that does not answer now may still hold it: the file remembers the
            // removal and carries it out once the keyring answers.
            auto& kept = file_[scope];
            // Removing the same name twice saves the file once: the second time an entry without a
            // value is already there.
            dirty = !kept.contains(name) || kept.value(name).has_value();
            kept.insert(name, std::nullopt);
        } else {
            dirty = dropFromFileLocked(scope, name);
        }
        if (dirty)
            error = saveFileLocked();
        if (!error.isEmpty())
            lastError_ = error;
        changed = signatureLocked() != before;
    }
    if (changed)
        notify();
    return error;
}

// Like the other queries it starts the store if needed, so a first call can read the file and wait
// for the keyring.
SecretPlace SecretStore::place() {
    std::lock_guard lock(mutex_);
    startLocked();
    return placeLocked();
}

// The latest failed operation comes before a problem found while loading the file; empty means
// neither exists.
QString SecretStore::trouble() {
    std::lock_guard lock(mutex_);
    startLocked();
    return !lastError_.isEmpty() ? lastError_ : fileError_;
}

QString SecretStore::describe() {
    std::lock_guard lock(mutex_);
    startLocked();
    QString line;
    if (placeLocked() == SecretPlace::keyring) {
        line = QStringLiteral("Secrets: system keyring (%1)")
                   .arg(QLatin1StringView(kSecretServiceName));
    } else if (state_ == KeyringState::none) {
        line = QStringLiteral("Secrets: private file %1 (no system keyring found)").arg(filePath_);
    } else {
        // Also reached when the keyring answers reads but has refused a write, since placeLocked
        // then names the file.
        line = QStringLiteral("Secrets: private file %1 (the system keyring failed: %2)")
                   .arg(filePath_, keyringError_);
    }
    const QString trouble = !lastError_.isEmpty() ? lastError_ : fileError_;
    if (!trouble.isEmpty())
        line += QStringLiteral("; trouble: ") + trouble;
    return line;
}

void SecretStore::recheck() {
    bool changed = false;
    {
        std::lock_guard lock(mutex_);
        // Starting already includes the probe and the move, so nothing is left to repeat.
        if (!started_) {
            startLocked();
            return;
        }
        // Probes at once, even within the pause after a failure, because a keyring that has just
        // appeared should take over without delay.
        const auto before = signatureLocked();
        probeLocked();
        migrateLocked();
        changed = signatureLocked() != before;
    }
    if (changed)
        notify();
}

// The listener stays registered until the returned Subscription runs its function. That function
// uses this store, so the Subscription has to go first. It runs on whichever thread caused the
// change, which can be the recheck thread.
SecretStore::Subscription SecretStore::onChange(std::function<void()> listener) {
    auto entry = std::make_shared<Listener>();
    entry->run = std::move(listener);
    std::list<std::function<void()>>::iterator place;
    {
        std::lock_guard lock(listenersMutex_);
        // A list keeps this position valid while other listeners come and go, so it can be used
        // later to erase exactly this entry.
        place = listeners_.insert(listeners_.end(), [entry] {
            if (entry->live)
                entry->run();
        });
    }
    return Subscription(entry.get(), [this, entry, place](void*) {
        entry->live = false;
        std::lock_guard lock(listenersMutex_);
        listeners_.erase(place);
    });
}

// ---- state --------------------------------------------------------------------------------

void SecretStore::startLocked() {
    if (started_)
        return;
    // The order matters: the move needs both the file's entries and the keyring's state.
    started_ = true;
    loadFileLocked();
    probeLocked();
    migrateLocked();
    if (keyring_) {
        recheckThread_ = std::thread([this] { recheckLoop(); });
        // The callback only sets a flag and wakes the thread. It does not take mutex_, so it
        // cannot block on a store operation that is itself waiting for the keyring.
        keyring_->watch([this] {
            {
                std::lock_guard lock(recheckMutex_);
                recheckDue_ = true;
            }
            recheckWake_.notify_all();
        });
    }
}

// Sorts the keyring into none, failing or ready by reading a name that is never stored: "absent"
// is the expected reply and proves that it answers.
void SecretStore::probeLocked() {
    if (!keyring_ || !keyring_->present()) {
        state_ = KeyringState::none;
        keyringError_.clear();
        return;
    }
    QString value;
    QString error;
    if (keyring_->read(kProbeScope, kProbeName, &value, &error) == Keyring::Result::failed) {
        state_ = KeyringState::failing;
        keyringError_ = error;
        retryAt_ = std::chrono::steady_clock::now() + kRetryPeriod;
        return;
    }
    state_ = KeyringState::ready;
    // Gives the keyring another chance after a refused write; the next write tries it again.
    writesToFile_ = false;
    keyringError_.clear();
}

// Empties the file into the keyring: an entry with a value is written there, one without is
// removed there. The first refusal stops the move, and that entry and the rest stay in the file.
void SecretStore::migrateLocked() {
    if (state_ != KeyringState::ready || writesToFile_ || file_.isEmpty())
        return;
    bool moved = false;
    for (auto scope = file_.begin(); scope != file_.end() && !writesToFile_;) {
        for (auto item = scope->begin(); item != scope->end();) {
            QString why;
            const Keyring::Result result =
                item->has_value() ? keyring_->write(scope.key(), item.key(), **item, &why)
                                  : keyring_->remove(scope.key(), item.key(), &why);
            if (result != Keyring::Result::ok) {
                writesToFile_ = true;
                keyringError_ = why;
                break;
            }
            // Comes before the erase, which would invalidate the key it reads.
            noteHeldLocked(scope.key(), item.key(), item->has_value());
            item = scope->erase(item);
            moved = true;
        }
        // An emptied scope is erased too, so that file_.isEmpty() means nothing is waiting.
        scope = scope->isEmpty() ? file_.erase(scope) : std::next(scope);
    }
    if (moved) {
        // Saved once, after the moves. If the process ends before this, the file still lists the
        // entries and the next start moves them again.
        const QString error = saveFileLocked();
        if (!error.isEmpty())
            lastError_ = error;
    }
}

// Where the next write will go. Reads may still reach the keyring when this says file.
SecretPlace SecretStore::placeLocked() const {
    return state_ == KeyringState::ready && !writesToFile_ ? SecretPlace::keyring
                                                           : SecretPlace::file;
}

std::pair<SecretPlace, QString> SecretStore::signatureLocked() const {
    return {placeLocked(), !lastError_.isEmpty() ? lastError_ : fileError_};
}

void SecretStore::notify() {
    std::list<std::function<void()>> listeners;
    {
        std::lock_guard lock(listenersMutex_);
        // Works on a copy so that a listener can add or drop subscriptions while it runs, without
        // a deadlock on listenersMutex_.
        listeners = listeners_;
    }
    for (const auto& listener : listeners)
        listener();
}

void SecretStore::recheckLoop() {
    for (;;) {
        {
            std::unique_lock lock(recheckMutex_);
            recheckWake_.wait(lock, [this] { return stopping_ || recheckDue_; });
            if (stopping_)
                return;
            // Cleared before the recheck, so a notice that arrives during it leads to another
            // round; several notices before it merge into one.
            recheckDue_ = false;
        }
        recheck();
    }
}

// ---- the file -----------------------------------------------------------------------------

bool SecretStore::loadFileLocked() {
    // Fills file_ and held_ from disk; a missing file is the normal empty case. A file that cannot
    // be opened or belongs to someone else makes the store leave the path alone, while unreadable
    // content is moved aside and a new file may be written.
    file_.clear();
    held_.clear();
    fileError_.clear();
    fileUsable_ = true;
    const QByteArray path = QFile::encodeName(filePath_);
    // O_NOFOLLOW makes the open fail if the path itself is a symbolic link.
    const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        if (errno == ENOENT)
            return true;
        fileError_ = errnoText(QStringLiteral("cannot open ") + filePath_);
        fileUsable_ = false;
        return false;
    }
    struct stat st {};
    // Checked on the open descriptor, so the answer is about the very file that is read, even if
    // the path changes meanwhile.
    if (::fstat(fd, &st) != 0 || st.st_uid != ::geteuid() || !S_ISREG(st.st_mode)) {
        ::close(fd);
        fileError_ = QStringLiteral("refusing %1: not a file of this user").arg(filePath_);
        fileUsable_ = false;
        return false;
    }
    // Takes away access for group and others: mode 0644 has 0044 of these bits and becomes 0600.
    if ((st.st_mode & 0077) != 0)
        ::fchmod(fd, 0600);
    QFile in;
    QByteArray bytes;
    // On success QFile owns the descriptor and closes it; otherwise it has to be closed here.
    if (in.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle))
        bytes = in.readAll();
    else
        ::close(fd);
    // With exceptions off, bad or empty text gives a discarded value, which is not an object and
    // so lands in the branch below.
    const Json root =
        Json::parse(bytes.constData(), bytes.constData() + bytes.size(), nullptr, false);
    const auto secrets = root.is_object() ? root.find("secrets") : root.end();
    if (!root.is_object() || (secrets != root.end() && !secrets->is_object())) {
        // Set aside, never overwritten: what it held may still be recovered by hand.
        const QString aside =
            filePath_ + QStringLiteral(".corrupt-") +
            QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMddTHHmmssZ"));
        ::rename(path.constData(), QFile::encodeName(aside).constData());
        fileError_ =
            QStringLiteral("%1 could not be read and was set aside as %2").arg(filePath_, aside);
        return false;
    }
    // Read before the secrets, because a file may hold only these names and then returns early
    // below.
    if (const auto held = root.find("inKeyring"); held != root.end() && held->is_object()) {
        for (const auto& [scope, names] : held->items()) {
            if (!names.is_array())
                continue;
            for (const Json& name : names) {
                if (name.is_string())
                    held_[QString::fromStdString(scope)].insert(
                        QString::fromStdString(name.get<std::string>()));
            }
        }
    }
    if (secrets == root.end())
        return true;
    for (const auto& [scope, items] : secrets->items()) {
        if (!items.is_object())
            continue;
        auto& kept = file_[QString::fromStdString(scope)];
        // A null value is a removal still to be carried out in the keyring; values of other types
        // are skipped.
        for (const auto& [name, value] : items.items()) {
            if (value.is_string())
                kept.insert(QString::fromStdString(name),
                            QString::fromStdString(value.get<std::string>()));
            else if (value.is_null())
                kept.insert(QString::fromStdString(name), std::nullopt);
        }
    }
    return true;
}

QString SecretStore::saveFileLocked() {
    // Returns the loading error and leaves on disk whatever could not be read.
    if (!fileUsable_)
        return fileError_;
    // With nothing waiting and nothing held the file is deleted rather than written empty; one
    // that is already gone counts as success.
    if (file_.isEmpty() && held_.isEmpty()) {
        const QByteArray path = QFile::encodeName(filePath_);
        if (::unlink(path.constData()) != 0 && errno != ENOENT)
            return errnoText(QStringLiteral("cannot remove ") + filePath_);
        return {};
    }
    if (const std::string why = makePrivateDir(QFile::encodeName(dataDir_).toStdString());
        !why.empty()) {
        return QString::fromStdString(why);
    }
    Json secrets = Json::object();
    for (auto scope = file_.cbegin(); scope != file_.cend(); ++scope) {
        // The reference is used only until the next scope is added, since ordered_json keeps
        // members in a vector that may move them.
        Json& items = secrets[scope.key().toStdString()] = Json::object();
        for (auto item = scope->cbegin(); item != scope->cend(); ++item) {
            items[item.key().toStdString()] =
                item->has_value() ? Json((*item)->toStdString()) : Json(nullptr);
        }
    }
    // The names (never the values) of what the keyring holds: while it is away, they are
    // unreadable rather than absent.
    Json held = Json::object();
    for (auto scope = held_.cbegin(); scope != held_.cend(); ++scope) {
        QStringList names(scope->cbegin(), scope->cend());
        // Sorted so that the same names give the same text, whatever order the set yields.
        names.sort();
        Json& list = held[scope.key().toStdString()] = Json::array();
        for (const QString& name : names)
            list.push_back(name.toStdString());
    }
    const Json root = {{"version", 1}, {"secrets", std::move(secrets)}, {"inKeyring", held}};
    return writeFileAtomically(filePath_, QByteArray::fromStdString(root.dump(2)), 0600);
}

QString SecretStore::keepInFileLocked(const QString& scope, const QString& name,
                                      std::optional<QString> value) {
    // Tested before file_ changes, so that it does not gain an entry that cannot be saved. The
    // value then lives only in the cache.
    if (!fileUsable_)
        return fileError_;
    file_[scope].insert(name, std::move(value));
    return saveFileLocked();
}

// Changes memory only; true tells the caller that a save is due.
bool SecretStore::dropFromFileLocked(const QString& scope, const QString& name) {
    const auto scoped = file_.find(scope);
    if (scoped == file_.end() || !scoped->contains(name))
        return false;
    scoped->remove(name);
    if (scoped->isEmpty())
        file_.erase(scoped);
    return true;
}

// Records whether the keyring has the name and returns true only if that is news. Empty scopes are
// erased, because saveFileLocked deletes the file only when held_ is empty too.
bool SecretStore::noteHeldLocked(const QString& scope, const QString& name, bool held) {
    const auto scoped = held_.find(scope);
    if (held) {
        if (scoped != held_.end() && scoped->contains(name))
            return false;
        held_[scope].insert(name);
        return true;
    }
    if (scoped == held_.end() || !scoped->remove(name))
        return false;
    if (scoped->isEmpty())
        held_.erase(scoped);
    return true;
}

// An empty error keeps the earlier trouble instead of clearing it.
void SecretStore::keepTroubleLocked(const QString& error) {
    if (!error.isEmpty())
        lastError_ = error;
}

// ---- the process's store ------------------------------------------------------------------

}  // namespace velmora

// The client and the engine each link their own copy of this layer; the first copy the process
// loaded makes the store and every copy finds it through this name.
extern "C" __attribute__((visibility("default"))) velmora::SecretStore*
velmora_process_secret_store() {
    // Never destroyed: the engine may still write secrets while the process ends.
    static velmora::SecretStore* store =
        new velmora::SecretStore(velmora::resolveDataDir(), velmora::makeSystemKeyring());
    return store;
}

namespace velmora {

SecretStore& SecretStore::process() {
    using Instance = SecretStore* (*)();
    static const Instance instance = [] {
        // The search follows load order, so copies in different libraries get the same function
        // and with it one store. If the symbol is not exported, this copy uses its own function.
        void* found = ::dlsym(RTLD_DEFAULT, "velmora_process_secret_store");
        return found ? reinterpret_cast<Instance>(found) : &velmora_process_secret_store;
    }();
    return *instance();
}

}  // namespace velmora
