/*
 * Builds the changelog dialog: a header, a list with one timeline entry for each release, and two
 * buttons. releaseEntry() lays out a single release from the small painted widgets above it, and
 * showUpdateChangelogDialog() stacks the entries, shows the dialog and then connects the buttons.
 * The order of the releases is taken as given, so the caller must pass the newest first.
 */
#include "widgets/changelog/changelog_dialog.h"

#include "base/clock.h"
#include "i18n/locale_provider.h"
#include "i18n/locale_scope.h"
#include "widgets/common/dialog_header.h"
#include "widgets/common/markdown_view.h"
#include "widgets/kit/kit_overlays.h"
#include "widgets/kit/kit_surface.h"

#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QPointer>
#include <QVBoxLayout>

#include <cmath>

namespace velmora {

namespace {

// A small text on a tinted rounded background.
class Badge final : public QWidget {
public:
    Badge(const QString& text, double px, int weight, QWidget* parent)
        : QWidget(parent), text_(text), px_(px), weight_(weight) {}
    // Text is measured in unscaled units, padded by 12 across and 4 down, then scaled and rounded
    // up so it is not cut. A text 40 wide at scale 1.25 gives (40 + 12) * 1.25 = 65 pixels.
    QSize sizeHint() const override {
        const QFontMetricsF fm(kitFont(this, px_, weight_), this);
        const double s = kitScale(this);
        return QSize(int(std::ceil((fm.horizontalAdvance(text_) + 12) * s)),
                     int(std::ceil((fm.height() + 4) * s)));
    }
    // Equal to the size hint, so a layout does not squeeze the badge below its text.
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent*) override {
        KitPaint p(this);
        if (!p)
            return;
        const KitContext& k = p.kit();
        paintRoundedRect(*p, p.rect, k.metrics.brSm(), k.colors.accentBackground());
        p->setFont(kitFont(this, px_, weight_));
        p->setPen(k.colors.accent());
        p->drawText(p.rect, Qt::AlignCenter, text_);
    }

private:
    QString text_;
    double px_;
    int weight_;
};

// The timeline dot: filled in the accent colour for the first entry, hollow otherwise.
class TimelineDot final : public QWidget {
public:
    // Only the width is fixed. The height comes from the row, and the dot is painted near its top,
    // beside the tag.
    TimelineDot(bool first, QWidget* parent) : QWidget(parent), first_(first) { setFixedWidth(20); }

protected:
    void paintEvent(QPaintEvent*) override {
        KitPaint p(this);
        if (!p)
            return;
        const KitContext& k = p.kit();
        p->setPen(QPen(first_ ? k.colors.accent() : k.colors.borderDefault(), 1.5));
        p->setBrush(first_ ? k.colors.accent() : k.colors.background());
        // The 1.5 pen reaches 0.75 beyond the ellipse on each side, so the drawn dot spans 0 to 10
        // across and 3 to 13 down and is not clipped at the left edge.
        p->drawEllipse(QRectF(0.75, 3.75, 8.5, 8.5));
    }

private:
    bool first_;
};

// Places the dot on the left and a column on the right holding tag, dates and notes. Everything is
// parented to `entry`, so deleting that removes the whole row.
QWidget* releaseEntry(const ChangelogRelease& release, bool first, const QString& locale,
                      QWidget* parent) {
    auto* entry = new QWidget(parent);
    auto* h = new QHBoxLayout(entry);
    h->setContentsMargins(0, 0, 0, 0);
    h->setSpacing(0);
    h->addWidget(new TimelineDot(first, entry));
    auto* column = new QVBoxLayout();
    column->setSpacing(0);
    auto* meta = new QHBoxLayout();
    meta->setSpacing(8);
    meta->addWidget(new Badge(release.tag, 11, QFont::DemiBold, entry));
    // A release without a date shows its tag alone.
    if (!release.publishedAt.isEmpty()) {
        meta->addWidget(new KitLabel(formatReleaseDate(release.publishedAt, locale), 11,
                                     QFont::Normal, kit_colors::textMuted, entry));
        const QString relative =
            relativeReleaseTime(release.publishedAt, locale, Clock::instance().now());
        // The relative time can come back empty; then no label is added, which also avoids a stray
        // gap in the row.
        if (!relative.isEmpty())
            meta->addWidget(
                new KitLabel(relative, 11, QFont::Normal, kit_colors::textMuted, entry));
    }
    meta->addStretch(1);
    column->addLayout(meta);
    // Without notes the spacing is left out too, so the entry ends right below its tag line.
    if (!release.body.isEmpty()) {
        column->addSpacing(8);
        column->addWidget(new MarkdownBody(pickLocaleBody(release.body, locale), entry));
    }
    h->addLayout(column, 1);
    return entry;
}

}  // namespace

