// A top-level window set up like the application's: theme scope (light or dark, any interface
// scale) and the English texts. Screens under test go into `root()`.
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

}  // namespace velmora::test
