#pragma once

#include "bindings/bridge.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace velmora::test {

// An in-process engine: records every send and posts three-item messages through the real
// receive port, without a dynamic library.
class FakeEngine final : public bindings::EngineLibrary {
public:
    struct Sent {
        std::string entryPoint;
        QByteArray bytes;
        QByteArray payload;
    };

    void preparePort(VelmPostFn post, int64_t portId) override;
    void start() override { started = true; }
    void send(const std::string& entryPoint, QByteArrayView message,
              QByteArrayView payload) override;

    // Posts a raw three-item message; nullopt posts a null item.
    bool post(const std::string& name, std::optional<QByteArray> bytes,
              std::optional<QByteArray> payload = std::nullopt);

    template <bindings::EngineToClient T>
    bool post(const T& message) {
        return post(T::kTypeName, bindings::toBytes(message));
    }

    // The decoded sends of one message type, in order.
    template <bindings::ClientToEngine T>
    std::vector<T> sentOf() const {
        std::vector<T> out;
        for (const Sent& s : sent) {
            if (s.entryPoint == bindings::entryPointName<T>()) {
                out.push_back(bindings::fromBytes<T>(s.bytes));
            }
        }
        return out;
    }
    template <bindings::ClientToEngine T>
    int countOf() const {
        return static_cast<int>(sentOf<T>().size());
    }
    std::vector<std::string> sentNames() const;
    void clearSent() { sent.clear(); }

    std::vector<Sent> sent;
    bool started = false;
    VelmPostFn postFn = nullptr;
    int64_t portId = 0;
};

// Resets the bridge, binds a FakeEngine and initialises the engine with the real handler table.
class BridgeTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    FakeEngine* engine = nullptr;
};

}  // namespace velmora::test
