// A quick form's result turned into work: one task, a batch, or the links sent to another device
// of the user. Serves the in-window quick dialog, the quick popup and the floating ball; the
// browser intake's silent path sends its entries through the same rule.
#pragma once

#include "bindings/messages.h"
#include "models/quick_download_entry.h"
#include "models/quick_download_form.h"

#include <QList>
#include <QString>

#include <functional>

namespace velmora {

class NewDownloadHandoffs;

// The values every task of one submit shares, and the single entry's own overrides.
struct QuickSendOptions {
    QString saveDir;
    qint64 segments = 0;
    QString cookies;
    QString referrer;
    qint64 fileSize = 0;
    QString proxyUrl;
    QString userAgent;
    QString queueId;
    bool ignoreTlsErrors = false;
    bindings::TextMap extraHeaders;
    bool startPaused = false;
    QString httpUser;
    QString httpPassword;
    bool saveSiteAuth = false;
    bool skipSelection = false;
    // For a single entry only: the name, checksum and audio track that replace its own.
    QString rename;
    QString checksum;
    QString audioUrl;
};

// One entry without a checksum becomes ConfirmExternalDownload (the only message that carries the
// size and the credentials); one with a checksum, or several, one BatchCreateTask. Every file
// name passes through safeTaskFileName.
void sendQuickEntries(const QList<QuickDownloadEntry>& entries, const QuickSendOptions& options);

struct QuickSubmitHooks {
    // Devices and the dispatch to them; without it a device target fails.
    NewDownloadHandoffs* handoffs = nullptr;
    // The toast after a device dispatch: the device's name and whether it worked.
    std::function<void(const QString& deviceName, bool ok)> showResultToast;
};

// Returns at once; a device dispatch goes on and ends in the toast. `handoffs` must outlive it.
void submitQuickDownload(qint64 fileSize, const QString& referrer,
                         const QuickDownloadFormResult& result,
                         const QString& audioUrlOverride = {}, const QuickSubmitHooks& hooks = {});

}  // namespace velmora
