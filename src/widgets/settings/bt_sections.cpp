/*
 * Builds the settings tabs for BitTorrent and eD2k from small editors that are all bound to one
 * shared SettingsProvider. Data runs in a loop: a user's action calls a setter on the provider,
 * and the provider's changed signal makes the controls built here read their values again. Text
 * fields are parsed on each edit, and text that does not parse leaves the stored value as it was.
 * The editors come first, and the content widgets after them place those editors in cards or rows,
 * stacked in one column. The provider is held by reference or raw pointer, so it must outlive
 * these widgets.
 */
#include "widgets/settings/bt_sections.h"

#include "base/number_text.h"
#include "i18n/locale_scope.h"
#include "models/settings_provider.h"
#include "widgets/common/number_selector.h"
#include "widgets/kit/icon.h"
#include "widgets/kit/kit_input.h"
#include "widgets/kit/kit_select.h"
#include "widgets/kit/kit_surface.h"
#include "widgets/kit/kit_toggles.h"
#include "widgets/settings/list_editors.h"
#include "widgets/settings/settings_blocks.h"
#include "widgets/settings/transfer_settings_logic.h"

#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QVBoxLayout>

namespace velmora {

namespace {

// The label starts hidden, so a layout gives it no room until setError shows it. Its colour is
// given as a function of the context instead of a fixed value.
KitLabel* errorLabel(QWidget* parent) {
    auto* label = new KitLabel(
        {}, 12, QFont::Normal, [](const KitContext& k) { return k.colors.error(); }, parent);
    label->hide();
    return label;
}

// The optional carries both facts: a value sets the text and shows the label, nullopt clears the
// text and hides it. The errorText methods rely on this pairing, since they take a hidden label to
// mean that there is no error.
void setError(KitLabel* label, const std::optional<QString>& text) {
    label->setText(text.value_or(QString()));
    label->setVisible(text.has_value());
}

QWidget* hintLine(const QString& text, QWidget* parent) {
    return settingsInfoLine(text, 11.5, parent);
}

// Binds a switch to one boolean setting through a getter and setter pair, so a new on/off setting
// needs no class of its own. The switch is created without a parent; the caller has to put it into
// a widget that takes it over.
KitSwitch* boundSwitch(QWidget* owner, SettingsProvider& settings,
                       bool (SettingsProvider::*get)() const, void (SettingsProvider::*set)(bool)) {
    auto* toggle = new KitSwitch();
    SettingsProvider* p = &settings;
    // The stored value is shown before toggled is connected, so building the switch cannot write
    // to the settings.
    toggle->setChecked((p->*get)());
    // The two connections have different context objects: writing ends with the owner, reading
    // back ends with the switch itself. The lambdas capture the raw provider pointer and the
    // switch, so each context must not live longer than what its lambda uses.
    QObject::connect(toggle, &KitSwitch::toggled, owner, [p, set](bool on) { (p->*set)(on); });
    QObject::connect(p, &SettingsProvider::changed, toggle,
                     [toggle, p, get] { toggle->setChecked((p->*get)()); });
    return toggle;
}

// Stacks the children in the owner's new layout, which also makes the owner their parent. It can
// be called once per widget, because a QWidget accepts only one top-level layout.
QWidget* column(QWidget* owner, QList<QWidget*> children) {
    auto* layout = new QVBoxLayout(owner);
    layout->setContentsMargins(0, 0, 0, 0);
    for (QWidget* child : children)
        layout->addWidget(child);
    // The stretch takes the spare height, so the children stay packed at the top when the tab is
    // taller than its contents.
    layout->addStretch(1);
    scaleLayout(owner, layout, {}, 16);
    return owner;
}

}  // namespace

// ---- BitTorrent ports -----------------------------------------------------------------------

BtPortRangeEditor::BtPortRangeEditor(SettingsProvider& settings, QWidget* parent)
    : QWidget(parent), settings_(settings) {
    // The parent is asked for the texts when there is one, because this widget is still being
    // built; without a parent the widget itself is the only choice.
    const S s = LocaleScope::of(parent ? parent : this);
    auto* layout = new QVBoxLayout(this);
    auto* row = new QWidget(this);
    auto* rowLayout = new QHBoxLayout(row);
    start_ = new KitInput(row);
    start_->setPlaceholderText(s.btListenPortStart());
    // Filling the fields here does not commit anything: the signals are connected further down,
    // and textEdited is not emitted for setText in any case.
    start_->setText(QString::number(settings.btPortStart()));
    end_ = new KitInput(row);
    end_->setPlaceholderText(s.btListenPortEnd());
    end_->setText(QString::number(settings.btPortEnd()));
    scaleFixedWidth(start_, 110);
    scaleFixedWidth(end_, 110);
    rowLayout->addWidget(start_);
    rowLayout->addWidget(
        new KitLabel(QStringLiteral("–"), 13, QFont::Normal, kit_colors::textMuted, row));
    rowLayout->addWidget(end_);
    rowLayout->addStretch(1);
    scaleLayout(row, rowLayout, {}, 8);
    layout->addWidget(row);
    error_ = errorLabel(this);
    layout->addWidget(error_);
    scaleLayout(this, layout, {}, 4);
    // Both fields run the same slot, since the range is judged as a pair: an edit of one port can
    // make the other one valid or invalid.
    for (KitInput* field : {start_, end_}) {
        connect(field, &QLineEdit::textEdited, this, &BtPortRangeEditor::tryCommit);
        connect(field, &QLineEdit::returnPressed, this, &BtPortRangeEditor::tryCommit);
    }
    // The provider's signal does not say which setting changed, so resync runs on unrelated
    // changes too and has to leave matching fields alone.
    connect(&settings_, &SettingsProvider::changed, this, &BtPortRangeEditor::resync);
}

// Asks isHidden and not isVisible: isVisible is also false while a parent is not shown yet, which
// would make a real error look like none in a tab that is not open.
QString BtPortRangeEditor::errorText() const {
    return error_->isHidden() ? QString() : error_->text();
}

// Parses both fields together and stores both ports or neither. Typing 6889 as the end port passes
// through 6, 68 and 688, which are below 1024, so the error shows during those steps while the
// stored range stays as it was; the full number clears the error and is stored.
void BtPortRangeEditor::tryCommit() {
    const auto range = parseBtPortRange(start_->text(), end_->text());
    if (!range) {
        setError(error_, LocaleScope::of(this).btPortInvalid());
        return;
    }
    setError(error_, std::nullopt);
    // Both numbers were parsed before the first setter runs. Should that setter emit changed and
    // resync the fields, the second setter still stores the port the user typed.
    settings_.setBtPortStart(range->first);
    settings_.setBtPortEnd(range->second);
}

// Rewrites a field only when portFieldNeedsResync says that its text no longer matches the stored
// port, because setText moves the cursor to the end and would disturb someone who is typing. The
// setText calls do not emit textEdited, so this cannot lead back into tryCommit.
void BtPortRangeEditor::resync() {
    if (portFieldNeedsResync(start_->text(), int(settings_.btPortStart())))
        start_->setText(QString::number(settings_.btPortStart()));
    if (portFieldNeedsResync(end_->text(), int(settings_.btPortEnd())))
        end_->setText(QString::number(settings_.btPortEnd()));
}

// ---- eD2k port ------------------------------------------------------------------------------

Ed2kListenPortEditor::Ed2kListenPortEditor(SettingsProvider& settings, QWidget* parent)
    : QWidget(parent), settings_(settings) {
    auto* layout = new QVBoxLayout(this);
    field_ = new KitInput(this);
    // The placeholder shows 0 for an empty field, which matches how an empty entry is read: as
    // port 0.
    field_->setPlaceholderText(QStringLiteral("0"));
    field_->setText(QString::number(settings.ed2kListenPort()));
    scaleFixedWidth(field_, 110);
    layout->addWidget(field_, 0, Qt::AlignRight);
    error_ = errorLabel(this);
    layout->addWidget(error_, 0, Qt::AlignRight);
    scaleLayout(this, layout, {}, 4);
    connect(field_, &QLineEdit::textEdited, this, &Ed2kListenPortEditor::tryCommit);
    connect(field_, &QLineEdit::returnPressed, this, &Ed2kListenPortEditor::tryCommit);
    connect(&settings_, &SettingsProvider::changed, this, &Ed2kListenPortEditor::resync);
}

QString Ed2kListenPortEditor::errorText() const {
    return error_->isHidden() ? QString() : error_->text();
}

// Works like the range editor with one value: the port is stored on each edit that parses,
// otherwise the error appears and the stored port stays. The optional is needed because 0 is a
// valid result here and could not stand for failure.
void Ed2kListenPortEditor::tryCommit() {
    const std::optional<int> port = parseEd2kPort(field_->text());
    if (!port) {
        setError(error_, LocaleScope::of(this).btPortInvalid());
        return;
    }
    setError(error_, std::nullopt);
    settings_.setEd2kListenPort(*port);
}

// Leaves a field whose text already matches the stored port untouched, so that the user's cursor
// and way of writing the number survive the changed signal caused by their own edit.
void Ed2kListenPortEditor::resync() {
    if (portFieldNeedsResync(field_->text(), int(settings_.ed2kListenPort())))
        field_->setText(QString::number(settings_.ed2kListenPort()));
}

// ---- seeding --------------------------------------------------------------------------------

BtSeedingEditor::BtSeedingEditor(SettingsProvider& settings, QWidget* parent)
    : QWidget(parent), settings_(settings) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    const S s = LocaleScope::of(parent ? parent : this);
    // The callbacks below are kept for the life of the editor, so they capture this pointer by
    // value and not the constructor's parameter.
    SettingsProvider* p = &settings_;
    auto* layout = new QVBoxLayout(this);
    auto* limits = new QWidget(this);
    auto* grid = new QGridLayout(limits);
    grid->setContentsMargins(0, 0, 0, 0);

