// Stands in for the application that velmora_nmh starts: records how it was started, then
// (unless NMH_STUB_MODE=exit) serves the socket like the real listener, echoing every request,
// until the host closes its connection.
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "frame.h"
#include "paths.h"

namespace {

bool isNullDevice(int fd) {
    struct stat a {};
    struct stat b {};
    return ::fstat(fd, &a) == 0 && ::stat("/dev/null", &b) == 0 && a.st_rdev == b.st_rdev &&
           S_ISCHR(a.st_mode);
}

}  // namespace

int main(int argc, char**) {
    ::alarm(30);  // never outlive the test that started it
    using namespace velmora::nmh;
    const NmhPaths paths = resolvePaths();
    std::ofstream(paths.dataFolder + "/stub_started")
        << "argc=" << argc
        << " null_stdio=" << (isNullDevice(0) && isNullDevice(1) && isNullDevice(2)) << "\n";
    if (const char* mode = std::getenv("NMH_STUB_MODE"); mode && std::string(mode) == "exit") {
        return 0;
    }
    const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, paths.socket.c_str(), paths.socket.size());
    ::unlink(paths.socket.c_str());
    if (::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listener, 4) != 0) {
        return 1;
    }
    const int conn = ::accept(listener, nullptr, nullptr);
    std::string body;
    while (!readApplicationFrame(conn, -1, body)) {
        writeFrame(conn, body, Sink::Socket);
    }
    ::unlink(paths.socket.c_str());
    return 0;
}
