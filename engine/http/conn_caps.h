// What the engine learns about sites that refuse extra connections: one cap per host, kept in
// the configuration key "domain_conn_caps" as "v1" and then one line per host (host TAB cap TAB
// epoch seconds when learnt). A cap holds for 24 hours; an emptied key forgets them all.
#pragma once

#include <QString>

#include <optional>

namespace velmora::engine {

constexpr qint64 kConnCapLifetimeSecs = 24 * 60 * 60;

// The live cap of a host, if any.
std::optional<int> liveConnCap(const QString& text, const QString& host, qint64 nowSecs);
// The stored text with the host's cap set (learnt now); caps that expired are dropped.
QString withConnCap(const QString& text, const QString& host, int cap, qint64 nowSecs);

}  // namespace velmora::engine
