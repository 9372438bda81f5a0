// The three file actions the engine carries out for the client: open a file with its default
// application, reveal a file or folder in the file manager, copy a path to the clipboard; and the
// system's opener of links.
#pragma once

#include "bindings/messages.h"

#include <QString>
#include <QUrl>

#include <functional>
#include <optional>

namespace velmora {

// Sends OpenFile; nothing comes back. A failed send is reported as an uncaught error. On Linux,
// with a hook installed, a file whose type no application opens goes to the hook instead.
void openFile(const QString& path);
// What to do with a file no application opens: `typeName` is the type's description in the
// current language ("PDF document"). Installed by the main window; empty removes it.
using NoFileHandlerHook = std::function<void(const QString& path, const QString& typeName)>;
void setNoFileHandlerHook(NoFileHandlerHook hook);
// Sends RevealFile; nothing comes back.
void openFolder(const QString& path);

struct CopyPathOutcome {
    std::optional<bindings::CopyPathToClipboardResult> result;
    // Set when there is no result: "timeout" after 5 s, or why the request could not be sent.
    QString failure;
};

constexpr int kCopyPathTimeoutMs = 5000;

// Listens for the next CopyPathToClipboardResult, then sends CopyPathToClipboard. `done` runs
// once, with the first result that arrives (whichever request it answers) or a failure.
void copyPathToClipboard(const QString& path, std::function<void(const CopyPathOutcome&)> done);

// Hands a link to the system's default handler (the browser for web links).
void openExternalUrl(const QUrl& url);
// An address from outside (a plugin manifest, a market catalogue) is opened only when it is an
// http or https address with a host; anything else is shown as text, never linked.
bool isWebAddress(const QString& text);
// Opens the address when it is a web address; returns whether it did.
bool openWebAddress(const QString& text);
// Tests: where links go instead of the system's handler; empty puts the system's back.
void setUrlOpenerForTests(std::function<void(const QUrl&)> opener);

}  // namespace velmora
