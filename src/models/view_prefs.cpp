/*
 * Converts view preferences to and from JSON, compares and labels them, steps through the grouping
 * and sort choices, and keeps them per tab. At construction the store decodes the global entry and
 * one entry per status tab; a tab without a usable entry falls back to the global prefs in
 * resolve. An update starts from the resolved prefs, replaces the tab's override in memory, writes
 * it to KvStore and then signals the change. Enum values are stored by name, so the names in the
 * EnumInfo tables are part of the saved format.
 */
#include "models/view_prefs.h"

#include "base/kv_store.h"
#include "i18n/locale_provider.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>

namespace velmora {

namespace {

using Json = nlohmann::ordered_json;

const QString kGlobalKey = QStringLiteral("view_prefs");

// Tab entries sit beside the global one: the tab "paused" is stored under "view_prefs.paused".
QString tabKey(const QString& tab) {
    return kGlobalKey + u'.' + tab;
}

// A missing key, a value that is not a string and a name the enum does not know all give the
// fallback, so one bad field does not spoil the others.
template <class E>
E readEnum(const Json& object, const char* key, E fallback) {
    const auto it = object.find(key);
    if (it == object.end() || !it->is_string())
        return fallback;
    return enumFromName<E>(QString::fromStdString(it->get<std::string>()), fallback);
}

// The fallback is fixed at true, which has to match the member defaults of showCompleted and
// protocolBadges; a flag that defaults to false can't be read with this.
bool readBool(const Json& object, const char* key) {
    const auto it = object.find(key);
    return it != object.end() && it->is_boolean() ? it->get<bool>() : true;
}

template <class E>
std::string nameOf(E value) {
    return enumName(value).toStdString();
}

// Nothing for an absent, empty or malformed text, or JSON that is not an object.
std::optional<ViewPrefs> decode(const std::optional<QString>& text) {
    if (!text || text->isEmpty())
        return std::nullopt;
    // With exceptions off, malformed text yields a discarded value, which is not an object and so
    // is caught by the next check.
    const Json parsed = Json::parse(text->toStdString(), nullptr, /*allow_exceptions=*/false);
    if (!parsed.is_object())
        return std::nullopt;
    return ViewPrefs::fromJson(parsed);
}

// Steps to the following element and wraps from the last to the first. A value that is not in the
// cycle restarts it at the front.
template <class E, std::size_t N>
E nextInCycle(E value, const std::array<E, N>& cycle) {
    const auto it = std::find(cycle.begin(), cycle.end(), value);
    if (it == cycle.end())
        return cycle.front();
    const auto next = std::next(it);
    return next == cycle.end() ? cycle.front() : *next;
}

}  // namespace

QList<TaskColumnId> ViewPrefs::defaultColumns() {
    return {TaskColumnId::progress, TaskColumnId::speed, TaskColumnId::eta, TaskColumnId::status};
}

ViewPrefs ViewPrefs::fromJson(const Json& object) {
    ViewPrefs p;
    if (!object.is_object())
        return p;
    // Each fallback is the member's own default, since p has not been changed yet when the field
    // is read.
    p.form = readEnum(object, "form", p.form);
    p.density = readEnum(object, "density", p.density);
    p.groupBy = readEnum(object, "groupBy", p.groupBy);
    p.sortKey = readEnum(object, "sortKey", p.sortKey);
    p.sortDir = readEnum(object, "sortDir", p.sortDir);
    p.showCompleted = readBool(object, "showCompleted");
    p.protocolBadges = readBool(object, "protocolBadges");
    const auto columns = object.find("columns");
    if (columns != object.end() && columns->is_array()) {
        // Unknown names and repeats are dropped and the first occurrence keeps its place: ["size",
        // "size", "foo"] becomes just size. If nothing usable is left, the default columns stay,
        // so a saved empty list is read back as the defaults.
        QList<TaskColumnId> read;
        for (const Json& element : *columns) {
            if (!element.is_string())
                continue;
            const auto id =
                enumFromName<TaskColumnId>(QString::fromStdString(element.get<std::string>()));
            if (id && !read.contains(*id))
                read.append(*id);
        }
        if (!read.isEmpty())
            p.columns = read;
    }
    return p;
}

// The keys and names written here must stay the ones fromJson looks up, or saved preferences fall
// back to defaults on the next start.
Json ViewPrefs::toJson() const {
    Json columnNames = Json::array();
    for (TaskColumnId id : columns)
        columnNames.push_back(nameOf(id));
    Json out = Json::object();
    out["form"] = nameOf(form);
    out["density"] = nameOf(density);
    out["groupBy"] = nameOf(groupBy);
    out["sortKey"] = nameOf(sortKey);
    out["sortDir"] = nameOf(sortDir);
    out["showCompleted"] = showCompleted;
    out["protocolBadges"] = protocolBadges;
    out["columns"] = std::move(columnNames);
    return out;
}

// Only the fields set in the changes are replaced. A columns list is taken over as given, so the
// caller must keep it free of repeats.
ViewPrefs ViewPrefs::copyWith(const Changes& c) const {
    ViewPrefs p = *this;
    if (c.form)
        p.form = *c.form;
    if (c.density)
        p.density = *c.density;
    if (c.groupBy)
        p.groupBy = *c.groupBy;
    if (c.sortKey)
        p.sortKey = *c.sortKey;
    if (c.sortDir)
        p.sortDir = *c.sortDir;
    if (c.showCompleted)
        p.showCompleted = *c.showCompleted;
    if (c.protocolBadges)
        p.protocolBadges = *c.protocolBadges;
    if (c.columns)
        p.columns = *c.columns;
    return p;
}

bool ViewPrefs::operator==(const ViewPrefs& o) const {
    if (form != o.form || density != o.density || groupBy != o.groupBy || sortKey != o.sortKey ||
        sortDir != o.sortDir || showCompleted != o.showCompleted ||
        protocolBadges != o.protocolBadges || columns.size() != o.columns.size()) {
        return false;
    }
    // The sizes are already equal, so with no column listed twice, finding each one in the other
    // list proves that both hold the same set.
    for (TaskColumnId id : columns) {
        if (!o.columns.contains(id))
            return false;
    }
    return true;
}

size_t qHash(const ViewPrefs& p, size_t seed) {
    // XOR gives the same result in any order, so prefs that are equal apart from column order also
    // hash alike, as operator== requires. The :: prefix is needed because this overload hides the
    // global qHash for int inside the namespace.
    size_t columns = 0;
    for (TaskColumnId id : p.columns)
        columns ^= ::qHash(static_cast<int>(id), 0);
    return qHashMulti(seed, static_cast<int>(p.form), static_cast<int>(p.density),
                      static_cast<int>(p.groupBy), static_cast<int>(p.sortKey),
                      static_cast<int>(p.sortDir), p.showCompleted, p.protocolBadges, columns);
}

QString viewFormLabel(ViewForm form) {
    const S s = currentS();
    return form == ViewForm::list ? s.viewFormList() : s.viewFormGrid();
}

QString viewDensityLabel(ViewDensity density) {
    const S s = currentS();
    return density == ViewDensity::comfortable ? s.viewDensityComfortable()
                                               : s.viewDensityCompact();
}

// There is no default case, so a compiler can warn when a new member has no label; none leaves the
// switch and takes the final return.
QString viewGroupByLabel(ViewGroupBy groupBy) {
    const S s = currentS();
    switch (groupBy) {
        case ViewGroupBy::smart:
            return s.viewGroupSmart();
        case ViewGroupBy::date:
            return s.viewGroupDate();
        case ViewGroupBy::status:
            return s.viewGroupStatus();
        case ViewGroupBy::type:
            return s.viewGroupType();
        case ViewGroupBy::queue:
            return s.viewGroupQueue();
        case ViewGroupBy::site:
            return s.viewGroupSite();
        case ViewGroupBy::none:
            break;
    }
    return s.viewGroupNone();
}

QString viewSortKeyLabel(ViewSortKey key) {
    const S s = currentS();
    switch (key) {
        case ViewSortKey::smart:
            return s.viewSortSmart();
        case ViewSortKey::created:
            return s.viewSortCreated();
        case ViewSortKey::name:
            return s.viewSortName();
        case ViewSortKey::size:
            return s.viewSortSize();
        case ViewSortKey::progress:
            return s.viewSortProgress();
        case ViewSortKey::speed:
            break;
    }
    return s.viewSortSpeed();
}

QString describeViewState(const ViewPrefs& prefs) {
    const S s = currentS();
    const QString sep = QStringLiteral(" · ");
    QString out = viewFormLabel(prefs.form);
    // Density is named only for the list form; the grid summary goes straight on to grouping and
    // sorting.
    if (prefs.form == ViewForm::list)
        out += sep + viewDensityLabel(prefs.density);
    out += sep + s.statusViewGroupedByLabel(viewGroupByLabel(prefs.groupBy));
    out += sep + s.statusViewSortedByLabel(viewSortKeyLabel(prefs.sortKey));
    return out;
}

// ---- store ----------------------------------------------------------------------------------

ViewPrefsStore::ViewPrefsStore(QObject* parent) : QObject(parent) {
    const KvStore& kv = KvStore::instance();
    global_ = decode(kv.getString(kGlobalKey)).value_or(ViewPrefs{});
    // Only the StatusTab names are looked up, so an override saved under another tab name would
    // not be loaded again. An unusable entry leaves the tab without an override.
    for (StatusTab tab : enumValues<StatusTab>()) {
        const QString name = enumName(tab);
        if (auto prefs = decode(kv.getString(tabKey(name))))
            overrides_.insert(name, *prefs);
    }
}

ViewPrefs ViewPrefsStore::resolve(const QString& tab) const {
    return overrides_.value(tab, global_);
}

void ViewPrefsStore::update(const QString& tab,
                            const std::function<ViewPrefs(const ViewPrefs&)>& change) {
    // The change function gets the tab's override or, on the first change, the global prefs. The
    // full result is stored, so from then on the tab no longer takes any field from the global
    // prefs.
    const ViewPrefs next = change(resolve(tab));
    overrides_.insert(tab, next);
    KvStore::instance().setString(tabKey(tab), QString::fromStdString(next.toJson().dump()));
    // Emitted last, so that slots calling resolve already see the new prefs. It is also emitted
    // when the result equals the old prefs.
    emit changed();
}

// Dropping the override puts the tab back on the global prefs. Without one, nothing is written and
// no signal is sent.
void ViewPrefsStore::reset(const QString& tab) {
    if (!overrides_.remove(tab))
        return;
    KvStore::instance().remove(tabKey(tab));
    emit changed();
}

// The cycle has to list each ViewGroupBy member: one left out could not be reached by stepping.
// After none it starts again at smart.
ViewGroupBy nextGroupBy(ViewGroupBy groupBy) {
    static constexpr std::array kCycle = {
        ViewGroupBy::smart, ViewGroupBy::date, ViewGroupBy::status, ViewGroupBy::type,
        ViewGroupBy::queue, ViewGroupBy::site, ViewGroupBy::none};
    return nextInCycle(groupBy, kCycle);
}

ViewSortKey nextSortKey(ViewSortKey key) {
    static constexpr std::array kCycle = {ViewSortKey::smart,    ViewSortKey::created,
                                          ViewSortKey::name,     ViewSortKey::size,
                                          ViewSortKey::progress, ViewSortKey::speed};
    return nextInCycle(key, kCycle);
}

// Names start in ascending order, while the other keys put the largest, newest or fastest first.
SortDir defaultSortDir(ViewSortKey key) {
    return key == ViewSortKey::name ? SortDir::asc : SortDir::desc;
}

}  // namespace velmora
