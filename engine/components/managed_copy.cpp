/*
 * Turns a downloaded package into a tool's managed copy, and removes such copies. A new copy is
 * unpacked, tested and given its record in a staging folder beside its final place, then swapped
 * in by renames, so a package that fails its tests leaves the installed copy untouched. Old copies
 * are first renamed aside and then deleted. Folders left by a run cut short are known by their
 * prefix and cleared by removeLeftovers(). Callers must not work on the same tool twice at once.
 */
#include "components/managed_copy.h"

#include "bundle_update.h"
#include "byte_source.h"
#include "codecs.h"
#include "common/unique_fd.h"
#include "extraction.h"
#include "file_util.h"
#include "portable_update.h"
#include "store/state_file.h"
#include "tar_reader.h"
#include "update/signed_feed.h"
#include "updater_error.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>
#include <memory>
#include <vector>

namespace velmora::engine {

namespace {

// removeLeftovers() deletes whatever starts with one of these two prefixes, so nothing worth
// keeping may be named so.
constexpr auto kStagingPrefix = ".staging-";
constexpr auto kAsidePrefix = ".old-";

// Reads errno, so it must be called straight after the failed call. The texts are filled in
// together, so a "%3" inside a path is left alone.
QString systemError(const char* what, const std::string& path) {
    return QStringLiteral("%1 %2: %3")
        .arg(QLatin1StringView(what), QString::fromStdString(path),
             QString::fromLocal8Bit(std::strerror(errno)));
}

// A fresh folder "<dir>/<prefix><name>-XXXXXX"; "" when it cannot be made.
std::string freshFolder(const std::string& dir, const char* prefix, const char* name) {
    std::string pattern = dir + "/" + prefix + name + "-XXXXXX";
    // mkdtemp() writes the chosen name over the X's, so it needs a writable buffer ending in a
    // zero. The folder is open to this user only.
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    return ::mkdtemp(buffer.data()) ? std::string(buffer.data()) : std::string();
}

void unpackTarXz(const std::string& path, const std::string& folder) {
    // Declared before the source that reads from it, so it is closed last.
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd)
        throw updater::UpdaterError::ioErrno(errno);
    updater::FileStreamSource file(fd.get());
    try {
        // The tar reader pulls from the decoder, which pulls from the file. Archive errors are
        // rethrown as the same type as a failed open.
        const auto tar = updater::makeXzDecoder(file);
        updater::unpackTar(*tar, folder);
    } catch (const updater::ArchiveError& error) {
        throw updater::UpdaterError::io(error.what());
    }
}

// The first regular file named `name` below `root`, nearest first, at most four folders deep.
std::string findProgram(const std::string& root, const std::string& name) {
    // Folders wait in a queue with their depth, which makes the search go level by level. Depth 4
    // is still searched but adds no more: "a/b/c/d/tool" is found, "a/b/c/d/e/tool" is not.
    std::deque<std::pair<std::string, int>> folders{{root, 0}};
    while (!folders.empty()) {
        // A copy, not a reference, because pop_front() destroys the entry.
        const auto [folder, depth] = folders.front();
        folders.pop_front();
        const std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.c_str()), ::closedir);
        if (!dir)
            continue;
        std::vector<std::string> below;
        while (struct dirent* entry = updater::next_readable_entry(dir.get())) {
            const std::string path = folder + "/" + entry->d_name;
            struct stat st {};
            // lstat() does not follow links, so a link is neither taken as the program nor entered
            // as a folder, and the search cannot leave root or go in circles.
            if (::lstat(path.c_str(), &st) != 0)
                continue;
            if (S_ISREG(st.st_mode) && name == entry->d_name)
                return path;
            if (S_ISDIR(st.st_mode) && depth < 4)
                below.push_back(path);
        }
        for (std::string& path : below)
            folders.emplace_back(std::move(path), depth + 1);
    }
    return {};
}

}  // namespace

