// The settings page's local-network devices: this device's pairing code with its remaining
// lifetime, the addresses other devices reach it at, the paired devices with unpairing, and the
// way to add a device. Shown in the account category while no user is signed in.
#pragma once

#include "services/local_interfaces.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QVBoxLayout;

namespace velmora {

class CodeBox;
class KitButton;
class KitDialog;
class KitLabel;
class LocalPairingService;
class SettingsProvider;
class Timer;
struct LocalDevice;

class LocalDeviceSection : public QWidget {
    Q_OBJECT

public:
    using InterfaceList = std::function<QList<LocalInterface>()>;

    LocalDeviceSection(SettingsProvider& settings, LocalPairingService& service,
                       std::function<void(QWidget* context)> showAddDevice,
                       InterfaceList interfaces = {}, QWidget* parent = nullptr);
    ~LocalDeviceSection() override;

    // Tests.
    const std::optional<QString>& expiredCode() const { return expiredCode_; }
    QStringList addressLines() const;
    QString remainingText() const;
    CodeBox* codeBox() const { return codeBox_; }
    KitButton* generateButton() const { return generate_; }
    KitButton* copyButton() const { return copy_; }
    KitButton* addButton() const { return add_; }
    QList<KitButton*> unpairButtons() const { return unpair_; }
    QStringList deviceTexts() const;
    void copyCode();
    void generateCode();
    // Opens the unpair confirmation; returns it.
    KitDialog* confirmUnpair(const QString& fingerprint);

private:
    void onTick();
    void rebuild();
    void buildCodeArea(QVBoxLayout* column, QWidget* parent);

    SettingsProvider& settings_;
    LocalPairingService& service_;
    std::function<void(QWidget*)> showAddDevice_;
    QStringList localAddresses_;
    std::unique_ptr<Timer> tick_;
    std::optional<QString> expiredCode_;
    QVBoxLayout* thisSlot_ = nullptr;
    QVBoxLayout* devicesSlot_ = nullptr;
    QWidget* thisBody_ = nullptr;
    QWidget* devicesBody_ = nullptr;
    CodeBox* codeBox_ = nullptr;
    KitLabel* remaining_ = nullptr;
    KitButton* generate_ = nullptr;
    KitButton* copy_ = nullptr;
    KitButton* add_ = nullptr;
    QList<KitLabel*> addresses_;
    QList<KitButton*> unpair_;
};

}  // namespace velmora
