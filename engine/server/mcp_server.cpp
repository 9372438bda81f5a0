/*
 * Turns JSON-RPC messages POSTed by an MCP client into calls on DownloadApi. McpServer::handle
 * checks the HTTP side first (method, revision header, Accept), then parses the body and gives
 * each message to answer, which picks the reply by method name and sends tools/call on to
 * callTool. Failures travel as exceptions and are caught inside answer, so one bad message in a
 * batch does not stop the others. Nothing is remembered between requests, and the code does not
 * insist that initialize comes first.
 */
#include "server/mcp_server.h"

#include "server/api_json.h"
#include "server/rest_api.h"

#include <algorithm>

namespace velmora::engine {

namespace {

// initialize agrees on one of these, and the client then repeats it in the mcp-protocol-version
// header, which handle checks against the same list. McpServer::kLatestRevision must stay in it,
// or a client given that fallback would get 400 on its next request.
constexpr const char* kRevisions[] = {"2025-11-25", "2025-06-18", "2025-03-26", "2024-11-05"};

bool knownRevision(const std::string& revision) {
    return std::any_of(std::begin(kRevisions), std::end(kRevisions),
                       [&](const char* r) { return revision == r; });
}

Json objectSchema(Json properties, Json required) {
    return {{"type", "object"},
            {"properties", std::move(properties)},
            {"required", std::move(required)},
            {"additionalProperties", false}};
}

// Used both as the answer to tools/list and as the set of names that tools/call accepts. The
// schemas only inform the client; callTool and text check the argument types themselves, so a
// changed schema needs a matching change there. The list is built on first use and then shared
// read-only.
const Json& tools() {
    static const Json list = [] {
        const Json id = {{"type", "string"}, {"description", "the download's id"}};
        const Json idOnly = objectSchema({{"id", id}}, Json::array({"id"}));
        return Json::array(
            {{{"name", "add_download"},
              {"description",
               "Add a download by its link. Files go to the download folder unless a save_dir "
               "is given; it must be the download folder, a category or queue folder, or a "
               "folder below one of them."},
              {"inputSchema",
               objectSchema({{"url", {{"type", "string"}, {"description", "http, https or ftp"}}},
                             {"file_name", {{"type", "string"}}},
                             {"save_dir", {{"type", "string"}}}},
                            Json::array({"url"}))}},
             {{"name", "list_downloads"},
              {"description", "List the downloads, optionally only those in one state."},
              {"inputSchema", objectSchema({{"status",
                                             {{"type", "string"},
                                              {"enum",
                                               {"pending", "downloading", "paused", "completed",
                                                "error", "preparing"}}}}},
                                           Json::array())}},
             {{"name", "get_download"},
              {"description", "One download: its state, progress and file."},
              {"inputSchema", idOnly}},
             {{"name", "pause_download"},
              {"description", "Pause a download."},
              {"inputSchema", idOnly}},
             {{"name", "resume_download"},
              {"description", "Resume a paused or failed download."},
              {"inputSchema", idOnly}},
             {{"name", "remove_download"},
              {"description",
               "Remove a download from the list; delete_file also deletes its file."},
              {"inputSchema", objectSchema({{"id", id}, {"delete_file", {{"type", "boolean"}}}},
                                           Json::array({"id"}))}}});
    }();
    return list;
}

// The tool was called properly but could not do its work, for example because the id is unknown.
// answer sends it as a normal result with isError true, so the assistant can read the text and
// react.
struct ToolError : std::runtime_error {
    using std::runtime_error::runtime_error;
};
// The call itself is malformed, such as an unknown tool name. answer turns it into a JSON-RPC
// error with this code instead of a tool result.
struct ProtocolError : std::runtime_error {
    ProtocolError(int code, const std::string& message) : std::runtime_error(message), code(code) {}
    int code;
};

QString text(const Json& args, const char* name, bool required) {
    // An absent argument and a JSON null are treated alike: an error when required, otherwise an
    // empty text. A value of the wrong type fails even when the argument is optional.
    if (!args.contains(name) || args[name].is_null()) {
        if (required)
            throw ToolError(std::string(name) + " is required");
        return {};
    }
    if (!args[name].is_string())
        throw ToolError(std::string(name) + " must be a string");
    return QString::fromStdString(args[name].get<std::string>());
}

void check(const ApiOutcome& outcome) {
    if (!outcome.ok())
        throw ToolError(outcome.message.toStdString());
}

// Reads the download anew, so the answer shows its state after the command. It can be gone by
// then, which is reported as a tool failure.
Json taskOrFail(DownloadApi& api, const QString& id) {
    const auto t = api.task(id);
    if (!t)
        throw ToolError("no such download");
    return apiTaskJson(*t);
}

// The name must already have been found in tools(). The last branch does not test it, so a tool
// listed there without a branch of its own above would end up removing the given id.
Json callTool(const std::string& name, const Json& args, DownloadApi& api) {
    if (name == "add_download") {
        ApiAddition a;
        a.url = text(args, "url", true);
        a.fileName = text(args, "file_name", false);
        a.saveDir = text(args, "save_dir", false);
        const ApiOutcome added = api.add(a);
        check(added);
        return {{"download", taskOrFail(api, added.id)}};
    }
    if (name == "list_downloads") {
        const QString status = text(args, "status", false);
        Json list = Json::array();
        for (const ApiTask& t : api.tasks()) {
            // The state is not checked against the enum in the schema: an unknown one matches
            // nothing and gives an empty list.
            if (status.isEmpty() || statusName(t.status) == status)
                list.push_back(apiTaskJson(t));
        }
        return {{"downloads", std::move(list)}};
    }
    const QString id = text(args, "id", true);
    if (name == "get_download")
        return {{"download", taskOrFail(api, id)}};
    if (name == "pause_download" || name == "resume_download") {
        check(name == "pause_download" ? api.pause(id) : api.resume(id));
        return {{"download", taskOrFail(api, id)}};
    }
    // remove_download
    const bool deleteFile = args.contains("delete_file") && args["delete_file"].is_boolean() &&
                            args["delete_file"].get<bool>();
    // deleteFile is true only for a JSON true. A missing delete_file, the text "true" or the
    // number 1 removes the entry without asking for the file to be deleted.
    check(api.remove(id, deleteFile));
    return {{"removed", id.toStdString()}};
}

Json result(const Json& id, Json value) {
    return {{"jsonrpc", "2.0"}, {"id", id}, {"result", std::move(value)}};
}

Json failure(const Json& id, int code, const std::string& message) {
    return {{"jsonrpc", "2.0"}, {"id", id}, {"error", {{"code", code}, {"message", message}}}};
}

// The answer to one message; none for notifications and responses.
std::optional<Json> answer(const Json& message, DownloadApi& api) {
    if (!message.is_object())
        return failure(nullptr, -32600, "Invalid Request");
    if (!message.contains("method") || !message["method"].is_string())
        return std::nullopt;  // a response to us, or nothing we can use
    // This comes before the dispatch, so a tools/call without an id is not run at all.
    if (!message.contains("id"))
        return std::nullopt;  // a notification ("notifications/initialized" and the like)
    const Json& id = message["id"];
    // A null, fractional or structured id is refused, and the error carries a null id because
    // there is no valid one to echo.
    if (!id.is_string() && !id.is_number_integer())
        return failure(nullptr, -32600, "Invalid Request");
    const std::string& method = message["method"].get_ref<const std::string&>();
    const Json params = message.contains("params") ? message["params"] : Json::object();
    if (!params.is_object())
        return failure(id, -32602, "params must be an object");
    try {
        if (method == "initialize") {
            const std::string asked =
                params.contains("protocolVersion") && params["protocolVersion"].is_string()
                    ? params["protocolVersion"].get<std::string>()
                    : std::string();
            // A known revision is echoed and anything else gets the latest: "2024-11-05" returns
            // "2024-11-05", while a missing or unknown one returns "2025-11-25". The client
            // decides whether it can go on with that.
            return result(
                id,
                {{"protocolVersion", knownRevision(asked) ? asked : McpServer::kLatestRevision},
                 {"capabilities", {{"tools", {{"listChanged", false}}}}},
                 {"serverInfo", {{"name", "velmora"}, {"version", api.version().toStdString()}}},
                 {"instructions",
                  "Downloads of the running Velmora on this computer. Ids come "
                  "from add_download and list_downloads."}});
        }
        if (method == "ping")
            return result(id, Json::object());
        if (method == "tools/list")
            return result(id, {{"tools", tools()}});
        if (method == "tools/call") {
            if (!params.contains("name") || !params["name"].is_string())
                throw ProtocolError(-32602, "a tool name is required");
            const std::string name = params["name"].get<std::string>();
            // Keeps unknown names away from callTool, whose last branch would take them for a
            // removal.
            if (std::none_of(tools().begin(), tools().end(),
                             [&](const Json& t) { return t["name"] == name; })) {
                throw ProtocolError(-32602, "Unknown tool: " + name);
            }
            const Json args = params.contains("arguments") ? params["arguments"] : Json::object();
            if (!args.is_object())
                throw ProtocolError(-32602, "arguments must be an object");
            try {
                const Json value = callTool(name, args, api);
                return result(
                    id, {{"content", Json::array({{{"type", "text"}, {"text", jsonText(value)}}})},
                         {"isError", false}});
            } catch (const ToolError& e) {
                return result(id,
                              {{"content", Json::array({{{"type", "text"}, {"text", e.what()}}})},
                               {"isError", true}});
            }
        }
        return failure(id, -32601, "Method not found");
    } catch (const ProtocolError& e) {
        // Must stand before the std::exception handler, which would also match ProtocolError and
        // replace its code with -32603. Other exceptions get a fixed text, so their details do not
        // reach the client.
        return failure(id, e.code, e.what());
    } catch (const std::exception&) {
        return failure(id, -32603, "Internal error");
    }
}

bool accepts(const HttpRequest& request, std::string_view type) {
    // A missing Accept header means that any type will do. The search is for a part of the text,
    // so "text/event-stream, application/json;q=0.9" passes too.
    const std::string* accept = request.header("accept");
    return !accept || accept->find(type) != std::string::npos ||
           accept->find("*/*") != std::string::npos;
}

}  // namespace

HttpResponse McpServer::handle(const HttpRequest& request, DownloadApi& api) {
    if (request.method != "POST") {
        // No stream of server messages is offered, and there are no sessions to end.
        HttpResponse r = apiError(405, "POST JSON-RPC messages to this address");
        r.headers.emplace_back("Allow", "POST");
        return r;
    }
    // The header may be absent, as on the initialize request, where nothing has been agreed yet.
    // Only a revision that is present and unknown is refused.
    if (const std::string* revision = request.header("mcp-protocol-version");
        revision && !knownRevision(*revision)) {
        return apiError(400, "unsupported MCP-Protocol-Version");
    }
    if (!accepts(request, "application/json"))
        return apiError(406, "answers are application/json");
    // The false turns exceptions off, so broken JSON comes back as a discarded value, tested next.
    const Json body = Json::parse(request.body, nullptr, false);
    if (body.is_discarded())
        return jsonResponse(400, jsonText(failure(nullptr, -32700, "Parse error")));
    Json out = Json::array();
    const bool batch = body.is_array();
    if (batch && body.size() > 100)
        return jsonResponse(400, jsonText(failure(nullptr, -32600, "too many messages")));
    // A single message is wrapped in an array so that both forms share one loop. Of a batch of
    // three with one notification, two answers are collected, in the order of the messages.
    for (const Json& message : batch ? body : Json::array({body})) {
        if (auto a = answer(message, api))
            out.push_back(std::move(*a));
    }
    // Reached when the body held just notifications or responses, and also for an empty batch:
    // there is nothing to answer, so the request is merely accepted.
    if (out.empty()) {
        HttpResponse r;
        r.status = 202;
        return r;
    }
    // The reply mirrors the request: a batch gets an array even when it holds one answer, a single
    // message gets the bare object.
    return jsonResponse(200, jsonText(batch ? out : out[0]));
}

}  // namespace velmora::engine
