// The intake of download links that reach the application from outside the main window. This
// is its start: links from the entry arguments and from second launches. Until the quick popup
// and the in-window quick dialog exist, a link is created directly in the default folder.
#pragma once

#include "bindings/messages.h"

#include <QPointer>
#include <QString>

#include <functional>

namespace velmora {

class SettingsProvider;

class ExternalDownloadService {
public:
    using RequestHandler = std::function<void(const bindings::ExternalDownloadRequest& request)>;

    // Replaces an earlier intake. `settings` serves while SettingsProvider.globalInstance is unset.
    static void init(SettingsProvider* settings);
    static void shutdown();
    static bool isInitialized();
    // One link from the entry arguments or a second launch; dropped (and logged) before init.
    static void handleLocalRequest(const QString& filename, const QString& url);
    // Where requests go instead of the direct creation; empty puts the direct creation back.
    static void setRequestHandler(RequestHandler handler);

private:
    static void handleRequest(const bindings::ExternalDownloadRequest& request);
};

}  // namespace velmora
