// The texts of one UI instance: its translation tables and the language in force. The main
// window and the quick popup run as two UI instances in one thread, so none of this is a plain
// process-wide value: the popup creates its own instance as a child of its top-level window, and
// code reaches the right one from any widget through `of`.
#pragma once

#include "i18n/i18n_store.h"
#include "i18n/s.h"

#include <QObject>

#include <memory>
#include <optional>

namespace velmora {

class I18nInstance : public QObject {
    Q_OBJECT

public:
    // A further UI instance. Made a child of its top-level window, every widget in that window
    // reaches it through `of`.
    explicit I18nInstance(QObject* parent = nullptr);

    // The main UI instance, for code without a widget at hand.
    static I18nInstance& main();
    // The instance whose window holds `object` (a widget, or anything parented to one); the
    // main instance when none does.
    static I18nInstance& of(const QObject* object);
    // Tests: a fresh main instance with no tables and no language in force.
    static void resetMainForTests();

    I18nStore& store() { return *store_; }
    const I18nStore& store() const { return *store_; }
    std::shared_ptr<const I18nStore> sharedStore() const { return store_; }

    // The resolved code of the language in force; on first read, the system language's code.
    QString currentLocale();
    // The accessor of the language in force; on first read, the system language's.
    S currentS();
    // Puts a language in force: `code` becomes the current code as given, and the accessor is
    // made for it.
    void setCurrent(const QString& code);

    // The code the operating system's language resolves to in these tables.
    QString resolveSystemLocale() const;

private:
    std::shared_ptr<I18nStore> store_ = std::make_shared<I18nStore>();
    std::optional<QString> currentLocale_;
    std::optional<S> currentS_;
};

// The operating system's locale identifier ("zh_CN"); tests may put another in its place
// (an empty text puts the real one back).
QString systemLocaleIdentifier();
void setSystemLocaleIdentifierForTests(const QString& identifier);

}  // namespace velmora
