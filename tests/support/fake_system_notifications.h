#pragma once

#include "platform/system_notifications.h"

#include <vector>

namespace velmora::test {

// Installs itself for its lifetime. Initialisation and show answer at once unless
// `holdInit` keeps the initialisation open until completeInit(); `initError` and `showError`
// make them fail. respond() plays a click or an action.
class FakeSystemNotifications final : public SystemNotifications {
public:
    FakeSystemNotifications() { SystemNotifications::setInstance(this); }
    ~FakeSystemNotifications() override { SystemNotifications::setInstance(nullptr); }

    void initialize(const QList<NotificationCategory>& cats, ResponseHandler onResponse,
                    InitDone done) override {
        ++initCalls;
        categories = cats;
        handler = std::move(onResponse);
        pendingInit = std::move(done);
        if (!holdInit)
            completeInit();
    }
    void completeInit() {
        if (auto done = std::exchange(pendingInit, {})) {
            initError.isEmpty() ? done(true, {}) : done(std::nullopt, initError);
        }
    }
    bool hasPermissionRequest() const override { return permissionRequest; }
    void requestPermission(PermissionDone done) override { done(permissionGranted, {}); }
    void show(const NotificationRequest& request, ShowDone done) override {
        shown.push_back(request);
        done(showError);
    }
    void respond(const QString& actionId, const QString& payload) {
        if (handler)
            handler(actionId, payload);
    }

    bool holdInit = false;
    QString initError;
    QString showError;
    bool permissionRequest = false;
    bool permissionGranted = true;
    int initCalls = 0;
    QList<NotificationCategory> categories;
    std::vector<NotificationRequest> shown;

private:
    ResponseHandler handler;
    InitDone pendingInit;
};

}  // namespace velmora::test
