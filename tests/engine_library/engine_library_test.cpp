// The engine's C entry points as the dynamic loader sees them.
#include "bindings/bridge.h"
#include "bindings/engine_post.h"
#include "bindings/message_list.h"
#include "support/wait_until.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <vector>

namespace {

// Entry points this program exports, found among the symbols of the process.
struct Call {
    // The pointers are stored as received and the bytes behind them are not copied, so once the
    // call has returned only the lengths are meaningful to check.
    const uint8_t* message;
    uintptr_t messageLength;
    const uint8_t* payload;
    uintptr_t payloadLength;
};
// The C functions below have no object to write to, so they leave what they were given in these
// globals for the test to read.
std::vector<Call> gRequestAllTasksCalls;
VelmPostFn gPost = nullptr;
int64_t gPortId = 0;
bool gStarted = false;

}  // namespace

// C linkage keeps the name unmangled, and default visibility lets it into the dynamic symbol table
// even when the program is built with hidden visibility. Both are needed for a lookup by plain
// name.
#define VELM_TEST_EXPORT extern "C" __attribute__((visibility("default")))

VELM_TEST_EXPORT void engine_prepare_port(VelmPostFn post, int64_t portId) {
    gPost = post;
    gPortId = portId;
}
VELM_TEST_EXPORT void engine_start(void) {
    gStarted = true;
}
VELM_TEST_EXPORT void engine_send_signal_request_all_tasks(const uint8_t* message,
                                                           uintptr_t messageLength,
                                                           const uint8_t* payload,
                                                           uintptr_t payloadLength) {
    gRequestAllTasksCalls.push_back({message, messageLength, payload, payloadLength});
}

namespace velmora::bindings {
namespace {

TEST(EngineLibrary, TheBuiltLibraryExportsEveryEntryPoint) {
    // RTLD_NOW makes unresolved functions fail here rather than at a first call, and RTLD_LOCAL
    // keeps the library's symbols from being offered to later lookups beside the same-named
    // functions defined above.
    void* handle = dlopen(VELMORA_ENGINE_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle, nullptr) << dlerror();
    EXPECT_NE(dlsym(handle, "engine_prepare_port"), nullptr);
    EXPECT_NE(dlsym(handle, "engine_start"), nullptr);
    int found = 0;
// Expands once per message in the list. A missing symbol adds a non-fatal failure, so one run
// names them all; the total of 77 has to change together with the list.
#define VELM_LOOK_UP(Name, snake)                              \
    if (dlsym(handle, entryPointName<Name>().c_str())) {       \
        ++found;                                               \
    } else {                                                   \
        ADD_FAILURE() << "missing " << entryPointName<Name>(); \
    }
    VELM_CLIENT_TO_ENGINE_MESSAGES(VELM_LOOK_UP)
#undef VELM_LOOK_UP
    EXPECT_EQ(found, 77);
    dlclose(handle);

    EXPECT_NO_THROW(openEngineLibrary(QStringLiteral(VELMORA_ENGINE_LIBRARY)));
    EXPECT_THROW(openEngineLibrary(QStringLiteral("/nonexistent/libengine.so")), EngineBridgeError);
}

TEST(EngineLibrary, SymbolsAlreadyInTheProcessAreBoundAndCalled) {
    resetBridgeForTests();
    initializeEngine(signalHandlers());
    EXPECT_EQ(gPost, receivePortPostFunction());
    EXPECT_EQ(gPortId, receivePortId());
    EXPECT_TRUE(gStarted);

    sendToEngine(RequestAllTasks{});
    // Stops the test if no call was recorded, since the next lines index element 0.
    ASSERT_EQ(gRequestAllTasksCalls.size(), 1u);
    EXPECT_EQ(gRequestAllTasksCalls[0].messageLength, 0u);
    EXPECT_EQ(gRequestAllTasksCalls[0].payloadLength, 0u);

    // An entry point the engine lacks fails the send as an invalid argument.
    EXPECT_THROW(sendToEngine(RequestAllGroups{}), std::invalid_argument);

    // A message posted through the C post function reaches its stream.
    std::vector<QString> got;
    auto sub = signalStream<UpdateFailureMarker>().listen(
        [&](const auto& pack) { got.push_back(pack.message.message); });
    const QByteArray bytes = toBytes(UpdateFailureMarker{"failed"});
    // Both posts carry the same bytes, so the port number alone decides: the matching one returns
    // 1 and the next number returns 0.
    EXPECT_EQ(postEngineMessage(gPost, gPortId, "UpdateFailureMarker", bytes), 1);
    EXPECT_EQ(postEngineMessage(gPost, gPortId + 1, "UpdateFailureMarker", bytes), 0);
    ASSERT_TRUE(test::waitUntil([&] { return !got.empty(); }));
    EXPECT_EQ(got, (std::vector<QString>{"failed"}));
    resetBridgeForTests();
}

}  // namespace
}  // namespace velmora::bindings
