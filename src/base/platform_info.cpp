/*
 * Reports the system's name, version, locale and processor through Qt, with fixed spellings for
 * macOS, Linux and 64-bit x86.
 */
#include "base/platform_info.h"

#include <QLocale>
#include <QSysInfo>

namespace velmora {

QString platformOsName() {
#if defined(Q_OS_MACOS)
    return QStringLiteral("macOS");
#elif defined(Q_OS_LINUX)
    return QStringLiteral("Linux");
#else
    return QSysInfo::productType();
#endif
}

QString platformOsVersion() {
    return QSysInfo::prettyProductName();
}

QString platformLocaleName() {
    return QLocale::system().name();
}

QString platformArchitecture() {
    // The processor found at run time, not the one the build targets.
    const QString arch = QSysInfo::currentCpuArchitecture();
    return arch == QStringLiteral("x86_64") ? QStringLiteral("x64") : arch;
}

}  // namespace velmora