    // Builds the commit callback for a ratio limit from a pointer to its setter, so both ratio
    // rows share the same parsing.
    auto ratioCommit = [](void (SettingsProvider::*set)(double), SettingsProvider* p) {
        return [p, set](const QString& text) {
            // Empty, zero and negative entries keep the stored value: only the switch turns the
            // limit off.
            if (const std::optional<double> x = seedRatioEntry(text))
                (p->*set)(*x);
        };
    };
    // The unit is read from the provider at each commit, not when the callback is made, so the
    // same text is understood in whichever unit is chosen at that moment. The setter receives
    // minutes in each case: an entry of 2 with hours chosen stands for 120.
    auto minutesCommit = [](void (SettingsProvider::*set)(qint64),
                            QString (SettingsProvider::*unit)() const, SettingsProvider* p) {
        return [p, set, unit](const QString& text) {
            if (const std::optional<qint64> n = seedMinutesEntry(text, (p->*unit)()))
                (p->*set)(*n);
        };
    };
    // The two empty functions at the end mean that a ratio has no unit: addLimit then creates no
    // unit select and refresh skips that part of the row.
    addLimit(
        ratio, grid, s.btSeedRatioLimit(), [p] { return p->btSeedRatioEnabled(); },
        [p](bool on) { p->setBtSeedRatioEnabled(on); },
        [p] { return seedRatioText(p->btSeedRatioLimit()); },
        ratioCommit(&SettingsProvider::setBtSeedRatioLimit, p), {}, {});
    addLimit(
        postRatio, grid, s.btSeedPostRatioLimit(), [p] { return p->btSeedPostRatioEnabled(); },
        [p](bool on) { p->setBtSeedPostRatioEnabled(on); },
        [p] { return seedRatioText(p->btSeedPostRatioLimit()); },
        ratioCommit(&SettingsProvider::setBtSeedPostRatioLimit, p), {}, {});
    // Time limits pass a unit getter and a unit setter. They belong together, because the setter
    // decides whether the select is created and refresh then calls the getter.
    addLimit(
        time, grid, s.btSeedTimeLimit(), [p] { return p->btSeedTimeEnabled(); },
        [p](bool on) { p->setBtSeedTimeEnabled(on); },
        [p] { return seedTimeText(p->btSeedTimeLimitMinutes(), p->btSeedTimeLimitUnit()); },
        minutesCommit(&SettingsProvider::setBtSeedTimeLimitMinutes,
                      &SettingsProvider::btSeedTimeLimitUnit, p),
        [p] { return p->btSeedTimeLimitUnit(); },
        [p](const QString& u) { p->setBtSeedTimeLimitUnit(u); });
    addLimit(
        inactive, grid, s.btSeedInactiveTimeLimit(), [p] { return p->btSeedInactiveTimeEnabled(); },
        [p](bool on) { p->setBtSeedInactiveTimeEnabled(on); },
        [p] {
            return seedTimeText(p->btSeedInactiveTimeLimitMinutes(),
                                p->btSeedInactiveTimeLimitUnit());
        },
        minutesCommit(&SettingsProvider::setBtSeedInactiveTimeLimitMinutes,
                      &SettingsProvider::btSeedInactiveTimeLimitUnit, p),
        [p] { return p->btSeedInactiveTimeLimitUnit(); },
        [p](const QString& u) { p->setBtSeedInactiveTimeLimitUnit(u); });

