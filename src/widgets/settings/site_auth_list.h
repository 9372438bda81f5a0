// The per-site logins that the engine applies to downloads from a site: a searchable list with a
// count, and the dialog that adds or edits one site. The whole value is rewritten on each change;
// passwords are never shown in the list, searched or logged.
#pragma once

#include "widgets/kit/kit_overlays.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

class QVBoxLayout;

namespace velmora {

class KitButton;
class KitInput;
class KitLabel;
class SettingsProvider;

struct SiteAuthResult {
    QString site;
    QString user;
    QString pass;
};

// Adds a site (no `site`) or edits one; `onResult` runs when it is saved.
class SiteAuthDialog : public KitDialog {
    Q_OBJECT

public:
    SiteAuthDialog(std::optional<QString> site, const QString& user, const QString& pass,
                   std::function<void(const SiteAuthResult&)> onResult, QWidget* parent = nullptr);

    // The site the dialog would save: the fixed site when editing, else the typed one read as a
    // web address; none when there is no host.
    std::optional<QString> resolvedSite() const;
    bool canSave() const;
    void submit();

    KitInput* siteField() const { return siteField_; }
    KitInput* userField() const { return userField_; }
    KitInput* passField() const { return passField_; }
    KitButton* saveButton() const { return save_; }
    void setRevealed(bool revealed);

private:
    void refresh();

    std::optional<QString> site_;
    KitInput* siteField_ = nullptr;
    KitInput* userField_;
    KitInput* passField_;
    KitButton* save_;
    bool revealed_ = false;
    std::function<void(const SiteAuthResult&)> onResult_;
};

class SiteAuthList : public QWidget {
    Q_OBJECT

public:
    explicit SiteAuthList(SettingsProvider& settings, QWidget* parent = nullptr);

    KitInput* searchField() const { return search_; }
    KitLabel* countLabel() const { return count_; }
    // The sites of the rows shown, in order.
    QStringList shownSites() const;
    bool rowsScroll() const;

    // Opens the dialog: no site to add, else to edit that site.
    SiteAuthDialog* openDialog(std::optional<QString> site, const QString& user = {},
                               const QString& pass = {});
    void save(const QString& site, const QString& user, const QString& pass);
    void remove(const QString& site);

private:
    void rebuild();

    SettingsProvider& settings_;
    QWidget* searchBar_;
    KitInput* search_;
    KitLabel* count_;
    QVBoxLayout* rowsLayout_;
    QPointer<QWidget> rows_;
    bool scrolling_ = false;
    QStringList shown_;
};

}  // namespace velmora
