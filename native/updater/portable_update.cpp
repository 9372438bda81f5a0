/*
 * Updates a program folder from an archive. Each run unpacks into a new temporary folder, finds
 * the root of the new files there, copies them file by file over the program folder and starts the
 * program. The program folder is not touched before the whole archive has been unpacked, so an
 * extraction error leaves it as it was and goes straight to the caller. A copy error takes a
 * longer way: it leaves a marker file, starts the program again and is then rethrown.
 */
#include "portable_update.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <vector>

#include "bundle_update.h"
#include "extraction.h"
#include "file_util.h"
#include "updater_error.h"
#include "updater_log.h"
#include "zip_reader.h"

namespace velmora::updater {

namespace {

constexpr const char* kMarkerName = "update_failed.marker";
// One buffer of this size serves a whole extraction or copy. It must not be zero: a read of no
// bytes looks like the end of the data.
constexpr size_t kCopyBufferSize = 256 * 1024;

// The entry name's path below the folder: "." and empty components dropped. A leading "/" or a
// ".." (or a NUL, which would cut the name short) anywhere is a traversal; "" means skip.
std::string checkedRelativePath(const std::string& name) {
    const std::vector<std::string> parts = splitPath(name);
    // splitPath drops a leading "/", so the absolute case has to be tested on the name itself. A
    // name such as "./bin//app" passes and becomes "bin/app", while "./" becomes "".
    if ((!name.empty() && name.front() == '/') || hasUnsafeComponent(parts)) {
        throw UpdaterError::pathTraversal(name);
    }
    std::string relative;
    for (const std::string& part : parts) {
        relative += (relative.empty() ? "" : "/") + part;
    }
    return relative;
}

// "/a/b" gives "/a", "/a" gives "/" and a bare "a" gives ".", so the result can be passed to
// createDirectories in each case.
std::string parentOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

void writeEntry(ByteSource& data, const std::string& target, const ZipEntry& entry,
                std::vector<uint8_t>& buffer) {
    // O_NOFOLLOW makes the open fail when the last component is a symbolic link. With O_TRUNC, a
    // later entry of the same name replaces the content of an earlier one.
    UniqueFd fd(
        ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (!fd)
        throw UpdaterError::ioErrno(errno);
    for (;;) {
        size_t got = 0;
        try {
            got = data.read(buffer.data(), buffer.size());
        } catch (const ArchiveError& error) {
            // Damage found while the data is read is reported as Io; extractZipArchive reports Zip
            // when the archive or an entry cannot be opened.
            throw UpdaterError::io(error.what());
        }
        if (got == 0)
            break;
        if (const int error = writeAll(fd.get(), buffer.data(), got))
            throw UpdaterError::ioErrno(error);
    }
    // Set through the open descriptor after the last write, so a read-only mode does not get in
    // the way and the process mask does not apply. Without stored bits the file keeps 0666 less
    // the mask.
    if (const auto permissions = entry.unixPermissions();
        permissions && ::fchmod(fd.get(), *permissions) != 0) {
        throw UpdaterError::ioErrno(errno);
    }
}

// Writes the source's data and metadata beside the target and renames it over the target, so
// the target is always either the old or the new file. Returns 0 or an errno value.
int replaceFile(const std::string& source, const std::string& target,
                std::vector<uint8_t>& buffer) {
    UniqueFd in(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat st;
    if (!in || ::fstat(in.get(), &st) != 0)
        return errno;
    // The temporary file lies in the target's own folder because rename cannot cross file systems:
    // "/opt/app/run" gives "/opt/app/.run.velmora-XXXXXX". Without a slash, npos + 1 wraps to 0
    // and the whole target is taken as the name.
    const size_t slash = target.rfind('/');
    std::string pattern =
        target.substr(0, slash + 1) + "." + target.substr(slash + 1) + ".velmora-XXXXXX";
    // mkstemp writes the chosen name into pattern, which the rename and the unlink below rely on.
    UniqueFd out(::mkstemp(pattern.data()));
    if (!out)
        return errno;
    int error = 0;
    for (;;) {
        const ssize_t got = ::read(in.get(), buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR)
            continue;
        // 0 is the end of the source and leaves error at 0; a negative count is a failed read.
        if (got <= 0) {
            error = got < 0 ? errno : 0;
            break;
        }
        if ((error = writeAll(out.get(), buffer.data(), static_cast<size_t>(got))))
            break;
    }
#if defined(__APPLE__)
    const struct timespec times[2] = {st.st_atimespec, st.st_mtimespec};
#else
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
#endif
    // mkstemp creates the file with mode 0600, so the source's mode must be set. The times come
    // after the last write, which would change them again.
    if (!error &&
        (::fchmod(out.get(), st.st_mode & 07777) != 0 || ::futimens(out.get(), times) != 0)) {
        error = errno;
    }
    // Closed by hand before the rename, since some file systems report a failed write only on
    // close. A file with such an error must not replace the target.
    if (!error)
        error = out.close();
    // The rename swaps the directory entry, so a process still running from the old file keeps
    // that file.
    if (!error && ::rename(pattern.c_str(), target.c_str()) != 0)
        error = errno;
    // On failure the target is untouched and the temporary file is removed, so retries do not pile
    // up leftovers.
    if (error)
        ::unlink(pattern.c_str());
    return error;
}

void copyFileWithRetries(const std::string& source, const std::string& target,
                         const SleepFunction& sleep, std::vector<uint8_t>& buffer) {
    constexpr std::chrono::milliseconds kRetryDelays[] = {std::chrono::milliseconds(500),
                                                          std::chrono::milliseconds(1000),
                                                          std::chrono::milliseconds(2000)};
    // The attempt number is also the index of the next delay: attempts 0 to 2 wait after a
    // failure, and attempt 3 equals the size of the table and throws. That makes 3.5 seconds of
    // waiting, whatever the errno value was.
    for (size_t attempt = 0;; ++attempt) {
        const int error = replaceFile(source, target, buffer);
        if (error == 0)
            return;
        if (attempt == std::size(kRetryDelays))
            throw UpdaterError::ioErrno(error);
        sleep(kRetryDelays[attempt]);
    }
}

void copyTree(const std::string& source, const std::string& target, const SleepFunction& sleep,
              std::vector<uint8_t>& buffer) {
    if (const int error = createDirectories(target))
        throw UpdaterError::ioErrno(error);
    // The smart pointer closes the listing also when a copy further down throws. Each level of
    // recursion keeps its own listing open.
    const std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(source.c_str()), ::closedir);
    if (!dir)
        throw UpdaterError::ioErrno(errno);
    while (struct dirent* entry = next_readable_entry(dir.get())) {
        const std::string from = joinPath(source, entry->d_name);
        const std::string to = joinPath(target, entry->d_name);
        struct stat st;
        // stat follows links, so a linked folder is copied as a real one and a linked file as its
        // content. When stat fails, as for a dangling link, the file copy is tried and reports the
        // error.
        if (::stat(from.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
            copyTree(from, to, sleep, buffer);
        } else {
            copyFileWithRetries(from, to, sleep, buffer);
        }
    }
    // Tells a failed listing from its normal end, for which next_readable_entry has to leave errno
    // at 0. No other call may come between the loop and this test.
    if (errno != 0)
        throw UpdaterError::ioErrno(errno);
}

bool writeMarker(const std::string& path, const std::string& content) {
    UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644));
    // The marker counts as written only when the close succeeds too. The result is a bool, not an
    // exception, so that the caller can try another place.
    return fd && writeAll(fd.get(), content.data(), content.size()) == 0 && fd.close() == 0;
}

}  // namespace

void extractZipArchive(const std::string& zipPath, const std::string& folder) {
    // Declared before the archive, so it is closed only after the archive object is gone.
    UniqueFd fd(::open(zipPath.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd)
        throw UpdaterError::ioErrno(errno);
    std::unique_ptr<ZipArchive> archive;
    try {
        archive = std::make_unique<ZipArchive>(fd.get());
    } catch (const ArchiveError& error) {
        throw UpdaterError::zip(error.what());
    }
    std::vector<uint8_t> buffer(kCopyBufferSize);
    for (const ZipEntry& entry : archive->entries()) {
        std::unique_ptr<ByteSource> data;
        try {
            // Every entry is opened before its name is looked at, so one that cannot be opened
            // stops the extraction even if its name would be skipped.
            data = archive->openEntry(entry);
        } catch (const ArchiveError& error) {
            throw UpdaterError::zip(error.what());
        }
        const std::string relative = checkedRelativePath(entry.name);
        if (relative.empty())
            continue;
        const std::string target = joinPath(folder, relative);
        // An archive need not list its folders, so a file's parent is created from the file's own
        // path.
        const std::string folderToCreate = entry.isFolder() ? target : parentOf(target);
        if (const int error = createDirectories(folderToCreate))
            throw UpdaterError::ioErrno(error);
        if (!entry.isFolder())
            writeEntry(*data, target, entry, buffer);
    }
}

void copy_dir_recursive(const std::string& source, const std::string& target,
                        const SleepFunction& sleep) {
    std::vector<uint8_t> buffer(kCopyBufferSize);
    copyTree(source, target, sleep, buffer);
}

pid_t restart_app(const std::string& program) {
    // The spawn is not followed by a wait, so what becomes of the program after its start is not
    // seen here.
    return startProgram(program, {}, "__COMPAT_LAYER");
}

std::string failureMarkerText(const std::string& copySource, const std::string& productSite) {
    // The first line is a fixed word apart from the text for the user, and the path stands on a
    // line of its own.
    return "portable-copy-failed\n"
           "Automatic update could not replace the program files (the folder may be read-only, in "
           "a protected location such as \"Program Files\", or a file was locked by another "
           "program).\n"
           "\n"
           "The new version has been extracted to:\n" +
           copySource +
           "\n"
           "\n"
           "Please copy its contents over your Velmora folder manually, or download the latest "
           "version from " +
           productSite;
}

namespace {

// Copies the extracted update in `folder` over the program folder and starts the program; a
// failed copy writes the failure marker and starts the old program first.
void installExtracted(const std::string& archivePath, const std::string& folder,
                      const std::string& programDir, const std::string& exe,
                      const UpdateContext& context) {
    updater_log("extracted to " + folder);
    // An archive that wraps its files in one top folder is copied from inside that folder, so the
    // folder's name does not turn up in the program folder.
    const std::string source = extraction_root(folder);
    updater_log("copy source: " + source);
    const std::string program = joinPath(programDir, exe);

    try {
        copy_dir_recursive(source, programDir, context.sleep);
    } catch (const UpdaterError& error) {
        updater_log("copy failed: " + updater_error_message(error));
        const std::string marker = failureMarkerText(source, context.productSite);
        // The program folder may be the very place that cannot be written, so the temporary folder
        // is the second choice. If both fail, the log alone tells of it.
        if (const std::string path = joinPath(programDir, kMarkerName); writeMarker(path, marker)) {
            updater_log("wrote failure marker: " + path);
        } else if (const std::string temp = joinPath(system_temp_dir(), kMarkerName);
                   writeMarker(temp, marker)) {
            updater_log("wrote failure marker (temp): " + temp);
        } else {
            updater_log("failed to write failure marker anywhere");
        }
        try {
            restart_app(program);
        } catch (const UpdaterError&) {
            // The copy's error is the one reported.
        }
        // The inner handler has ended by now, so this rethrows the copy's error and not that of
        // the restart. The extracted folder and the archive stay, as the marker text sends the
        // user to the extracted files.
        throw;
    }

    updater_log("files copied");
    // Cleaning up waits for a complete copy. Its result is ignored: a leftover must not keep the
    // program from starting.
    removeAll(folder);
    ::unlink(archivePath.c_str());
    updater_log("restarting: " + program);
    restart_app(program);
}

}  // namespace

// An error in the first two steps passes through without a marker or a restart, since both belong
// to installExtracted.
void run_portable_zip(const std::string& zipPath, const std::string& programDir,
                      const std::string& exe, const UpdateContext& context) {
    updater_log("portable-zip: zip=" + zipPath + " dir=" + programDir + " exe=" + exe);
    const std::string folder = createExtractionFolder();
    extractZipArchive(zipPath, folder);
    installExtracted(zipPath, folder, programDir, exe, context);
}

// Differs from run_portable_zip in the unpacking step; the copy, the marker and the restart are
// shared.
void run_tarball(const std::string& tarPath, const std::string& programDir, const std::string& exe,
                 const UpdateContext& context) {
    updater_log("tarball: tar=" + tarPath + " dir=" + programDir + " exe=" + exe);
    const std::string folder = createExtractionFolder();
    unpackTarGz(tarPath, folder);
    installExtracted(tarPath, folder, programDir, exe, context);
}

}  // namespace velmora::updater
