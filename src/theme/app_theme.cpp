/*
 * Turns a token set into the kit's look and keeps a widget tree on it. The colour scheme is
 * derived first, the palette from that scheme, and then the component styles. A scope holds the
 * tokens, the scale and the built theme; its setters ignore equal values, otherwise store the new
 * one, restyle the root and emit `changed` last, so that listeners already read the new state.
 * Widgets reach their scope by walking up their parents, and `follow` ties a scope to a provider.
 */
#include "theme/app_theme.h"

#include "platform/appearance.h"
#include "theme/theme_provider.h"

#include <QFontDatabase>
#include <QFontInfo>
#include <QWidget>

#include <stdexcept>

namespace velmora {

namespace {

QColor c(Argb argb) {
    return toQColor(argb);
}

QColor at(const QColor& color, double alpha) {
    return c(withAlpha(static_cast<Argb>(color.rgba()), alpha));
}

KitColorScheme colorScheme(const VelmThemeTokens& t) {
    KitColorScheme s;
    s.background = c(t.background);
    s.foreground = s.cardForeground = s.popoverForeground = s.secondaryForeground =
        s.accentForeground = c(t.textPrimary);
    s.card = s.popover = c(t.surface1);
    s.secondary = s.muted = s.accent = c(t.surface2);
    s.mutedForeground = c(t.textSecondary);
    s.primary = s.ring = c(t.accent);
    s.primaryForeground = c(t.accentForeground);
    s.border = s.input = c(t.borderDefault);
    s.selection = c(t.elementSelected);
    // The destructive roles keep the kit's preset in both appearances.
    s.destructive = c(0xFFEF4444);
    s.destructiveForeground = c(0xFFFAFAFA);
    return s;
}

// The three groups differ only in WindowText, Text and ButtonText, which take the disabled text
// colour in the Disabled group. HighlightedText keeps the normal foreground even there.
QPalette paletteOf(const KitColorScheme& s, const VelmThemeTokens& t) {
    QPalette p;
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        const bool disabled = group == QPalette::Disabled;
        const QColor text = disabled ? c(t.textDisabled) : s.foreground;
        p.setColor(group, QPalette::Window, s.background);
        p.setColor(group, QPalette::WindowText, text);
        p.setColor(group, QPalette::Base, c(t.inputBackground));
        p.setColor(group, QPalette::AlternateBase, s.muted);
        p.setColor(group, QPalette::Text, text);
        p.setColor(group, QPalette::PlaceholderText, c(t.textMuted));
        p.setColor(group, QPalette::Button, s.secondary);
        p.setColor(group, QPalette::ButtonText, text);
        p.setColor(group, QPalette::BrightText, s.destructiveForeground);
        p.setColor(group, QPalette::Highlight, s.selection);
        p.setColor(group, QPalette::HighlightedText, s.foreground);
        p.setColor(group, QPalette::ToolTipBase, s.popover);
        p.setColor(group, QPalette::ToolTipText, s.popoverForeground);
        p.setColor(group, QPalette::Link, s.primary);
        p.setColor(group, QPalette::LinkVisited, s.primary);
        p.setColor(group, QPalette::Light, c(t.surface3));
        p.setColor(group, QPalette::Midlight, s.muted);
        p.setColor(group, QPalette::Mid, s.border);
        // `darker(130)` divides the HSV value by 1.3, so a border of value 130 gives about 100.
        p.setColor(group, QPalette::Dark, s.border.darker(130));
        p.setColor(group, QPalette::Shadow, c(t.shadow));
    }
    return p;
}

}  // namespace

QStringList uiFontFamilies() {
    // Resolved: the platform may name an alias ("Sans Serif") that a family list does not match.
    static const QString systemFamily =
        QFontInfo(QFontDatabase::systemFont(QFontDatabase::GeneralFont)).family();
    // The platform's UI font; WenQuanYi Micro Hei (a Debian font) carries the Chinese texts
    // where that font has no CJK glyphs.
    return {systemFamily, QStringLiteral("WenQuanYi Micro Hei")};
}

QFont AppTheme::baseFont(double scale) const {
    QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    font.setFamilies(uiFontFamilies());
    // `setPixelSize` takes whole pixels, hence the rounding: the 14 px paragraph size at scale
    // 1.25 is 17.5 and becomes 18.
    font.setPixelSize(qRound(text.p.pixelSize * scale));
    return font;
}

