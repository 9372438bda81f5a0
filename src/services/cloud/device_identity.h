// How this installation names itself to the cloud service, and the nicknames offered for a new
// account.
#pragma once

#include <QString>

#include <functional>
#include <optional>

namespace velmora {

class DeviceIdentity {
public:
    static DeviceIdentity& instance();
    // Tests: forget the held id and put the host name probe back.
    static void resetForTests();

    // Made once per installation and kept under "cloud_device_id".
    QString deviceId();
    // "cloud_device_name" trimmed; none when absent or blank.
    std::optional<QString> customName() const;
    // The host name trimmed; empty when it cannot be read.
    QString defaultName() const;
    // The custom name, else the default name; none when both are empty.
    std::optional<QString> resolvedName() const;
    QString appVersion() const;

    void setHostNameProbe(std::function<QString()> probe) { hostName_ = std::move(probe); }

private:
    DeviceIdentity();
    std::optional<QString> id_;
    std::function<QString()> hostName_;
};

// A lower-case RFC 4122 version 4 UUID from the secure random source.
QString newDeviceId();

namespace NicknamePool {
// A random adjective and animal; Chinese words are joined directly, English with a blank.
QString suggest(bool chinese);
QString compose(bool chinese, int adjective, int animal);
constexpr int kWordCount = 12;
}  // namespace NicknamePool

}  // namespace velmora
