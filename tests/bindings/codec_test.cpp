// The byte encoding: exact bytes of every field type, every failure with its text, and
// untrusted counts that must not drive an allocation.
#include "bindings/messages.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <functional>

// Records the largest single malloc while a test watches, to prove that an untrusted count never
// reserves memory. Qt containers allocate with malloc, so operator new alone would not see them.
namespace {
std::atomic<bool> gWatchAllocations{false};
std::atomic<size_t> gLargestAllocation{0};
}  // namespace

extern "C" void* __libc_malloc(size_t size);
extern "C" __attribute__((visibility("default"))) void* malloc(size_t size) {
    if (gWatchAllocations.load(std::memory_order_relaxed)) {
        size_t seen = gLargestAllocation.load(std::memory_order_relaxed);
        while (size > seen && !gLargestAllocation.compare_exchange_weak(seen, size)) {
        }
    }
    return __libc_malloc(size);
}

namespace velmora::bindings {
namespace {

QByteArray hex(const char* text) {
    return QByteArray::fromHex(QByteArray(text));
}

QByteArray encode(const std::function<void(MessageSerializer&)>& write) {
    MessageSerializer s;
    write(s);
    return s.bytes();
}

struct BytesCase {
    const char* what;
    std::function<void(MessageSerializer&)> write;
    const char* expectedHex;
};

TEST(Codec, ExactBytesPerFieldType) {
    const BytesCase cases[] = {
        {"bool true", [](auto& s) { s.serializeBool(true); }, "01"},
        {"bool false", [](auto& s) { s.serializeBool(false); }, "00"},
        {"int32 max", [](auto& s) { s.serializeInt32(2147483647); }, "ffffff7f"},
        {"int32 -1", [](auto& s) { s.serializeInt32(-1); }, "ffffffff"},
        {"int32 min", [](auto& s) { s.serializeInt32(-2147483648LL); }, "00000080"},
        {"int64 -2", [](auto& s) { s.serializeInt64(-2); }, "feffffffffffffff"},
        {"int64 2^40+1", [](auto& s) { s.serializeInt64((1LL << 40) + 1); }, "0100000000010000"},
        {"float64 1.5", [](auto& s) { s.serializeFloat64(1.5); }, "000000000000f83f"},
        {"uint64 max", [](auto& s) { s.serializeUint64(~0ULL); }, "ffffffffffffffff"},
        {"length 5", [](auto& s) { s.serializeLength(5); }, "0500000000000000"},
        {"empty text", [](auto& s) { s.serializeString(QString()); }, "0000000000000000"},
        {"text as UTF-8", [](auto& s) { s.serializeString(QString::fromUtf8("a\xc3\xa9")); },
         "0300000000000000"
         "61c3a9"},
        {"bytes", [](auto& s) { s.serializeUint8List(hex("0102ff")); },
         "0300000000000000"
         "0102ff"},
        {"empty bytes", [](auto& s) { s.serializeUint8List({}); }, "0000000000000000"},
        {"bytes items 255 and -1",
         [](auto& s) {
             TraitHelpers::serializeVectorU8(s, {255, -1, -256});
         },
         "0300000000000000"
         "ffff00"},
        {"list of int32",
         [](auto& s) {
             TraitHelpers::serializeVectorI32(s, {1, -1});
         },
         "0200000000000000"
         "01000000"
         "ffffffff"},
        {"empty list of text", [](auto& s) { TraitHelpers::serializeVectorStr(s, {}); },
         "0000000000000000"},
        {"list of text",
         [](auto& s) {
             TraitHelpers::serializeVectorStr(s, {"x", ""});
         },
         "0200000000000000"
         "0100000000000000"
         "78"
         "0000000000000000"},
        {"map keeps insertion order",
         [](auto& s) {
             TraitHelpers::serializeMapStrToStr(s, TextMap{{"b", "1"}, {"a", "2"}});
         },
         "0200000000000000"
         "010000000000000062"
         "010000000000000031"
         "010000000000000061"
         "010000000000000032"},
        {"empty map", [](auto& s) { TraitHelpers::serializeMapStrToStr(s, {}); },
         "0000000000000000"},
        {"list of records",
         [](auto& s) {
             TraitHelpers::serializeVector<ConfigEntry>(s, {ConfigEntry{"k", "v"}});
         },
         "0100000000000000"
         "01000000000000006b"
         "010000000000000076"},
    };
    for (const BytesCase& c : cases) {
        EXPECT_EQ(encode(c.write).toHex(), hex(c.expectedHex).toHex()) << c.what;
    }
}

TEST(Codec, MessagesAreTheirFieldsOnly) {
    EXPECT_TRUE(toBytes(RequestAllTasks{}).isEmpty());
    EXPECT_EQ(toBytes(ControlTask{"ab", 3}).toHex(), hex("0200000000000000"
                                                         "6162"
                                                         "03000000")
                                                         .toHex());
    // A nested record is written in place.
    RssSourceEntry source;
    source.url = "u";
    const QByteArray nested = toBytes(CreateRssSource{source});
    MessageSerializer direct;
    Wire<RssSourceEntry>::write(direct, source);
    EXPECT_EQ(nested, direct.bytes());
    EXPECT_EQ(toBytes(UpdateRssSource{source}), nested);
}

TEST(Codec, OptionalRecordTag) {
    LinkEvent event;
    const QByteArray absent = toBytes(event);
    event.discovered = LinkDiscoveredPiece{};
    const QByteArray present = toBytes(event);
    // Absent: one 0 byte; present: a 1 byte and the record (five empty texts and an int32 ...).
    const qsizetype tagAt = 12 * 8;  // twelve empty texts and the int64 before the option
    EXPECT_EQ(absent[tagAt], '\0');
    EXPECT_EQ(present[tagAt], '\1');
    EXPECT_EQ(present.size() - absent.size(), 6 * 8 + 4);
}

struct FailureCase {
    const char* what;
    std::function<void()> run;
    const char* text;  // nullptr: a read past the end, whose text is not the encoding's
};

void expectFailures(const std::vector<FailureCase>& cases) {
    for (const FailureCase& c : cases) {
        try {
            c.run();
            ADD_FAILURE() << c.what << ": did not fail";
        } catch (const CodecRangeError& e) {
            EXPECT_EQ(c.text, nullptr) << c.what << ": " << e.what();
        } catch (const CodecError& e) {
            ASSERT_NE(c.text, nullptr) << c.what << ": " << e.what();
            EXPECT_STREQ(e.what(), c.text) << c.what;
        }
    }
}

TEST(Codec, EncodingFailures) {
    expectFailures({
        {"int32 2^31",
         [] {
             toBytes(ControlTask{"t", 2147483648LL});
         },
         "The integer literal 2147483648 can't be represented in 32 bits."},
        {"int32 -2^31-1",
         [] {
             toBytes(ControlTask{"t", -2147483649LL});
         },
         "The integer literal -2147483649 can't be represented in 32 bits."},
        {"int32 in a list",
         [] {
             toBytes(SelectBtFiles{"t", {1, 1LL << 33}});
         },
         "The integer literal 8589934592 can't be represented in 32 bits."},
        {"bytes item 256",
         [] { encode([](auto& s) { TraitHelpers::serializeVectorU8(s, {256}); }); },
         "The integer literal 256 can't be represented in 8 bits."},
        {"bytes item -257",
         [] { encode([](auto& s) {
                  TraitHelpers::serializeVectorU8(s, {1, -257});
              }); },
         "The integer literal -257 can't be represented in 8 bits."},
    });
}

// A truncated message, built from a valid one.
QByteArray validQueuePositions() {
    return toBytes(QueuePositionsUpdate{{QueuePosition{"a", 1}, QueuePosition{"b", 2}}});
}

TEST(Codec, DecodingFailures) {
    expectFailures({
        {"bool 2", [] { fromBytes<FileAssociationStatus>(hex("02")); },
         "Invalid boolean: expected 0 or 1, but got 2"},
        {"bool 255", [] { fromBytes<FileAssociationStatus>(hex("ff")); },
         "Invalid boolean: expected 0 or 1, but got 255"},
        {"option tag 2",
         [] {
             QByteArray bytes = toBytes(LinkEvent{});
             bytes[12 * 8] = '\2';
             fromBytes<LinkEvent>(bytes);
         },
         "Invalid boolean: expected 0 or 1, but got 2"},
        {"one byte left over", [] { fromBytes<FileAssociationStatus>(hex("0100")); },
         "Some input bytes were not read"},
        {"bytes left after an empty message", [] { fromBytes<RequestAllTasks>(hex("00")); },
         "Some input bytes were not read"},
        {"one byte missing",
         [] { fromBytes<QueuePositionsUpdate>(validQueuePositions().chopped(1)); }, nullptr},
        {"empty input", [] { fromBytes<FileAssociationStatus>({}); }, nullptr},
        {"text length 2^32+1", [] { fromBytes<UpdateFailureMarker>(hex("0100000001000000")); },
         "The length of an array cannot exceed MAXINT"},
        {"text length 2^63", [] { fromBytes<UpdateFailureMarker>(hex("0000000000000080")); },
         "The length of an array cannot exceed MAXINT"},
        {"text length 2^64-1", [] { fromBytes<UpdateFailureMarker>(hex("ffffffffffffffff")); },
         "The length of an array cannot exceed MAXINT"},
        {"text length 2^32, input short",
         [] {
             fromBytes<UpdateFailureMarker>(
                 hex("0000000001000000"
                     "41"));
         },
         nullptr},
        {"bytes length 2^32+1", [] { fromBytes<InstallPlugin>(hex("0100000001000000")); },
         "The length of an array cannot exceed MAXINT"},
        {"malformed record inside a list",
         [] {
             QByteArray bytes = toBytes(FileMissingChanged{{{"a", true}, {"b", false}}});
             bytes[bytes.size() - 1] = '\3';
             fromBytes<FileMissingChanged>(bytes);
         },
         "Invalid boolean: expected 0 or 1, but got 3"},
    });
}

TEST(Codec, MalformedUtf8FailsWithoutReplacement) {
    for (const char* bad : {"c328", "c080", "eda080", "f4908080", "e282", "ff"}) {
        const QByteArray body = hex(bad);
        QByteArray bytes = toBytes(UpdateFailureMarker{QString(body.size(), QChar('x'))});
        bytes.replace(8, body.size(), body);
        EXPECT_THROW(fromBytes<UpdateFailureMarker>(bytes), CodecError) << bad;
    }
    const QString text = QString::fromUtf8("\xf0\x9f\x98\x80 \xe4\xb8\xad");
    EXPECT_EQ(fromBytes<UpdateFailureMarker>(toBytes(UpdateFailureMarker{text})).message, text);
}

TEST(Codec, DepthBudget) {
    // PluginList > PluginInfoSignal > SettingFieldSignal > SettingOptionSignal: four levels.
    SettingFieldSignal field;
    field.options = {SettingOptionSignal{"v", "l"}};
    PluginInfoSignal plugin;
    plugin.settingFields = {field};
    const PluginList list{{plugin}};

    MessageSerializer enough(4);
    EXPECT_NO_THROW(Wire<PluginList>::write(enough, list));
    MessageSerializer tooLittle(3);
    try {
        Wire<PluginList>::write(tooLittle, list);
        ADD_FAILURE() << "encoding did not fail";
    } catch (const CodecError& e) {
        EXPECT_STREQ(e.what(), "exceeded maximum container depth");
    }

    const QByteArray bytes = toBytes(list);
    MessageDeserializer deep(bytes, 4);
    EXPECT_EQ(Wire<PluginList>::read(deep), list);
    MessageDeserializer shallow(bytes, 3);
    try {
        Wire<PluginList>::read(shallow);
        ADD_FAILURE() << "decoding did not fail";
    } catch (const CodecError& e) {
        EXPECT_STREQ(e.what(), "exceeded maximum container depth");
    }
}

// A count far above what the remaining bytes can hold fails before any room is made for it.
TEST(Codec, HugeCountsFailWithoutALargeAllocation) {
    const char* huge = "0000000000000010";  // 2^60
    const char* million = "40420f0000000000";
    const std::vector<std::pair<const char*, std::function<void()>>> cases = {
        {"list of records 2^60", [&] { fromBytes<QueuePositionsUpdate>(hex(huge)); }},
        {"list of records 10^6", [&] { fromBytes<AllTasks>(hex(million) + QByteArray(64, 0)); }},
        {"list of text",
         [&] { fromBytes<DiagnosticsReport>(hex("0000000000000000") + hex(million)); }},
        {"list of int32",
         [&] { fromBytes<SelectBtFiles>(hex("0000000000000000") + hex(million) + "abcd"); }},
        {"map",
         [&] {
             QByteArray bytes = toBytes(ResolvePreviewRequest{});
             bytes.replace(bytes.size() - 8, 8, hex(million));
             fromBytes<ResolvePreviewRequest>(bytes);
         }},
    };
    for (const auto& [what, run] : cases) {
        gLargestAllocation = 0;
        gWatchAllocations = true;
        EXPECT_THROW(run(), CodecRangeError) << what;
        gWatchAllocations = false;
        EXPECT_LT(gLargestAllocation.load(), 64u * 1024) << what;
    }
}

// A list item's text equal to the item before's (or to an earlier text of the same item) is
// that value shared; texts that only look alike (same length, one character apart, a prefix)
// are read as they are.
TEST(Codec, RepeatedTextsInAListAreShared) {
    const auto task = [](const char* id, const QString& url, const QString& saveDir,
                         const QString& originUrl) {
        TaskInfo t;
        t.id = id;
        t.url = url;
        t.saveDir = saveDir;
        t.originUrl = originUrl;
        t.queueId = "main";
        return t;
    };
    const QString dir = QString::fromUtf8("/home/u/\xe4\xb8\x8b\xe8\xbd\xbd");
    const QString dirOneApart = QString::fromUtf8("/home/u/\xe4\xb8\x8b\xe8\xbd\xbe");
    const AllTasks all{{
        task("a", "https://e.org/1", dir, "https://e.org/1"),
        task("b", "https://e.org/2", dir, "https://e.org/1"),
        task("c", "https://e.org/3", dirOneApart, "https://e.org/"),
        task("d", "https://e.org/4", "/home/u/x", "https://e.org/4"),
        task("e", "https://e.org/5", "/home/u/y", ""),
    }};
    const AllTasks back = fromBytes<AllTasks>(toBytes(all));
    ASSERT_EQ(back, all);
    const QList<TaskInfo>& t = back.tasks;
    EXPECT_TRUE(t[0].originUrl.isSharedWith(t[0].url));
    EXPECT_TRUE(t[1].saveDir.isSharedWith(t[0].saveDir));
    EXPECT_TRUE(t[1].originUrl.isSharedWith(t[0].originUrl));
    EXPECT_TRUE(t[4].queueId.isSharedWith(t[0].queueId));
    EXPECT_FALSE(t[2].saveDir.isSharedWith(t[1].saveDir));
    EXPECT_FALSE(t[4].saveDir.isSharedWith(t[3].saveDir));
}

TEST(Codec, LengthsAboveInt64ReadAsInt64Max) {
    MessageDeserializer d(hex("ffffffffffffffff"));
    EXPECT_EQ(d.deserializeLength(), INT64_MAX);
}

TEST(Codec, ValueSemantics) {
    TaskInfo a;
    a.id = "x";
    a.status = 2;
    TaskInfo b = a;
    EXPECT_EQ(a, b);
    EXPECT_EQ(qHash(a), qHash(b));
    b.status = 3;
    EXPECT_NE(a, b);
    EXPECT_EQ(TaskInfo::toString(), "TaskInfo");
    // A map equals another with the same entries whatever their order, and hashes alike.
    const TextMap m1{{"a", "1"}, {"b", "2"}};
    const TextMap m2{{"b", "2"}, {"a", "1"}};
    EXPECT_EQ(m1, m2);
    EXPECT_EQ(qHash(m1), qHash(m2));
    EXPECT_NE(m1, (TextMap{{"a", "1"}, {"b", "3"}}));
    // Messages without fields are all equal and hash as their class.
    EXPECT_EQ(RequestAllTasks{}, RequestAllTasks{});
    EXPECT_NE(qHash(RequestAllTasks{}), qHash(RequestAllGroups{}));
}

}  // namespace
}  // namespace velmora::bindings
