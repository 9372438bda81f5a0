// A top-level window set up like the application's: theme scope (light or dark, any interface
// scale) and the English texts. Screens under test go into `root()`; `renderToPng` saves what
// they look like (offscreen) for a person to look at.
#pragma once

#include "theme/app_theme.h"

#include <QSize>
#include <QString>
#include <QWidget>

#include <memory>

namespace velmora::test {

class ThemedWindow {
public:
    explicit ThemedWindow(bool dark = false, double scale = 1.0, QSize size = QSize(1000, 700));
    ~ThemedWindow();

    QWidget* root() const { return root_.get(); }
    VelmThemeScope& scope() const { return *scope_; }
    void setDark(bool dark);
    void setScale(double scale);

private:
    std::unique_ptr<QWidget> root_;
    VelmThemeScope* scope_;
};

// Loads the shipped translation tables into the main UI instance once, English in force.
void useEnglishTexts();

// Lays out, paints and saves the widget (with every overlay over it) as a PNG; returns whether
// the file was written.
bool renderToPng(QWidget* widget, const QString& path);

// The folder named by VELMORA_SCREENSHOTS_DIR, or empty when screenshots are not wanted.
QString screenshotsDir();

}  // namespace velmora::test
