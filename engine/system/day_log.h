// The engine's lines about a task also go to the day's log file, next to the application's own
// lines, so that the log a user sends tells what a download did.
#pragma once

#include <QString>

#include <string>

namespace velmora::engine {

// Appends "HH:mm:ss.zzz [Engine] <line>" to the newest log file of today in `<dataDir>/logs`,
// made when there is none. One write per line, so lines of several threads stay whole.
void appendDayLog(const std::string& dataDir, const QString& line);

}  // namespace velmora::engine
