// The confirmation, rename and ignore-plugin-failure dialogs of the task rows.
#include "base/clock.h"
#include "base/log.h"
#include "bindings/bridge.h"
#include "bindings/signal_stream.h"
#include "i18n/locale_scope.h"
#include "models/download_controller.h"
#include "widgets/common/velm_sonner.h"
#include "widgets/kit/kit_input.h"
#include "widgets/kit/kit_overlays.h"
#include "widgets/task_list/task_list_item.h"

#include <QKeyEvent>
#include <QPointer>
#include <QTimer>

namespace velmora {

namespace {

// Shift, Control and other modifiers still pass here, which lets the batch dialog choose between
// its two actions by modifier. Ignoring repeats also means an Enter key still held down from
// before the dialog opened cannot confirm a deletion.
bool isMainEnterDown(const QKeyEvent* e) {
    // The numeric keypad's Enter is Key_Enter; key repeats do nothing.
    return e->key() == Qt::Key_Return && !e->isAutoRepeat() &&
           !(e->modifiers() & Qt::KeypadModifier);
}

// Closes the dialog, then runs the action.
std::function<void()> closeThen(QPointer<KitDialog> dialog, std::function<void()> action) {
    // The returned function can be stored in both a click handler and a key handler, since it owns
    // a copy of the action. The guarded pointer makes closing a no-op once the dialog has been
    // destroyed, but the action still runs.
    return [dialog, action = std::move(action)] {
        if (dialog)
            dialog->close();
        if (action)
            action();
    };
}

// Puts the cancel button first when called before the other addAction calls, as the dialogs here
// do. Cancelling only closes the dialog; no callback reports it to the caller.
KitButton* addCancel(KitDialog* dialog, const S& s, bool withIcon) {
    KitButton* cancel =
        dialog->addAction(KitButtonVariant::outline, s.cancel(), withIcon ? Icon("x") : Icon());
    QPointer<KitDialog> d(dialog);
    cancel->setOnClicked([d] {
        if (d)
            d->close();
    });
    return cancel;
}

Icon deleteIcon(bool withFiles) {
    return Icon(withFiles ? "trash2" : "trash");
}

// The single, batch and stale-task confirmations: cancel and one destructive confirm with "↵".
void showDeleteConfirm(QWidget* context, const QString& title, const QString& description,
                       const QString& confirmLabel, bool deleteFiles,
                       std::function<void()> onConfirm) {
    // The public wrappers test the context too, because they read its locale for their texts
    // before they get here.
    if (!context)
        return;
    const S s = LocaleScope::of(context);
    auto* dialog = new KitDialog(title, description);
    addCancel(dialog, s, true);
    KitButton* confirm =
        dialog->addAction(KitButtonVariant::destructive, confirmLabel, deleteIcon(deleteFiles));
    confirm->setIconColor(QColor(Qt::white));
    confirm->setKeyBadge(QStringLiteral("↵"));
    // One function serves both the click and the Enter key, so the two routes cannot drift apart.
    const auto run = closeThen(dialog, std::move(onConfirm));
    confirm->setOnClicked(run);
    // The dialog itself has to receive key events for the handler below to see Enter.
    dialog->setTakesFocus(true);
    dialog->setKeyHandler([run](QKeyEvent* e) {
        // Returning false leaves the key unhandled here, so other keys keep whatever handling the
        // dialog gives them.
        if (!isMainEnterDown(e))
            return false;
        run();
        return true;
    });
    dialog->show(context);
}

}  // namespace

// The title doubles as the label of the confirm button. deleteFiles selects the wording and the
// icon only; what is really deleted is up to onConfirm, so the caller must pass a callback that
// matches the flag.
void showDeleteConfirmDialog(QWidget* context, bool deleteFiles, std::function<void()> onConfirm,
                             const DownloadTask& task) {
    if (!context)
        return;
    const S s = LocaleScope::of(context);
    const QString title = s.deleteConfirmTitle(deleteFiles);
    showDeleteConfirm(context, title, s.deleteConfirmDesc(task.fileName(), deleteFiles), title,
                      deleteFiles, std::move(onConfirm));
}

// Same flow as the single-task dialog, but the description is built from the number of tasks
// instead of a file name.
void showBatchDeleteConfirmDialog(QWidget* context, qint64 count, bool deleteFiles,
                                  std::function<void()> onConfirm) {
    if (!context)
        return;
    const S s = LocaleScope::of(context);
    const QString title = s.batchDeleteConfirmTitle(deleteFiles);
    showDeleteConfirm(context, title, s.batchDeleteConfirmDesc(count, deleteFiles), title,
                      deleteFiles, std::move(onConfirm));
}

// Passes false for deleteFiles, so the confirm button carries the plain trash icon.
void showCleanStaleTasksDialog(QWidget* context, qint64 count, std::function<void()> onConfirm) {
    if (!context)
        return;
    const S s = LocaleScope::of(context);
    showDeleteConfirm(context, s.cleanStaleTasksTitle(), s.cleanStaleTasksDesc(count),
                      s.cleanStaleTasksTitle(), false, std::move(onConfirm));
}

// Built from the same modifier that the batch dialog's key handler tests, so the hint and the
// working shortcut stay in step on every platform.
QString batchDeleteFilesKeyHint() {
    return shortcutText(hardwareControlModifier(), QStringLiteral("↵"));
}

// Offers both kinds of deletion at once instead of asking for a choice beforehand. Enter alone
// runs the first callback, and Enter with the hardware Control key runs the second, which is meant
// for tasks with their files.
void showBatchDeleteDialog(QWidget* context, qint64 count, std::function<void()> onDeleteTasks,
                           std::function<void()> onDeleteTasksAndFiles) {
    if (!context)
        return;
    const S s = LocaleScope::of(context);
    // The description uses the wording for tasks without files, although the second button covers
    // files as well.
    auto* dialog = new KitDialog(s.batchDeleteTask(), s.batchDeleteConfirmDesc(count, false));
    addCancel(dialog, s, true);
    KitButton* tasks =
        dialog->addAction(KitButtonVariant::destructive, s.batchDeleteTask(), deleteIcon(false));
    tasks->setIconColor(QColor(Qt::white));
    tasks->setKeyBadge(QStringLiteral("↵"));
    KitButton* files = dialog->addAction(KitButtonVariant::destructive, s.batchDeleteTaskAndFile(),
                                         deleteIcon(true));
    files->setIconColor(QColor(Qt::white));
    files->setKeyBadge(batchDeleteFilesKeyHint());
    const auto runTasks = closeThen(dialog, std::move(onDeleteTasks));
    const auto runFiles = closeThen(dialog, std::move(onDeleteTasksAndFiles));
    tasks->setOnClicked(runTasks);
    files->setOnClicked(runFiles);
    dialog->setTakesFocus(true);
    dialog->setKeyHandler([runTasks, runFiles](QKeyEvent* e) {
        if (!isMainEnterDown(e))
            return false;
        // The hardware Control key; Command (on macOS) is plain Enter.
        if (e->modifiers() & hardwareControlModifier())
            runFiles();
        else
            runTasks();
        return true;
    });
    dialog->show(context, DialogOptions{460});
}

// Turns an engine error code into a localized message. The codes must match the engine's spelling
// exactly, since the comparison is case sensitive.
QString renameErrorText(const S& s, const QString& code) {
    if (code == QLatin1String("invalid-name"))
        return s.renameErrInvalidName();
    if (code == QLatin1String("task-active"))
        return s.renameErrTaskActive();
    if (code == QLatin1String("bt-unsupported"))
        return s.renameErrBtUnsupported();
    if (code == QLatin1String("not-found"))
        return s.renameErrNotFound();
    if (code == QLatin1String("target-exists"))
        return s.renameErrTargetExists();
    // An unknown code is shown as it is, so a new engine error still reaches the user instead of
    // an empty toast.
    return code;
}

namespace {

// Waits for the engine's answer to one rename and toasts it; lives with the toast host.
class RenameWaiter final : public QObject {
public:
    // The toast host is the QObject parent, so the waiter outlives the closed dialog but not the
    // host. It holds its own copy of the strings because the dialog's are gone by the time the
    // answer arrives.
    RenameWaiter(VelmSonnerState* toasts, QString taskId, S s)
        : QObject(toasts), toasts_(toasts), taskId_(std::move(taskId)), s_(std::move(s)) {
        subscription_ = bindings::signalStream<bindings::RenameTaskResult>().listen(
            [this](const bindings::SignalPack<bindings::RenameTaskResult>& pack) {
                // The stream carries the results of every rename, so answers for other tasks are
                // skipped. The flag drops anything that arrives between finish and the deferred
                // deletion.
                if (done_ || pack.message.taskId != taskId_)
                    return;
                finish(pack.message.success ? s_.renameTaskSuccess()
                                            : renameErrorText(s_, pack.message.error));
            });
        // The timeout ends the wait when no answer comes; otherwise the waiter and its
        // subscription would stay until the toast host is destroyed.
        timer_ = Clock::instance().createTimer();
        timer_->setSingleShot(true);
        timer_->setCallback([this] {
            if (!done_)
                finish(s_.renameTaskTimeout());
        });
        timer_->start(kRenameTimeoutMs);
    }

private:
    // Both outcomes, answer and timeout, end here. The flag is set first, so whichever comes
    // second finds it and does nothing.
    void finish(const QString& text) {
        done_ = true;
        timer_->stop();
        if (toasts_)
            toasts_->show({text, {}, ToastVariant::primary, 3000});
        // Cancelled from a later turn: the stream may be delivering right now.
        deleteLater();
    }

