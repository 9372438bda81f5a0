// The icon and colours of a file by its extension.
#pragma once

#include "models/file_category.h"
#include "widgets/kit/icon.h"

#include <QColor>
#include <QString>
#include <QWidget>

#include <utility>

class QPainter;

namespace velmora {

class AppColors;

Icon fileTypeIcon(const QString& extension);
// The foreground of the extension's category tile colours.
QColor fileTypeColor(const QString& extension, const AppColors& colors);
// (background, foreground) of a category's tile.
std::pair<QColor, QColor> fileCategoryTileColors(FileCategory category, const AppColors& colors);

// A square `size` wide on surface.surface2 with the file type's icon at 0.52 of it, in the file
// type's colour; for painted views.
void paintFileTypeIconTile(QPainter& painter, const QRectF& rect, const QString& extension,
                           double borderRadius, const AppColors& colors);

class FileTypeIconTile : public QWidget {
public:
    FileTypeIconTile(const QString& extension, double size, double borderRadius,
                     QWidget* parent = nullptr);
    void setExtension(const QString& extension);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString extension_;
    double size_;
    double radius_;
};

}  // namespace velmora
