// What the account screens decide without drawing anything: the user text of a failed cloud
// call, the code countdowns, the input checks of the account dialogs, the order, labels and
// search of the account's devices, and the texts of a device's time stamps.
#pragma once

#include "i18n/s.h"
#include "models/screen_links.h"
#include "services/cloud/cloud_records.h"

#include <QDateTime>
#include <QList>
#include <QString>

#include <exception>
#include <functional>
#include <memory>
#include <optional>

namespace velmora {

class Timer;

// ---- errors -------------------------------------------------------------------------------------

// The one line the account screens show for a failed cloud call.
QString cloudErrorText(const S& s, const CloudApiException& error);
// The same for any failure: the table for a cloud error, the failure's own text otherwise.
QString cloudFailureText(const S& s, const std::exception_ptr& error);

// ---- countdowns ---------------------------------------------------------------------------------

// Whole-second counters that one 1 s timer of the clock counts down together; `onTick` runs
// after every change. The timer goes with the object, so a closed dialog's counters stop.
class SecondCounters {
public:
    enum class Run { untilAllZero, untilDestroyed };
    SecondCounters(int count, Run run, std::function<void()> onTick);
    ~SecondCounters();

    qint64 value(int index) const { return values_.at(index); }
    // Sets the counters (others unchanged) and makes sure the timer runs.
    void set(std::initializer_list<std::pair<int, qint64>> values);
    bool isRunning() const;

private:
    void tick();

    QList<qint64> values_;
    Run run_;
    std::function<void()> onTick_;
    std::unique_ptr<Timer> timer_;
};

// The code countdown of the sign-in and registration dialogs: the code's lifetime and the 60 s
// before another code may be asked for; it stops once both are 0.
class VerifyCountdown {
public:
    static constexpr qint64 kResendSeconds = 60;
    explicit VerifyCountdown(std::function<void()> onTick);
    // Restarts both counters.
    void start(qint64 lifetimeSeconds);
    qint64 expiresIn() const { return counters_.value(0); }
    qint64 resendIn() const { return counters_.value(1); }
    bool isRunning() const { return counters_.isRunning(); }

private:
    SecondCounters counters_;
};

// ---- checks -------------------------------------------------------------------------------------

// One at sign with text on both sides, no blanks, a dot with text on both sides after it.
bool isEmailAddress(const QString& text);
// An all-digit account is taken as no e-mail address.
bool isNumericAccount(const QString& trimmedAccount);
// The registration form's checks in order (address trimmed, password as typed); the error text
// of the first that fails.
std::optional<QString> registrationError(const S& s, const QString& email, const QString& password);
constexpr int kMinPasswordLength = 8;
constexpr int kMaxNicknameLength = 32;
constexpr int kMaxDeviceNameLength = 64;
constexpr qint64 kMinOriginId = 10000;
// Trimmed and between 1 and `maxUnits` UTF-16 units.
bool isValidName(const QString& text, int maxUnits);
// The trimmed decimal input when it reads as an origin id a user may choose.
std::optional<qint64> parseOriginId(const QString& text);
// The e-mail change form's checks in order; the error text of the first that fails.
std::optional<QString> emailChangeError(const S& s, const QString& oldCode, const QString& newEmail,
                                        const QString& currentEmail);

// ---- profile ------------------------------------------------------------------------------------

// The nickname, else the address up to its first at sign.
QString displayName(const CloudUser& user);
// The first code point of the trimmed name, upper-cased; empty for an empty name.
QString avatarInitial(const QString& name);

// ---- devices ------------------------------------------------------------------------------------

// A cloud time stamp, or none when it does not read as ISO-8601.
std::optional<QDateTime> parseDeviceTime(const QString& text);
// This device first, then the one seen last; an unreadable time counts as the epoch.
QList<CloudDevice> sortedDevices(const QList<CloudDevice>& devices, const QString& selfDeviceId);
QString devicePlatformLabel(const S& s, const std::optional<QString>& platform);
// "monitor", "smartphone" or "globe".
QString devicePlatformIcon(const std::optional<QString>& platform);
// Devices whose name or platform label contains the trimmed, lower-cased query.
QList<CloudDevice> filterDevices(const S& s, const QList<CloudDevice>& devices,
                                 const QString& query);
AccountDevice toAccountDevice(const CloudDevice& device, const QString& selfDeviceId);
// The label of a device among the account's devices.
QString cloudDeviceLabel(const CloudDevice& device, const QList<CloudDevice>& all);
int onlineDeviceCount(const QList<CloudDevice>& devices);

bool isChineseLocale(const QString& localeCode);
QString relativeDeviceTime(const QString& text, const QDateTime& now, bool chinese);
QString absoluteDeviceTime(const QString& text);
QString absoluteWithRelative(const QString& text, const QDateTime& now, bool chinese);
QString deviceRowSubtitle(const S& s, const CloudDevice& device, const QDateTime& now,
                          bool chinese);

// ---- settings sync ------------------------------------------------------------------------------

QString syncStatusText(const S& s, CloudSyncStatus status, const std::optional<QString>& lastError,
                       const std::optional<QDateTime>& lastSyncedAt, const QDateTime& now,
                       bool chinese);

}  // namespace velmora