    QPointer<VelmSonnerState> toasts_;
    QString taskId_;
    S s_;
    bindings::Subscription subscription_;
    std::unique_ptr<Timer> timer_;
    // Stays true once set; one waiter reports one result at most.
    bool done_ = false;
};

}  // namespace

// Asks for a new name, starting from the current one. Submitting closes the dialog before the
// engine has answered, so success, failure and timeout are reported by toast through RenameWaiter.
void showRenameTaskDialog(QWidget* context, const DownloadTask& task) {
    if (!context)
        return;
    const S s = LocaleScope::of(context);
    auto* dialog = new KitDialog(s.renameTaskTitle());
    auto* field = new KitInput();
    field->setPlaceholderText(s.renameTaskPlaceholder());
    field->setText(task.fileName());
    // The whole name is selected, extension included, so typing replaces all of it.
    field->setSelection(0, int(task.fileName().size()));
    dialog->body()->addSpacing(12);
    dialog->body()->addWidget(field);
    addCancel(dialog, s, false);
    KitButton* ok = dialog->addAction(KitButtonVariant::primary, s.renameTask());
    QPointer<KitDialog> d(dialog);
    QPointer<QWidget> ctx(context);
    // Shared by the button and the Enter key in the field. It captures the task by value, because
    // the caller's reference need not outlive this function while the dialog stays open.
    const auto submit = [d, ctx, field, task, s] {
        // This check also protects the raw field pointer, which is used only while the dialog that
        // contains it exists.
        if (!d)
            return;
        const QString name = field->text().trimmed();
        // A blank name, or one made of spaces only, leaves the dialog open for another try.
        if (name.isEmpty())
            return;
        // The text and the toast host are fetched before closing. The context may have been
        // destroyed while the dialog was open, in which case the rename is still sent but nothing
        // reports its result.
        VelmSonnerState* toasts = ctx ? VelmSonner::find(ctx) : nullptr;
        d->close();
        // An unchanged name closes the dialog without a request or a toast. The comparison uses
        // the trimmed text, so "a.zip " counts as unchanged for "a.zip".
        if (name == task.fileName())
            return;
        // Listen before sending, so the answer cannot come first.
        if (toasts)
            new RenameWaiter(toasts, task.id(), s);
        if (DownloadController* controller = DownloadController::globalInstance())
            controller->renameTask(task.id(), name);
    };
    ok->setOnClicked(submit);
    QObject::connect(field, &QLineEdit::returnPressed, dialog, submit);
    dialog->show(context);
    // Focus is set after show so that typing goes straight into the field.
    field->setFocus(Qt::PopupFocusReason);
}

void showIgnorePluginRetryDialog(QWidget* context, const QString& taskId) {
    if (!context)
        return;
    const S s = LocaleScope::of(context);
    auto* dialog = new KitDialog(s.taskIgnorePluginRetryTitle(), s.taskIgnorePluginRetryMsg());
    addCancel(dialog, s, false);
    KitButton* ok = dialog->addAction(KitButtonVariant::primary, s.taskIgnorePluginRetry());
    // The task id is copied into the action, which runs after this function has returned.
    ok->setOnClicked(closeThen(dialog, [taskId] {
        // A failed send is logged and goes no further, so the exception does not escape into the
        // Qt event handler that runs the click.
        try {
            bindings::sendToEngine(bindings::IgnorePluginRetry{taskId});
        } catch (const std::exception& e) {
            logError(QStringLiteral("TaskListItem"), QStringLiteral("ignore plugin retry failed"),
                     QString::fromUtf8(e.what()));
        }
    }));
    dialog->show(context);
}

}  // namespace velmora
