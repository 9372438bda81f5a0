// The temporary extraction folder of a run and the root the new files are taken from.
#pragma once

#include <dirent.h>

#include <string>

namespace velmora::updater {

// A new folder "velmora_upd_<pid>_XXXXXX" (mode 0700) in system_temp_dir(), which is created
// when missing. Never an existing folder. Throws UpdaterError (Io).
std::string createExtractionFolder();

// The next listing entry that can be read, "." and ".." left out; nullptr at the end.
struct dirent* next_readable_entry(DIR* dir);

// The only entry of the folder when it is a folder itself (not a link to one); else the folder.
// Throws UpdaterError (Io) when the folder cannot be listed.
std::string extraction_root(const std::string& folder);

}  // namespace velmora::updater
