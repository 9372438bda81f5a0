/*
 * Runs one amuled process as a child of the engine and talks to it over a loopback control
 * connection. A start ends any earlier daemon, picks ports, writes the configuration, forks, and
 * then tries to log in until the daemon answers, ends or runs out of time. The control port and
 * password of that start are kept so that a broken connection can be opened again. pid_ tells
 * whether there is a child to look after: alive() reaps it and clears pid_, and stopping is built
 * on that check.
 */
#include "ed2k/amule_daemon.h"

#include "bindings/engine_errors.h"
#include "store/state_file.h"
#include "system/process.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QStringList>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <thread>

namespace velmora::engine {

namespace {

using namespace std::chrono_literals;

constexpr auto kStartTimeout = 30s;
constexpr auto kControlTimeout = 10s;

// A port the system hands out now for `type` on `address`; 0 when none.
quint16 freePort(int type, quint32 address, quint16 wanted = 0) {
    const int fd = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return 0;
    // Connections of an ended daemon waiting out their close do not make its port taken.
    const int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(address);
    a.sin_port = htons(wanted);
    quint16 port = 0;
    socklen_t length = sizeof a;
    // With `wanted` 0 the kernel chooses the port and getsockname tells which one; otherwise the
    // bind is a test of that port. The socket is closed before returning, so the port is found,
    // not reserved.
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length) == 0) {
        port = ntohs(a.sin_port);
    }
    ::close(fd);
    return port;
}

// The daemon also opens a UDP port three above its TCP port for servers.
bool listenPortFree(quint16 port) {
    // The bound keeps port + 3 within 16 bits: the highest port accepted is 65529, with UDP 65532.
    // For TCP port 4662 the UDP port tested is 4665.
    return port != 0 && port < 65530 && freePort(SOCK_STREAM, INADDR_ANY, port) == port &&
           freePort(SOCK_DGRAM, INADDR_ANY, port + 3) == port + 3;
}

// The kernel vouches only for the TCP port it hands out, so each candidate is tested again
// together with its UDP neighbour. After 50 misses the result is 0, which writeConfiguration
// reports as an error.
quint16 freeListenPort() {
    for (int attempt = 0; attempt < 50; ++attempt) {
        const quint16 port = freePort(SOCK_STREAM, INADDR_ANY);
        if (listenPortFree(port))
            return port;
    }
    return 0;
}

// The value of `key` in the configuration written before; 0 when there is none.
quint16 writtenPort(const QString& configuration, QLatin1StringView key) {
    for (QStringView line : QStringView(configuration).split(u'\n')) {
        // The key must begin the line and be followed directly by "=", so looking for "Port"
        // passes over "UDPPort=" and "ECPort=". A value that is not a number reads as 0, the same
        // as a missing key.
        if (line.startsWith(key) && line.mid(key.size()).startsWith(u'='))
            return static_cast<quint16>(line.mid(key.size() + 1).toUInt());
    }
    return 0;
}

QString flag(bool on) {
    return on ? QStringLiteral("1") : QStringLiteral("0");
}

}  // namespace

std::string AmuleDaemon::findProgram() {
    return findExecutable(kAmuleDaemonProgram).value_or(std::string());
}

AmuleDaemon::AmuleDaemon(std::string folder) : folder_(std::move(folder)) {}

AmuleDaemon::~AmuleDaemon() {
    stop();
}

QString AmuleDaemon::incomingDir() const {
    return QString::fromStdString(folder_) + QStringLiteral("/Incoming");
}

QString missingDaemonError() {
    const QString package = QString::fromLatin1(kAmuleDaemonPackage);
    return bindings::codedError(u"ed2k_needs_daemon", {package},
                                QStringLiteral("eD2k needs the package ") + package);
}

QString AmuleDaemon::tempDir() const {
    return QString::fromStdString(folder_) + QStringLiteral("/Temp");
}

quint16 AmuleDaemon::kiloBytesPerSecond(qint64 bytesPerSecond) {
    if (bytesPerSecond <= 0)
        return 0;
    // Rounds up, because 0 means no limit to the daemon and a small limit must not turn into none:
    // 1 byte per second gives 1, 1500 give 2523 / 1024 = 2. Limits too large for 16 bits become
    // 65535.
    return static_cast<quint16>(std::clamp<qint64>((bytesPerSecond + 1023) / 1024, 1, 65535));
}

