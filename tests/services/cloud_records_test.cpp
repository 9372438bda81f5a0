/*
 * Checks how JSON from the cloud service becomes typed records, and how strict that reading is. A
 * test parses literal JSON, hands it to a record's fromJson and then compares fields or expects
 * CloudFormatError. Absent optional keys take defaults, whereas a missing required key or a value
 * of the wrong type throws. Unknown status texts are the lenient exception and fall back to a
 * normal value. Users are also written back with toJson to show that nothing is lost on the way.
 */
#include "services/cloud/cloud_records.h"

#include <gtest/gtest.h>

namespace velmora {
namespace {

Json parse(const char* text) {
    return Json::parse(text);
}

TEST(CloudRecords, UserStatusOnlyExactLowerCaseTexts) {
    // status holds raw JSON, quotes included, so that a bare null can stand in the same table as
    // the strings. "Disabled" with a capital counts as an unknown text and therefore gives active.
    struct Case {
        const char* status;
        CloudUserStatus expected;
    } cases[] = {{"\"disabled\"", CloudUserStatus::disabled},
                 {"\"pending\"", CloudUserStatus::pending},
                 {"\"Disabled\"", CloudUserStatus::active},
                 {"\"other\"", CloudUserStatus::active},
                 {"null", CloudUserStatus::active}};
    for (const Case& c : cases) {
        const auto json =
            parse((std::string(R"({"id":"u","email":"e","status":)") + c.status + "}").c_str());
        EXPECT_EQ(CloudUser::fromJson(json).status, c.expected) << c.status;
    }
}

TEST(CloudRecords, UserDefaultsAndToJsonKeyOrderRoundTrip) {
    // The keys come in a different order and with an unknown one. The dump is compared as text, so
    // it fixes the output order, shows that "extra" is dropped, and shows that absent lastLoginAt
    // and originId are written as null.
    const CloudUser user = CloudUser::fromJson(parse(R"({"email":"a@b","id":"u1","extra":1})"));
    EXPECT_EQ(user.nickname, QString());
    EXPECT_EQ(user.createdAt, QString());
    EXPECT_EQ(user.toJson().dump(),
              R"({"id":"u1","email":"a@b","nickname":"","status":"active","createdAt":"",)"
              R"("lastLoginAt":null,"originId":null,"originIdChanged":false})");
    EXPECT_EQ(CloudUser::fromJson(user.toJson()), user);

    const CloudUser full = CloudUser::fromJson(
        parse(R"({"id":"u2","email":"x","nickname":"n","status":"pending","createdAt":"c",)"
              R"("lastLoginAt":"l","originId":123456.0,"originIdChanged":true})"));
    // A whole number written as 123456.0 is accepted for an integer field.
    EXPECT_EQ(full.originId, 123456);
    EXPECT_EQ(CloudUser::fromJson(full.toJson()), full);
}

TEST(CloudRecords, WrongTypesAndMissingRequiredKeysAreFormatErrors) {
    // Each text breaks one rule: a string where originId needs a number, a number as nickname, a
    // string as a flag, no email, and a numeric id. Numbers and strings are not converted into
    // each other.
    const char* bad[] = {
        R"({"id":"u","email":"e","originId":"123"})",
        R"({"id":"u","email":"e","nickname":5})",
        R"({"id":"u","email":"e","originIdChanged":"yes"})",
        R"({"id":"u"})",
        R"({"id":7,"email":"e"})",
    };
    for (const char* text : bad)
        EXPECT_THROW(CloudUser::fromJson(parse(text)), CloudFormatError) << text;
}

TEST(CloudRecords, DeviceDefaults) {
    // Only id and deviceId are given here, so both are enough for a valid device. An absent
    // platform stays unset. The number 1 is not taken for true and throws.
    const CloudDevice device = CloudDevice::fromJson(parse(R"({"id":"r1","deviceId":"d1"})"));
    EXPECT_FALSE(device.isOnline);
    EXPECT_FALSE(device.isCurrent);
    EXPECT_EQ(device.name, QString());
    EXPECT_FALSE(device.platform.has_value());
    EXPECT_THROW(CloudDevice::fromJson(parse(R"({"id":"r1","deviceId":"d1","isOnline":1})")),
                 CloudFormatError);
}

TEST(CloudRecords, AuthResponseNeedsDeviceAndNumericExpiry) {
    // These are fragments without outer braces, joined below into whole replies that differ in
    // just the part under test.
    const char* user = R"("user":{"id":"u","email":"e"})";
    const char* device = R"("device":{"id":"r","deviceId":"d"})";
    const std::string ok = std::string(R"({"accessToken":"a","refreshToken":"r",)") + user + "," +
                           device + R"(,"expiresIn":3600})";
    const AuthResponse auth = AuthResponse::fromJson(Json::parse(ok));
    EXPECT_EQ(auth.accessToken, "a");
    EXPECT_EQ(auth.user.id, "u");

    const std::string noDevice =
        std::string(R"({"accessToken":"a","refreshToken":"r",)") + user + "}";
    EXPECT_THROW(AuthResponse::fromJson(Json::parse(noDevice)), CloudFormatError);
    // The device is present this time, so only the text in expiresIn can cause the error.
    const std::string badExpiry = std::string(R"({"accessToken":"a","refreshToken":"r",)") + user +
                                  "," + device + R"(,"expiresIn":"1h"})";
    EXPECT_THROW(AuthResponse::fromJson(Json::parse(badExpiry)), CloudFormatError);
}

TEST(CloudRecords, ExceptionText) {
    const CloudApiException error(QStringLiteral("conflict"), QStringLiteral("taken"), 409);
    EXPECT_EQ(error.toString(), "CloudApiException(409 conflict: taken)");
}

TEST(CloudRecords, SyncPullReadsItemsAndRejectsBadTypes) {
    const SyncPullResult pull = SyncPullResult::fromJson(parse(
        R"({"revision":7.9,"items":[{"key":"a.b","value":{"x":[1]},"version":3,"updatedAt":"t"},)"
        R"({"key":"c.d","deleted":true,"deviceId":"dv","deviceName":"Box"}]})"));
    // Fractions are cut off, not rounded: 7.9 becomes 7.
    EXPECT_EQ(pull.revision, 7);
    EXPECT_FALSE(pull.resync);
    ASSERT_EQ(pull.items.size(), 2);
    EXPECT_EQ(pull.items[0].value.dump(), R"({"x":[1]})");
    // A deleted item may come without value, version or updatedAt; key is what identifies it.
    EXPECT_TRUE(pull.items[1].deleted);
    EXPECT_EQ(pull.items[1].deviceName, QStringLiteral("Box"));
    // In order: an item without key, a version as text, a numeric updatedAt, an item that is no
    // object, and items that is no array. One bad item fails the whole pull.
    const char* bad[] = {R"({"items":[{"value":1}]})", R"({"items":[{"key":"k","version":"3"}]})",
                         R"({"items":[{"key":"k","updatedAt":5}]})", R"({"items":[3]})",
                         R"({"items":{}})"};
    for (const char* text : bad)
        EXPECT_THROW(SyncPullResult::fromJson(parse(text)), CloudFormatError) << text;
}

TEST(CloudRecords, RemoteTaskReadsAndUnknownStatusIsPending) {
    const RemoteTask task = RemoteTask::fromJson(
        parse(R"({"id":"t1","status":"downloading","totalBytes":10.7,"progress":0.5})"));
    EXPECT_EQ(task.status, RemoteTaskStatus::downloading);
    // Byte counts are integers, so 10.7 is cut to 10, while progress keeps its fraction.
    EXPECT_EQ(task.totalBytes, 10);
    EXPECT_DOUBLE_EQ(task.progress, 0.5);
    EXPECT_FALSE(task.saveDir.has_value());
    // A status this client does not know still yields a usable task, unlike a wrong type or a
    // missing id below.
    EXPECT_EQ(RemoteTask::fromJson(parse(R"({"id":"t","status":"weird"})")).status,
              RemoteTaskStatus::pending);
    EXPECT_THROW(RemoteTask::fromJson(parse(R"({"id":"t","speed":"fast"})")), CloudFormatError);
    EXPECT_THROW(RemoteTask::fromJson(parse(R"({"url":"u"})")), CloudFormatError);
    EXPECT_TRUE(isTerminal(RemoteTaskStatus::canceled));
    EXPECT_FALSE(isTerminal(RemoteTaskStatus::paused));
}

TEST(CloudRecords, HugeNumbersAreHeldNotUndefined) {
    // 1e300 lies far outside the qint64 range, and a plain cast of such a double is undefined
    // behaviour in C++. The reader has to clamp it to the largest value instead.
    const auto user = CloudUser::fromJson(parse(R"({"id":"u","email":"e","originId":1e300})"));
    EXPECT_EQ(user.originId, std::numeric_limits<qint64>::max());
}

}  // namespace
}  // namespace velmora
