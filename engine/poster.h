// Posts engine-to-client messages through the post function given to engine_prepare_port, as the
// three-item message the client's receive port expects: type name, message bytes, payload.
#pragma once

#include "bindings/codec.h"
#include "bindings/engine_abi.h"

#include <QByteArray>
#include <QString>

#include <mutex>

namespace velmora::engine {

class Poster {
public:
    void bind(VelmPostFn post, int64_t portId);
    bool isBound() const;

    // Encoding failures are logged and nothing is posted.
    template <bindings::EngineToClient T>
    void post(const T& message) {
        QByteArray bytes;
        try {
            bytes = bindings::toBytes(message);
        } catch (const std::exception& e) {
            log(QStringLiteral("cannot encode %1: %2")
                    .arg(QLatin1StringView(T::kTypeName), QString::fromUtf8(e.what())));
            return;
        }
        postRaw(T::kTypeName, bytes, {});
    }

    // The engine's own text output: an "EngineOut" message whose payload is the text.
    void log(const QString& text);

    // Posts in call order; messages posted before the port is bound are dropped.
    void postRaw(const char* typeName, const QByteArray& bytes, const QByteArray& payload);

private:
    mutable std::mutex mutex_;
    VelmPostFn post_ = nullptr;
    int64_t portId_ = 0;
};

}  // namespace velmora::engine
