/*
 * Serves files from memory over FTP, with each control connection handled by one serve() call that
 * reads commands line by line until the client quits, the connection fails or the server stops.
 * Login state, working folder, restart offset and passive socket belong to the session, while
 * files, credentials and the command log are shared under a mutex. A download takes a passive
 * command first, to open the data port, and then RETR, which accepts the client's connection there
 * and sends the content.
 */
#include "ftp_server.h"

#include "loopback_listener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>

namespace velmora::test {

namespace {

// Repeats until everything is out, since send() may take only part. MSG_NOSIGNAL turns a closed
// peer into a false return instead of a SIGPIPE that would end the test process.
bool sendAll(int fd, const char* data, size_t size) {
    while (size > 0) {
        const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

bool reply(int fd, const std::string& line) {
    const std::string text = line + "\r\n";
    return sendAll(fd, text.data(), text.size());
}

// The path a command names, relative names taken from the working folder.
std::string resolve(const std::string& cwd, const std::string& name) {
    if (!name.empty() && name.front() == '/')
        return name;
    // The root already ends in a slash: "a.bin" becomes "/a.bin" from "/" and "/pub/a.bin" from
    // "/pub". Dot segments aren't interpreted.
    return (cwd == "/" ? "/" : cwd + "/") + name;
}

}  // namespace

TestFtpServer::TestFtpServer() {
    listener_.start([this](int fd) { serve(fd); }, 8);
}

TestFtpServer::~TestFtpServer() {
    // Raised before the listener stops, so a session leaves its loop at the next check instead of
    // taking another command.
    stopping_ = true;
    listener_.stop();
}

void TestFtpServer::addFile(const std::string& path, std::string content) {
    std::lock_guard lock(mutex_);
    // Adding a path again swaps the pointer; a transfer under way keeps the content it started
    // with.
    files_[path] = std::make_shared<const std::string>(std::move(content));
}

// An empty user turns the check off. A session that is already logged in stays so, because only
// PASS evaluates these values.
void TestFtpServer::requireLogin(const std::string& user, const std::string& password) {
    std::lock_guard lock(mutex_);
    user_ = user;
    password_ = password;
}

std::string TestFtpServer::url(const std::string& path) const {
    return "ftp://127.0.0.1:" + std::to_string(listener_.port()) + path;
}

std::vector<std::string> TestFtpServer::commands() const {
    std::lock_guard lock(mutex_);
    return commands_;
}

void TestFtpServer::serve(int fd) {
    std::string cwd = "/";
    std::string user;
    bool loggedIn = false;
    int64_t restAt = 0;
    int dataListen = -1;
    std::string buffer;
    char chunk[4096];
    bool open = reply(fd, "220 test server ready");
    while (open && !stopping_) {
        // One recv() may bring half a command or several. With "retr a.bin\r\nQUIT\r\n" buffered,
        // the first pass handles "RETR" with "a.bin" and the next finds QUIT without reading
        // again.
        const auto end = buffer.find("\r\n");
        if (end == std::string::npos) {
            const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
            if (n <= 0)
                break;
            buffer.append(chunk, static_cast<size_t>(n));
            continue;
        }
        const std::string line = buffer.substr(0, end);
        buffer.erase(0, end + 2);
        const auto space = line.find(' ');
        std::string verb = line.substr(0, space);
        std::transform(verb.begin(), verb.end(), verb.begin(),
                       [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
        const std::string arg = space == std::string::npos ? "" : line.substr(space + 1);
        std::string requiredUser;
        std::string requiredPassword;
        std::shared_ptr<const std::string> file;
        {
            // Everything shared is copied out under one short lock, so no network call holds the
            // mutex. Commands are logged before the login check, so refused ones and PASS
            // arguments appear as well. The file lookup matters only to SIZE and RETR.
            std::lock_guard lock(mutex_);
            commands_.push_back(verb + (arg.empty() ? "" : " " + arg));
            requiredUser = user_;
            requiredPassword = password_;
            if (auto it = files_.find(resolve(cwd, arg)); it != files_.end())
                file = it->second;
        }
        if (verb == "USER") {
            user = arg;
            open = reply(fd, "331 password please");
        } else if (verb == "PASS") {
            loggedIn = requiredUser.empty() || (user == requiredUser && arg == requiredPassword);
            open = reply(fd, loggedIn ? "230 logged in" : "530 login incorrect");
        } else if (verb == "QUIT") {
            reply(fd, "221 bye");
            break;
        } else if (!loggedIn) {
            // The commands below this branch need a successful PASS.
            open = reply(fd, "530 not logged in");
        } else if (verb == "PWD") {
            open = reply(fd, "257 \"" + cwd + "\"");
        } else if (verb == "CWD") {
            // Any folder is accepted, as folders exist only as prefixes of file paths.
            cwd = resolve(cwd, arg);
            open = reply(fd, "250 ok");
        } else if (verb == "TYPE") {
            open = reply(fd, "200 type set");
        } else if (verb == "SIZE") {
            open = reply(fd, file ? "213 " + std::to_string(file->size()) : "550 no such file");
        } else if (verb == "REST") {
            // Only remembered here; the next RETR that gets a data connection applies and clears
            // it.
            restAt = std::stoll(arg);
            open = reply(fd, "350 restarting at " + arg);
        } else if (verb == "EPSV" || verb == "PASV") {
            // A repeated passive command replaces the earlier port, whose socket would otherwise
            // leak.
            if (dataListen >= 0)
                ::close(dataListen);
            int dataPort = 0;
            dataListen = listenOnLoopback(&dataPort, 8);
            if (verb == "EPSV") {
                open = reply(fd, "229 passive (|||" + std::to_string(dataPort) + "|)");
            } else {
                // PASV sends the port as two bytes: 50021 becomes 195,101, since 195 * 256 + 101 =
                // 50021. EPSV sends it as one number.
                open = reply(fd, "227 passive (127,0,0,1," + std::to_string(dataPort / 256) + "," +
                                     std::to_string(dataPort % 256) + ")");
            }
        } else if (verb == "RETR") {
            if (!file) {
                open = reply(fd, "550 no such file");
                continue;
            }
            // Waits up to ten seconds for the client to connect. Without an earlier passive
            // command the poll is skipped and the answer is 425.
            pollfd p{dataListen, POLLIN, 0};
            const int data = dataListen >= 0 && ::poll(&p, 1, 10000) == 1
                                 ? ::accept4(dataListen, nullptr, nullptr, SOCK_CLOEXEC)
                                 : -1;
            if (data < 0) {
                open = reply(fd, "425 no data connection");
                continue;
            }
            // Counts transfers that got a data connection, including those aborted later; 550 and
            // 425 answers don't count.
            ++retrievals_;
            // A client that stops reading cannot hold the server's shutdown.
            timeval timeout{10, 0};
            ::setsockopt(data, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
            open = reply(fd, "150 sending");
            // With a 1000-byte file, REST 400 sends the last 600 bytes; REST 5000 is capped at
            // 1000, so nothing is sent and the transfer still ends with 226.
            const size_t from = std::min<size_t>(static_cast<size_t>(restAt), file->size());
            const bool sent = sendAll(data, file->data() + from, file->size() - from);
            ::close(data);
            // The offset holds for one transfer; the next RETR without REST starts at the
            // beginning.
            restAt = 0;
            if (open)
                open = reply(fd, sent ? "226 done" : "426 transfer aborted");
        } else {
            open = reply(fd, "502 not implemented");
        }
    }
    if (dataListen >= 0)
        ::close(dataListen);
}

}  // namespace velmora::test
