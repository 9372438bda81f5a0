// The one hand-over object the download dialogs get: the devices a download may be sent to,
// gathered from every source in a fixed order, and the page resolve. Each source keeps its own
// devices and sends to them; the dialogs see one list.
#pragma once

#include "models/new_download_state.h"

#include <QList>

#include <functional>
#include <memory>
#include <optional>

namespace velmora {

// One kind of device a download can be sent to.
class DeviceHandoff {
public:
    virtual ~DeviceHandoff() = default;
    virtual QList<TargetDevice> targetDevices() const = 0;
    // Whether this source can send to `device`.
    virtual bool owns(const TargetDevice& device) const = 0;
    virtual void dispatch(const TargetDevice& device, const QString& url, const QString& saveDir,
                          const std::optional<QString>& fileName,
                          std::function<void(bool ok)> done) = 0;
};

class DownloadHandoffs final : public NewDownloadHandoffs {
public:
    // Sources list their devices in the order they were added; a source added with
    // `lookUpFirst` is asked before the others which of them sends to a chosen device.
    void addDevices(std::unique_ptr<DeviceHandoff> source, bool lookUpFirst = false);
    // The page resolve the dialog offers; none by default.
    void setPageResolve(NewDownloadHandoffs* resolve) { pageResolve_ = resolve; }

    QList<TargetDevice> targetDevices() const override;
    void dispatchToDevice(const TargetDevice& device, const QString& url, const QString& saveDir,
                          const std::optional<QString>& fileName,
                          std::function<void(bool ok)> done) override;
    bool canResolvePage(const QString& url) const override;
    void resolvePage(const PageResolveRequest& request,
                     std::function<void(PageResolveOutcome)> done) override;
    void cancelPageResolve() override;

    // Dispatches whose answer has not come yet. A dialog's next entry is sent from the answer
    // of the one before, so a run of entries counts as under way until its last answer.
    int dispatchesUnderWay() const { return dispatches_->underWay; }
    // Runs each time the last dispatch under way has answered.
    void setOnDispatchesDone(std::function<void()> done) { dispatches_->onDone = std::move(done); }

private:
    QList<std::shared_ptr<DeviceHandoff>> listed_;
    QList<std::shared_ptr<DeviceHandoff>> lookup_;
    NewDownloadHandoffs* pageResolve_ = nullptr;
    // Shared with the answers, which may come after this object has gone.
    struct Dispatches {
        int underWay = 0;
        std::function<void()> onDone;
    };
    std::shared_ptr<Dispatches> dispatches_ = std::make_shared<Dispatches>();
};

// Adds every device source of this installation to `handoffs`, in listing order.
void addDeviceHandoffs(DownloadHandoffs& handoffs);

}  // namespace velmora
