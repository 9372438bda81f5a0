// The page-resolve hand-over of the download dialogs: asks the engine whether a single web link
// is a page of files and, when it is, opens that page's browser. Without a browser to open, no
// link is offered for a resolve.
#pragma once

#include "models/new_download_state.h"
#include "services/resolve_preview_client.h"

#include <functional>
#include <memory>

namespace velmora {

// Shows the page's browser; `done(true)` once a download group was created from it.
using ManifestBrowserOpener =
    std::function<void(const bindings::ResolvePreviewResult& manifest,
                       const PageResolveRequest& request, std::function<void(bool created)> done)>;

class PageResolveHandoffs : public NewDownloadHandoffs {
public:
    explicit PageResolveHandoffs(ManifestBrowserOpener opener) : opener_(std::move(opener)) {}
    ~PageResolveHandoffs() override;

    bool canResolvePage(const QString& url) const override;
    void resolvePage(const PageResolveRequest& request,
                     std::function<void(PageResolveOutcome)> done) override;
    void cancelPageResolve() override;

private:
    ManifestBrowserOpener opener_;
    std::shared_ptr<ResolvePreviewHandle> handle_;
};

}  // namespace velmora
