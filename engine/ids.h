// Identifiers the engine makes for tasks, queues, groups and other records.
#pragma once

#include <QString>

namespace velmora::engine {

// 16 random lower-case hexadecimal digits, with an optional prefix.
QString newId(const QString& prefix = {});

}  // namespace velmora::engine