    // The option values, not the translated labels, go to the settings. They must match the
    // strings that refresh compares with.
    operator_ = new KitSelect(limits);
    operator_->setOptions({{QStringLiteral("or"), s.btSeedOperatorOr()},
                           {QStringLiteral("and"), s.btSeedOperatorAnd()}});
    operator_->setLogicalSize({160, 32});
    connect(operator_, &KitSelect::chosen, this,
            [p](const QVariant& v) { p->setBtSeedConditionsOperator(v.toString()); });
    thenAction_ = new KitSelect(limits);
    thenAction_->setOptions({{QStringLiteral("stop"), s.btSeedStopSeeding()},
                             {QStringLiteral("delete"), s.btSeedDeleteTask()},
                             {QStringLiteral("delete_files"), s.btSeedDeleteTaskAndFiles()}});
    thenAction_->setLogicalSize({200, 32});
    connect(thenAction_, &KitSelect::chosen, this,
            [p](const QVariant& v) { p->setBtSeedThenAction(v.toString()); });
    auto label = [limits](const QString& text) {
        return new KitLabel(text, 13, QFont::Normal, kit_colors::textSecondary, limits);
    };
    // Rows 4 and 5 follow the four limits, which take rows 0 to 3 from their enum value. A fifth
    // limit would need these numbers moved and rows_ made larger.
    grid->addWidget(label(s.btSeedConditionsOperator()), 4, 1);
    grid->addWidget(operator_, 4, 2, 1, 2, Qt::AlignLeft);
    grid->addWidget(label(s.btSeedThenAction()), 5, 1);
    grid->addWidget(thenAction_, 5, 2, 1, 2, Qt::AlignLeft);
    // Column 3 holds the unit selects and takes the spare width, so the switches, labels and
    // fields stay together on the left.
    grid->setColumnStretch(3, 1);
    scaleLayout(limits, grid, {}, 10);
    layout->addWidget(limits);
    layout->addWidget(hintLine(s.btSettingsRestartHint(), this));
    scaleLayout(this, layout, {}, 12);

