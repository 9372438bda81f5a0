// The one error type of the updater's steps and its text.
#pragma once

#include <exception>
#include <stdexcept>
#include <string>

namespace velmora::updater {

// The error of every step. Steps throw it; velmora_updater_main catches it once and reports it.
class UpdaterError : public std::exception {
public:
    enum class Kind { MissingArgument, InvalidArgument, Io, Zip, PathTraversal, Message };

    static UpdaterError missingArgument(std::string flag);
    static UpdaterError invalidArgument(std::string text);
    // An input/output failure described by a reader's own text or by describeOsError.
    static UpdaterError io(std::string description);
    static UpdaterError ioErrno(int error);
    static UpdaterError zip(std::string description);
    static UpdaterError pathTraversal(std::string entryName);
    static UpdaterError message(std::string text);

    Kind kind() const { return _kind; }
    // What the error carries: the flag, the description, the entry name or the text.
    const std::string& detail() const { return _detail; }
    const char* what() const noexcept override { return _text.c_str(); }

private:
    UpdaterError(Kind kind, std::string detail);

    Kind _kind;
    std::string _detail;
    std::string _text;
};

// A failure of an archive reader or decoder, described by the reader's own text. The caller
// decides which UpdaterError kind it becomes.
class ArchiveError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

std::string updater_error_message(const UpdaterError& error);

// The system's text for an error number followed by " (os error N)".
std::string describeOsError(int error);

}  // namespace velmora::updater
