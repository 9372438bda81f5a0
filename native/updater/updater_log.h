// The updater's log file in the system temporary folder.
#pragma once

#include <string>

namespace velmora::updater {

// TMPDIR when set, else the per-user temporary folder the system reports, else "/tmp". Looked up
// anew at each call.
std::string system_temp_dir();

// Appends "[<seconds since 1970>] <message>" to "velmora_updater.log" in system_temp_dir().
// Never fails towards the caller.
void updater_log(const std::string& message);

}  // namespace velmora::updater
