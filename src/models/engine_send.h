// Sends one message to the engine; a send that cannot be made is logged under the caller's tag
// instead of reaching the screen that asked.
#pragma once

#include "base/log.h"
#include "bindings/bridge.h"

namespace velmora {

template <bindings::ClientToEngine T>
void sendOrLog(const QString& tag, const T& message) {
    try {
        bindings::sendToEngine(message);
    } catch (const std::exception& e) {
        logError(tag, QStringLiteral("failed to send ") + QLatin1StringView(T::kTypeName),
                 QString::fromUtf8(e.what()));
    }
}

}  // namespace velmora
