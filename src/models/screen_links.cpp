/*
 * Builds the label that tells an account's devices apart when their names collide.
 */
#include "models/screen_links.h"

namespace velmora {

QString deviceLabel(const AccountDevice& device, const QList<AccountDevice>& devices) {
    const QString name = device.name.trimmed();
    const QString shortId = device.deviceId.left(6);
    if (name.isEmpty())
        return shortId;
    qsizetype same = 0;
    for (const AccountDevice& other : devices) {
        if (other.name.trimmed() == name)
            ++same;
    }
    // A listed device counts itself, so two means that another shares its name.
    return same >= 2 ? name + QStringLiteral(" · ") + shortId : name;
}

}  // namespace velmora
