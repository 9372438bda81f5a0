/*
 * Answers the RSS requests without keeping any feeds: list requests get empty lists, a feed check
 * gets a fixed error text, and the other messages are accepted with no effect and no reply.
 */
#include "rss.h"

#include "engine.h"

namespace velmora::engine {

void RssService::handle(const bindings::CreateRssSource&) {}
void RssService::handle(const bindings::UpdateRssSource&) {}
void RssService::handle(const bindings::DeleteRssSource&) {}
void RssService::handle(const bindings::RefreshRssSource&) {}
void RssService::handle(const bindings::RequestAllRssSources&) {
    engine_.poster().post(bindings::AllRssSources{});
}
void RssService::handle(const bindings::RequestRssItems& m) {
    engine_.poster().post(bindings::RssItemsSnapshot{m.sourceId, {}, {}});
}
void RssService::handle(const bindings::SetRssItemAction&) {}
// The request id and link go back unchanged, so the client can match the answer.
void RssService::handle(const bindings::ValidateRssFeed& m) {
    engine_.poster().post(bindings::RssValidateResult{
        m.requestId, m.url, {}, {}, QStringLiteral("This is not available in this engine yet")});
}

}  // namespace velmora::engine
