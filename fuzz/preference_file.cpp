// The preference store's file loader, then the theme choice read from what it loaded. A file the
// loader accepts must lose nothing when the store writes it back after a change: the document
// read again equals the one first read with that change made.
#include "base/kv_store.h"
#include "theme/theme_provider.h"

#include "fuzz_support.h"

#include <QCoreApplication>
#include <QFile>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <cstdlib>
#include <memory>

namespace {

using namespace velmora;
using Json = nlohmann::ordered_json;

const QString kMarkerKey = QStringLiteral("fuzz.written");

// The backend hands its write results back on the event loop.
QCoreApplication* application() {
    static int argc = 1;
    static char name[] = "fuzz_preference_file";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* app = new QCoreApplication(argc, argv);
    return app;
}

void writeInput(const QString& path, const uint8_t* data, size_t size) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) ||
        file.write(reinterpret_cast<const char*>(data), static_cast<qint64>(size)) !=
            static_cast<qint64>(size)) {
        std::abort();
    }
}

Json readBack(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        std::abort();
    const QByteArray bytes = file.readAll();
    return Json::parse(bytes.begin(), bytes.end(), nullptr, false);
}

// The theme provider reads its choice, imported themes included, from the store.
void readThemeChoice(const std::map<QString, KvValue>& values) {
    KvStore::resetForTests();
    KvStore& store = KvStore::instance();
    store.init();
    for (const auto& [key, value] : values) {
        if (const auto* text = std::get_if<QString>(&value))
            store.setString(key, *text);
        else if (const auto* flag = std::get_if<bool>(&value))
            store.setBool(key, *flag);
        else
            store.setDouble(key, std::get<double>(value));
    }
    ThemeProvider provider;
    provider.init();
    (void)provider.tokensFor(true);
    (void)provider.tokensFor(false);
    for (const ImportedThemeEntry& entry : provider.importedThemes())
        (void)entry.toJson().dump();
    KvStore::resetForTests();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    application();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const velmora::fuzz::ScratchFolder scratch;
    const QString path =
        QString::fromStdString(scratch.path()) + QStringLiteral("/preferences.json");
    writeInput(path, data, size);

    std::map<QString, KvValue> values;
    {
        const auto backend = makeKvFileBackend(path);
        try {
            values = backend->loadAll();
        } catch (const std::exception&) {
            return 0;
        }
        backend->put(kMarkerKey, true, {});
        backend->flush();
        QCoreApplication::processEvents();
    }
    readThemeChoice(values);

    Json expected = Json::parse(data, data + size, nullptr, false);
    if (!expected.is_object())
        std::abort();  // the loader took what is not an object
    expected[kMarkerKey.toStdString()] = true;
    if (readBack(path) != expected)
        std::abort();

    values[kMarkerKey] = true;
    const auto again = makeKvFileBackend(path);
    if (again->loadAll() != values)
        std::abort();
    return 0;
}
