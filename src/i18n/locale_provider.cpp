/*
 * Applies and remembers the user's language choice. `init` takes over a stored choice, `setLocale`
 * a new one, and both go through `applyLocale`, which turns the choice into a resolved code and
 * hands it to the UI instance. The free functions at the end read the language back from the main
 * instance or from the one that holds a widget.
 */
#include "i18n/locale_provider.h"

#include "base/kv_store.h"
#include "base/log.h"
#include "i18n/i18n_instance.h"

#include <QPointer>

namespace velmora {

namespace {
// Turns null by itself when the notifier is destroyed; `wasPublished` stays true then, so a second
// publish is still refused.
QPointer<LocaleNotifier>& published() {
    static QPointer<LocaleNotifier> notifier;
    return notifier;
}
bool& wasPublished() {
    static bool done = false;
    return done;
}
}  // namespace

LocaleNotifier::LocaleNotifier(QString locale, QObject* parent)
    : LocaleNotifier(I18nInstance::main(), std::move(locale), parent) {}

LocaleNotifier::LocaleNotifier(I18nInstance& instance, QString locale, QObject* parent)
    : QObject(parent), instance_(instance), locale_(std::move(locale)) {}

void LocaleNotifier::init() {
    try {
        const std::optional<QString> stored = KvStore::instance().getString(kPrefKey);
        // A stored code that is not on offer is ignored. The store has to be loaded first, or
        // codes other than "en" and "zh" would be dropped here.
        if (stored && (*stored == kSystem || instance_.store().available().contains(*stored))) {
            locale_ = *stored;
        }
    } catch (const std::exception& e) {
        logError(QStringLiteral("LocaleNotifier"),
                 QStringLiteral("init failed, using system locale"), QString::fromUtf8(e.what()));
    }
    applyLocale();
}

void LocaleNotifier::setLocale(const QString& code) {
    if (code == locale_)
        return;
    locale_ = code;
    // In force before the signal, so that slots reading `currentS` get the new language.
    applyLocale();
    emit changed();
    KvStore::instance().setString(kPrefKey, locale_);
}

void LocaleNotifier::applyLocale() {
    instance_.setCurrent(locale_ == kSystem ? instance_.resolveSystemLocale()
                                            : instance_.store().resolve(locale_));
}

LocaleNotifier* localeNotifier() {
    return published();
}

void publishLocaleNotifier(LocaleNotifier* notifier) {
    Q_ASSERT_X(!wasPublished(), "publishLocaleNotifier", "the locale notifier is assigned once");
    if (wasPublished()) {
        logError(QStringLiteral("LocaleNotifier"), QStringLiteral("published twice, ignored"));
        return;
    }
    wasPublished() = true;
    published() = notifier;
}

void resetLocaleNotifierForTests() {
    published() = nullptr;
    wasPublished() = false;
}

S currentS() {
    return I18nInstance::main().currentS();
}
QString currentLocale() {
    return I18nInstance::main().currentLocale();
}
S currentS(const QObject* widget) {
    return I18nInstance::of(widget).currentS();
}
QString currentLocale(const QObject* widget) {
    return I18nInstance::of(widget).currentLocale();
}

}  // namespace velmora
