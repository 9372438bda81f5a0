/*
 * Answers JSON-RPC bodies by translating each call into DownloadApi operations and the results
 * back into aria2's field names and number-as-text values. A body goes from handle to answerOne,
 * once for a single request or once per batch entry, and from there to run, which checks the token
 * and picks the branch for the method. A multicall goes through run again for each of its entries.
 * Helpers report failures by throwing RpcError, which becomes an error object in answerOne or an
 * entry in the multicall's result. No state is kept between calls; what lasts lives behind the
 * DownloadApi.
 */
#include "server/aria2_rpc.h"

#include "server/api_json.h"
#include "server/secret_compare.h"

#include <algorithm>
#include <optional>
#include <stdexcept>

namespace velmora::engine {

namespace {

using bindings::WireTaskStatus;

// These five are the codes that JSON-RPC 2.0 reserves. Invalid Request also covers batches and
// multicalls that hold too many calls.
constexpr int kParseError = -32700;
constexpr int kInvalidRequest = -32600;
constexpr int kMethodNotFound = -32601;
constexpr int kInvalidParams = -32602;
constexpr int kInternalError = -32603;
// The RPC's own failures (a refused secret, an unknown download) all carry code 1.
constexpr int kFailure = 1;

// Carries a JSON-RPC error code along with the text that is sent to the client as the error's
// message, so the text must be fit for the client to read.
struct RpcError : std::runtime_error {
    RpcError(int code, const std::string& message) : std::runtime_error(message), code(code) {}
    int code;
};

// Serves both as the answer to system.listMethods and as the gate in run. A name added here needs
// its own branch in run as well, or it falls through to the code for aria2.changeGlobalOption at
// the end.
const char* const kMethods[] = {
    "aria2.addUri",
    "aria2.tellStatus",
    "aria2.tellActive",
    "aria2.tellWaiting",
    "aria2.tellStopped",
    "aria2.pause",
    "aria2.unpause",
    "aria2.remove",
    "aria2.pauseAll",
    "aria2.unpauseAll",
    "aria2.getGlobalStat",
    "aria2.getVersion",
    "aria2.changeGlobalOption",
    "system.listMethods",
    "system.multicall",
};

// aria2 sends its numbers as JSON strings, so counts and sizes in the answers pass through here.
std::string str(qint64 n) {
    return std::to_string(n);
}

// Folds the engine's states into aria2's words; a task still preparing already counts as active.
const char* aria2Status(WireTaskStatus s) {
    switch (s) {
        case WireTaskStatus::downloading:
        case WireTaskStatus::preparing:
            return "active";
        case WireTaskStatus::pending:
            return "waiting";
        case WireTaskStatus::paused:
            return "paused";
        case WireTaskStatus::completed:
            return "complete";
        case WireTaskStatus::error:
            return "error";
    }
    // Reached only by a value outside the cases above. The switch has no default, so a compiler
    // can warn when a new state isn't handled.
    return "waiting";
}

// Builds the whole status first and then cuts it down to the requested keys, so a key costs
// nothing extra to support once it is set here.
Json statusOf(const ApiTask& t, const Json& keys) {
    // aria2 has no value for an unknown length, so a total of -1 is reported as "0".
    const std::string total = str(std::max<qint64>(0, t.total));
    Json s = Json::object();
    s["gid"] = t.id.toStdString();
    s["status"] = aria2Status(t.status);
    s["totalLength"] = total;
    s["completedLength"] = str(t.downloaded);
    s["uploadLength"] = str(t.uploaded);
    s["downloadSpeed"] = str(t.speed);
    s["uploadSpeed"] = str(t.uploadSpeed);
    s["connections"] = str(t.connections);
    s["dir"] = t.saveDir.toStdString();
    // A download here has one file, so the list has a single entry that repeats the task's own
    // lengths. While the name is unknown the path is empty, because path() would give the folder
    // alone.
    s["files"] = Json::array(
        {Json{{"index", "1"},
              {"path", t.fileName.isEmpty() ? "" : t.path().toStdString()},
              {"length", total},
              {"completedLength", str(t.downloaded)},
              {"selected", "true"},
              {"uris", Json::array({{{"uri", t.url.toStdString()}, {"status", "used"}}})}}});
    // The two error keys exist only for failed tasks; a client that asks for them on another task
    // gets no such key.
    if (t.status == WireTaskStatus::error) {
        s["errorCode"] = "1";
        s["errorMessage"] = t.error.toStdString();
    }
    // Missing or null keys mean the full status. An empty list is still a list and gives an empty
    // object.
    if (!keys.is_array())
        return s;
    Json picked = Json::object();
    for (const Json& key : keys) {
        // Unknown names and entries that aren't strings are passed over without an error.
        if (key.is_string() && s.contains(key.get<std::string>()))
            picked[key.get<std::string>()] = s[key.get<std::string>()];
    }
    return picked;
}

// Reads the parameter at position i, counted after run has removed the token. A missing parameter
// and one of the wrong type give the same error, with `what` naming it for the client.
std::string textParam(const Json& params, size_t i, const char* what) {
    if (params.size() <= i || !params[i].is_string())
        throw RpcError(kInvalidParams, std::string(what) + " must be a string");
    return params[i].get<std::string>();
}

qint64 wholeParam(const Json& params, size_t i, const char* what) {
    // A number written as a text, such as "5", or with a fraction, such as 5.0, is refused rather
    // than converted.
    if (params.size() <= i || !params[i].is_number_integer())
        throw RpcError(kInvalidParams, std::string(what) + " must be an integer");
    return params[i].get<qint64>();
}

// An option value: aria2 takes texts, some front ends send numbers.
std::string optionText(const Json& value) {
    if (value.is_string())
        return value.get<std::string>();
    if (value.is_number_integer())
        return std::to_string(value.get<qint64>());
    throw RpcError(kInvalidParams, "option values must be texts");
}

qint64 positiveWhole(const std::string& text, const char* what) {
    // At most six digits, so the largest value is 999999 and stoll can't overflow. Signs, blanks
    // and fractions fail the digit test; "0" passes it and is caught by the check below.
    if (text.empty() || text.size() > 6 ||
        !std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c); })) {
        throw RpcError(kFailure, std::string(what) + " must be a positive number");
    }
    const qint64 n = std::stoll(text);
    if (n < 1)
        throw RpcError(kFailure, std::string(what) + " must be a positive number");
    return n;
}

