// Builds the small zip and tar archives the updater tests read.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace velmora::updater::testing {

struct ZipItem {
    std::string name;  // stored as given
    std::string data;  // uncompressed
    // 0 stored, 8 deflate, 93 zstd, 95 xz are compressed here; any other method stores the data
    // unchanged under that method number.
    uint16_t method = 0;
    bool utf8 = false;
    bool encrypted = false;
    std::optional<uint32_t> unixMode;   // full st_mode, stored by a "Unix" host
    std::optional<uint32_t> crc;        // replaces the real CRC-32
    std::optional<std::string> packed;  // written in place of the compressed data
};

// A whole zip file. With zip64 every size and offset goes through the ZIP64 extra field and the
// ZIP64 end records.
std::string buildZip(const std::vector<ZipItem>& items, bool zip64 = false);

class TarBuilder {
public:
    enum class LongNames { Gnu, Pax };

    explicit TarBuilder(LongNames style = LongNames::Gnu) : _style(style) {}
    TarBuilder& file(const std::string& path, const std::string& data, uint32_t mode = 0644,
                     int64_t mtime = 1700000000);
    TarBuilder& folder(const std::string& path, uint32_t mode = 0755);
    TarBuilder& symlink(const std::string& path, const std::string& target);
    TarBuilder& hardlink(const std::string& path, const std::string& target);
    // The archive with its two closing blocks.
    std::string finish() const;

private:
    void entry(char type, const std::string& path, const std::string& link, const std::string& data,
               uint32_t mode, int64_t mtime);
    void header(char type, const std::string& name, const std::string& link, uint64_t size,
                uint32_t mode, int64_t mtime);

    LongNames _style;
    std::string _out;
};

std::string gzip(const std::string& data);

}  // namespace velmora::updater::testing
