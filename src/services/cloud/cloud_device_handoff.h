// Sending a download to another device of the signed-in account through the cloud service.
#pragma once

#include "services/device_handoffs.h"

namespace velmora {

class CloudAuthService;
class CloudClient;

class CloudDeviceHandoff final : public DeviceHandoff {
public:
    CloudDeviceHandoff(CloudAuthService& auth, CloudClient& client);
    // Over the process-wide services; none without a cloud endpoint.
    static std::unique_ptr<CloudDeviceHandoff> create();

    // The account's other devices, online or not, labelled as the device lists label them.
    QList<TargetDevice> targetDevices() const override;
    bool owns(const TargetDevice& device) const override;
    void dispatch(const TargetDevice& device, const QString& url, const QString& saveDir,
                  const std::optional<QString>& fileName,
                  std::function<void(bool ok)> done) override;

private:
    CloudAuthService& auth_;
    CloudClient& client_;
};

}  // namespace velmora
