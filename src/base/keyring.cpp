/*
 * Gives blocking access to the secret service from threads without an event loop. Reads, writes
 * and removals go through run(), which posts a QtKeychain job to the ring's own thread and waits
 * on a future for its outcome. The context object lives on that thread and is the address for
 * posted work, so it has to exist from the first call until the thread is stopped. The presence
 * check talks to the bus directly from the caller's thread.
 */
#include "base/keyring.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusServiceWatcher>
#include <QThread>

#include <qt6keychain/keychain.h>

#include <future>

namespace velmora {

namespace {

// QtKeychain's jobs need an event loop, and the caller may be any thread (the engine's, the
// client's worker): they run on a thread of their own and the caller waits for them.
class QtKeychainRing final : public Keyring {
public:
    explicit QtKeychainRing(std::chrono::milliseconds timeout) : timeout_(timeout) {
        thread_.setObjectName(QStringLiteral("keyring"));
        // It has no parent, since moveToThread() refuses an object with one. Work posted to it
        // runs on thread_ once that thread's event loop is up.
        context_ = new QObject;
        context_->moveToThread(&thread_);
        thread_.start();
    }

    ~QtKeychainRing() override {
        // The context is deleted on the thread it lives on, and the blocking call makes sure of
        // that before the loop is told to quit. Destroying the ring from its own thread would
        // deadlock here.
        QMetaObject::invokeMethod(
            context_, [context = context_] { delete context; }, Qt::BlockingQueuedConnection);
        thread_.quit();
        thread_.wait();
    }

    bool present() override {
        QDBusConnection bus = QDBusConnection::sessionBus();
        if (!bus.isConnected() || !bus.interface())
            return false;
        const QString name = QString::fromLatin1(kSecretServiceName);
        // A running service is enough; otherwise one that the bus can start on demand counts as
        // present, though nothing is started here.
        if (bus.interface()->isServiceRegistered(name).value())
            return true;
        return bus.interface()->activatableServiceNames().value().contains(name);
    }

    Result read(const QString& service, const QString& key, QString* value,
                QString* error) override {
        return run<QKeychain::ReadPasswordJob>(service, key, {}, value, error);
    }

    Result write(const QString& service, const QString& key, const QString& value,
                 QString* error) override {
        return run<QKeychain::WritePasswordJob>(service, key, value, nullptr, error);
    }

    Result remove(const QString& service, const QString& key, QString* error) override {
        const Result result = run<QKeychain::DeletePasswordJob>(service, key, {}, nullptr, error);
        return result == Result::absent ? Result::ok : result;
    }

    void watch(std::function<void()> appeared) override {
        QMetaObject::invokeMethod(
            context_,
            [context = context_, appeared = std::move(appeared)] {
                // The watcher is created on the ring's thread so that its signal arrives there.
                // The context is its parent, so the watch lasts as long as the ring. The blocking
                // call returns once the watcher exists, and must not be made from the ring's own
                // thread. A service that is already registered causes no call; only later
                // registrations do.
                auto* watcher = new QDBusServiceWatcher(
                    QString::fromLatin1(kSecretServiceName), QDBusConnection::sessionBus(),
                    QDBusServiceWatcher::WatchForRegistration, context);
                QObject::connect(watcher, &QDBusServiceWatcher::serviceRegistered, context,
                                 [appeared](const QString&) { appeared(); });
            },
            Qt::BlockingQueuedConnection);
    }

private:
    // Carries a job's result across threads by value, because the job deletes itself after
    // finishing.
    struct Outcome {
        QKeychain::Error error = QKeychain::NoError;
        QString message;
        QString text;
    };

    // Runs one job of the given type to its end or the time limit. `error` must not be null, as
    // failures write to it; `text` may be null when no value is wanted. An absent entry leaves
    // both untouched.
    template <class Job>
    Result run(const QString& service, const QString& key, const QString& value, QString* text,
               QString* error) {
        // Shared with the posted lambda, because the caller may give up first: a late answer then
        // still has a promise to fill, and nobody reads it.
        auto promise = std::make_shared<std::promise<Outcome>>();
        std::future<Outcome> future = promise->get_future();
        QMetaObject::invokeMethod(context_, [service, key, value, promise] {
            auto* job = new Job(service);
            // The job frees itself after its finished signal, so the handler below copies out what
            // is needed.
            job->setAutoDelete(true);
            // Never QtKeychain's own plain-text settings: the store's private file is the
            // fallback, and it says so.
            job->setInsecureFallback(false);
            job->setKey(key);
            // Chosen at compile time, since only the write job has this setter.
            if constexpr (std::is_same_v<Job, QKeychain::WritePasswordJob>)
                job->setTextData(value);
            QObject::connect(job, &QKeychain::Job::finished, job, [promise](QKeychain::Job* done) {
                Outcome outcome{done->error(), done->errorString(), {}};
                // The cast gives null for write and delete jobs, whose text stays empty.
                if (auto* reader = qobject_cast<QKeychain::ReadPasswordJob*>(done))
                    outcome.text = reader->textData();
                promise->set_value(std::move(outcome));
            });
            job->start();
        });
        // Running out of time does not cancel the job: a write reported as failed here may still
        // reach the keyring later.
        if (future.wait_for(timeout_) != std::future_status::ready) {
            *error = QStringLiteral("the system keyring did not answer within %1 s")
                         .arg(std::chrono::duration_cast<std::chrono::seconds>(timeout_).count());
            return Result::failed;
        }
        Outcome outcome = future.get();
        switch (outcome.error) {
            case QKeychain::NoError:
                if (text)
                    *text = std::move(outcome.text);
                return Result::ok;
            // Kept apart from failure, so that a caller can tell a missing entry from a keyring
            // that did not work; remove() turns it into success.
            case QKeychain::EntryNotFound:
                return Result::absent;
            default:
                *error = outcome.message.isEmpty() ? QStringLiteral("the system keyring failed")
                                                   : outcome.message;
                return Result::failed;
        }
    }

    std::chrono::milliseconds timeout_;
    QThread thread_;
    QObject* context_ = nullptr;
};

}  // namespace

std::unique_ptr<Keyring> makeSystemKeyring(std::chrono::milliseconds timeout) {
    if (!QCoreApplication::instance())
        return nullptr;
    return std::make_unique<QtKeychainRing>(timeout);
}

}  // namespace velmora
