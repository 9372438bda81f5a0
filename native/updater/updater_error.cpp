/*
 * Builds the updater's errors and the text they show. Each named factory fixes a kind and hands
 * its detail to the one private constructor, which renders the full text at once through textOf.
 * After that, what() only returns a stored string, so reporting an error builds nothing new.
 */
#include "updater_error.h"

#include <cstring>
#include <utility>

namespace velmora::updater {

namespace {

std::string textOf(UpdaterError::Kind kind, const std::string& detail) {
    switch (kind) {
        case UpdaterError::Kind::MissingArgument:
            return "missing required argument: " + detail;
        case UpdaterError::Kind::InvalidArgument:
            return "invalid argument: " + detail;
        case UpdaterError::Kind::Io:
            return "io error: " + detail;
        case UpdaterError::Kind::Zip:
            return "zip error: " + detail;
        case UpdaterError::Kind::PathTraversal:
            return "path traversal detected in archive entry: " + detail;
        case UpdaterError::Kind::Message:
            return detail;
    }
    // Every enumerator returns above; this line serves a value outside the enumeration and gives
    // the function a result on all paths.
    return detail;
}

}  // namespace

// The text is made from the members because the parameter has already been moved from. This relies
// on the class declaring _kind, _detail and _text in that order, since members are initialized in
// declaration order.
UpdaterError::UpdaterError(Kind kind, std::string detail)
    : _kind(kind), _detail(std::move(detail)), _text(textOf(_kind, _detail)) {}

UpdaterError UpdaterError::missingArgument(std::string flag) {
    return {Kind::MissingArgument, std::move(flag)};
}
UpdaterError UpdaterError::invalidArgument(std::string text) {
    return {Kind::InvalidArgument, std::move(text)};
}
UpdaterError UpdaterError::io(std::string description) {
    return {Kind::Io, std::move(description)};
}
// The number is passed in, so the caller must save errno before another call can change it.
UpdaterError UpdaterError::ioErrno(int error) {
    return {Kind::Io, describeOsError(error)};
}
UpdaterError UpdaterError::zip(std::string description) {
    return {Kind::Zip, std::move(description)};
}
UpdaterError UpdaterError::pathTraversal(std::string entryName) {
    return {Kind::PathTraversal, std::move(entryName)};
}
UpdaterError UpdaterError::message(std::string text) {
    return {Kind::Message, std::move(text)};
}

std::string updater_error_message(const UpdaterError& error) {
    return error.what();
}

// For example, error 2 gives "No such file or directory (os error 2)" on a Unix-like system.
std::string describeOsError(int error) {
    return std::string(std::strerror(error)) + " (os error " + std::to_string(error) + ")";
}

}  // namespace velmora::updater
