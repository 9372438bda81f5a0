/*
 * Finds the texts that serve an object. A lookup climbs from the object to the nearest instance
 * and falls back to a main one created on first use. The locale code and the accessor are cached
 * separately, each resolved from the system identifier at its first read unless `setCurrent` has
 * filled both.
 */
#include "i18n/i18n_instance.h"

#include <QLocale>

namespace velmora {

namespace {

std::unique_ptr<I18nInstance>& mainInstance() {
    static std::unique_ptr<I18nInstance> instance = std::make_unique<I18nInstance>();
    return instance;
}

QString& systemLocaleOverride() {
    static QString identifier;
    return identifier;
}

}  // namespace

QString systemLocaleIdentifier() {
    const QString& forced = systemLocaleOverride();
    return forced.isEmpty() ? QLocale::system().name() : forced;
}

void setSystemLocaleIdentifierForTests(const QString& identifier) {
    systemLocaleOverride() = identifier;
}

I18nInstance::I18nInstance(QObject* parent) : QObject(parent) {}

I18nInstance& I18nInstance::main() {
    return *mainInstance();
}

void I18nInstance::resetMainForTests() {
    mainInstance() = std::make_unique<I18nInstance>();
}

I18nInstance& I18nInstance::of(const QObject* object) {
    // The nearest instance up the parent chain: a window's own, and a window opened over another
    // belongs to the same instance as its parent window.
    for (const QObject* o = object; o; o = o->parent()) {
        if (auto* own = o->findChild<I18nInstance*>(QString(), Qt::FindDirectChildrenOnly))
            return *own;
    }
    return main();
}

QString I18nInstance::resolveSystemLocale() const {
    return store_->resolve(systemLocaleIdentifier());
}

QString I18nInstance::currentLocale() {
    // Once cached, a later change of the system identifier is not noticed; only `setCurrent`
    // replaces the value.
    if (!currentLocale_)
        currentLocale_ = resolveSystemLocale();
    return *currentLocale_;
}

S I18nInstance::currentS() {
    if (!currentS_)
        currentS_ = S::of(store_, resolveSystemLocale());
    return *currentS_;
}

void I18nInstance::setCurrent(const QString& code) {
    // `S::of` resolves again, so the two agree only if `code` is already resolved.
    currentLocale_ = code;
    currentS_ = S::of(store_, code);
}

}  // namespace velmora
