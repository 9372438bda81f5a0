// The tar reader: headers, long names and links, entry data. The first input byte picks how:
// bit 0 reads the archive through the gzip decoder (as bundles are packed), bit 1 unpacks it
// into a scratch folder as an update would, where nothing may land beside that folder and no
// link left behind after a successful unpacking may lead out of it.
#include "codecs.h"
#include "file_util.h"
#include "fuzz_support.h"
#include "tar_reader.h"
#include "updater_error.h"
#include "updater_input.h"

#include <sys/stat.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using namespace velmora::updater;

constexpr uint64_t kReadLimit = 16 << 20;

using velmora::fuzz::listing;

// Every symbolic link under `folder` that resolves to somewhere outside `root`.
bool linkLeadsOut(const std::string& root, const std::string& folder) {
    ::chmod(folder.c_str(), 0700);
    for (const std::string& name : listing(folder)) {
        const std::string path = folder + "/" + name;
        struct stat st;
        if (::lstat(path.c_str(), &st) != 0)
            continue;
        if (S_ISLNK(st.st_mode)) {
            const std::string resolved = resolvedPath(path);
            if (!resolved.empty() && !isWithin(root, resolved))
                return true;
        } else if (S_ISDIR(st.st_mode) && linkLeadsOut(root, path)) {
            return true;
        }
    }
    return false;
}

void readAll(ByteSource& in) {
    TarReader reader(in);
    TarEntry entry;
    uint64_t budget = kReadLimit;
    uint8_t buffer[16384];
    while (budget > 0 && reader.next(entry)) {
        while (budget > 0) {
            const size_t got = reader.readData(buffer, sizeof buffer);
            if (got == 0)
                break;
            budget -= std::min<uint64_t>(budget, got);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0)
        return 0;
    const bool gzipped = data[0] & 1;
    const bool unpack = data[0] & 2;
    velmora::fuzz::InputSource input(data + 1, size - 1, data[0] & 4 ? 13 : 4096);
    std::unique_ptr<ByteSource> gzip;
    ByteSource* in = &input;
    if (gzipped) {
        gzip = makeGzipDecoder(input);
        in = gzip.get();
    }
    if (!unpack) {
        try {
            readAll(*in);
        } catch (const ArchiveError&) {
        }
        return 0;
    }
    // What a compressed archive unpacks to is written out; keep that to plain archives.
    if (gzipped)
        return 0;
    const velmora::fuzz::ScratchFolder scratch;
    const std::string folder = scratch.path() + "/out";
    if (::mkdir(folder.c_str(), 0700) != 0)
        std::abort();
    bool unpacked = false;
    try {
        unpackTar(*in, folder);
        unpacked = true;
    } catch (const ArchiveError&) {
    } catch (const UpdaterError&) {
    }
    if (listing(scratch.path()) != std::vector<std::string>{"out"})
        std::abort();
    if (unpacked && linkLeadsOut(resolvedPath(folder), folder))
        std::abort();
    return 0;
}
