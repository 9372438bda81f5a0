// Qt's own texts (its file dialog, the standard buttons and context menus of text fields) in the
// interface language, from Qt's translation files where the system has them (Debian's
// qt6-translations-l10n).
#pragma once

#include <QString>

namespace velmora {

// Loads Qt's translation for the language code ("zh", "en", ...); English and languages Qt has
// no file for leave Qt's built-in English. Returns whether a translation is in force.
bool applyQtTranslations(const QString& languageCode);

}  // namespace velmora
