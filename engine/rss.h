// RSS subscriptions: sources with their rules, fetched on their intervals; items that pass the
// rules become tasks when the source downloads by itself.
#pragma once

#include "bindings/messages.h"

namespace velmora::engine {

class Engine;

class RssService {
public:
    explicit RssService(Engine& engine) : engine_(engine) {}

    void load() {}
    void tick() {}
    void saveIfDirty() {}

    void handle(const bindings::CreateRssSource& m);
    void handle(const bindings::UpdateRssSource& m);
    void handle(const bindings::DeleteRssSource& m);
    void handle(const bindings::RefreshRssSource& m);
    void handle(const bindings::RequestAllRssSources& m);
    void handle(const bindings::RequestRssItems& m);
    void handle(const bindings::SetRssItemAction& m);
    void handle(const bindings::ValidateRssFeed& m);

private:
    Engine& engine_;
};

}  // namespace velmora::engine
