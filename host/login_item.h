// Launch at login on Linux: an XDG autostart entry ("velmora.desktop" in
// $XDG_CONFIG_HOME/autostart, default ~/.config/autostart) that starts the application without
// arguments.
#pragma once

#include <QString>

namespace velmora::host {

class XdgLoginItem {
public:
    // `executable`: the program the entry starts.
    explicit XdgLoginItem(QString executable);

    static QString entryPath();
    bool isEnabled() const;
    // Writes or removes the entry; false when that failed.
    bool setEnabled(bool enabled);

    // The entry's text.
    QString entryText() const;
    // The program as an Exec value: quoted, with the characters the format reserves escaped.
    static QString execValue(const QString& program);

private:
    QString executable_;
};

}  // namespace velmora::host