bool AmuleDaemon::writeConfiguration(const DaemonSettings& settings, const QString& password,
                                     QString* error) {
    std::string failure;
    // The parent folder comes first, since the other two lie inside it.
    for (const std::string& dir : {folder_, folder_ + "/Incoming", folder_ + "/Temp"}) {
        if (!ensurePrivateDir(dir, &failure)) {
            *error = QString::fromStdString(failure);
            return false;
        }
    }
    // Without a port of the settings the ones picked before are kept while they are free: peers
    // and servers know this client by its address and port.
    QString written;
    if (QFile old(QString::fromStdString(folder_) + QStringLiteral("/amule.conf"));
        old.open(QIODevice::ReadOnly)) {
        written = QString::fromUtf8(old.read(64 * 1024));
    }
    const quint16 keptListen = writtenPort(written, QLatin1StringView("Port"));
    const quint16 keptUdp = writtenPort(written, QLatin1StringView("UDPPort"));
    // A port from the settings is taken without the free test; a number outside 1 to 65535 counts
    // as not set. Only then is the earlier port tried, and a new one picked if it or its UDP
    // neighbour is taken.
    const quint16 listen = settings.listenPort > 0 && settings.listenPort <= 65535
                               ? static_cast<quint16>(settings.listenPort)
                               : (listenPortFree(keptListen) ? keptListen : freeListenPort());
    // The earlier UDP port is dropped when it equals listen + 3, which the daemon opens for
    // itself: with listen port 4662, a kept 4665 would collide.
    const quint16 udp = keptUdp != 0 && keptUdp != listen + 3 &&
                                freePort(SOCK_DGRAM, INADDR_ANY, keptUdp) == keptUdp
                            ? keptUdp
                            : freePort(SOCK_DGRAM, INADDR_ANY);
    // Picked anew at each start, as only the engine connects to it; reconnect() relies on the
    // number kept here.
    controlPort_ = freePort(SOCK_STREAM, INADDR_LOOPBACK);
    if (listen == 0 || udp == 0 || controlPort_ == 0) {
        *error = QStringLiteral("no free network port for the eD2k daemon");
        return false;
    }
    const QString dir = QString::fromStdString(folder_);
    // The configuration gets the MD5 of the password in hex, while the control connection is given
    // the plain password and derives its login from that.
    const QByteArray passwordHash =
        QCryptographicHash::hash(password.toUtf8(), QCryptographicHash::Md5).toHex();
    // Everything that would reach beyond the servers of the settings stays off: no server lists
    // from servers, peers or the web, no version check, no address databases, no web server.
    const QStringList lines = {
        QStringLiteral("[eMule]"),
        QStringLiteral("Nick=Velmora"),
        QStringLiteral("Port=%1").arg(listen),
        QStringLiteral("UDPPort=%1").arg(udp),
        QStringLiteral("UDPEnable=1"),
        QStringLiteral("Autoconnect=1"),
        QStringLiteral("Reconnect=1"),
        QStringLiteral("RemoveDeadServer=0"),
        QStringLiteral("Serverlist=0"),
        QStringLiteral("AddServerListFromServer=0"),
        QStringLiteral("AddServerListFromClient=0"),
        QStringLiteral("UPnPEnabled=") + flag(settings.upnp),
        QStringLiteral("ConnectToKad=") + flag(settings.kad),
        QStringLiteral("ConnectToED2K=1"),
        QStringLiteral("TempDir=") + dir + QStringLiteral("/Temp"),
        QStringLiteral("IncomingDir=") + dir + QStringLiteral("/Incoming"),
        QStringLiteral("MaxDownload=%1").arg(kiloBytesPerSecond(settings.maxDownloadBytes)),
        QStringLiteral("MaxUpload=%1").arg(kiloBytesPerSecond(settings.maxUploadBytes)),
        // A larger write buffer keeps the daemon reading its peers steadily.
        QStringLiteral("FileBufferSizePref=1400"),
        QStringLiteral("NewVersionCheck=0"),
        QStringLiteral("GeoIPEnabled=0"),
        QStringLiteral("GeoLiteCountryUpdateUrl="),
        // The servers are the user's own list; one on the local network is meant.
        QStringLiteral("FilterLanIPs=0"),
        QStringLiteral("IPFilterAutoLoad=0"),
        QStringLiteral("IPFilterURL="),
        QStringLiteral("KadNodesUrl="),
        QStringLiteral("Ed2kServersUrl="),
        QStringLiteral("OnlineSignature=0"),
        QStringLiteral("StatsServerURL="),
        QStringLiteral("ConfirmExit=0"),
        QStringLiteral("[ExternalConnect]"),
        QStringLiteral("AcceptExternalConnections=1"),
        QStringLiteral("ECAddress=127.0.0.1"),
        QStringLiteral("ECPort=%1").arg(controlPort_),
        QStringLiteral("ECPassword=") + QString::fromLatin1(passwordHash),
        QStringLiteral("UPnPECEnabled=0"),
        QStringLiteral("[WebServer]"),
        QStringLiteral("Enabled=0"),
        QStringLiteral("UPnPWebServerEnabled=0"),
        QStringLiteral("[HTTPDownload]"),
        QStringLiteral("URL_1="),
    };
    const std::string base = folder_ + "/";
    // The writes stop at the first one that fails, and its reason is passed on; files written
    // before it stay in place.
    if (!writeFileAtomically(base + "amule.conf", (lines.join(u'\n') + u'\n').toStdString(),
                             &failure) ||
        !writeFileAtomically(base + "server.met", writeServerMet(settings.servers).toStdString(),
                             &failure) ||
        // No addresses to fetch server lists from: the daemon never does it by itself.
        !writeFileAtomically(base + "addresses.dat", {}, &failure)) {
        *error = QString::fromStdString(failure);
        return false;
    }
    return true;
}

