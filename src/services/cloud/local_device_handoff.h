// Sending a download straight to a paired device of the local network.
#pragma once

#include "services/device_handoffs.h"

namespace velmora {

class LocalPairingService;

class LocalDeviceHandoff final : public DeviceHandoff {
public:
    explicit LocalDeviceHandoff(LocalPairingService& service) : service_(service) {}

    // The paired devices, online or not, by name.
    QList<TargetDevice> targetDevices() const override;
    // A paired device's fingerprint.
    bool owns(const TargetDevice& device) const override;
    void dispatch(const TargetDevice& device, const QString& url, const QString& saveDir,
                  const std::optional<QString>& fileName,
                  std::function<void(bool ok)> done) override;

private:
    LocalPairingService& service_;
};

}  // namespace velmora
