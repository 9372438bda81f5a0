/*
 * Runs one hook over a plan's plugins in order and decides which of their answers the engine may
 * use. runHooks calls each plugin's process, lets serve reply to the requests made during the
 * call, and passes the result to checkAnswer, which picks the parser for that hook; the first
 * refused answer ends the run. PluginHookJob does such work on its own thread and reports through
 * one of two callbacks. A shared stop flag ties these together: it is read around each call,
 * handed to the call and to fetches, and read again by the job to choose its callback.
 */
#include "plugins/plugin_hooks.h"

#include "base/link_rules.h"
#include "bindings/message_codes.h"
#include "engine.h"
#include "file_names.h"
#include "tasks/tasks.h"

#include <QUrl>

namespace velmora::engine {

namespace {

QString q(const std::string& text) {
    return QString::fromStdString(text);
}

bool isNothing(const Json& answer) {
    return answer.is_null();
}

// The answer must be an object with only `allowed` members.
bool onlyMembers(const Json& answer, std::initializer_list<const char*> allowed, QString* error) {
    if (!answer.is_object()) {
        *error = QStringLiteral("The hook answered something other than an object");
        return false;
    }
    for (const auto& item : answer.items()) {
        const std::string& key = item.key();
        // Names are compared exactly, so {"filename": "a.zip"} is refused where "fileName" is
        // allowed, and a misspelt member fails instead of being ignored. The value plays no part:
        // an unknown member set to null is refused too.
        if (std::none_of(allowed.begin(), allowed.end(), [&](const char* a) { return key == a; })) {
            *error = QStringLiteral("The hook answered an unknown member \"%1\"").arg(q(key));
            return false;
        }
    }
    return true;
}

bool textMember(const Json& answer, const char* key, QString& out, QString* error) {
    const auto it = answer.find(key);
    // Null counts as missing. `out` stays as it was, so the caller's default survives; true means
    // that nothing is wrong, not that a text was found.
    if (it == answer.end() || it->is_null())
        return true;
    if (!it->is_string()) {
        *error = QStringLiteral("The hook's \"%1\" must be text").arg(QLatin1StringView(key));
        return false;
    }
    out = q(it->get<std::string>());
    return true;
}

bool linkMember(const Json& answer, QString& out, QString* error) {
    if (!textMember(answer, "url", out, error))
        return false;
    // Empty text passes just like a missing url, so an empty `out` means that the plugin named no
    // link.
    if (!out.isEmpty() && !isPluginLink(out)) {
        *error = QStringLiteral(
                     "The hook answered a link that is not http, https, ftp, magnet or "
                     "ed2k: %1")
                     .arg(out.left(200));
        return false;
    }
    return true;
}

bool nameMember(const Json& answer, const char* key, QString& out, QString* error) {
    if (!textMember(answer, key, out, error))
        return false;
    // The characters go before the check, so the name that is judged is the name that is kept. A
    // name with nothing left after this step passes as empty.
    out = withoutFormatCharacters(out);
    if (!out.isEmpty() && !isAcceptableFileName(out)) {
        *error = QStringLiteral("The hook answered a name that is not allowed: %1").arg(out);
        return false;
    }
    return true;
}

bool hasPermission(const HookStep& step, const char* permission) {
    return step.permissions.contains(QLatin1StringView(permission));
}

// The plugin's calls back into the engine, each checked against its permissions again.
Json serve(Engine& engine, const HookPlan& plan, const HookStep& step, const Json& request,
           const std::atomic<bool>& stop) {
    // A request that is no object gets an empty kind, matches no branch and ends at "Unknown
    // request".
    const std::string kind = request.is_object() ? request.value("kind", "") : "";
    const auto refused = [](const char* permission) {
        return Json{{"error", std::string("This plugin has no \"") + permission + "\" permission"}};
    };
    if (kind == "log") {
        engine.log(QStringLiteral("plugin %1: %2").arg(step.id, q(request.value("text", ""))));
        return Json::object();
    }
    if (kind == "tasks") {
        if (!hasPermission(step, "tasks.read"))
            return refused("tasks.read");
        // The list is fixed for the whole run, so a plugin does not see the effect of its own
        // "control" requests in it.
        return {{"tasks", plan.tasks}};
    }
    if (kind == "control") {
        if (!hasPermission(step, "tasks.write"))
            return refused("tasks.write");
        const std::string action = request.value("action", "");
        if (action != "pause" && action != "resume")
            return {{"error", "Unknown task action"}};
        const QString id = q(request.value("taskId", ""));
        const auto code =
            action == "pause" ? bindings::TaskAction::pause : bindings::TaskAction::resume;
        Engine* e = &engine;
        // The id and code are copied and the engine goes in as a pointer, so nothing here refers
        // to this call's locals if the lambda runs after it has returned. The empty object
        // answered below does not tell the plugin whether the task changed.
        engine.runOnEngineThread([e, id, code] {
            e->tasks().handle(bindings::ControlTask{id, static_cast<qint32>(code)});
        });
        return Json::object();
    }
    if (kind == "fetch") {
        if (!hasPermission(step, "network"))
            return refused("network");
        const QUrl url(q(request.value("url", "")), QUrl::StrictMode);
        const QString scheme = url.scheme().toLower();
        // Narrower than isPluginLink: a hook may answer ftp, magnet and ed2k links, but they
        // cannot be fetched here. A url such as "http:a" fails for want of a host.
        if (!url.isValid() || url.host().isEmpty() ||
            (scheme != QLatin1StringView("http") && scheme != QLatin1StringView("https"))) {
            return {{"error", "A plugin may fetch only http and https links"}};
        }
        FetchRequest fetchRequest;
        // Built from the parsed url and not from the plugin's raw text, so what was checked is
        // what is requested.
        fetchRequest.url = url.toString(QUrl::FullyEncoded).toStdString();
        const std::string method = request.value("method", "GET");
        if (method != "GET" && method != "POST" && method != "HEAD")
            return {{"error", "A plugin may send GET, POST and HEAD requests only"}};
        fetchRequest.method = method;
        fetchRequest.body = request.value("body", "");
        // A copy, so the headers added below belong to this request alone and the plan stays
        // unchanged for the next one.
        fetchRequest.connection = plan.connection;
        if (const auto h = request.find("headers"); h != request.end() && h->is_object()) {
            for (const auto& [name, value] : h->items()) {
                // A value that is not text is skipped, while a text header that requestHeaderLine
                // refuses ends the request. startChanges refuses both.
                if (!value.is_string())
                    continue;
                const auto line = requestHeaderLine(name, value.get<std::string>());
                if (!line)
                    return {{"error", "A request header is not allowed: " + name}};
                fetchRequest.connection.headers.push_back(*line);
            }
        }
        // Whole seconds, rounded down but at least 1: 10000 ms gives 10, 2900 gives 2, and 500
        // gives 0, which is raised to 1.
        fetchRequest.timeoutSecs =
            std::max<long>(1, static_cast<long>(plan.timeout.count() / 1000));
        fetchRequest.maxBytes = 4 * 1024 * 1024;
        const FetchResult result = fetch(fetchRequest, &stop);
        // Only transportOk decides between an error and an answer; the status is passed on
        // unjudged.
        if (!result.transportOk)
            return {{"error", result.failureText()}};
        return {{"status", result.status},
                {"url", result.effectiveUrl},
                {"contentType", result.contentType},
                // Text for the script; bytes that are no UTF-8 become U+FFFD.
                {"body",
                 QString::fromUtf8(result.body.data(), static_cast<qsizetype>(result.body.size()))
                     .toStdString()}};
    }
    return {{"error", "Unknown request"}};
}

}  // namespace

// parseManifest refuses a manifest that names any other hook. A name added here also needs its
// branch in checkAnswer.
bool isHookName(const QString& name) {
    return name == QLatin1StringView(hook_name::kBeforeStart) ||
           name == QLatin1StringView(hook_name::kAfterComplete) ||
           name == QLatin1StringView(hook_name::kOnFailedResponse);
}

QString pluginErrorText(const QString& pluginName, const QString& error) {
    return QString::fromUtf16(kPluginErrorMark) + u' ' + pluginName + QStringLiteral(": ") + error;
}

bool isPluginLink(const QString& link) {
    if (link.size() > kMaxLinkLength || link.trimmed() != link)
        return false;
    // Magnet and ed2k links are settled before the QUrl test, whose scheme condition they would
    // fail. For ed2k the prefix alone decides.
    if (link.startsWith(QLatin1StringView("magnet:"), Qt::CaseInsensitive))
        return isValidMagnetLink(link);
    if (link.startsWith(QLatin1StringView("ed2k://|file|"), Qt::CaseInsensitive))
        return true;
    const QUrl url(link, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    return url.isValid() && !url.host().isEmpty() &&
           (scheme == QLatin1StringView("http") || scheme == QLatin1StringView("https") ||
            scheme == QLatin1StringView("ftp"));
}

// Nullopt means that the answer was refused. A null answer instead gives a value whose members are
// all empty, so callers must keep the two apart.
std::optional<StartChanges> startChanges(const Json& answer, QString* error) {
    StartChanges changes;
    if (isNothing(answer))
        return changes;
    if (!onlyMembers(answer, {"url", "headers", "cookies", "fileName"}, error) ||
        !linkMember(answer, changes.url, error) ||
        !nameMember(answer, "fileName", changes.fileName, error)) {
        return std::nullopt;
    }
    if (const auto it = answer.find("cookies"); it != answer.end() && !it->is_null()) {
        // A line break would end the header line that carries the cookies, so CR and LF are both
        // refused. The member is optional to keep an answered empty text apart from no answer.
        if (!it->is_string() || it->get<std::string>().find_first_of("\r\n") != std::string::npos) {
            *error = QStringLiteral("The hook's \"cookies\" must be text on one line");
            return std::nullopt;
        }
        changes.cookies = q(it->get<std::string>());
    }
    if (const auto it = answer.find("headers"); it != answer.end() && !it->is_null()) {
        if (!it->is_object()) {
            *error = QStringLiteral("The hook's \"headers\" must be an object of texts");
            return std::nullopt;
        }
        for (const auto& [name, value] : it->items()) {
            // requestHeaderLine serves only as a test here; the name and value are kept as a pair.
            // One bad header refuses the whole answer, including the headers already appended.
            if (!value.is_string() || !requestHeaderLine(name, value.get<std::string>())) {
                *error = QStringLiteral("The hook answered a header that is not allowed: %1")
                             .arg(q(name));
                return std::nullopt;
            }
            changes.headers.append({q(name), q(value.get<std::string>())});
        }
    }
    return changes;
}

std::optional<CompleteChanges> completeChanges(const Json& answer, QString* error) {
    CompleteChanges changes;
    if (isNothing(answer))
        return changes;
    if (!onlyMembers(answer, {"fileName", "folder"}, error) ||
        !nameMember(answer, "fileName", changes.fileName, error) ||
        !nameMember(answer, "folder", changes.folder, error)) {
        return std::nullopt;
    }
    return changes;
}

// Three results are possible: nullopt for a refused answer, an empty text for no new link, and
// otherwise the link. A value being present does not yet mean that there is a link.
std::optional<QString> retryLink(const Json& answer, QString* error) {
    QString link;
    if (isNothing(answer))
        return link;
    if (!onlyMembers(answer, {"url"}, error) || !linkMember(answer, link, error))
        return std::nullopt;
    return link;
}

// Runs the parser for its error text and drops the parsed changes, so reading them from the raw
// Json takes another call of the parser. `hook` must be a name isHookName knows: any other reaches
// no parser and gives "".
QString checkAnswer(const QString& hook, const Json& answer) {
    QString error;
    if (hook == QLatin1StringView(hook_name::kBeforeStart))
        startChanges(answer, &error);
    else if (hook == QLatin1StringView(hook_name::kAfterComplete))
        completeChanges(answer, &error);
    else if (hook == QLatin1StringView(hook_name::kOnFailedResponse))
        retryLink(answer, &error);
    return error;
}

HookOutcome runHooks(Engine& engine, const HookPlan& plan, const Json& args,
                     const std::atomic<bool>& stop) {
    HookOutcome outcome;
    // Each plugin gets the same `args`; the changes an earlier plugin answered are not worked into
    // them.
    for (const HookStep& step : plan.steps) {
        if (stop)
            break;
        const QString key = step.id + u':' + plan.hook;
        engine.poster().post(bindings::PluginHookActivityEvent{plan.taskId, key, true});
        PluginCallResult result = step.process->call(
            plan.hook.toStdString(), args, plan.timeout,
            [&](const Json& request) { return serve(engine, plan, step, request, stop); }, &stop);
        // Posted before the stop test, so a call that was stopped still gets its closing event.
        engine.poster().post(bindings::PluginHookActivityEvent{plan.taskId, key, false});
        // After a stop the result is neither checked nor reported. The outcome stays ok with the
        // answers so far, so the caller must look at `stop` itself, as PluginHookJob does.
        if (stop)
            break;
        QString error = result.ok ? checkAnswer(plan.hook, result.value) : result.error;
        if (!error.isEmpty()) {
            outcome.ok = false;
            outcome.pluginId = step.id;
            outcome.pluginName = step.name;
            outcome.error = error;
            return outcome;
        }
        outcome.answers.push_back({step.id, std::move(result.value)});
    }
    return outcome;
}

PluginHookJob::PluginHookJob(std::function<HookOutcome(const std::atomic<bool>&)> work,
                             std::function<void(HookOutcome)> done, std::function<void()> stopped)
    : work_(std::move(work)), done_(std::move(done)), stopped_(std::move(stopped)) {}

// The thread uses this object's members, so it has to end before they are destroyed. For the same
// reason the callbacks must not destroy the job: the thread would then join itself.
PluginHookJob::~PluginHookJob() {
    stop_ = true;
    join();
}

// May be called once per job, since assigning to a std::thread that is still joinable terminates
// the program. Both callbacks run on the new thread.
void PluginHookJob::start() {
    thread_ = std::thread([this] {
        HookOutcome outcome = work_(stop_);
        // Exactly one callback runs. A stop that arrives after this test no longer holds back
        // `done_`.
        if (stop_)
            stopped_();
        else
            done_(std::move(outcome));
    });
}

void PluginHookJob::join() {
    // Without a started thread, or after an earlier join, this does nothing, so the destructor can
    // follow an explicit join.
    if (thread_.joinable())
        thread_.join();
}

}  // namespace velmora::engine
