/*
 * Sets up a top-level widget that is never shown on the screen and puts a theme scope on it, so
 * that widgets placed under it find tokens, a scale and English texts.
 */
#include "themed_window.h"

#include "i18n/i18n_instance.h"
#include "theme/velm_theme_tokens.h"

#include <QApplication>

namespace velmora::test {

ThemedWindow::ThemedWindow(bool dark, double scale, QSize size)
    : root_(std::make_unique<QWidget>()) {
    useEnglishTexts();
    root_->resize(size);
    root_->setAttribute(Qt::WA_DontShowOnScreen);
    scope_ = new VelmThemeScope(
        root_.get(), dark ? VelmThemeTokens::defaultDark() : VelmThemeTokens::defaultLight(),
        scale);
    root_->setAutoFillBackground(true);
    root_->show();
    // Focus needs an active window; offscreen windows do not activate by themselves.
    QApplication::setActiveWindow(root_.get());
}

ThemedWindow::~ThemedWindow() = default;

void ThemedWindow::setDark(bool dark) {
    scope_->setTokens(dark ? VelmThemeTokens::defaultDark() : VelmThemeTokens::defaultLight());
}

void ThemedWindow::setScale(double scale) {
    scope_->setUiScale(scale);
}

void useEnglishTexts() {
    static bool loaded = false;
    if (loaded)
        return;
    // The flag lasts for the whole process, so a later window does not reload the tables and
    // leaves the language as it then is.
    loaded = true;
    I18nInstance& main = I18nInstance::main();
    main.store().load();
    main.setCurrent(QStringLiteral("en"));
}

}  // namespace velmora::test
