/*
 * Supplies the rules and wording behind the account widgets: it turns cloud failures into
 * messages, checks typed input, and orders, filters and describes devices. Apart from the second
 * counters, the functions keep no changing state and get the current time, the texts and the
 * locale choice from the caller. Device times arrive as text and all pass through
 * parseDeviceTime(), so sorting and both ways of display agree on what is readable. The sync
 * status line uses the same path for its time.
 */
#include "widgets/account/account_logic.h"

#include "base/clock.h"
#include "services/cloud/cloud_client.h"

#include <QRegularExpression>
#include <QTimeZone>

#include <algorithm>

namespace velmora {

// ---- errors -------------------------------------------------------------------------------------

QString cloudErrorText(const S& s, const CloudApiException& error) {
    // Looks for a text in three steps: the translated text of a known code, then the message that
    // came with the error, then a general text. A listed code therefore hides the message.
    const QString& code = error.code();
    const QString& message = error.message();
    struct Row {
        const char* code;
        QString (S::*text)() const;
    };
    static const Row table[] = {
        {"invalid_credentials", &S::accountErrorInvalidCredentials},
        {"invalid_code", &S::accountErrorInvalidCode},
        {"rate_limited", &S::accountErrorRateLimited},
        {"email_taken", &S::accountErrorEmailTaken},
        {"account_disabled", &S::accountErrorAccountDisabled},
        {"registration_closed", &S::accountErrorRegistrationClosed},
        {"registration_incomplete", &S::accountErrorRegistrationIncomplete},
        {"device_limit", &S::accountErrorDeviceLimit},
        {"origin_id_taken", &S::accountOriginIdErrorTaken},
        {"origin_id_already_changed", &S::accountOriginIdErrorAlreadyChanged},
        {"origin_id_change_not_allowed", &S::accountOriginIdErrorNotAllowed},
        {"network_error", &S::accountErrorNetwork},
    };
    for (const Row& row : table) {
        if (code == QLatin1String(row.code))
            return (s.*row.text)();
    }
    // Comes before the check for validation_error, so a message naming the actual problem wins
    // over the general validation text.
    if (!message.isEmpty())
        return message;
    return code == QLatin1String("validation_error") ? s.accountErrorValidation()
                                                     : s.accountErrorUnknown();
}

// Errors that carry a cloud API exception get the translated texts; others go to the overload that
// takes the bare exception pointer.
QString cloudFailureText(const S& s, const std::exception_ptr& error) {
    if (const auto api = cloudApiError(error))
        return cloudErrorText(s, *api);
    return cloudErrorText(error);
}

// ---- countdowns ---------------------------------------------------------------------------------

SecondCounters::SecondCounters(int count, Run run, std::function<void()> onTick)
    : values_(count, 0), run_(run), onTick_(std::move(onTick)) {}

SecondCounters::~SecondCounters() = default;

// Indexes must lie below the count given to the constructor. Counters not named keep their value,
// and negative values become 0. A running timer is not restarted, so a value set in mid-second
// loses its first unit early.
void SecondCounters::set(std::initializer_list<std::pair<int, qint64>> values) {
    for (const auto& [index, value] : values)
        values_[index] = std::max<qint64>(0, value);
    if (!timer_) {
        timer_ = Clock::instance().createTimer();
        timer_->setSingleShot(false);
        timer_->setCallback([this] { tick(); });
    }
    if (!timer_->isActive())
        timer_->start(1000);
    // Reports at once, so a display shows the new values without waiting for the first second.
    if (onTick_)
        onTick_();
}

// False before the first set(), since the timer is created there.
bool SecondCounters::isRunning() const {
    return timer_ && timer_->isActive();
}

// Lowers each counter that is above zero and tests it afterwards, so the timer stops on the very
// tick that brings the last one to 0. From {2, 1} the first tick gives {1, 0} and goes on; the
// second gives {0, 0} and stops.
void SecondCounters::tick() {
    bool any = false;
    for (qint64& value : values_) {
        if (value > 0)
            --value;
        any = any || value > 0;
    }
    if (!any && run_ == Run::untilAllZero)
        timer_->stop();
    // Called after the stop, so a callback that asks isRunning() on the last tick gets false.
    if (onTick_)
        onTick_();
}

VerifyCountdown::VerifyCountdown(std::function<void()> onTick)
    : counters_(2, SecondCounters::Run::untilAllZero, std::move(onTick)) {}

// Counter 0 holds the given lifetime and counter 1 the wait before a resend. The shared timer runs
// until the longer of them ends.
void VerifyCountdown::start(qint64 lifetimeSeconds) {
    counters_.set({{0, lifetimeSeconds}, {1, kResendSeconds}});
}

// ---- checks -------------------------------------------------------------------------------------

bool isEmailAddress(const QString& text) {
    // Asks for one "@", no white space, and a dot with something on both sides after the "@".
    // "name@host" fails for want of the dot. Surrounding spaces fail too, so callers trim first.
    static const QRegularExpression pattern(QStringLiteral("^[^@\\s]+@[^@\\s]+\\.[^@\\s]+$"));
    return pattern.match(text).hasMatch();
}

bool isNumericAccount(const QString& trimmedAccount) {
    // Without the Unicode option \d means 0 to 9 alone. An empty text is not numeric.
    static const QRegularExpression digits(QStringLiteral("^\\d+$"));
    return digits.match(trimmedAccount).hasMatch();
}

// Reports the first problem only, the address before the password. The address is trimmed for the
// check, but spaces in the password count towards its length.
std::optional<QString> registrationError(const S& s, const QString& email,
                                         const QString& password) {
    if (!isEmailAddress(email.trimmed()))
        return s.accountErrorInvalidEmail();
    if (password.size() < kMinPasswordLength)
        return s.accountErrorPasswordTooShort();
    return std::nullopt;
}

// The length is counted in UTF-16 units after trimming, so an emoji outside the basic plane takes
// two.
bool isValidName(const QString& text, int maxUnits) {
    const QString trimmed = text.trimmed();
    return !trimmed.isEmpty() && trimmed.size() <= maxUnits;
}

// The base is fixed at 10: "010" reads as 10 and "0x10" is refused. A number too large for 64 bits
// clears `ok` and gives none, like any other unreadable text.
std::optional<qint64> parseOriginId(const QString& text) {
    bool ok = false;
    const qint64 value = text.trimmed().toLongLong(&ok, 10);
    if (!ok || value < kMinOriginId)
        return std::nullopt;
    return value;
}

std::optional<QString> emailChangeError(const S& s, const QString& oldCode, const QString& newEmail,
                                        const QString& currentEmail) {
    if (oldCode.trimmed().isEmpty())
        return s.accountEmailChangeOldCodeHint();
    const QString address = newEmail.trimmed();
    if (!isEmailAddress(address))
        return s.accountEmailChangeInvalid();
    // Compared without regard to case, so a change of capitals alone is refused as the same
    // address.
    if (address.toLower() == currentEmail.toLower())
        return s.accountEmailChangeSame();
    return std::nullopt;
}

// ---- profile ------------------------------------------------------------------------------------

QString displayName(const CloudUser& user) {
    if (!user.nickname.isEmpty())
        return user.nickname;
    // Without a nickname the part before the "@" serves as the name, or the whole text when there
    // is no "@". The result can be empty, and avatarInitial() then returns an empty text.
    const qsizetype at = user.email.indexOf(u'@');
    return at < 0 ? user.email : user.email.left(at);
}

QString avatarInitial(const QString& name) {
    const QString trimmed = name.trimmed();
    if (trimmed.isEmpty())
        return {};
    // Taken as a full code point: the first UTF-16 unit of an emoji would be half a pair and not a
    // character.
    const char32_t first = trimmed.toUcs4().constFirst();
    return QString::fromUcs4(&first, 1).toUpper();
}

// ---- devices ------------------------------------------------------------------------------------

std::optional<QDateTime> parseDeviceTime(const QString& text) {
    if (text.isEmpty())
        return std::nullopt;
    // The form with milliseconds is tried first, then the plain ISO form. A text without a zone is
    // read as local time.
    QDateTime time = QDateTime::fromString(text, Qt::ISODateWithMs);
    if (!time.isValid())
        time = QDateTime::fromString(text, Qt::ISODate);
    if (!time.isValid())
        return std::nullopt;
    // Changes the zone used for display, not the instant, so comparisons in milliseconds are
    // unaffected.
    return time.toLocalTime();
}

// Puts this device first and the others by last contact, newest first. Missing or unreadable times
// count as 0, the start of 1970, and so sink to the end.
QList<CloudDevice> sortedDevices(const QList<CloudDevice>& devices, const QString& selfDeviceId) {
    QList<CloudDevice> out = devices;
    const auto seen = [](const CloudDevice& d) {
        const auto time = parseDeviceTime(d.lastSeenAt);
        return time ? time->toMSecsSinceEpoch() : qint64(0);
    };
    std::stable_sort(out.begin(), out.end(), [&](const CloudDevice& a, const CloudDevice& b) {
        const bool aSelf = a.deviceId == selfDeviceId;
        const bool bSelf = b.deviceId == selfDeviceId;
        if (aSelf != bSelf)
            return aSelf;
        // The strict comparison makes equal times equivalent, and the stable sort then keeps them
        // in their incoming order.
        return seen(a) > seen(b);
    });
    return out;
}

// A missing platform and an unknown one both give the dash. deviceRowSubtitle() tests for exactly
// this sign, so the two must change together.
QString devicePlatformLabel(const S& s, const std::optional<QString>& platform) {
    if (!platform)
        return QStringLiteral("—");
    struct Row {
        const char* key;
        QString (S::*text)() const;
    };
    static const Row table[] = {
        {"windows", &S::accountDevicePlatformWindows},
        {"macos", &S::accountDevicePlatformMacos},
        {"linux", &S::accountDevicePlatformLinux},
        {"android", &S::accountDevicePlatformAndroid},
        {"ios", &S::accountDevicePlatformIos},
        {"web", &S::accountDevicePlatformWeb},
    };
    for (const Row& row : table) {
        if (*platform == QLatin1String(row.key))
            return (s.*row.text)();
    }
    return QStringLiteral("—");
}

QString devicePlatformIcon(const std::optional<QString>& platform) {
    const QString key = platform.value_or(QString());
    if (key == u"windows" || key == u"macos" || key == u"linux")
        return QStringLiteral("monitor");
    if (key == u"android" || key == u"ios")
        return QStringLiteral("smartphone");
    // Covers the web as well as missing and unknown platforms.
    return QStringLiteral("globe");
}

QList<CloudDevice> filterDevices(const S& s, const QList<CloudDevice>& devices,
                                 const QString& query) {
    // An empty or blank query returns the full list. Otherwise the name or the translated platform
    // label must contain the query, regardless of case, and the order is kept.
    const QString q = query.trimmed().toLower();
    if (q.isEmpty())
        return devices;
    QList<CloudDevice> out;
    for (const CloudDevice& d : devices) {
        if (d.name.toLower().contains(q) ||
            devicePlatformLabel(s, d.platform).toLower().contains(q))
            out.append(d);
    }
    return out;
}

AccountDevice toAccountDevice(const CloudDevice& device, const QString& selfDeviceId) {
    // Filled by position, so the order must follow the fields of AccountDevice. A missing platform
    // becomes an empty text.
    return {device.deviceId, device.name, device.platform.value_or(QString()),
            device.deviceId == selfDeviceId, device.isOnline};
}

// Both the device and the list are converted with an empty own id, so the same device is marked
// alike in each.
QString cloudDeviceLabel(const CloudDevice& device, const QList<CloudDevice>& all) {
    QList<AccountDevice> list;
    for (const CloudDevice& d : all)
        list.append(toAccountDevice(d, {}));
    return deviceLabel(toAccountDevice(device, {}), list);
}

int onlineDeviceCount(const QList<CloudDevice>& devices) {
    return int(std::count_if(devices.begin(), devices.end(),
                             [](const CloudDevice& d) { return d.isOnline; }));
}

bool isChineseLocale(const QString& localeCode) {
    // A prefix test, so "zh", "zh_CN" and "zh-Hant" all count.
    return localeCode.startsWith(QLatin1String("zh"));
}

// Picks the largest unit that fits and drops the remainder: 90 minutes is past the limit of 60,
// and 90 / 60 gives "1 h ago". A text that cannot be read is returned unchanged.
QString relativeDeviceTime(const QString& text, const QDateTime& now, bool chinese) {
    const auto time = parseDeviceTime(text);
    if (!time)
        return text;
    const qint64 elapsedUs = (now.toMSecsSinceEpoch() - time->toMSecsSinceEpoch()) * 1000;
    const auto say = [chinese](qint64 n, const char* en, const char* zh) {
        return QString::number(n) + QString::fromUtf8(chinese ? zh : en);
    };
    const qint64 minutes = elapsedUs / 60'000'000;
    // Also catches times ahead of `now`, as when two clocks differ, because their elapsed time is
    // negative.
    if (minutes < 1)
        return chinese ? QStringLiteral("刚刚") : QStringLiteral("just now");
    if (minutes < 60)
        return say(minutes, " min ago", " 分钟前");
    const qint64 hours = elapsedUs / 3'600'000'000;
    if (hours < 24)
        return say(hours, " h ago", " 小时前");
    const qint64 days = elapsedUs / 86'400'000'000;
    if (days < 30)
        return say(days, " d ago", " 天前");
    const qint64 months = days / 30;
    if (months < 12)
        return say(months, " mo ago", " 个月前");
    // Months are counted as 30 days, so 360 days already make 12 months and reach this line, where
    // 360 / 365 is 0. The minimum of 1 turns that into one year.
    return say(std::max<qint64>(1, days / 365), " y ago", " 年前");
}

QString absoluteDeviceTime(const QString& text) {
    if (text.isEmpty())
        return QStringLiteral("—");
    const auto time = parseDeviceTime(text);
    if (!time)
        return text;
    return time->toString(QStringLiteral("yyyy-MM-dd HH:mm"));
}

QString absoluteWithRelative(const QString& text, const QDateTime& now, bool chinese) {
    // Tested here because relativeDeviceTime() returns an empty text as it is, which would leave
    // empty brackets after the dash.
    if (text.isEmpty())
        return QStringLiteral("—");
    return absoluteDeviceTime(text) + QStringLiteral(" (") +
           relativeDeviceTime(text, now, chinese) + u')';
}

QString deviceRowSubtitle(const S& s, const CloudDevice& device, const QDateTime& now,
                          bool chinese) {
    const QString label = devicePlatformLabel(s, device.platform);
    const QString when = relativeDeviceTime(device.lastSeenAt, now, chinese);
    // Without a known platform the time stands alone, with no dash and separator before it.
    return label == u"—" ? when : label + QStringLiteral(" · ") + when;
}

// ---- settings sync ------------------------------------------------------------------------------

QString syncStatusText(const S& s, CloudSyncStatus status, const std::optional<QString>& lastError,
                       const std::optional<QDateTime>& lastSyncedAt, const QDateTime& now,
                       bool chinese) {
    // Synced is the one status that leaves the switch for the code below. A new status needs its
    // own case, or it would be worded as synced.
    switch (status) {
        case CloudSyncStatus::disabled:
            return s.cloudSyncStatusDisabled();
        case CloudSyncStatus::connecting:
            return s.cloudSyncStatusConnecting();
        case CloudSyncStatus::syncing:
            return s.cloudSyncStatusSyncing();
        case CloudSyncStatus::error:
            return s.cloudSyncStatusError(lastError.value_or(QString()));
        case CloudSyncStatus::synced:
            break;
    }
    QString text = s.cloudSyncStatusSynced();
    // The time is written as ISO text because relativeDeviceTime() takes text and parses it again.
    // A UTC time carries its "Z" along, and a local one is read back as local, so the instant
    // survives the round trip.
    if (lastSyncedAt)
        text += QStringLiteral(" · ") +
                relativeDeviceTime(lastSyncedAt->toString(Qt::ISODateWithMs), now, chinese);
    return text;
}

}  // namespace velmora
