/*
 * Supplies the id and name of this device and composes random nicknames. The id is taken from
 * memory, then from the store, and is created and stored only when both are empty. Names are read
 * afresh on each call, with a custom name going before the host name.
 */
#include "services/cloud/device_identity.h"

#include "base/app_version.h"
#include "base/kv_store.h"
#include "base/log.h"

#include <QRandomGenerator>
#include <QSysInfo>

namespace velmora {

namespace {

const QString kDeviceIdKey = QStringLiteral("cloud_device_id");
const QString kDeviceNameKey = QStringLiteral("cloud_device_name");
const QString kTag = QStringLiteral("DeviceIdentity");

QString systemHostName() {
    return QSysInfo::machineHostName();
}

}  // namespace

// The probe is a replaceable function, so the host name can be substituted without touching the
// system.
DeviceIdentity::DeviceIdentity() : hostName_(&systemHostName) {}

DeviceIdentity& DeviceIdentity::instance() {
    static DeviceIdentity identity;
    return identity;
}

// The stored id is untouched, so the next deviceId() call reads it again unless the store was
// cleared as well.
void DeviceIdentity::resetForTests() {
    instance().id_.reset();
    instance().hostName_ = &systemHostName;
}

QString newDeviceId() {
    quint8 bytes[16];
    // Four 32-bit words fill the 16 bytes.
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32*>(bytes), 4);
    // The upper half of byte 6 becomes the version digit 4: 0xab turns into 0x4b.
    bytes[6] = static_cast<quint8>((bytes[6] & 0x0f) | 0x40);
    // The top two bits of byte 8 become binary 10, the RFC variant: 0x12 turns into 0x92 and 0xff
    // into 0xbf.
    bytes[8] = static_cast<quint8>((bytes[8] & 0x3f) | 0x80);
    const QString hex =
        QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(bytes), 16).toHex());
    // Cuts the 32 hex digits into groups of 8, 4, 4, 4 and 12.
    return hex.mid(0, 8) + u'-' + hex.mid(8, 4) + u'-' + hex.mid(12, 4) + u'-' + hex.mid(16, 4) +
           u'-' + hex.mid(20, 12);
}

QString DeviceIdentity::deviceId() {
    if (id_)
        return *id_;
    KvStore& store = KvStore::instance();
    // An empty stored value counts as missing and is replaced by a new id.
    if (const auto stored = store.getString(kDeviceIdKey); stored && !stored->isEmpty()) {
        id_ = *stored;
        return *id_;
    }
    id_ = newDeviceId();
    // A failed write is only logged: the id in memory serves until the program ends, and the next
    // start may then make another one.
    store.setString(kDeviceIdKey, *id_, [](bool ok) {
        if (!ok)
            logError(kTag, QStringLiteral("failed to persist device id"),
                     QStringLiteral("preference write failed"));
    });
    store.flush();
    return *id_;
}

std::optional<QString> DeviceIdentity::customName() const {
    const auto stored = KvStore::instance().getString(kDeviceNameKey);
    if (!stored || stored->trimmed().isEmpty())
        return std::nullopt;
    return stored->trimmed();
}

QString DeviceIdentity::defaultName() const {
    // An unset probe gives the same empty result as a blank host name, and both are logged.
    const QString name = hostName_ ? hostName_().trimmed() : QString();
    if (name.isEmpty())
        logError(kTag, QStringLiteral("defaultName probe failed"), QStringLiteral("no host name"));
    return name;
}

std::optional<QString> DeviceIdentity::resolvedName() const {
    if (auto custom = customName())
        return custom;
    const QString name = defaultName();
    if (name.isEmpty())
        return std::nullopt;
    return name;
}

QString DeviceIdentity::appVersion() const {
    // The qualifier is required; without it the member function would call itself without end.
    return velmora::appVersion();
}

namespace NicknamePool {

namespace {
// Index-aligned: Chinese adjective, Chinese animal, English adjective, English animal.
const char16_t* const kWords[kWordCount][4] = {
    {u"满速的", u"仓鼠", u"Full-Speed", u"Hamster"},
    {u"囤货的", u"浣熊", u"Hoarding", u"Raccoon"},
    {u"蹲种的", u"企鹅", u"Seeding", u"Penguin"},
    {u"疾风的", u"隼", u"Gale", u"Falcon"},
    {u"通宵的", u"树懒", u"All-Night", u"Sloth"},
    {u"爆仓的", u"松鼠", u"Overstocked", u"Squirrel"},
    {u"拆包的", u"信天翁", u"Unboxing", u"Albatross"},
    {u"追更的", u"旗鱼", u"Binge", u"Sailfish"},
    {u"破浪的", u"雪貂", u"Wavebreaker", u"Ferret"},
    {u"闪电的", u"狸猫", u"Lightning", u"Tanuki"},
    {u"挂机的", u"蜂鸟", u"Idle", u"Hummingbird"},
    {u"起飞的", u"水獭", u"Takeoff", u"Otter"},
};
}  // namespace

// Both indices must lie from 0 to 11, as they are not checked. The words may come from different
// rows: 0 and 1 give "Full-Speed Raccoon" in English.
QString compose(bool chinese, int adjective, int animal) {
    if (chinese)
        return QString::fromUtf16(kWords[adjective][0]) + QString::fromUtf16(kWords[animal][1]);
    return QString::fromUtf16(kWords[adjective][2]) + u' ' + QString::fromUtf16(kWords[animal][3]);
}

QString suggest(bool chinese) {
    // Two separate draws from 0 to 11 allow 144 combinations; nothing prevents the same name from
    // coming up again.
    auto* random = QRandomGenerator::global();
    return compose(chinese, random->bounded(kWordCount), random->bounded(kWordCount));
}

}  // namespace NicknamePool

}  // namespace velmora
