// The appearance settings: language, theme mode, the theme of the current brightness (built-in or
// imported, with theme files in and out), the accent colour with its custom colour picker, the
// interface scale and the application icon. None is an engine setting: each choice goes to the
// theme provider, the language notifier or the icon service, which keep it.
#pragma once

#include "theme/color_math.h"
#include "theme/theme_provider.h"
#include "widgets/kit/kit_control.h"

#include <QImage>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

class QVBoxLayout;

namespace velmora {

namespace status_bar_parts {
class ChipFlow;
}
class ChoiceChip;
class KitInput;
class KitLabel;
class KitSelect;
class LocaleNotifier;
class SettingRow;

// One round swatch of the accent colours; a check while chosen.
class ColorDot : public KitControl {
    Q_OBJECT

public:
    ColorDot(Argb color, QString label, QString icon, QWidget* parent = nullptr);
    void setColor(Argb color);
    void setChosen(bool chosen);
    bool isChosen() const { return chosen_; }
    const QString& label() const { return label_; }

protected:
    QSizeF logicalSizeHint() const override { return {28, 28}; }
    void paintEvent(QPaintEvent* event) override;

private:
    Argb color_;
    QString label_;
    QString icon_;
    bool chosen_ = false;
};

// A slider over a rainbow (hue) or a two-colour gradient; reports 0..1 on every press and drag
// step.
class ColorSlider : public QWidget {
    Q_OBJECT

public:
    explicit ColorSlider(bool hue, QWidget* parent = nullptr);
    void setValue(double value);
    double value() const { return value_; }
    void setGradient(Argb start, Argb end);
    std::function<void(double)> onChange;

    QSize sizeHint() const override;

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void pointerAt(double x);

    bool hue_;
    double value_ = 0;
    Argb start_ = 0xFF000000;
    Argb end_ = 0xFFFFFFFF;
};

// Hue, saturation and lightness sliders and a hex field for the custom accent colour. Every
// slider step commits; the field commits on Enter and focus loss, and a valid unsaved text
// once more after the picker is gone.
class CustomColorPicker : public QWidget {
    Q_OBJECT

public:
    CustomColorPicker(Argb color, std::function<void(Argb)> commit, QWidget* parent = nullptr);
    ~CustomColorPicker() override;

    // A new colour from outside (the committed one coming back).
    void setColor(Argb color);
    Argb color() const { return color_; }
    double hue() const { return hue_; }
    double saturation() const { return saturation_; }
    double lightness() const { return lightness_; }
    KitInput* hexField() const { return hex_; }
    ColorSlider* hueSlider() const { return hueSlider_; }
    ColorSlider* saturationSlider() const { return satSlider_; }
    ColorSlider* lightnessSlider() const { return lightSlider_; }
    void commitHex(const QString& text);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void deriveFrom(Argb color);
    void onSliders();
    void syncSliders();

    Argb color_;
    std::function<void(Argb)> commit_;
    double hue_ = 0;
    double saturation_ = 0;
    double lightness_ = 0;
    ColorSlider* hueSlider_;
    ColorSlider* satSlider_;
    ColorSlider* lightSlider_;
    QWidget* preview_;
    KitInput* hex_;
};

// The dots of the colour schemes and, for the custom scheme, the picker.
class ColorSchemeSelector : public QWidget {
    Q_OBJECT

public:
    explicit ColorSchemeSelector(ThemeProvider& theme, QWidget* parent = nullptr);
    const QList<ColorDot*>& dots() const { return dots_; }
    CustomColorPicker* picker() const { return picker_; }

private:
    void refresh();

    ThemeProvider& theme_;
    QList<ColorDot*> dots_;
    QPointer<CustomColorPicker> picker_;
};

// A selectable card: an icon over or beside a label (theme mode), or a theme's miniature over its
// name.
class AppearanceCard : public KitControl {
    Q_OBJECT

public:
    // A mode card.
    AppearanceCard(QString icon, QString label, QWidget* parent = nullptr);
    // A theme card; with `onDelete`, a delete glyph shows while hovered.
    AppearanceCard(const VelmThemeTokens& tokens, QString label,
                   std::function<void()> onDelete = {}, QWidget* parent = nullptr);

