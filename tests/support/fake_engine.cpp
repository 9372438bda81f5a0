/*
 * Stands between the bridge and a test: what the client sends is stored in a list, and what the
 * test posts goes out through the port the bridge handed over. The fixture binds a new engine for
 * each test.
 */
#include "support/fake_engine.h"

#include "bindings/engine_post.h"

namespace velmora::test {

void FakeEngine::preparePort(VelmPostFn post, int64_t id) {
    postFn = post;
    portId = id;
}

void FakeEngine::send(const std::string& entryPoint, QByteArrayView message,
                      QByteArrayView payload) {
    // Copies the bytes, since the views are not owned and the list outlives the call.
    sent.push_back({entryPoint, message.toByteArray(), payload.toByteArray()});
}

bool FakeEngine::post(const std::string& name, std::optional<QByteArray> bytes,
                      std::optional<QByteArray> payload) {
    // No port has been handed over yet, so nothing can be delivered.
    if (!postFn)
        return false;
    auto view = [](const std::optional<QByteArray>& data) {
        return data ? std::optional<QByteArrayView>(*data) : std::nullopt;
    };
    return bindings::postEngineMessage(postFn, portId, name.c_str(), view(bytes), view(payload)) ==
           1;
}

std::vector<std::string> FakeEngine::sentNames() const {
    std::vector<std::string> names;
    for (const Sent& s : sent)
        names.push_back(s.entryPoint);
    return names;
}

void BridgeTest::SetUp() {
    bindings::resetBridgeForTests();
    auto fake = std::make_unique<FakeEngine>();
    // Taken before the move, which hands ownership to the bridge; TearDown() clears this pointer
    // after the bridge is reset.
    engine = fake.get();
    bindings::setEngineLibrary(std::move(fake));
    bindings::initializeEngine(bindings::signalHandlers());
}

void BridgeTest::TearDown() {
    bindings::resetBridgeForTests();
    engine = nullptr;
}

}  // namespace velmora::test
