// The updater's command line and the choice of its mode.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace velmora::updater {

struct CommandLine {
    std::optional<uint32_t> pid;
    std::optional<std::string> zip;
    std::optional<std::string> dir;
    std::optional<std::string> exe;
    std::optional<std::string> installer;
    std::optional<std::string> appimageSrc;
    std::optional<std::string> appimageDst;
    std::optional<std::string> tarball;
    std::optional<std::string> packageDeb;
    std::optional<std::string> packageArch;
    std::optional<std::string> appBundle;
    std::optional<std::string> installDir;
};

// Each flag takes the next argument as its value, whatever it looks like; a later occurrence wins;
// a flag without a value and any other argument are ignored. Throws UpdaterError
// (InvalidArgument) at the first bad --pid value.
CommandLine parseCommandLine(const std::vector<std::string>& args);

namespace mode {
struct PortableZip {
    std::string zip, dir, exe;
};
struct Setup {
    std::string installer;
};
struct AppImage {
    std::string source, destination;
};
struct Tarball {
    std::string tarball, dir, exe;
};
struct Deb {
    std::string package;
};
struct Arch {
    std::string package;
};
struct MacosApp {
    std::string tarball, appBundle, installDir;
};
}  // namespace mode

using UpdateMode = std::variant<mode::PortableZip, mode::Setup, mode::AppImage, mode::Tarball,
                                mode::Deb, mode::Arch, mode::MacosApp>;

// Throws UpdaterError (MissingArgument) naming the first required flag that is absent.
UpdateMode chooseMode(const CommandLine& line);

}  // namespace velmora::updater
