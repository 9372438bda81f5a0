/*
 * Draws 64 random bits and zero-pads them in hex: 255 gives 00000000000000ff.
 */
#include "ids.h"

#include <QRandomGenerator>

namespace velmora::engine {

QString newId(const QString& prefix) {
    const quint64 value = QRandomGenerator::system()->generate64();
    return prefix + QStringLiteral("%1").arg(value, 16, 16, QLatin1Char('0'));
}

}  // namespace velmora::engine
