/*
 * Turns the account's remote devices into download targets and sends a download to one of them as
 * a cloud task. Targets built here carry local = false, the same mark owns() tests, so the two
 * must stay in step. The result of a dispatch comes back through one callback as a plain bool,
 * while the error text goes to the log.
 */
#include "services/cloud/cloud_device_handoff.h"

#include "base/log.h"
#include "services/cloud/cloud_auth_service.h"
#include "services/cloud/device_identity.h"

namespace velmora {

namespace {
const QString kTag = QStringLiteral("RemoteTask");
}

CloudDeviceHandoff::CloudDeviceHandoff(CloudAuthService& auth, CloudClient& client)
    : auth_(auth), client_(client) {}

std::unique_ptr<CloudDeviceHandoff> CloudDeviceHandoff::create() {
    if (!CloudClient::instance().isConfigured())
        return nullptr;
    return std::make_unique<CloudDeviceHandoff>(CloudAuthService::instance(),
                                                CloudClient::instance());
}

QList<TargetDevice> CloudDeviceHandoff::targetDevices() const {
    if (!auth_.isAuthenticated())
        return {};
    // The whole list is kept because deviceLabel() takes it together with the single device.
    const QList<AccountDevice> devices = auth_.remoteDevices();
    QList<TargetDevice> out;
    for (const AccountDevice& device : devices)
        out.append({.id = device.deviceId,
                    .label = deviceLabel(device, devices),
                    .online = device.isOnline,
                    .local = false});
    return out;
}

bool CloudDeviceHandoff::owns(const TargetDevice& device) const {
    // Every device that is not on the local network goes through the account.
    return !device.local && auth_.isAuthenticated();
}

void CloudDeviceHandoff::dispatch(const TargetDevice& device, const QString& url,
                                  const QString& saveDir, const std::optional<QString>& fileName,
                                  std::function<void(bool ok)> done) {
    // This machine's own id goes first as the sender, then the receiver's. The lambda copies done
    // and does not hold this, so the answer does not depend on the handoff still existing.
    client_.dispatchTask(
        DeviceIdentity::instance().deviceId(), device.id, url, saveDir,
        fileName.value_or(QString()), [done](CloudResult<RemoteTask> result) {
            if (!result.ok()) {
                logError(kTag, QStringLiteral("dispatchTask failed"), cloudErrorText(result.error));
                return done(false);
            }
            logInfo(kTag, QStringLiteral("dispatchTask ok: id=") + result.value->id);
            done(true);
        });
}

}  // namespace velmora