// "0", "512K", "2M": bytes per second.
qint64 speedLimit(const std::string& text) {
    // The suffix is cut off so that only digits are left: "512K" becomes 512 * 1024 = 524288, and
    // "2M" becomes 2 * 1048576 = 2097152.
    std::string digits = text;
    qint64 unit = 1;
    if (!digits.empty() && (digits.back() == 'K' || digits.back() == 'k')) {
        unit = 1024;
        digits.pop_back();
    } else if (!digits.empty() && (digits.back() == 'M' || digits.back() == 'm')) {
        unit = 1024 * 1024;
        digits.pop_back();
    }
    // A lone "K" leaves no digits and is refused. Twelve digits times 1048576 is about 1.05e18,
    // which still fits in a qint64.
    if (digits.empty() || digits.size() > 12 ||
        !std::all_of(digits.begin(), digits.end(),
                     [](unsigned char c) { return std::isdigit(c); })) {
        throw RpcError(kFailure, "a speed limit must be a number of bytes, K or M");
    }
    return std::stoll(digits) * unit;
}

// Expects the token to be gone already, so that the uris are at position 0 and the options at
// position 1.
ApiAddition additionOf(const Json& params) {
    if (params.empty() || !params[0].is_array() || params[0].empty() || !params[0][0].is_string())
        throw RpcError(kInvalidParams, "uris must be a non-empty list of texts");
    ApiAddition a;
    // Several uris name mirrors of one file; the first is fetched.
    a.url = QString::fromStdString(params[0][0].get<std::string>());
    if (params.size() < 2)
        return a;
    if (!params[1].is_object())
        throw RpcError(kInvalidParams, "options must be an object");
    // Kept apart until the loop ends, since the options may come in any order. A split of 8 with 4
    // per server gives 4 segments, either one alone is taken as it is, and neither leaves segments
    // at 0.
    std::optional<qint64> split, perServer;
    for (const auto& [key, value] : params[1].items()) {
        if (key == "dir") {
            a.saveDir = QString::fromStdString(optionText(value));
        } else if (key == "out") {
            a.fileName = QString::fromStdString(optionText(value));
        } else if (key == "split") {
            split = positiveWhole(optionText(value), "split");
        } else if (key == "max-connection-per-server") {
            perServer = positiveWhole(optionText(value), "max-connection-per-server");
        } else if (key == "header") {
            // The header option may be one text or a list of them; a single text is wrapped so
            // that one loop handles both.
            const Json lines = value.is_array() ? value : Json::array({value});
            for (const Json& line : lines) {
                const std::string text = optionText(line);
                // Only the first colon divides, so "X-Time: 10:30" gives the name "X-Time" and the
                // value "10:30". An empty value is accepted, an empty name is not.
                const size_t colon = text.find(':');
                if (colon == std::string::npos || colon == 0)
                    throw RpcError(kFailure, "a header must read \"Name: value\"");
                QString name = QString::fromStdString(text.substr(0, colon)).trimmed();
                a.headers.insert(name, QString::fromStdString(text.substr(colon + 1)).trimmed());
            }
        }
        // Other options are the other program's; they change nothing here.
    }
    // One server: the connections are the fewer of the two.
    if (split && perServer)
        a.segments = std::min(*split, *perServer);
    else if (split || perServer)
        a.segments = split ? *split : *perServer;
    return a;
}