OverlayEntry* showUpdateChangelogDialog(QWidget* context, const QString& latestVersion,
                                        std::function<void()> onLater,
                                        std::function<void()> onUpdate,
                                        const QList<ChangelogRelease>& releases) {
    const S s = LocaleScope::of(context);
    const QString locale = currentLocale(context);
    // Created without a parent, as showKitDialog() receives it further down.
    auto* content = new QWidget();
    auto* v = new QVBoxLayout(content);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(0);
    // The count appears from two releases on; for a single one the header gets a null widget in
    // its place.
    QWidget* count = releases.size() >= 2 ? new Badge(s.changelogVersionCount(releases.size()), 10,
                                                      QFont::Medium, nullptr)
                                          : nullptr;
    v->addWidget(makeDialogHeader(Icon("circleArrowUp"), s.changelogTitle(), count, content));
    v->addSpacing(8);
    auto* subtitle = new KitLabel(s.changelogSubtitle(latestVersion), 13, QFont::Normal,
                                  kit_colors::textSecondary, content);
    subtitle->setWordWrap(true);
    v->addWidget(subtitle);
    v->addSpacing(16);

    auto* list = new QWidget();
    auto* lv = new QVBoxLayout(list);
    lv->setContentsMargins(0, 0, 6, 0);
    lv->setSpacing(0);
    for (qsizetype i = 0; i < releases.size(); ++i) {
        // Dividers go between entries, so three releases get two of them and none stands at the
        // top or bottom.
        if (i > 0)
            lv->addWidget(new KitDivider(list, 17));
        // Index 0 gets the filled dot, which marks the newest release as long as the list is in
        // the expected order.
        lv->addWidget(releaseEntry(releases[i], i == 0, locale, list));
    }
    lv->addStretch(1);
    // Only the entries sit in the scroll area, so the header and buttons stay in view however long
    // the notes are.
    v->addWidget(new BoundedScroll(list, 400, content));
    v->addSpacing(20);

    auto* buttons = new QHBoxLayout();
    buttons->setSpacing(8);
    buttons->addStretch(1);
    auto* later = new KitButton(KitButtonVariant::outline, s.changelogLater(), content);
    auto* update = new KitButton(KitButtonVariant::primary, s.changelogUpdateNow(), content);
    update->setIcon(Icon("download"), 13);
    buttons->addWidget(later);
    buttons->addWidget(update);
    v->addLayout(buttons);

    DialogOptions options;
    options.width = 520;
    // The dialog is shown before the buttons are connected because their handlers need its entry.
    // The guarded pointer turns null if the entry is destroyed earlier.
    QPointer<OverlayEntry> entry = showKitDialog(context, content, options);
    // Makes a click handler that closes the dialog and then runs `action`. Both are captured by
    // value, since the handler runs long after this function has returned. An empty action just
    // closes.
    auto closeThen = [entry](const std::function<void()>& action) {
        return [entry, action] {
            if (entry)
                entry->close();
            if (action)
                action();
        };
    };
    later->setOnClicked(closeThen(onLater));
    update->setOnClicked(closeThen(onUpdate));
    return entry;
}

}  // namespace velmora
