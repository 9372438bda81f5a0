// How the task list is shown (form, density, grouping, sort, columns) and the store that keeps
// one choice per status tab in the local preference store.
#pragma once

#include "models/enum_names.h"

#include <nlohmann/json_fwd.hpp>

#include <QHash>
#include <QList>
#include <QObject>
#include <QString>

#include <functional>
#include <map>
#include <optional>

namespace velmora {

// The status filter tabs; their member names key the per-tab preferences.
enum class StatusTab { all, downloading, completed, paused, error, seeding };
enum class ViewForm { list, grid };
enum class ViewDensity { comfortable, compact };
enum class ViewGroupBy { smart, date, status, type, queue, site, none };
enum class ViewSortKey { smart, created, name, size, progress, speed };
enum class SortDir { asc, desc };
enum class TaskColumnId { progress, size, created, protocol, source, queue, speed, eta, status };

template <>
struct EnumInfo<StatusTab> {
    static constexpr const char* typeName = "StatusTab";
    static constexpr std::array<const char*, 6> names = {"all",    "downloading", "completed",
                                                         "paused", "error",       "seeding"};
};
template <>
struct EnumInfo<ViewForm> {
    static constexpr const char* typeName = "ViewForm";
    static constexpr std::array<const char*, 2> names = {"list", "grid"};
};
template <>
struct EnumInfo<ViewDensity> {
    static constexpr const char* typeName = "ViewDensity";
    static constexpr std::array<const char*, 2> names = {"comfortable", "compact"};
};
template <>
struct EnumInfo<ViewGroupBy> {
    static constexpr const char* typeName = "ViewGroupBy";
    static constexpr std::array<const char*, 7> names = {"smart", "date", "status", "type",
                                                         "queue", "site", "none"};
};
template <>
struct EnumInfo<ViewSortKey> {
    static constexpr const char* typeName = "ViewSortKey";
    static constexpr std::array<const char*, 6> names = {"smart", "created",  "name",
                                                         "size",  "progress", "speed"};
};
template <>
struct EnumInfo<SortDir> {
    static constexpr const char* typeName = "SortDir";
    static constexpr std::array<const char*, 2> names = {"asc", "desc"};
};
template <>
struct EnumInfo<TaskColumnId> {
    static constexpr const char* typeName = "TaskColumnId";
    static constexpr std::array<const char*, 9> names = {
        "progress", "size", "created", "protocol", "source", "queue", "speed", "eta", "status"};
};

struct ViewPrefs {
    ViewForm form = ViewForm::list;
    ViewDensity density = ViewDensity::comfortable;
    ViewGroupBy groupBy = ViewGroupBy::smart;
    ViewSortKey sortKey = ViewSortKey::smart;
    SortDir sortDir = SortDir::desc;
    bool showCompleted = true;
    bool protocolBadges = true;
    // A set kept in insertion order.
    QList<TaskColumnId> columns = defaultColumns();

    static QList<TaskColumnId> defaultColumns();

    // Anything missing or of the wrong kind takes its default.
    static ViewPrefs fromJson(const nlohmann::ordered_json& object);
    nlohmann::ordered_json toJson() const;

    struct Changes {
        std::optional<ViewForm> form;
        std::optional<ViewDensity> density;
        std::optional<ViewGroupBy> groupBy;
        std::optional<ViewSortKey> sortKey;
        std::optional<SortDir> sortDir;
        std::optional<bool> showCompleted;
        std::optional<bool> protocolBadges;
        std::optional<QList<TaskColumnId>> columns;
    };
    ViewPrefs copyWith(const Changes& changes) const;

    // Column order does not matter.
    bool operator==(const ViewPrefs& other) const;
};

size_t qHash(const ViewPrefs& prefs, size_t seed = 0);

// Localised member names.
QString viewFormLabel(ViewForm form);
QString viewDensityLabel(ViewDensity density);
QString viewGroupByLabel(ViewGroupBy groupBy);
QString viewSortKeyLabel(ViewSortKey key);

// The view cycles of the G and S keys; a sort key comes with its own direction.
ViewGroupBy nextGroupBy(ViewGroupBy groupBy);
ViewSortKey nextSortKey(ViewSortKey key);
SortDir defaultSortDir(ViewSortKey key);

// One-line summary of the view for the header button.
QString describeViewState(const ViewPrefs& prefs);

// The global prefs and one override per status tab, loaded once from the local preference
// store and written through on every change.
class ViewPrefsStore : public QObject {
    Q_OBJECT
public:
    explicit ViewPrefsStore(QObject* parent = nullptr);

    // The prefs in force for a tab (given by its member name).
    ViewPrefs resolve(const QString& tab) const;
    void update(const QString& tab, const std::function<ViewPrefs(const ViewPrefs&)>& change);
    void reset(const QString& tab);

    const ViewPrefs& globalPrefs() const { return global_; }
    bool hasOverride(const QString& tab) const { return overrides_.contains(tab); }

signals:
    void changed();

private:
    ViewPrefs global_;
    QHash<QString, ViewPrefs> overrides_;
};

}  // namespace velmora
