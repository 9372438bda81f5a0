// The main instance's side of the quick popup: opens it for a browser request with a payload of
// this instance's settings, texts and theme, feeds further requests into it, runs its page
// preview, creates the downloads it confirms, and hands the requests it could not take back to
// the intake once it has closed.
#pragma once

#include "base/clock.h"
#include "bindings/messages.h"
#include "models/quick_popup_json.h"
#include "platform/method_channel.h"
#include "services/link/external_download_service.h"

#include <QList>
#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>
#include <optional>

namespace velmora {

class NewDownloadHandoffs;
class ResolvePreviewHandle;

// What the payload and the submit take from the main window; filled by the application.
struct PopupServiceEnv {
    // The language code in force in the main window.
    std::function<QString()> locale;
    // The active theme's tokens in the theme file form; none while the main window has no
    // context to take them from.
    std::function<std::optional<PopupJson>()> themeTokens;
    // The devices a download may be sent to, and the dispatch; may be null.
    NewDownloadHandoffs* handoffs = nullptr;
    // The toast after a device dispatch.
    std::function<void(const QString& deviceName, bool ok)> showResultToast;
};

// The stored site credentials narrowed to the sites of the links in `urlText`, in the stored
// format; empty when none of them has an entry.
QString siteAuthForLinks(const QString& stored, const QString& urlText);

class PopupWindowService final : public QObject, public QuickPopupPort {
    Q_OBJECT

public:
    static constexpr int kRevealDeadlineMs = 6000;
    static constexpr int kAppendRetryMs = 200;
    static constexpr int kWatchdogMs = 900'000;
    static constexpr int kMaxDeferred = 20;

    static PopupWindowService& instance();
    // Tests: a fresh service.
    static void resetForTests();

    // Installs the handler of "velmora/popup_host" once; later calls only replace the rest.
    void init(BinaryMessenger* messenger, PopupServiceEnv env);

    bool isVisible() const override { return visible_; }
    bool isShowing() const override { return showing_; }
    void tryAppend(const bindings::ExternalDownloadRequest& request,
                   std::function<void(bool taken)> done) override;
    void tryShow(const bindings::ExternalDownloadRequest& request, const QString& saveDir,
                 std::function<void(bool shown)> done) override;
    void setRedispatchHandler(
        std::function<void(const bindings::ExternalDownloadRequest&)> handler) override {
        redispatch_ = std::move(handler);
    }
    void close();

    qint64 requestCounter() const { return requestCounter_; }
    qint64 previewSeq() const { return previewSeq_; }
    bool manifestOpen() const { return manifestOpen_; }
    int deferredCount() const { return static_cast<int>(deferred_.size()); }
    const QList<bindings::ExternalDownloadRequest>& deferred() const { return deferred_; }
    int queuedCount() const { return static_cast<int>(appendQueue_.size()); }

private:
    struct Pending {
        qint64 requestId = 0;
        QString referrer;
        qint64 fileSize = 0;
        QString audioUrl;
    };

    MethodChannel channel() const;
    void onCall(const QString& method, const QVariant& args, MethodReply reply);
    void onResult(const QVariant& args);
    void onRelay(const QVariant& args);
    void onPreviewRequest(const PopupRelayMessage& message, const Pending& pending);
    void onGroupSubmit(const PopupRelayMessage& message, const Pending& pending);
    void finishSubmit(const QuickDownloadFormResult& form, const Pending& pending);
    void invokeRelay(const PopupRelayMessage& message, std::function<void(bool)> done);
    void scheduleFlush();
    void flushQueued();
    void defer(const bindings::ExternalDownloadRequest& request);
    void scheduleRedispatch();
    void armWatchdog();
    void reset();
    bool beforeRevealDeadline() const;
    QuickPopupPayload buildPayload(const bindings::ExternalDownloadRequest& request,
                                   const QString& saveDir, qint64 requestId) const;

    BinaryMessenger* messenger_ = nullptr;
    PopupServiceEnv env_;
    bool handlerInstalled_ = false;
    bool visible_ = false;
    bool showing_ = false;
    std::optional<qint64> revealDeadlineMs_;
    // Whole requests, so that one the popup never takes can still be handed back.
    QList<bindings::ExternalDownloadRequest> appendQueue_;
    bool flushing_ = false;
    std::unique_ptr<Timer> flushTimer_;
    qint64 requestCounter_ = 0;
    std::shared_ptr<Pending> pending_;
    std::unique_ptr<Timer> watchdog_;
    std::shared_ptr<ResolvePreviewHandle> previewHandle_;
    qint64 previewSeq_ = -1;
    bool manifestOpen_ = false;
    QList<bindings::ExternalDownloadRequest> deferred_;
    bool redispatchScheduled_ = false;
    std::function<void(const bindings::ExternalDownloadRequest&)> redispatch_;
};

}  // namespace velmora
