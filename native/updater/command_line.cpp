/*
 * Turns the argument list into a CommandLine and then into one UpdateMode. parseCommandLine() only
 * collects values and checks nothing but the pid; chooseMode() decides which flags belong together
 * and copies their values into the mode. Flags of several modes may be given at once without an
 * error, so the order of the tests in chooseMode() settles which mode wins.
 */
#include "command_line.h"

#include <utility>

#include "updater_error.h"

namespace velmora::updater {

namespace {

// Decimal digits after an optional "+", at most 4294967295; the first problem from the left wins.
uint32_t parsePid(const std::string& text) {
    auto fail = [](const char* reason) {
        return UpdaterError::invalidArgument(std::string("--pid: ") + reason);
    };
    if (text.empty())
        throw fail("cannot parse integer from empty string");
    size_t i = text[0] == '+' ? 1 : 0;
    if (i == text.size())
        throw fail("invalid digit found in string");
    uint64_t value = 0;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        if (c < '0' || c > '9')
            throw fail("invalid digit found in string");
        value = value * 10 + static_cast<uint64_t>(c - '0');
        // Tested after each digit, so value * 10 + 9 cannot overflow 64 bits, and "99999999999x"
        // is reported as too large before the x is seen.
        if (value > UINT32_MAX)
            throw fail("number too large to fit in target type");
    }
    return static_cast<uint32_t>(value);
}

// The returned reference points into the CommandLine; the mode structs hold copies.
const std::string& required(const std::optional<std::string>& value, const char* flag) {
    if (!value)
        throw UpdaterError::missingArgument(flag);
    return *value;
}

}  // namespace

CommandLine parseCommandLine(const std::vector<std::string>& args) {
    CommandLine line;
    const std::pair<const char*, std::optional<std::string> CommandLine::*> textFlags[] = {
        {"--zip", &CommandLine::zip},
        {"--dir", &CommandLine::dir},
        {"--exe", &CommandLine::exe},
        {"--installer", &CommandLine::installer},
        {"--appimage-src", &CommandLine::appimageSrc},
        {"--appimage-dst", &CommandLine::appimageDst},
        {"--tarball", &CommandLine::tarball},
        {"--package-deb", &CommandLine::packageDeb},
        {"--package-arch", &CommandLine::packageArch},
        {"--app-bundle", &CommandLine::appBundle},
        {"--install-dir", &CommandLine::installDir},
    };
    // The last argument is not read as a flag, as no value follows it. Stepping i over a value
    // keeps that value from being read as a flag: "--dir --zip a" sets dir to "--zip" and ignores
    // "a".
    for (size_t i = 0; i + 1 < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "--pid") {
            line.pid = parsePid(args[++i]);
            continue;
        }
        for (const auto& [flag, member] : textFlags) {
            if (arg == flag) {
                line.*member = args[++i];
                break;
            }
        }
    }
    return line;
}

UpdateMode chooseMode(const CommandLine& line) {
    // Required for every mode, although the mode structs leave it out; it has to be read from the
    // CommandLine.
    if (!line.pid)
        throw UpdaterError::missingArgument("--pid");
    if (line.installer)
        return mode::Setup{*line.installer};
    if (line.appimageSrc) {
        return mode::AppImage{*line.appimageSrc, required(line.appimageDst, "--appimage-dst")};
    }
    if (line.tarball) {
        if (line.appBundle) {
            return mode::MacosApp{*line.tarball, *line.appBundle,
                                  required(line.installDir, "--install-dir")};
        }
        const std::string& dir = required(line.dir, "--dir");
        return mode::Tarball{*line.tarball, dir, required(line.exe, "--exe")};
    }
    if (line.packageDeb)
        return mode::Deb{*line.packageDeb};
    if (line.packageArch)
        return mode::Arch{*line.packageArch};
    // Reached when no other mode was selected, so a command line with nothing but a pid is
    // reported as missing --zip.
    const std::string& zip = required(line.zip, "--zip");
    const std::string& dir = required(line.dir, "--dir");
    return mode::PortableZip{zip, dir, required(line.exe, "--exe")};
}

}  // namespace velmora::updater