// Looks the task up and turns a missing one into an RpcError, so callers can use the result
// without testing it.
ApiTask required(DownloadApi& api, const std::string& gid) {
    auto t = api.task(QString::fromStdString(gid));
    if (!t)
        throw RpcError(kFailure, "GID " + gid + " is not found");
    return *t;
}

// Every ApiOutcome in run passes through here; without it a refused operation would be answered as
// a success. The outcome's message reaches the client unchanged.
void check(const ApiOutcome& outcome) {
    if (!outcome.ok())
        throw RpcError(kFailure, outcome.message.toStdString());
}

// The slice of `list` that tellWaiting and tellStopped answer: a negative offset counts from the
// end, backwards.
Json slice(const std::vector<ApiTask>& list, qint64 offset, qint64 num, const Json& keys) {
    Json out = Json::array();
    if (num <= 0)
        return out;
    const qint64 n = qint64(list.size());
    // With five tasks, offset 1 and num 2 give indexes 1 and 2. An offset at or past the end gives
    // an empty list.
    if (offset >= 0) {
        for (qint64 i = offset; i < n && i < offset + num; ++i)
            out.push_back(statusOf(list[size_t(i)], keys));
    } else {
        // With five tasks, offset -1 and num 2 give indexes 4 and then 3, so the order is
        // reversed. Offset -7 starts at index -2 and gives an empty list.
        for (qint64 i = n + offset, k = 0; i >= 0 && k < num; --i, ++k)
            out.push_back(statusOf(list[size_t(i)], keys));
    }
    return out;
}

// One call on its way into run. The method, secret and api are references, so a Call must not
// outlive the values it was built from; the params are its own copy.
struct Call {
    const std::string& method;
    Json params;
    const QString& secret;
    DownloadApi& api;
};

// Declared ahead because run and multicall call each other.
Json run(Call c, bool nested);

Json multicall(const Json& params, const QString& secret, DownloadApi& api) {
    if (params.empty() || !params[0].is_array())
        throw RpcError(kInvalidParams, "multicall takes a list of calls");
    // Exactly kMaxCalls entries still pass. The whole multicall is refused before any entry has
    // run, so nothing is half done.
    if (params[0].size() > Aria2Rpc::kMaxCalls)
        throw RpcError(kInvalidRequest, "too many calls at once");
    Json out = Json::array();
    for (const Json& entry : params[0]) {
        // The try sits inside the loop so that an RpcError in one entry takes that entry's place
        // in the result and the later entries still run.
        try {
            if (!entry.is_object() || !entry.contains("methodName") ||
                !entry["methodName"].is_string()) {
                throw RpcError(kInvalidRequest, "each call needs a methodName");
            }
            const std::string method = entry["methodName"].get<std::string>();
            const Json inner = entry.contains("params") ? entry["params"] : Json::array();
            if (!inner.is_array())
                throw RpcError(kInvalidParams, "params must be a list");
            // A success is wrapped in a list of one element and a failure is a bare object, which
            // is how a client tells them apart. Results keep the order of the calls.
            out.push_back(Json::array({run({method, inner, secret, api}, true)}));
        } catch (const RpcError& e) {
            out.push_back({{"code", e.code}, {"message", e.what()}});
        }
    }
    return out;
}

