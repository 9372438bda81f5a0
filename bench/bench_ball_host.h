// The floating ball as the application joins it, for the ball benchmarks: the host's window with
// its channels open, and the service's ports reaching it over the messenger, pictures drawn in the
// default dark theme at ratio 2.
#pragma once

#include "floating_ball_panel.h"
#include "host_main_window.h"
#include "login_item.h"
#include "services/floating_ball/floating_ball_service.h"
#include "widgets/floating_ball/ball_render.h"

#include <memory>

namespace velmora::bench {

class NoLoginItem final : public host::LoginItemBackend {
public:
    bool isEnabled() const override { return false; }
    bool setEnabled(bool) override { return false; }
};

struct BallHost {
    BallHost() { window.openChannels(); }

    FloatingBallPorts ports() {
        const MethodChannel channel(channels::kFloatingBall, &messenger, ChannelEnd::client);
        FloatingBallPorts ports;
        ports.callHost = [channel](const QString& m, const QVariant& a, MethodReply r) {
            channel.invokeMethod(m, a, std::move(r));
        };
        ports.render = [](const BallLook& look) {
            return renderBallImage(VelmThemeTokens::defaultDark(), look, {});
        };
        ports.pixelRatio = [] { return 2.0; };
        return ports;
    }

    BinaryMessenger messenger;
    host::HostMainWindow window{&messenger, nullptr, std::make_shared<NoLoginItem>()};
};

}  // namespace velmora::bench