    // The first refresh comes last because it touches each row and both selects, which must exist
    // by then.
    connect(&settings_, &SettingsProvider::changed, this, &BtSeedingEditor::refresh);
    refresh();
}

// Creates one row of the grid and fills its entry in rows_. The limit's number is both the array
// index and the grid row. The write callbacks live on in the connections, while the read callbacks
// are kept in the row for refresh. All of the read and write functions are called without a check,
// except for the unit pair, which may be empty.
void BtSeedingEditor::addLimit(Limit limit, QGridLayout* grid, const QString& label,
                               std::function<bool()> enabled, std::function<void(bool)> setEnabled,
                               std::function<QString()> shownText,
                               std::function<void(const QString&)> commit,
                               std::function<QString()> unitValue,
                               std::function<void(const QString&)> setUnit) {
    QWidget* owner = grid->parentWidget();
    Row& row = rows_[limit];
    row.toggle = new KitSwitch(owner);
    connect(row.toggle, &KitSwitch::toggled, this, [setEnabled](bool on) { setEnabled(on); });
    row.field = new KitInput(owner);
    scaleFixedWidth(row.field, 100);
    // shownText is called here before it is moved into the row below; after the move the parameter
    // must not be called.
    row.field->setText(shownText());
    // The editor watches its own field so that eventFilter learns when the user leaves it.
    row.field->installEventFilter(this);
    connect(row.field, &QLineEdit::textEdited, this, [commit](const QString& t) { commit(t); });
    // Enter commits the same text again. The field keeps the focus, so its text is not brought
    // into the shown form until it is left.
    connect(row.field, &QLineEdit::returnPressed, this,
            [field = row.field, commit] { commit(field->text()); });
    row.shownText = std::move(shownText);
    row.enabled = std::move(enabled);
    row.unitValue = std::move(unitValue);
    grid->addWidget(row.toggle, int(limit), 0);
    grid->addWidget(new KitLabel(label, 13, QFont::Normal, kit_colors::textSecondary, owner),
                    int(limit), 1);
    grid->addWidget(row.field, int(limit), 2, Qt::AlignLeft);
    // Without a unit setter row.unit stays null, which is what refresh and unitSelect go by.
    if (setUnit) {
        const S s = LocaleScope::of(this);
        row.unit = new KitSelect(owner);
        row.unit->setOptions({{QStringLiteral("minutes"), s.timeUnitMinutes()},
                              {QStringLiteral("hours"), s.timeUnitHours()},
                              {QStringLiteral("days"), s.timeUnitDays()}});
        row.unit->setLogicalSize({110, 32});
        connect(row.unit, &KitSelect::chosen, this,
                [setUnit](const QVariant& v) { setUnit(v.toString()); });
        grid->addWidget(row.unit, int(limit), 3, Qt::AlignLeft);
    }
}

