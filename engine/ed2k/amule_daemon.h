// The engine's private aMule daemon: its own configuration folder under the data folder, the
// settings written into it before every start, one process started and stopped by the engine,
// and the logged-in control connection to it.
#pragma once

#include "ed2k/ec_client.h"
#include "ed2k/server_met.h"

#include <QString>

#include <chrono>
#include <string>

#include <sys/types.h>

namespace velmora::engine {

// What the daemon is started with; from the engine's settings.
struct DaemonSettings {
    int listenPort = 0;  // 0: a free port
    bool kad = false;
    bool upnp = false;
    QList<Ed2kServer> servers;
    qint64 maxDownloadBytes = 0;  // bytes per second; 0: no limit
    qint64 maxUploadBytes = 0;
};

inline constexpr auto kAmuleDaemonProgram = "amuled";
inline constexpr auto kAmuleDaemonPackage = "amule-daemon";

// The error of a computer without the daemon: it names the package to install.
QString missingDaemonError();

class AmuleDaemon {
public:
    // `folder`: the daemon's configuration folder (created private).
    explicit AmuleDaemon(std::string folder);
    ~AmuleDaemon();
    AmuleDaemon(const AmuleDaemon&) = delete;
    AmuleDaemon& operator=(const AmuleDaemon&) = delete;

    // The daemon program on the search path; "" when it is not installed.
    static std::string findProgram();

    // Writes the configuration, starts `program` and logs in. A readable error on failure.
    bool start(const std::string& program, const DaemonSettings& settings, const QString& password,
               QString* error);
    // Asks the daemon to end, then ends it; waits for it.
    void stop();
    // The process is still there (reaps it when it has ended).
    bool alive();
    bool running() const { return pid_ > 0; }

    EcClient& control() { return control_; }
    // The speed limits of the running daemon, in bytes per second (0: none).
    bool setLimits(qint64 downloadBytes, qint64 uploadBytes);
    // Logs in again after the control connection broke.
    bool reconnect();
    // Ends the process without asking it, as a crash would (tests).
    void killForTest();
    QString incomingDir() const;
    QString tempDir() const;
    const std::string& folder() const { return folder_; }
    // The daemon's own log, for a failure's reason.
    QString logTail(int lines) const;

    // Deletes the part files of `hash` (32 hex digits) while the daemon is not running.
    void deletePartFiles(const QByteArray& hash) const;

    // The settings in daemon units: kB/s, at least 1 when limited, 0 for no limit.
    static quint16 kiloBytesPerSecond(qint64 bytesPerSecond);

private:
    bool writeConfiguration(const DaemonSettings& settings, const QString& password,
                            QString* error);

    std::string folder_;
    pid_t pid_ = -1;
    quint16 controlPort_ = 0;
    QString password_;
    EcClient control_;
};

}  // namespace velmora::engine
