#pragma once

#include <QObject>

namespace velmora::test {

// A stand-in for a state object: emits changed() when told to.
class ChangeNotifier : public QObject {
    Q_OBJECT
public:
    void notify() { emit changed(); }

signals:
    void changed();
};

}  // namespace velmora::test
