#include "services/page_resolve_handoffs.h"

#include "bindings/message_codes.h"

#include <QCoreApplication>
#include <QTimer>

namespace velmora {

PageResolveHandoffs::~PageResolveHandoffs() {
    if (auto handle = std::move(handle_))
        handle->cancel();
}

bool PageResolveHandoffs::canResolvePage(const QString& url) const {
    return opener_ && bindings::isPreviewableUrl(url);
}

void PageResolveHandoffs::resolvePage(const PageResolveRequest& request,
                                      std::function<void(PageResolveOutcome)> done) {
    // A new resolve replaces one still running.
    if (auto previous = std::move(handle_))
        previous->cancel();
    auto handle = ResolvePreviewClient::start(request.url, request.cookies, request.referrer,
                                              request.userAgent, request.extraHeaders);
    handle_ = handle;
    // The handle keeps the callback and this object keeps the handle, so only a weak reference
    // goes in; the opener may outlive neither.
    std::weak_ptr<ResolvePreviewHandle> weak = handle;
    ManifestBrowserOpener opener = opener_;
    handle->onDone([this, weak, opener, request,
                    done = std::move(done)](const ResolvePreviewHandle::Result& result) {
        const auto self = weak.lock();
        const bool current = self && handle_ == self;
        if (current)
            handle_.reset();
        if (!self || self->cancelled()) {
            // Told later, so that a dialog cancelling while it closes hears nothing.
            QTimer::singleShot(0, QCoreApplication::instance(),
                               [done] { done(PageResolveOutcome::stayOpen); });
            return;
        }
        if (!result)
            return done(PageResolveOutcome::plainDownload);
        opener(*result, request, [done](bool created) {
            done(created ? PageResolveOutcome::submitted : PageResolveOutcome::stayOpen);
        });
    });
}

void PageResolveHandoffs::cancelPageResolve() {
    if (auto handle = std::move(handle_))
        handle->cancel();
}

}  // namespace velmora
