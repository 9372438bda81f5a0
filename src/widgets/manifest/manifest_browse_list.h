// The scrolling rows of the resolved-page browser: folders with a three-state tick, counts and
// sizes, files with a tick, an extension badge, the name and the size. One virtualised view
// paints them, so a page of a hundred thousand files scrolls like a small one. It keeps no
// selection: taps go to the owner, which hands back new rows.
#pragma once

#include "models/manifest_model.h"
#include "widgets/kit/animation.h"

#include <QAbstractScrollArea>

#include <functional>

namespace velmora {

class S;
struct KitContext;

// Where a tap on a row lands.
enum class ManifestRowPart { tick, body };

class ManifestBrowseList : public QAbstractScrollArea {
    Q_OBJECT

public:
    static constexpr double kRowHeight = 34;
    static constexpr double kInsetY = 4;

    struct Actions {
        std::function<void(const QString& path)> toggleDir;
        std::function<void(const QString& path)> openDir;
        std::function<void(const QString& id)> toggleFile;
    };

    explicit ManifestBrowseList(Actions actions, QWidget* parent = nullptr);

    void setRows(QList<ManifestRow> rows, ManifestIdSet selected);
    const QList<ManifestRow>& rows() const { return rows_; }
    // Row under the pointer, -1 for none.
    int hoveredRow() const { return hovered_; }
    // Opacity of the hovered folder row's arrow (0..1).
    double arrowOpacity(int row) const;

    // Viewport point of a part of a row, scrolled into view first (tests and screenshots).
    QPoint pointOf(int row, ManifestRowPart part);
    std::pair<int, ManifestRowPart> hit(const QPoint& point) const;
    // The tooltip of a row: the whole folder path of a search hit outside the root.
    QString tooltipOf(int row) const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool viewportEvent(QEvent* event) override;

private:
    void updateScrollRange();
    void setHovered(int row);
    void paintDirRow(QPainter& p, const QRectF& r, int index, const ManifestDirRow& row,
                     const KitContext& k, const S& s);
    void paintFileRow(QPainter& p, const QRectF& r, const ManifestFileRow& row, const KitContext& k,
                      const S& s);

    Actions actions_;
    QList<ManifestRow> rows_;
    ManifestIdSet selected_;
    int hovered_ = -1;
    int arrowRow_ = -1;
    KitAnimation arrow_{120};
};

}  // namespace velmora
