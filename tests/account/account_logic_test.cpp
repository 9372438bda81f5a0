// The account screens' decisions without a window: error texts, countdowns, checks, device
// order, labels, search and time texts.
#include "widgets/account/account_logic.h"

#include "support/fake_clock.h"
#include "support/main_window_fixture.h"
#include "widgets/account/account_parts.h"

#include <gtest/gtest.h>

namespace velmora {
namespace {

using test::englishTexts;

// A known code decides the text whatever the server's message says. The message is used for
// validation_error and for unknown codes, and an empty one falls back to a fixed text. The status
// is 400 in each row, so the code alone makes the difference.
TEST(CloudErrorText, TableOfCodes) {
    const S s = englishTexts();
    const struct {
        const char* code;
        const char* message;
        QString expected;
    } cases[] = {
        {"invalid_credentials", "server says", s.accountErrorInvalidCredentials()},
        {"invalid_code", "", s.accountErrorInvalidCode()},
        {"rate_limited", "x", s.accountErrorRateLimited()},
        {"email_taken", "x", s.accountErrorEmailTaken()},
        {"account_disabled", "x", s.accountErrorAccountDisabled()},
        {"registration_closed", "x", s.accountErrorRegistrationClosed()},
        {"registration_incomplete", "x", s.accountErrorRegistrationIncomplete()},
        {"device_limit", "x", s.accountErrorDeviceLimit()},
        {"origin_id_taken", "x", s.accountOriginIdErrorTaken()},
        {"origin_id_already_changed", "x", s.accountOriginIdErrorAlreadyChanged()},
        {"origin_id_change_not_allowed", "x", s.accountOriginIdErrorNotAllowed()},
        {"validation_error", "", s.accountErrorValidation()},
        {"validation_error", "nickname too long", "nickname too long"},
        {"network_error", "connection refused", s.accountErrorNetwork()},
        {"teapot", "", s.accountErrorUnknown()},
        {"teapot", "<b>short and stout</b>", "<b>short and stout</b>"},
        // The table is case-sensitive.
        {"Invalid_Code", "", s.accountErrorUnknown()},
    };
    for (const auto& c : cases) {
        const CloudApiException e(c.code, QString::fromUtf8(c.message), 400);
        EXPECT_EQ(cloudErrorText(s, e), c.expected) << c.code << " / " << c.message;
    }
    // Any other failure shows its own text.
    const auto other = std::make_exception_ptr(CloudFormatError("no \"user\""));
    EXPECT_TRUE(cloudFailureText(s, other).contains("user"));
    // An API failure that arrives as an exception pointer goes through the same table, so its
    // message "slow" is not shown.
    EXPECT_EQ(cloudFailureText(
                  s, std::make_exception_ptr(CloudApiException("rate_limited", "slow", 429))),
              s.accountErrorRateLimited());
}

// Two counts run on one clock: the lifetime passed to start and a resend wait of 60 seconds. The
// checks sit one second before and exactly at each end, where an off-by-one would show.
TEST(VerifyCountdown, LifetimeAndResendTickOnTheClock) {
    // Declared before the countdown, so the clock is still there when the countdown is destroyed.
    test::FakeClock clock;
    int ticks = 0;
    VerifyCountdown countdown([&] { ++ticks; });
    EXPECT_FALSE(countdown.isRunning());
    countdown.start(30);
    EXPECT_EQ(countdown.expiresIn(), 30);
    EXPECT_EQ(countdown.resendIn(), 60);
    clock.advance(29'000);
    EXPECT_EQ(countdown.expiresIn(), 1);
    clock.advance(1000);
    EXPECT_EQ(countdown.expiresIn(), 0);
    // The lifetime has ended but the resend wait has 60 - 30 = 30 seconds left, so the countdown
    // must keep going.
    EXPECT_EQ(countdown.resendIn(), 30);
    clock.advance(29'000);
    EXPECT_EQ(countdown.resendIn(), 1);
    EXPECT_TRUE(countdown.isRunning());
    clock.advance(1000);
    EXPECT_EQ(countdown.resendIn(), 0);
    // It stops once both counts are at zero; the tick count taken next proves that no timer is
    // left behind.
    EXPECT_FALSE(countdown.isRunning());
    const int afterSixty = ticks;
    clock.advance(5000);
    EXPECT_EQ(ticks, afterSixty);

    // A long lifetime runs past the resend cool-down; a restart resets both.
    countdown.start(600);
    clock.advance(60'000);
    EXPECT_EQ(countdown.resendIn(), 0);
    EXPECT_EQ(countdown.expiresIn(), 540);
    // Restarted while 540 seconds remain: the new values replace the old ones and are not added to
    // them.
    countdown.start(300);
    EXPECT_EQ(countdown.resendIn(), 60);
    EXPECT_EQ(countdown.expiresIn(), 300);
    clock.advance(300'000);
    EXPECT_FALSE(countdown.isRunning());
}

// Four counters share one timer, and setting some of them leaves the others counting. In this mode
// the timer lives as long as the object, even with all counters at zero.
TEST(SecondCounters, EmailChangeCountersShareOneTimerUntilDestroyed) {
    test::FakeClock clock;
    auto counters = std::make_unique<SecondCounters>(4, SecondCounters::Run::untilDestroyed, [] {});
    counters->set({{0, 0}, {1, 60}});
    clock.advance(10'000);
    // Set 10 seconds after the first pair, so after 50 more counter 1 is at 60 - 60 = 0, counter 3
    // at 60 - 50 = 10 and counter 2 at 300 - 50 = 250.
    counters->set({{2, 300}, {3, 60}});
    EXPECT_EQ(clock.activeTimerCount(), 1);
    clock.advance(50'000);
    EXPECT_EQ(counters->value(1), 0);
    EXPECT_EQ(counters->value(3), 10);
    EXPECT_EQ(counters->value(2), 250);
    // Far past the end of the longest counter, so the timer is kept by the mode and not by time
    // left.
    clock.advance(400'000);
    EXPECT_TRUE(counters->isRunning());  // runs until the dialog goes
    counters.reset();
    EXPECT_EQ(clock.activeTimerCount(), 0);
}

// The resend button needs both an ended wait and no request under way, while the inputs depend on
// the request alone. Counts below zero read like zero.
TEST(CodeVerifyView, TextsAndEnabledStates) {
    const S s = englishTexts();
    const struct {
        qint64 expires, resend;
        bool busy;
        QString expiry, resendLabel;
        bool resendEnabled, inputs;
    } cases[] = {
        {0, 0, false, "", s.accountResendCode(), true, true},
        {120, 5, false, s.accountCodeExpireIn(120), s.accountResendCodeIn(5), false, true},
        {1, 0, true, s.accountCodeExpireIn(1), s.accountResendCode(), false, false},
        {-3, -1, false, "", s.accountResendCode(), true, true},
    };
    for (const auto& c : cases) {
        const CodeVerifyView v = codeVerifyView(s, {"sub", c.expires, c.resend, c.busy, {}});
        EXPECT_EQ(v.expiryText, c.expiry);
        EXPECT_EQ(v.resendLabel, c.resendLabel);
        EXPECT_EQ(v.resendEnabled, c.resendEnabled);
        EXPECT_EQ(v.inputsEnabled, c.inputs);
        EXPECT_EQ(v.spinner, c.busy);
    }
}

// The address is trimmed before it is checked, but blanks in a password count towards its length
// of at least 8. When both are wrong the address is the one reported.
TEST(AccountChecks, RegistrationAddressBeforePassword) {
    const S s = englishTexts();
    const QString bad = s.accountErrorInvalidEmail();
    const QString shortPw = s.accountErrorPasswordTooShort();
    const struct {
        const char* email;
        const char* password;
        std::optional<QString> error;
    } cases[] = {
        {"user@example", "12345678", bad},       // no dot after the at sign
        {"us er@example.com", "12345678", bad},  // a blank inside
        {"a@b@example.com", "12345678", bad},    // two at signs
        {"@example.com", "12345678", bad},
        {"bad", "1234567", bad},  // the address is reported first
        {"  user@example.com  ", "1234567", shortPw},
        {"user@example.com", "   4567", shortPw},  // 7 units with blanks
        {"user@example.com", "   45678", std::nullopt},
        {"user@mail.example.com", "12345678", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(registrationError(s, c.email, c.password), c.error)
            << c.email << " " << c.password;
}

TEST(AccountChecks, NamesOriginIdsAndEmailChange) {
    EXPECT_TRUE(isValidName(QString(32, u'n'), kMaxNicknameLength));
    EXPECT_FALSE(isValidName(QString(33, u'n'), kMaxNicknameLength));
    // 36 characters as typed; the limit applies to the trimmed name, and a name of blanks is empty
    // after trimming and refused.
    EXPECT_TRUE(isValidName("  " + QString(32, u'n') + "  ", kMaxNicknameLength));
    EXPECT_FALSE(isValidName("   ", kMaxNicknameLength));
    EXPECT_TRUE(isValidName(QString(64, u'd'), kMaxDeviceNameLength));
    EXPECT_FALSE(isValidName(QString(65, u'd'), kMaxDeviceNameLength));

    // The lowest id is 10000. Twenty nines do not fit into 64 bits and must give no value, not a
    // wrapped one.
    const struct {
        const char* input;
        std::optional<qint64> value;
    } ids[] = {{"9999", std::nullopt},
               {"10000", 10000},
               {"0010000", 10000},
               {"", std::nullopt},
               {"99999999999999999999", std::nullopt},
               {" 123456 ", 123456}};
    for (const auto& c : ids)
        EXPECT_EQ(parseOriginId(c.input), c.value) << c.input;

    const S s = englishTexts();
    const QString current = "Me@Example.com";
    // A blank old code is reported first, even though the new address is fine.
    EXPECT_EQ(emailChangeError(s, "  ", "new@example.com", current),
              s.accountEmailChangeOldCodeHint());
    EXPECT_EQ(emailChangeError(s, "123", "new@example", current), s.accountEmailChangeInvalid());
    EXPECT_EQ(emailChangeError(s, "123", "n w@example.com", current),
              s.accountEmailChangeInvalid());
    EXPECT_EQ(emailChangeError(s, "123", "a@@example.com", current), s.accountEmailChangeInvalid());
    // Compared with the current address after trimming and without regard to case.
    EXPECT_EQ(emailChangeError(s, "123", " me@EXAMPLE.com ", current), s.accountEmailChangeSame());
    EXPECT_EQ(emailChangeError(s, "123", "other@example.com", current), std::nullopt);
}

// The name is the nickname or, without one, the part of the address before the at sign; an address
// without that sign is used whole.
TEST(AccountProfile, DisplayNameAndInitial) {
    CloudUser user;
    user.email = "zoe.k@example.com";
    EXPECT_EQ(displayName(user), "zoe.k");
    EXPECT_EQ(avatarInitial(displayName(user)), "Z");
    user.email = "no-at-sign";
    EXPECT_EQ(displayName(user), "no-at-sign");
    // A nickname of blanks still counts as set: the initial is empty and not the N of the address.
    user.nickname = "  ";
    EXPECT_EQ(avatarInitial(displayName(user)), "");
    // A character outside the basic plane is kept whole.
    const QString emoji = QString::fromUtf8("\xF0\x9F\xA6\x8A fox");
    // The fox takes two UTF-16 units; cutting after the first would leave half a character.
    EXPECT_EQ(avatarInitial(emoji), QString::fromUtf8("\xF0\x9F\xA6\x8A"));
    EXPECT_EQ(avatarInitial(QString::fromUtf8("éclair")), QString::fromUtf8("É"));
}

// Builds a device whose record id differs from its deviceId, so a mix-up of the two shows. A null
// platform leaves the field unset.
CloudDevice device(const char* deviceId, const char* name, const char* platform,
                   const char* lastSeen) {
    CloudDevice d;
    d.id = QString("rec-") + deviceId;
    d.deviceId = deviceId;
    d.name = name;
    if (platform)
        d.platform = QString(platform);
    d.lastSeenAt = lastSeen;
    return d;
}

// This device leads although it has the oldest date in the list. The others follow newest first,
// with or without milliseconds in the time.
TEST(AccountDevices, OrderThisDeviceFirstThenLastSeen) {
    const QList<CloudDevice> list = {
        device("old", "Old", "linux", "2026-01-01T10:00:00Z"),
        device("never", "Never", "linux", ""),
        device("garbled", "Garbled", "linux", "yesterday"),
        device("self", "Me", "macos", "2020-01-01T00:00:00Z"),
        device("new", "New", "ios", "2026-01-15T09:00:00.000Z"),
    };
    const QList<CloudDevice> sorted = sortedDevices(list, "self");
    QStringList order;
    for (const CloudDevice& d : sorted)
        order << d.deviceId;
    EXPECT_EQ(order.mid(0, 3), QStringList({"self", "new", "old"}));
    // A missing and an unreadable time both sort last; their order between themselves is left
    // open.
    EXPECT_TRUE(order.mid(3).contains("never") && order.mid(3).contains("garbled"));
}

TEST(AccountDevices, PlatformTableAndSearch) {
    const S s = englishTexts();
    const struct {
        std::optional<QString> platform;
        QString label;
        const char* icon;
    } cases[] = {
        {"windows", s.accountDevicePlatformWindows(), "monitor"},
        {"macos", s.accountDevicePlatformMacos(), "monitor"},
        {"linux", s.accountDevicePlatformLinux(), "monitor"},
        {"android", s.accountDevicePlatformAndroid(), "smartphone"},
        {"ios", s.accountDevicePlatformIos(), "smartphone"},
        {"web", s.accountDevicePlatformWeb(), "globe"},
        {"Windows", "—", "globe"},
        {"freebsd", "—", "globe"},
        {std::nullopt, "—", "globe"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(devicePlatformLabel(s, c.platform), c.label);
        EXPECT_EQ(devicePlatformIcon(c.platform), c.icon);
    }
    const QDateTime now = QDateTime(QDate(2026, 1, 15), QTime(10, 0), Qt::UTC);
    CloudDevice odd = device("x", "Box", "freebsd", "2026-01-15T09:30:00Z");
    // An unknown platform is left out of the subtitle together with the separator, where the label
    // alone would be a dash.
    EXPECT_EQ(deviceRowSubtitle(s, odd, now, false), "30 min ago");
    odd.platform = QString("linux");
    EXPECT_EQ(deviceRowSubtitle(s, odd, now, false),
              s.accountDevicePlatformLinux() + " · 30 min ago");

    const QList<CloudDevice> list = {
        device("a1b2c3d4", "", "macos", ""), device("b", "Work Laptop", "windows", ""),
        device("c", "Phone", "ios", ""), device("d", "Studio", "macos", "")};
    const auto ids = [&](const QString& query) {
        QStringList out;
        for (const CloudDevice& d : filterDevices(s, list, query))
            out << d.deviceId;
        return out;
    };
    // An empty query keeps the whole list in its order.
    EXPECT_EQ(ids(""), QStringList({"a1b2c3d4", "b", "c", "d"}));
    EXPECT_EQ(ids("  LAPTOP "), QStringList({"b"}));
    EXPECT_EQ(ids("laptop"), ids("  LAPTOP "));
    const QString macLabel = s.accountDevicePlatformMacos().toLower();
    // The platform's label is searched too, so its first three letters find both Macs, the unnamed
    // one included.
    EXPECT_EQ(ids(macLabel.left(3)), QStringList({"a1b2c3d4", "d"}));
    // The short id shown for an unnamed device is not searched.
    EXPECT_TRUE(ids("a1b2c3").isEmpty());
    EXPECT_EQ(cloudDeviceLabel(list.at(0), list), "a1b2c3");
}

TEST(AccountDevices, RelativeAndAbsoluteTimes) {
    const QDateTime now = QDateTime(QDate(2026, 1, 15), QTime(10, 0), Qt::UTC);
    // Writes the time that many seconds before now; a negative number gives a time in the future.
    const auto ago = [&](qint64 seconds) {
        return now.addSecs(-seconds).toString(Qt::ISODateWithMs);
    };
    const qint64 day = 86400;
    // Values are rounded down at each step: 90 seconds are 1 minute, and 23 h 59 min are 23 hours.
    // Months count 30 days, so 359 days are 11 months, while 360 would be 12 and read as 1 year. A
    // device clock running ahead, the -120 row, reads as "just now".
    const struct {
        qint64 seconds;
        const char* en;
        const char* zh;
    } cases[] = {
        {-120, "just now", "刚刚"},        {59, "just now", "刚刚"},
        {90, "1 min ago", "1 分钟前"},     {23 * 3600 + 59 * 60, "23 h ago", "23 小时前"},
        {29 * day, "29 d ago", "29 天前"}, {359 * day, "11 mo ago", "11 个月前"},
        {360 * day, "1 y ago", "1 年前"},  {365 * day, "1 y ago", "1 年前"},
        {730 * day, "2 y ago", "2 年前"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(relativeDeviceTime(ago(c.seconds), now, false), c.en) << c.seconds;
        EXPECT_EQ(relativeDeviceTime(ago(c.seconds), now, true), QString::fromUtf8(c.zh));
    }
    // An empty time gives an empty relative text but a dash as an absolute one; a text that is not
    // a time is passed through by both.
    EXPECT_EQ(relativeDeviceTime("", now, false), "");
    EXPECT_EQ(relativeDeviceTime("soon", now, false), "soon");
    EXPECT_EQ(absoluteDeviceTime(""), "—");
    EXPECT_EQ(absoluteDeviceTime("soon"), "soon");
    // The expected text keeps the hour of the UTC input, so it holds where no zone shift is
    // applied.
    EXPECT_EQ(absoluteDeviceTime("2026-01-05T07:03:00Z"), "2026-01-05 07:03");
    EXPECT_EQ(absoluteWithRelative("", now, false), "—");
    EXPECT_EQ(absoluteWithRelative("2026-01-15T08:00:00Z", now, false),
              "2026-01-15 08:00 (2 h ago)");
    EXPECT_TRUE(isChineseLocale("zh_CN"));
    EXPECT_FALSE(isChineseLocale("en"));
}

TEST(AccountSync, StatusTexts) {
    const S s = englishTexts();
    const QDateTime now = QDateTime(QDate(2026, 1, 15), QTime(10, 0), Qt::UTC);
    // The time of the last sync is added to the synced text; without one the separator goes as
    // well.
    EXPECT_EQ(syncStatusText(s, CloudSyncStatus::synced, {}, now.addSecs(-300), now, false),
              s.cloudSyncStatusSynced() + " · 5 min ago");
    EXPECT_EQ(syncStatusText(s, CloudSyncStatus::synced, {}, std::nullopt, now, false),
              s.cloudSyncStatusSynced());
    // A missing error must read the same as an empty one.
    EXPECT_EQ(syncStatusText(s, CloudSyncStatus::error, std::nullopt, std::nullopt, now, false),
              s.cloudSyncStatusError(""));
    EXPECT_EQ(syncStatusText(s, CloudSyncStatus::error, QString("boom"), std::nullopt, now, false),
              s.cloudSyncStatusError("boom"));
    EXPECT_EQ(syncStatusText(s, CloudSyncStatus::disabled, {}, {}, now, false),
              s.cloudSyncStatusDisabled());
    EXPECT_EQ(syncStatusText(s, CloudSyncStatus::connecting, {}, {}, now, false),
              s.cloudSyncStatusConnecting());
    EXPECT_EQ(syncStatusText(s, CloudSyncStatus::syncing, {}, {}, now, false),
              s.cloudSyncStatusSyncing());
}

}  // namespace
}  // namespace velmora
