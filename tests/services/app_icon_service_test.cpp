/*
 * Checks how icon images are read and rendered, and how the chosen application icon is stored,
 * applied and restored. Small builders make PNG and ICO data in memory, so each expected result is
 * known to the byte or pixel. For the service tests the call that hands an icon to the host is
 * replaced by one that records its argument and can be told to fail. Service and store are
 * singletons, so they are reset around each test, and the replaced call is removed at the end.
 */
#include "services/app_icon_service.h"
#include "base/kv_store.h"
#include "support/fake_kv_backend.h"
#include "support/log_capture.h"
#include "support/temp_data_dir.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QtEndian>

#include <gtest/gtest.h>

namespace velmora {
namespace {

// Tests compare these bytes directly, so images that must be told apart need another size or
// colour.
QByteArray pngOf(int w, int h, QColor color = Qt::red) {
    QImage image(w, h, QImage::Format_ARGB32);
    image.fill(color);
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return out;
}

// One image of the file. The width is the single byte kept in the directory, where 0 stands for
// 256, and it need not agree with the image in `data`.
struct IcoEntry {
    int widthByte;
    QByteArray data;
};

// An ICO file with the given entries; entry `brokenEntry` claims more bytes than there are.
QByteArray ico(const std::vector<IcoEntry>& entries, int brokenEntry = -1) {
    // A 6-byte header and 16 bytes per entry, zeroed so that fields not set below read as 0. With
    // two entries the first image starts at 6 + 32 = 38.
    QByteArray out(6 + 16 * int(entries.size()), '\0');
    auto* header = reinterpret_cast<uchar*>(out.data());
    qToLittleEndian<quint16>(1, header + 2);
    qToLittleEndian<quint16>(quint16(entries.size()), header + 4);
    for (size_t i = 0; i < entries.size(); ++i) {
        // Worked out anew for each entry, because the append below may move the buffer.
        uchar* e = reinterpret_cast<uchar*>(out.data()) + 6 + 16 * i;
        e[0] = uchar(entries[i].widthByte);
        quint32 size = quint32(entries[i].data.size());
        // The excess must be larger than all images that follow, or the entry would still end
        // inside the file.
        if (int(i) == brokenEntry)
            size += 1000;
        qToLittleEndian<quint32>(size, e + 8);
        // The offset is the size before the append, which is where this image will begin.
        qToLittleEndian<quint32>(quint32(out.size()), e + 12);
        out.append(entries[i].data);
    }
    return out;
}

TEST(Ico, Detection) {
    // The length is given because the data holds zero bytes, at which a plain C string would end.
    // Type and count are little-endian, so "\1\0" is 1.
    EXPECT_TRUE(looksLikeIco(QByteArray("\0\0\1\0\1\0", 6)));
    EXPECT_FALSE(looksLikeIco(QByteArray("\0\0\1\0\0\0", 6)));  // no images
    EXPECT_FALSE(looksLikeIco(QByteArray("\0\0\2\0\1\0", 6)));  // a cursor
    EXPECT_FALSE(looksLikeIco(QByteArray("\1\0\1\0\1\0", 6)));
    // One byte short of the header.
    EXPECT_FALSE(looksLikeIco(QByteArray("\0\0\1\0\1", 5)));
    EXPECT_FALSE(looksLikeIco(pngOf(4, 4)));
}

TEST(Ico, TheWidestPngEntryWinsAndTheFirstOfEqualOnes) {
    // The two images entered as 256 wide are really 20 and 30 pixels, so the result shows that the
    // directory's width decides, not the picture's.
    const QByteArray p16 = pngOf(16, 16), p256a = pngOf(20, 20, Qt::green),
                     p256b = pngOf(30, 30, Qt::blue), p48 = pngOf(48, 48);
    // Widths 16, 0 and 48 count as 16, 256 and 48, so the middle entry wins; taken literally, 0
    // would lose to both.
    EXPECT_EQ(extractLargestPngEntry(ico({{16, p16}, {0, p256a}, {48, p48}}))->png, p256a);
    EXPECT_EQ(extractLargestPngEntry(ico({{0, p256a}, {0, p256b}}))->png, p256a);
    // BMP data and entries pointing past the end are skipped without error.
    const QByteArray bmp = QByteArray("\x28\0\0\0", 4) + QByteArray(60, 'x');
    EXPECT_EQ(extractLargestPngEntry(ico({{0, bmp}, {48, p48}}))->png, p48);
    EXPECT_EQ(extractLargestPngEntry(ico({{0, p256a}, {16, p16}}, 0))->png, p16);
    // With no PNG entry at all the result is empty, not an error.
    EXPECT_FALSE(extractLargestPngEntry(ico({{0, bmp}})));
    // A directory longer than the file.
    QByteArray truncated = ico({{16, p16}});
    // Ten bytes hold the header, which promises one entry, but only 4 of that entry's 16 bytes.
    truncated.truncate(10);
    EXPECT_FALSE(extractLargestPngEntry(truncated));
}

TEST(IconRendering, AWideImageIsFittedAndCentredOnTransparency) {
    const QByteArray png = AppIconService::renderSinglePng(pngOf(512, 256));
    const QImage out = QImage::fromData(png).convertToFormat(QImage::Format_ARGB32);
    ASSERT_EQ(out.size(), QSize(256, 256));
    // 512 x 256 is halved to 256 x 128, leaving (256 - 128) / 2 = 64 transparent rows above and
    // below. Rows 64 to 191 are therefore opaque, and both edges are checked from either side.
    for (const auto& [y, alpha] : std::vector<std::pair<int, int>>{
             {0, 0}, {63, 0}, {64, 255}, {128, 255}, {191, 255}, {192, 0}, {255, 0}}) {
        EXPECT_EQ(qAlpha(out.pixel(128, y)), alpha) << "y=" << y;
    }
    EXPECT_EQ(qAlpha(out.pixel(0, 128)), 255);
    EXPECT_EQ(qRed(out.pixel(128, 128)), 255);
    EXPECT_THROW(AppIconService::renderSinglePng("not an image"), std::runtime_error);
}

class AppIconServiceTest : public ::testing::Test {
protected:
    void SetUp() override {
        AppIconService::resetForTests();
        AppIconService::setHostCall([this](const std::optional<QString>& path) {
            // Recorded before the failure, so a refused call can be seen in the list too.
            hostCalls.push_back(path);
            if (hostFails)
                throw std::runtime_error("host refused");
        });
        useStore({});
    }
    void TearDown() override {
        AppIconService::resetForTests();
        // The replaced call captures this fixture and must not outlive it.
        AppIconService::setHostCall({});
        KvStore::resetForTests();
    }
    // Replaces the whole store. The service keeps what it has already read, so a test that needs a
    // fresh start resets it as well.
    void useStore(std::map<QString, KvValue> values) {
        KvStore::resetForTests(std::make_unique<test::FakeKvBackend>(std::move(values)));
        KvStore::instance().init();
    }
    static AppIconService& icons() { return AppIconService::instance(); }
    QString writeInput(const QString& name, const QByteArray& bytes) {
        const QString path = data.root() + QLatin1Char('/') + name;
        QFile f(path);
        f.open(QIODevice::WriteOnly);
        f.write(bytes);
        return path;
    }
    // The raw stored text, empty when no choice was ever written, which differs from a stored
    // "default".
    static std::optional<QString> storedChoice() {
        return KvStore::instance().getString(QStringLiteral("app_icon_choice"));
    }

