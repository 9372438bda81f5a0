// The identity of a part file: a tag record right after the bytes the download will hold,
// "VELMORA-PART 1 " + 32 hex digits + "\n". The task records the tag with the part file's
// path and segment list, so a restart credits saved progress only to the file it was written
// to: a file that is missing, replaced or cut short shows no such record at that place. The
// record goes when the finished file moves into place; a file that ends in one and that no task
// names is a leftover of the engine's own.
#pragma once

#include <QString>

#include <cstdint>
#include <optional>
#include <string>

namespace velmora::engine::part_file {

inline constexpr int64_t kTagRecordSize = 48;

// The first half of the tags of one data folder's engine (16 hex digits of a digest of the
// folder's path), so that an engine never takes another one's part files for its own.
std::string ownerOf(const std::string& dataDir);
// A fresh tag of `owner`, the rest random.
std::string newTag(const std::string& owner);
bool isOwnedBy(const std::string& tag, const std::string& owner);

// Writes the record of `tag` at `offset` and cuts the file right after it.
bool placeTag(int fd, const std::string& tag, int64_t offset);

// A new part file in `dir`, named `name` or the first free variant of it (`chosen`), that holds
// the record of `tag` at `offset` before it has a name: a crash never leaves a file of this
// engine's naming without its tag. The descriptor, or -1 with errno set.
int createTagged(const QString& dir, const QString& name, const std::string& tag, int64_t offset,
                 QString* chosen);

// The file ends in the record of `tag` at exactly `offset`.
bool hasTagAt(int fd, const std::string& tag, int64_t offset);

// The tag of the record that ends the file at `path`, if it ends in one.
std::optional<std::string> trailingTag(const std::string& path);

// Cuts the record of `tag` off the file, which then holds its `size` bytes; true when the file
// has that size afterwards (also when the record had been cut already).
bool stripTag(const std::string& path, const std::string& tag, int64_t size);

}  // namespace velmora::engine::part_file
