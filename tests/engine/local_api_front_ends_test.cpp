// The local API's front ends over downloads kept in memory: the JSON-RPC dispatcher's answers
// and errors, and the MCP transport's rules.
#include "server/aria2_rpc.h"
#include "server/mcp_server.h"
#include "store/state_file.h"
#include "support/memory_download_api.h"

#include <gtest/gtest.h>

namespace velmora::test {
namespace {

using engine::Aria2Rpc;
using engine::Json;

// Each test hands request text straight to a static handler, Aria2Rpc::handle or
// McpServer::handle, together with a MemoryDownloadApi, then checks both the answer and what that
// object recorded. The JSON-RPC errors run from a table with a new api for each row, so a refused
// call can be shown to have left no trace. The option and MCP tests keep one api through the whole
// test, so their counts and values build on the calls made before them.
struct RpcCase {
    // Not just a label for failure output: an error row with "secret" in its name is also expected
    // to be flagged unauthorized, so choose names with care.
    const char* name;
    std::string body;
    // Null in a row without an error means the value itself is not compared, as for the version
    // and the method list.
    Json expected;  // the answer's "result", or its error code
    bool error;
};

TEST(JsonRpcTest, AnswersAndErrors) {
    const QString secret = QStringLiteral("s3cret");
    // The order of the handler's checks shows in the rows. "params by name" carries no token yet
    // expects -32602, and the object id expects -32600, so a malformed call is reported as such
    // before its secret is looked at. Code 1 covers both a refused secret and a call that fails
    // while running.
    const std::vector<RpcCase> cases = {
        {"version",
         R"({"jsonrpc":"2.0","id":1,"method":"aria2.getVersion","params":["token:s3cret"]})",
         nullptr, false},
        {"the npm client's member name",
         R"({"json-rpc":"2.0","id":0,"method":"aria2.pauseAll","params":["token:s3cret"]})", "OK",
         false},
        {"no secret", R"({"jsonrpc":"2.0","id":1,"method":"aria2.getGlobalStat"})", 1, true},
        {"wrong secret",
         R"({"jsonrpc":"2.0","id":1,"method":"aria2.getGlobalStat","params":["token:nope"]})", 1,
         true},
        {"methods without a secret", R"({"jsonrpc":"2.0","id":1,"method":"system.listMethods"})",
         nullptr, false},
        {"unknown method",
         R"({"jsonrpc":"2.0","id":1,"method":"aria2.shutdown","params":["token:s3cret"]})", -32601,
         true},
        {"params by name",
         R"({"jsonrpc":"2.0","id":1,"method":"aria2.tellStatus","params":{"gid":"1"}})", -32602,
         true},
        {"gid of the wrong type",
         R"({"jsonrpc":"2.0","id":1,"method":"aria2.tellStatus","params":["token:s3cret",5]})",
         -32602, true},
        {"unknown download",
         R"({"jsonrpc":"2.0","id":1,"method":"aria2.pause","params":["token:s3cret","ffffffffffffffff"]})",
         1, true},
        {"no uris",
         R"({"jsonrpc":"2.0","id":1,"method":"aria2.addUri","params":["token:s3cret",[]]})", -32602,
         true},
        {"a bad split",
         R"({"jsonrpc":"2.0","id":1,"method":"aria2.addUri","params":["token:s3cret",["http://h/a"],{"split":"-3"}]})",
         1, true},
        {"a limit that is no size",
         R"({"jsonrpc":"2.0","id":1,"method":"aria2.changeGlobalOption","params":["token:s3cret",{"max-overall-download-limit":"fast"}]})",
         1, true},
        {"an option of the other program",
         R"({"jsonrpc":"2.0","id":1,"method":"aria2.changeGlobalOption","params":["token:s3cret",{"dir":"/"}]})",
         1, true},
        {"not a request", R"([1])", nullptr, false},
        {"empty batch", R"([])", -32600, true},
        {"id of the wrong type", R"({"jsonrpc":"2.0","id":{},"method":"aria2.getVersion"})", -32600,
         true},
    };
    for (const RpcCase& c : cases) {
        MemoryDownloadApi api;
        const auto answer = Aria2Rpc::handle(c.body, secret, api);
        // With exceptions turned off, a malformed answer becomes a discarded value, so the
        // assertion below can name the row instead of the parser throwing.
        const Json out = Json::parse(answer.body, nullptr, false);
        ASSERT_FALSE(out.is_discarded()) << c.name;
        // A batch can be answered with an array, in which case its first answer stands for the
        // row.
        const Json& one = out.is_array() ? out[0] : out;
        if (c.error) {
            EXPECT_EQ(one["error"]["code"], c.expected) << c.name << ": " << answer.body;
        } else if (!c.expected.is_null()) {
            EXPECT_EQ(one["result"], c.expected) << c.name << ": " << answer.body;
        } else if (!out.is_array()) {
            EXPECT_TRUE(one.contains("result")) << c.name << ": " << answer.body;
        }
        // The flag is needed beside the code: "wrong secret" and "unknown download" both give 1,
        // but only the first is unauthorized.
        EXPECT_EQ(answer.unauthorized,
                  std::string(c.name).find("secret") != std::string::npos && c.error)
            << c.name;
        // Nothing refused changed anything.
        if (c.error) {
            // Looks at added downloads and the download limit only; a row that could change
            // something else needs a check of its own.
            EXPECT_TRUE(api.added.empty() && !api.downloadLimit) << c.name;
        }
    }
}

TEST(JsonRpcTest, OptionsMapToTheTaskFields) {
    MemoryDownloadApi api;
    const auto answer = Aria2Rpc::handle(
        R"({"jsonrpc":"2.0","id":"x","method":"aria2.addUri","params":[["http://h/a.iso","http://mirror/a.iso"],)"
        R"({"dir":"/d","out":"a.iso","split":"8","max-connection-per-server":"4","header":["Cookie: k=v","X-A:  1"]}]})",
        {}, api);
    // Two addresses in one addUri are sources of the same file, so they make one download, with
    // the first as its url. The assertion also guards the indexing below.
    ASSERT_EQ(api.added.size(), 1u) << answer.body;
    const auto& a = api.added[0];
    EXPECT_EQ(a.url, QStringLiteral("http://h/a.iso"));
    EXPECT_EQ(a.saveDir, QStringLiteral("/d"));
    EXPECT_EQ(a.fileName, QStringLiteral("a.iso"));
    // split asks for 8 and max-connection-per-server allows 4, giving 4 segments.
    EXPECT_EQ(a.segments, 4);
    EXPECT_EQ(a.headers.value(QStringLiteral("Cookie")), QStringLiteral("k=v"));
    // The blanks after the colon are dropped, however many: "X-A:  1" gives "1".
    EXPECT_EQ(a.headers.value(QStringLiteral("X-A")), QStringLiteral("1"));
    EXPECT_EQ(Json::parse(answer.body)["id"], "x");

    Aria2Rpc::handle(
        R"({"jsonrpc":"2.0","id":2,"method":"aria2.changeGlobalOption","params":[{"max-overall-download-limit":"512K","max-overall-upload-limit":"2M"}]})",
        {}, api);
    // The suffixes are binary: 512K is 524288 bytes and 2M is 2097152.
    EXPECT_EQ(api.downloadLimit, 512 * 1024);
    EXPECT_EQ(api.uploadLimit, 2 * 1024 * 1024);

    // Notifications get no answer; a multicall answers each call in place.
    EXPECT_TRUE(
        Aria2Rpc::handle(R"({"jsonrpc":"2.0","method":"aria2.pauseAll"})", {}, api).body.empty());
    const Json multi = Json::parse(
        Aria2Rpc::handle(
            R"({"jsonrpc":"2.0","id":3,"method":"system.multicall","params":[[)"
            R"({"methodName":"aria2.tellStatus","params":["0000000000000001",["status"]]},)"
            R"({"methodName":"aria2.tellStatus","params":["nope"]},)"
            R"({"methodName":"system.multicall","params":[[]]}]]})",
            {}, api)
            .body);
    // A call that succeeds has its result wrapped in an array of one, hence the second [0]; a
    // failed call puts a bare error object in its place.
    EXPECT_EQ(multi["result"][0][0]["status"], "paused");
    EXPECT_EQ(multi["result"][1]["code"], 1);
    // A multicall inside a multicall is refused, without spoiling the answers of its neighbours.
    EXPECT_EQ(multi["result"][2]["code"], 1);
}

engine::HttpRequest mcpRequest(const std::string& method, const std::string& body,
                               std::vector<std::pair<std::string, std::string>> headers = {}) {
    engine::HttpRequest r;
    r.method = method;
    r.path = "/mcp";
    r.body = body;
    r.headers = std::move(headers);
    // Added to every request, after the caller's own headers, so a test of a missing accept header
    // cannot use this helper.
    r.headers.push_back({"accept", "application/json, text/event-stream"});
    return r;
}

TEST(McpTest, TransportRulesAndToolErrors) {
    MemoryDownloadApi api;
    using engine::McpServer;
    EXPECT_EQ(McpServer::handle(mcpRequest("GET", ""), api).status, 405);
    // An unknown revision in the header is refused, while the same kind of mismatch inside
    // initialize, below, is settled by offering the server's latest.
    EXPECT_EQ(
        McpServer::handle(mcpRequest("POST", "{}", {{"mcp-protocol-version", "1999-01-01"}}), api)
            .status,
        400);
    EXPECT_EQ(McpServer::handle(mcpRequest("POST", "{"), api).status, 400);
    // Without an id this is a notification, so it is acknowledged with 202 rather than answered.
    EXPECT_EQ(
        McpServer::handle(
            mcpRequest("POST", R"({"jsonrpc":"2.0","method":"notifications/initialized"})"), api)
            .status,
        202);
    const Json init = Json::parse(
        McpServer::handle(mcpRequest("POST", R"({"jsonrpc":"2.0","id":1,"method":"initialize",)"
                                             R"("params":{"protocolVersion":"2099-01-01"}})"),
                          api)
            .body);
    EXPECT_EQ(init["result"]["protocolVersion"], McpServer::kLatestRevision);
    const Json unknown = Json::parse(
        McpServer::handle(mcpRequest("POST", R"({"jsonrpc":"2.0","id":2,"method":"tools/call",)"
                                             R"("params":{"name":"rm_rf"}})"),
                          api)
            .body);
    // A tool that does not exist is a protocol error. A known tool that fails, as get_download
    // does next, instead returns an ordinary result with isError set.
    EXPECT_EQ(unknown["error"]["code"], -32602);
    const Json failed = Json::parse(
        McpServer::handle(
            mcpRequest("POST", R"({"jsonrpc":"2.0","id":3,"method":"tools/call",)"
                               R"("params":{"name":"get_download","arguments":{"id":"x"}}})"),
            api)
            .body);
    EXPECT_EQ(failed["result"]["isError"], true);
    const Json added = Json::parse(
        McpServer::handle(
            mcpRequest("POST", R"({"jsonrpc":"2.0","id":4,"method":"tools/call",)"
                               R"("params":{"name":"add_download","arguments":)"
                               R"({"url":"http://h/a","file_name":"a","save_dir":"/d"}}})"),
            api)
            .body);
    EXPECT_EQ(added["result"]["isError"], false) << added.dump();
    // Exactly one, though the api has served every call above: none of the earlier requests added
    // a download.
    ASSERT_EQ(api.added.size(), 1u);
    EXPECT_EQ(api.added[0].saveDir, QStringLiteral("/d"));
}

}  // namespace
}  // namespace velmora::test
