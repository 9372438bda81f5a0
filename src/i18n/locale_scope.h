// The scope that hands the current S down to the screen elements below the widget it is placed
// on. Screens read their texts through `LocaleScope::of` and rebuild on `watch`.
#pragma once

#include "i18n/s.h"

#include <QMetaObject>
#include <QObject>

#include <functional>

namespace velmora {

class LocaleScope : public QObject {
    Q_OBJECT

public:
    // Covers `owner` and every widget below it.
    LocaleScope(S strings, QObject* owner);

    const S& strings() const { return strings_; }
    // Dependents rebuild only when the language code changes.
    void setStrings(const S& strings);

    // The nearest scope above or at `widget`; nullptr when there is none.
    static LocaleScope* find(const QObject* widget);
    // The nearest scope's S; without a scope, the language in force of the widget's instance.
    static S of(const QObject* widget);
    // Runs `rebuild` each time the nearest scope's language changes, for as long as `dependent`
    // lives. Without a scope nothing is registered and the connection is invalid.
    static QMetaObject::Connection watch(QObject* dependent, std::function<void()> rebuild);

signals:
    void stringsChanged();

private:
    S strings_;
};

}  // namespace velmora
