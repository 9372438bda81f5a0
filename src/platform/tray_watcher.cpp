/*
 * Keeps a yes or no answer to whether a system tray exists and emits availabilityChanged when it
 * flips. The D-Bus and X11 listeners do not decide the answer: they only lead to recheckSoon,
 * which queues one recheck, and that asks `probe_` and compares the result with `available_`. The
 * recheck runs from a timer, so no change is reported without a running event loop.
 */
#include "platform/tray_watcher.h"

#include "velmora/x11_screen.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusServiceWatcher>
#include <QGuiApplication>
#include <QSystemTrayIcon>
#include <QTimer>

#if __has_include(<xcb/xcb.h>)
#include <QtGui/qguiapplication_platform.h>
#include <xcb/xcb.h>
#define VELMORA_TRAY_XCB 1
#endif

#include <cstdlib>
#include <memory>

namespace velmora {

namespace {

const QString kWatcherService = QStringLiteral("org.kde.StatusNotifierWatcher");
const QString kWatcherPath = QStringLiteral("/StatusNotifierWatcher");

#ifdef VELMORA_TRAY_XCB
// Null without a QGuiApplication and on platforms other than X11, such as Wayland; watchX11 then
// listens to nothing.
xcb_connection_t* x11Connection() {
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 ? x11->connection() : nullptr;
}

// Waits for the server's reply, which has to be released with free(). The 0 asks the server to
// create a missing atom, so the number is known even before a tray host has used the name.
xcb_atom_t internAtom(xcb_connection_t* connection, const QByteArray& name) {
    std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> reply(
        xcb_intern_atom_reply(connection,
                              xcb_intern_atom(connection, 0, uint16_t(name.size()), name.data()),
                              nullptr),
        &std::free);
    return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
}

// Walks the server's screens: for screen 1 it steps once and returns the second root. A number
// past the last screen runs the iterator out and gives XCB_WINDOW_NONE.
xcb_window_t rootWindow(xcb_connection_t* connection, int screen) {
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(connection));
    for (int i = 0; it.rem && i < screen; ++i)
        xcb_screen_next(&it);
    return it.rem ? it.data->root : xcb_window_t(XCB_WINDOW_NONE);
}

// Adds StructureNotify to what this connection already selects on the window (the event mask
// is per client: replacing it would take Qt's own selections away).
void addStructureNotify(xcb_connection_t* connection, xcb_window_t window) {
    std::unique_ptr<xcb_get_window_attributes_reply_t, decltype(&std::free)> attributes(
        xcb_get_window_attributes_reply(connection, xcb_get_window_attributes(connection, window),
                                        nullptr),
        &std::free);
    if (!attributes)
        return;
    const uint32_t mask = attributes->your_event_mask | XCB_EVENT_MASK_STRUCTURE_NOTIFY;
    xcb_change_window_attributes(connection, window, XCB_CW_EVENT_MASK, &mask);
    xcb_flush(connection);
}
#endif

}  // namespace

TrayWatcher::TrayWatcher(std::function<bool()> probe, QObject* parent)
    : QObject(parent),
      probe_(probe ? std::move(probe) : [] { return QSystemTrayIcon::isSystemTrayAvailable(); }) {
    // The starting value is stored without a signal; only later differences from it are emitted.
    available_ = probe_();
    watchSessionBus();
    watchX11();
}

TrayWatcher::~TrayWatcher() {
    // The filter is installed only on the X11 path, and the application may already be gone when
    // the watcher ends.
    if (filtering_ && QCoreApplication::instance())
        QCoreApplication::instance()->removeNativeEventFilter(this);
}

void TrayWatcher::watchSessionBus() {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return;
    auto* services = new QDBusServiceWatcher(kWatcherService, bus,
                                             QDBusServiceWatcher::WatchForOwnerChange, this);
    connect(services, &QDBusServiceWatcher::serviceOwnerChanged, this, [this] { recheckSoon(); });
    // A watcher without a host shows nothing: the hosts come and go behind it.
    for (const char* signal : {"StatusNotifierHostRegistered", "StatusNotifierHostUnregistered"}) {
        // Connected by name, so recheckSoon must stay a slot without parameters under this name.
        bus.connect(kWatcherService, kWatcherPath, kWatcherService, QString::fromLatin1(signal),
                    this, SLOT(recheckSoon()));
    }
}

void TrayWatcher::watchX11() {
#ifdef VELMORA_TRAY_XCB
    xcb_connection_t* connection = x11Connection();
    if (!connection)
        return;
    const int screen = x11ScreenOf(std::getenv("DISPLAY"));
    managerAtom_ = internAtom(connection, QByteArrayLiteral("MANAGER"));
    // Each X screen has its own tray selection: screen 0 gives _NET_SYSTEM_TRAY_S0.
    selectionAtom_ = internAtom(
        connection, QByteArrayLiteral("_NET_SYSTEM_TRAY_S") + QByteArray::number(screen));
    const xcb_window_t root = rootWindow(connection, screen);
    if (!managerAtom_ || !selectionAtom_ || root == XCB_WINDOW_NONE)
        return;
    // A new tray host announces itself to the root window's StructureNotify listeners.
    addStructureNotify(connection, root);
    QCoreApplication::instance()->installNativeEventFilter(this);
    filtering_ = true;
#endif
}

bool TrayWatcher::nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) {
#ifdef VELMORA_TRAY_XCB
    if (eventType != "xcb_generic_event_t")
        return false;
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    // The top bit marks an event sent by another client, as MANAGER messages are: 161 becomes 33,
    // XCB_CLIENT_MESSAGE.
    switch (event->response_type & ~0x80) {
        case XCB_CLIENT_MESSAGE: {
            // A MANAGER message names the selection taken in its second data word; the check skips
            // managers of other selections.
            const auto* client = reinterpret_cast<const xcb_client_message_event_t*>(event);
            if (client->type == managerAtom_ && client->data.data32[1] == selectionAtom_)
                recheckSoon();
            break;
        }
        // The destroyed window is not compared with the tray's, so this may ask in vain. With no
        // tray present there is none to lose, and the check is skipped.
        case XCB_DESTROY_NOTIFY:
            // Qt follows the tray host's window; its end may be the tray's.
            if (available_)
                recheckSoon();
            break;
        default:
            break;
    }
#else
    Q_UNUSED(eventType);
    Q_UNUSED(message);
#endif
    // False leaves the event to Qt, which handles the same ones.
    return false;
}

void TrayWatcher::recheckSoon() {
    if (recheckQueued_)
        return;
    recheckQueued_ = true;
    QTimer::singleShot(0, this, [this] {
        // Cleared first, so a prompt that arrives during the recheck queues another.
        recheckQueued_ = false;
        recheck();
    });
}

void TrayWatcher::recheck() {
    const bool now = probe_();
    if (now == available_)
        return;
    // Stored before the signal, so a handler that calls isAvailable reads the new value.
    available_ = now;
    emit availabilityChanged(now);
}

}  // namespace velmora