    void setChosen(bool chosen);
    bool isChosen() const { return chosen_; }
    const QString& label() const { return label_; }
    bool deletable() const { return static_cast<bool>(onDelete_); }
    // The delete glyph was pressed: the theme is gone and the tap it completes is swallowed.
    void pressDelete();

protected:
    QSizeF logicalSizeHint() const override;
    void activate() override;
    void mousePressEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    QRectF deleteRect() const;
    void paintMiniature(QPainter& painter, const QRectF& box) const;

    QString icon_;
    QString label_;
    std::optional<VelmThemeTokens> tokens_;
    std::function<void()> onDelete_;
    bool chosen_ = false;
    bool deletePressed_ = false;
};

// The interface-scale chips.
class UiScaleSelector : public QWidget {
    Q_OBJECT

public:
    explicit UiScaleSelector(ThemeProvider& theme, QWidget* parent = nullptr);
    const QList<ChoiceChip*>& chips() const { return chips_; }

private:
    void refresh();
    ThemeProvider& theme_;
    QList<ChoiceChip*> chips_;
};

// The application-icon chips and the thumbnail of the icon in force.
class AppIconSelector : public QWidget {
    Q_OBJECT

public:
    explicit AppIconSelector(QWidget* parent = nullptr);
    const QList<ChoiceChip*>& chips() const { return chips_; }
    bool isBusy() const { return busy_; }
    // The thumbnail's picture; null without one.
    QImage thumbnail() const { return thumb_; }
    QWidget* thumbnailButton() const { return thumbButton_; }
    void pickImage();
    void showPreview();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void refresh();
    void apply(void (*call)());
    void showFailure(const QString& error);

    QList<ChoiceChip*> chips_;
    QWidget* thumbButton_;
    QImage thumb_;
    qint64 thumbKey_ = -1;
    bool busy_ = false;
};

// The icon picture in the preview dialog, zoomed by the mouse wheel (0.25 to 6 times 160 px).
class IconZoomPreview : public QWidget {
    Q_OBJECT

public:
    explicit IconZoomPreview(QImage image, QWidget* parent = nullptr);
    double zoom() const { return zoom_; }
    // The caption under the picture: "160 px · scroll to zoom".
    QString caption() const;
    QSize sizeHint() const override;

protected:
    void wheelEvent(QWheelEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    QImage image_;
    double zoom_ = 1.0;
    KitLabel* caption_;
};

// The built-in and imported themes of the current brightness, and import, export and more.
class ThemeSelector : public QWidget {
    Q_OBJECT

public:
    explicit ThemeSelector(ThemeProvider& theme, QWidget* parent = nullptr);
    const QList<AppearanceCard*>& cards() const { return cards_; }
    void importThemes();
    void exportTheme();

private:
    void rebuild();

    ThemeProvider& theme_;
    KitLabel* groupLabel_;
    QPointer<status_bar_parts::ChipFlow> flow_;
    QList<AppearanceCard*> cards_;
    QVBoxLayout* layout_;
};

class AppearanceContent : public QWidget {
    Q_OBJECT

public:
    AppearanceContent(ThemeProvider& theme, LocaleNotifier* locale, QWidget* parent = nullptr);

    KitSelect* languageSelect() const { return language_; }
    const QList<AppearanceCard*>& modeCards() const { return modeCards_; }
    ThemeSelector* themeSelector() const { return themes_; }
    ColorSchemeSelector* colorSelector() const { return colors_; }
    UiScaleSelector* scaleSelector() const { return scale_; }
    AppIconSelector* iconSelector() const { return icons_; }

private:
    void refresh();

    ThemeProvider& theme_;
    QPointer<LocaleNotifier> locale_;
    KitSelect* language_;
    QList<AppearanceCard*> modeCards_;
    ThemeSelector* themes_;
    ColorSchemeSelector* colors_;
    UiScaleSelector* scale_;
    AppIconSelector* icons_;
};

}  // namespace velmora
