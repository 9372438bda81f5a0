// Asks the engine whether a link is a page that resolves into many files (a manifest), and
// hands each caller a handle that completes once.
#pragma once

#include "bindings/codec.h"
#include "bindings/messages.h"

#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace velmora {

class Timer;

class ResolvePreviewHandle {
public:
    using Result = std::optional<bindings::ResolvePreviewResult>;
    using Callback = std::function<void(const Result&)>;

    const QString& requestId() const { return requestId_; }
    // Read after completion: tells an abandoned preview from a link that is no manifest.
    bool cancelled() const { return cancelled_; }
    bool isDone() const { return done_; }
    // The manifest, or none when the link is to be added as a plain download.
    const Result& result() const { return result_; }
    // Runs `callback` once with the result; at once when the handle has completed already.
    void onDone(Callback callback);
    // Completes with none unless already complete; afterwards only the flag changes.
    void cancel();

private:
    friend class ResolvePreviewClient;
    explicit ResolvePreviewHandle(QString requestId) : requestId_(std::move(requestId)) {}
    void complete(Result result);

    QString requestId_;
    bool cancelled_ = false;
    bool done_ = false;
    Result result_;
    std::unique_ptr<Timer> timer_;
    std::vector<Callback> callbacks_;
};

class ResolvePreviewClient {
public:
    static constexpr int kTimeoutMs = 90'000;

    // Sends one ResolvePreviewRequest; every argument goes out unchanged.
    static std::shared_ptr<ResolvePreviewHandle> start(const QString& url, const QString& cookies,
                                                       const QString& referrer,
                                                       const QString& userAgent,
                                                       const bindings::TextMap& extraHeaders);
    // Tests: forgets the subscription, the pending handles and the counter.
    static void resetForTests();

private:
    friend class ResolvePreviewHandle;
    static void onResult(const bindings::ResolvePreviewResult& result);
    static void finish(const QString& requestId, ResolvePreviewHandle::Result result);
};

}  // namespace velmora
