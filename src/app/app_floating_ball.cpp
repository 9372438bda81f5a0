/*
 * Creates the floating ball service when the start hook runs and takes it down when the destroy
 * hook runs; one static slot holds the instance that both hooks and the settings links share.
 * portsFor gives the service its ways out, while host calls come in through the channel handler
 * set at start. That handler and the tray switch hold a bare pointer to the service, so the
 * destroy hook clears both before freeing it.
 */
#include "app/app_floating_ball.h"

#include "app/app_root.h"
#include "app/app_service_hooks.h"
#include "base/log.h"
#include "models/download_controller.h"
#include "models/screen_links.h"
#include "models/settings_provider.h"
#include "platform/host_channels.h"
#include "services/app_icon_service.h"
#include "services/floating_ball/floating_ball_service.h"
#include "services/tray_service.h"
#include "theme/theme_provider.h"
#include "widgets/floating_ball/ball_render.h"

#include <QFile>
#include <QGuiApplication>
#include <QPointer>
#include <QScreen>
#include <QWidget>

#include <memory>

namespace velmora {

namespace {

std::unique_ptr<FloatingBallService>& ballService() {
    static std::unique_ptr<FloatingBallService> service;
    return service;
}

// The idle look's logo, by the application icon in force; kept until that changes.
class BallLogo {
public:
    // Works out a key for the icon choice and decodes again only when the key differs from the
    // last one. A custom choice without an existing preview file falls through to the standard
    // logo.
    const QImage& current() {
        auto& icons = AppIconService::instance();
        const auto preview =
            icons.choice() == AppIconChoice::custom ? icons.previewPngPath() : std::nullopt;
        QString key;
        QString path;
        if (icons.choice() == AppIconChoice::bolt) {
            key = QStringLiteral("bolt");
            path = QStringLiteral(":/assets/logo/velmora_bolt.png");
        } else if (preview && QFile::exists(*preview)) {
            // The revision is part of the key, so a new picture at the same path is still noticed:
            // "custom#3" becomes "custom#4" and is decoded.
            key = QStringLiteral("custom#%1").arg(icons.customIconRevision());
            path = *preview;
        } else {
            key = QStringLiteral("asset");
            path = QStringLiteral(":/assets/logo/velmora_logo.png");
        }
        if (key == key_)
            return image_;
        QFile file(path);
        const QImage decoded =
            file.open(QIODevice::ReadOnly) ? decodeBallLogo(file.readAll()) : QImage();
        // A failure keeps the previous logo; without any the idle look shows its glyph.
        if (decoded.isNull()) {
            logError(QStringLiteral("BallRenderer"),
                     QStringLiteral("logo decode failed, fallback icon"));
        } else {
            image_ = decoded;
        }
        // Stored after a failed decode too, so a broken file is tried once per key and not at each
        // render.
        key_ = key;
        return image_;
    }

private:
    QString key_;
    QImage image_;
};

FloatingBallPorts portsFor(VelmoraApp& app, ThemeProvider& theme) {
    QPointer<VelmoraApp> root(&app);
    QPointer<ThemeProvider> themes(&theme);
    // Shared because the render port is copyable: its copies then use one decoded logo instead of
    // one each.
    auto logo = std::make_shared<BallLogo>();
    const MethodChannel channel(channels::kFloatingBall, mainMessenger(), ChannelEnd::client);
    FloatingBallPorts ports;
    ports.callHost = [channel](const QString& method, const QVariant& args, MethodReply reply) {
        channel.invokeMethod(method, args, std::move(reply));
    };
    // Dark is the answer once the theme is gone, in line with the default dark tokens used by the
    // render port.
    ports.isDark = [themes] { return !themes || themes->isDark(); };
    ports.render = [themes, logo](const BallLook& look) {
        // The tokens follow the look's own dark flag, which need not be the application's current
        // mode.
        const VelmThemeTokens tokens =
            themes ? themes->tokensFor(look.dark) : VelmThemeTokens::defaultDark();
        return renderBallImage(tokens, look, logo->current());
    };
    ports.pixelRatio = [root] {
        if (root && root->content())
            return root->content()->devicePixelRatioF();
        return 1.0;
    };
    ports.mainWindowVisible = [root] {
        return root && root->content() && root->content()->window()->isVisible();
    };
    ports.restoreMainWindow = [](std::function<void(bool)> done) {
        restoreMainWindow([done] { done(true); });
    };
    // Without the hook the quick dialog port keeps its default value.
    if (app.serviceHooks().quickDialogPort)
        ports.quickDialog = app.serviceHooks().quickDialogPort(app);
    ports.sendTorrentFile = [root](const QString& path, const QString& saveDir) {
        if (root)
            root->sendTorrentFile(path, saveDir);
    };
    ports.refreshTray = [] { TrayService::instance().refreshMenu(); };
    ports.exitApp = [] {
        // The empty argument means that nobody waits for the end; performGracefulExit tests its
        // callback before calling it.
        if (auto& exit = TrayService::instance().onExitApp)
            exit({});
    };
    return ports;
}

}  // namespace

void installFloatingBallHooks(AppServiceHooks& hooks) {
    hooks.startFloatingBall = [](VelmoraApp& app, SettingsProvider& settings,
                                 ThemeProvider& theme) {
        auto& service = ballService();
        service = std::make_unique<FloatingBallService>(portsFor(app, theme), &settings);
        // The bare pointer goes into the handler and the tray switch below. The two signal
        // connections name it as receiver, so Qt drops them when it is deleted.
        FloatingBallService* ball = service.get();
        MethodChannel(channels::kFloatingBall, mainMessenger(), ChannelEnd::client)
            .setMethodCallHandler(
                [ball](const QString& method, const QVariant& args, MethodReply reply) {
                    ball->handleHostCall(method, args, reply);
                });
        QObject::connect(&theme, &ThemeProvider::changed, ball, &FloatingBallService::themeChanged);
        QObject::connect(&AppIconService::instance(), &AppIconService::changed, ball,
                         &FloatingBallService::rerenderAll);
        TrayService::setBallSwitch([ball](bool on) { ball->setEnabled(on); });
        // Last, so that host calls, theme changes and the tray switch already reach the service
        // while it initialises.
        service->init();
    };
    hooks.destroyFloatingBall = [] {
        auto& service = ballService();
        if (!service)
            return;
        // The service is still alive here and its channel handler still set; the handler and the
        // tray switch go next, and the object is freed last.
        service->destroy();
        if (auto* messenger = mainMessenger())
            messenger->setHandler(channels::kFloatingBall, {}, ChannelEnd::client);
        TrayService::setBallSwitch({});
        service.reset();
    };
}

void installFloatingBallLinks(HomeLinks& links) {
    // With a running service the switch goes through it; before it starts or after it ends, only
    // the stored setting is changed.
    links.setFloatingBallEnabled = [](bool on) {
        if (auto& service = ballService())
            service->setEnabled(on);
        else if (auto* settings = SettingsProvider::globalInstance())
            settings->setFloatingBallEnabled(on);
    };
    links.refreshFloatingBall = [] {
        if (auto& service = ballService())
            service->refreshVisibility();
    };
}

}  // namespace velmora
