// The client's side of the host channels of the main UI instance.
#pragma once

#include "base/launch_at_login.h"
#include "platform/method_channel.h"

#include <QStringList>

#include <memory>

namespace velmora {

// The main instance's messenger, set by start-up from what the host gave; nullptr before (every
// call then answers "not implemented").
BinaryMessenger* mainMessenger();
void setMainMessenger(BinaryMessenger* messenger);

MethodChannel windowChannel();
MethodChannel singleInstanceChannel();

// Launch at login through the host's login_item channel. The host keeps only on or off.
class LoginItemChannelService final : public LaunchAtLoginService {
public:
    // The program and its arguments at login, as the client would like them; the host starts
    // the application without arguments, so nothing reads these.
    void setup(const QString& appPath, const QStringList& args);
    const QString& appPath() const { return appPath_; }
    const QStringList& args() const { return args_; }

    void isEnabled(std::function<void(std::optional<bool>)> done) override;
    void setEnabled(bool enable, std::function<void(bool ok)> done) override;

private:
    QString appPath_;
    QStringList args_;
};

}  // namespace velmora
