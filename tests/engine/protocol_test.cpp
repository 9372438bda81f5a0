// HTTPS and FTP downloads against servers of the test's own on 127.0.0.1: a certificate made at
// start, trusted only where the test says so, and a small FTP server.
#include "bindings/engine_errors.h"
#include "scoped_env.h"
#include "support/engine_harness.h"
#include "support/ftp_server.h"
#include "support/http_server.h"
#include "support/tls_front.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace velmora::test {
namespace {

using bindings::TaskProgress;

// The members build the surroundings in the order they are declared: the servers first, then the
// certificate variables, and last an empty engine pointer. A test calls startEngine before
// download, because download uses that pointer without checking it. Destruction runs in reverse,
// so the engine is gone before the servers and folders it works with.
class ProtocolTest : public ::testing::Test {
protected:
    // Connections read the trust settings, so they are in place before the engine starts.
    void startEngine(bool trustTestCertificate = false) {
        // Replaces the value that certFile put into the same variable. Since trusted is declared
        // after certFile, it is destroyed earlier and the two overrides are undone in nested
        // order.
        if (trustTestCertificate)
            trusted.emplace("SSL_CERT_FILE", tls.certificatePath());
        // The engine is created here and not as a plain member, so that the test can first decide
        // which certificate file the environment names.
        engine = std::make_unique<EngineHarness>();
        // With no automatic retries, a failing download ends in kError instead of being tried
        // again, and the exact request counts below are not raised by repeated attempts.
        engine->send(bindings::SaveConfig{QStringLiteral("max_auto_retries"), QStringLiteral("0")});
    }

    QString pathOf(const TaskProgress& p) { return p.saveDir + u'/' + p.fileName; }

    // Creates the task and blocks until the harness sees it finish, whether completed or failed.
    // The result is empty if no such state was seen, so callers assert it before reading the
    // status.
    std::optional<TaskProgress> download(const std::string& url, qint64 segments = 0,
                                         bool ignoreTls = false, const QString& user = {},
                                         const QString& password = {}) {
        bindings::CreateTask create;
        create.url = QString::fromStdString(url);
        create.saveDir = saveDir;
        create.segments = segments;
        create.ignoreTlsErrors = ignoreTls;
        create.httpUser = user;
        create.httpPassword = password;
        return engine->waitFinished(engine->createTask(create));
    }

    // Declaration order matters from here on: saveDir and tls both read root, and tls also needs
    // the port of the running server. Moving root or server below them would use members that are
    // not yet built.
    QTemporaryDir root;
    QString saveDir = root.path() + QStringLiteral("/downloads");
    TestHttpServer server;
    TlsFront tls{server.port(), root.path().toStdString()};
    TestFtpServer ftp;
    ScopedEnv certFile{"SSL_CERT_FILE", ""};
    ScopedEnv certDir{"SSL_CERT_DIR", ""};
    // Stays empty unless a test asks for trust, which leaves the two overrides above in force.
    std::optional<ScopedEnv> trusted;
    std::unique_ptr<EngineHarness> engine;  // stopped first, before the variables are restored
};

TEST_F(ProtocolTest, HttpsWithATrustedCertificateIsByteIdenticalAndSegmented) {
    ASSERT_TRUE(tls.ok());
    startEngine(/*trustTestCertificate=*/true);
    // 2 MiB + 3 is 2097155 bytes, which three segments cannot share equally (remainder 2), so a
    // mistake at a segment border or at the tail would change the hash.
    const std::string content = TestHttpServer::randomContent(2 * 1024 * 1024 + 3, 11);
    server.addFile("/secure.bin", content);
    auto done = download(tls.url("/secure.bin"), 3);
    ASSERT_TRUE(done);
    // An assertion and not an expectation, so that a failed download stops here with its message
    // and the hash below is not taken from a file that may not exist.
    ASSERT_EQ(done->status, kCompleted) << done->errorMessage.toStdString();
    EXPECT_EQ(sha256OfFile(pathOf(*done)), sha256Of(content));
    EXPECT_EQ(server.rangeRequests(), 4);  // the probe and three segments, all through TLS
    // Only a lower bound, because the number of handshakes depends on how many requests share a
    // connection.
    EXPECT_GE(tls.handshakes(), 1);
}

TEST_F(ProtocolTest, AnUnknownCertificateFailsUnlessTheTaskIgnoresTlsErrors) {
    ASSERT_TRUE(tls.ok());
    // Started without trust, so the certificate is unknown to the engine. Both downloads use this
    // same engine and the same file, which leaves ignoreTls as the one difference between them.
    startEngine();
    server.addFile("/secure.txt", "secret payload");
    auto refused = download(tls.url("/secure.txt"));
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, kError);
    // Compares the raw message, so the leading {tls} code is tested along with the text. The FTP
    // test strips the code and compares the text alone.
    EXPECT_TRUE(refused->errorMessage.startsWith(QStringLiteral("{tls} The secure connection failed")))
        << refused->errorMessage.toStdString();
    // Has to stand before the second download, which does reach the server and raises this count.
    EXPECT_EQ(server.requests(), 0);  // nothing was sent over the untrusted connection

