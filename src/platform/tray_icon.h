// The tray icon with its menu. The Qt implementation uses QSystemTrayIcon; tests install a fake.
#pragma once

#include <QList>
#include <QString>

#include <functional>

namespace velmora {

struct TrayMenuItem {
    enum class Kind { normal, checkbox, separator };
    QString key;  // empty for a separator
    QString label;
    Kind kind = Kind::normal;
    bool checked = false;
    bool enabled = true;
    bool operator==(const TrayMenuItem&) const = default;
};

struct TrayEvents {
    std::function<void()> leftMouseDown;
    std::function<void()> rightMouseDown;
    std::function<void(const QString& key)> menuItemClicked;
    // A system tray came or went: the desktop's tray host started or ended.
    std::function<void(bool available)> availabilityChanged;
};

class TrayIcon {
public:
    virtual ~TrayIcon() = default;
    // `assetPath` is a resource path; a template image is a mask the system tints.
    virtual void setIcon(const QString& assetPath, bool isTemplate) = 0;
    virtual void setToolTip(const QString& text) = 0;
    virtual void setMenu(const QList<TrayMenuItem>& items) = 0;
    virtual void popUpMenu() = 0;
    virtual void setEvents(TrayEvents events) = 0;
    // Whether the desktop has a system tray to show the icon in.
    virtual bool isAvailable() const = 0;
    // A short message from the icon: a desktop notification, or a balloon beside the icon.
    virtual void showMessage(const QString& title, const QString& body) = 0;
    // Removes the icon from the tray.
    virtual void destroy() = 0;

    static TrayIcon& instance();
    // Tests: install a fake; nullptr puts the system tray back.
    static void setInstance(TrayIcon* tray);
};

}  // namespace velmora
