/*
 * Turns a launch's arguments into URL strings and passes them over a local socket to the process
 * already listening there, or makes this process the listener. A later launch writes the list as
 * one frame and waits for a one-byte answer. The listener gathers bytes until the frame is whole,
 * answers, and only then calls onOpened_. An empty socket path means no instance to the sender and
 * a refusal to listen.
 */
#include "single_instance.h"

#include "velmora/data_dir.h"

#include <QDir>
#include <QFileInfo>
#include <QLocalSocket>
#include <QPointer>
#include <QUrl>
#include <QtEndian>

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

namespace velmora::host {

namespace {

// True when the peer runs as this user.
bool peerIsSameUser(QLocalSocket* socket) {
    const int fd = int(socket->socketDescriptor());
#if defined(SO_PEERCRED)
    struct ucred cred {};
    socklen_t len = sizeof cred;
    return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && cred.uid == ::getuid();
#elif defined(Q_OS_MACOS)
    uid_t uid = 0;
    gid_t gid = 0;
    return ::getpeereid(fd, &uid, &gid) == 0 && uid == ::getuid();
#else
    Q_UNUSED(fd);
    return false;  // no way to tell: nobody is heard
#endif
}

// Wants at least two characters before the first colon, so "C:/x" (colon at 1) and "notes.txt" (no
// colon, -1) count as files while "mailto:a" is a link. A slash fails the character test, so
// "./a:b" stays a path too.
bool looksLikeUrl(const QString& arg) {
    const qsizetype colon = arg.indexOf(QLatin1Char(':'));
    if (colon < 2)
        return false;
    for (qsizetype i = 0; i < colon; ++i) {
        const QChar c = arg.at(i);
        if (!(c.isLetterOrNumber() || c == u'+' || c == u'-' || c == u'.'))
            return false;
    }
    return arg.at(0).isLetter();
}

}  // namespace

SingleInstance::SingleInstance(QString socketPath, QObject* parent)
    : QObject(parent), socketPath_(std::move(socketPath)) {}

SingleInstance::~SingleInstance() = default;

QString SingleInstance::defaultSocketPath() {
    const QString dir = QString::fromStdString(resolveDataDirPath());
    if (dir.isEmpty())
        return {};
    return dir + QStringLiteral("/velmora-instance.sock");
}

QStringList SingleInstance::urlsFromArguments(const QStringList& args, const QString& workingDir) {
    QStringList urls;
    for (const QString& arg : args) {
        if (arg.isEmpty() || arg.startsWith(QLatin1Char('-')))
            continue;
        if (looksLikeUrl(arg)) {
            urls << arg;
            continue;
        }
        const QString path = QDir(workingDir).absoluteFilePath(arg);
        urls << QString::fromUtf8(QUrl::fromLocalFile(QDir::cleanPath(path)).toEncoded());
    }
    return urls;
}

// Two texts of 4 bytes give a body of 9 with the newline, behind the header 00 00 00 09. An empty
// list is the header alone, with length 0.
QByteArray SingleInstance::encode(const QStringList& urls) {
    const QByteArray body = urls.join(QLatin1Char('\n')).toUtf8();
    QByteArray out(4, '\0');
    qToBigEndian<quint32>(quint32(body.size()), out.data());
    return out + body;
}

SingleInstance::Handover SingleInstance::forwardToRunning(const QStringList& urls,
                                                          int answerTimeoutMs) {
    if (socketPath_.isEmpty())
        return Handover::noInstance;
    QLocalSocket socket;
    socket.connectToServer(socketPath_);
    if (!socket.waitForConnected(kConnectTimeoutMs))
        return Handover::noInstance;
    socket.write(encode(urls));
    // From the write on, part of the list may have reached the other side, so a failure here is
    // unanswered and not noInstance.
    if (!socket.waitForBytesWritten(answerTimeoutMs))
        return Handover::unanswered;
    // The running instance answers one byte once it has the list.
    return socket.waitForReadyRead(answerTimeoutMs) && socket.read(1) == "1" ? Handover::answered
                                                                             : Handover::unanswered;
}

bool SingleInstance::isRunningElsewhere() const {
    if (socketPath_.isEmpty())
        return false;
    QLocalSocket socket;
    socket.connectToServer(socketPath_);
    // The probe sends nothing, so the listener it reaches never gets a whole frame from it and
    // does not call onOpened_.
    return socket.waitForConnected(kConnectTimeoutMs);
}

bool SingleInstance::listen(std::function<void(const QStringList&)> onOpened) {
    if (socketPath_.isEmpty())
        return false;
    // A running instance that was too slow to answer keeps its socket. Asked first: listening
    // with access options puts the new socket in place of any file at the path, live or not.
    if (isRunningElsewhere())
        return false;
    // Fails closed: no socket unless its folder is this user's alone.
    const QString dir = QFileInfo(socketPath_).absolutePath();
    if (const std::string error = makePrivateDir(QFile::encodeName(dir).toStdString(), changeMode_);
        !error.empty()) {
        std::fprintf(stderr, "[SingleInstance] %s\n", error.c_str());
        return false;
    }
    onOpened_ = std::move(onOpened);
    server_ = std::make_unique<QLocalServer>();
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    if (!server_->listen(socketPath_)) {
        // Left behind by a process that did not end cleanly: nobody answered on it.
        QLocalServer::removeServer(socketPath_);
        if (!server_->listen(socketPath_))
            return false;
    }
    connect(server_.get(), &QLocalServer::newConnection, this, &SingleInstance::onNewConnection);
    return true;
}

void SingleInstance::onNewConnection() {
    // Several connections may be waiting when the signal arrives, so the queue is drained until it
    // gives null.
    while (QLocalSocket* socket = server_->nextPendingConnection()) {
        if (!peerIsSameUser(socket)) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        // Becomes null once the socket is deleted; the handler then returns without touching it.
        QPointer<QLocalSocket> guard(socket);
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::readyRead, this, [this, guard] {
            if (!guard)
                return;
            QLocalSocket* s = guard;
            if (s->bytesAvailable() < 4)
                return;
            // Peeking leaves the length in the buffer, so each readyRead can start again from the
            // top. With a body of 9 bytes, 10 arrived bytes are not enough and the handler returns
            // until all 13 are there.
            const QByteArray head = s->peek(4);
            const quint32 length = qFromBigEndian<quint32>(head.constData());
            // Tested before waiting for the body, so an oversized frame is not gathered first. The
            // limit also keeps the 32-bit sum 4 + length below from wrapping.
            if (length > kMaxMessageBytes) {
                s->abort();
                return;
            }
            if (s->bytesAvailable() < qint64(4 + length))
                return;
            s->read(4);
            const QString body = QString::fromUtf8(s->read(length));
            // Splitting an empty text would give a list of one empty string, not an empty list.
            const QStringList urls = body.isEmpty() ? QStringList() : body.split(QLatin1Char('\n'));
            // Answered before the callback, so the time onOpened_ takes does not count against the
            // sender's timeout.
            s->write("1");
            s->flush();
            if (onOpened_)
                onOpened_(urls);
        });
    }
}

}  // namespace velmora::host
