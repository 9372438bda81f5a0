// The user's language choice and the language in force. `currentS` and `currentLocale` serve
// code that has no screen element at hand (services, models, menus, toasts); screens take their
// S from `LocaleScope::of`.
#pragma once

#include "i18n/s.h"

#include <QObject>
#include <QString>

namespace velmora {

class I18nInstance;

// The main instance's language choice: "system" or a language code, kept under the local
// preference key "app_locale".
class LocaleNotifier : public QObject {
    Q_OBJECT

public:
    static inline const QString kSystem = QStringLiteral("system");
    static inline const QString kPrefKey = QStringLiteral("app_locale");

    explicit LocaleNotifier(QString locale = kSystem, QObject* parent = nullptr);
    // Works on the given UI instance's texts instead of the main one's.
    LocaleNotifier(I18nInstance& instance, QString locale, QObject* parent = nullptr);

    const QString& locale() const { return locale_; }

    // Reads the stored choice and puts it in force; notifies nobody and stores nothing.
    void init();
    // Puts `code` in force, notifies, then stores it. An equal choice does nothing.
    void setLocale(const QString& code);

signals:
    void changed();

private:
    void applyLocale();

    I18nInstance& instance_;
    QString locale_;
};

// The main instance's notifier, published once at start; nullptr before.
LocaleNotifier* localeNotifier();
void publishLocaleNotifier(LocaleNotifier* notifier);
void resetLocaleNotifierForTests();

// The language in force of the main UI instance.
S currentS();
QString currentLocale();
// The language in force of the UI instance that holds `widget`.
S currentS(const QObject* widget);
QString currentLocale(const QObject* widget);

}  // namespace velmora
