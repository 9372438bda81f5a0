// Adds another device: through the cloud account (the account's devices) or by local-network
// pairing (found peers, the code the other device shows, an optional address, then both devices
// confirm the same verification code). Discovery runs exactly while the local tab is shown.
#pragma once

#include "widgets/kit/kit_overlays.h"

#include <memory>

namespace velmora {

class CloudAuthService;
class KitInput;
class KitLabel;
class LocalPairingService;
class Timer;

class AddDeviceDialog : public KitDialog {
    Q_OBJECT

public:
    enum class Tab { account, local };
    static constexpr int kSearchTimeoutMs = 8000;

    AddDeviceDialog(LocalPairingService& pairing, CloudAuthService& auth,
                    QWidget* parent = nullptr);
    ~AddDeviceDialog() override;

    Tab tab() const { return tab_; }
    void switchTab(Tab tab);
    // Closing, however it happens, stops discovery.
    void onClosed();

    // Local tab.
    KitInput* codeInput() const { return code_; }
    KitInput* hostInput() const { return host_; }
    KitInput* portInput() const { return port_; }
    bool manualAddressOpen() const { return manualOpen_; }
    void toggleManualAddress();
    void connectManual();
    void connectTo(const QString& host, int port);
    void retryScan();
    bool searchTimedOut() const { return searchTimedOut_; }
    bool waiting() const { return waiting_; }
    void confirm();
    void reject();
    // What the tab shows: the texts of its labels, in order (tests).
    QStringList shownTexts() const;
    KitButton* tabButton(Tab tab) const { return tab == Tab::account ? accountTab_ : localTab_; }

private:
    void rebuild();
    QWidget* buildAccountTab();
    QWidget* buildLocalTab();
    QWidget* buildSasView();
    void armSearchTimeout();
    void onServiceChanged();

    LocalPairingService& pairing_;
    CloudAuthService& auth_;
    Tab tab_ = Tab::local;
    KitInput* code_;
    KitInput* host_;
    KitInput* port_;
    bool manualOpen_ = false;
    std::unique_ptr<Timer> searchTimer_;
    bool searchTimedOut_ = false;
    bool waiting_ = false;
    bool sasShown_ = false;
    QString sasPeer_;
    KitButton* accountTab_ = nullptr;
    KitButton* localTab_ = nullptr;
    class QVBoxLayout* slot_ = nullptr;
    QWidget* content_ = nullptr;
};

AddDeviceDialog* showAddDeviceDialog(QWidget* context, LocalPairingService& pairing,
                                     CloudAuthService& auth);

}  // namespace velmora
