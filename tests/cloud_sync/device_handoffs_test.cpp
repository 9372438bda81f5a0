/*
 * Downloads are handed to other devices through a list of sources, and the choice of source is
 * checked first with recording fakes, then with the real cloud source against the fake server.
 * Listing and lookup are separate: targets are shown in the order their sources were added, while
 * a dispatch goes to the source that owns the device id, with a preferred source asked first.
 * Every dispatch here ends in its callback with true or false, at once with the fakes and after a
 * server answer with the cloud source.
 */
#include "services/device_handoffs.h"
#include "services/cloud/cloud_device_handoff.h"

#include "cloud_fixture.h"

#include <gtest/gtest.h>

namespace velmora {
namespace {

using test::waitUntil;

// A device source that records what it was asked to send.
class RecordingHandoff : public DeviceHandoff {
public:
    // Two sources can share one sent list, which then shows both the order of the dispatches and
    // the source that took each one.
    RecordingHandoff(QList<TargetDevice> devices, QStringList* sent)
        : devices_(std::move(devices)), sent_(sent) {}
    QList<TargetDevice> targetDevices() const override { return devices_; }
    bool owns(const TargetDevice& device) const override {
        for (const TargetDevice& d : devices_) {
            if (d.id == device.id)
                return true;
        }
        return false;
    }
    void dispatch(const TargetDevice& device, const QString& url, const QString&,
                  const std::optional<QString>&, std::function<void(bool)> done) override {
        // The label of the first device serves as the source's name in the record, so a source
        // built without devices must not be dispatched to. The callback runs before this returns.
        sent_->append(devices_.first().label + u':' + device.id + u':' + url);
        done(true);
    }

private:
    QList<TargetDevice> devices_;
    QStringList* sent_;
};

class FakeResolve : public NewDownloadHandoffs {
public:
    bool canResolvePage(const QString& url) const override { return url.endsWith("/page"); }
    void resolvePage(const PageResolveRequest&,
                     std::function<void(PageResolveOutcome)> done) override {
        done(PageResolveOutcome::submitted);
    }
    void cancelPageResolve() override { ++cancels; }
    int cancels = 0;
};

TEST(DownloadHandoffs, ListsInOrderLooksUpPreferredSourceFirstAndPassesThePageResolveOn) {
    QStringList sent;
    DownloadHandoffs handoffs;
    handoffs.addDevices(std::make_unique<RecordingHandoff>(
        QList<TargetDevice>{{.id = "a1", .label = "account"}, {.id = "same", .label = "account"}},
        &sent));
    // Both sources own the id "same". The flag puts this one first for lookup, but the list of
    // targets still shows it last.
    handoffs.addDevices(
        std::make_unique<RecordingHandoff>(
            QList<TargetDevice>{{.id = "same", .label = "paired", .local = true}}, &sent),
        /*lookUpFirst=*/true);
    QStringList ids;
    for (const TargetDevice& d : handoffs.targetDevices())
        ids.append(d.label + u':' + d.id);
    EXPECT_EQ(ids, (QStringList{"account:a1", "account:same", "paired:same"}));

    QList<bool> results;
    handoffs.dispatchToDevice({.id = "same"}, "u1", "", std::nullopt,
                              [&](bool ok) { results.append(ok); });
    handoffs.dispatchToDevice({.id = "a1"}, "u2", "", std::nullopt,
                              [&](bool ok) { results.append(ok); });
    // No source owns "gone", so nothing is sent and the callback gets false. The caller hears back
    // in this case too.
    handoffs.dispatchToDevice({.id = "gone"}, "u3", "", std::nullopt,
                              [&](bool ok) { results.append(ok); });
    EXPECT_EQ(sent, (QStringList{"paired:same:u1", "account:a1:u2"}));
    EXPECT_EQ(results, (QList<bool>{true, true, false}));

    // Without a page resolver the answer is no, even for a link that the resolver set below
    // accepts.
    EXPECT_FALSE(handoffs.canResolvePage("https://x/page"));
    FakeResolve resolve;
    handoffs.setPageResolve(&resolve);
    EXPECT_TRUE(handoffs.canResolvePage("https://x/page"));
    std::optional<PageResolveOutcome> outcome;
    handoffs.resolvePage({}, [&](PageResolveOutcome o) { outcome = o; });
    EXPECT_EQ(outcome, PageResolveOutcome::submitted);
    handoffs.cancelPageResolve();
    EXPECT_EQ(resolve.cancels, 1);
}

class CloudHandoffTest : public test::CloudFixture {};

TEST_F(CloudHandoffTest, AccountDevicesAreTargetsAndADispatchPostsTheTask) {
    // This device is in the account's list as well, but it must not be offered as a target for
    // itself: three devices are added and two are expected.
    server.addDevice(account.id, "self", "This Mac");
    server.addDevice(account.id, "abcdef123", "Office").online = true;
    server.addDevice(account.id, "zzzzzz999", "Office");
    auth->refreshDevices();
    ASSERT_TRUE(waitUntil([&] { return auth->remoteCloudDevices().size() == 2; }));

    CloudDeviceHandoff handoff(*auth, client);
    const QList<TargetDevice> targets = handoff.targetDevices();
    ASSERT_EQ(targets.size(), 2);
    EXPECT_EQ(targets[0].id, "abcdef123");
    // Two devices are both called "Office". The first six characters of the id, "abcdef" from
    // "abcdef123", tell them apart.
    EXPECT_EQ(targets[0].label, QStringLiteral("Office · abcdef"));
    EXPECT_TRUE(targets[0].online);
    EXPECT_FALSE(targets[1].online);
    EXPECT_FALSE(handoff.owns({.id = "fp", .local = true}));

    std::optional<bool> ok;
    handoff.dispatch(targets[0], "https://h/f.bin", "/dl", std::optional<QString>("f.bin"),
                     [&](bool result) { ok = result; });
    ASSERT_TRUE(waitUntil([&] { return ok.has_value(); }));
    EXPECT_TRUE(*ok);
    const auto posts = requests("POST", "/tasks/dispatch");
    ASSERT_EQ(posts.size(), 1);
    EXPECT_EQ(body(posts[0]),
              Json::parse(R"({"deviceId":"self","toDevice":"abcdef123",)"
                          R"("url":"https://h/f.bin","saveDir":"/dl","fileName":"f.bin"})"));
    EXPECT_TRUE(log->contains("dispatchTask ok: id=task-"));

    server.on("POST", "/tasks/dispatch", [](const test::FakeCloudServer::Request&) {
        return test::FakeCloudServer::Response{404, R"({"code":"device_not_found"})"};
    });
    ok.reset();
    handoff.dispatch(targets[1], "https://h/g", "", std::nullopt,
                     [&](bool result) { ok = result; });
    ASSERT_TRUE(waitUntil([&] { return ok.has_value(); }));
    EXPECT_FALSE(*ok);
    // An empty folder is left out of the request and not sent as an empty string.
    EXPECT_FALSE(body(requests("POST", "/tasks/dispatch").last()).contains("saveDir"));
}

}  // namespace
}  // namespace velmora
