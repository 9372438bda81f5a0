// The translation file loader, fed one file as the packaged assets would hand it over, then the
// look-ups and placeholder filling over whatever texts it kept.
#include "i18n/i18n_store.h"

#include <nlohmann/json.hpp>

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace velmora;
    const QByteArray file(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    I18nStore store;
    store.load(AssetSource{[] { return QStringList{QStringLiteral("assets/i18n/fz.json")}; },
                           [&](const QString&) { return file; }});
    const QString code = QStringLiteral("fz");
    (void)store.nativeName(code);
    (void)store.resolve(QStringLiteral("fz_FZ"));
    if (!store.hasTable(code))
        return 0;
    // The keys as a plain reader sees them; every one is looked up with placeholders filled.
    const auto json = nlohmann::ordered_json::parse(data, data + size, nullptr, false);
    if (!json.is_object())
        return 0;
    const TextParams params = {{QStringLiteral("name"), TextArg("{count}")},
                               {QStringLiteral("count"), TextArg(3)},
                               {QString(), TextArg(nullptr)}};
    for (const auto& [key, value] : json.items())
        (void)store.lookup(code, QString::fromStdString(key), params);
    return 0;
}
