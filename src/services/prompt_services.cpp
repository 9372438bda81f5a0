/*
 * Receives three kinds of engine message and turns each into a dialog or an automatic answer.
 * start() creates one PromptRouter per message type and subscribes it; the handler for that type
 * logs the message, deals with its special cases and calls route(), which picks between dropping,
 * answering and showing. The handlers copy the message into their callbacks, because a dialog or a
 * timer can run after the delivery has returned. Destroying the router through stop() or a new
 * start() makes later close notices harmless.
 */
#include "services/prompt_services.h"

#include "base/log.h"
#include "bindings/bridge.h"
#include "bindings/signal_stream.h"
#include "models/prompt_options.h"
#include "platform/window_manager.h"
#include "services/tray_service.h"

#include <QSet>
#include <QTimer>

#include <memory>

namespace velmora {

namespace {

using ShowFn = std::function<void(PromptDialogHost&, QWidget*, std::function<void()>)>;

// What the three services share: the host, the stream subscription, the tasks whose dialog is
// open, and the route of one question.
class PromptRouter {
public:
    PromptRouter(QString tag, PromptDialogHost* host) : tag_(std::move(tag)), host_(host) {}

    void log(const QString& message) const { logInfo(tag_, message); }

    // A question for `taskId`: dropped while that task's dialog is open (the dialog answers
    // it); answered by `autoAnswer` without a window; else shown by `show`.
    void route(const QString& taskId, const QString& noContextLog,
               const std::function<void()>& autoAnswer, const ShowFn& show) {
        // Only open dialogs are recorded: a question answered without a window leaves no entry, so
        // a later one for the same task is handled afresh.
        if (openTaskIds_.contains(taskId)) {
            log(QStringLiteral("dialog already open for task=") + taskId +
                QStringLiteral(", ignoring"));
            return;
        }
        // Asked anew for each question, since the window can come and go while the service runs. A
        // null host and a host without a window take the same path.
        QWidget* context = host_ ? host_->context() : nullptr;
        if (!context) {
            log(noContextLog);
            autoAnswer();
            return;
        }
        // A question in a hidden or minimised window would wait unseen.
        if (const WindowManager* wm = WindowManager::instance();
            wm && (!wm->isVisible() || wm->isMinimized()))
            restoreMainWindow();
        // Entered before show(), because a dialog that closes at once would otherwise remove the
        // id first and leave it in the set for good, blocking later questions for that task.
        openTaskIds_.insert(taskId);
        std::weak_ptr<bool> alive = alive_;
        show(*host_, context, [this, alive, taskId] {
            // The dialog may outlive the router, after a shutdown or a second init. alive_ dies
            // with the router, so this test comes before `this` is touched.
            if (alive.expired())
                return;
            openTaskIds_.remove(taskId);
            log(QStringLiteral("dialog closed for task=") + taskId);
        });
    }

