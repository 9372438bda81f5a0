/*
 * Wraps the download controller and the settings as a notifier plus functions that read them, and
 * relays a notifier's changed() signal to a plain function. The readers hold QPointers, so once
 * their object is gone they answer false or 0.
 */
#include "services/task_activity.h"

#include "models/download_controller.h"
#include "models/settings_provider.h"

#include <QMetaMethod>

#include <algorithm>

namespace velmora {

TaskActivitySource taskActivityOf(DownloadController& controller) {
    QPointer<DownloadController> c = &controller;
    return {&controller,
            [c] {
                if (!c)
                    return false;
                return std::any_of(c->tasks().begin(), c->tasks().end(), [](const auto& t) {
                    return t.status() == TaskStatus::downloading ||
                           t.status() == TaskStatus::preparing ||
                           t.status() == TaskStatus::resuming;
                });
            },
            [c] { return c ? c->activeCount() : 0; }};
}

KeepAwakeSetting keepAwakeSettingOf(SettingsProvider& settings) {
    QPointer<SettingsProvider> s = &settings;
    return {&settings, [s] { return s && s->keepAwakeWhileDownloading(); }};
}

ChangeListener::ChangeListener(QObject* source, std::function<void()> onChange)
    : source_(source), onChange_(std::move(onChange)) {
    if (!source)
        return;
    // The signal is found by name at run time, so any QObject that declares a changed() without
    // parameters will do. For others the index is -1 and the listener stays unconnected.
    const int index = source->metaObject()->indexOfSignal("changed()");
    if (index < 0)
        return;
    // With this object as receiver, Qt drops the connection when either side is destroyed.
    connection_ = QObject::connect(source, source->metaObject()->method(index), this,
                                   metaObject()->method(metaObject()->indexOfSlot("relay()")));
}

void ChangeListener::relay() {
    if (onChange_)
        onChange_();
}

}  // namespace velmora
