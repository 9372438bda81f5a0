#include "platform/credential_store.h"

#include "base/log.h"

#include <QHash>
#include <QPointer>

#include <qt6keychain/keychain.h>

#include <memory>

namespace velmora {

namespace {

const QString kService = QStringLiteral("velmora");

// The same rules as the engine's store: no insecure fallback, values cached in memory, and the
// first failing job turns the keyring off for the run.
class KeychainStore final : public CredentialStore {
public:
    void read(const QString& name, ReadDone done) override {
        if (const auto it = cache_.constFind(name); it != cache_.constEnd())
            return done(*it);
        if (!reachable_)
            return done(std::nullopt);
        auto* job = new QKeychain::ReadPasswordJob(kService);
        start(job, name, [this, name, done = std::move(done)](QKeychain::Job* finished) {
            if (finished->error() == QKeychain::NoError) {
                const QString text = static_cast<QKeychain::ReadPasswordJob*>(finished)->textData();
                cache_.insert(name, text);
                return done(text);
            }
            noteFailure(finished);
            done(std::nullopt);
        });
    }

    void write(const QString& name, const QString& value, WriteDone done) override {
        cache_.insert(name, value);
        if (!reachable_)
            return done();
        auto* job = new QKeychain::WritePasswordJob(kService);
        job->setTextData(value);
        start(job, name, [this, done = std::move(done)](QKeychain::Job* finished) {
            noteFailure(finished);
            done();
        });
    }

    void remove(const QString& name, WriteDone done) override {
        cache_.remove(name);
        if (!reachable_)
            return done();
        auto* job = new QKeychain::DeletePasswordJob(kService);
        start(job, name, [this, done = std::move(done)](QKeychain::Job* finished) {
            noteFailure(finished);
            done();
        });
    }

private:
    void start(QKeychain::Job* job, const QString& name,
               std::function<void(QKeychain::Job*)> finished) {
        job->setAutoDelete(true);
        job->setInsecureFallback(false);
        job->setKey(name);
        QObject::connect(job, &QKeychain::Job::finished, job, std::move(finished));
        job->start();
    }

    void noteFailure(QKeychain::Job* job) {
        const auto error = job->error();
        if (error == QKeychain::NoError || error == QKeychain::EntryNotFound || !reachable_)
            return;
        reachable_ = false;
        logInfo(QStringLiteral("CloudAuth"),
                QStringLiteral("credential store unavailable, keeping the session in memory"));
    }

    QHash<QString, QString> cache_;
    bool reachable_ = true;
};

CredentialStore*& override() {
    static CredentialStore* store = nullptr;
    return store;
}

}  // namespace

CredentialStore& CredentialStore::instance() {
    if (CredentialStore* store = override())
        return *store;
    static KeychainStore system;
    return system;
}

void CredentialStore::setInstance(CredentialStore* store) {
    override() = store;
}

}  // namespace velmora
