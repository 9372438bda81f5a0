// The log export archive: a plain ZIP (no ZIP64, data descriptors, extra fields or comments)
// with raw-deflated entries.
#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QList>

namespace velmora {

struct ZipInput {
    QByteArray nameBytes;
    QByteArray content;  // stored uncompressed size and CRC are of these bytes
    QDateTime modified;  // local time
};

// The CRC-32 of ZIP (reflected polynomial 0xEDB88320).
quint32 zipCrc32(const QByteArray& data);
// Raw deflate, level 6, 15-bit window, memory level 8. Throws std::runtime_error on failure.
QByteArray rawDeflate(const QByteArray& data);
quint16 dosTime(const QDateTime& localTime);
quint16 dosDate(const QDateTime& localTime);
QByteArray buildZip(const QList<ZipInput>& files);

}  // namespace velmora
