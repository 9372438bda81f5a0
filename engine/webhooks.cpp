/*
 * Answers each webhook request at once with a fixed message: empty delivery lists, a failed test
 * result carrying the request's id, and a simulation count of 0. No endpoint is contacted and no
 * delivery is kept.
 */
#include "webhooks.h"

#include "engine.h"

namespace velmora::engine {

void WebhookService::handle(const bindings::RequestWebhookDeliveries&) {
    engine_.poster().post(bindings::WebhookDeliveries{});
}
void WebhookService::handle(const bindings::ClearWebhookDeliveries&) {
    engine_.poster().post(bindings::WebhookDeliveries{});
}
void WebhookService::handle(const bindings::TestWebhookEndpoint& m) {
    engine_.poster().post(bindings::WebhookTestResult{
        m.requestId, false, 0, 0, QStringLiteral("This is not available in this engine yet")});
}
void WebhookService::handle(const bindings::SimulateWebhookEvent&) {
    engine_.poster().post(bindings::WebhookSimulateAck{0});
}

}  // namespace velmora::engine
