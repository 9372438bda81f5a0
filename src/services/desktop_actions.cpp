/*
 * Carries out desktop requests: opening a file, showing it in its folder, copying its path and
 * opening web addresses. The first three go to the engine as messages, while addresses go to the
 * desktop services or to a replacement opener. Copying waits for an answer, so its object keeps
 * itself alive until a reply, a timeout or a failed send. On Linux, opening a file may first run
 * an asynchronous search for a default application and call a hook when there is none.
 */
#include "services/desktop_actions.h"

#include "base/clock.h"
#include "base/log.h"
#include "bindings/bridge.h"
#include "platform/process_runner.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QMimeDatabase>

#include <memory>
#include <set>

namespace velmora {

namespace {

// A standard exception from the send is turned into an error report, so callers get no failure
// back.
template <class T>
void sendReportingFailure(const T& message) {
    try {
        bindings::sendToEngine(message);
    } catch (const std::exception& e) {
        bindings::reportUncaughtError(QString::fromUtf8(e.what()));
    }
}

// One copy request, ended once by whichever comes first: reply, timeout or failed send. It must
// already be owned by a shared_ptr when `start` runs, because `shared_from_this` throws otherwise.
class PendingCopy : public std::enable_shared_from_this<PendingCopy> {
public:
    explicit PendingCopy(std::function<void(const CopyPathOutcome&)> done)
        : done_(std::move(done)) {}

    void start(const QString& path) {
        // The caller's shared_ptr is a temporary and the callbacks hold weak pointers, so without
        // this entry the object would die as soon as `start` returned.
        live().insert(shared_from_this());
        std::weak_ptr<PendingCopy> weak = weak_from_this();
        // Listening begins before the message is sent, so an early reply is not missed. The weak
        // pointer avoids a cycle, as this object owns the subscription and the timer.
        sub_ = bindings::signalStream<bindings::CopyPathToClipboardResult>().listen(
            [weak](const auto& pack) {
                if (auto self = weak.lock())
                    self->finish({pack.message, {}});
            });
        timer_ = Clock::instance().createTimer();
        timer_->setSingleShot(true);
        timer_->setCallback([weak] {
            if (auto self = weak.lock())
                self->finish({std::nullopt, QStringLiteral("timeout")});
        });
        timer_->start(kCopyPathTimeoutMs);
        try {
            bindings::sendToEngine(bindings::CopyPathToClipboard{path});
        } catch (const std::exception& e) {
            // Runs synchronously, so `done` can be called before `copyPathToClipboard` returns.
            finish({std::nullopt, QString::fromUtf8(e.what())});
        }
    }

private:
    static std::set<std::shared_ptr<PendingCopy>>& live() {
        static std::set<std::shared_ptr<PendingCopy>> calls;
        return calls;
    }

    void finish(const CopyPathOutcome& outcome) {
        if (finished_)
            return;
        finished_ = true;
        sub_.cancel();
        timer_->stop();
        // Taken before the erase, which may drop the last other strong reference while this method
        // still uses its members.
        auto self = shared_from_this();
        live().erase(self);
        // Freed on a later turn: this may be running inside the timer's own callback.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [self] {}, Qt::QueuedConnection);
        if (done_)
            done_(outcome);
    }

    std::function<void(const CopyPathOutcome&)> done_;
    bindings::Subscription sub_;
    std::unique_ptr<Timer> timer_;
    bool finished_ = false;
};

}  // namespace

namespace {

NoFileHandlerHook& noHandlerHook() {
    static NoFileHandlerHook hook;
    return hook;
}

// Asks the desktop for the default application of each type in turn (the file's own, then the
// ones it derives from); `done` learns whether one has any.
void findHandler(QStringList types, std::function<void(bool found)> done) {
    // Every type has been asked without success. With two types where only the second has a
    // default application, the first answer leads to a second run, and that one gives true.
    if (types.isEmpty()) {
        done(false);
        return;
    }
    const QString type = types.takeFirst();
    // The remaining types and `done` move into the callback, which is mutable so that it can move
    // them on to the next step.
    ProcessRunner::instance().run(
        {QStringLiteral("xdg-mime"), {QStringLiteral("query"), QStringLiteral("default"), type}},
        [types = std::move(types), done = std::move(done)](const RunResult& r) mutable {
            if (r.failure != StartFailure::none) {
                // Nothing to ask: let the engine's opener try.
                done(true);
            } else if (r.exitCode == 0 && !r.stdOut.trimmed().isEmpty()) {
                done(true);
            } else {
                findHandler(std::move(types), std::move(done));
            }
        });
}

}  // namespace

void setNoFileHandlerHook(NoFileHandlerHook hook) {
    noHandlerHook() = std::move(hook);
}

void openFile(const QString& path) {
#ifdef Q_OS_LINUX
    // xdg-open without an application for the type hands the file to a web browser, or to
    // nothing at all: say so instead, with the folder as the way on.
    const QMimeType type = QMimeDatabase().mimeTypeForFile(path);
    // Without a hook nobody could be told of a missing application, so the search is skipped and
    // the engine is asked directly.
    if (noHandlerHook() && type.isValid()) {
        QStringList types{type.name()};
        types << type.allAncestors();
        // Path and type are captured by value because the answer may come after `openFile` has
        // returned.
        findHandler(types, [path, type](bool found) {
            if (found) {
                sendReportingFailure(bindings::OpenFile{path});
                return;
            }
            logInfo(QStringLiteral("DesktopActions"),
                    QStringLiteral("no application opens ") + type.name());
            // Checked again because the hook may have been cleared while the search was running.
            if (noHandlerHook())
                noHandlerHook()(path, type.comment());
        });
        return;
    }
#endif
    sendReportingFailure(bindings::OpenFile{path});
}

void openFolder(const QString& path) {
    sendReportingFailure(bindings::RevealFile{path});
}

void copyPathToClipboard(const QString& path, std::function<void(const CopyPathOutcome&)> done) {
    std::make_shared<PendingCopy>(std::move(done))->start(path);
}

namespace {

std::function<void(const QUrl&)>& urlOpener() {
    static std::function<void(const QUrl&)> opener;
    return opener;
}

}  // namespace

void openExternalUrl(const QUrl& url) {
    if (urlOpener())
        urlOpener()(url);
    else
        QDesktopServices::openUrl(url);
}

// Strict parsing refuses malformed text instead of repairing it. A bare host name fails for lack
// of a scheme, and "https:" alone for lack of a host.
bool isWebAddress(const QString& text) {
    const QUrl url(text.trimmed(), QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    return url.isValid() && (scheme == u"http" || scheme == u"https") && !url.host().isEmpty();
}

bool openWebAddress(const QString& text) {
    if (!isWebAddress(text))
        return false;
    // Trimmed and parsed exactly as in the check, so the address opened is the one tested. True
    // means it was handed over, not that a browser opened.
    openExternalUrl(QUrl(text.trimmed(), QUrl::StrictMode));
    return true;
}

// An empty function brings back the desktop services.
void setUrlOpenerForTests(std::function<void(const QUrl&)> opener) {
    urlOpener() = std::move(opener);
}

}  // namespace velmora