Json run(Call c, bool nested) {
    const std::string& m = c.method;
    // A copy, because the token is erased from it further down.
    Json params = c.params;
    if (m == "system.listMethods") {
        Json out = Json::array();
        for (const char* name : kMethods)
            out.push_back(name);
        return out;
    }
    // The multicall itself isn't checked for a token. Each inner call comes back through run with
    // its own params and must carry its own.
    if (m == "system.multicall") {
        // Refusing a nested multicall limits the recursion to one level and keeps the call limit
        // from multiplying.
        if (nested)
            throw RpcError(kFailure, "multicall cannot be nested");
        return multicall(params, c.secret, c.api);
    }
    if (std::none_of(std::begin(kMethods), std::end(kMethods),
                     [&](const char* name) { return m == name; })) {
        throw RpcError(kMethodNotFound, "Method not found");
    }
    // rfind with position 0 matches only at the very start, so this is a prefix test that doesn't
    // search the rest of the text.
    const bool hasToken = !params.empty() && params[0].is_string() &&
                          params[0].get<std::string>().rfind("token:", 0) == 0;
    if (!c.secret.isEmpty()) {
        // hasToken must be tested first: it proves that params[0] exists and is a string, which
        // get_ref relies on. The 6 is the length of "token:".
        if (!hasToken ||
            !sameSecret(std::string_view(params[0].get_ref<const std::string&>()).substr(6),
                        c.secret.toStdString())) {
            // answerOne recognises this refusal by its exact text, so the two must be changed
            // together.
            throw RpcError(kFailure, "Unauthorized");
        }
    }
    // The token is dropped even when no secret is set, since a client may send one anyway. From
    // here on, position 0 is the method's first real parameter.
    if (hasToken)
        params.erase(params.begin());
    DownloadApi& api = c.api;
    if (m == "aria2.addUri") {
        const ApiOutcome added = api.add(additionOf(params));
        check(added);
        return added.id.toStdString();
    }
    if (m == "aria2.tellStatus") {
        const ApiTask t = required(api, textParam(params, 0, "gid"));
        return statusOf(t, params.size() > 1 ? params[1] : Json());
    }
    if (m == "aria2.tellActive") {
        Json out = Json::array();
        const Json keys = params.empty() ? Json() : params[0];
        for (const ApiTask& t : api.tasks()) {
            if (isActiveStatus(t.status))
                out.push_back(statusOf(t, keys));
        }
        return out;
    }
    if (m == "aria2.tellWaiting" || m == "aria2.tellStopped") {
        // Both numbers are read before the task list is fetched, so bad parameters fail early.
        const qint64 offset = wholeParam(params, 0, "offset");
        const qint64 num = wholeParam(params, 1, "num");
        const bool waiting = m == "aria2.tellWaiting";
        // The filter runs before the slice, so offsets count only the tasks in the wanted group
        // and not all tasks.
        std::vector<ApiTask> picked;
        for (ApiTask& t : api.tasks()) {
            if (waiting ? isWaitingStatus(t.status) : isStoppedStatus(t.status))
                picked.push_back(std::move(t));
        }
        return slice(picked, offset, num, params.size() > 2 ? params[2] : Json());
    }
    if (m == "aria2.pause" || m == "aria2.unpause" || m == "aria2.remove") {
        const QString gid = QString::fromStdString(textParam(params, 0, "gid"));
        // The false keeps the downloaded file: a remove over this interface only takes the task
        // away.
        const ApiOutcome done = m == "aria2.pause"     ? api.pause(gid)
                                : m == "aria2.unpause" ? api.resume(gid)
                                                       : api.remove(gid, false);
        check(done);
        return gid.toStdString();
    }
    if (m == "aria2.pauseAll") {
        api.pauseAll();
        return "OK";
    }
    if (m == "aria2.unpauseAll") {
        api.resumeAll();
        return "OK";
    }
    if (m == "aria2.getGlobalStat") {
        const ApiStats s = api.stats();
        // Both stopped counts come from the same number, as the engine keeps just one.
        return {{"downloadSpeed", str(s.downloadSpeed)},
                {"uploadSpeed", str(s.uploadSpeed)},
                {"numActive", str(s.active)},
                {"numWaiting", str(s.waiting)},
                {"numStopped", str(s.stopped)},
                {"numStoppedTotal", str(s.stopped)}};
    }
    if (m == "aria2.getVersion") {
        return {{"version", api.version().toStdString()},
                {"enabledFeatures", Json::array({"BitTorrent", "HTTPS", "Message Digest"})}};
    }
    // aria2.changeGlobalOption
    if (params.empty() || !params[0].is_object())
        throw RpcError(kInvalidParams, "options must be an object");
    // An option that isn't named stays empty, which differs from 0, the value that lifts a limit.
    // Both are parsed before setSpeedLimits is called, so an error in one leaves the other
    // unapplied too.
    std::optional<qint64> down, up;
    for (const auto& [key, value] : params[0].items()) {
        if (key == "max-overall-download-limit")
            down = speedLimit(optionText(value));
        else if (key == "max-overall-upload-limit")
            up = speedLimit(optionText(value));
        else
            throw RpcError(kFailure, "the option " + key + " cannot be changed here");
    }
    api.setSpeedLimits(down, up);
    return "OK";
}

