// One logged-in connection to the daemon's external-connection port on this computer. Blocking,
// with a time limit on every exchange; used by one thread at a time.
#pragma once

#include "ed2k/ec_packet.h"

#include <QString>

#include <chrono>
#include <optional>

namespace velmora::engine {

class EcClient {
public:
    EcClient() = default;
    ~EcClient();
    EcClient(const EcClient&) = delete;
    EcClient& operator=(const EcClient&) = delete;

    // Connects to 127.0.0.1:`port` and logs in with `password`.
    bool open(quint16 port, const QString& password, std::chrono::milliseconds timeout,
              QString* error);
    void close();
    bool isOpen() const { return fd_ >= 0; }

    // Sends `packet` and reads the answer; on any failure the connection is closed.
    std::optional<ec::Packet> request(const ec::Packet& packet, QString* error);

private:
    bool sendAll(const QByteArray& bytes, QString* error);
    bool readExactly(char* into, qsizetype size, QString* error);
    std::optional<ec::Packet> receive(QString* error);

    int fd_ = -1;
    std::chrono::milliseconds timeout_{10000};
};

}  // namespace velmora::engine
