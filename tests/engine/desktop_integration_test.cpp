// The desktop and browser registration: the per-user desktop entry, the native-messaging
// manifests (read back as the browsers read them), their diagnostics and their repair.
#include "system/desktop_integration.h"
#include "scoped_env.h"
#include "support/engine_harness.h"
#include "system/native_listener.h"
#include "system/process.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <nlohmann/json.hpp>

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <sstream>

namespace velmora::test {
namespace {

using engine::DesktopEntryOutcome;
using engine::DesktopPaths;
using engine::NmhMakerValues;

constexpr char kHost[] = "app.velmora.nmh";
// Chrome extension ids are 32 letters from a to p, so a run of b passes the filter on ids, while
// the run of z used further down is dropped.
const std::string kChromeId(32, 'b');
constexpr char kFirefoxId[] = "browser@velmora.app";

// A file that cannot be opened gives an empty string, so a missing file shows up as a failed
// comparison in the test that reads it.
std::string readText(const std::string& path) {
    std::ifstream in(path);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Creates the missing folders and replaces any earlier content. The stream is a temporary, so the
// file is flushed and closed by the end of the statement and can be read straight away.
void writeText(const std::string& path, const std::string& text) {
    QDir().mkpath(QFileInfo(QString::fromStdString(path)).absolutePath());
    std::ofstream(path) << text;
}

// Native messaging puts a 32-bit length in the machine's byte order before each JSON body; this
// writes it lowest byte first. The 28-byte body {"action":"ping","msg_id":7} gets the prefix 1c 00
// 00 00.
std::string frame(const std::string& body) {
    const auto n = static_cast<uint32_t>(body.size());
    return std::string{char(n & 0xff), char(n >> 8 & 0xff), char(n >> 16 & 0xff),
                       char(n >> 24 & 0xff)} +
           body;
}

// A temporary home with the XDG folders inside it, set in the environment for the test.
class TempHome {
public:
    // The system data folder points at a path that does not exist yet, so no installed entry is
    // found until a test writes one there. The empty desktop name keeps the session the tests run
    // in from steering the result.
    TempHome()
        : home_(dir_.path().toStdString()),
          homeEnv_("HOME", home_),
          config_("XDG_CONFIG_HOME", home_ + "/.config"),
          data_("XDG_DATA_HOME", home_ + "/.local/share"),
          dataDirs_("XDG_DATA_DIRS", home_ + "/system-share"),
          desktop_("XDG_CURRENT_DESKTOP", "") {}
    const std::string& path() const { return home_; }
    DesktopPaths paths() const { return DesktopPaths::fromEnvironment(); }

private:
    // The order matters: members are built from top to bottom, so the folder must exist before
    // home_ copies its path, and home_ before the variables use it. Destruction runs backwards, so
    // the variables go before the folder is deleted.
    QTemporaryDir dir_;
    std::string home_;
    ScopedEnv homeEnv_, config_, data_, dataDirs_, desktop_;
};

// The browser host values in the environment.
class MakerValuesEnv {
public:
    // An empty argument counts as no value at all, which is how a test asks for an engine without
    // a host name.
    MakerValuesEnv(const std::string& host = kHost, const std::string& chrome = kChromeId,
                   const std::string& firefox = kFirefoxId)
        : host_("VELMORA_NMH_HOST_NAME", host),
          chrome_("VELMORA_NMH_CHROME_EXTENSION_IDS", chrome),
          firefox_("VELMORA_NMH_FIREFOX_EXTENSION_IDS", firefox) {}

private:
    ScopedEnv host_, chrome_, firefox_;
};

// The tests pick entries by position: 0 is Chrome, 2 is Edge and 4 is Firefox, so keep the order
// when adding one. Each entry starts and ends with a slash, because the home path, the entry, the
// host name and ".json" are simply joined.
const char* const kManifestFolders[] = {
    "/.config/google-chrome/NativeMessagingHosts/",
    "/.config/chromium/NativeMessagingHosts/",
    "/.config/microsoft-edge/NativeMessagingHosts/",
    "/.config/BraveSoftware/Brave-Browser/NativeMessagingHosts/",
    "/.mozilla/native-messaging-hosts/",
};

// PATH is left alone in these tests, so a real browser on the machine can be found. This list lets
// a test notice that and skip a check whose result would depend on it.
const std::vector<const char*> kBrowserPrograms = {"google-chrome",  "google-chrome-stable",
                                                   "chromium",       "chromium-browser",
                                                   "microsoft-edge", "microsoft-edge-stable",
                                                   "brave-browser",  "brave",
                                                   "firefox",        "firefox-esr"};

TEST(NmhMakerValues, FileThenEnvironmentAndOddValuesLeftOut) {
    QTemporaryDir data;
    // One good id stands among bad ones in both lists: a word and 32 letters z for Chrome, an id
    // with a quotation mark for Firefox. Bad entries must drop out singly, without taking the good
    // one or the whole file with them.
    writeText(data.path().toStdString() + "/endpoints.json",
              R"({"nmh_host_name": "com.example.file",
                  "nmh_chrome_extension_ids": [")" +
                  kChromeId + R"(", "not-an-id", ")" + std::string(32, 'z') + R"("],
                  "nmh_firefox_extension_ids": ["a@b", "bad\"id"]})");
    struct Case {
        const char* name;
        const char* hostEnv;  // nullptr: unset
        const char* chromeEnv;
        std::string host;
        std::vector<std::string> chrome;
        std::vector<std::string> firefox;
    };
    const std::vector<Case> cases = {
        {"file only", nullptr, nullptr, "com.example.file", {kChromeId}, {"a@b"}},
        {"environment wins",
         "org.example.env",
         " ,cccccccccccccccccccccccccccccccc ,",
         "org.example.env",
         {std::string(32, 'c')},
         {"a@b"}},
        {"host name that could leave the folder", "../../evil", nullptr, "", {kChromeId}, {"a@b"}},
        {"upper case host name", "Com.Example", nullptr, "", {kChromeId}, {"a@b"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // An empty variable stands for an unset one: in the "file only" case all three are empty
        // and the file's values come through.
        ScopedEnv host("VELMORA_NMH_HOST_NAME", c.hostEnv ? c.hostEnv : "");
        ScopedEnv chrome("VELMORA_NMH_CHROME_EXTENSION_IDS", c.chromeEnv ? c.chromeEnv : "");
        ScopedEnv firefox("VELMORA_NMH_FIREFOX_EXTENSION_IDS", "");
        const NmhMakerValues v = NmhMakerValues::load(data.path().toStdString());
        // A bad host name in the environment gives an empty result, not the file's name:
        // "../../evil" does not fall back to "com.example.file". The name becomes part of a file
        // path, so a slash in it would matter.
        EXPECT_EQ(v.hostName, c.host);
        // The environment's list replaces the file's list and is not added to it. " ,ccc… ," is
        // split at the commas, and the blank pieces are dropped, leaving the one id.
        EXPECT_EQ(v.chromeExtensionIds, c.chrome);
        EXPECT_EQ(v.firefoxExtensionIds, c.firefox);
    }
}

TEST(NmhManifests, WrittenForEveryBrowserAsStdioHostsAtAnAbsoluteExecutablePath) {
    TempHome home;
    MakerValuesEnv env;
    // An empty data folder argument leaves the environment as the source of the values.
    const NmhMakerValues values = NmhMakerValues::load({});
    const auto result = engine::writeNmhManifests(home.paths(), values, VELMORA_NMH_BINARY);
    ASSERT_TRUE(result.ok) << result.error;
    for (const char* folder : kManifestFolders) {
        SCOPED_TRACE(folder);
        const std::string path = home.path() + folder + kHost + ".json";
        struct stat st {};
        ASSERT_EQ(::stat(path.c_str(), &st), 0);
        // The mask keeps only the permission bits, since st_mode also holds the file type. The
        // manifest must be readable by all and writable by its owner alone.
        EXPECT_EQ(st.st_mode & 0777, 0644u);
        const auto json = nlohmann::json::parse(readText(path));
        EXPECT_EQ(json["name"], kHost);
        EXPECT_EQ(json["type"], "stdio");
        const std::string host = json["path"];
        EXPECT_EQ(host.front(), '/');
        EXPECT_EQ(::access(host.c_str(), X_OK), 0);
        // The two browser families name their permitted callers differently: Firefox lists bare
        // extension ids under allowed_extensions, the Chrome family lists origins under
        // allowed_origins, with the scheme in front and a slash at the end.
        const bool firefox = std::string(folder).find("mozilla") != std::string::npos;
        if (firefox) {
            EXPECT_EQ(json["allowed_extensions"], nlohmann::json::array({kFirefoxId}));
            EXPECT_FALSE(json.contains("allowed_origins"));
        } else {
            EXPECT_EQ(json["allowed_origins"],
                      nlohmann::json::array({"chrome-extension://" + kChromeId + "/"}));
        }
    }
    // The checker gets the same values as the writer, so this also proves that the two agree on
    // what a correct manifest holds, with one state for each of the five folders.
    EXPECT_TRUE(engine::checkNmhManifests(home.paths(), values).size() == 5);
    for (const auto& state : engine::checkNmhManifests(home.paths(), values))
        EXPECT_EQ(state.problem, "") << state.browser;
}

TEST(NmhManifests, RefusedWithoutHostNameOrHostProgram) {
    TempHome home;
    {
        // The inner block ends the life of these variables before the second half sets a valid
        // host name. That way each half has a single reason for the refusal.
        MakerValuesEnv env("", kChromeId, "");
        const auto r =
            engine::writeNmhManifests(home.paths(), NmhMakerValues::load({}), VELMORA_NMH_BINARY);
        EXPECT_FALSE(r.ok);
        EXPECT_NE(r.error.find("host name"), std::string::npos);
    }
    MakerValuesEnv env;
    const auto r = engine::writeNmhManifests(home.paths(), NmhMakerValues::load({}),
                                             home.path() + "/nowhere/velmora_nmh");
    EXPECT_FALSE(r.ok);
    // The refusal must come before anything is written: not even the browser's folder may appear
    // when the host program does not exist.
    EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(home.path() + "/.mozilla")));
}

// The application's engine, with velmora_nmh beside its executable, as installed.
class RegisteredEngine : public ::testing::Test {
protected:
    // Each test calls this itself, so changes it makes to the environment beforehand are in place
    // when the engine starts; RepairWithoutMakerValuesFailsWithAReason needs that. The
    // executable's path is the host program's folder with "/Velmora" added, so /x/velmora_nmh
    // gives /x/Velmora.
    void startEngine() {
        const std::string nmh = VELMORA_NMH_BINARY;
        const std::string exe = nmh.substr(0, nmh.rfind('/')) + "/Velmora";
        harness_ = std::make_unique<EngineHarness>(home_.path() + "/data", nullptr, true,
                                                   std::nullopt, [exe](engine::EngineOptions& o) {
                                                       o.registerWithDesktop = true;
                                                       o.executable = exe;
                                                   });
    }
    std::string manifest(const char* folder) const {
        return home_.path() + folder + kHost + ".json";
    }
    // Runs the whole diagnostics anew on each call, so the answer shows the files as they are now.
    // The count is taken before sending, so an earlier report cannot be mistaken for this one. The
    // result is empty both when no report comes within kWait and when the report holds no check
    // with this id.
    std::optional<bindings::DiagnosticCheck> check(const char* id) {
        const size_t from = harness_->posts().count();
        harness_->send(bindings::RunDiagnostics{17800, false});
        const auto report = harness_->posts().waitFor<bindings::DiagnosticsReport>({}, kWait, from);
        if (!report)
            return std::nullopt;
        for (const auto& c : report->checks) {
            if (c.id == QLatin1StringView(id))
                return c;
        }
        return std::nullopt;
    }

