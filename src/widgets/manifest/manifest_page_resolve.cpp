/*
 * Turns a resolved page and the download dialog's request into the file browser's input, and opens
 * that browser when a page resolve asks for it. The constructor registers this page handler with
 * the hand-over object, next to the device sources. bindTo() then ties the object to its owner's
 * lifetime, stretched until running dispatches finish.
 */
#include "widgets/manifest/manifest_page_resolve.h"

#include "models/download_controller.h"
#include "widgets/manifest/manifest_select_view.h"

namespace velmora {

ManifestSelectInput manifestSelectInput(const bindings::ResolvePreviewResult& manifest,
                                        const PageResolveRequest& request,
                                        const QList<DownloadQueue>& queues) {
    ManifestSelectInput in;
    for (const DownloadQueue& q : queues)
        in.queues.append({.id = q.queueId, .name = q.name, .defaultSegments = q.defaultSegments});
    in.manifest = manifest;
    in.sourceUrl = request.url;
    in.saveDir = request.saveDir;
    in.queueId = request.queueId;
    in.segments = request.segments;
    in.cookies = request.cookies;
    in.userAgent = request.userAgent;
    in.proxyUrl = request.proxyUrl;
    in.extraHeaders = request.extraHeaders;
    in.ignoreTlsErrors = request.ignoreTlsErrors;
    in.referrer = request.referrer;
    return in;
}

ManifestPageResolve::ManifestPageResolve(QWidget* context, DownloadController* controller,
                                         FilePicker* picker)
    : context_(context),
      controller_(controller),
      picker_(picker),
      pageResolve_([this](const bindings::ResolvePreviewResult& manifest,
                          const PageResolveRequest& request, std::function<void(bool)> done) {
          // The context may have gone while the page was being resolved. Answering false still
          // completes the request, so its caller is not left waiting.
          if (!context_)
              return done(false);
          const QList<DownloadQueue> queues =
              controller_ ? controller_->queues() : QList<DownloadQueue>();
          showManifestSelectDialog(context_, manifestSelectInput(manifest, request, queues),
                                   std::move(done), picker_);
      }) {
    handoffs_.setPageResolve(&pageResolve_);
    addDeviceHandoffs(handoffs_);
}

void ManifestPageResolve::bindTo(QObject* owner) {
    connect(owner, &QObject::destroyed, this, [this] {
        // Both paths use deleteLater() because they run inside a callback, the second one from
        // handoffs_, a member of this object.
        if (handoffs_.dispatchesUnderWay() == 0)
            return deleteLater();
        handoffs_.setOnDispatchesDone([this] { deleteLater(); });
    });
}

}  // namespace velmora
