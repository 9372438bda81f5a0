// The task list's rules that need no window: grid packing, the body's flat layout (rows, pinned
// section headers, grid rows), section totals, marquee hits, auto-scroll speed and the reveal
// target. The view paints and hit-tests from what these return.
#pragma once

#include "models/download_task.h"
#include "models/list_entity.h"
#include "models/view_prefs.h"

#include <QHash>
#include <QList>
#include <QRectF>
#include <QSet>
#include <QString>

#include <optional>
#include <vector>

namespace velmora {

// ---- fixed sizes --------------------------------------------------------------------------------

constexpr double kTaskListHeaderHeight = 36;
constexpr double kSectionHeaderHeight = 32;
constexpr double kScrollToTopThreshold = 400;
constexpr double kMarqueeThreshold = 4;
constexpr double kMarqueeScrollbarStrip = 16;
constexpr double kAutoScrollBand = 24;
constexpr int kAutoScrollTickMs = 16;
constexpr int kFlashMs = 1600;

double groupRowHeight(ViewDensity density);
double memberRowHeight(ViewDensity density);
double dirRowHeight(ViewDensity density);
// Height of a list-form row by its kind.
double listRowHeight(const ListEntity& entity, ViewDensity density);

// ---- grid ---------------------------------------------------------------------------------------

constexpr double kGridCardHeight = 138;
constexpr double kGridGap = 10;
constexpr double kGridPitch = kGridCardHeight + kGridGap;
constexpr double kGridPadLeft = 16;
constexpr double kGridPadTop = 10;
constexpr double kGridPadBottom = 4;

struct GridGeometry {
    double usable = 0;     // U
    int columns = 1;       // n
    double cardWidth = 0;  // c
};
GridGeometry gridGeometry(double listWidth);
// Slots a row takes in a grid row: 2 for a group, else 1.
int gridSlots(const ListEntity& entity);
// The section's rows cut into grid rows of at most `columns` slots (entity indices); a group
// never splits, so with one column it gets a grid row of its own.
QList<QList<int>> packGridRows(const QList<ListEntity>& rows, int columns);

// ---- sections -----------------------------------------------------------------------------------

struct ListSectionMeta {
    qint64 totalBytes = 0;
    qint64 activeSpeed = 0;
    bool hasActive = false;
    bool hasError = false;

    // Only top-level rows count, so an expanded group is not counted twice.
    static ListSectionMeta of(const ListSection& section);
    // "↓ 1.2 MB/s" while something is active, else the byte total.
    QString totalsText() const;
};

// The rows a section's bulk pause or retry acts on.
struct BulkPlan {
    QList<QString> tasks;
    QList<QString> groups;
};
BulkPlan bulkPausePlan(const ListSection& section);
BulkPlan bulkRetryPlan(const ListSection& section);

// ---- body layout --------------------------------------------------------------------------------

struct BodyItem {
    enum class Kind { sectionHeader, row, gridRow };
    Kind kind = Kind::row;
    double y = 0;
    double height = 0;
    int section = 0;
    // A list row: its index in the section. A grid row: the indices of its cards.
    int row = -1;
    QList<int> cards;
};

struct SectionSpan {
    double top = 0;     // content y of the header (or of the first row when untitled)
    double bottom = 0;  // content y after the section's last row
    bool titled = false;
    bool collapsed = false;
};

// Where one top-level task row or card sits, in content coordinates.
struct TaskRect {
    QString id;
    QRectF rect;
};

struct BodyLayout {
    QList<ListSection> sections;
    ViewForm form = ViewForm::list;
    ViewDensity density = ViewDensity::comfortable;
    double width = 0;
    GridGeometry grid;
    std::vector<BodyItem> items;  // by content y
    std::vector<SectionSpan> spans;
    // Totals of each section, made once per layout.
    std::vector<ListSectionMeta> metas;
    std::vector<qsizetype> topLevelCounts;
    double contentHeight = 0;
    // Ids of the top-level task rows in display order, collapsed sections left out.
    QList<QString> orderedVisibleTaskIds;
    // Rects of top-level task rows and cards outside collapsed sections, in display order.
    std::vector<TaskRect> taskRects;
    bool empty = true;

    // The first item whose bottom lies below content y (items.size() when none).
    size_t firstItemBelow(double y) const;
    // The card rectangles of a grid row, in content coordinates.
    QList<QRectF> gridCardRects(const BodyItem& item) const;
    const ListEntity& entity(int section, int row) const { return sections[section].entities[row]; }
};

BodyLayout layoutBody(QList<ListSection> sections, const ViewPrefs& prefs,
                      const QSet<QString>& collapsed, double width);

// The pinned header's top in viewport coordinates for the section whose span covers the
// viewport top at scroll offset `offset`: 0, or less while the next header pushes it out. None
// when the viewport top lies in no titled section.
struct PinnedHeader {
    int section = -1;
    double top = 0;
};
std::optional<PinnedHeader> pinnedHeader(const BodyLayout& layout, double offset);

// ---- marquee ------------------------------------------------------------------------------------

// Overlap with positive area: touching edges do not count.
bool rectsOverlap(const QRectF& a, const QRectF& b);
// The ids whose rectangle overlaps the marquee, in display order, limited to `visible`.
QList<QString> marqueeHits(const std::vector<TaskRect>& rects, const QSet<QString>& visible,
                           const QRectF& marquee);
// Pixels to scroll on one 16 ms tick with the pointer at `y` in a body `height` high: from 4 at
// 24 px inside an edge to 16 at the edge and beyond; 0 in the middle.
double autoScrollStep(double y, double height);

// ---- reveal -------------------------------------------------------------------------------------

struct RevealTarget {
    QString rowId;
    QString sectionId;
};
std::optional<RevealTarget> locateRevealTarget(const QList<ListSection>& sections, ViewForm form,
                                               const QString& taskId);
// The content y of the row's centre from fixed heights, or none when it is not shown.
std::optional<double> estimateRevealCenterY(const BodyLayout& layout, const QString& rowId);
// The scroll offset that centres content y in a viewport.
double revealScrollTarget(double centerY, double viewportHeight, double maxOffset);

// ---- taps ---------------------------------------------------------------------------------------

enum class DoubleTapAction { none, pause, resume, openFile };
DoubleTapAction doubleTapAction(const DownloadTask& task);

// ---- view options -------------------------------------------------------------------------------

// Choosing a sort chip: another key (or smart) takes its default direction; the current key
// flips its direction.
ViewPrefs applySortChip(const ViewPrefs& prefs, ViewSortKey key);
double viewOptionsMaxHeight(double windowHeight);

}  // namespace velmora
