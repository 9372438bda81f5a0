/*
 * Joins several device sources and one page resolver behind the single object that the dialogs
 * use. Each source is held in two lists: one fixes the order in which devices are shown, the other
 * the order in which sources are asked who sends to a chosen device. A dispatch goes to the first
 * source that owns the device, and its answer passes through a wrapper that keeps the count of
 * open dispatches. Page resolve calls are passed on to an object this class does not own.
 */
#include "services/device_handoffs.h"

#include "services/cloud/cloud_device_handoff.h"
#include "services/cloud/local_device_handoff.h"
#include "services/cloud/local_pairing_service.h"

namespace velmora {

void DownloadHandoffs::addDevices(std::unique_ptr<DeviceHandoff> source, bool lookUpFirst) {
    std::shared_ptr<DeviceHandoff> shared(std::move(source));
    listed_.append(shared);
    if (lookUpFirst)
        lookup_.prepend(shared);
    else
        lookup_.append(shared);
}

QList<TargetDevice> DownloadHandoffs::targetDevices() const {
    QList<TargetDevice> out;
    for (const auto& source : listed_)
        out.append(source->targetDevices());
    return out;
}

void DownloadHandoffs::dispatchToDevice(const TargetDevice& device, const QString& url,
                                        const QString& saveDir,
                                        const std::optional<QString>& fileName,
                                        std::function<void(bool ok)> done) {
    ++dispatches_->underWay;
    // The wrapper holds the shared counter and not this object. `done` must run before the count
    // drops: if it sends the next entry, the count goes 1, 2, 1, and onDone does not fire between
    // two entries.
    auto answered = [dispatches = dispatches_, done = std::move(done)](bool ok) {
        done(ok);
        if (--dispatches->underWay == 0 && dispatches->onDone)
            dispatches->onDone();
    };
    for (const auto& source : lookup_) {
        if (source->owns(device))
            return source->dispatch(device, url, saveDir, fileName, std::move(answered));
    }
    // No source owns the device: `done` gets false before this call returns.
    answered(false);
}

bool DownloadHandoffs::canResolvePage(const QString& url) const {
    return pageResolve_ && pageResolve_->canResolvePage(url);
}

void DownloadHandoffs::resolvePage(const PageResolveRequest& request,
                                   std::function<void(PageResolveOutcome)> done) {
    if (!pageResolve_)
        return done(PageResolveOutcome::plainDownload);
    pageResolve_->resolvePage(request, std::move(done));
}

void DownloadHandoffs::cancelPageResolve() {
    if (pageResolve_)
        pageResolve_->cancelPageResolve();
}

void addDeviceHandoffs(DownloadHandoffs& handoffs) {
    if (auto cloud = CloudDeviceHandoff::create())
        handoffs.addDevices(std::move(cloud));
    // Paired devices come after the account's in the list, and a chosen target is looked up
    // among them first.
    handoffs.addDevices(std::make_unique<LocalDeviceHandoff>(LocalPairingService::instance()),
                        /*lookUpFirst=*/true);
}

}  // namespace velmora
