// The engine's three questions and who answers them: which files of a torrent task
// (`BtFilesInfo`), which quality of a stream (`HlsQualityOptions`) and which variant of a
// resolved link (`ResolveVariantSelectionRequest`). Each is shown in a dialog over the main
// window, brought forward when it is hidden or minimised; without a window the service answers
// by itself, so the engine never waits for lack of one. Every question gets exactly one answer.
#pragma once

#include "bindings/messages.h"
#include "models/bt_file_selection.h"

#include <QList>
#include <QString>

#include <functional>

class QWidget;

namespace velmora {

// What the services need of the screens, installed by the App layer.
class PromptDialogHost {
public:
    virtual ~PromptDialogHost() = default;
    // The main window's content while it exists, else null.
    virtual QWidget* context() const = 0;
    // Each dialog sends its one answer itself and calls `onClosed` when it goes.
    virtual void showBtFileSelection(QWidget* context, const QString& taskId,
                                     const QList<bindings::BtFileEntry>& files,
                                     std::function<void()> onClosed) = 0;
    virtual void showHlsQuality(QWidget* context, const QString& taskId,
                                const QList<bindings::HlsQualityOption>& options,
                                std::function<void()> onClosed) = 0;
    virtual void showResolveVariant(QWidget* context, const QString& taskId, qint64 defaultIndex,
                                    const QList<bindings::ResolveVariantOption>& options,
                                    std::function<void()> onClosed) = 0;
};

// `host` may be null (every question is then answered without a dialog) and must outlive the
// service, until `shutdown`. A second `init` replaces the running service.
class BtFileSelectionService {
public:
    static void init(PromptDialogHost* host);
    // Also clears the pending handler.
    static void shutdown();
    static bool isRunning();
    // The new-download dialog's claim on its magnet link's question; empty clears it.
    static void registerPendingHandler(BtFilesClaim handler);
};

class HlsQualityService {
public:
    static void init(PromptDialogHost* host);
    static void shutdown();
    static bool isRunning();
};

class ResolveVariantService {
public:
    static void init(PromptDialogHost* host);
    static void shutdown();
    static bool isRunning();
};

}  // namespace velmora
