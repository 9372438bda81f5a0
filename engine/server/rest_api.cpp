/*
 * Maps HTTP requests under the REST prefix to DownloadApi calls and describes the same routes in
 * an OpenAPI document. RestApi::handle strips the prefix and picks a handler by path, then by
 * method; the handlers check the input, call the API and wrap the outcome as JSON, with failures
 * going through statusOf and apiError into one error shape. The document is written by hand in
 * buildOpenApi and is not derived from the handlers, so a change to a route, field or status must
 * be made in both places. It is built once, and no other state is kept between requests.
 */
#include "server/rest_api.h"

#include "server/api_json.h"

#include <QStringList>

namespace velmora::engine {

namespace {

// The status is whatever the caller passes; apiError uses this for failures as well.
HttpResponse ok(int status, const Json& body) {
    return jsonResponse(status, jsonText(body));
}

// The switch has no default, so compilers can warn when an ApiError is added without a status. The
// return after it covers values outside the enumerators.
int statusOf(ApiError error) {
    switch (error) {
        case ApiError::none:
            return 200;
        case ApiError::badRequest:
            return 400;
        case ApiError::notFound:
            return 404;
        case ApiError::conflict:
            return 409;
    }
    return 400;
}

// Besides catching mistakes, this matters for browsers: a page can send form or text/plain bodies
// to another origin without a CORS preflight, but not application/json. A request without the
// header is therefore refused too.
bool isJsonBody(const HttpRequest& request) {
    const std::string* type = request.header("content-type");
    if (!type)
        return false;
    // Parameters are cut off and case is ignored: "Application/JSON ; charset=utf-8" becomes
    // "Application/JSON ", then loses the space and is lowered to "application/json". Without a
    // ';' find gives npos and the whole value is kept.
    std::string value = type->substr(0, type->find(';'));
    while (!value.empty() && value.back() == ' ')
        value.pop_back();
    // std::tolower is undefined for negative values other than EOF, hence the cast for bytes above
    // 127 where char is signed.
    for (char& c : value)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return value == "application/json";
}

// Two kinds of "nothing" are kept apart: an absent or null field gives an empty QString, while
// nullopt means a wrong type, with the reason written to error.
std::optional<QString> textField(const Json& body, const char* name, std::string* error) {
    if (!body.contains(name) || body[name].is_null())
        return QString();
    if (!body[name].is_string()) {
        *error = std::string(name) + " must be a string";
        return std::nullopt;
    }
    return QString::fromStdString(body[name].get<std::string>());
}

HttpResponse addTask(const HttpRequest& request, DownloadApi& api) {
    if (!isJsonBody(request))
        return apiError(415, "the body must be application/json");
    const Json body = Json::parse(request.body, nullptr, false);
    // Covers broken JSON as well, since a discarded value is not an object.
    if (!body.is_object())
        return apiError(400, "the body must be a JSON object");
    std::string error;
    ApiAddition a;
    const auto url = textField(body, "url", &error);
    const auto fileName = textField(body, "fileName", &error);
    const auto saveDir = textField(body, "saveDir", &error);
    const auto queueId = textField(body, "queueId", &error);
    // All four fields are read before this test and share one error text, so with several wrong
    // types the last one read is reported: a numeric url and a numeric queueId give "queueId must
    // be a string". A missing url passes as empty text and is left to api.add.
    if (!url || !fileName || !saveDir || !queueId)
        return apiError(400, error);
    a.url = *url;
    a.fileName = *fileName;
    a.saveDir = *saveDir;
    a.queueId = *queueId;
    if (body.contains("segments") && !body["segments"].is_null()) {
        // A number written as 4.0 is parsed as a float and refused. The range is not checked here;
        // the value goes to api.add as it is.
        if (!body["segments"].is_number_integer())
            return apiError(400, "segments must be an integer");
        a.segments = body["segments"].get<qint64>();
    }
    if (body.contains("headers") && !body["headers"].is_null()) {
        if (!body["headers"].is_object())
            return apiError(400, "headers must be an object of texts");
        // One value that is not a text rejects the whole request. Nothing has been added yet at
        // this point, so there is nothing to undo.
        for (const auto& [name, value] : body["headers"].items()) {
            if (!value.is_string())
                return apiError(400, "headers must be an object of texts");
            a.headers.insert(QString::fromStdString(name),
                             QString::fromStdString(value.get<std::string>()));
        }
    }
    const ApiOutcome added = api.add(a);
    if (!added.ok())
        return apiError(statusOf(added.error), added.message.toStdString());
    const auto task = api.task(added.id);
    // The download may already be gone when it is read back. The addition still succeeded, so the
    // reply stays 201 and carries just the id.
    return ok(201, {{"task", task ? apiTaskJson(*task) : Json{{"id", added.id.toStdString()}}}});
}

HttpResponse listTasks(const HttpRequest& request, DownloadApi& api) {
    QStringList wanted;
    for (const auto& [name, value] : parseQuery(request.query)) {
        // Repeated parameters add up: "status=paused&status=error,completed" keeps three states.
        // An empty value adds none, so "status=" lists everything, and other parameter names are
        // ignored.
        if (name == "status")
            wanted += QString::fromStdString(value).split(u',', Qt::SkipEmptyParts);
    }
    // Compared with case, and the same names that statusName is matched against below. The list is
    // repeated in buildOpenApi, so a new state has to go into both.
    static const QStringList known = {"pending",   "downloading", "paused",
                                      "completed", "error",       "preparing"};
    for (const QString& s : wanted) {
        if (!known.contains(s))
            return apiError(400, "status must be one of " + known.join(u", ").toStdString());
    }
    Json list = Json::array();
    for (const ApiTask& t : api.tasks()) {
        if (wanted.isEmpty() || wanted.contains(statusName(t.status)))
            list.push_back(apiTaskJson(t));
    }
    return ok(200, {{"tasks", std::move(list)}});
}

// Handles "/tasks/{id}" with an empty action and "/tasks/{id}/{action}" otherwise. Branches that
// succeed or fail through the API leave their outcome in done, and the shared end turns it into an
// error or the current task.
HttpResponse oneTask(const HttpRequest& request, DownloadApi& api, const QString& id,
                     const std::string& action) {
    const std::string& method = request.method;
    ApiOutcome done;
    if (action.empty() && method == "GET") {
        // Nothing is looked up yet; whether the id exists is settled by api.task at the end, which
        // gives the 404.
        done = ApiOutcome::success(id);
    } else if (action.empty() && method == "DELETE") {
        bool deleteFile = false;
        for (const auto& [name, value] : parseQuery(request.query)) {
            // Only "true" and "1" ask for the file to be deleted, and the last occurrence wins:
            // "deleteFile=true&deleteFile=0" keeps deleteFile false.
            if (name == "deleteFile")
                deleteFile = value == "true" || value == "1";
        }
        done = api.remove(id, deleteFile);
        // Returns here because the task no longer exists, and the lookup at the end would turn a
        // successful removal into a 404. A failed removal goes on to the shared error reply.
        if (done.ok())
            return ok(200, {{"id", id.toStdString()}, {"deleted", true}});
    } else if (!action.empty() && method == "POST" && (action == "pause" || action == "resume")) {
        done = action == "pause" ? api.pause(id) : api.resume(id);
    } else if (action.empty() || action == "pause" || action == "resume") {
        // The path exists but the method does not fit, such as GET on "/tasks/abc/pause". An
        // unknown action falls to the 404 below, whatever the method.
        return apiError(405, "method not allowed");
    } else {
        return apiError(404, "no such resource");
    }
    if (!done.ok())
        return apiError(statusOf(done.error), done.message.toStdString());
    // Read after the command, so a pause or resume answers with the state that followed it.
    const auto task = api.task(id);
    if (!task)
        return apiError(404, "no such download");
    return ok(200, {{"task", apiTaskJson(*task)}});
}

// The name must match a key under components/schemas at the end of buildOpenApi, as "Task" gives
// "#/components/schemas/Task". Nothing checks this, so a renamed schema would leave dead
// references.
Json schemaRef(const char* name) {
    return {{"$ref", std::string("#/components/schemas/") + name}};
}

Json response(const char* description, const Json& schema) {
    return {{"description", description},
            {"content", {{"application/json", {{"schema", schema}}}}}};
}

// Keys are the status codes as texts, as OpenAPI wants them: 404 gives "404" with its reason
// phrase as the description.
Json errors(std::initializer_list<int> statuses) {
    Json out = Json::object();
    for (int s : statuses)
        out[std::to_string(s)] = response(reasonPhrase(s).c_str(), schemaRef("Error"));
    return out;
}

// Puts one operation together in layers, where later ones replace earlier ones of the same key:
// the failures, then 401, then the successful answers, and last the extra members such as
// parameters or requestBody. 401 is added to each operation because the token is asked for before
// a request gets to these handlers.
Json operation(const char* id, const char* summary, const Json& okResponse,
               std::initializer_list<int> failures, Json extra = Json::object()) {
    Json op = {{"operationId", id}, {"summary", summary}};
    Json responses = errors(failures);
    responses["401"] = response("Missing or wrong token", schemaRef("Error"));
    for (const auto& [code, r] : okResponse.items())
        responses[code] = r;
    op["responses"] = responses;
    for (const auto& [k, v] : extra.items())
        op[k] = v;
    return op;
}

Json buildOpenApi() {
    const Json idParam = {
        {"name", "id"}, {"in", "path"}, {"required", true}, {"schema", {{"type", "string"}}}};
    const Json statusEnum =
        Json::array({"pending", "downloading", "paused", "completed", "error", "preparing"});
    // Describes the object made by apiTaskJson and has to follow it when a field is added or
    // renamed.
    Json taskSchema = {
        {"type", "object"},
        {"properties",
         {{"id", {{"type", "string"}}},
          {"url", {{"type", "string"}}},
          {"fileName", {{"type", "string"}}},
          {"saveDir", {{"type", "string"}}},
          {"status", {{"type", "string"}, {"enum", statusEnum}}},
          {"downloaded", {{"type", "integer"}}},
          {"total", {{"type", "integer"}, {"nullable", true}}},
          {"speed", {{"type", "integer"}, {"description", "bytes per second"}}},
          {"uploaded", {{"type", "integer"}}},
          {"uploadSpeed", {{"type", "integer"}}},
          {"error", {{"type", "string"}}},
          {"queueId", {{"type", "string"}}},
          {"createdAt", {{"type", "integer"}, {"description", "seconds since the epoch"}}},
          {"completedAt", {{"type", "integer"}, {"nullable", true}}}}}};
    Json newTask = {
        {"type", "object"},
        {"required", {"url"}},
        {"properties",
         {{"url", {{"type", "string"}}},
          {"fileName", {{"type", "string"}}},
          {"saveDir",
           {{"type", "string"},
            {"description",
             "the download folder, a category or queue folder, or a folder below one"}}},
          {"queueId", {{"type", "string"}}},
          {"headers", {{"type", "object"}, {"additionalProperties", {{"type", "string"}}}}},
          {"segments", {{"type", "integer"}, {"minimum", 1}, {"maximum", 256}}}}}};
    Json queueSchema = {{"type", "object"},
                        {"properties",
                         {{"id", {{"type", "string"}}},
                          {"name", {{"type", "string"}}},
                          {"running", {{"type", "boolean"}}},
                          {"maxConcurrent", {{"type", "integer"}}},
                          {"saveDir", {{"type", "string"}}}}}};
    Json statsSchema = {{"type", "object"},
                        {"properties",
                         {{"downloadSpeed", {{"type", "integer"}}},
                          {"uploadSpeed", {{"type", "integer"}}},
                          {"active", {{"type", "integer"}}},
                          {"waiting", {{"type", "integer"}}},
                          {"stopped", {{"type", "integer"}}},
                          {"downloadLimit", {{"type", "integer"}}},
                          {"uploadLimit", {{"type", "integer"}}}}}};
    // The shape that apiError produces: an outer "error" object whose code repeats the HTTP
    // status.
    Json errorSchema = {
        {"type", "object"},
        {"properties",
         {{"error",
           {{"type", "object"},
            {"properties",
             {{"code", {{"type", "integer"}}}, {"message", {{"type", "string"}}}}}}}}}};
    // Describes replies that hold their content under one key, as in {"task": {...}} or {"queues":
    // [...]}.
    auto wrapped = [&](const char* key, const Json& schema) {
        return Json{{"type", "object"}, {"properties", {{key, schema}}}};
    };
    const Json oneTaskBody = wrapped("task", schemaRef("Task"));
    Json paths = Json::object();
    paths["/tasks"] = {
        {"get",
         operation("listTasks", "List the downloads",
                   {{"200", response("The downloads, oldest first",
                                     wrapped("tasks",
                                             {{"type", "array"}, {"items", schemaRef("Task")}}))}},
                   {400},
                   {{"parameters", Json::array({{{"name", "status"},
                                                 {"in", "query"},
                                                 {"required", false},
                                                 {"description", "comma-separated states to keep"},
                                                 {"schema", {{"type", "string"}}}}})}})},
        {"post",
         operation("addTask", "Add a download", {{"201", response("Added", oneTaskBody)}},
                   {400, 409, 415},
                   {{"requestBody",
                     {{"required", true},
                      {"content", {{"application/json", {{"schema", schemaRef("NewTask")}}}}}}}})}};
    // The id parameter stands at the path and so applies to both methods; deleteFile belongs to
    // the delete operation alone.
    paths["/tasks/{id}"] = {
        {"parameters", Json::array({idParam})},
        {"get", operation("getTask", "One download",
                          {{"200", response("The download", oneTaskBody)}}, {404})},
        {"delete",
         operation("removeTask", "Remove a download",
                   {{"200", response("Removed", {{"type", "object"},
                                                 {"properties",
                                                  {{"id", {{"type", "string"}}},
                                                   {"deleted", {{"type", "boolean"}}}}}})}},
                   {404},
                   {{"parameters", Json::array({{{"name", "deleteFile"},
                                                 {"in", "query"},
                                                 {"required", false},
                                                 {"schema", {{"type", "boolean"}}}}})}})}};
    paths["/tasks/{id}/pause"] = {
        {"parameters", Json::array({idParam})},
        {"post", operation("pauseTask", "Pause a download",
                           {{"200", response("The download", oneTaskBody)}}, {404, 409})}};
    paths["/tasks/{id}/resume"] = {
        {"parameters", Json::array({idParam})},
        {"post", operation("resumeTask", "Resume a download",
                           {{"200", response("The download", oneTaskBody)}}, {404, 409})}};
    paths["/queues"] = {
        {"get", operation("listQueues", "List the queues",
                          {{"200", response("The queues",
                                            wrapped("queues", {{"type", "array"},
                                                               {"items", schemaRef("Queue")}}))}},
                          {})}};
    paths["/stats"] = {
        {"get", operation("getStats", "Speeds and counts",
                          {{"200", response("The statistics", schemaRef("Stats"))}}, {})}};
    paths["/openapi.json"] = {
        {"get", operation("getOpenApi", "This document",
                          {{"200", response("OpenAPI 3.0", {{"type", "object"}})}}, {})}};
    // The version matters to the schemas above: "nullable" is an OpenAPI 3.0 keyword that 3.1
    // dropped. The server url is the bare prefix, so clients resolve the paths against the host
    // and port they fetched the document from.
    return {{"openapi", "3.0.3"},
            {"info",
             {{"title", "Velmora local API"},
              {"version", "1"},
              {"description", "Downloads of the running Velmora, on this computer."}}},
            {"servers", Json::array({{{"url", RestApi::kPrefix}}})},
            {"security", Json::array({{{"bearerAuth", Json::array()}}})},
            {"paths", paths},
            {"components",
             {{"securitySchemes", {{"bearerAuth", {{"type", "http"}, {"scheme", "bearer"}}}}},
              {"schemas",
               {{"Task", taskSchema},
                {"NewTask", newTask},
                {"Queue", queueSchema},
                {"Stats", statsSchema},
                {"Error", errorSchema}}}}}};
}

}  // namespace

HttpResponse apiError(int status, const std::string& message) {
    return ok(status, {{"error", {{"code", status}, {"message", message}}}});
}

const std::string& RestApi::openApiDocument() {
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid. The initialisation of a local static is thread-safe in C++11 and later.
    static const std::string text = jsonText(buildOpenApi());
    return text;
}

HttpResponse RestApi::handle(const HttpRequest& request, DownloadApi& api) {
    // The path must begin with kPrefix. Its text is not compared here, only its length is cut off,
    // and substr throws std::out_of_range for a shorter path.
    std::string rest = request.path.substr(std::string_view(kPrefix).size());
    // One trailing slash is forgiven, so "/tasks/" is handled as "/tasks". A lone "/" is left as
    // it is and ends in the 404.
    if (rest.size() > 1 && rest.back() == '/')
        rest.pop_back();
    const std::string& method = request.method;
    if (rest == "/openapi.json") {
        if (method != "GET")
            return apiError(405, "method not allowed");
        return jsonResponse(200, openApiDocument());
    }
    if (rest == "/tasks") {
        if (method == "GET")
            return listTasks(request, api);
        if (method == "POST")
            return addTask(request, api);
        return apiError(405, "method not allowed");
    }
    if (rest == "/queues" || rest == "/stats") {
        if (method != "GET")
            return apiError(405, "method not allowed");
        if (rest == "/stats")
            return ok(200, apiStatsJson(api.stats()));
        Json list = Json::array();
        for (const ApiQueue& q : api.queues())
            list.push_back(apiQueueJson(q));
        return ok(200, {{"queues", std::move(list)}});
    }
    if (rest.rfind("/tasks/", 0) == 0) {
        // The 7 is the length of "/tasks/". For "/tasks/abc/pause" the tail is "abc/pause", the
        // slash is at 3, the id is "abc" and the action "pause"; for "/tasks/abc" find gives npos,
        // so the id is the whole tail and the action is empty.
        const std::string tail = rest.substr(7);
        const size_t slash = tail.find('/');
        const std::string id = tail.substr(0, slash);
        const std::string action = slash == std::string::npos ? "" : tail.substr(slash + 1);
        // An empty id, as in "/tasks//pause", or a further level, as in "/tasks/abc/pause/now", is
        // no known resource and drops to the 404.
        if (!id.empty() && action.find('/') == std::string::npos)
            return oneTask(request, api, QString::fromStdString(id), action);
    }
    return apiError(404, "no such resource");
}

}  // namespace velmora::engine
