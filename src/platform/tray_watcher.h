// Whether the desktop has a system tray, followed as it changes. Qt answers the question when
// asked but sends no signal, so the watcher listens where a tray host makes itself known: the
// StatusNotifierWatcher on the session bus, and on X11 the owner of the "_NET_SYSTEM_TRAY_S<n>"
// selection (its MANAGER announcement and the owner window's end).
#pragma once

#include <QAbstractNativeEventFilter>
#include <QObject>

#include <cstdint>
#include <functional>

namespace velmora {

class TrayWatcher final : public QObject, public QAbstractNativeEventFilter {
    Q_OBJECT
public:
    // `probe` answers whether a tray is there now (QSystemTrayIcon's answer unless replaced).
    explicit TrayWatcher(std::function<bool()> probe = {}, QObject* parent = nullptr);
    ~TrayWatcher() override;

    bool isAvailable() const { return available_; }

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

public slots:
    // Asks again on the next turn of the event loop, after Qt has seen the event that prompted
    // it; several prompts in one turn ask once.
    void recheckSoon();

signals:
    void availabilityChanged(bool available);

private:
    void watchSessionBus();
    void watchX11();
    void recheck();

    std::function<bool()> probe_;
    bool available_ = false;
    bool recheckQueued_ = false;
    bool filtering_ = false;
    std::uint32_t managerAtom_ = 0;
    std::uint32_t selectionAtom_ = 0;
};

}  // namespace velmora
