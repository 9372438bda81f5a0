/*
 * Swaps the one installed Qt translator for that of another language. The old one is removed
 * first, so English or a failed load leaves none in force.
 */
#include "platform/qt_translations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

#include <memory>

namespace velmora {

bool applyQtTranslations(const QString& languageCode) {
    static std::unique_ptr<QTranslator> installed;
    if (installed) {
        QCoreApplication::removeTranslator(installed.get());
        installed.reset();
    }
    // Codes such as en_US count as English too.
    if (languageCode.isEmpty() || languageCode.startsWith(QLatin1String("en")))
        return false;
    // The interface's "zh" is Simplified Chinese.
    const QLocale locale(languageCode == QLatin1String("zh") ? QStringLiteral("zh_CN")
                                                             : languageCode);
    auto translator = std::make_unique<QTranslator>();
    if (!translator->load(locale, QStringLiteral("qtbase"), QStringLiteral("_"),
                          QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        return false;
    QCoreApplication::installTranslator(translator.get());
    // installTranslator takes no ownership, so the static pointer must keep the translator alive.
    installed = std::move(translator);
    return true;
}

}  // namespace velmora
