// Every message survives encode and decode with every field set, and a few messages with
// nested records and options decode from bytes written out by hand.
#include "bindings/message_codes.h"
#include "bindings/message_list.h"
#include "support/filled_message.h"

#include <gtest/gtest.h>

#include <cstring>

namespace velmora::bindings {
namespace {

using test::filled;

// Compares each field with a value-initialised one of the same type, so a field that filled left
// at its default fails here by name. Without this check a codec that skipped such a field could
// still pass, because the decoded default would equal the original.
template <class R>
void expectEveryFieldSet(const R& value) {
    forEachField<R>([&](const auto& desc) {
        using Storage = std::decay_t<decltype(value.*(desc.member))>;
        EXPECT_FALSE(value.*(desc.member) == Storage{}) << R::kTypeName << "." << desc.name;
    });
}

// Encodes a filled value, decodes it, then compares the value, its hash and a second encoding with
// the first. T needs fields(), kTypeName, equality and qHash.
template <Record T>
void expectRoundTrip() {
    int seed = 0;
    const T value = filled<T>(seed);
    expectEveryFieldSet(value);
    const QByteArray bytes = toBytes(value);
    const T back = fromBytes<T>(bytes);
    EXPECT_EQ(back, value) << T::kTypeName;
    EXPECT_EQ(qHash(back), qHash(value)) << T::kTypeName;
    // Comparing bytes as well catches a difference that operator== would not look at.
    EXPECT_EQ(toBytes(back), bytes) << T::kTypeName;
    // The parser splits the >> in two: the first > closes the template argument list and the
    // second compares with 0. The block is therefore compiled only for types with at least one
    // field; two values of a type with none could not differ.
    if constexpr (std::tuple_size_v < decltype(T::fields()) >> 0) {
        // A different value (not every type can differ: a lone bool fills alike) hashes apart.
        const T other = filled<T>(seed);
        if (other != value) {
            EXPECT_NE(qHash(other), qHash(value)) << T::kTypeName;
        }
    }
}

TEST(RoundTrip, EveryEngineToClientMessage) {
    int count = 0;
#define VELM_ROUND_TRIP(Name) \
    expectRoundTrip<Name>();  \
    ++count;
    // The list macro applies VELM_ROUND_TRIP to each name it holds. The count below pins the
    // length of that list, so adding or dropping a message means changing the number too, and a
    // list that expanded to nothing could not pass.
    VELM_ENGINE_TO_CLIENT_MESSAGES(VELM_ROUND_TRIP)
#undef VELM_ROUND_TRIP
    EXPECT_EQ(count, 58);
}

// The engine stand-in decodes what the client sends, so these must survive too.
TEST(RoundTrip, EveryClientToEngineMessage) {
    int count = 0;
    // Messages without fields must encode to no bytes at all, not even a marker. They are counted
    // apart: of the 77 messages 24 are empty, which leaves 53 that carry data.
    int withoutFields = 0;
#define VELM_ROUND_TRIP(Name, snake)                                  \
    expectRoundTrip<Name>();                                          \
    ++count;                                                          \
    if constexpr (std::tuple_size_v<decltype(Name::fields())> == 0) { \
        EXPECT_TRUE(toBytes(Name{}).isEmpty());                       \
        ++withoutFields;                                              \
    }
    VELM_CLIENT_TO_ENGINE_MESSAGES(VELM_ROUND_TRIP)
#undef VELM_ROUND_TRIP
    EXPECT_EQ(count, 77);
    EXPECT_EQ(withoutFields, 24);
}

TEST(RoundTrip, EveryRecordNamesItself) {
    int count = 0;
#define VELM_NAME(Name)                                 \
    EXPECT_EQ(Name::toString(), QStringLiteral(#Name)); \
    EXPECT_EQ(Name::kDirection, Direction::Record);     \
    ++count;
    // #Name turns the identifier in the list into a string, so a record whose toString was copied
    // from another type fails here.
    VELM_RECORD_TYPES(VELM_NAME)
#undef VELM_NAME
    EXPECT_EQ(count, 26);
}

// The FFmpeg family is a wire twin of the yt-dlp one.
template <class A, class B>
void expectTwins() {
    int seed = 0;
    const A a = filled<A>(seed);
    const QByteArray bytes = toBytes(a);
    // The bytes of an A are read as a B and written again. Equal bytes show that B takes the same
    // values in the same order, since a message holds no type or field names that would tell the
    // two apart.
    EXPECT_EQ(toBytes(fromBytes<B>(bytes)), bytes) << A::kTypeName;
    EXPECT_EQ(std::tuple_size_v<decltype(A::fields())>, std::tuple_size_v<decltype(B::fields())>);
}

TEST(RoundTrip, ComponentFamiliesAreTwins) {
    using Y = ToolMessages<ExternalTool::ytdlp>;
    using F = ToolMessages<ExternalTool::ffmpeg>;
    expectTwins<Y::RequestStatus, F::RequestStatus>();
    expectTwins<Y::StatusReport, F::StatusReport>();
    expectTwins<Y::RequestVersions, F::RequestVersions>();
    expectTwins<Y::VersionList, F::VersionList>();
    expectTwins<Y::Install, F::Install>();
    expectTwins<Y::InstallProgress, F::InstallProgress>();
    expectTwins<Y::InstallResult, F::InstallResult>();
    expectTwins<Y::Uninstall, F::Uninstall>();
    // These last two pairs are not part of ToolMessages but must share a layout in the same way.
    expectTwins<TrackerSubscriptionResult, Ed2kServerSubscriptionResult>();
    expectTwins<NmhRepairResult, NativeListenerRestartResult>();
}

// Little-endian helpers for the hand-written vectors below.
QByteArray text(const char* s) {
    // The prefix counts UTF-8 bytes, not characters, and there is no terminator: text("t1") is 02,
    // seven zero bytes, then 74 31, ten bytes in all.
    const QByteArray utf8(s);
    QByteArray out(8, 0);
    for (int i = 0; i < 8; ++i)
        out[i] = static_cast<char>((quint64(utf8.size()) >> (8 * i)) & 0xff);
    return out + utf8;
}
QByteArray u64(quint64 v) {
    QByteArray out(8, 0);
    for (int i = 0; i < 8; ++i)
        out[i] = static_cast<char>((v >> (8 * i)) & 0xff);
    return out;
}
QByteArray i32(qint32 v) {
    // The low four bytes come first, so left(4) keeps the whole value: 7420 is 0x1CFC and gives FC
    // 1C 00 00.
    return u64(static_cast<quint32>(v)).left(4);
}
QByteArray i64(qint64 v) {
    // Negative numbers travel as two's complement: -2 becomes FE followed by seven FF bytes.
    return u64(static_cast<quint64>(v));
}
QByteArray f64(double v) {
    quint64 bits;
    // Copies the bit pattern; a cast would convert the number and turn 1.5 into 1. Here 1.5 gives
    // six zero bytes, then F8 3F.
    std::memcpy(&bits, &v, 8);
    return u64(bits);
}
QByteArray flag(bool v) {
    return QByteArray(1, v ? 1 : 0);
}

TEST(HandVectors, AllTasks) {
    // Values stand in the order in which the record declares its fields. Nothing in the bytes
    // names them, so moving a field in TaskInfo means moving it here as well.
    QByteArray task;
    task += text("t1") + text("https://h/f.iso") + text("f.iso") + text("/dl");
    task += i32(1) + i64(1024) + i64(4096) + text("") + text("1700000000");
    task += text("") + text("main") + text("") + flag(false) + flag(true) + text("");
    task += i32(8) + i32(2) + i64(0) + i64(0) + i32(1) + text("seeding");
    task += i64(60) + i64(-2) + i64(-1) + i64(-2) + i64(30) + i64(0);
    task += text("https://ref") + text("g1") + text("") + text("https://orig") + text("direct");
    task += i64(307);
    // A list is a 64-bit count followed by its elements, with no separator between them.
    const QByteArray bytes = u64(2) + task + task;

    const AllTasks all = fromBytes<AllTasks>(bytes);
    ASSERT_EQ(all.tasks.size(), 2);
    // The second copy is the one examined: it reads correctly only if the first was consumed to
    // its exact last byte.
    const TaskInfo& t = all.tasks[1];
    EXPECT_EQ(t.id, "t1");
    EXPECT_EQ(t.url, "https://h/f.iso");
    EXPECT_EQ(t.status, 1);
    EXPECT_EQ(t.downloadedBytes, 1024);
    EXPECT_EQ(t.totalBytes, 4096);
    EXPECT_EQ(t.createdAt, "1700000000");
    EXPECT_EQ(t.queueId, "main");
    EXPECT_FALSE(t.ignoreTlsErrors);
    EXPECT_TRUE(t.fileMissing);
    EXPECT_EQ(t.configuredSegments, 8);
    EXPECT_EQ(t.queueOrder, 2);
    EXPECT_EQ(wireSeedingStatus(t.seedingStatus), WireSeedingStatus::seeding);
    EXPECT_EQ(t.seedingTimeSecs, 60);
    EXPECT_EQ(t.seedRatioLimitMilli, -2);
    EXPECT_EQ(t.seedPostRatioLimitMilli, -1);
    EXPECT_EQ(t.seedInactiveTimeLimitMinutes, 30);
    EXPECT_EQ(t.groupId, "g1");
    EXPECT_EQ(t.originUrl, "https://orig");
    EXPECT_EQ(t.autoRoute, "direct");
    EXPECT_EQ(t.recordedSecs, 307);
    EXPECT_EQ(toBytes(all), bytes);
    EXPECT_TRUE(fromBytes<AllTasks>(u64(0)).tasks.isEmpty());
}

TEST(HandVectors, PluginListWithNestedSettings) {
    // Takes a raw byte because flag() can write only 0 or 1, and the last check needs a 2 in the
    // place of a bool.
    auto pluginBytes = [](char requiredByte) {
        QByteArray option = text("fast") + text("Fast");
        QByteArray field = text("mode") + text("Mode") + text("") + text("string") + text("select");
        field += u64(1) + option + text("fast") + QByteArray(1, requiredByte);
        // Each bound is a number followed by a flag. The number is present even when its flag is
        // false, so -2.0 must still arrive in max.
        field += f64(1.5) + flag(true) + f64(-2.0) + flag(false) + text("^f") + text("") + text("");
        QByteArray plugin = text("p.one") + text("One") + text("1.0") + text("d") + text("");
        plugin += flag(false) + flag(true) + text("CircuitBreaker");
        plugin += u64(1) + field;
        plugin += u64(1) + text("mode") + text("fast");
        plugin += u64(2) + text("net") + text("fs");
        return u64(1) + plugin;
    };
    const QByteArray bytes = pluginBytes(1);

    const PluginList list = fromBytes<PluginList>(bytes);
    ASSERT_EQ(list.plugins.size(), 1);
    const PluginInfoSignal& p = list.plugins[0];
    EXPECT_EQ(p.identity, "p.one");
    EXPECT_TRUE(p.devMode);
    EXPECT_EQ(pluginDisabledReason(p.disabledReason), PluginDisabledReason::circuitBreaker);
    ASSERT_EQ(p.settingFields.size(), 1);
    const SettingFieldSignal& f = p.settingFields[0];
    EXPECT_EQ(settingControl(f.control), SettingControl::select);
    EXPECT_EQ(f.options, (QList<SettingOptionSignal>{{"fast", "Fast"}}));
    EXPECT_TRUE(f.required);
    EXPECT_DOUBLE_EQ(f.min, 1.5);
    EXPECT_TRUE(f.hasMin);
    EXPECT_DOUBLE_EQ(f.max, -2.0);
    EXPECT_EQ(f.pattern, "^f");
    EXPECT_EQ(p.settingValues, (QList<ConfigEntry>{{"mode", "fast"}}));
    EXPECT_EQ(p.permissions, (QStringList{"net", "fs"}));
    EXPECT_EQ(toBytes(list), bytes);

    // A bad flag deep inside fails the whole message.
    EXPECT_THROW(fromBytes<PluginList>(pluginBytes(2)), CodecError);
}

TEST(HandVectors, LinkEventWithAndWithoutPeer) {
    // The twelve values before the optional peer, the same for both events below.
    QByteArray head = text("discovered") + text("") + text("") + text("") + i64(0);
    head += text("") + text("") + text("") + text("") + text("") + text("") + text("");
    const QByteArray peer = text("") + text("Desk") + text("linux") + text("10.0.0.5") + i32(7420) +
                            text("") + text("");
    const QByteArray device = text("fp1") + text("Phone") + text("ios") + flag(true) + i64(9);

    // An optional record is one flag byte, followed by the record only when the flag is 1.
    const LinkEvent withPeer = fromBytes<LinkEvent>(head + flag(true) + peer + u64(1) + device);
    ASSERT_TRUE(withPeer.discovered.has_value());
    EXPECT_EQ(withPeer.discovered->host, "10.0.0.5");
    EXPECT_EQ(withPeer.discovered->port, 7420);
    EXPECT_EQ(discoveredPeerKey(*withPeer.discovered), "10.0.0.5:7420");
    ASSERT_EQ(withPeer.devices.size(), 1);
    EXPECT_TRUE(withPeer.devices[0].isOnline);
    EXPECT_EQ(withPeer.devices[0].number5, 9);

    // With the flag at 0 the device count follows at once; a decoder that still expected a peer
    // would run out of bytes.
    const LinkEvent without = fromBytes<LinkEvent>(head + flag(false) + u64(0));
    EXPECT_FALSE(without.discovered.has_value());
    EXPECT_NE(without, withPeer);
    EXPECT_EQ(toBytes(without), head + flag(false) + u64(0));
}

}  // namespace
}  // namespace velmora::bindings
