// Velmora: the one QApplication, the main window running the client, the host channels and the
// single running instance.
#include "app_delegate.h"
#include "app_entry.h"
#include "host_main_window.h"
#include "login_item.h"
#include "platform/host_context.h"
#include "popup_window_host.h"
#include "single_instance.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QIcon>
#include <QLibraryInfo>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

class XdgLoginItemBackend final : public velmora::host::LoginItemBackend {
public:
    explicit XdgLoginItemBackend(QString executable) : item_(std::move(executable)) {}
    bool isEnabled() const override { return item_.isEnabled(); }
    bool setEnabled(bool enabled) override { return item_.setEnabled(enabled); }

private:
    velmora::host::XdgLoginItem item_;
};

// The desktop's own file chooser through the XDG desktop portal: Qt uses the portal theme only
// when asked, and falls back to the desktop's theme or its own dialogs where no portal answers.
void preferPortalDialogs() {
    if (!qEnvironmentVariableIsEmpty("QT_QPA_PLATFORMTHEME"))
        return;
    const QString plugin = QLibraryInfo::path(QLibraryInfo::PluginsPath) +
                           QStringLiteral("/platformthemes/libqxdgdesktopportal.so");
    if (QFileInfo::exists(plugin))
        qputenv("QT_QPA_PLATFORMTHEME", "xdgdesktopportal");
}

}  // namespace

int main(int argc, char** argv) {
    // For tools and scripts: answered before anything starts, and never one of the client's
    // start arguments.
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::printf("velmora %s\n", VELMORA_VERSION);
        return 0;
    }
    preferPortalDialogs();
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Velmora"));
    QApplication::setOrganizationName(QStringLiteral("velmora"));
    // Every window's icon (the task bar's, _NET_WM_ICON) and, on Wayland, the app id that ties
    // the windows to velmora.desktop.
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/assets/logo/velmora_logo.png")));
    QGuiApplication::setDesktopFileName(QStringLiteral("velmora"));
    // Closing or hiding the last window leaves the application running in the tray.
    QApplication::setQuitOnLastWindowClosed(false);

    const QStringList args = QApplication::arguments().mid(1);
    const bool popupOnly = args.contains(QStringLiteral("--quick-popup"));

    using namespace velmora;
    host::SingleInstance instance(host::SingleInstance::defaultSocketPath());
    const QStringList opened = host::SingleInstance::urlsFromArguments(args, QDir::currentPath());
    // A running instance still starting up answers late: it is waited for on the one connection
    // that carries the list, so that the list never goes twice.
    using Handover = host::SingleInstance::Handover;
    if (!popupOnly) {
        const Handover handed =
            instance.forwardToRunning(opened, host::SingleInstance::kBusyAnswerTimeoutMs);
        if (handed != Handover::noInstance)
            return handed == Handover::answered ? 0 : 1;
    }

    BinaryMessenger messenger;
    host::AppDelegate delegate;
    host::HostMainWindow window(
        &messenger, &delegate,
        std::make_shared<XdgLoginItemBackend>(QApplication::applicationFilePath()));
    delegate.setMainWindow(&window);
    delegate.setMessenger(&messenger);
    // The quick popup: a second instance of the client, started by the first "show".
    host::PopupWindowHost popup(&messenger, [argv](const HostContext& context) {
        char popupArg[] = "--quick-popup";
        char* popupArgv[] = {argv[0], popupArg, nullptr};
        velmora_app_run(2, popupArgv, &context);
    });
    window.setPopupHost(&popup);

    // Listening before the client starts: a launch meanwhile is held by the delegate's retries
    // instead of becoming a second primary instance.
    if (!popupOnly) {
        const bool listening = instance.listen([&delegate](const QStringList& urls) {
            if (urls.isEmpty())
                delegate.restoreMainWindow();
            else
                delegate.openUrls(urls);
        });
        // The running instance is still busy starting: hand over once more with patience rather
        // than run a second engine on the same data folder.
        if (!listening && instance.isRunningElsewhere()) {
            return instance.forwardToRunning(opened, host::SingleInstance::kBusyAnswerTimeoutMs) ==
                           Handover::answered
                       ? 0
                       : 1;
        }
    }

    const HostContext context{&window, &messenger};
    if (velmora_app_run(argc, argv, &context) != 0)
        return 1;
    // A popup instance that opened no window has nothing to wait for.
    if (popupOnly) {
        const QWidgetList windows = QApplication::topLevelWidgets();
        if (std::none_of(windows.begin(), windows.end(), [](QWidget* w) { return w->isVisible(); }))
            return 0;
    }
    window.openChannels();

    const int code = QApplication::exec();
    // The engine's threads run until the process ends: leave without running static destructors
    // under them. The client has closed its log and flushed its store by now.
    std::fflush(nullptr);
    std::_Exit(code);
}
