#include "base/log_sanitize.h"

#include <gtest/gtest.h>

namespace velmora {
namespace {

struct MaskCase {
    const char* name;
    const char* input;
    const char* expected;
};

class SanitizeTest : public ::testing::TestWithParam<MaskCase> {};

TEST_P(SanitizeTest, MasksWhatMustBeMaskedAndKeepsTheRest) {
    const MaskCase& c = GetParam();
    const QString expected = QString::fromUtf8(c.expected);
    EXPECT_EQ(sanitizeLogContent(QString::fromUtf8(c.input)), expected);
    // Lines are masked when written and again when exported: the second pass changes nothing.
    EXPECT_EQ(sanitizeLogContent(expected), expected);
}

const QString kLongQuery = QStringLiteral("a=1&b=2&c=3&d=4&e=5&f=6&g=7&h=8&i=9&j=10&k=11&l=12");

INSTANTIATE_TEST_SUITE_P(
    Rules, SanitizeTest,
    ::testing::Values(
        MaskCase{"url_userinfo", "get ftp://bob:s3cret@host/file ok", "get ftp://***@host/file ok"},
        MaskCase{"url_user_only", "get ftp://bob@host/file", "get ftp://***@host/file"},
        MaskCase{"url_path_at_stays", "open https://example.com/@bob/post",
                 "open https://example.com/@bob/post"},
        MaskCase{"link_with_password_and_token", "arg: http://bob:pw@host/x?token=abc",
                 "arg: http://***@host/x?token=[REDACTED]"},
        MaskCase{"escaped_link_in_link",
                 "args=[velmora://download?url=http%3A%2F%2Fbob%3Apw%40host%2Fx%3Ftoken%3Dabc]",
                 "args=[velmora://download?url=http%3A%2F%2F***%40host%2Fx%3Ftoken%3D[REDACTED]]"},
        MaskCase{"escaped_user_only_lower_case", "url=https%3a%2f%2fbob%40host%2ff",
                 "url=https%3a%2f%2f***%40host%2ff"},
        MaskCase{"escaped_email_user", "url=http%3A%2F%2Fa%2540b.com%3Apw%40host%2F",
                 "url=http%3A%2F%2F***%40host%2F"},
        MaskCase{"escaped_twice",
                 "u=http%253A%252F%252Fbob%253Apw%2540host%252Fx%253Fsig%253Dabc%2526n%253D1",
                 "u=http%253A%252F%252F***%2540host%252Fx%253Fsig%253D[REDACTED]%2526n%253D1"},
        MaskCase{"escaped_query_keeps_outer_parameters",
                 "velmora://download?url=https%3A%2F%2Fh%2Fx%3Fa%3D1%26sig%3Dabc&filename=f.bin",
                 "velmora://download?url=https%3A%2F%2Fh%2Fx%3Fa%3D1%26sig%3D[REDACTED]"
                 "&filename=f.bin"},
        MaskCase{"escaped_query_without_secrets_stays",
                 "velmora://download?url=https%3A%2F%2Fh%2Fx%3Fpage%3D2&filename=f.bin",
                 "velmora://download?url=https%3A%2F%2Fh%2Fx%3Fpage%3D2&filename=f.bin"},
        MaskCase{"short_query_secrets",
                 "GET /f?key=1&apikey=2&sig=3&signature=4&sid=5&auth=6&password=7"
                 "&X-Amz-Signature=8&access_token=9&session_id=10&page=11 ok",
                 "GET /f?key=[REDACTED]&apikey=[REDACTED]&sig=[REDACTED]&signature=[REDACTED]"
                 "&sid=[REDACTED]&auth=[REDACTED]&password=[REDACTED]"
                 "&X-Amz-Signature=[REDACTED]&access_token=[REDACTED]&session_id=[REDACTED]"
                 "&page=11 ok"},
        MaskCase{"short_query_secret_in_full_link", "GET https://h/f?sig=abc&page=2 (retry)",
                 "GET https://h/f?sig=[REDACTED]&page=2 (retry)"},
        MaskCase{"similar_query_names_stay", "GET /f?monkey=1&keyword=2&sigma=3&authors=4",
                 "GET /f?monkey=1&keyword=2&sigma=3&authors=4"},
        MaskCase{"short_query_stays", "GET https://example.com/a?x=1&y=2 done",
                 "GET https://example.com/a?x=1&y=2 done"},
        MaskCase{
            "long_query",
            "GET https://example.com/a?q=0123456789012345678901234567890123456789012345678901 done",
            "GET https://example.com/a?[QUERY_REDACTED] done"},
        MaskCase{"long_query_before_bracket",
                 "(https://example.com/a?q=0123456789012345678901234567890123456789012345678901)",
                 "(https://example.com/a?[QUERY_REDACTED])"},
        MaskCase{"every_cookie", "Cookie: sid=abc; theme=dark; token2=zzz\nnext line",
                 "Cookie: [REDACTED]\nnext line"},
        MaskCase{"set_cookie", "Set-Cookie: sid=abc; Path=/", "Set-Cookie: [REDACTED]"},
        MaskCase{"cookie_word_stays", "cookie jar loaded\n10:00:00.000 [X] next",
                 "cookie jar loaded\n10:00:00.000 [X] next"},
        MaskCase{"authorization", "Authorization: Bearer abc.def", "Authorization: [REDACTED]"},
        MaskCase{"authorization_digest",
                 "Proxy-Authorization: Digest username=\"u\", response=\"f00d\"",
                 "Proxy-Authorization: [REDACTED]"},
        MaskCase{"authorization_word_stays", "authorization ok", "authorization ok"},
        MaskCase{"proxy_password", "proxy_password=hunter2 next", "proxy_password=[REDACTED] next"},
        MaskCase{"proxy_username", "Proxy Username: alice", "Proxy Username: [REDACTED]"},
        MaskCase{"password_pair", "login user=a password=hunter2 retry=1",
                 "login user=a password=[REDACTED] retry=1"},
        MaskCase{"json_token", R"({"access_token":"eyJabc","id":1})",
                 R"({"access_token":"[REDACTED]","id":1})"},
        MaskCase{"query_token", "GET http://h/x?api_key=abc&page=2",
                 "GET http://h/x?api_key=[REDACTED]&page=2"},
        MaskCase{"token_count_stays", "token count: 5", "token count: 5"},
        MaskCase{"bearer_alone", "sent Bearer abc.DEF-123=", "sent Bearer [REDACTED]"},
        MaskCase{"linux_home", "open /home/alice/Downloads/a.zip",
                 "open /home/***/Downloads/a.zip"},
        MaskCase{"mac_home", "open /Users/alice/Downloads/a.zip",
                 "open /Users/***/Downloads/a.zip"},
        MaskCase{"other_path_stays", "open /srv/data/a.zip", "open /srv/data/a.zip"},
        MaskCase{"windows_home", R"(C:\Users\alice\Downloads\a.zip)",
                 R"(C:\Users\***\Downloads\a.zip)"},
        MaskCase{"windows_other_stays", R"(D:\Games\a.zip)", R"(D:\Games\a.zip)"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Sanitize, InvalidUtf8BecomesReplacementCharacters) {
    const QByteArray bytes("ok \xff\xfe end", 9);
    EXPECT_EQ(QString::fromUtf8(sanitizeLogBytes(bytes)), QStringLiteral("ok \uFFFD\uFFFD end"));
}

}  // namespace
}  // namespace velmora
