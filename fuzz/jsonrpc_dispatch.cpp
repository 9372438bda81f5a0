// The JSON-RPC dispatcher of the local server, over downloads kept in memory: whatever arrives,
// the answer is JSON (or nothing, for notifications only), and a call without the secret changes
// nothing. The first byte picks whether a secret is set.
#include "server/aria2_rpc.h"
#include "store/state_file.h"
#include "support/memory_download_api.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace velmora;
    if (size == 0)
        return 0;
    const QString secret = (data[0] & 1) ? QStringLiteral("s3cret") : QString();
    const std::string_view body(reinterpret_cast<const char*>(data + 1), size - 1);
    test::MemoryDownloadApi api;
    engine::ApiAddition seed;
    seed.url = QStringLiteral("http://127.0.0.1/a.bin");
    api.add(seed);
    const auto answer = engine::Aria2Rpc::handle(body, secret, api);
    if (!answer.body.empty() && engine::Json::parse(answer.body, nullptr, false).is_discarded())
        std::abort();
    if (!secret.isEmpty() && body.find("token:s3cret") == std::string_view::npos &&
        (api.added.size() != 1 || api.downloadLimit || api.uploadLimit))
        std::abort();
    return 0;
}