    bindings::Subscription subscription;

private:
    QString tag_;
    PromptDialogHost* host_;
    QSet<QString> openTaskIds_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// Each message type gets its own static slot, so the three services start and stop independently,
// and an empty slot means that service is not running.
template <class Message>
std::unique_ptr<PromptRouter>& current() {
    static std::unique_ptr<PromptRouter> router;
    return router;
}

template <class Message>
void start(const QString& tag, PromptDialogHost* host,
           void (*onMessage)(PromptRouter&, const Message&)) {
    logInfo(tag, QStringLiteral("init"));
    auto& slot = current<Message>();
    // The old router goes before the new one is built, so two subscriptions for one message type
    // do not overlap. The new router begins with no open tasks.
    slot.reset();
    slot = std::make_unique<PromptRouter>(tag, host);
    slot->subscription = bindings::signalStream<Message>().listen(
        [onMessage](const bindings::SignalPack<Message>& pack) {
            // The router is looked up at delivery and not captured, so a message that arrives
            // after stop() finds an empty slot and is ignored, and no pointer to a replaced router
            // is kept.
            if (auto& router = current<Message>())
                onMessage(*router, pack.message);
        });
}

template <class Message>
void stop(const QString& tag) {
    logInfo(tag, QStringLiteral("shutdown"));
    current<Message>().reset();
}

// ---- torrent files ------------------------------------------------------------------------------

const QString kBtTag = QStringLiteral("BtFileSelectionSvc");

void onFilesInfo(PromptRouter& router, const bindings::BtFilesInfo& info) {
    router.log(QStringLiteral("received BtFilesInfo: task=") + info.taskId +
               QStringLiteral(", files=") + QString::number(info.files.size()));
    // The claim comes before route(): a question taken by the registered handler neither opens a
    // dialog here nor marks the task as open.
    if (BtPendingClaim::offer(info)) {
        router.log(QStringLiteral("routed BtFilesInfo to in-dialog handler: task=") + info.taskId);
        return;
    }
    router.route(
        info.taskId,
        QStringLiteral("no valid context — auto-selecting all for task=") + info.taskId,
        [info] {
            // On a later turn, not inside the delivery of the question.
            QTimer::singleShot(0, [info] {
                logInfo(kBtTag, QStringLiteral("auto-selecting all ") +
                                    QString::number(info.files.size()) +
                                    QStringLiteral(" file(s) for task=") + info.taskId);
                // Uses only the copied message and no router, so an answer already scheduled is
                // still sent if the service shuts down before the timer fires.
                sendPromptAnswer(
                    bindings::SelectBtFiles{.taskId = info.taskId,
                                            .selectedFileIndices = btFileIndices(info.files)},
                    kBtTag);
            });
        },
        [info](PromptDialogHost& host, QWidget* context, std::function<void()> onClosed) {
            host.showBtFileSelection(context, info.taskId, info.files, std::move(onClosed));
        });
}

// ---- stream quality -----------------------------------------------------------------------------

const QString kHlsTag = QStringLiteral("HlsQualitySvc");

// The automatic choice is worked out before routing, so a question without one opens no dialog
// either. With a window the choice is not used: the dialog gets the full list.
void onQualityOptions(PromptRouter& router, const bindings::HlsQualityOptions& q) {
    router.log(QStringLiteral("received quality options: task=") + q.taskId +
               QStringLiteral(", count=") + QString::number(q.options.size()));
    // Nothing to choose from: the engine gets nothing, as without a window.
    const std::optional<int> best = hlsAutoChoice(q.options);
    if (!best) {
        router.log(QStringLiteral("no options, nothing to select: task=") + q.taskId);
        return;
    }
    router.route(
        q.taskId, QStringLiteral("no context, auto-selecting best quality"),
        [q, best] {
            // `best` is a position in the list, while the answer carries the option's own index:
            // if best is 2 and options[2].index is 5, then 5 is sent.
            sendPromptAnswer(
                bindings::SelectHlsQuality{.taskId = q.taskId, .index = q.options[*best].index},
                kHlsTag);
        },
        [q](PromptDialogHost& host, QWidget* context, std::function<void()> onClosed) {
            host.showHlsQuality(context, q.taskId, q.options, std::move(onClosed));
        });
}

// ---- resolver variants --------------------------------------------------------------------------

const QString kVariantTag = QStringLiteral("ResolveVariantSvc");

void onVariantRequest(PromptRouter& router, const bindings::ResolveVariantSelectionRequest& r) {
    router.log(QStringLiteral("received variant options: task=") + r.taskId +
               QStringLiteral(", count=") + QString::number(r.options.size()));
    router.route(
        r.taskId, QStringLiteral("no context, auto-selecting default variant"),
        [r] {
            // defaultIndex is passed on as the engine gave it, without a lookup in the list; with
            // an empty list and no window, no answer is sent.
            if (!r.options.isEmpty())
                sendPromptAnswer(
                    bindings::SelectResolveVariant{.taskId = r.taskId, .index = r.defaultIndex},
                    kVariantTag);
        },
        [r](PromptDialogHost& host, QWidget* context, std::function<void()> onClosed) {
            host.showResolveVariant(context, r.taskId, r.defaultIndex, r.options,
                                    std::move(onClosed));
        });
}

}  // namespace

// Touches only the router: a handler registered before init stays in place, as the claim is kept
// outside the slot.
void BtFileSelectionService::init(PromptDialogHost* host) {
    start<bindings::BtFilesInfo>(kBtTag, host, &onFilesInfo);
}

void BtFileSelectionService::shutdown() {
    stop<bindings::BtFilesInfo>(kBtTag);
    // The claim would otherwise survive the router and could take a question after the next init.
    if (BtPendingClaim::isSet())
        BtPendingClaim::set({});
}

bool BtFileSelectionService::isRunning() {
    return current<bindings::BtFilesInfo>() != nullptr;
}

// Works whether or not the service is running, but the handler is offered a question only while a
// router is subscribed to pass it on.
void BtFileSelectionService::registerPendingHandler(BtFilesClaim handler) {
    BtPendingClaim::set(std::move(handler));
}

void HlsQualityService::init(PromptDialogHost* host) {
    start<bindings::HlsQualityOptions>(kHlsTag, host, &onQualityOptions);
}

void HlsQualityService::shutdown() {
    stop<bindings::HlsQualityOptions>(kHlsTag);
}

bool HlsQualityService::isRunning() {
    return current<bindings::HlsQualityOptions>() != nullptr;
}

void ResolveVariantService::init(PromptDialogHost* host) {
    start<bindings::ResolveVariantSelectionRequest>(kVariantTag, host, &onVariantRequest);
}

// Removes the router only; a dialog already on screen stays open, and its close notice is then
// ignored.
void ResolveVariantService::shutdown() {
    stop<bindings::ResolveVariantSelectionRequest>(kVariantTag);
}

bool ResolveVariantService::isRunning() {
    return current<bindings::ResolveVariantSelectionRequest>() != nullptr;
}

}  // namespace velmora
