// The portable folder update: a zip archive copied over the program folder, the failure marker
// when the copy fails, and the restart.
#pragma once

#include <sys/types.h>

#include <string>

#include "update_context.h"

namespace velmora::updater {

// Extracts every entry of the zip archive into "folder" as plain files (keeping the permission
// bits a Unix-like system stored) and folders. Throws UpdaterError: Io, Zip or PathTraversal.
void extractZipArchive(const std::string& zipPath, const std::string& folder);

// Copies the tree of "source" into "target"; each file is written beside its target and renamed
// over it, and tried four times in all (after 500, 1000 and 2000 ms). Nothing is removed from the
// target. Throws UpdaterError (Io).
void copy_dir_recursive(const std::string& source, const std::string& target,
                        const SleepFunction& sleep);

// Starts the program with no arguments and the updater's environment less __COMPAT_LAYER, and
// leaves it running. Throws UpdaterError (Io).
pid_t restart_app(const std::string& program);

// The content of "update_failed.marker".
std::string failureMarkerText(const std::string& copySource, const std::string& productSite);

// The mode portable-zip. Throws UpdaterError; a failed copy first writes the failure marker and
// starts the old program.
void run_portable_zip(const std::string& zipPath, const std::string& programDir,
                      const std::string& exe, const UpdateContext& context);

// The mode tarball on Linux: the same folder update from a gzip-compressed tar archive (whose
// permission bits are kept).
void run_tarball(const std::string& tarPath, const std::string& programDir, const std::string& exe,
                 const UpdateContext& context);

}  // namespace velmora::updater
