#include "services/task_activity.h"

#include <QMetaMethod>

namespace velmora {

ChangeListener::ChangeListener(QObject* source, std::function<void()> onChange)
    : source_(source), onChange_(std::move(onChange)) {
    if (!source)
        return;
    const int index = source->metaObject()->indexOfSignal("changed()");
    if (index < 0)
        return;
    connection_ = QObject::connect(source, source->metaObject()->method(index), this,
                                   metaObject()->method(metaObject()->indexOfSlot("relay()")));
}

void ChangeListener::relay() {
    if (onChange_)
        onChange_();
}

}  // namespace velmora
