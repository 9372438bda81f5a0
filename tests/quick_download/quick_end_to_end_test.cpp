// The road of one browser download: a "download" frame on the engine's listener socket, as the
// native-messaging host sends it, reaches the intake through the engine library; the quick dialog
// opens with the link, size and type; Start leaves the server's bytes on disk.
#include "base/kv_store.h"
#include "bindings/bridge.h"
#include "models/settings_provider.h"
#include "models/system_proxy_status_service.h"
#include "services/link/external_download_service.h"
#include "support/engine_library_session.h"
#include "support/http_server.h"
#include "support/scoped_env.h"
#include "support/temp_data_dir.h"
#include "support/themed_window.h"
#include "support/wait_until.h"
#include "widgets/common/split_action_button.h"
#include "widgets/common/velm_sonner.h"
#include "widgets/kit/kit_text_area.h"
#include "widgets/new_download/download_form_parts.h"
#include "widgets/quick_download/quick_download_dialog.h"
#include "widgets/quick_download/quick_download_form.h"

#include <QFile>
#include <QLocalSocket>
#include <QPlainTextEdit>
#include <QPointer>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

namespace velmora::test {
namespace {

// Runs the real engine library against a local HTTP server, with the home folder, the data folder
// and the environment redirected to temporary places. These are built once for the suite and
// shared through static pointers, because the engine is started once and keeps using them. The
// test itself adds the window, the settings and the service hooks.
class QuickEndToEnd : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        home = new QTemporaryDir;
        // The environment changes before anything reads it: the engine and the settings must see
        // the temporary home, not the user's.
        homeEnv = new ScopedEnv("HOME", home->path().toStdString());
        configEnv = new ScopedEnv("XDG_CONFIG_HOME", (home->path() + "/.config").toStdString());
        data = new TempDataDir;
        server = new TestHttpServer;
        // 77 bytes over one mebibyte, so the content does not end on a round block boundary.
        content = TestHttpServer::randomContent(1024 * 1024 + 77, 11);
        server->addFile("/files/browser.bin", content);
        KvStore::resetForTests();
        startEngineLibrary();
    }
    static void TearDownTestSuite() {
        // The client side is reset first, while the server and data folder it may still use exist.
        // The rest goes in reverse order of creation, so the variables are restored before their
        // folder is removed.
        resetClientState();
        delete server;
        delete data;
        delete configEnv;
        delete homeEnv;
        delete home;
    }
    // A file that cannot be opened gives an empty array, so a caller that polls sees size 0 until
    // the file appears.
    static QByteArray readAll(const QString& path) {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    // One frame as the native-messaging host writes it: the length in four little-endian bytes,
    // then the JSON text.
    static bool sendFrame(QLocalSocket& socket, const QByteArray& body) {
        QByteArray frame(4, '\0');
        // Takes one byte per step, lowest first: a body of 300 bytes, 0x12C, gives 2C 01 00 00.
        // The mask keeps the low eight bits after each shift.
        for (int i = 0; i < 4; ++i)
            frame[i] = char((body.size() >> (8 * i)) & 0xff);
        socket.write(frame + body);
        return socket.waitForBytesWritten(5000);
    }

    static inline QTemporaryDir* home = nullptr;
    static inline ScopedEnv* homeEnv = nullptr;
    static inline ScopedEnv* configEnv = nullptr;
    static inline TempDataDir* data = nullptr;
    static inline TestHttpServer* server = nullptr;
    static inline std::string content;
};

TEST_F(QuickEndToEnd, ABrowserDownloadOpensTheQuickDialogAndStartDownloadsIt) {
    QTemporaryDir target;
    ThemedWindow window(false, 1.0, QSize(1100, 800));
    // Not stored, because the root widget it is given becomes its parent and owner.
    new VelmSonner(window.root());
    window.root()->show();
    SettingsProvider settings(false);
    // Sent after the provider exists, so it is there to receive the answer the next line waits
    // for.
    bindings::sendToEngine(bindings::RequestConfig{});
    ASSERT_TRUE(waitUntil([&] { return settings.isLoaded(); }, 30000));

    // The main window's side as the application installs it, over this window.
    QPointer<QuickDownloadDialog> dialog;
    // The hooks capture the local window and dialog by reference, so the service has to be shut
    // down before this test returns.
    ExternalDownloadService::init(
        &settings, {.hasContext = [] { return true; },
                    .navigateHome = {},
                    .bringToFront = {},
                    .show =
                        [&](const QuickDownloadRequest& request, std::function<void()> closed) {
                            // The callback is passed on to the dialog, which is how the service
                            // learns that its request is finished.
                            dialog = showQuickDownloadDialog(window.root(), request, {},
                                                             std::move(closed));
                        }});

    QLocalSocket socket;
    // The engine opens its socket some time after it starts, so connecting is retried, each try
    // waiting up to 200 ms and all of them up to 30 seconds.
    ASSERT_TRUE(waitUntil(
        [&] {
            socket.connectToServer(data->file(QStringLiteral("velmora.sock")));
            return socket.waitForConnected(200);
        },
        30000));
    const QString url = QString::fromStdString(server->url("/files/browser.bin"));
    ASSERT_TRUE(sendFrame(socket, R"({"action":"download","msg_id":3,"url":")" + url.toUtf8() +
                                      R"(","filename":"browser.bin","fileSize":)" +
                                      QByteArray::number(qint64(content.size())) +
                                      R"(,"mimeType":"application/octet-stream"})"));

    ASSERT_TRUE(waitUntil([&] { return !dialog.isNull(); }, 30000)) << "no quick dialog";
    spinEventLoop();
    EXPECT_EQ(dialog->form()->entryBox()->editor()->toPlainText(), url);
    QStringList tags;
    for (const QuickInfoTag* tag : dialog->infoTags())
        tags.append(tag->text());
    // Both tags come from the frame's fields: 1048653 / 1048576 is about 1.00007, which is shown
    // as 1.0 MB.
    EXPECT_EQ(tags, (QStringList{"1.0 MB", "application/octet-stream"}));

    // Must come before the click, since the submit takes the folder from the form's state at that
    // moment.
    dialog->form()->state().setSaveDir(target.path());
    QTest::mouseClick(dialog->form()->actions()->startButton(), Qt::LeftButton, {}, QPoint(20, 10));
    // The dialog closes when the download is handed over, not when it finishes, hence the short
    // limit here and the long one below.
    ASSERT_TRUE(waitUntil([&] { return dialog.isNull(); }, 5000)) << "dialog closes on start";

    const QString landed = target.path() + QStringLiteral("/browser.bin");
    // Waits for the full length first, because the file may be absent or partly written; the bytes
    // are compared only after that.
    ASSERT_TRUE(
        waitUntil([&] { return readAll(landed).size() == qsizetype(content.size()); }, 60000))
        << "nothing complete at " << landed.toStdString();
    // A plain truth check, so a mismatch prints the short message and not a megabyte of bytes from
    // each side.
    EXPECT_TRUE(readAll(landed) == QByteArray::fromStdString(content)) << "downloaded bytes differ";
    ExternalDownloadService::shutdown();
}

}  // namespace
}  // namespace velmora::test
