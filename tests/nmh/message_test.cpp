/*
 * Covers the message layer from raw bytes to decisions: reading action and id out of a JSON body,
 * building the reply, choosing the connect policy, and reading length-prefixed frames. The parser
 * tests compare whole IncomingMessage values, so a refused body must lose both its action and its
 * id. The two frame readers run on real descriptors, a memory file for the browser side and a
 * socket pair for the application side, because end of input and timeouts depend on how the
 * descriptor behaves.
 */
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#include <optional>
#include <thread>

#include "common/unique_fd.h"
#include "frame.h"
#include "harness.h"
#include "message.h"

using velmora::nmh::ConnectPolicy;
using velmora::nmh::IncomingMessage;

namespace {

struct ParseCase {
    // Also becomes the last part of the test's name, so it must be unique and hold just letters,
    // digits and underscores.
    const char* name;
    // A std::string and not a C string, so that the case with a trailing zero byte keeps that
    // byte.
    std::string body;
    IncomingMessage expected;
};

// GoogleTest uses this to print the parameter; without it a failure would show the raw bytes of
// the struct.
std::ostream& operator<<(std::ostream& os, const ParseCase& c) {
    return os << c.name;
}

class ParseTest : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseTest, ReadsActionAndIdStrictly) {
    EXPECT_EQ(velmora::nmh::parseIncomingMessage(GetParam().body), GetParam().expected);
}

// Equal to what an empty object gives, so callers cannot tell "{}" from a broken body: both have
// no action and id 0.
const IncomingMessage kInvalid{"", 0};