// Returns the copy, or an error text after removing the staging folder. If unpacking fails the
// package file is not deleted here; once it succeeds the package is gone, even when a later check
// fails.
PlacedCopy placeManagedCopy(Tool tool, const ComponentBuild& build, const std::string& package,
                            const std::string& componentsDir) {
    const std::string name = traitsOf(tool).program;
    std::string error;
    if (!ensurePrivateDir(componentsDir, &error))
        return {std::nullopt, QString::fromStdString(error)};
    // In the same folder as the final place, so the swap can be a plain rename.
    const std::string staging = freshFolder(componentsDir, kStagingPrefix, name.c_str());
    if (staging.empty())
        return {std::nullopt, systemError("Cannot make a folder in", componentsDir)};
    // The text is built before this runs, so the clean-up cannot change the errno it reports.
    auto failed = [&](QString text) {
        updater::removeAll(staging);
        return PlacedCopy{std::nullopt, std::move(text)};
    };

    std::string relative = build.program;
    try {
        if (build.format == "file") {
            // The package is the program itself, so it gets the tool's name and the build's own
            // path is ignored. After the move, the unlink below finds nothing to delete.
            relative = name;
            if (std::rename(package.c_str(), (staging + "/" + name).c_str()) != 0)
                return failed(systemError("Cannot move", package));
        } else if (build.format == "zip") {
            updater::extractZipArchive(package, staging);
        } else if (build.format == "tar.gz") {
            updater::unpackTarGz(package, staging);
        } else {
            // Any format not named above is read as tar.xz.
            unpackTarXz(package, staging);
        }
    } catch (const std::exception& e) {
        return failed(QStringLiteral("The package could not be unpacked: ") +
                      QString::fromUtf8(e.what()));
    }
    ::unlink(package.c_str());

    // The build names no path, so the program is searched for by the tool's name.
    if (relative.empty()) {
        const std::string found = findProgram(staging, name);
        if (found.empty())
            return failed(QStringLiteral("The package holds no program named ") +
                          QString::fromStdString(name));
        // Cuts off the staging folder and the slash: "/c/.staging-x/bin/tool" becomes "bin/tool".
        // The relative path stays right after the folder is renamed.
        relative = found.substr(staging.size() + 1);
    }
    const std::string program = staging + "/" + relative;
    struct stat st {};
    // Also checks a path the build named itself; a link or folder is refused. The mode read here
    // is the base for the chmod below, which only adds rights: 0664 becomes 0775.
    if (::lstat(program.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return failed(QStringLiteral("The package holds no program at ") +
                      QString::fromStdString(relative));
    ::chmod(program.c_str(), (st.st_mode & 07777) | 0755);
    // A build for another system, or a program that does not start, is no install.
    if (probeToolVersion(tool, QString::fromStdString(program)).isEmpty())
        return failed(QStringLiteral("The installed %1 does not run on this computer")
                          .arg(QString::fromStdString(name)));
    // What ComponentService::load() reads at the next start. Written after the test run and inside
    // staging, so it arrives in place together with the program it describes.
    const Json record{{"version", build.version}, {"program", relative}};
    if (!writeFileAtomically(staging + "/" + kInstalledRecord, record.dump(2), &error))
        return failed(QString::fromStdString(error));

    const std::string place = componentsDir + "/" + name;
    std::string aside;
    if (updater::pathExists(place)) {
        // Used only to get a free name: the new folder is removed again at once and the installed
        // copy is renamed to it.
        aside = freshFolder(componentsDir, kAsidePrefix, name.c_str());
        if (aside.empty() || ::rmdir(aside.c_str()) != 0 ||
            std::rename(place.c_str(), aside.c_str()) != 0)
            return failed(systemError("Cannot move the installed copy aside in", componentsDir));
    }
    if (std::rename(staging.c_str(), place.c_str()) != 0) {
        // Taken before the old copy is moved back, as that rename could change errno.
        const QString text = systemError("Cannot put the new copy in place in", componentsDir);
        if (!aside.empty())
            std::rename(aside.c_str(), place.c_str());
        return failed(text);
    }
    // The old copy is deleted only once the new one is in place. If this is cut short,
    // removeLeftovers() takes the rest.
    if (!aside.empty())
        updater::removeAll(aside);
    return {ManagedCopy{QString::fromStdString(build.version),
                        QString::fromStdString(place + "/" + relative)},
            {}};
}

QString removeManagedCopy(Tool tool, const std::string& componentsDir) {
    const std::string place = componentsDir + "/" + traitsOf(tool).program;
    // Nothing in place counts as removed, for example when the folder was deleted by hand.
    if (!updater::pathExists(place))
        return {};
    // Out of its place first, so that a removal cut short leaves no half copy in use.
    const std::string aside = freshFolder(componentsDir, kAsidePrefix, traitsOf(tool).program);
    if (aside.empty() || ::rmdir(aside.c_str()) != 0 ||
        std::rename(place.c_str(), aside.c_str()) != 0)
        return systemError("Cannot remove", place);
    updater::removeAll(aside);
    return {};
}

// Must not run while a copy is being placed or removed, as it cannot tell a folder in use from an
// abandoned one. A missing components folder means there is nothing to do.
void removeLeftovers(const std::string& componentsDir) {
    const std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(componentsDir.c_str()), ::closedir);
    if (!dir)
        return;
    // Names are collected first and deleted after the listing, so the folder does not change while
    // it is being read.
    std::vector<std::string> leftovers;
    while (struct dirent* entry = updater::next_readable_entry(dir.get())) {
        const std::string name = entry->d_name;
        // rfind() from position 0 tests only the start of the name: ".old-tool-a1b2c3" matches,
        // "tool" and ".downloads" do not.
        if (name.rfind(kStagingPrefix, 0) == 0 || name.rfind(kAsidePrefix, 0) == 0)
            leftovers.push_back(componentsDir + "/" + name);
    }
    for (const std::string& path : leftovers)
        updater::removeAll(path);
}

}  // namespace velmora::engine
