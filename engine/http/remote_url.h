// Which addresses the engine fetches the maker's documents and packages from (plugin market,
// update and component feeds): https, or plain http to this computer only (a local server).
#pragma once

#include <QUrl>

namespace velmora::engine {

bool isHttpsOrLoopbackUrl(const QUrl& url);

}  // namespace velmora::engine