Json errorObject(const Json& id, int code, const std::string& message) {
    return {{"jsonrpc", "2.0"}, {"id", id}, {"error", {{"code", code}, {"message", message}}}};
}

// One request object; none for a notification.
std::optional<Json> answerOne(const Json& request, const QString& secret, DownloadApi& api,
                              bool* unauthorized) {
    if (!request.is_object())
        return errorObject(nullptr, kInvalidRequest, "Invalid Request");
    // Only a missing id makes a notification; an id that is present but null still gets an answer.
    const bool notification = !request.contains("id");
    Json id = notification ? Json() : request["id"];
    if (!id.is_null() && !id.is_string() && !id.is_number())
        return errorObject(nullptr, kInvalidRequest, "Invalid Request");
    // This error is returned even without an id, so a request must at least name its method to be
    // treated as a notification.
    if (!request.contains("method") || !request["method"].is_string())
        return errorObject(id, kInvalidRequest, "Invalid Request");
    const Json params = request.contains("params") ? request["params"] : Json::array();
    Json out;
    try {
        if (!params.is_array())
            throw RpcError(kInvalidParams, "params must be a list");
        Json result =
            run({request["method"].get_ref<const std::string&>(), params, secret, api}, false);
        out = {{"jsonrpc", "2.0"}, {"id", id}, {"result", std::move(result)}};
    } catch (const RpcError& e) {
        // Set only when the outer call is refused. A refusal inside a multicall has already become
        // an entry in its result and doesn't arrive here.
        if (std::string_view(e.what()) == "Unauthorized")
            *unauthorized = true;
        out = errorObject(id, e.code, e.what());
    } catch (const Json::exception&) {
        out = errorObject(id, kInvalidParams, "Invalid params");
    } catch (const std::exception&) {
        out = errorObject(id, kInternalError, "Internal error");
    }
    // Tested after the call has run: a notification has its full effect, and only its result or
    // error is dropped.
    if (notification)
        return std::nullopt;
    return out;
}

}  // namespace

Aria2Rpc::Answer Aria2Rpc::handle(std::string_view body, const QString& secret, DownloadApi& api) {
    Answer answer;
    // The false turns off exceptions, so malformed text comes back as a discarded value that is
    // tested next.
    const Json request = Json::parse(body, nullptr, false);
    if (request.is_discarded()) {
        answer.body = jsonText(errorObject(nullptr, kParseError, "Parse error"));
        return answer;
    }
    if (!request.is_array()) {
        bool unauthorized = false;
        if (auto one = answerOne(request, secret, api, &unauthorized)) {
            answer.body = jsonText(*one);
            answer.unauthorized = unauthorized;
        }
        return answer;
    }
    if (request.empty()) {
        answer.body = jsonText(errorObject(nullptr, kInvalidRequest, "Invalid Request"));
        return answer;
    }
    // An oversized batch gets one error object instead of a list, and none of its calls run.
    if (request.size() > kMaxCalls) {
        answer.body =
            jsonText(errorObject(nullptr, kInvalidRequest, "a batch holds at most 1000 calls"));
        return answer;
    }
    Json out = Json::array();
    for (const Json& call : request) {
        // The flag is dropped because a batch can mix accepted and refused calls; each refusal
        // shows in its own entry.
        bool ignored = false;
        if (auto one = answerOne(call, secret, api, &ignored))
            out.push_back(std::move(*one));
    }
    // A batch of notifications alone leaves the body empty, since an empty list is not a valid
    // answer in JSON-RPC.
    if (!out.empty())
        answer.body = jsonText(out);
    return answer;
}

}  // namespace velmora::engine
