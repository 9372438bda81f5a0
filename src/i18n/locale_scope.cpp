/*
 * Hands the text accessor down a widget tree, where a scope is a direct child of its owner, found
 * by climbing the parent chain, and signals dependents when the language changes.
 */
#include "i18n/locale_scope.h"

#include "i18n/locale_provider.h"

namespace velmora {

LocaleScope::LocaleScope(S strings, QObject* owner)
    : QObject(owner), strings_(std::move(strings)) {}

void LocaleScope::setStrings(const S& strings) {
    const bool changed = strings.localeCode() != strings_.localeCode();
    // Stored before the signal, so a rebuild already reads the new texts.
    strings_ = strings;
    if (changed)
        emit stringsChanged();
}

LocaleScope* LocaleScope::find(const QObject* object) {
    for (const QObject* w = object; w; w = w->parent()) {
        if (auto* scope = w->findChild<LocaleScope*>(QString(), Qt::FindDirectChildrenOnly)) {
            return scope;
        }
    }
    return nullptr;
}

S LocaleScope::of(const QObject* object) {
    if (const LocaleScope* scope = find(object))
        return scope->strings();
    return currentS(object);
}

QMetaObject::Connection LocaleScope::watch(QObject* dependent, std::function<void()> rebuild) {
    LocaleScope* scope = find(dependent);
    if (!scope)
        return {};
    // Bound to the scope found now; moving `dependent` under another one later does not rebind it.
    return connect(scope, &LocaleScope::stringsChanged, dependent, std::move(rebuild));
}

}  // namespace velmora
