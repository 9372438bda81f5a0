// Colours of download segments: the theme's own palette where it has one, then colours at
// golden-angle hue steps from the accent, each lifted to a contrast floor against surface 1.
#pragma once

#include "theme/color_math.h"

#include <QList>

#include <optional>

namespace velmora {

class AppColors;

class SegmentPalette {
public:
    static constexpr int kSize = 256;

    // The 256 colours for a token set; segment i takes entry i modulo the list's length. Cached
    // per UI instance while the accent, surface 1 and the own palette stay the same.
    static QList<Argb> of(const AppColors& colors);

    // The cached form; `of` uses the one of the UI instance the colours come from.
    const QList<Argb>& colorsFor(Argb accent, Argb surface, const std::optional<QList<Argb>>& own);

    static QList<Argb> generate(Argb accent, Argb surface, const std::optional<QList<Argb>>& own);
    static Argb ensureContrast(Argb color, Argb surface, bool darkSurface);

private:
    struct Key {
        Argb accent;
        Argb surface;
        std::optional<QList<Argb>> own;
        bool operator==(const Key&) const = default;
    };
    std::optional<Key> key_;
    QList<Argb> cache_;
};

}  // namespace velmora
