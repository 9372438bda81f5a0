/*
 * Unpacks an archive and swaps its bundle for the installed one by renames inside the install
 * folder. run_macos_app drives the steps in order: extract, find the bundle, clear its quarantine
 * attribute, replace, clean up, reopen. A failure before the swap throws while the installed
 * bundle is still in its place.
 */
#include "bundle_update.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "codecs.h"
#include "extraction.h"
#include "file_util.h"
#include "tar_reader.h"
#include "updater_error.h"
#include "updater_log.h"

namespace velmora::updater {

void unpackTarGz(const std::string& tarPath, const std::string& folder) {
    UniqueFd fd(::open(tarPath.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd)
        throw UpdaterError::ioErrno(errno);
    // The source gets the bare descriptor, so fd has to stay open until unpacking ends.
    FileStreamSource file(fd.get());
    try {
        const auto tar = makeGzipDecoder(file);
        unpackTar(*tar, folder);
    } catch (const ArchiveError& error) {
        // Read and decoding failures arrive as ArchiveError and leave as the UpdaterError that
        // callers expect.
        throw UpdaterError::io(error.what());
    }
}

void replaceBundle(const std::string& newBundle, const std::string& installDir,
                   const std::string& bundleName, const UpdateContext& context) {
    const std::string installed = joinPath(installDir, bundleName);
    const std::string suffix = std::to_string(::getpid());
    // Both names lie in the install folder, which keeps the swapping renames on one volume. For
    // "X.app" and process 42 this is ".X.app.velmora-new-42"; the process id keeps concurrent
    // updaters apart.
    const std::string staged = joinPath(installDir, "." + bundleName + ".velmora-new-" + suffix);
    const std::string aside = joinPath(installDir, "." + bundleName + ".velmora-old-" + suffix);
    // Leftovers under the same names would block the renames, since a folder cannot replace one
    // that is not empty.
    removeAll(staged);
    removeAll(aside);

    if (::rename(newBundle.c_str(), staged.c_str()) != 0) {
        // Another volume: copy it beside the installed bundle instead.
        if (runProgram(context.cpTool, {"-a", newBundle, staged}) != 0) {
            removeAll(staged);
            throw UpdaterError::message("cp -a failed to copy " + bundleName);
        }
        removeAll(newBundle);
    }
    // Moves the new bundle back to where it came from, or deletes it when that rename fails, as it
    // does across volumes. It ends in a throw, so the code after a call to it does not run.
    auto giveUp = [&](int error) {
        if (::rename(staged.c_str(), newBundle.c_str()) != 0)
            removeAll(staged);
        throw UpdaterError::ioErrno(error);
    };
    const bool hadOld = pathExists(installed);
    if (hadOld && ::rename(installed.c_str(), aside.c_str()) != 0)
        giveUp(errno);
    if (::rename(staged.c_str(), installed.c_str()) != 0) {
        // Saved first, because the rename that restores the old bundle may overwrite errno.
        const int error = errno;
        if (hadOld)
            ::rename(aside.c_str(), installed.c_str());
        giveUp(error);
    }
    if (hadOld) {
        // The new bundle is already in place, so a leftover old one is logged and the update still
        // counts as done.
        if (const int error = removeAll(aside)) {
            updater_log("could not remove the previous bundle " + aside + ": " +
                        describeOsError(error));
        }
    }
}

void run_macos_app(const std::string& tarPath, const std::string& bundleName,
                   const std::string& installDir, const UpdateContext& context) {
    updater_log("macos-app: tar=" + tarPath + " bundle=" + bundleName + " dir=" + installDir);
    const std::string folder = createExtractionFolder();
    unpackTarGz(tarPath, folder);
    updater_log("extracted to " + folder);
    const std::string root = extraction_root(folder);
    const std::string newBundle = joinPath(root, bundleName);
    struct stat st;
    if (::stat(newBundle.c_str(), &st) != 0) {
        throw UpdaterError::message(bundleName + " not found in extracted archive (looked in " +
                                    root + ")");
    }
    // Done before the swap, so the bundle reaches its final path with the attribute already
    // handled. An empty tool path skips the step.
    if (!context.xattrTool.empty()) {
        try {
            runProgram(context.xattrTool, {"-dr", "com.apple.quarantine", newBundle});
        } catch (const UpdaterError&) {
            // A missing or failing xattr does not stop the update.
        }
    }
    replaceBundle(newBundle, installDir, bundleName, context);
    updater_log("app bundle replaced");
    // The extracted files and the archive are removed only after the replacement has succeeded.
    removeAll(folder);
    ::unlink(tarPath.c_str());
    const std::string installed = joinPath(installDir, bundleName);
    startProgram(context.openTool, {installed});
    updater_log("reopened: " + installed);
}

}  // namespace velmora::updater
