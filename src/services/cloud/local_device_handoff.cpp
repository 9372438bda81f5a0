/*
 * Presents the devices known to the pairing service as targets and passes tasks on to them. The
 * fingerprint serves as target id throughout, so an entry from targetDevices() can be recognised
 * by owns() and addressed by dispatch().
 */
#include "services/cloud/local_device_handoff.h"

#include "base/log.h"
#include "services/cloud/local_pairing_service.h"

namespace velmora {

QList<TargetDevice> LocalDeviceHandoff::targetDevices() const {
    QList<TargetDevice> out;
    for (const LocalDevice& d : service_.localDevices())
        out.append({.id = d.fingerprint, .label = d.name, .online = d.isOnline, .local = true});
    return out;
}

bool LocalDeviceHandoff::owns(const TargetDevice& device) const {
    for (const LocalDevice& d : service_.localDevices()) {
        // The online state plays no part, so a listed device that is offline is still owned.
        if (d.fingerprint == device.id)
            return true;
    }
    return false;
}

void LocalDeviceHandoff::dispatch(const TargetDevice& device, const QString& url,
                                  const QString& saveDir, const std::optional<QString>& fileName,
                                  std::function<void(bool ok)> done) {
    // A missing file name is passed as an empty string. The error text goes to the log, and the
    // caller learns only success or failure.
    service_.dispatchTask(device.id, url, saveDir, fileName.value_or(QString()),
                          [done](std::optional<QString> error) {
                              if (error)
                                  logError(LocalPairingService::kTag,
                                           QStringLiteral("dispatchTask failed"), *error);
                              done(!error);
                          });
}

}  // namespace velmora
