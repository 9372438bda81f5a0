// The intake of download requests from outside the main window: the browser extension (through
// the engine's ExternalDownloadRequest), links among the entry arguments and links of a second
// launch. Each request is created silently, appended to the open quick popup, shown in the quick
// popup, or shown in the main window's quick dialog, in that order.
#pragma once

#include "bindings/messages.h"
#include "models/quick_download_form.h"

#include <QString>

#include <functional>

namespace velmora {

class SettingsProvider;

// What the quick popup offers the intake. Without one the popup is never open and cannot be
// shown.
class QuickPopupPort {
public:
    virtual ~QuickPopupPort() = default;
    // Shown, or a show is under way.
    virtual bool isVisible() const = 0;
    virtual bool isShowing() const = 0;
    // `done` tells whether the open popup took the request.
    virtual void tryAppend(const bindings::ExternalDownloadRequest& request,
                           std::function<void(bool taken)> done) = 0;
    // `done` tells whether the popup opened with the request.
    virtual void tryShow(const bindings::ExternalDownloadRequest& request, const QString& saveDir,
                         std::function<void(bool shown)> done) = 0;
    // Where the requests the popup set aside come back; empty clears it.
    virtual void setRedispatchHandler(
        std::function<void(const bindings::ExternalDownloadRequest&)> handler) = 0;
};

// The main window's side of the in-window quick dialog, installed by the application.
struct QuickDialogPort {
    // Whether the main window can take a dialog now.
    std::function<bool()> hasContext;
    // Leaves the settings view so that the task list shows.
    std::function<void()> navigateHome;
    // Shows and focuses the main window; `done` tells whether it can still take the dialog.
    std::function<void(std::function<void(bool usable)> done)> bringToFront;
    // Opens the dialog and returns at once; `closed` runs once, when it has closed. Throws when
    // the dialog cannot be opened.
    std::function<void(const QuickDownloadRequest& request, std::function<void()> closed)> show;
    // Gives links to a download dialog that is open already; false when none is open.
    std::function<bool(const QString& links)> addToOpenDialog;
};

class ExternalDownloadService {
public:
    // Requests that wait while the intake's dialog is open; the oldest goes beyond this.
    static constexpr int kMaxWaiting = 20;

    // Replaces an earlier intake. `settings` serves while SettingsProvider.globalInstance is unset.
    static void init(SettingsProvider* settings, QuickDialogPort dialog = {});
    static void shutdown();
    static bool isInitialized();
    // One link from the entry arguments or a second launch; dropped (and logged) before init.
    static void handleLocalRequest(const QString& filename, const QString& url);
    // The links of one launch together: with silent downloads on, those bound for one folder
    // reach the engine as one batch; each other link is handled as handleLocalRequest does.
    struct LocalLink {
        QString filename;
        QString url;
    };
    static void handleLocalRequests(const QList<LocalLink>& links);
    // The quick popup's service; null until it exists. It must outlive the intake or be unset.
    static void setPopupPort(QuickPopupPort* popup);
    // Runs the whole decision for one request (also the popup's way back).
    static void handleRequest(const bindings::ExternalDownloadRequest& request);
    // Whether the intake's quick dialog is open, and how many requests wait for it.
    static bool dialogShown();
    static int waitingCount();
};

}  // namespace velmora
