// A small FTP server on 127.0.0.1 for the engine's tests: files from memory, passive mode only
// (EPSV and PASV), binary type, SIZE and REST, an optional login; every command is recorded.
#pragma once

#include "loopback_listener.h"

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace velmora::test {

class TestFtpServer {
public:
    TestFtpServer();
    ~TestFtpServer();
    TestFtpServer(const TestFtpServer&) = delete;
    TestFtpServer& operator=(const TestFtpServer&) = delete;

    // `path` is absolute ("/pub/file.bin").
    void addFile(const std::string& path, std::string content);
    // Only this login is accepted once set; anonymous otherwise.
    void requireLogin(const std::string& user, const std::string& password);
    std::string url(const std::string& path) const;

    // Every command received, as "VERB argument".
    std::vector<std::string> commands() const;
    int retrievals() const { return retrievals_; }

private:
    void serve(int fd);

    std::atomic<bool> stopping_{false};
    std::atomic<int> retrievals_{0};
    mutable std::mutex mutex_;
    std::map<std::string, std::shared_ptr<const std::string>> files_;
    std::string user_;
    std::string password_;
    std::vector<std::string> commands_;
    LoopbackListener listener_;  // last: stopped first
};

}  // namespace velmora::test
