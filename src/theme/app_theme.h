// The look of our component kit made from one token set: its colour roles, the QPalette and
// base font of a UI instance's windows, and the sizes and styles of buttons, fields, toasts,
// dialogs and switches. Sizes are logical pixels before the interface scale.
#pragma once

#include "theme/segment_palette.h"
#include "theme/velm_theme_tokens.h"

#include <QColor>
#include <QFont>
#include <QMarginsF>
#include <QObject>
#include <QPalette>
#include <QPointF>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

namespace velmora {

struct KitColorScheme {
    QColor background, foreground;
    QColor card, cardForeground;
    QColor popover, popoverForeground;
    QColor primary, primaryForeground;
    QColor secondary, secondaryForeground;
    QColor muted, mutedForeground;
    QColor accent, accentForeground;
    QColor destructive, destructiveForeground;
    QColor border, input, ring, selection;
};

struct KitTextStyle {
    double pixelSize;
    int weight;  // QFont::Weight
    bool italic = false;
    bool muted = false;  // drawn in the muted foreground
};

struct KitTextStyles {
    KitTextStyle h1{36, QFont::ExtraBold}, h2{30, QFont::DemiBold}, h3{24, QFont::DemiBold},
        h4{20, QFont::DemiBold}, p{14, QFont::Normal}, lead{18, QFont::Normal, false, true},
        large{16, QFont::DemiBold}, small{12, QFont::Medium}, muted{13, QFont::Normal, false, true},
        table{13, QFont::Normal}, list{14, QFont::Normal}, blockQuote{14, QFont::Normal, true};
};

struct KitButtonSize {
    double height;
    QMarginsF padding;  // left, top, right, bottom
    double width = 0;   // icon buttons only
};

struct KitShadow {
    QColor color;
    QPointF offset;
    double blur;
};

struct KitFieldStyle {
    QColor background;
    QColor border;
    double borderWidth = 1;
    double radius;
    QMarginsF padding{10, 6, 10, 6};
    double textPixelSize = 13;
    QColor cursor;
};

struct KitToastVariant {
    QColor background, border, title, description;
};

struct KitToastStyle {
    QMarginsF padding{16, 12, 34, 12};  // start, top, end, bottom
    double closeRight = 8;
    double maxWidth = 380;
    double radius;
    KitShadow shadows[2];
    double titlePixelSize = 13;
    int titleWeight = QFont::Medium;
    double descriptionPixelSize = 12;
    KitToastVariant normal, destructive;
};

struct KitDialogStyle {
    QColor background, border;
    KitShadow shadow;
    int openMs = 120;  // fade 0 to 1 with scale from openScale, ease-out cubic
    double openScale = 0.97;
    int closeMs = 90;  // fade 1 to 0
};

struct KitSwitchStyle {
    QColor thumb, track;
};

// The text font's families in order: the platform's UI font, then a Debian CJK font for the
// Chinese texts.
QStringList uiFontFamilies();

struct AppTheme {
    Brightness brightness = Brightness::light;
    KitColorScheme colors;
    QPalette palette;
    KitTextStyles text;
    double radius = 6;
    KitButtonSize buttonRegular, buttonSmall, buttonLarge, buttonIcon;
    QColor ghostHover, outlineHover;
    KitFieldStyle field;
    bool selectAnimates = false;
    KitToastStyle toast;
    KitDialogStyle dialog;
    KitSwitchStyle switches;

    // The base font at a scale, in `uiFontFamilies`.
    QFont baseFont(double scale = 1.0) const;
};

// Makes the kit theme of a token set; remembers the last one per UI instance so that an equal
// token set gives back the same theme object.
class AppThemeCache {
public:
    std::shared_ptr<const AppTheme> buildThemeFromTokens(const VelmThemeTokens& tokens);

private:
    std::optional<VelmThemeTokens> lastTokens_;
    std::shared_ptr<const AppTheme> lastTheme_;
};

// Uncached.
AppTheme makeAppTheme(const VelmThemeTokens& tokens);

class ThemeProvider;

// Carries the token set in force, and the interface scale, to every widget below its root. Each
// UI instance places one on its top-level window, so the quick popup never shares the main
// window's tokens. The scope styles its root with the kit theme's palette and base font.
class VelmThemeScope : public QObject {
    Q_OBJECT

public:
    VelmThemeScope(QWidget* root, const VelmThemeTokens& tokens, double uiScale = 1.0);

    // The tokens of the nearest scope enclosing the widget. A widget outside every scope is a
    // programming error: throws std::logic_error.
    static const VelmThemeTokens& of(const QWidget* context);
    static VelmThemeScope& scopeOf(const QWidget* context);
    static VelmThemeScope* find(const QWidget* context);
    // Makes `dependent` rebuild on each change of its scope, for as long as it lives; throws like
    // `of` when no scope encloses it.
    static QMetaObject::Connection watch(QWidget* dependent, std::function<void()> rebuild);

    const VelmThemeTokens& tokens() const { return tokens_; }
    double uiScale() const { return uiScale_; }
    const AppTheme& appTheme() const { return *theme_; }
    std::shared_ptr<const AppTheme> appThemePointer() const { return theme_; }
    SegmentPalette& segmentPalette() { return segmentPalette_; }
    QWidget* root() const { return root_; }

    // Notifies only when the tokens differ by value.
    void setTokens(const VelmThemeTokens& tokens);
    void setUiScale(double scale);
    // Keeps the scope on the provider's tokens in force and scale, also across changes of the
    // platform's appearance.
    void follow(ThemeProvider& provider);

signals:
    void changed();

private:
    void apply();

    QPointer<QWidget> root_;
    VelmThemeTokens tokens_;
    double uiScale_;
    AppThemeCache themeCache_;
    std::shared_ptr<const AppTheme> theme_;
    SegmentPalette segmentPalette_;
};

}  // namespace velmora
