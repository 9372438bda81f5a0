/*
 * Checks how a download link given to the service in-process travels to the engine. Without a
 * prior init the link is dropped with a logged error; after init it goes out as one
 * ConfirmExternalDownload, sent on a later event-loop turn. The service is reached through static
 * calls, so the fixture shuts it down before and after each test, and a test that needs it running
 * calls init itself.
 */
#include "services/link/external_download_service.h"

#include "models/settings_provider.h"
#include "support/fake_engine.h"
#include "support/log_capture.h"
#include "support/wait_until.h"

#include <gtest/gtest.h>

namespace velmora {
namespace {

class ExternalDownloadTest : public test::BridgeTest {
protected:
    void SetUp() override {
        BridgeTest::SetUp();
        SettingsProvider::resetForTests();
        ExternalDownloadService::shutdown();
    }
    void TearDown() override {
        ExternalDownloadService::shutdown();
        BridgeTest::TearDown();
    }
    test::LogCapture log;
};

TEST_F(ExternalDownloadTest, BeforeInitTheLinkIsDropped) {
    ExternalDownloadService::handleLocalRequest({}, QStringLiteral("magnet:?xt=urn:btih:A"));
    test::spinEventLoop();
    EXPECT_TRUE(log.contains(QStringLiteral(
        "[ExtDownSvc] ERROR: handleLocalRequest before init, dropping: magnet:?xt=urn:btih:A")));
    EXPECT_TRUE(engine->sent.empty());
}

TEST_F(ExternalDownloadTest, LinkReachesTheEngineAlsoWithoutAConfiguredFolder) {
    SettingsProvider settings(false);
    ExternalDownloadService::init(&settings);
    ExternalDownloadService::handleLocalRequest(QStringLiteral("a.iso"),
                                                QStringLiteral("https://ex.com/a.iso"));
    // Handled on a later turn, not inside the call.
    EXPECT_TRUE(engine->sent.empty());
    test::spinEventLoop();
    const auto sent = engine->sentOf<bindings::ConfirmExternalDownload>();
    ASSERT_EQ(sent.size(), 1u);
    // Link and name arrive unchanged. No configuration was loaded, so the folder goes out empty
    // instead of holding the link back.
    EXPECT_EQ(sent[0].url, QStringLiteral("https://ex.com/a.iso"));
    EXPECT_EQ(sent[0].fileName, QStringLiteral("a.iso"));
    EXPECT_EQ(sent[0].saveDir, QString());
}

}  // namespace
}  // namespace velmora