AppTheme makeAppTheme(const VelmThemeTokens& t) {
    const VelmMetricTokens& m = t.metrics;
    AppTheme theme;
    theme.brightness = t.brightness;
    theme.colors = colorScheme(t);
    // Reads `theme.colors`, so the scheme has to be assigned before this line.
    theme.palette = paletteOf(theme.colors, t);
    theme.radius = m.radiusMd();

    theme.buttonRegular = {m.buttonHeightMd(), QMarginsF(12, 4, 12, 4)};
    theme.buttonSmall = {m.buttonHeightSm(), QMarginsF(10, 2, 10, 2)};
    theme.buttonLarge = {m.buttonHeightLg(), QMarginsF(20, 6, 20, 6)};
    // The width equals the height, which makes icon buttons square; the other sizes leave the
    // width at 0.
    theme.buttonIcon = {m.buttonHeightMd(), QMarginsF(), m.buttonHeightMd()};
    theme.ghostHover = theme.outlineHover = c(t.elementHover);

    theme.field.background = c(t.inputBackground);
    theme.field.border = c(t.inputBorder);
    theme.field.radius = m.radiusInput();
    theme.field.cursor = c(t.accent);

    const QColor shadow = c(t.shadow);
    theme.toast.radius = m.radiusDialog();
    // The metrics' alpha replaces whatever alpha the shadow token carries; only its red, green and
    // blue count here.
    theme.toast.shadows[0] = {at(shadow, m.alphaShadowSoft()), QPointF(0, 6), 16};
    theme.toast.shadows[1] = {at(shadow, m.alphaShadowFaint()), QPointF(0, 2), 4};
    theme.toast.normal = {c(t.dialogBackground), c(t.borderDefault), c(t.textPrimary),
                          c(t.textSecondary)};
    const QColor destructive = theme.colors.destructive;
    const QColor onDestructive = theme.colors.destructiveForeground;
    theme.toast.destructive = {destructive, at(destructive, 0.5), onDestructive,
                               at(onDestructive, 0.9)};

    // Only dark token sets use their own dialog and switch colours. A light set's
    // `dialogBackground` reaches the toast above but not the dialog, and its switch tokens are not
    // read here.
    if (t.isDark()) {
        theme.dialog.background = c(t.dialogBackground);
        theme.dialog.border = c(t.borderDefault);
        theme.dialog.shadow = {at(shadow, m.alphaShadowStrong()), QPointF(0, 8), 24};
        theme.switches = {c(t.switchThumb), c(t.switchTrack)};
    } else {
        // The kit's own light look.
        theme.dialog.background = theme.colors.background;
        theme.dialog.border = theme.colors.border;
        theme.dialog.shadow = {at(shadow, 0.1), QPointF(0, 4), 16};
        theme.switches = {theme.colors.background, theme.colors.input};
    }
    return theme;
}

// Holds a single entry compared by value: building A, then B, then A again makes a new object for
// the second A. Callers that still hold the earlier pointer keep that theme alive after it is
// replaced.
std::shared_ptr<const AppTheme> AppThemeCache::buildThemeFromTokens(const VelmThemeTokens& tokens) {
    if (lastTheme_ && lastTokens_ && *lastTokens_ == tokens)
        return lastTheme_;
    lastTokens_ = tokens;
    lastTheme_ = std::make_shared<const AppTheme>(makeAppTheme(tokens));
    return lastTheme_;
}

// Being a QObject child of the root is what lets `find` see the scope, and it also makes the root
// delete it. The root is styled at once, without emitting `changed`.
VelmThemeScope::VelmThemeScope(QWidget* root, const VelmThemeTokens& tokens, double uiScale)
    : QObject(root), root_(root), tokens_(tokens), uiScale_(uiScale) {
    theme_ = themeCache_.buildThemeFromTokens(tokens_);
    apply();
}

// The nearest ancestor wins, starting with the widget itself. Only direct children are searched at
// each level, so a scope that sits on a sibling is not picked up. A null context gives null.
VelmThemeScope* VelmThemeScope::find(const QWidget* context) {
    for (const QWidget* w = context; w; w = w->parentWidget()) {
        if (auto* scope = w->findChild<VelmThemeScope*>(QString(), Qt::FindDirectChildrenOnly)) {
            return scope;
        }
    }
    return nullptr;
}

VelmThemeScope& VelmThemeScope::scopeOf(const QWidget* context) {
    VelmThemeScope* scope = find(context);
    if (!scope)
        throw std::logic_error("no theme scope encloses this widget");
    return *scope;
}

// The connection goes to the scope found now; a dependent moved under another scope later stays
// with the first. `rebuild` is not called here, so the caller does the first build itself.
QMetaObject::Connection VelmThemeScope::watch(QWidget* dependent, std::function<void()> rebuild) {
    return connect(&scopeOf(dependent), &VelmThemeScope::changed, dependent, std::move(rebuild));
}

const VelmThemeTokens& VelmThemeScope::of(const QWidget* context) {
    return scopeOf(context).tokens();
}

void VelmThemeScope::setTokens(const VelmThemeTokens& tokens) {
    if (tokens == tokens_)
        return;
    tokens_ = tokens;
    theme_ = themeCache_.buildThemeFromTokens(tokens_);
    apply();
    emit changed();
}

void VelmThemeScope::setUiScale(double scale) {
    if (scale == uiScale_)
        return;
    uiScale_ = scale;
    // The theme object is kept, because the scale enters only through the base font that `apply`
    // sets.
    apply();
    emit changed();
}

void VelmThemeScope::follow(ThemeProvider& provider) {
    // The appearance connection below is not tied to the provider's life, so the sync can still
    // run after the provider is gone; the QPointer then turns it into a no-op.
    const auto sync = [this, p = QPointer<ThemeProvider>(&provider)] {
        if (!p)
            return;
        // When both the tokens and the scale differ, `changed` is emitted twice, first with the
        // new tokens and the old scale.
        setTokens(p->activeTokens());
        setUiScale(p->uiScale());
    };
    connect(&provider, &ThemeProvider::changed, this, sync);
    // In system mode the platform can switch between light and dark without any provider setter
    // being called, so it needs its own connection.
    connect(&PlatformAppearance::instance(), &PlatformAppearance::changed, this, sync);
    sync();
}

void VelmThemeScope::apply() {
    // The QPointer becomes null when the widget is destroyed.
    if (!root_)
        return;
    root_->setPalette(theme_->palette);
    root_->setFont(theme_->baseFont(uiScale_));
}

}  // namespace velmora