    // harness_ stays last so that the engine is destroyed first, while its home folder and
    // environment still exist. dataDir_ is built from home_ and names the same folder that
    // startEngine gives the engine.
    TempHome home_;
    MakerValuesEnv env_;
    ScopedEnv dataDir_{"VELMORA_DATA_DIR", home_.path() + "/data"};
    std::unique_ptr<EngineHarness> harness_;
};

TEST_F(RegisteredEngine, BrowsersStartTheHostFromTheManifestAndReachTheEngine) {
    startEngine();
    const std::string chrome = manifest(kManifestFolders[0]);
    const std::string firefox = manifest(kManifestFolders[4]);
    // Registration goes on after the engine has started, so the file must be waited for. Firefox's
    // manifest is taken as the sign that the others are there too: Chrome's is read below without
    // a wait of its own.
    ASSERT_TRUE(harness_->posts().waitUntil(
        [&] { return QFile::exists(QString::fromStdString(firefox)); }));
    // The host program passes the message on to the engine, so a ping sent before the listener
    // runs could go unanswered.
    ASSERT_TRUE(
        harness_->posts().waitUntil([&] { return harness_->engine().listener().isRunning(); }));

    // As Chrome does: the manifest must allow the extension's origin; the host gets the origin.
    const auto c = nlohmann::json::parse(readText(chrome));
    const std::string origin = "chrome-extension://" + kChromeId + "/";
    ASSERT_EQ(c["allowed_origins"][0], origin);
    // The program is taken from the manifest, not from the known binary path, so a wrong path
    // written there fails the test just as it would fail the browser.
    auto r = engine::runProgram({c["path"].get<std::string>(), origin},
                                frame(R"({"action":"ping","msg_id":7})"));
    ASSERT_EQ(r.exitCode, 0);
    // The answer carries the same 4-byte length prefix. The size is checked first because
    // substr(4) throws on shorter output, and there must be something to parse behind the prefix.
    ASSERT_GT(r.output.size(), 4u);
    auto answer = nlohmann::json::parse(r.output.substr(4));
    EXPECT_EQ(answer["success"], true);
    // The number sent comes back in the answer. The Firefox round uses 8, so the two exchanges
    // cannot be confused.
    EXPECT_EQ(answer["msg_id"], 7);

    // As Firefox does: the manifest's path and the extension id as the last argument.
    const auto f = nlohmann::json::parse(readText(firefox));
    ASSERT_EQ(f["allowed_extensions"][0], kFirefoxId);
    r = engine::runProgram({f["path"].get<std::string>(), firefox, kFirefoxId},
                           frame(R"({"action":"ping","msg_id":8})"));
    ASSERT_GT(r.output.size(), 4u);
    answer = nlohmann::json::parse(r.output.substr(4));
    EXPECT_EQ(answer["success"], true);
    EXPECT_EQ(answer["msg_id"], 8);
}

TEST_F(RegisteredEngine, RepairRecreatesADeletedManifestAndTheCheckTurnsOk) {
    startEngine();
    const std::string edge = manifest(kManifestFolders[2]);
    ASSERT_TRUE(harness_->posts().waitUntil(
        [&] { return QFile::exists(QString::fromStdString(manifest(kManifestFolders[4]))); }));
    auto before = check("nmh_manifest");
    ASSERT_TRUE(before);
    EXPECT_EQ(before->status, "ok");
    EXPECT_EQ(before->summary, kHost);
    EXPECT_EQ(check("nmh_binary")->status, "ok");

    // The folders the manifests went into do not make a browser count as installed.
    const bool anyBrowserProgram =
        std::any_of(kBrowserPrograms.begin(), kBrowserPrograms.end(),
                    [](const char* p) { return engine::findExecutable(p).has_value(); });
    // With no browser on the machine the result is known: all five manifest folders exist by now,
    // yet the check must say "info". With a browser installed it would depend on the machine, so
    // nothing is expected then.
    if (!anyBrowserProgram) {
        EXPECT_EQ(check("nmh_browser")->status, "info");
    }

    ASSERT_EQ(::unlink(edge.c_str()), 0);
    // A Chrome user whose manifest went missing is told so.
    writeText(home_.path() + "/.config/google-chrome/Local State", "{}");
    ::unlink(manifest(kManifestFolders[0]).c_str());
    // Two manifests are missing now. This check looks at the manifests themselves, so it names
    // Edge although no sign of Edge being used was made.
    const auto broken = check("nmh_manifest");
    EXPECT_EQ(broken->status, "warn");
    EXPECT_EQ(broken->hint, "reregister_nmh");
    EXPECT_TRUE(broken->detail.contains(QStringLiteral("Edge: missing")));
    // This check looks at browsers in use. The Local State file marks Chrome as one, so its
    // missing manifest raises the result to "warn".
    const auto browsers = check("nmh_browser");
    EXPECT_EQ(browsers->status, "warn");
    EXPECT_TRUE(browsers->detail.contains(QStringLiteral("Chrome")));

    const size_t from = harness_->posts().count();
    harness_->send(bindings::RepairNmhRegistration{});
    const auto repaired = harness_->posts().waitFor<bindings::NmhRepairResult>({}, kWait, from);
    ASSERT_TRUE(repaired);
    EXPECT_TRUE(repaired->success) << repaired->error.toStdString();
    EXPECT_TRUE(QFile::exists(QString::fromStdString(edge)));
    // One repair restores both deleted manifests. Local State is still there, so Chrome goes on
    // counting as a browser in use and the second check ends at "ok", not back at "info".
    EXPECT_EQ(check("nmh_manifest")->status, "ok");
    EXPECT_EQ(check("nmh_browser")->status, "ok");
    EXPECT_TRUE(check("nmh_browser")->summary.contains(QStringLiteral("Chrome")));
}

TEST_F(RegisteredEngine, RepairWithoutMakerValuesFailsWithAReason) {
    // Overrides the host name that env_ has set, and must come before startEngine so that the
    // engine never sees a valid one.
    ScopedEnv noHost("VELMORA_NMH_HOST_NAME", "");
    startEngine();
    const size_t from = harness_->posts().count();
    harness_->send(bindings::RepairNmhRegistration{});
    const auto repaired = harness_->posts().waitFor<bindings::NmhRepairResult>({}, kWait, from);
    // A repair that cannot be done must still be answered: the result carries success false and
    // the reason, so the requester is not left waiting.
    ASSERT_TRUE(repaired);
    EXPECT_FALSE(repaired->success);
    EXPECT_TRUE(repaired->error.contains(QStringLiteral("host name")));
    EXPECT_EQ(check("nmh_manifest")->status, "warn");
}

TEST_F(RegisteredEngine, TheUserEntryBecomesTheSchemeHandler) {
    if (!engine::findExecutable("xdg-mime"))
        GTEST_SKIP() << "xdg-mime is not installed";
    startEngine();
    const std::string entry = home_.path() + "/.local/share/applications/velmora.desktop";
    // The desktop entry must exist before it can be made the handler, because the association
    // refers to it by file name.
    ASSERT_TRUE(
        harness_->posts().waitUntil([&] { return QFile::exists(QString::fromStdString(entry)); }));
    harness_->send(bindings::SetUrlProtocol{QStringLiteral("velmora"), true});
    const auto status = harness_->posts().waitFor<bindings::UrlProtocolStatus>();
    ASSERT_TRUE(status);
    EXPECT_TRUE(status->registered);
    // Asks the desktop's own tool as well, so the engine's word in the status report is not the
    // only evidence.
    const auto query =
        engine::runProgram({"xdg-mime", "query", "default", "x-scheme-handler/velmora"});
    EXPECT_EQ(QString::fromStdString(query.output).trimmed(), "velmora.desktop");
    // The expected path is put together as in startEngine. %U lets the desktop hand over the
    // clicked links as arguments.
    EXPECT_NE(
        readText(entry).find(
            "Exec=" +
            std::string(VELMORA_NMH_BINARY).substr(0, std::string(VELMORA_NMH_BINARY).rfind('/')) +
            "/Velmora %U"),
        std::string::npos);
}

// Switching a handler off gives the link kind back: the desktop no longer names us, and the
// status says so; another application's claim is left alone.
TEST_F(RegisteredEngine, SwitchingAHandlerOffReleasesIt) {
    if (!engine::findExecutable("xdg-mime"))
        GTEST_SKIP() << "xdg-mime is not installed";
    startEngine();
    const std::string entry = home_.path() + "/.local/share/applications/velmora.desktop";
    ASSERT_TRUE(
        harness_->posts().waitUntil([&] { return QFile::exists(QString::fromStdString(entry)); }));
    // The tool ends its answer with a line break, which has to go before the comparison.
    auto query = [](const std::string& mime) {
        return QString::fromStdString(
                   engine::runProgram({"xdg-mime", "query", "default", mime}).output)
            .trimmed();
    };
    size_t from = harness_->posts().count();
    harness_->send(bindings::SetUrlProtocol{QStringLiteral("magnet"), true});
    auto status = harness_->posts().waitFor<bindings::UrlProtocolStatus>({}, kWait, from);
    ASSERT_TRUE(status && status->registered);
    // The mark is renewed before each request because all the answers have the same type. With the
    // old one, the wait could return the first report, which still says registered.
    from = harness_->posts().count();
    harness_->send(bindings::SetUrlProtocol{QStringLiteral("magnet"), false});
    status = harness_->posts().waitFor<bindings::UrlProtocolStatus>({}, kWait, from);
    ASSERT_TRUE(status);
    EXPECT_FALSE(status->registered);
    // The user's list no longer names us as the default and takes us off the type, which the
    // desktops read.
    const std::string list = readText(home_.path() + "/.config/mimeapps.list");
    EXPECT_EQ(list.find("x-scheme-handler/magnet=velmora.desktop;\n[Removed"), std::string::npos)
        << list;
    // Header and entry are matched as one string, so ours must come directly under the removed
    // header; the same line in another section does not count.
    EXPECT_NE(list.find("[Removed Associations]\nx-scheme-handler/magnet=velmora.desktop;"),
              std::string::npos)
        << list;
    // On again: ours once more.
    from = harness_->posts().count();
    harness_->send(bindings::SetUrlProtocol{QStringLiteral("magnet"), true});
    status = harness_->posts().waitFor<bindings::UrlProtocolStatus>({}, kWait, from);
    ASSERT_TRUE(status);
    EXPECT_TRUE(status->registered);
    // Switching on must also undo the removal recorded a moment ago, or the desktop would go on
    // passing us over.
    EXPECT_EQ(query("x-scheme-handler/magnet"), "velmora.desktop");

    // Another application's association stays when ours is switched off.
    {
        QFile other(QString::fromStdString(home_.path()) +
                    QStringLiteral("/.local/share/applications/other.desktop"));
        ASSERT_TRUE(other.open(QIODevice::WriteOnly));
        // xdg-mime takes a default only when its program exists.
        other.write("[Desktop Entry]\nType=Application\nName=Other\nExec=/bin/true %U\n"
                    "MimeType=application/x-bittorrent;\n");
    }
    // Made with the desktop's tool and not through the engine, as another application would do it.
    // The block above has closed the file by now, so its content is on disk.
    engine::runProgram({"xdg-mime", "default", "other.desktop", "application/x-bittorrent"});
    // Confirms the starting point. If the other program had not become the default, the last check
    // could not show that its claim was spared.
    ASSERT_EQ(query("application/x-bittorrent"), "other.desktop")
        << readText(home_.path() + "/.config/mimeapps.list");
    from = harness_->posts().count();
    harness_->send(bindings::SetFileAssociation{false});
    const auto file = harness_->posts().waitFor<bindings::FileAssociationStatus>({}, kWait, from);
    ASSERT_TRUE(file);
    // The report says whether we are the handler, so it is false although the type does have a
    // default.
    EXPECT_FALSE(file->registered);
    EXPECT_EQ(query("application/x-bittorrent"), "other.desktop");
}

TEST(UserDesktopEntry, ExecQuotesPathsThatNeedIt) {
    const struct {
        const char* path;
        const char* exec;
    } cases[] = {
        {"/opt/velmora/Velmora", "Exec=/opt/velmora/Velmora %U"},
        {"/home/a b/Velmora", "Exec=\"/home/a b/Velmora\" %U"},
        {"/tmp/$x`y\"/V", "Exec=\"/tmp/\\\\$x\\\\`y\\\\\"/V\" %U"},
        {"/tmp/100%/V", "Exec=/tmp/100%%/V %U"},
    };
    // Inside quotes, $, ` and " take a backslash, and that backslash is itself doubled because the
    // value is also read as an escaped string: $x becomes \\$x in the file. A percent sign would
    // start a field code, so 100% becomes 100%%, which needs no quotes.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        // The added line break makes the match reach the end of the line, so nothing may follow
        // %U.
        EXPECT_NE(engine::userDesktopEntryText(c.path).find(std::string(c.exec) + "\n"),
                  std::string::npos)
            << engine::userDesktopEntryText(c.path);
    }
    // A line break in the path would start a new key in the entry, here a second Exec. Such a path
    // gives no text at all instead of an escaped one.
    EXPECT_EQ(engine::userDesktopEntryText("/tmp/a\nExec=evil"), "");
}

TEST(UserDesktopEntry, FollowsTheExecutableButNeverShadowsAnotherEntry) {
    TempHome home;
    const std::string entry = home.path() + "/.local/share/applications/velmora.desktop";
    EXPECT_EQ(engine::ensureUserDesktopEntry(home.paths(), "/build/a/Velmora"),
              DesktopEntryOutcome::Written);
    // The same executable again leaves the entry as it is; only the different path in the next
    // call causes a rewrite.
    EXPECT_EQ(engine::ensureUserDesktopEntry(home.paths(), "/build/a/Velmora"),
              DesktopEntryOutcome::Unchanged);
    EXPECT_EQ(engine::ensureUserDesktopEntry(home.paths(), "/build/b/Velmora"),
              DesktopEntryOutcome::Written);
    EXPECT_NE(readText(entry).find("Exec=/build/b/Velmora %U"), std::string::npos);
    // The window's class, so that docks tie the running windows to this entry.
    EXPECT_NE(readText(entry).find("\nStartupWMClass=Velmora\n"), std::string::npos);
    // The validator is an optional extra check of the format, made only on machines that have it.
    if (engine::findExecutable("desktop-file-validate")) {
        const auto r = engine::runProgram({"desktop-file-validate", entry});
        EXPECT_EQ(r.exitCode, 0) << r.output;
    }

    // An installed entry wins: ours is removed so that it does not hide it.
    writeText(home.path() + "/system-share/applications/velmora.desktop", "[Desktop Entry]\n");
    // The entry lies in the folder that TempHome names in XDG_DATA_DIRS. The user's data folder
    // ranks above it, so an entry of the same name left there would win.
    EXPECT_EQ(engine::ensureUserDesktopEntry(home.paths(), "/build/b/Velmora"),
              DesktopEntryOutcome::SystemEntry);
    EXPECT_FALSE(QFile::exists(QString::fromStdString(entry)));

    // The user's own entry of that name is theirs.
    ::unlink((home.path() + "/system-share/applications/velmora.desktop").c_str());
    writeText(entry, "[Desktop Entry]\nExec=/usr/local/bin/velmora %U\n");
    // The installed entry was deleted first, so the outcome rests on the user's file alone. Its
    // Exec line names a program that is not the one passed in.
    EXPECT_EQ(engine::ensureUserDesktopEntry(home.paths(), "/build/b/Velmora"),
              DesktopEntryOutcome::Foreign);
    EXPECT_EQ(readText(entry), "[Desktop Entry]\nExec=/usr/local/bin/velmora %U\n");
}

// The entry names its icon "velmora": the build's icons, laid out beside the executable, go into
// the user's icon theme with it, and go again with it.
TEST(UserDesktopEntry, InstallsTheBuildsIconsForTheUserAndTakesThemAway) {
    TempHome home;
    const std::string exe = home.path() + "/build/host/Velmora";
    // The icons are looked for beside the executable, in icons/<size>/velmora.png, so the file
    // only has to give the right folder and may be empty.
    writeText(exe, "");
    writeText(home.path() + "/build/host/icons/48/velmora.png", "png48");
    writeText(home.path() + "/build/host/icons/256/velmora.png", "png256");
    writeText(home.path() + "/build/host/icons/notes/velmora.png", "not a size");
    const std::string theme = home.path() + "/.local/share/icons/hicolor/";
    EXPECT_EQ(engine::ensureUserDesktopEntry(home.paths(), exe), DesktopEntryOutcome::Written);
    EXPECT_EQ(readText(theme + "48x48/apps/velmora.png"), "png48");
    EXPECT_EQ(readText(theme + "256x256/apps/velmora.png"), "png256");
    // The size comes from the folder's name: 48 turns into 48x48. A name that is not a number must
    // be skipped, or "notes" would turn up as notesxnotes.
    EXPECT_FALSE(QFile::exists(QString::fromStdString(theme + "notesxnotes")));

    // A new build's icon replaces the old one even when the entry stays the same.
    writeText(home.path() + "/build/host/icons/48/velmora.png", "png48 new");
    // The outcome speaks of the entry alone. Icons are brought up to date even when it is
    // Unchanged, so do not return early in that case.
    EXPECT_EQ(engine::ensureUserDesktopEntry(home.paths(), exe), DesktopEntryOutcome::Unchanged);
    EXPECT_EQ(readText(theme + "48x48/apps/velmora.png"), "png48 new");

    // Once installed, the build's entry and its icons go; an icon the user changed stays.
    writeText(theme + "256x256/apps/velmora.png", "the user's own");
    writeText(home.path() + "/system-share/applications/velmora.desktop", "[Desktop Entry]\n");
    EXPECT_EQ(engine::ensureUserDesktopEntry(home.paths(), exe), DesktopEntryOutcome::SystemEntry);
    // Removal is decided for each icon by itself. The 48 one still holds what was installed and
    // goes; the 256 one was overwritten above, no longer matches the build's, and stays.
    EXPECT_FALSE(QFile::exists(QString::fromStdString(theme + "48x48/apps/velmora.png")));
    EXPECT_EQ(readText(theme + "256x256/apps/velmora.png"), "the user's own");
}

}  // namespace
}  // namespace velmora::test
