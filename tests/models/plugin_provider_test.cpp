/*
 * Checks the traffic between a plugin provider and the engine in both directions. Calls on the
 * provider must become one engine message and one log line, and messages posted by the fake engine
 * must become provider state and change notifications. Posted messages reach the provider when the
 * event loop spins, so a test decides by the moment it spins whether a message is still queued or
 * already applied.
 */
#include "models/plugin_provider.h"
#include "support/fake_engine.h"
#include "support/log_capture.h"
#include "support/wait_until.h"

#include <gtest/gtest.h>

#include <functional>

namespace velmora {
namespace {

using namespace bindings;

class PluginProviderTest : public test::BridgeTest {
protected:
    // Posts and delivers in one step. Tests that need several messages queued together, or one
    // still pending, call engine->post directly and spin later.
    void post(const auto& message) {
        engine->post(message);
        test::spinEventLoop();
    }
};

// One row of the table below: the call to make, the check of what the engine received, and the
// exact log line expected. The name goes into the failure trace.
struct OpCase {
    const char* name;
    std::function<void(PluginProvider&)> call;
    std::function<void(const test::FakeEngine&)> check;
    const char* logLine;
};

TEST_F(PluginProviderTest, EachOperationSendsOneMessageAndLogsIt) {
    const std::vector<OpCase> cases = {
        {"zip", [](PluginProvider& p) { p.install(QByteArray("PK\x03\x04", 4)); },
         [](const test::FakeEngine& e) {
             // The size assertion guards the index below it. Inside a lambda a failed ASSERT
             // returns from that lambda alone, so the remaining cases still run.
             const auto sent = e.sentOf<InstallPlugin>();
             ASSERT_EQ(sent.size(), 1u);
             EXPECT_EQ(sent[0].zipBytes, QByteArray("PK\x03\x04", 4));
             EXPECT_EQ(sent[0].dirPath, "");
             EXPECT_FALSE(sent[0].devMode);
         },
         "[Plugin] install: dirPath= devMode=false zipBytes=4 bytes"},
        {"folder", [](PluginProvider& p) { p.install({}, "/home/u/dev plugin", true); },
         [](const test::FakeEngine& e) {
             // Both install forms use the same message type. A folder install leaves the archive
             // bytes empty, and its path appears in the log unquoted, space included.
             const auto sent = e.sentOf<InstallPlugin>();
             ASSERT_EQ(sent.size(), 1u);
             EXPECT_TRUE(sent[0].zipBytes.isEmpty());
             EXPECT_EQ(sent[0].dirPath, "/home/u/dev plugin");
             EXPECT_TRUE(sent[0].devMode);
         },
         "[Plugin] install: dirPath=/home/u/dev plugin devMode=true zipBytes=0 bytes"},
        {"nothing", [](PluginProvider& p) { p.install(); },
         [](const test::FakeEngine& e) {
             // A call without arguments is not held back by the provider: the message still goes
             // out, with no bytes and no path.
             const auto sent = e.sentOf<InstallPlugin>();
             ASSERT_EQ(sent.size(), 1u);
             EXPECT_TRUE(sent[0].zipBytes.isEmpty());
             EXPECT_EQ(sent[0].dirPath, "");
         },
         "[Plugin] install: dirPath= devMode=false zipBytes=0 bytes"},
        {"market", [](PluginProvider& p) { p.installMarket("org.demo"); },
         [](const test::FakeEngine& e) {
             ASSERT_EQ(e.countOf<InstallMarketPlugin>(), 1);
             EXPECT_EQ(e.sentOf<InstallMarketPlugin>()[0].pluginId, "org.demo");
         },
         "[Plugin] installMarket: org.demo"},
        {"uninstall", [](PluginProvider& p) { p.uninstall("org.demo"); },
         [](const test::FakeEngine& e) {
             ASSERT_EQ(e.countOf<UninstallPlugin>(), 1);
             EXPECT_EQ(e.sentOf<UninstallPlugin>()[0].identity, "org.demo");
         },
         "[Plugin] uninstall: org.demo"},
        {"switch", [](PluginProvider& p) { p.setEnabled("org.demo", false); },
         [](const test::FakeEngine& e) {
             ASSERT_EQ(e.countOf<SetPluginEnabled>(), 1);
             EXPECT_EQ(e.sentOf<SetPluginEnabled>()[0].identity, "org.demo");
             EXPECT_FALSE(e.sentOf<SetPluginEnabled>()[0].enabled);
         },
         "[Plugin] setEnabled: org.demo=false"},
        {"save",
         [](PluginProvider& p) {
             // The keys are out of alphabetical order on purpose: a sorted container would send
             // alpha first and fail the check on values[0]. The log line gives the number of
             // entries and none of their values.
             p.saveSettings("org.demo", {{"zeta", "1"}, {"alpha", "two"}, {"mid", ""}});
         },
         [](const test::FakeEngine& e) {
             ASSERT_EQ(e.countOf<SavePluginSettings>(), 1);
             const auto sent = e.sentOf<SavePluginSettings>()[0];
             EXPECT_EQ(sent.identity, "org.demo");
             ASSERT_EQ(sent.values.size(), 3);  // insertion order, not sorted
             EXPECT_EQ(sent.values[0].key, "zeta");
             EXPECT_EQ(sent.values[1].value, "two");
             EXPECT_EQ(sent.values[2].key, "mid");
         },
         "[Plugin] saveSettings: org.demo (3 entries)"},
        {"plugins", [](PluginProvider& p) { p.requestPlugins(); },
         [](const test::FakeEngine& e) { EXPECT_EQ(e.countOf<RequestPlugins>(), 1); },
         "[Plugin] requestPlugins"},
    };
    for (const OpCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A new provider for each case keeps state and notifications of one operation out of the
        // next.
        PluginProvider provider;
        // Cleared after the provider exists, so a message sent while it was being built would not
        // be counted against the operation.
        engine->clearSent();
        // Created after the provider as well, since the whole list of captured lines is compared
        // with the single expected one.
        test::LogCapture log;
        int notified = 0;
        QObject::connect(&provider, &PluginProvider::changed, [&] { ++notified; });
        c.call(provider);
        c.check(*engine);
        // Counts messages of all types. The per-type checks above would not notice an additional
        // message of another type.
        EXPECT_EQ(engine->sent.size(), 1u);
        EXPECT_EQ(log.lines, QStringList{QString::fromUtf8(c.logLine)});
        // Nothing changes locally: the engine's next list shows the change.
        EXPECT_EQ(notified, 0);
        // The engine has not answered, so even a successful install must leave the list empty.
        EXPECT_TRUE(provider.plugins().isEmpty());
    }
}

TEST_F(PluginProviderTest, MarketRequestMarksLoadingAndAFailureKeepsTheEntries) {
    PluginProvider provider;
    int notified = 0;
    QObject::connect(&provider, &PluginProvider::changed, [&] { ++notified; });
    // The braces zero the fields the test does not set.
    MarketEntrySignal entry{};
    entry.id = "a";

    test::LogCapture log;
    provider.requestMarket();
    EXPECT_EQ(log.lines, QStringList{"[Plugin] requestMarket"});
    EXPECT_TRUE(provider.marketLoading());
    // The single notification comes from the switch to loading, before any answer. The answer
    // itself is delivered by the post below.
    EXPECT_EQ(notified, 1);
    EXPECT_EQ(engine->countOf<RequestMarketIndex>(), 1);
    post(MarketIndexLoaded{true, "", {entry}});
    EXPECT_FALSE(provider.marketLoading());
    ASSERT_EQ(provider.marketEntries().size(), 1);

    provider.requestMarket();
    // The failure carries an empty list. The one entry loaded before must survive it, while the
    // error text is taken over and loading ends.
    post(MarketIndexLoaded{false, "offline", {}});
    EXPECT_FALSE(provider.marketLoading());
    EXPECT_EQ(provider.marketError(), "offline");
    EXPECT_EQ(provider.marketEntries().size(), 1);

    provider.requestMarket();
    EXPECT_EQ(provider.marketError(), "");  // cleared while asking again
    post(MarketIndexLoaded{false, "still offline", {}});
    // Success with an empty list is a real result, unlike a failure: it replaces the entry with
    // nothing and clears the error. It is applied even though no new request was made after the
    // previous answer.
    post(MarketIndexLoaded{true, "", {}});
    EXPECT_EQ(provider.marketError(), "");
    EXPECT_TRUE(provider.marketEntries().isEmpty());
}

TEST_F(PluginProviderTest, TwoResultsInARowLeaveTheSecondAndCountTwice) {
    PluginProvider provider;
    // Compared relative to this value, so the test does not depend on where the counter starts.
    const int before = provider.opResultSeq();
    // Both results are queued before the loop spins once. The last-result slot can hold just one
    // of them, so the counter is what tells an observer that two arrived.
    engine->post(PluginOpResult{"install", "a", false, "bad zip", "", {}});
    engine->post(PluginOpResult{"save_settings", "b", false, "blank", "token", {}});
    test::spinEventLoop();
    EXPECT_EQ(provider.opResultSeq(), before + 2);
    // Ends the test when no result is stored, since the lines below dereference it.
    ASSERT_TRUE(provider.lastOpResult());
    EXPECT_EQ(provider.lastOpResult()->op, "save_settings");
    EXPECT_EQ(provider.lastOpResult()->fieldKey, "token");
}

TEST_F(PluginProviderTest, AfterDisposeAQueuedMessageNotifiesNobody) {
    PluginProvider provider;
    int notified = 0;
    QObject::connect(&provider, &PluginProvider::changed, [&] { ++notified; });
    // Posted without the helper, which would spin the loop and deliver the list before dispose().
    engine->post(PluginList{{PluginInfoSignal{}}});
    // The order matters: the message is already on its way when the provider is disposed, and
    // delivery in the next spin must neither change the list nor emit a signal.
    provider.dispose();
    test::spinEventLoop();
    EXPECT_EQ(notified, 0);
    EXPECT_TRUE(provider.plugins().isEmpty());
}

}  // namespace
}  // namespace velmora
