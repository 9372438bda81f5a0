// The hand-overs of a download dialog in the main window: a single web link goes to the engine
// first, and a page of files opens its browser over the dialog; the devices to send to come with
// it.
#pragma once

#include "models/manifest_select_state.h"
#include "models/queue_group_values.h"
#include "services/device_handoffs.h"
#include "services/page_resolve_handoffs.h"

#include <QObject>
#include <QPointer>

namespace velmora {

class DownloadController;
class FilePicker;

// The browser's starting values: what the dialog handed over and the controller's queues.
ManifestSelectInput manifestSelectInput(const bindings::ResolvePreviewResult& manifest,
                                        const PageResolveRequest& request,
                                        const QList<DownloadQueue>& queues);

class ManifestPageResolve final : public QObject {
public:
    // The browser opens over `context`, offering the queues of `controller` (none when null).
    ManifestPageResolve(QWidget* context, DownloadController* controller,
                        FilePicker* picker = nullptr);

    // The dialog's one hand-over object: this page resolve and every device source.
    DownloadHandoffs* handoffs() { return &handoffs_; }
    // Lives until `owner` has gone and the device dispatches it started have answered (they go
    // on after the dialog closed); its parts still cancel a resolve while they go.
    void bindTo(QObject* owner);

private:
    QPointer<QWidget> context_;
    QPointer<DownloadController> controller_;
    FilePicker* picker_;
    PageResolveHandoffs pageResolve_;
    DownloadHandoffs handoffs_;
};

}  // namespace velmora
