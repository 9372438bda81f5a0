/*
 * Keeps the main instance's messenger and opens the client's channels on it, among them the one
 * that asks the host about launch at login. Each call takes the messenger set at that moment, and
 * the host's answer reaches the caller's callback on a later turn.
 */
#include "platform/host_channels.h"

#include <QVariantMap>

namespace velmora {

namespace {

BinaryMessenger*& messengerSlot() {
    static BinaryMessenger* messenger = nullptr;
    return messenger;
}

}  // namespace

BinaryMessenger* mainMessenger() {
    return messengerSlot();
}

void setMainMessenger(BinaryMessenger* messenger) {
    messengerSlot() = messenger;
}

// The channel keeps the messenger it was made with, so one made before setMainMessenger stays
// without one.
MethodChannel windowChannel() {
    return MethodChannel(channels::kWindow, mainMessenger());
}

MethodChannel singleInstanceChannel() {
    return MethodChannel(channels::kSingleInstance, mainMessenger());
}

void LoginItemChannelService::setup(const QString& appPath, const QStringList& args) {
    appPath_ = appPath;
    args_ = args;
}

void LoginItemChannelService::isEnabled(std::function<void(std::optional<bool>)> done) {
    MethodChannel(channels::kLoginItem, mainMessenger())
        .invokeMethod(QStringLiteral("loginItemIsEnabled"), {},
                      [done = std::move(done)](const MethodResult& result) {
                          // An error, a missing handler or a value that is not a bool means
                          // unknown, not off.
                          if (result.isSuccess() && result.value.typeId() == QMetaType::Bool)
                              done(result.value.toBool());
                          else
                              done(std::nullopt);
                      });
}

void LoginItemChannelService::setEnabled(bool enable, std::function<void(bool ok)> done) {
    MethodChannel(channels::kLoginItem, mainMessenger())
        .invokeMethod(QStringLiteral("loginItemSetEnabled"),
                      QVariantMap{{QStringLiteral("setEnabledValue"), enable}},
                      [done = std::move(done)](const MethodResult& result) {
                          if (done)
                              done(result.isSuccess());
                      });
}

}  // namespace velmora
