// Files of the engine's state in the data folder: written atomically (temporary file, fsync,
// rename) with mode 0600 in a 0700 folder. A file that cannot be read back is moved aside and
// reported, never silently dropped.
#pragma once

#include <QString>

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace velmora::engine {

using Json = nlohmann::ordered_json;

// A string member of a JSON object, or `fallback` when it is missing or not a string.
inline QString jsonString(const Json& object, const char* key, const QString& fallback = {}) {
    const auto it = object.find(key);
    return it != object.end() && it->is_string() ? QString::fromStdString(it->get<std::string>())
                                                 : fallback;
}

// A whole-number member of a JSON object, or `fallback` when it is missing or not a whole number.
inline qint64 jsonWhole(const Json& object, const char* key, qint64 fallback = 0) {
    const auto it = object.find(key);
    return it != object.end() && it->is_number_integer() ? it->get<qint64>() : fallback;
}

// Creates the folder and its missing parents with mode 0700; refuses a folder of another user
// and sets the mode of an existing one to 0700.
bool ensurePrivateDir(const std::string& dir, std::string* error = nullptr);

// Temporary file beside the target, fsync, rename over the target, fsync of the folder. The
// engine's own state is private (0600); files other programs read pass their mode.
bool writeFileAtomically(const std::string& path, std::string_view contents,
                         std::string* error = nullptr, unsigned mode = 0600);

class StateFile {
public:
    StateFile(std::string dir, std::string name);

    struct Loaded {
        std::optional<Json> json;  // empty when the file is missing or was set aside
        std::string setAsidePath;  // where an unreadable file was moved
        std::string error;         // why it could not be read
        std::string path;          // the file read
    };
    // A file that is not a JSON object is renamed to "<name>.corrupt-<UTC time>".
    Loaded load() const;
    bool save(const Json& json, std::string* error = nullptr) const;
    bool saveText(const std::string& text, std::string* error = nullptr) const;

    const std::string& path() const { return path_; }

private:
    std::string dir_;
    std::string path_;
};

}  // namespace velmora::engine
