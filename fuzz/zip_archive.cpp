// The zip reader on whole archives: the central directory with its ZIP64 records and names,
// then every entry decoded by its method. With the first input byte odd the archive is
// extracted into a scratch folder as an update would be, and nothing may land beside it.
#include "fuzz_support.h"
#include "portable_update.h"
#include "updater_error.h"
#include "zip_reader.h"

#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

using namespace velmora::updater;

// Extraction writes what it decodes; only small archives are extracted, so that a bomb cannot
// fill the scratch storage.
constexpr uint64_t kExtractEntryLimit = 1 << 20;
constexpr size_t kExtractEntryCount = 64;
constexpr uint64_t kReadLimit = 16 << 20;

bool smallEnoughToExtract(const ZipArchive& archive) {
    if (archive.entries().size() > kExtractEntryCount)
        return false;
    for (const ZipEntry& entry : archive.entries()) {
        if (entry.uncompressedSize > kExtractEntryLimit)
            return false;
    }
    return true;
}

using velmora::fuzz::listing;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0)
        return 0;
    const bool extract = data[0] & 1;
    const velmora::fuzz::MemoryFile input(data + 1, size - 1);
    std::unique_ptr<ZipArchive> archive;
    try {
        archive = std::make_unique<ZipArchive>(input.fd());
    } catch (const ArchiveError&) {
        return 0;
    }
    if (!extract) {
        uint64_t budget = kReadLimit;
        for (const ZipEntry& entry : archive->entries()) {
            (void)entry.isFolder();
            (void)entry.unixPermissions();
            try {
                const auto stream = archive->openEntry(entry);
                budget -= velmora::fuzz::drainUpTo(*stream, budget);
            } catch (const ArchiveError&) {
            }
            if (budget == 0)
                break;
        }
        return 0;
    }
    if (!smallEnoughToExtract(*archive))
        return 0;
    const velmora::fuzz::ScratchFolder scratch;
    const std::string folder = scratch.path() + "/out";
    if (::mkdir(folder.c_str(), 0700) != 0)
        std::abort();
    try {
        extractZipArchive(input.path(), folder);
    } catch (const UpdaterError&) {
    }
    if (listing(scratch.path()) != std::vector<std::string>{"out"})
        std::abort();
    return 0;
}