void BtSeedingEditor::resyncField(Row& row) {
    // Never under the user's typing: a field being edited takes the shown form when it is left.
    if (row.field->hasFocus())
        return;
    // The text is compared first, because setText would reset the cursor and the undo history even
    // if nothing changed.
    const QString shown = row.shownText();
    if (row.field->text() != shown)
        row.field->setText(shown);
}

// Brings all controls in line with the stored settings. It runs at the end of construction and on
// each changed signal, including those caused by this editor's own setters.
void BtSeedingEditor::refresh() {
    const S s = LocaleScope::of(this);
    for (Row& row : rows_) {
        const bool on = row.enabled();
        row.toggle->setChecked(on);
        // A limit that is off keeps its value and still shows it; only the field and the unit are
        // disabled.
        row.field->setEnabled(on);
        resyncField(row);
        if (row.unit) {
            // A stored unit other than hours or days is shown as minutes, so the select is given
            // one of its own options. The stored string itself is not corrected here.
            const QString unit = row.unitValue();
            const QString shown =
                unit == u"hours" || unit == u"days" ? unit : QStringLiteral("minutes");
            row.unit->setValue(shown);
            row.unit->setEnabled(on);
        }
    }
    // The same fallback applies to the operator: anything but "and" is shown as "or".
    const QString op = settings_.btSeedConditionsOperator();
    operator_->setValue(op == u"and" ? op : QStringLiteral("or"));
    operator_->setClosedLabel(op == u"and" ? s.btSeedOperatorAnd() : s.btSeedOperatorOr());
    const QString then = settings_.btSeedThenAction();
    thenAction_->setValue(then);
    // The closed label falls back to the stop text for a value other than the two delete actions.
    thenAction_->setClosedLabel(then == u"delete"         ? s.btSeedDeleteTask()
                                : then == u"delete_files" ? s.btSeedDeleteTaskAndFiles()
                                                          : s.btSeedStopSeeding());
}

// When a field loses the focus, its text is replaced by the stored value in its normal form. An
// entry that was refused, such as 0 for a ratio, disappears at this point and the limit in force
// shows again. The event itself is passed on, so the field handles it as usual.
bool BtSeedingEditor::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::FocusOut) {
        for (Row& row : rows_) {
            if (row.field == watched) {
                // After the focus moved, so that the field counts as left.
                QMetaObject::invokeMethod(
                    this, [this, &row] { resyncField(row); }, Qt::QueuedConnection);
            }
        }
    }
    return QWidget::eventFilter(watched, event);
}

// ---- contents -------------------------------------------------------------------------------

BtBasicContent::BtBasicContent(SettingsProvider& settings, QWidget* parent) : QWidget(parent) {
    const S s = LocaleScope::of(parent ? parent : this);
    // Created without a parent, as the card and the column take it over; the pointer is kept for
    // portEditor().
    ports_ = new BtPortRangeEditor(settings);
    column(this, {new SettingCard(s.btEnableDht(), s.btEnableDhtDesc(),
                                  boundSwitch(this, settings, &SettingsProvider::btEnableDht,
                                              &SettingsProvider::setBtEnableDht)),
                  new SettingCard(s.btEnableUpnp(), s.btEnableUpnpDesc(),
                                  boundSwitch(this, settings, &SettingsProvider::btEnableUpnp,
                                              &SettingsProvider::setBtEnableUpnp)),
                  new SettingCard(s.btListenPort(), s.btListenPortDesc(), ports_, true),
                  hintLine(s.btSettingsRestartHint(), this)});
}

