// The task service's side of the kinds of task beyond a plain file: which job runs a task, the
// questions those jobs ask, their saved state, and the audio track a video may still need.
#include "components/components.h"
#include "ed2k/ed2k_service.h"
#include "engine.h"
#include "file_names.h"
#include "hls/hls_task.h"
#include "http/transfer.h"
#include "media/media_resolver.h"
#include "system/day_log.h"
#include "tasks/tasks.h"

#include <unistd.h>

namespace velmora::engine {

// Picks the job that runs a task by the "kind" in its saved state, and takes that job's reports
// back into the task. Jobs report state and questions from their own threads through hooks, which
// pass them to the engine thread, where onJobState drops what an older run sent. An answer comes
// back through answerPrompt, either to the waiting job or, once the task has paused, into the
// state the next job is made from. A task whose video needs a separate audio track passes through
// addAudioTrackFirst before it finishes.
JobHooks TaskService::hooksFor(const QString& id, int generation) {
    Engine* engine = &engine_;
    JobHooks hooks;
    hooks.saveState = [this, engine, id, generation](Json state) {
        engine->runOnEngineThread([this, id, generation, state = std::move(state)]() mutable {
            onJobState(id, generation, std::move(state));
        });
    };
    hooks.askQuality = [engine, id](bindings::HlsQualityOptions options) {
        options.taskId = id;
        engine->runOnEngineThread([engine, options] { engine->poster().post(options); });
    };
    hooks.askVariant = [engine, id](bindings::ResolveVariantSelectionRequest request) {
        request.taskId = id;
        engine->runOnEngineThread([engine, request] { engine->poster().post(request); });
    };
    hooks.log = [engine, id](const QString& line) {
        const QString text = QStringLiteral("task %1: %2").arg(id, line);
        engine->log(text);
        appendDayLog(engine->dataDir(), text);
    };
    return hooks;
}

std::unique_ptr<TaskJob> TaskService::makeJob(Task& task, TransferSpec spec,
                                              TransferCallbacks callbacks, int generation) {
    std::string kind = jobKind(task.job);
    // Tested before the kind, so an ed2k task gets its own job whatever its state says.
    if (Ed2kService::isEd2kTask(task)) {
        return engine_.ed2k().makeJob(task, queueOf(task), std::move(callbacks),
                                      hooksFor(task.id, generation));
    }
    if (kind == job_kind::kHls) {
        HlsJobSpec hlsSpec;
        hlsSpec.transfer = std::move(spec);
        hlsSpec.state = task.job;
        hlsSpec.ffmpeg = engine_.components().program(Tool::Ffmpeg).value_or(std::string());
        hlsSpec.promptTimeout = engine_.promptTimeout();
        // The setting is held between 0 and 2,592,000 seconds (30 days): -5 becomes 0, and
        // 3,000,000 becomes 2,592,000.
        hlsSpec.liveLimit = std::chrono::seconds(std::clamp<qint64>(
            engine_.config().whole(QStringLiteral("hls_live_record_limit_secs")), 0, 86400 * 30));
        return std::make_unique<HlsJob>(std::move(hlsSpec), std::move(callbacks),
                                        hooksFor(task.id, generation));
    }
    if (kind == job_kind::kPage) {
        if (auto program = engine_.components().program(Tool::Ytdlp)) {
            MediaPageSpec pageSpec;
            pageSpec.url = task.url.toStdString();
            pageSpec.connection = std::move(spec.connection);
            pageSpec.program = *program;
            pageSpec.state = task.job;
            pageSpec.promptTimeout = engine_.promptTimeout();
            return std::make_unique<MediaPageJob>(std::move(pageSpec), std::move(callbacks),
                                                  hooksFor(task.id, generation));
        }
        engine_.log(QStringLiteral("task %1: yt-dlp is not installed; downloading the page as a "
                                   "file")
                        .arg(task.id));
        // Both copies change: the saved one so that later runs no longer come here, the local one
        // so that the checks below see "plain" and install no classifier. The spec is still whole,
        // as it is moved from only when the program was found.
        task.job["kind"] = job_kind::kPlain;
        kind = job_kind::kPlain;
    }
    // The stored link is for a fresh start only. With segments to resume, the spec keeps the url
    // it came with.
    if (kind == job_kind::kFile && spec.segments.empty()) {
        const QString url = jsonString(task.job, "url");
        if (!url.isEmpty())
            spec.url = url.toStdString();
    }
    if (kind == job_kind::kFile) {
        const auto it = task.job.find("headers");
        if (it != task.job.end() && it->is_array()) {
            for (const Json& line : *it) {
                // A line holding a line break is left out, since "A: 1\r\nB: 2" would go out as
                // two headers.
                if (line.is_string() &&
                    line.get<std::string>().find_first_of("\r\n") == std::string::npos) {
                    spec.connection.headers.push_back(line.get<std::string>());
                }
            }
        }
    }
    if (kind.empty()) {
        // A new link: its answer decides what it is.
        const bool canResolve = engine_.components().program(Tool::Ytdlp).has_value();
        Engine* engine = &engine_;
        const QString id = task.id;
        spec.classify = [engine, id, canResolve](const std::string& type, const std::string& url) {
            // Pages are asked for even without yt-dlp, so that a page can be told from a plain
            // file and logged before "" makes it one.
            const std::string found = classifyAnswer(type, url, true);
            if (found == job_kind::kPage && !canResolve) {
                engine->log(QStringLiteral("task %1: the link is a web page and yt-dlp is not "
                                           "installed; downloading it as a file")
                                .arg(id));
                return std::string();
            }
            return found;
        };
    }
    return std::make_unique<Transfer>(std::move(spec), std::move(callbacks));
}

void TaskService::onJobState(const QString& id, int generation, Json state) {
    auto it = running_.find(id);
    Task* task = findTask(id);
    // A report can wait on the engine thread while its run ends or another begins; the generation
    // tells them apart, and a late one must not overwrite the newer run's state.
    if (it == running_.end() || it->second.generation != generation || !task)
        return;
    if (!task->nameFromUser) {
        const QString name = sanitizeFileName(jsonString(state, "fileName"));
        if (!name.isEmpty())
            task->fileName = name;
    }
    // The stream kept another format than its name asked for.
    if (const QString output = sanitizeFileName(jsonString(state, "outputName"));
        !output.isEmpty()) {
        // This applies even to a name the user gave. The key is erased before the state is stored,
        // so the task's job does not keep it.
        task->fileName = output;
        state.erase("outputName");
    }
    // The state is replaced as a whole: a key the job leaves out is gone from the task.
    task->job = std::move(state);
    markDirty();
}

// Starts a task over as another kind. The part file, segments and validator describe bytes the old
// kind fetched, so a new run that kept them could resume into the wrong content. The file is
// unlinked before partPath is cleared, while its name is still known.
void TaskService::handOver(Task& task, const std::string& kind, StopIntent intent) {
    task.job["kind"] = kind;
    if (!task.partPath.isEmpty())
        ::unlink(task.partPath.toUtf8().constData());
    task.partPath.clear();
    task.partTag.clear();
    task.parts.clear();
    task.effectiveUrl.clear();
    task.validator.clear();
    task.lastModified.clear();
    task.downloaded = 0;
    markDirty();
    // The task keeps the slot it had; a pause or a stop that came meanwhile still holds.
    if (intent == StopIntent::None) {
        startTransfer(task);
    } else {
        // Only a requeue sets the status here; other intents leave it as it is and just report the
        // task.
        if (intent == StopIntent::Requeue)
            task.status = Status::pending;
        post(task);
    }
}

void TaskService::answerPrompt(const QString& id, qint64 index) {
    Task* task = findTask(id);
    if (!task)
        return;
    // A job that is not waiting for an answer returns false, and the saved state then decides
    // whether a question is open.
    if (auto it = running_.find(id); it != running_.end() && it->second.transfer->answer(index))
        return;
    if (!task->job.value("asked", false)) {
        engine_.log(QStringLiteral("task %1: an answer to no question was ignored").arg(id));
        return;
    }
    // The question went unanswered long enough for the task to pause: the answer resumes it.
    task->job.erase("asked");
    // Only a page treats -1 this way; for another kind it is stored as the answer like any index.
    if (index == -1 && jobKind(task->job) == job_kind::kPage) {
        // Closed without a choice: the task stays paused and asks again when resumed.
        markDirty();
        return;
    }
    // Stored before resume, because the next job is made from a copy of this state and finds the
    // answer there through heldAnswer.
    task->job["answer"] = index;
    markDirty();
    resume(*task);
    schedule();
}

// Returns true when a worker has taken over and will continue the finishing itself, false when
// there is no track left to add and the caller can go on.
bool TaskService::addAudioTrackFirst(Task& task) {
    const QString url = jsonString(task.job, "audioUrl");
    if (url.isEmpty() || task.job.value("audioDone", false) || task.partPath.isEmpty())
        return false;
    AudioTrack track;
    track.videoPath = task.partPath.toStdString();
    track.videoName = task.fileName.isEmpty() ? QStringLiteral("download") : task.fileName;
    track.saveDir = task.saveDir;
    track.url = url.toStdString();
    track.ext = sanitizeFileName(jsonString(task.job, "audioExt"));
    track.connection = connectionFor(task, queueOf(task));
    const auto it = task.job.find("audioHeaders");
    if (it != task.job.end() && it->is_array()) {
        for (const Json& line : *it) {
            if (line.is_string() &&
                line.get<std::string>().find_first_of("\r\n") == std::string::npos) {
                track.connection.headers.push_back(line.get<std::string>());
            }
        }
    }
    track.ffmpeg = engine_.components().program(Tool::Ffmpeg).value_or(std::string());
    const QString id = task.id;
    Engine* engine = &engine_;
    engine_.workers().run([this, engine, id, track](const std::atomic<bool>& stop) {
        const AudioTrackResult result = addAudioTrack(track, stop);
        engine->runOnEngineThread([this, engine, id, result] {
            Task* t = findTask(id);
            // The task may have been deleted, paused or started again while the worker ran; its
            // result is then dropped.
            if (!t || t->status != Status::downloading || running_.count(id))
                return;
            if (!result.log.isEmpty())
                engine->log(QStringLiteral("task %1: %2").arg(id, result.log));
            if (!result.error.empty()) {
                failTask(*t, QString::fromStdString(result.error));
                return;
            }
            // Set before finishing continues, so that another call of addAudioTrackFirst returns
            // false instead of fetching the track again.
            t->job["audioDone"] = true;
            markDirty();
            continueFinishing(id);
        });
    });
    return true;
}

}  // namespace velmora::engine
