#include "support/fake_engine.h"

namespace velmora::test {

void FakeEngine::preparePort(VelmPostFn post, int64_t id) {
    postFn = post;
    portId = id;
}

void FakeEngine::send(const std::string& entryPoint, QByteArrayView message,
                      QByteArrayView payload) {
    sent.push_back({entryPoint, message.toByteArray(), payload.toByteArray()});
}

bool FakeEngine::post(const std::string& name, std::optional<QByteArray> bytes,
                      std::optional<QByteArray> payload) {
    if (!postFn) return false;
    VelmObject nameObj{};
    nameObj.type = VELM_OBJECT_STRING;
    nameObj.value.as_string = name.c_str();
    auto fill = [](VelmObject& obj, const std::optional<QByteArray>& data) {
        if (!data) {
            obj.type = VELM_OBJECT_NULL;
            return;
        }
        obj.type = VELM_OBJECT_BYTES;
        obj.value.as_bytes.length = data->size();
        obj.value.as_bytes.values = reinterpret_cast<const uint8_t*>(data->constData());
    };
    VelmObject bytesObj{}, payloadObj{};
    fill(bytesObj, bytes);
    fill(payloadObj, payload);
    VelmObject* items[3] = {&nameObj, &bytesObj, &payloadObj};
    VelmObject array{};
    array.type = VELM_OBJECT_ARRAY;
    array.value.as_array.length = 3;
    array.value.as_array.values = items;
    return postFn(portId, &array) == 1;
}

std::vector<std::string> FakeEngine::sentNames() const {
    std::vector<std::string> names;
    for (const Sent& s : sent) names.push_back(s.entryPoint);
    return names;
}

void BridgeTest::SetUp() {
    bindings::resetBridgeForTests();
    auto fake = std::make_unique<FakeEngine>();
    engine = fake.get();
    bindings::setEngineLibrary(std::move(fake));
    bindings::initializeEngine(bindings::signalHandlers());
}

void BridgeTest::TearDown() {
    bindings::resetBridgeForTests();
    engine = nullptr;
}

}  // namespace velmora::test
