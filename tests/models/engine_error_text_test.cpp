// The engine's coded error texts reach the user in the interface language; texts without a code
// (plugin failures) and codes this client does not know show the engine's own words.
#include "models/engine_error_text.h"
#include "bindings/engine_errors.h"
#include "i18n/s.h"
#include "models/download_task.h"

#include <cerrno>

#include <gtest/gtest.h>

namespace velmora {
namespace {

// Turns the engine's std::string into the QString a task message is held in, reading it as UTF-8.
QString coded(std::string text) {
    return QString::fromStdString(text);
}

// One message is rendered in both languages, so the language is chosen when the text is shown and
// not when the error is made.
TEST(EngineErrorText, CodesTurnIntoTheInterfaceLanguage) {
    const S en = S::of(QStringLiteral("en"));
    const S zh = S::of(QStringLiteral("zh"));
    struct Case {
        QString message;
        QString english;
        QString chinese;
    };
    // The path has slashes, a space and something that looks like a placeholder. It must come out
    // unchanged, so a filled-in argument may not be scanned for placeholders again.
    const QString dir = QStringLiteral("/data/read only/{x}");
    // Where the engine's own text is "x", falling back to it by mistake would be seen at once.
    // HTTP 404 gets a reason in the interface language and 418 has none. The connect case drops
    // the engine's "refused" detail. Arguments that are sentences, such as the keyring message,
    // stay in English inside the Chinese text. The last three cases have an unknown code, no code,
    // and a brace that does not begin a code; each is shown as it came.
    for (const Case& c : {
             Case{coded(bindings::codedError("http_status", {"404"},
                                             "The server answered HTTP 404 (Not Found)")),
                  "The server answered HTTP 404 (Not Found)", "服务器返回了 HTTP 404（未找到）"},
             Case{coded(
                      bindings::codedError("http_status", {"418"}, "The server answered HTTP 418")),
                  "The server answered HTTP 418", "服务器返回了 HTTP 418"},
             Case{coded(bindings::codedError("connect", {},
                                             "Could not connect to the server: refused")),
                  "Could not connect to the server", "无法连接到服务器"},
             Case{coded(bindings::fileError("file_create", dir.toStdString(), EROFS,
                                            "Cannot create a file in ...")),
                  "Cannot create a file in " + dir + ": Read-only file system",
                  "无法在 " + dir + " 中创建文件：文件系统为只读"},
             // A failure without a text of its own keeps the system's words.
             Case{coded(bindings::fileError("file_write", "", EIO, "Cannot write the file: x")),
                  "Cannot write the file: Input/output error", "无法写入文件：Input/output error"},
             Case{coded(bindings::codedError("magnet_invalid", {"it names no torrent"}, "x")),
                  "The magnet link is not valid: it names no torrent",
                  "磁力链接无效：it names no torrent"},
             Case{coded(bindings::codedError("magnet_no_hash", {}, "x")),
                  "The magnet link is not valid: it names no info-hash",
                  "磁力链接无效：其中没有信息哈希"},
             Case{coded(bindings::codedError("link_too_long", {"70000", "65536"}, "x")),
                  "The link is too long: 70000 characters, at most 65536",
                  "链接过长：70000 个字符，最多 65536 个"},
             Case{coded(bindings::codedError("not_enough_space", {"/dl", "8.0 MB", "1.0 MB"}, "x")),
                  "Not enough free space in /dl: 8.0 MB needed, 1.0 MB free",
                  "/dl 的可用空间不足：需要 8.0 MB，仅剩 1.0 MB"},
             Case{coded(bindings::codedError("task_secrets_unreadable", {"the keyring is locked"},
                                             "x")),
                  "The saved login, cookies, headers or link of this task could not be read: the "
                  "keyring is locked",
                  "无法读取此任务保存的登录信息、Cookie、请求头或链接：the keyring is locked"},
             Case{coded(bindings::codedError("proxy_password_unreadable", {"no keyring"}, "x")),
                  "The proxy password could not be read: no keyring",
                  "无法读取代理密码：no keyring"},
             Case{coded(bindings::codedError("canceled", {}, "Canceled")), en.statusCanceled(),
                  zh.statusCanceled()},
             Case{coded(bindings::codedError("some_new_code", {}, "A newer engine's words")),
                  "A newer engine's words", "A newer engine's words"},
             Case{QStringLiteral("[插件] The resolver failed"), "[插件] The resolver failed",
                  "[插件] The resolver failed"},
             Case{QStringLiteral("{not a code} text"), "{not a code} text", "{not a code} text"},
         }) {
        // The cases share two expectations, so the trace tells which message failed.
        SCOPED_TRACE(c.message.toStdString());
        EXPECT_EQ(engineErrorText(c.message, en), c.english);
        EXPECT_EQ(engineErrorText(c.message, zh), c.chinese);
    }
}

// Every eD2k failure the engine reports, with its arguments filled in.
TEST(EngineErrorText, EveryEd2kCodeHasATextInBothLanguages) {
    const S en = S::of(QStringLiteral("en"));
    const S zh = S::of(QStringLiteral("zh"));
    // A null arg marks a code without arguments. An arg is also looked for in the finished text,
    // so it must not contain a brace.
    const struct {
        const char* code;
        const char* arg;
    } cases[] = {
        {"ed2k_already_listed", nullptr},
        {"ed2k_daemon_died", nullptr},
        {"ed2k_daemon_died_saying", "port"},
        {"ed2k_daemon_file_error", nullptr},
        {"ed2k_daemon_no_answer", "timeout"},
        {"ed2k_daemon_start", "no port"},
        {"ed2k_file_gone", nullptr},
        {"ed2k_link_hash", nullptr},
        {"ed2k_link_no_name", nullptr},
        {"ed2k_link_not_ed2k", nullptr},
        {"ed2k_link_not_file", nullptr},
        {"ed2k_link_refused", nullptr},
        {"ed2k_link_refused_saying", "invalid"},
        {"ed2k_link_size", nullptr},
        {"ed2k_needs_daemon", "amule-daemon"},
        {"ed2k_server_list_damaged", "http://a/s.met"},
        {"ed2k_server_list_invalid", "http://a/s.met"},
        {"ed2k_unexpected_place", nullptr},
    };
    // No translation may equal this text, because getting it back is how the test notices a code
    // without an entry.
    const QString fallback = QStringLiteral("the engine's words");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        // The branch keeps a null pointer out of the argument list, where a string would be built
        // from it.
        const QString message =
            c.arg ? coded(bindings::codedError(c.code, {c.arg}, fallback.toStdString()))
                  : coded(bindings::codedError(c.code, {}, fallback.toStdString()));
        for (const S* s : {&en, &zh}) {
            const QString text = engineErrorText(message, *s);
            EXPECT_NE(text, fallback);
            // A brace left over means a placeholder that was not filled, for example one whose
            // argument the engine does not send.
            EXPECT_FALSE(text.contains(u'{')) << text.toStdString();
            // Catches a translation that leaves out the argument, which the brace check cannot
            // see.
            if (c.arg)
                EXPECT_TRUE(text.contains(QLatin1StringView(c.arg))) << text.toStdString();
        }
        // Two equal texts would mean that one language shows the other's wording.
        EXPECT_NE(engineErrorText(message, en), engineErrorText(message, zh));
    }
}

TEST(EngineErrorText, ArgumentsSurviveTheirSeparators) {
    // The arguments hold a slash, braces in the wrong order, a letter outside ASCII and an empty
    // string at the end, which a careless split would lose. The English part has braces of its own
    // and must not be taken for an argument.
    const auto parsed = bindings::parseCodedError(
        QString::fromStdString(bindings::codedError("a_b", {"x/y", "}{ ü", ""}, "English {x}")));
    // Has to be fatal, since the lines below dereference the result.
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->code, "a_b");
    EXPECT_EQ(parsed->args, (QStringList{"x/y", "}{ ü", ""}));
    EXPECT_EQ(parsed->english, "English {x}");
}

TEST(EngineErrorText, TheRowsSubtitleShowsTheMappedText) {
    // The message goes through a whole task here, without passing a language. The expected English
    // relies on the test environment that sets the current language to "en" before the tests run.
    bindings::TaskInfo info{};
    info.id = "a";
    info.url = "https://example.com/a";
    // Status 4 is the failed state, in which the subtitle ends with the error.
    info.status = 4;
    info.errorMessage =
        coded(bindings::codedError("timeout", {}, "The connection timed out: after 30 s"));
    const DownloadTask task = DownloadTask::fromTaskInfo(info);
    // The engine's text goes on with "after 30 s". Its absence shows that the text came from the
    // code and not from the engine's words.
    EXPECT_EQ(task.errorText(), "The connection timed out");
    EXPECT_TRUE(task.subtitle().endsWith("The connection timed out"))
        << task.subtitle().toStdString();
}

}  // namespace
}  // namespace velmora
