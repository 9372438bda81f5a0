/*
 * Gives the blocking secret store an asynchronous face. Each call is posted to an object living on
 * a worker thread, runs there in turn, and its result is posted back to the store's own thread,
 * where the callback is called. The place of new secrets travels the same way and is cached for
 * place().
 */
#include "platform/credential_store.h"

#include <QPointer>
#include <QThread>

namespace velmora {

namespace {

// The client's items keep the keyring service name they have always had.
const QString kScope = QStringLiteral("velmora");

// The store may wait on the keyring: its calls run in order on a worker thread, never on the
// GUI's.
class SystemCredentialStore final : public CredentialStore {
public:
    explicit SystemCredentialStore(SecretStore& store) : store_(store) {
        worker_.setObjectName(QStringLiteral("client-secrets"));
        // Has no parent, because an object with a parent can't be moved to another thread.
        context_ = new QObject;
        context_->moveToThread(&worker_);
        worker_.start();
        QPointer<SystemCredentialStore> self(this);
        const auto learnPlace = [this, self] {
            const SecretPlace now = store_.place();
            QMetaObject::invokeMethod(this, [self, now] {
                if (self && self->place_ != now) {
                    self->place_ = now;
                    emit self->placeChanged();
                }
            });
        };
        // Subscribing comes before the first look, so a change between the two is not missed.
        QMetaObject::invokeMethod(context_, [this, learnPlace] {
            subscription_ = store_.onChange(learnPlace);
            learnPlace();
        });
    }

    ~SystemCredentialStore() override {
        // Queued behind the calls already posted, so those finish first, while the members they
        // use still exist. The subscription and the context end on the thread that used them, and
        // only then is the event loop stopped. Destroying the store from the worker itself would
        // deadlock.
        QMetaObject::invokeMethod(
            context_,
            [this] {
                subscription_.reset();
                delete context_;
            },
            Qt::BlockingQueuedConnection);
        worker_.quit();
        worker_.wait();
    }

    void read(const QString& name, ReadDone done) override {
        run([this, name] { return store_.read(kScope, name); }, std::move(done));
    }
    void write(const QString& name, const QString& value, WriteDone done) override {
        run([this, name, value] { return store_.write(kScope, name, value); }, std::move(done));
    }
    void remove(const QString& name, WriteDone done) override {
        run([this, name] { return store_.remove(kScope, name); }, std::move(done));
    }
    std::optional<SecretPlace> place() const override { return place_; }

private:
    template <class Work, class Done>
    void run(Work work, Done done) {
        // Checked just before the callback: if the store is gone when the result arrives, the
        // callback is dropped. An empty callback is allowed, and the work is done all the same.
        QPointer<SystemCredentialStore> self(this);
        QMetaObject::invokeMethod(context_, [self, work = std::move(work), done = std::move(done),
                                             home = this]() mutable {
            auto result = work();
            QMetaObject::invokeMethod(home,
                                      [self, done = std::move(done), result = std::move(result)] {
                                          if (self && done)
                                              done(result);
                                      });
        });
    }

    SecretStore& store_;
    QThread worker_;
    QObject* context_ = nullptr;
    SecretStore::Subscription subscription_;
    // Empty until the worker's first report arrives; changed only on the store's own thread.
    std::optional<SecretPlace> place_;
};

CredentialStore*& override() {
    static CredentialStore* store = nullptr;
    return store;
}

}  // namespace

// The system store belongs to the thread that first asks for it, and answers are delivered there,
// so that thread needs a running event loop. While an override is set, the system store isn't
// created.
CredentialStore& CredentialStore::instance() {
    if (CredentialStore* store = override())
        return *store;
    // Never destroyed: its worker may still finish a write while the process ends.
    static auto* system = new SystemCredentialStore(SecretStore::process());
    return *system;
}

void CredentialStore::setInstance(CredentialStore* store) {
    override() = store;
}

}  // namespace velmora
