// The BitTorrent and eD2k settings, tab by tab: switches and listen ports (basic), the tracker
// and server lists with their subscriptions, and the seeding limits.
#pragma once

#include <QWidget>

#include <functional>
#include <vector>

class QGridLayout;

namespace velmora {

// Forward declarations are enough for the pointers and references used here; code that calls
// methods on the returned editors must include their headers.
class EntryListEditor;
class KitInput;
class KitLabel;
class KitSelect;
class KitSwitch;
class SettingsProvider;
class SubscriptionEditor;

// Two ports with a dash; a valid range (1024..65535, start <= end) is stored as it is typed.
class BtPortRangeEditor : public QWidget {
    Q_OBJECT

public:
    // Keeps a reference to the settings, so they must outlive the editor. A null parent is
    // allowed.
    explicit BtPortRangeEditor(SettingsProvider& settings, QWidget* parent = nullptr);
    KitInput* startField() const { return start_; }
    KitInput* endField() const { return end_; }
    // The error shown under the fields; empty when none.
    QString errorText() const;

private:
    // Stores both ports if the pair is valid, otherwise shows the error and changes nothing.
    void tryCommit();
    // Follows changes of the stored ports that did not come from these fields.
    void resync();

    SettingsProvider& settings_;
    KitInput* start_;
    KitInput* end_;
    // Its hidden state is the record of whether there is an error; no separate flag exists.
    KitLabel* error_;
};

// One port, 0..65535 (empty = 0), stored as it is typed.
class Ed2kListenPortEditor : public QWidget {
    Q_OBJECT

public:
    explicit Ed2kListenPortEditor(SettingsProvider& settings, QWidget* parent = nullptr);
    KitInput* field() const { return field_; }
    // Empty when the last edit was accepted or nothing has been edited yet.
    QString errorText() const;

private:
    void tryCommit();
    void resync();

    SettingsProvider& settings_;
    KitInput* field_;
    KitLabel* error_;
};

// The four seeding limits with their switches and units, how they combine and what follows.
class BtSeedingEditor : public QWidget {
    Q_OBJECT

public:
    // The values serve as indexes into rows_ and as grid rows, so they must stay 0 to 3 without
    // gaps.
    enum Limit { ratio, postRatio, time, inactive };

    explicit BtSeedingEditor(SettingsProvider& settings, QWidget* parent = nullptr);
    KitInput* field(Limit limit) const { return rows_[limit].field; }
    KitSwitch* limitSwitch(Limit limit) const { return rows_[limit].toggle; }
    // Null for ratio and postRatio, which have no unit.
    KitSelect* unitSelect(Limit limit) const { return rows_[limit].unit; }

protected:
    // Catches the moment a limit field loses the focus.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // The controls of one limit and the functions that read its current state from the settings.
    // The writing side is not kept here, as it lives in the signal connections.
    struct Row {
        KitSwitch* toggle = nullptr;
        KitInput* field = nullptr;
        KitSelect* unit = nullptr;
        std::function<QString()> shownText;
        std::function<bool()> enabled;
        // Empty exactly when unit is null.
        std::function<QString()> unitValue;
    };
    void addLimit(Limit limit, QGridLayout* grid, const QString& label,
                  std::function<bool()> enabled, std::function<void(bool)> setEnabled,
                  std::function<QString()> shownText, std::function<void(const QString&)> commit,
                  std::function<QString()> unitValue, std::function<void(const QString&)> setUnit);
    void refresh();
    // Shows the stored value unless the user is in the field.
    void resyncField(Row& row);

    SettingsProvider& settings_;
    // Queued calls hold references to these entries, so they must not move in memory while the
    // editor lives.
    Row rows_[4];
    KitSelect* operator_ = nullptr;
    KitSelect* thenAction_ = nullptr;
};

// Each content class below is one tab. The pointers they keep are for access from outside; the
// widgets belong to the Qt parent chain.
class BtBasicContent : public QWidget {
    Q_OBJECT
public:
    explicit BtBasicContent(SettingsProvider& settings, QWidget* parent = nullptr);
    BtPortRangeEditor* portEditor() const { return ports_; }

private:
    BtPortRangeEditor* ports_;
};

class BtTrackerContent : public QWidget {
    Q_OBJECT
public:
    explicit BtTrackerContent(SettingsProvider& settings, QWidget* parent = nullptr);
    EntryListEditor* listEditor() const { return list_; }
    SubscriptionEditor* subscriptionEditor() const { return sub_; }

private:
    EntryListEditor* list_;
    SubscriptionEditor* sub_;
};

class BtSeedingContent : public QWidget {
    Q_OBJECT
public:
    explicit BtSeedingContent(SettingsProvider& settings, QWidget* parent = nullptr);
    BtSeedingEditor* editor() const { return editor_; }

private:
    BtSeedingEditor* editor_;
};

class Ed2kBasicContent : public QWidget {
    Q_OBJECT
public:
    explicit Ed2kBasicContent(SettingsProvider& settings, QWidget* parent = nullptr);
    Ed2kListenPortEditor* portEditor() const { return port_; }

private:
    Ed2kListenPortEditor* port_;
};

class Ed2kServersContent : public QWidget {
    Q_OBJECT
public:
    explicit Ed2kServersContent(SettingsProvider& settings, QWidget* parent = nullptr);
    EntryListEditor* listEditor() const { return list_; }
    SubscriptionEditor* subscriptionEditor() const { return sub_; }

private:
    EntryListEditor* list_;
    SubscriptionEditor* sub_;
};

}  // namespace velmora