// The id must be a plain unsigned integer that fits 64 bits: 18446744073709551615 is read, one
// more is refused and does not wrap to 0. A duplicate action or msg_id refuses the body even when
// both values agree, while a repeated "url" is fine and a msg_id inside a nested object is not
// counted. Members that are not used must still be valid JSON, as "x":tru shows. White space may
// surround the object, but no other byte may, not even a zero byte or a byte order mark.
INSTANTIATE_TEST_SUITE_P(
    Bodies, ParseTest,
    ::testing::Values(
        ParseCase{"both", R"({"action":"ping","msg_id":3})", {"ping", 3}},
        ParseCase{"white_space_around",
                  " \t\r\n{ \"msg_id\" : 7 , \"action\" : \"add\" }\n ",
                  {"add", 7}},
        ParseCase{"only_id", R"({"msg_id":9})", {"", 9}},
        ParseCase{"only_action", R"({"action":"warmup"})", {"warmup", 0}},
        ParseCase{"empty_object", "{}", {"", 0}},
        ParseCase{"largest_id",
                  R"({"action":"a","msg_id":18446744073709551615})",
                  {"a", 18446744073709551615ull}},
        ParseCase{"escaped_action", R"({"action":"warm\u0075p","msg_id":1})", {"warmup", 1}},
        ParseCase{"other_members_any_kind",
                  R"({"url":"https://x","n":-1.5e3,"o":{"msg_id":"s","msg_id":null},"a":[1,[]],)"
                  R"("u":"\u00e9\ud83d\ude00","action":"add","msg_id":2,"url":"dup"})",
                  {"add", 2}},
        ParseCase{"not_json", "hello", kInvalid},
        ParseCase{"array_root", R"([{"action":"ping","msg_id":1}])", kInvalid},
        ParseCase{"string_root", R"("ping")", kInvalid},
        ParseCase{"id_too_large", R"({"action":"a","msg_id":18446744073709551616})", kInvalid},
        ParseCase{"id_negative", R"({"action":"a","msg_id":-1})", kInvalid},
        ParseCase{"id_negative_zero", R"({"action":"a","msg_id":-0})", kInvalid},
        ParseCase{"id_fraction", R"({"action":"a","msg_id":1.5})", kInvalid},
        ParseCase{"id_integral_float", R"({"action":"a","msg_id":1.0})", kInvalid},
        ParseCase{"id_exponent", R"({"action":"a","msg_id":1e2})", kInvalid},
        ParseCase{"id_null", R"({"action":"a","msg_id":null})", kInvalid},
        ParseCase{"id_string", R"({"action":"a","msg_id":"3"})", kInvalid},
        ParseCase{"id_leading_zero", R"({"action":"a","msg_id":03})", kInvalid},
        ParseCase{"action_number", R"({"action":1,"msg_id":3})", kInvalid},
        ParseCase{"action_null", R"({"action":null,"msg_id":3})", kInvalid},
        ParseCase{"action_object", R"({"action":{},"msg_id":3})", kInvalid},
        ParseCase{"duplicate_action", R"({"action":"a","action":"a","msg_id":3})", kInvalid},
        ParseCase{"duplicate_id", R"({"action":"a","msg_id":3,"msg_id":3})", kInvalid},
        ParseCase{"trailing_text", R"({"action":"a","msg_id":3} x)", kInvalid},
        ParseCase{"second_object", R"({"action":"a","msg_id":3}{})", kInvalid},
        ParseCase{"trailing_nul", std::string(R"({"action":"a","msg_id":3})") + '\0', kInvalid},
        ParseCase{"trailing_comma", R"({"action":"a","msg_id":3,})", kInvalid},
        ParseCase{"comment", R"({"action":"a"/*x*/,"msg_id":3})", kInvalid},
        ParseCase{"single_quotes", R"({'action':'a'})", kInvalid},
        ParseCase{"truncated", R"({"action":"a","msg_id":3)", kInvalid},
        ParseCase{"lone_surrogate", R"({"action":"\ud800","msg_id":3})", kInvalid},
        ParseCase{"bad_utf8", "{\"action\":\"a\xff\",\"msg_id\":3}", kInvalid},
        ParseCase{"raw_control_char", "{\"action\":\"a\nb\",\"msg_id\":3}", kInvalid},
        ParseCase{"bom", "\xef\xbb\xbf{\"msg_id\":3}", kInvalid},
        ParseCase{"invalid_in_other_member", R"({"action":"a","msg_id":3,"x":tru})", kInvalid}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ParseDepth, DeepNestingIsReadWithoutCrashing) {
    // A parser that recursed once per bracket could run out of stack at 100000 levels. The
    // brackets balance, so the body is valid and its id 4 must still be read.
    const std::string deep =
        R"({"msg_id":4,"x":)" + std::string(100000, '[') + std::string(100000, ']') + "}";
    EXPECT_EQ(velmora::nmh::parseIncomingMessage(deep), (IncomingMessage{"", 4}));
}

TEST(ReplyBody, IsCompactWithMembersInOrder) {
    // Compared as text, not as parsed JSON, so member order and the absence of spaces are part of
    // what is checked.
    EXPECT_EQ(velmora::nmh::replyBody(true, "warmed", 5),
              R"({"success":true,"message":"warmed","msg_id":5})");
    // The largest 64-bit id must come back digit for digit; a signed conversion would print -1 and
    // a double would round it.
    EXPECT_EQ(velmora::nmh::replyBody(false, "app_not_running", 18446744073709551615ull),
              R"({"success":false,"message":"app_not_running","msg_id":18446744073709551615})");
    // Id 0 is written out and not left off, so a reply to a message without an id has the same
    // members as the others.
    EXPECT_EQ(velmora::nmh::replyBody(false, "app_not_running", 0),
              R"({"success":false,"message":"app_not_running","msg_id":0})");
}

TEST(ConnectPolicy, OnlyTheFiveActionsAreConnectOnly) {
    for (const char* action : {"ping", "tasks", "task_op", "open_file", "reveal_file"}) {
        EXPECT_EQ(velmora::nmh::connectPolicyFor(action), ConnectPolicy::ConnectOnly) << action;
    }
    // The match is on the whole string and its case: "Ping", "ping " and "tasks2" fall through to
    // LaunchAllowed, as do the empty action of a refused body and names that are not known.
    for (const char* action : {"", "warmup", "add", "Ping", "ping ", "tasks2", "open"}) {
        EXPECT_EQ(velmora::nmh::connectPolicyFor(action), ConnectPolicy::LaunchAllowed) << action;
    }
}

TEST(FrameLength, IsLittleEndian) {
    using velmora::nmh::decodeFrameLength;
    using velmora::nmh::encodeFrameLength;
    // The bytes are checked on their own first, because the round trip below would also pass if
    // both functions used big-endian order.
    const std::array<unsigned char, 4> bytes = encodeFrameLength(0x01020304);
    EXPECT_EQ(bytes, (std::array<unsigned char, 4>{4, 3, 2, 1}));
    for (uint32_t n : {0u, 1u, 1048576u, 1048577u, 0xffffffffu}) {
        EXPECT_EQ(decodeFrameLength(encodeFrameLength(n)), n);
    }
}

// Browser frames: 1 to 1 MiB; anything else ends the input.
TEST(BrowserFrame, AcceptsOneToOneMebibyte) {
    struct Case {
        std::string bytes;
        bool accepted;
    };
    const std::string max(1048576, 'x');
    // A frame is a 4-byte length and the body, so "abc" takes 7 bytes and the first 5 hold the
    // full length with one body byte. An empty frame is refused here, unlike on the application
    // side.
    const Case cases[] = {
        {nmhtest::frame("a"), true},
        {nmhtest::frame(max), true},
        {nmhtest::frame(""), false},
        {nmhtest::frame(max + "x"), false},
        {nmhtest::frame("abc").substr(0, 5), false},  // input ends inside the body
        {"\x01\x00", false},                          // inside the length
    };
    for (const Case& c : cases) {
        // A memory file takes a whole frame of more than 1 MiB with no reader running, where a
        // pipe of default size would block the write.
        velmora::UniqueFd file(::memfd_create("in", 0));
        ASSERT_TRUE(bool(file));
        // The write leaves the shared file offset at the end, so the seek after it is needed
        // before the reader can see the bytes.
        ASSERT_EQ(::write(file.get(), c.bytes.data(), c.bytes.size()), ssize_t(c.bytes.size()));
        ::lseek(file.get(), 0, SEEK_SET);
        const auto body = velmora::nmh::readBrowserFrame(file.get());
        EXPECT_EQ(body.has_value(), c.accepted) << c.bytes.size();
        if (c.accepted) {
            // Framing the body again must give the input back, which checks its length and its
            // bytes together.
            EXPECT_EQ(nmhtest::frame(*body), c.bytes);
        }
    }
}

TEST(ApplicationFrame, LimitsAndFailures) {
    // Builds a length with no body behind it, to show that an oversized frame is refused on the
    // length alone.
    const auto header = [](uint32_t n) {
        const auto b = velmora::nmh::encodeFrameLength(n);
        return std::string(b.begin(), b.end());
    };
    struct Case {
        std::string bytes;
        // Decides between two outcomes for the same 6 of 7 bytes: a closed sending side is
        // reported as an unfilled buffer, while an open but silent one runs into the timeout.
        bool closeAfter;
        std::optional<std::string> error;  // nothing: read succeeds
    };
    const Case cases[] = {
        {nmhtest::frame(""), false, std::nullopt},
        {nmhtest::frame(std::string(1048576, 'y')), false, std::nullopt},
        {header(1048577), false, "message too large"},
        {nmhtest::frame("abc").substr(0, 6), true, "failed to fill whole buffer"},
        {nmhtest::frame("abc").substr(0, 6), false, "timed out waiting for the answer"},
    };
    for (const Case& c : cases) {
        int sv[2];
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
        velmora::UniqueFd ours(sv[0]);
        // Lives until the end of the round, so in the cases without closeAfter the reader sees a
        // quiet connection and not an end of input.
        velmora::UniqueFd theirs(sv[1]);
        // Writing needs its own thread, because a 1 MiB frame can exceed the socket buffer and
        // block until the reader below drains it. In the oversized case just 4 bytes are sent, so
        // the thread ends although no body is read.
        std::thread writer([&] {
            velmora::nmh::writeAll(theirs.get(), c.bytes, velmora::nmh::Sink::Socket);
            if (c.closeAfter) {
                ::shutdown(theirs.get(), SHUT_WR);
            }
        });
        std::string body;
        const auto error = velmora::nmh::readApplicationFrame(ours.get(), 300, body);
        // The thread borrows theirs and c by reference, so it must end before this round's
        // variables go away.
        writer.join();
        EXPECT_EQ(error, c.error);
        if (!c.error) {
            EXPECT_EQ(nmhtest::frame(body), c.bytes);
        }
    }
}

}  // namespace
