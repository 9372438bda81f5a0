// One running Velmora per user and data folder. The first process listens on a local socket in
// the data folder; a later one hands its files and links over and exits. Only processes of the
// same user are heard.
#pragma once

#include <QLocalServer>
#include <QObject>
#include <QStringList>

#include "velmora/private_dir.h"

#include <functional>
#include <memory>

namespace velmora::host {

class SingleInstance : public QObject {
    Q_OBJECT
public:
    static constexpr int kConnectTimeoutMs = 1000;
    static constexpr int kAnswerTimeoutMs = 3000;
    // A running instance still starting up may take this long to answer.
    static constexpr int kBusyAnswerTimeoutMs = 30000;
    static constexpr qint64 kMaxMessageBytes = 1 << 20;

    // `socketPath`: a path in a folder only this user can enter.
    explicit SingleInstance(QString socketPath, QObject* parent = nullptr);
    ~SingleInstance() override;

    static QString defaultSocketPath();

    enum class Handover {
        noInstance,  // nobody listens: this launch is the first
        answered,    // the running instance has the list
        // Written to a running instance that gave no answer in time. The list is with it and
        // is never sent again: a second send would open everything twice.
        unanswered,
    };
    // A second launch: hands `urls` to the running instance, waiting up to `answerTimeoutMs`
    // for its answer.
    Handover forwardToRunning(const QStringList& urls, int answerTimeoutMs = kAnswerTimeoutMs);
    // The first launch: listens; `onOpened` gets each later launch's list (maybe empty). False
    // when another instance listens already (its socket is never taken over), and when the
    // socket's folder cannot be made this user's alone (0700).
    bool listen(std::function<void(const QStringList& urls)> onOpened);
    // Whether an instance accepts connections on the socket, answering or not.
    bool isRunningElsewhere() const;

    // Command-line arguments as absolute URL strings: links stay, files become file URLs,
    // options are left out.
    static QStringList urlsFromArguments(const QStringList& args, const QString& workingDir);

    // The wire form: a 4-byte big-endian length, then the UTF-8 lines.
    static QByteArray encode(const QStringList& urls);

    // How the folder's mode is changed; tests make it fail.
    void setChangeFolderMode(ChangeFolderMode changeMode) { changeMode_ = changeMode; }

private:
    void onNewConnection();

    QString socketPath_;
    std::unique_ptr<QLocalServer> server_;
    std::function<void(const QStringList&)> onOpened_;
    ChangeFolderMode changeMode_ = ::fchmod;
};

}  // namespace velmora::host
