#include "store/credentials.h"

#include <QCoreApplication>
#include <QThread>

#include <qt6keychain/keychain.h>

#include <chrono>
#include <future>

namespace velmora::engine {

std::optional<QString> MemoryCredentialStore::read(const QString& key) {
    std::lock_guard lock(mutex_);
    auto it = values_.constFind(key);
    if (it == values_.constEnd())
        return std::nullopt;
    return *it;
}

void MemoryCredentialStore::write(const QString& key, const QString& value) {
    std::lock_guard lock(mutex_);
    values_.insert(key, value);
}

void MemoryCredentialStore::remove(const QString& key) {
    std::lock_guard lock(mutex_);
    values_.remove(key);
}

namespace {

constexpr auto kService = "velmora-engine";
constexpr auto kJobTimeout = std::chrono::seconds(5);

// QtKeychain jobs run on a private thread with its own event loop; callers wait for them with a
// time-out. Values stay cached in memory, which also carries the session when the keychain is
// unreachable.
class KeychainCredentialStore final : public CredentialStore {
public:
    KeychainCredentialStore() {
        thread_.setObjectName(QStringLiteral("engine-keychain"));
        thread_.start();
        context_.moveToThread(&thread_);
    }

    ~KeychainCredentialStore() override {
        thread_.quit();
        thread_.wait();
    }

    std::optional<QString> read(const QString& key) override {
        std::lock_guard lock(mutex_);
        if (auto cached = memory_.read(key))
            return cached;
        if (!reachable_)
            return std::nullopt;
        auto result = run<QKeychain::ReadPasswordJob>(key, {});
        if (!result)
            return std::nullopt;
        memory_.write(key, *result);
        return result;
    }

    void write(const QString& key, const QString& value) override {
        std::lock_guard lock(mutex_);
        memory_.write(key, value);
        if (reachable_)
            run<QKeychain::WritePasswordJob>(key, value);
    }

    void remove(const QString& key) override {
        std::lock_guard lock(mutex_);
        memory_.remove(key);
        if (reachable_)
            run<QKeychain::DeletePasswordJob>(key, {});
    }

private:
    // The read text for a read job that found the entry, otherwise nothing.
    template <class Job>
    std::optional<QString> run(const QString& key, const QString& value) {
        struct Outcome {
            QKeychain::Error error;
            QString text;
        };
        auto promise = std::make_shared<std::promise<Outcome>>();
        std::future<Outcome> future = promise->get_future();
        QMetaObject::invokeMethod(&context_, [key, value, promise] {
            auto* job = new Job(QString::fromLatin1(kService));
            job->setAutoDelete(true);
            job->setInsecureFallback(false);
            job->setKey(key);
            if constexpr (std::is_same_v<Job, QKeychain::WritePasswordJob>)
                job->setTextData(value);
            QObject::connect(job, &QKeychain::Job::finished, job, [promise](QKeychain::Job* done) {
                QString text;
                if (auto* reader = qobject_cast<QKeychain::ReadPasswordJob*>(done)) {
                    text = reader->textData();
                }
                promise->set_value({done->error(), text});
            });
            job->start();
        });
        if (future.wait_for(kJobTimeout) != std::future_status::ready) {
            reachable_ = false;
            return std::nullopt;
        }
        const Outcome outcome = future.get();
        switch (outcome.error) {
            case QKeychain::NoError:
                return outcome.text;
            case QKeychain::EntryNotFound:
                return std::nullopt;
            default:
                // No backend, access refused or a broken service: keep the session in memory.
                reachable_ = false;
                return std::nullopt;
        }
    }

    std::mutex mutex_;
    MemoryCredentialStore memory_;
    bool reachable_ = true;
    QThread thread_;
    QObject context_;
};

}  // namespace

std::unique_ptr<CredentialStore> makeSystemCredentialStore() {
    if (QCoreApplication::instance())
        return std::make_unique<KeychainCredentialStore>();
    return std::make_unique<MemoryCredentialStore>();
}

}  // namespace velmora::engine
