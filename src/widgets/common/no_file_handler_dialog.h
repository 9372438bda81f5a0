// Said when "Open file" finds no application for the file's type, with its folder as the way on.
#pragma once

#include <QString>

#include <functional>

class QWidget;

namespace velmora {

// `openFolder` runs when the user takes the folder instead.
void showNoFileHandlerDialog(QWidget* context, const QString& path, const QString& typeName,
                             std::function<void()> openFolder);

}  // namespace velmora
