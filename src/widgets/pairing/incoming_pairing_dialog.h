// Asks whether another device on the local network may pair with this one: who asks (name,
// platform and key fingerprint), the code both devices show, and a 60 s countdown. Only Accept
// pairs; the countdown running out drops the request without an answer.
#pragma once

#include "widgets/kit/kit_overlays.h"

#include <QPointer>

#include <functional>
#include <memory>
#include <optional>

namespace velmora {

class CodeBox;
class KitLabel;
class LocalPairingService;
class Timer;

class IncomingPairingDialog : public KitDialog {
    Q_OBJECT

public:
    IncomingPairingDialog(LocalPairingService& service, QWidget* parent = nullptr);
    ~IncomingPairingDialog() override;

    int secondsLeft() const { return secondsLeft_; }
    bool closing() const { return closing_; }
    QString countdownText() const;
    QString fingerprintText() const;
    QString codeText() const;
    KitButton* acceptButton() const { return accept_; }
    KitButton* rejectButton() const { return reject_; }

private:
    void onTick();
    void onServiceChanged();
    void refresh();

    LocalPairingService& service_;
    std::unique_ptr<Timer> tick_;
    int secondsLeft_ = 0;
    bool closing_ = false;
    std::optional<QString> sessionId_;
    std::optional<QDateTime> deadline_;
    QWidget* platform_ = nullptr;
    class QVBoxLayout* platformSlot_ = nullptr;
    KitLabel* fingerprint_ = nullptr;
    CodeBox* code_ = nullptr;
    KitLabel* countdown_ = nullptr;
    KitButton* reject_ = nullptr;
    KitButton* accept_ = nullptr;
};

// Opens the dialog in the window of `context`; `done` runs once it has closed.
IncomingPairingDialog* showIncomingPairingDialog(QWidget* context, LocalPairingService& service,
                                                 std::function<void()> done);

}  // namespace velmora