    test::TempDataDir data;
    test::LogCapture log;
    // An entry without a path is the request for the default icon.
    std::vector<std::optional<QString>> hostCalls;
    bool hostFails = false;
};

TEST_F(AppIconServiceTest, TheStoredChoiceIsRestoredAtStart) {
    struct Case {
        std::map<QString, KvValue> stored;
        bool customFile;
        AppIconChoice expected;
    };
    // An unknown name gives the default. The flag app_icon_custom counts only when no choice is
    // stored: alone it selects the custom icon, next to "default" it is ignored.
    const Case cases[] = {
        {{}, false, AppIconChoice::defaultIcon},
        {{{"app_icon_choice", QStringLiteral("bolt")}}, false, AppIconChoice::bolt},
        {{{"app_icon_choice", QStringLiteral("sparkles")}}, false, AppIconChoice::defaultIcon},
        {{{"app_icon_custom", true}}, true, AppIconChoice::custom},
        {{{"app_icon_choice", QStringLiteral("default")}, {"app_icon_custom", true}},
         true,
         AppIconChoice::defaultIcon},
        {{{"app_icon_choice", QStringLiteral("custom")}}, true, AppIconChoice::custom},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(toString(c.expected).toStdString());
        // QFile::copy doesn't overwrite, and a file left by an earlier case would hide that this
        // one has none.
        QDir(AppIconService::iconsDir()).removeRecursively();
        if (c.customFile) {
            QDir().mkpath(AppIconService::iconsDir());
            writeInput("x.png", pngOf(8, 8));
            QFile::copy(data.root() + "/x.png", AppIconService::customIconPath());
        }
        // The store is filled before the service is reset and initialised, since init takes the
        // choice from it.
        useStore(c.stored);
        AppIconService::resetForTests();
        hostCalls.clear();
        icons().init();
        EXPECT_EQ(icons().choice(), c.expected);
        switch (c.expected) {
            case AppIconChoice::defaultIcon:
                // The default needs no call at start.
                EXPECT_TRUE(hostCalls.empty());
                break;
            case AppIconChoice::bolt:
                EXPECT_EQ(hostCalls,
                          (std::vector<std::optional<QString>>{AppIconService::boltIconPath()}));
                // Restoring the bolt icon also leaves its image on disk, at the path given to the
                // host.
                EXPECT_EQ(QImage(AppIconService::boltIconPath()).size(), QSize(256, 256));
                break;
            case AppIconChoice::custom:
                EXPECT_EQ(hostCalls,
                          (std::vector<std::optional<QString>>{AppIconService::customIconPath()}));
                break;
        }
    }
}

TEST_F(AppIconServiceTest, AMissingCustomFileFallsBackToTheDefaultAndRewritesTheChoice) {
    useStore({{"app_icon_choice", QStringLiteral("custom")}});
    icons().init();
    EXPECT_EQ(icons().choice(), AppIconChoice::defaultIcon);
    // The stored choice is corrected as well, so the next start doesn't look for the missing file
    // again.
    EXPECT_EQ(storedChoice(), QStringLiteral("default"));
    EXPECT_TRUE(log.contains("custom icon file missing, falling back to default"));
    EXPECT_TRUE(hostCalls.empty());
}

TEST_F(AppIconServiceTest, ImportingAnImageMakesItTheCustomIcon) {
    int changes = 0;
    QObject::connect(&icons(), &AppIconService::changed, [&] { ++changes; });
    const QString input = writeInput("photo.png", pngOf(512, 256));
    icons().importAndApply(input);
    // The stored file is the square rendering, not the 512 x 256 input.
    EXPECT_EQ(QImage(AppIconService::customIconPath()).size(), QSize(256, 256));
    EXPECT_EQ(icons().previewPngPath(), AppIconService::previewPath());
    // No temporary file may remain beside the icon after a successful import.
    EXPECT_FALSE(QFile::exists(AppIconService::customIconPath() + ".tmp"));
    EXPECT_EQ(icons().choice(), AppIconChoice::custom);
    EXPECT_EQ(storedChoice(), QStringLiteral("custom"));
    EXPECT_EQ(hostCalls.back(), AppIconService::customIconPath());
    EXPECT_EQ(icons().customIconRevision(), 1);
    EXPECT_EQ(changes, 1);
    EXPECT_TRUE(log.contains("imported custom icon from " + input));
    // The path is the same after a second import, even of the same picture; the revision is what
    // tells that the file was written anew.
    icons().importAndApply(input);
    EXPECT_EQ(icons().customIconRevision(), 2);
}

TEST_F(AppIconServiceTest, AnIcoGivesItsLargestPngUnchanged) {
    const QByteArray p48 = pngOf(48, 48);
    icons().importAndApply(writeInput("app.ico", ico({{16, pngOf(16, 16)}, {48, p48}})));
    QFile stored(AppIconService::customIconPath());
    ASSERT_TRUE(stored.open(QIODevice::ReadOnly));
    // The PNG entry is stored byte for byte and stays 48 x 48, unlike a plain image, which is
    // rendered to 256 x 256.
    EXPECT_EQ(stored.readAll(), p48);
}

TEST_F(AppIconServiceTest, AFailedImportChangesNothing) {
    const QByteArray bmp = QByteArray("\x28\0\0\0", 4) + QByteArray(60, 'x');
    // Caught by hand because the message is checked too, which EXPECT_THROW can't do.
    try {
        icons().importAndApply(writeInput("old.ico", ico({{32, bmp}})));
        FAIL() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "legacy BMP-only .ico has no decodable image entry");
    }
    // Two more ways to fail: a file that is no image and a file that doesn't exist.
    EXPECT_THROW(icons().importAndApply(writeInput("bad.png", "garbage")), std::runtime_error);
    EXPECT_THROW(icons().importAndApply(data.root() + "/missing.png"), std::runtime_error);
    EXPECT_EQ(icons().choice(), AppIconChoice::defaultIcon);
    EXPECT_EQ(icons().customIconRevision(), 0);
    EXPECT_FALSE(icons().hasCustomIcon());
    // Nothing was written to the store, not even the default.
    EXPECT_FALSE(storedChoice());
}

// Unsets the variables the data folder is found from, for one scope.
class NoDataFolder {
public:
    NoDataFolder() {
        for (const char* name : {"VELMORA_DATA_DIR", "XDG_DATA_HOME", "HOME"}) {
            // qgetenv gives a null array for a variable that isn't set; the destructor uses that
            // to leave such a variable unset.
            saved_.emplace_back(name, qgetenv(name));
            qunsetenv(name);
        }
    }
    ~NoDataFolder() {
        for (const auto& [name, value] : saved_) {
            if (!value.isNull())
                qputenv(name, value);
        }
    }

private:
    // The names point to string literals, which live as long as the program.
    std::vector<std::pair<const char*, QByteArray>> saved_;
};

TEST_F(AppIconServiceTest, WithoutADataFolderNothingIsWrittenAtTheRoot) {
    // Written before the variables go, so that the import has a readable input and can fail only
    // for want of a target.
    const QString input = writeInput("a.png", pngOf(8, 8));
    NoDataFolder noData;
    // Stops the test if a folder is still found, because the import below would then write there.
    ASSERT_EQ(AppIconService::iconsDir(), QString());
    // Empty, not a file name joined to an empty folder, which would lie at the root of the file
    // system.
    EXPECT_EQ(AppIconService::customIconPath(), QString());
    EXPECT_THROW(icons().importAndApply(input), std::runtime_error);
    EXPECT_FALSE(icons().hasCustomIcon());
    EXPECT_EQ(icons().choice(), AppIconChoice::defaultIcon);
}

TEST_F(AppIconServiceTest, ARefusedIconKeepsThePreviousChoiceAndTellsTheCaller) {
    int changes = 0;
    QObject::connect(&icons(), &AppIconService::changed, [&] { ++changes; });
    icons().useCustom();  // no custom file: nothing at all
    EXPECT_EQ(changes, 0);
    EXPECT_TRUE(hostCalls.empty());

    icons().useBolt();
    ASSERT_EQ(icons().choice(), AppIconChoice::bolt);
    EXPECT_EQ(changes, 1);

    hostFails = true;
    EXPECT_THROW(icons().useDefault(), std::runtime_error);
    // The host was asked for the default before it refused; choice and store change only after it
    // has accepted.
    EXPECT_EQ(hostCalls.back(), std::nullopt);
    EXPECT_EQ(icons().choice(), AppIconChoice::bolt);
    EXPECT_EQ(storedChoice(), QStringLiteral("bolt"));
    EXPECT_TRUE(log.contains("ERROR: useDefault: failed to apply icon"));

    const QString input = writeInput("photo.png", pngOf(64, 64));
    // The picture itself is usable, so here it is the host that makes the import fail, and the
    // bolt icon stays.
    EXPECT_THROW(icons().importAndApply(input), std::runtime_error);
    EXPECT_EQ(icons().choice(), AppIconChoice::bolt);
    EXPECT_EQ(storedChoice(), QStringLiteral("bolt"));

    // The default is now applied for real, so that the refusal of the bolt icon starts from a
    // different choice.
    hostFails = false;
    icons().useDefault();
    hostFails = true;
    EXPECT_THROW(icons().useBolt(), std::runtime_error);
    EXPECT_EQ(icons().choice(), AppIconChoice::defaultIcon);
    EXPECT_EQ(storedChoice(), QStringLiteral("default"));
    EXPECT_TRUE(log.contains("ERROR: useBolt: failed to apply icon"));
    // Only the two accepted changes, to bolt and to default, were announced; the three refused
    // ones were not.
    EXPECT_EQ(changes, 2);
}

TEST(AppIconChoiceText, NamesTheMember) {
    // This text is not what the store holds: there the same choice is written as "default".
    EXPECT_EQ(toString(AppIconChoice::defaultIcon), QStringLiteral("AppIconChoice.defaultIcon"));
    EXPECT_EQ(toString(AppIconChoice::custom), QStringLiteral("AppIconChoice.custom"));
}

}  // namespace
}  // namespace velmora