bool AmuleDaemon::start(const std::string& program, const DaemonSettings& settings,
                        const QString& password, QString* error) {
    // An earlier daemon is ended first, so that its ports can test as free and be kept when the
    // configuration is written.
    stop();
    if (!writeConfiguration(settings, password, error))
        return false;
    const std::string configArg = "--config-dir=" + folder_ + "/";
    // Built before the fork: in the child of a program with several threads, allocating memory
    // could wait forever on a lock that another thread held at the fork.
    std::vector<char*> argv = {const_cast<char*>(program.c_str()),
                               const_cast<char*>(configArg.c_str()), nullptr};
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid < 0) {
        *error = QStringLiteral("cannot start the eD2k daemon");
        return false;
    }
    if (pid == 0) {
        // Ends with the engine, even when the engine does not get to stop it.
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        // If the engine ended before prctl took effect, no signal would come, but the parent has
        // changed by then and the child exits here. Linux ties this signal to the thread that
        // forked, so the thread calling start() has to live as long as the daemon should.
        if (::getppid() != parent)
            ::_exit(1);
        const int null = ::open("/dev/null", O_RDWR);
        // Standard input and output go to /dev/null, and everything from descriptor 3 up is closed
        // so that the daemon does not hold the engine's files and sockets. If execv fails, the
        // child exits with 127 and the parent sees a daemon that ended at start.
        if (null >= 0) {
            ::dup2(null, 0);
            ::dup2(null, 1);
            ::dup2(null, 2);
        }
        ::syscall(SYS_close_range, 3u, ~0u, 0u);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    pid_ = pid;
    password_ = password;
    const auto deadline = std::chrono::steady_clock::now() + kStartTimeout;
    QString lastError;
    // The control port opens some time after the process starts, so a failed login is retried
    // after 200 ms. Checking the process first reports an early end at once instead of after the
    // whole 30 seconds. The deadline is tested between attempts, so a slow last attempt can run
    // past it.
    while (std::chrono::steady_clock::now() < deadline) {
        if (!alive()) {
            const QString tail = logTail(3);
            *error = QStringLiteral("the eD2k daemon ended at start") +
                     (tail.isEmpty() ? QString() : QStringLiteral(": ") + tail);
            return false;
        }
        if (control_.open(controlPort_, password, kControlTimeout, &lastError))
            return true;
        std::this_thread::sleep_for(200ms);
    }
    *error = QStringLiteral("the eD2k daemon did not answer: ") + lastError;
    stop();
    return false;
}

bool AmuleDaemon::setLimits(qint64 downloadBytes, qint64 uploadBytes) {
    ec::Tag connections;
    connections.name = ec::tag::kPrefsConnections;
    connections.type = ec::TagType::UInt8;
    connections.data = QByteArray(1, '\0');
    connections.children = {
        ec::Tag::number16(ec::tag::kConnMaxDownload, kiloBytesPerSecond(downloadBytes)),
        ec::Tag::number16(ec::tag::kConnMaxUpload, kiloBytesPerSecond(uploadBytes)),
    };
    QString error;
    // A failed exchange closes the control connection, and reconnect() is then needed before
    // further requests. An answer that refuses the change also gives false, but leaves the
    // connection open.
    const auto answer = control_.request(ec::Packet{ec::Op::SetPreferences, {connections}}, &error);
    return answer && answer->op != ec::Op::Failed;
}

