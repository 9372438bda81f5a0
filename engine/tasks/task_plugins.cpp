// The task service's side of plugin hooks: "beforeStart" runs as the task's job before its
// transfer, "onFailedResponse" may offer another link once per run, and "afterComplete" may
// rename the finished file or move it into a subfolder of its folder.
#include "engine.h"
#include "file_names.h"
#include "plugins/plugins.h"
#include "tasks/tasks.h"

#include <QDir>
#include <QFileInfo>

#include <cerrno>
#include <cstring>

namespace velmora::engine {

namespace {

// A copy of the task's fields, so that the hooks work on values and not on the live Task. The link
// is the task's own one, not effectiveUrl, and total is -1 while the size is unknown.
Json hookTask(const Task& task) {
    return {{"id", task.id.toStdString()},
            {"url", task.url.toStdString()},
            {"fileName", task.fileName.toStdString()},
            {"referrer", task.referrer.toStdString()},
            {"downloaded", task.downloaded},
            {"total", task.total}};
}

bool isPeerLink(const QString& link) {
    return link.startsWith(QLatin1StringView("magnet:"), Qt::CaseInsensitive) ||
           link.startsWith(QLatin1StringView("ed2k:"), Qt::CaseInsensitive);
}

// The task's link as a plugin gave it: a link of another kind becomes the task's own link.
void useLink(Task& task, const QString& link) {
    // startTransfer prefers effectiveUrl to url. A peer link therefore has to clear effectiveUrl,
    // or an older link there would still win. It goes into url because unsupportedReason judges a
    // task by that member. A plain link leaves url alone, so resetProgress falls back to the link
    // the task had before.
    if (isPeerLink(link)) {
        task.url = link;
        task.effectiveUrl.clear();
    } else {
        task.effectiveUrl = link;
    }
}

}  // namespace

// The plugin ids listed in the task's job state under "skipPlugins". A missing member or one that
// is not an array gives an empty list, and entries that are not strings are passed over.
QStringList TaskService::skippedPlugins(const Task& task) const {
    QStringList out;
    if (const auto it = task.job.find("skipPlugins"); it != task.job.end() && it->is_array()) {
        for (const Json& id : *it) {
            if (id.is_string())
                out.append(QString::fromStdString(id.get<std::string>()));
        }
    }
    return out;
}

// Runs the hooks as the task's entry in running_, so that pausing, canceling and the concurrency
// limits treat them like a transfer. The task must have no entry yet, since this one would replace
// it. The result reaches apply on the engine thread through onHookJobDone.
void TaskService::startHookJob(Task& task, const QString& hook, Json args,
                               std::function<void(Task&, const HookOutcome&)> apply) {
    HookPlan plan = engine_.plugins().plan(hook, task.id, skippedPlugins(task));
    if (!args.is_array())
        args = Json::array();
    // The task comes first and the hook's own arguments follow: beforeStart gets [task],
    // onFailedResponse gets [task, {error, url}].
    args.insert(args.begin(), hookTask(task));
    const int generation = nextGeneration_++;
    const QString id = task.id;
    Engine* engine = &engine_;
    auto work = [engine, plan = std::move(plan), args = std::move(args)](
                    const std::atomic<bool>& stop) { return runHooks(*engine, plan, args, stop); };
    auto done = [this, engine, id, generation, apply](HookOutcome outcome) {
        // The job reports from its own side, so its result hops to the engine thread. It carries
        // id and generation instead of a Task reference, because the task may be deleted or
        // started anew before the call runs.
        engine->runOnEngineThread(
            [this, id, generation, apply, outcome = std::move(outcome)]() mutable {
                onHookJobDone(id, generation, std::move(outcome), apply);
            });
    };
    // A stopped hook job ends through the same onEnded as a transfer, which then acts on the
    // recorded intent.
    auto stopped = [this, engine, id, generation] {
        engine->runOnEngineThread([this, id, generation] {
            TransferEnd end;
            end.outcome = TransferEnd::Outcome::Stopped;
            onEnded(id, generation, std::move(end));
        });
    };
    Running running;
    running.transfer =
        std::make_unique<PluginHookJob>(std::move(work), std::move(done), std::move(stopped));
    running.generation = generation;
    task.status = Status::preparing;
    task.error.clear();
    // The entry is in place before the job starts, so that even an immediate end finds its
    // generation.
    Running& slot = running_[id] = std::move(running);
    slot.transfer->start();
    markDirty();
    post(task);
}

void TaskService::onHookJobDone(const QString& id, int generation, HookOutcome outcome,
                                const std::function<void(Task&, const HookOutcome&)>& apply) {
    auto it = running_.find(id);
    if (it == running_.end() || it->second.generation != generation)
        return;
    if (it->second.intent != StopIntent::None) {
        // Paused, canceled or restarted while the hooks ran: as for any stopped job.
        TransferEnd end;
        end.outcome = TransferEnd::Outcome::Stopped;
        onEnded(id, generation, std::move(end));
        return;
    }
    // The entry goes before apply runs: apply may call startTransfer, which stores a new entry
    // under the same id, and a later erase would drop that one. It also frees the slot for
    // schedule below.
    running_.erase(it);
    if (Task* task = findTask(id)) {
        if (outcome.ok)
            apply(*task, outcome);
        else
            failByPlugin(*task, outcome);
    }
    schedule();
}

// Takes the answers in order, so where two of them give a link, cookies or a file name, the later
// one stands. Cookies are optional rather than tested for emptiness: an answer with empty cookies
// clears the task's.
void TaskService::applyStartChanges(Task& task, const HookOutcome& outcome) {
    for (const HookAnswer& answer : outcome.answers) {
        QString error;
        const auto changes = startChanges(answer.value, &error);
        if (!changes)
            continue;  // checked before it got here
        if (!changes->url.isEmpty())
            useLink(task, changes->url);
        for (const auto& [name, value] : changes->headers)
            task.headers.insert(name, value);
        if (changes->cookies)
            task.cookies = *changes->cookies;
        if (!changes->fileName.isEmpty()) {
            task.fileName = changes->fileName;
            // Treated like a name the user gave: onProbed then does not replace it with the
            // server's name, and resetProgress keeps it.
            task.nameFromUser = true;
        }
    }
    markDirty();
}

void TaskService::failByPlugin(Task& task, const HookOutcome& outcome) {
    // Set before failTask, whose markDirty then covers this change too.
    task.job["failedPlugin"] = outcome.pluginId.toStdString();
    failTask(task, pluginErrorText(outcome.pluginName, outcome.error));
    engine_.plugins().recordFailure(outcome.pluginId, outcome.error);
}

// Returns true when a hook job has taken over the failure. On false nothing was started and the
// caller has to fail the task itself.
bool TaskService::offerFailureToPlugins(Task& task, const QString& error) {
    const QString hook = QString::fromLatin1(hook_name::kOnFailedResponse);
    // Removing the mark is also the test for it. A first failure finds no mark and asks the
    // plugins; if their link fails too, the mark is found and removed, and the task fails. A later
    // run can ask again.
    if (retriedByPlugin_.remove(task.id) ||
        !engine_.plugins().hasHook(hook, skippedPlugins(task))) {
        return false;
    }
    const QString failedLink = task.effectiveUrl.isEmpty() ? task.url : task.effectiveUrl;
    startHookJob(
        task, hook,
        Json::array({Json{{"error", error.toStdString()}, {"url", failedLink.toStdString()}}}),
        [this, error](Task& t, const HookOutcome& outcome) {
            QString link;
            // The first answer with a usable link wins; unreadable or empty ones are passed over.
            for (const HookAnswer& answer : outcome.answers) {
                QString ignored;
                if (auto offered = retryLink(answer.value, &ignored);
                    offered && !offered->isEmpty()) {
                    link = *offered;
                    break;
                }
            }
            // Without an offer the task fails with the transfer's error, as if no plugin had been
            // asked.
            if (link.isEmpty()) {
                failTask(t, error);
                return;
            }
            engine_.log(QStringLiteral("task %1: a plugin offered another link").arg(t.id));
            // The order matters: resetProgress clears effectiveUrl, so the new link has to be set
            // after it. The reset also empties the parts, which would make startTransfer run
            // beforeStart again; the hooksPassed_ mark prevents that.
            resetProgress(t);
            useLink(t, link);
            retriedByPlugin_.insert(t.id);
            hooksPassed_.insert(t.id);
            startTransfer(t);
        });
    return true;
}

// Works on a task that is already completed, so it runs on the worker pool and holds no entry in
// running_.
void TaskService::runAfterComplete(Task& task) {
    const QString hook = QString::fromLatin1(hook_name::kAfterComplete);
    if (!engine_.plugins().hasHook(hook, skippedPlugins(task)))
        return;
    HookPlan plan = engine_.plugins().plan(hook, task.id, skippedPlugins(task));
    const Json args = Json::array({hookTask(task)});
    const QString id = task.id;
    const QString path = task.filePath();
    Engine* engine = &engine_;
    engine_.workers().run([this, engine, plan = std::move(plan), args, id,
                           path](const std::atomic<bool>& stop) {
        HookOutcome outcome = runHooks(*engine, plan, args, stop);
        engine->runOnEngineThread([this, id, path, outcome = std::move(outcome)] {
            Task* t = findTask(id);
            // The user may have moved on meanwhile (deleted, restarted).
            if (!t || t->status != Status::completed || t->filePath() != path)
                return;
            if (!outcome.ok) {
                failByPlugin(*t, outcome);
                return;
            }
            // Answers build on each other, because saveDir and fileName are updated after a move:
            // folders "a" and then "b" put the file into a/b.
            for (const HookAnswer& answer : outcome.answers) {
                QString error;
                const auto changes = completeChanges(answer.value, &error);
                if (!changes || (changes->fileName.isEmpty() && changes->folder.isEmpty()))
                    continue;
                const QString dir =
                    changes->folder.isEmpty() ? t->saveDir : joinPath(t->saveDir, changes->folder);
                QDir().mkpath(dir);
                const QString wanted =
                    changes->fileName.isEmpty() ? t->fileName : changes->fileName;
                const QString from = t->filePath();
                QString name = wanted;
                bool moved = false;
                // A name that was free when chosen may be taken before the move. That shows as
                // EEXIST and another name is picked, up to five times; a different error ends the
                // attempts at once.
                for (int attempt = 0; attempt < 5 && !moved; ++attempt) {
                    name = uniqueFileName(wanted, [&](const QString& candidate) {
                        return QFileInfo::exists(joinPath(dir, candidate));
                    });
                    moved = moveWithoutReplacing(from, joinPath(dir, name));
                    if (!moved && errno != EEXIST)
                        break;
                }
                if (!moved) {
                    engine_.log(
                        QStringLiteral("task %1: cannot move the file as a plugin asked: %2")
                            .arg(id, QString::fromLocal8Bit(std::strerror(errno))));
                    continue;
                }
                // The record follows the file only after the move succeeded. After a failed one
                // the task still names the place where the file is.
                t->saveDir = dir;
                t->fileName = name;
                t->nameFromUser = true;
                markDirty();
                post(*t);
            }
        });
    });
}

}  // namespace velmora::engine
