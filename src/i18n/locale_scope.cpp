#include "i18n/locale_scope.h"

#include "i18n/locale_provider.h"

#include <QWidget>

namespace velmora {

LocaleScope::LocaleScope(S strings, QWidget* owner)
    : QObject(owner), strings_(std::move(strings)) {}

void LocaleScope::setStrings(const S& strings) {
    const bool changed = strings.localeCode() != strings_.localeCode();
    strings_ = strings;
    if (changed)
        emit stringsChanged();
}

LocaleScope* LocaleScope::find(const QWidget* widget) {
    for (const QWidget* w = widget; w; w = w->parentWidget()) {
        if (auto* scope = w->findChild<LocaleScope*>(QString(), Qt::FindDirectChildrenOnly)) {
            return scope;
        }
    }
    return nullptr;
}

S LocaleScope::of(const QWidget* widget) {
    if (const LocaleScope* scope = find(widget))
        return scope->strings();
    return currentS(widget);
}

QMetaObject::Connection LocaleScope::watch(QWidget* dependent, std::function<void()> rebuild) {
    LocaleScope* scope = find(dependent);
    if (!scope)
        return {};
    return connect(scope, &LocaleScope::stringsChanged, dependent, std::move(rebuild));
}

}  // namespace velmora