    auto accepted = download(tls.url("/secure.txt"), 0, /*ignoreTls=*/true);
    ASSERT_TRUE(accepted);
    ASSERT_EQ(accepted->status, kCompleted) << accepted->errorMessage.toStdString();
    EXPECT_EQ(sha256OfFile(pathOf(*accepted)), sha256Of("secret payload"));
}

TEST_F(ProtocolTest, FtpSegmentedDownloadIsByteIdentical) {
    startEngine();
    // 3 MiB + 5 is 3145733 bytes, again leaving a remainder of 2 when divided by three.
    const std::string content = TestHttpServer::randomContent(3 * 1024 * 1024 + 5, 12);
    ftp.addFile("/pub/data.bin", content);
    auto done = download(ftp.url("/pub/data.bin"), 3);
    ASSERT_TRUE(done);
    ASSERT_EQ(done->status, kCompleted) << done->errorMessage.toStdString();
    EXPECT_EQ(done->fileName, QStringLiteral("data.bin"));
    EXPECT_EQ(done->totalBytes, static_cast<qint64>(content.size()));
    EXPECT_EQ(sha256OfFile(pathOf(*done)), sha256Of(content));
    // One retrieval per segment, the later ones restarted at their offsets.
    EXPECT_EQ(ftp.retrievals(), 3);
    // Searching with rfind from position 0 matches only at the start of the command, and each
    // match adds 1. A "REST 0" from the first segment is left out, since it starts at the
    // beginning of the file anyway; the other two segments must each restart at a non-zero offset,
    // giving 2.
    int restarts = 0;
    for (const std::string& command : ftp.commands())
        restarts += command.rfind("REST ", 0) == 0 && command != "REST 0";
    EXPECT_EQ(restarts, 2);
}

TEST_F(ProtocolTest, FtpLoginAndFailures) {
    struct Case {
        const char* name;
        std::string path;
        QString user;
        QString password;
        const char* error;  // "" for a completed download
    };
    startEngine();
    ftp.requireLogin("alice", "s3cret");
    ftp.addFile("/private/report.txt", "quarterly numbers");
    // The second case differs from the first only in the password and the third only in the path,
    // so each failure has a single cause. All three run on the same engine and server.
    for (const Case& c : {Case{"login", "/private/report.txt", QStringLiteral("alice"),
                               QStringLiteral("s3cret"), ""},
                          Case{"wrong password", "/private/report.txt", QStringLiteral("alice"),
                               QStringLiteral("nope"), "The server refused the login"},
                          Case{"missing file", "/private/none.txt", QStringLiteral("alice"),
                               QStringLiteral("s3cret"), "Remote file not found"}}) {
        // Names the case in failure output. An ASSERT that fails inside the loop leaves the whole
        // test, so later cases do not run then.
        SCOPED_TRACE(c.name);
        auto done = download(ftp.url(c.path), 0, false, c.user, c.password);
        ASSERT_TRUE(done);
        if (*c.error == '\0') {
            ASSERT_EQ(done->status, kCompleted) << done->errorMessage.toStdString();
            EXPECT_EQ(sha256OfFile(pathOf(*done)), sha256Of("quarterly numbers"));
        } else {
            EXPECT_EQ(done->status, kError);
            // The message is compared without its code and only by its beginning, so details after
            // the expected text do not matter.
            EXPECT_TRUE(bindings::uncodedErrorText(done->errorMessage)
                            .startsWith(QString::fromLatin1(c.error)))
                << done->errorMessage.toStdString();
        }
    }
    // Kept in one local so that begin and end belong to the same container.
    const auto commands = ftp.commands();
    EXPECT_NE(std::find(commands.begin(), commands.end(), "USER alice"), commands.end());
}

}  // namespace
}  // namespace velmora::test
