// The list editors of the BitTorrent and eD2k settings, one family told apart by data: an own
// list (trackers, servers) with a count, a reset to the built-in list and a box opened to edit,
// and a subscription (tracker lists, server.met files) with its switch, status line, refresh and
// URL box. A box saves only on confirm, normalised; a closed box follows the stored text.
#pragma once

#include "i18n/s.h"
#include "widgets/settings/transfer_settings_logic.h"

#include <QWidget>

#include <functional>

namespace velmora {

class KitButton;
class KitLabel;
class KitSpinner;
class KitSwitch;
class KitTextArea;
class SettingsProvider;

struct EntryListTraits {
    ListEditorKind kind;
    QString (*stored)(const SettingsProvider&);
    void (*store)(SettingsProvider&, const QString&);
    QString (S::*countText)(qint64) const;
    QString (S::*resetTitle)() const;
    QString (S::*resetConfirm)() const;
    QString (S::*placeholder)() const;
    int placeholderLines;
    double boxHeight;
    const QStringList& (*defaults)();
};

struct SubscriptionTraits {
    bool (*enabled)(const SettingsProvider&);
    void (*setEnabled)(SettingsProvider&, bool);
    QString (*urls)(const SettingsProvider&);
    void (*setUrls)(SettingsProvider&, const QString&);
    bool (*refreshing)(const SettingsProvider&);
    QString (*error)(const SettingsProvider&);
    qint64 (*count)(const SettingsProvider&);
    qint64 (*updatedAt)(const SettingsProvider&);
    void (*refresh)(SettingsProvider&);
    QString (S::*updating)() const;
    QString (S::*neverUpdated)() const;
    QString (S::*status)(qint64) const;
    QString (S::*updatedAtText)(const QString&) const;
    QString (S::*failed)() const;
    QString (S::*updateNow)() const;
    QString (S::*placeholder)() const;
    QString (S::*resetTitle)() const;
    QString (S::*resetConfirm)() const;
    const QStringList& (*defaults)();
};

const EntryListTraits& trackerListTraits();
const EntryListTraits& serverListTraits();
const SubscriptionTraits& trackerSubscriptionTraits();
const SubscriptionTraits& serverSubscriptionTraits();

// The status line of a subscription card.
QString subscriptionStatusText(const S& s, const SubscriptionTraits& traits,
                               const SettingsProvider& settings);

class EntryListEditor : public QWidget {
    Q_OBJECT

public:
    EntryListEditor(SettingsProvider& settings, const EntryListTraits& traits,
                    QWidget* parent = nullptr);

    bool isOpen() const { return open_; }
    void setOpen(bool open);
    // Saves the box, normalised, and closes it.
    void confirm();
    // What the reset dialog's confirm does.
    void resetToDefault();
    KitTextArea* box() const { return box_; }
    KitLabel* countLabel() const { return count_; }

private:
    void refresh();
    void resync();

    SettingsProvider& settings_;
    const EntryListTraits& traits_;
    bool open_ = false;
    KitLabel* count_;
    KitButton* manage_;
    QWidget* boxPane_;
    KitTextArea* box_;
};

class SubscriptionEditor : public QWidget {
    Q_OBJECT

public:
    SubscriptionEditor(SettingsProvider& settings, const SubscriptionTraits& traits,
                       QWidget* parent = nullptr);

    bool isOpen() const { return open_; }
    void setOpen(bool open);
    void confirm();
    void resetToDefault();
    KitTextArea* box() const { return box_; }
    KitLabel* statusLabel() const { return status_; }
    KitLabel* errorLabel() const { return error_; }
    KitButton* updateButton() const { return update_; }
    KitSwitch* enabledSwitch() const { return switch_; }

private:
    void refresh();

    SettingsProvider& settings_;
    const SubscriptionTraits& traits_;
    bool open_ = false;
    KitLabel* status_;
    KitSwitch* switch_;
    QWidget* body_;
    KitLabel* error_;
    KitButton* update_;
    KitSpinner* spinner_;
    KitButton* manage_;
    QWidget* boxPane_;
    KitTextArea* box_;
};

}  // namespace velmora
