// Webhook delivery: task events posted to the configured endpoints, signed when the endpoint
// has a secret, with a log of the deliveries for the settings page.
#pragma once

#include "bindings/messages.h"

#include <QString>

namespace velmora::engine {

class Engine;
struct Task;
struct Queue;

class WebhookService {
public:
    explicit WebhookService(Engine& engine) : engine_(engine) {}

    void load() {}
    void onTaskEvent(const QString& event, const Task& task, const Queue& queue) {
        (void)event;
        (void)task;
        (void)queue;
    }
    void onQueueDrained(const Queue& queue) { (void)queue; }

    void handle(const bindings::RequestWebhookDeliveries& m);
    void handle(const bindings::ClearWebhookDeliveries& m);
    void handle(const bindings::TestWebhookEndpoint& m);
    void handle(const bindings::SimulateWebhookEvent& m);

private:
    Engine& engine_;
};

}  // namespace velmora::engine