bool AmuleDaemon::reconnect() {
    QString ignored;
    // alive() comes first, because it reaps an ended daemon and spares a login attempt to a port
    // nobody serves.
    return alive() && control_.open(controlPort_, password_, kControlTimeout, &ignored);
}

void AmuleDaemon::killForTest() {
    // Only sends the signal: pid_ stays set, and running() stays true, until alive() or stop()
    // reaps the process.
    if (pid_ > 0)
        ::kill(pid_, SIGKILL);
}

bool AmuleDaemon::alive() {
    if (pid_ <= 0)
        return false;
    int status = 0;
    // WNOHANG makes this a look without waiting: 0 means the child still runs. Any other result
    // except an interrupted call counts as gone, including an error because there is no such
    // child.
    const pid_t r = ::waitpid(pid_, &status, WNOHANG);
    if (r == 0)
        return true;
    if (r < 0 && errno == EINTR)
        return true;
    // Once reaped, the number can be given to another process, so it is forgotten here before
    // anything could send a signal to it.
    pid_ = -1;
    control_.close();
    return false;
}

// Escalates from a shutdown request over SIGTERM to SIGKILL, waiting up to 15, 5 and 5 seconds for
// the process to be reaped. The destructor calls this too, so destroying the object can block that
// long, plus the time the request takes.
void AmuleDaemon::stop() {
    if (pid_ <= 0)
        return;
    if (control_.isOpen()) {
        QString ignored;
        // The daemon closes the connection without answering.
        control_.request(ec::Packet{ec::Op::Shutdown, {}}, &ignored);
    }
    control_.close();
    auto waitGone = [this](std::chrono::milliseconds limit) {
        const auto until = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < until) {
            if (!alive())
                return true;
            std::this_thread::sleep_for(50ms);
        }
        // One more look after the time limit, for a daemon that ended during the last sleep.
        return !alive();
    };
    if (waitGone(15s))
        return;
    ::kill(pid_, SIGTERM);
    if (waitGone(5s))
        return;
    ::kill(pid_, SIGKILL);
    waitGone(5s);
}

QString AmuleDaemon::logTail(int lines) const {
    QFile file(QString::fromStdString(folder_) + QStringLiteral("/logfile"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // Reads at most about the last 8 KB, so a long log stays cheap; the first line read may be
    // cut. A 10000 byte log is read from offset 1808.
    file.seek(std::max<qint64>(0, file.size() - 8192));
    QStringList all;
    for (const QString& line : QString::fromUtf8(file.readAll()).split(u'\n')) {
        if (!line.trimmed().isEmpty())
            all.append(line.trimmed());
    }
    return all.mid(std::max<qsizetype>(0, all.size() - lines)).join(QStringLiteral("; "));
}

void AmuleDaemon::deletePartFiles(const QByteArray& hash) const {
    // The argument is hex text but the .part.met file holds raw bytes, so 32 digits become the 16
    // bytes compared below.
    const QByteArray wanted = QByteArray::fromHex(hash);
    QDir temp(tempDir());
    for (const QString& met : temp.entryList({QStringLiteral("*.part.met")}, QDir::Files)) {
        QFile file(temp.filePath(met));
        if (!file.open(QIODevice::ReadOnly))
            continue;
        // A version byte and a date come before the file's hash.
        const QByteArray head = file.read(21);
        // One version byte and four of date put the hash at offset 5, and 5 + 16 makes the 21
        // bytes read. A shorter file cannot be matched to a hash and is left alone.
        if (head.size() != 21 || head.mid(5, 16) != wanted)
            continue;
        // Dropping ".met" turns "001.part.met" into "001.part", the data file, from which the
        // names of its companions are built.
        const QString part = temp.filePath(met.chopped(4));
        for (const QString& path :
             {part, part + QStringLiteral(".met"), part + QStringLiteral(".met.bak"),
              part + QStringLiteral(".seeds")}) {
            QFile::remove(path);
        }
    }
}

}  // namespace velmora::engine
