// What the task list view's files share: what lies under a point of the body, the sizes of the
// painted scrollbar and top button, and the section header's layout, which painting and hit
// testing both read.
#pragma once

#include "widgets/task_list/task_list_view.h"

#include <QRectF>

namespace velmora {

class S;

// What lies under a point of the body.
struct TaskListView::Hit {
    enum class Kind {
        none,
        empty,
        filler,
        scrollTop,
        scrollbar,
        sectionHeader,
        bulkPause,
        bulkRetry,
        taskRow,
        groupRow,
        memberRow,
        dirRow,
        taskCard,
        groupCard
    };
    enum class Part { body, icon, expand, failed, sparkline };
    Kind kind = Kind::none;
    int section = -1;
    int row = -1;
    // Task, group or section id.
    QString id;
    Part part = Part::body;
    int action = -1;
    // The row's or card's rectangle in viewport logical coordinates.
    QRectF rect;

    bool sameTarget(const Hit& o) const { return kind == o.kind && id == o.id; }
    bool isRowLike() const {
        return kind == Kind::taskRow || kind == Kind::groupRow || kind == Kind::memberRow ||
               kind == Kind::taskCard || kind == Kind::groupCard;
    }
};

constexpr double kScrollTopSize = 36;
constexpr double kThumbWidth = 6;
constexpr double kThumbHoverWidth = 8;
constexpr double kThumbInset = 3;
constexpr double kThumbMinHeight = 32;
constexpr double kScrollTopInset = 16;

struct SectionHeaderLayout {
    QRectF chevron;
    QRectF title;
    QRectF count;
    QRectF totals;
    std::optional<QRectF> pause;
    std::optional<QRectF> retry;
};

SectionHeaderLayout layoutSectionHeader(const QRectF& r, const ListSection& section,
                                        const ListSectionMeta& meta, qsizetype topLevel,
                                        bool hovered, const S& s, const QWidget* device);

}  // namespace velmora