BtTrackerContent::BtTrackerContent(SettingsProvider& settings, QWidget* parent) : QWidget(parent) {
    const S s = LocaleScope::of(parent ? parent : this);
    // The tracker and server tabs use the same two editor classes. The traits object passed in is
    // what makes the list deal with trackers here.
    list_ = new EntryListEditor(settings, trackerListTraits());
    sub_ = new SubscriptionEditor(settings, trackerSubscriptionTraits());
    column(this, {new AdaptiveSections(
                     {new SettingCard(s.btTrackerList(), s.btTrackerListDesc(), list_, true),
                      new SettingCard(s.btTrackerSub(), s.btTrackerSubDesc(), sub_, true)})});
}

BtSeedingContent::BtSeedingContent(SettingsProvider& settings, QWidget* parent) : QWidget(parent) {
    const S s = LocaleScope::of(parent ? parent : this);
    SettingsProvider* p = &settings;
    // Turns 0 into the word for unlimited and leaves other numbers as digits, so 5 reads "5". The
    // texts are captured by value because the selector calls this after the constructor has
    // returned.
    auto unlimited = [s](int n) {
        return n == 0 ? s.btSeedMaxActiveUnlimited() : QString::number(n);
    };
    auto* maxActive = new NumberSelector({int(settings.btSeedMaxActive()),
                                          {0, 1, 3, 5, 10, 20},
                                          0,
                                          999,
                                          0,
                                          [p](int n) { p->setBtSeedMaxActive(n); },
                                          unlimited,
                                          unlimited});
    // The selector is the context object, so the connection ends with it and the lambda cannot
    // reach a deleted selector.
    connect(p, &SettingsProvider::changed, maxActive,
            [maxActive, p] { maxActive->setValue(int(p->btSeedMaxActive())); });
    editor_ = new BtSeedingEditor(settings);
    column(this, {new AdaptiveSections(
                     {new SettingCard(s.btSeedEnabled(), s.btSeedEnabledDesc(),
                                      boundSwitch(this, settings, &SettingsProvider::btSeedEnabled,
                                                  &SettingsProvider::setBtSeedEnabled)),
                      new SettingCard(s.btSeedMaxActive(), s.btSeedMaxActiveDesc(), maxActive),
                      new SettingCard(s.btAutoReseed(), s.btAutoReseedDesc(),
                                      boundSwitch(this, settings, &SettingsProvider::btAutoReseed,
                                                  &SettingsProvider::setBtAutoReseed)),
                      new WeightedSection(7, new SettingCard(s.btSeedingTitle(), s.btSeedingTitle(),
                                                             editor_, true))})});
}

Ed2kBasicContent::Ed2kBasicContent(SettingsProvider& settings, QWidget* parent) : QWidget(parent) {
    const S s = LocaleScope::of(parent ? parent : this);
    // The editor is made first and handed to its row below, while port_ keeps the pointer for
    // portEditor(). The switches need no such pointer, since boundSwitch has wired them
    // completely.
    port_ = new Ed2kListenPortEditor(settings);
    column(this, {new SettingsGroup(
                     std::nullopt, std::nullopt,
                     {new SettingRow(s.ed2kEnableKad(), s.ed2kEnableKadDesc(),
                                     boundSwitch(this, settings, &SettingsProvider::ed2kEnableKad,
                                                 &SettingsProvider::setEd2kEnableKad)),
                      new SettingRow(s.ed2kEnableUpnp(), s.ed2kEnableUpnpDesc(),
                                     boundSwitch(this, settings, &SettingsProvider::ed2kEnableUpnp,
                                                 &SettingsProvider::setEd2kEnableUpnp)),
                      new SettingRow(s.ed2kListenPort(), s.ed2kListenPortDesc(), port_)})});
}

Ed2kServersContent::Ed2kServersContent(SettingsProvider& settings, QWidget* parent)
    : QWidget(parent) {
    const S s = LocaleScope::of(parent ? parent : this);
    // Built like the tracker tab, with server traits in place of the tracker ones.
    list_ = new EntryListEditor(settings, serverListTraits());
    sub_ = new SubscriptionEditor(settings, serverSubscriptionTraits());
    column(this, {new AdaptiveSections(
                     {new SettingCard(s.ed2kServerList(), s.ed2kServerListDesc(), list_, true),
                      new SettingCard(s.ed2kServerSub(), s.ed2kServerSubDesc(), sub_, true)})});
}

}  // namespace velmora
