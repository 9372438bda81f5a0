// HTTPS downloads against a server of the test's own on 127.0.0.1, with a certificate made at
// start and trusted only where the test says so.
#include "support/engine_harness.h"
#include "support/http_server.h"
#include "support/tls_front.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdlib>

namespace velmora::test {
namespace {

using bindings::TaskProgress;

// Sets or clears an environment variable for a scope.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::string& value) : name_(name) {
        if (const char* old = std::getenv(name))
            old_ = old;
        if (value.empty())
            ::unsetenv(name);
        else
            ::setenv(name, value.c_str(), 1);
    }
    ~ScopedEnv() {
        if (old_)
            ::setenv(name_, old_->c_str(), 1);
        else
            ::unsetenv(name_);
    }

private:
    const char* name_;
    std::optional<std::string> old_;
};

class ProtocolTest : public ::testing::Test {
protected:
    // Connections read the trust settings, so they are in place before the engine starts.
    void startEngine(bool trustTestCertificate = false) {
        if (trustTestCertificate)
            trusted.emplace("SSL_CERT_FILE", tls.certificatePath());
        engine = std::make_unique<EngineHarness>();
        engine->send(bindings::SaveConfig{QStringLiteral("max_auto_retries"), QStringLiteral("0")});
    }

    QString pathOf(const TaskProgress& p) { return p.saveDir + u'/' + p.fileName; }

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

    QTemporaryDir root;
    QString saveDir = root.path() + QStringLiteral("/downloads");
    TestHttpServer server;
    TlsFront tls{server.port(), root.path().toStdString()};
    ScopedEnv certFile{"SSL_CERT_FILE", ""};
    ScopedEnv certDir{"SSL_CERT_DIR", ""};
    std::optional<ScopedEnv> trusted;
    std::unique_ptr<EngineHarness> engine;  // stopped first, before the variables are restored
};

TEST_F(ProtocolTest, HttpsWithATrustedCertificateIsByteIdenticalAndSegmented) {
    ASSERT_TRUE(tls.ok());
    startEngine(/*trustTestCertificate=*/true);
    const std::string content = TestHttpServer::randomContent(2 * 1024 * 1024 + 3, 11);
    server.addFile("/secure.bin", content);
    auto done = download(tls.url("/secure.bin"), 3);
    ASSERT_TRUE(done);
    ASSERT_EQ(done->status, kCompleted) << done->errorMessage.toStdString();
    EXPECT_EQ(sha256OfFile(pathOf(*done)), sha256Of(content));
    EXPECT_EQ(server.rangeRequests(), 4);  // the probe and three segments, all through TLS
    EXPECT_GE(tls.handshakes(), 1);
}

TEST_F(ProtocolTest, AnUnknownCertificateFailsUnlessTheTaskIgnoresTlsErrors) {
    ASSERT_TRUE(tls.ok());
    startEngine();
    server.addFile("/secure.txt", "secret payload");
    auto refused = download(tls.url("/secure.txt"));
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, kError);
    EXPECT_TRUE(refused->errorMessage.startsWith(QStringLiteral("The secure connection failed")))
        << refused->errorMessage.toStdString();
    EXPECT_EQ(server.requests(), 0);  // nothing was sent over the untrusted connection

    auto accepted = download(tls.url("/secure.txt"), 0, /*ignoreTls=*/true);
    ASSERT_TRUE(accepted);
    ASSERT_EQ(accepted->status, kCompleted) << accepted->errorMessage.toStdString();
    EXPECT_EQ(sha256OfFile(pathOf(*accepted)), sha256Of("secret payload"));
}

}  // namespace
}  // namespace velmora::test
