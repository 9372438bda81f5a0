/*
 * Fills the host's window with one widget that the host drives through calls on a channel. Once
 * "ready" has gone out, each readable payload updates the language and theme and puts a new
 * PopupShell in place of the last one, while the controller, texts and scopes carry over between
 * openings. Relays go to the current shell, appended addresses to the controller. The call handler
 * has to be set before "ready" is sent, and the shell has to go before the controller.
 */
#include "popup/quick_popup_app.h"

#include "i18n/i18n_instance.h"
#include "i18n/locale_scope.h"
#include "popup/popup_shell.h"
#include "theme/app_theme.h"
#include "widgets/common/velm_sonner.h"
#include "widgets/kit/overlay_layer.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMainWindow>
#include <QPainter>
#include <QTimer>
#include <QVBoxLayout>

namespace velmora {

QuickPopupApp::QuickPopupApp(const HostContext& host)
    : QWidget(host.mainWindow), host_(host), i18n_(new I18nInstance(host.mainWindow)) {
    i18n_->store().load();
    if (auto* main = qobject_cast<QMainWindow*>(host_.mainWindow)) {
        main->setCentralWidget(this);
    } else if (QWidget* window = host_.mainWindow) {
        // A widget holds only one layout, so one the window already has is reused.
        auto* layout = window->layout() ? window->layout() : new QVBoxLayout(window);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(this);
    }
    new QVBoxLayout(this);
    layout()->setContentsMargins(0, 0, 0, 0);
    // The handler keeps a guarded pointer: a call that arrives after the widget is gone still gets
    // its reply and touches no freed member.
    QPointer<QuickPopupApp> self(this);
    MethodChannel channel(channels::kPopupChild, host_.messenger, ChannelEnd::client);
    channel.setMethodCallHandler(
        [self](const QString& method, const QVariant& args, MethodReply reply) {
            if (!self)
                return reply(MethodResult::success());
            self->onCall(method, args, std::move(reply));
        });
    // Sent from the event loop, after the constructor has returned. With `this` as context, the
    // timer does nothing if the widget is destroyed first.
    QTimer::singleShot(0, this, [channel] { channel.invokeMethod(QStringLiteral("ready")); });
}

// Qt deletes child widgets in ~QWidget, when the members are already gone, so the shell is deleted
// by hand here.
QuickPopupApp::~QuickPopupApp() {
    // The form detaches from the controller as it goes; the controller must outlive it.
    delete shell_.data();
    if (host_.messenger)
        MethodChannel(channels::kPopupChild, host_.messenger, ChannelEnd::client)
            .setMethodCallHandler({});
}

// Each branch replies once, also for an unknown method. Arguments count only as a QString: with
// another type nothing changes, and appendPayload answers 0.
void QuickPopupApp::onCall(const QString& method, const QVariant& args, MethodReply reply) {
    if (method == QStringLiteral("setPayload")) {
        // A text that does not read leaves the screen as it is.
        if (args.typeId() == QMetaType::QString) {
            if (const auto payload = QuickPopupPayload::fromJsonString(args.toString()))
                apply(*payload);
        }
        reply(MethodResult::success());
    } else if (method == QStringLiteral("appendPayload")) {
        const int appended =
            args.typeId() == QMetaType::QString ? controller_.appendUrls(args.toString()) : 0;
        reply(MethodResult::success(appended));
    } else if (method == QStringLiteral("onRelay")) {
        if (shell_ && args.typeId() == QMetaType::QString) {
            if (const auto message = PopupRelayMessage::fromJsonString(args.toString()))
                shell_->onRelayMessage(*message);
        }
        reply(MethodResult::success());
    } else {
        reply(MethodResult::success());
    }
}

// The language is set before currentS() reads it, and the scopes are updated before the shell is
// built under them. The first payload creates the scopes; later ones only change their values.
void QuickPopupApp::apply(const QuickPopupPayload& payload) {
    // This instance's language only: the main window keeps its own.
    i18n_->setCurrent(payload.locale);
    const S strings = i18n_->currentS();
    QWidget* window = host_.mainWindow ? host_.mainWindow : this;
    const VelmThemeTokens tokens = VelmThemeTokens::fromJson(payload.tokens);
    if (!theme_)
        theme_ = new VelmThemeScope(window, tokens);
    else
        theme_->setTokens(tokens);
    if (!locale_)
        locale_ = new LocaleScope(strings, window);
    else
        locale_->setStrings(strings);
    if (!VelmSonner::find(window))
        new VelmSonner(window);
    payload_ = payload;
    ++generation_;
    // A menu or popover the last request left open must not stay over the next one.
    if (OverlayLayer* layer = OverlayLayer::find(window))
        layer->closeAll();
    // Deletion waits for the event loop, so the old shell may still exist beside the new one; the
    // generation in the object name tells them apart.
    if (shell_)
        shell_->deleteLater();
    shell_ = new PopupShell(
        payload, controller_,
        MethodChannel(channels::kPopupChild, host_.messenger, ChannelEnd::client), this);
    shell_->setObjectName(QStringLiteral("popupShell-") + QString::number(generation_));
    layout()->addWidget(shell_);
    shell_->show();
    shell_->setFocus();
    update();
}

void QuickPopupApp::paintEvent(QPaintEvent*) {
    if (payload_)
        return;
    // Blank until the first payload; the host keeps the window hidden meanwhile.
    QPainter(this).fillRect(rect(), QColor::fromRgba(kBlankColor));
}

QuickPopupApp* startQuickPopupApp(const HostContext& host) {
    return new QuickPopupApp(host);
}

}  // namespace velmora
