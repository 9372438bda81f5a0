#include "widgets/sidebar/sidebar.h"

#include "i18n/locale_scope.h"
#include "models/download_controller.h"
#include "models/queue_group_values.h"
#include "models/rss_provider.h"
#include "models/screen_links.h"
#include "models/settings_provider.h"
#include "widgets/context_menu.h"
#include "widgets/kit/icon.h"
#include "widgets/kit/kit_button.h"
#include "widgets/kit/kit_overlays.h"
#include "widgets/kit/kit_select.h"
#include "widgets/kit/kit_surface.h"
#include "widgets/kit/tooltip.h"
#include "widgets/sidebar/queue_dialog.h"
#include "widgets/sidebar/update_footer.h"
#include "widgets/title_drag_area.h"

#include <QMouseEvent>
#include <QScrollArea>
#include <QVBoxLayout>

#include <cmath>

namespace velmora {

namespace {

constexpr double kRowHeight = 32;
constexpr double kRowInsetX = 8;
constexpr double kGlyphPx = 15;
constexpr double kLabelPx = 13;
constexpr double kSideMargin = 8;

// The UI fonts' digits are of one width already, so counts line up as tabular figures.
QFont countFont(const QWidget* w, bool selected) {
    return kitFont(w, 11.5, selected ? QFont::Medium : QFont::Normal);
}

// The row box inside the sidebar's margins.
QRectF rowBox(const QRectF& rect) {
    return rect.adjusted(kSideMargin, 1, -kSideMargin, -1);
}

void paintRowBackground(QPainter& p, const KitContext& k, const QRectF& box, bool selected,
                        bool hovered) {
    if (selected)
        paintRoundedRect(p, box, k.metrics.brMd(), k.colors.accentBackground());
    else if (hovered)
        paintRoundedRect(p, box, k.metrics.brMd(), k.colors.elementHover());
}

void paintDot(QPainter& p, const QPointF& center, const QColor& fill, const QColor& ring,
              bool hollow = false) {
    const QRectF r(center.x() - 3, center.y() - 3, 6, 6);
    if (hollow) {
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(fill, 1.2));
        p.drawEllipse(r.adjusted(0.6, 0.6, -0.6, -0.6));
        return;
    }
    p.setPen(QPen(ring, 1.5));
    p.setBrush(fill);
    p.drawEllipse(r);
}

// ---- entry rows ---------------------------------------------------------------------------------

struct NavData {
    QString icon;
    QString label;
    std::optional<int> count;
    bool selected = false;
    bool activityDot = false;
    // Present for entries that show an online state.
    std::optional<bool> online;
};

class NavRow final : public SidebarRow {
public:
    NavRow(std::function<NavData()> data, QWidget* parent)
        : SidebarRow(parent), data_(std::move(data)) {}

protected:
    void paintEvent(QPaintEvent*) override {
        if (!KitContext::available(this))
            return;
        KitPainter p(this);
        const KitContext k = KitContext::of(this);
        const NavData d = data_();
        const QRectF box = rowBox(p.rect);
        paintRowBackground(*p, k, box, d.selected, isHovered());
        const QColor fg = d.selected ? k.colors.accent() : k.colors.textSecondary();
        const QRectF glyph(box.left() + kRowInsetX, box.center().y() - kGlyphPx / 2, kGlyphPx,
                           kGlyphPx);
        Icon(d.icon).paint(*p, glyph, kGlyphPx, fg);
        const QPointF dotAt(glyph.right() - 1, glyph.top() + 1);
        if (d.activityDot) {
            paintDot(*p, dotAt, status_colors::green, k.colors.surface1());
        } else if (d.online) {
            if (*d.online)
                paintDot(*p, dotAt, status_colors::green, k.colors.surface1());
            else
                paintDot(*p, dotAt, k.colors.textMuted(), k.colors.surface1(), true);
        }
        double right = box.right() - kRowInsetX;
        if (d.count) {
            const QFont f = countFont(this, d.selected);
            const QString text = QString::number(*d.count);
            const double w = textWidth(f, text);
            right -= w;
            drawElidedText(*p, QRectF(right, box.top(), w + 1, box.height()), text, f,
                           d.selected ? k.colors.accent() : k.colors.textMuted());
            right -= 8;
        }
        const double left = glyph.right() + 10;
        drawElidedText(*p, QRectF(left, box.top(), std::max(0.0, right - left), box.height()),
                       d.label, kitFont(this, kLabelPx, d.selected ? QFont::Medium : QFont::Normal),
                       fg);
    }

private:
    std::function<NavData()> data_;
};

// An 18 px square glyph button shown on a hovered entry.
class QueueActionIcon final : public KitGlyphButton {
public:
    QueueActionIcon(QString icon, bool destructive, QWidget* parent)
        : KitGlyphButton(std::move(icon), 18, 11, 120, parent), destructive_(destructive) {}

protected:
    QColor glyphColor(const KitContext& k) const override {
        return destructive_ ? status_colors::red : k.colors.textSecondary();
    }
    QColor hoverColor(const KitContext& k, const QColor& glyph) const override {
        return k.metrics.soft(glyph);
    }

private:
    bool destructive_;
};

// A row whose end shows action glyphs while hovered.
class ActionRow : public SidebarRow {
public:
    using SidebarRow::SidebarRow;
    QueueActionIcon* addAction(const QString& icon, bool destructive, std::function<void()> fn) {
        auto* a = new QueueActionIcon(icon, destructive, this);
        a->setOnActivate(std::move(fn));
        a->hide();
        actions_.append(a);
        return a;
    }
    QList<QueueActionIcon*> actions() const { return actions_; }

protected:
    void enterEvent(QEnterEvent* event) override {
        SidebarRow::enterEvent(event);
        layoutActions();
    }
    void leaveEvent(QEvent* event) override {
        SidebarRow::leaveEvent(event);
        layoutActions();
    }
    void resizeEvent(QResizeEvent* event) override {
        SidebarRow::resizeEvent(event);
        layoutActions();
    }
    // Left edge (logical) of the shown actions; the box's end when none shows.
    double actionsLeft() const {
        double left = rowBox(QRectF(0, 0, width() / kitScale(this), 0)).right() - kRowInsetX + 4;
        for (QueueActionIcon* a : actions_) {
            if (a->isVisibleTo(this))
                left -= 18 + 2;
        }
        return left;
    }
    virtual bool actionsShown() const { return isHovered(); }
    void layoutActions() {
        const double s = kitScale(this);
        const bool shown = actionsShown();
        double x = rowBox(QRectF(0, 0, width() / s, 0)).right() - kRowInsetX + 4;
        for (qsizetype i = actions_.size() - 1; i >= 0; --i) {
            QueueActionIcon* a = actions_[i];
            a->setVisible(shown && a->property("available").toBool());
            if (!a->isVisibleTo(this))
                continue;
            x -= 18;
            a->setGeometry(int(x * s), int((kRowHeight - 18) / 2 * s), int(std::ceil(18 * s)),
                           int(std::ceil(18 * s)));
            x -= 2;
        }
    }

private:
    QList<QueueActionIcon*> actions_;
};

class QueueRow final : public ActionRow {
public:
    QueueRow(DownloadController& controller, QString queueId, bool rssActive, QWidget* parent)
        : ActionRow(parent),
          controller_(controller),
          queueId_(std::move(queueId)),
          rssActive_(rssActive) {}

    bool running() const {
        const auto q = controller_.queueById(queueId_);
        return q && q->running;
    }
    void refreshActions() {
        if (!actions().isEmpty())
            actions().first()->setIconName(running() ? QStringLiteral("pause")
                                                     : QStringLiteral("play"));
        layoutActions();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        if (!KitContext::available(this))
            return;
        const auto queue = controller_.queueById(queueId_);
        if (!queue)
            return;
        KitPainter p(this);
        const KitContext k = KitContext::of(this);
        const S s = LocaleScope::of(this);
        const bool selected = !rssActive_ && controller_.queueFilter() == queueId_;
        const QRectF box = rowBox(p.rect);
        paintRowBackground(*p, k, box, selected, isHovered());
        const QColor fg = selected         ? k.colors.accent()
                          : queue->running ? k.colors.textSecondary()
                                           : k.colors.textMuted();
        const QRectF glyph(box.left() + kRowInsetX, box.center().y() - kGlyphPx / 2, kGlyphPx,
                           kGlyphPx);
        Icon(queueId_ == u"later" ? "clock" : "listOrdered").paint(*p, glyph, kGlyphPx, fg);
        double right = box.right() - kRowInsetX;
        if (isHovered()) {
            right = actionsLeft() - 4;
        } else {
            const QFont f = countFont(this, selected);
            const QString text = QString::number(controller_.countForQueue(queueId_));
            const double w = textWidth(f, text);
            right -= w;
            drawElidedText(*p, QRectF(right, box.top(), w + 1, box.height()), text, f,
                           selected ? k.colors.accent() : k.colors.textMuted());
            right -= 8;
        }
        // The running dot, then the schedule mark.
        right -= 6;
        paintRoundedRect(*p, QRectF(right, box.center().y() - 3, 6, 6), 3,
                         queue->running ? status_colors::green : k.colors.textMuted());
        right -= 6;
        if (queue->scheduleEnabled && (!queue->startTime.isEmpty() || !queue->stopTime.isEmpty())) {
            right -= 12;
            Icon("calendarClock").paint(*p, QRectF(right, box.top(), 12, box.height()), 11, fg);
            right -= 4;
        }
        const double left = glyph.right() + 10;
        drawElidedText(*p, QRectF(left, box.top(), std::max(0.0, right - left), box.height()),
                       queueDisplayName(s, *queue),
                       kitFont(this, kLabelPx, selected ? QFont::Medium : QFont::Normal), fg);
    }

private:
    DownloadController& controller_;
    QString queueId_;
    bool rssActive_;
};

class RssRow final : public ActionRow {
public:
    RssRow(RssProvider& rss, QString sourceId, QWidget* parent)
        : ActionRow(parent),
          rss_(rss),
          sourceId_(std::move(sourceId)),
          spinner_(new KitSpinner(12, this)) {
        spinner_->hide();
        TooltipController::instance().attach(
            this,
            [this] {
                const auto source = rss_.sourceById(sourceId_);
                if (!source)
                    return QString();
                const QString name = rssDisplayName(*source);
                return source->lastError.isEmpty() ? name
                                                   : name + QLatin1Char('\n') + source->lastError;
            },
            600);
    }
    void refreshState() {
        const auto source = rss_.sourceById(sourceId_);
        const bool refreshing = rss_.isRefreshing(sourceId_);
        const RssTrailing trailing =
            rssTrailing(isHovered(), refreshing, source ? source->unreadCount : 0,
                        source ? source->enabled : true);
        // While hovered the spinner takes the refresh glyph's place.
        if (!actions().isEmpty())
            actions().first()->setProperty("available", !refreshing);
        layoutActions();
        const bool spin =
            refreshing && (trailing == RssTrailing::spinner || trailing == RssTrailing::actions);
        spinner_->setVisible(spin);
        if (spin) {
            const double s = kitScale(this);
            const double x = isHovered()
                                 ? actionsLeft() - 16
                                 : rowBox(QRectF(0, 0, width() / s, 0)).right() - kRowInsetX - 12;
            spinner_->setGeometry(int(x * s), int((kRowHeight - 12) / 2 * s),
                                  int(std::ceil(12 * s)), int(std::ceil(12 * s)));
        }
        update();
    }

protected:
    void enterEvent(QEnterEvent* event) override {
        ActionRow::enterEvent(event);
        refreshState();
    }
    void leaveEvent(QEvent* event) override {
        ActionRow::leaveEvent(event);
        refreshState();
    }
    void paintEvent(QPaintEvent*) override {
        if (!KitContext::available(this))
            return;
        const auto source = rss_.sourceById(sourceId_);
        if (!source)
            return;
        KitPainter p(this);
        const KitContext k = KitContext::of(this);
        const bool selected = rss_.selectedId() == sourceId_;
        const bool failing = !source->lastError.isEmpty();
        const bool refreshing = rss_.isRefreshing(sourceId_);
        const QRectF box = rowBox(p.rect);
        paintRowBackground(*p, k, box, selected, isHovered());
        const QColor label = selected          ? k.colors.accent()
                             : failing         ? status_colors::red
                             : source->enabled ? k.colors.textSecondary()
                                               : k.colors.textMuted();
        const QRectF glyph(box.left() + kRowInsetX, box.center().y() - kGlyphPx / 2, kGlyphPx,
                           kGlyphPx);
        Icon(failing ? "circleAlert" : "rss")
            .paint(*p, glyph, kGlyphPx, failing ? status_colors::red : label);
        double right = box.right() - kRowInsetX;
        switch (rssTrailing(isHovered(), refreshing, source->unreadCount, source->enabled)) {
            case RssTrailing::actions:
                right = actionsLeft() - (refreshing ? 20 : 4);
                break;
            case RssTrailing::spinner:
                right -= 16;
                break;
            case RssTrailing::unreadBadge: {
                const QFont f = countFont(this, true);
                const QString text = QString::number(source->unreadCount);
                const double w = std::max(18.0, textWidth(f, text) + 10);
                const QRectF badge(right - w, box.center().y() - 8, w, 16);
                paintRoundedRect(*p, badge, 8, k.metrics.soft(k.colors.accent()));
                p->setFont(f);
                p->setPen(k.colors.accent());
                p->drawText(badge, Qt::AlignCenter, text);
                right = badge.left() - 6;
                break;
            }
            case RssTrailing::pausedGlyph:
                right -= 12;
                Icon("pause").paint(*p, QRectF(right, box.top(), 12, box.height()), 11,
                                    k.colors.textMuted());
                right -= 6;
                break;
            case RssTrailing::nothing:
                break;
        }
        const double left = glyph.right() + 10;
        drawElidedText(*p, QRectF(left, box.top(), std::max(0.0, right - left), box.height()),
                       rssDisplayName(*source),
                       kitFont(this, kLabelPx, selected ? QFont::Medium : QFont::Normal), label);
    }

private:
    RssProvider& rss_;
    QString sourceId_;
    KitSpinner* spinner_;
};

// A section title; collapsible ones have a chevron and may have an add button.
class SectionHeaderRow final : public SidebarRow {
public:
    SectionHeaderRow(QString title, std::optional<bool> expanded, QWidget* parent)
        : SidebarRow(parent), title_(std::move(title)), expanded_(expanded) {
        if (!expanded_)
            setHoverCursor(Qt::ArrowCursor);
    }
    void setAddAction(std::function<void()> fn) {
        add_ = new AddButton(this);
        add_->setOnActivate(std::move(fn));
    }

protected:
    QSizeF logicalSizeHint() const override { return {200, 30}; }
    void resizeEvent(QResizeEvent* event) override {
        SidebarRow::resizeEvent(event);
        if (add_) {
            const double s = kitScale(this);
            const double x = rowBox(QRectF(0, 0, width() / s, 0)).right() - kRowInsetX - 16;
            add_->setGeometry(int(x * s), int((30 - 16) / 2.0 * s), int(std::ceil(16 * s)),
                              int(std::ceil(16 * s)));
        }
    }
    void paintEvent(QPaintEvent*) override {
        if (!KitContext::available(this))
            return;
        KitPainter p(this);
        const KitContext k = KitContext::of(this);
        const QRectF box = rowBox(p.rect);
        const QColor color =
            expanded_ && isHovered() ? k.colors.textSecondary() : k.colors.textMuted();
        QFont f = kitFont(this, 10.5, QFont::DemiBold);
        f.setLetterSpacing(QFont::AbsoluteSpacing, 0.5);
        double left = box.left() + kRowInsetX;
        if (expanded_) {
            Icon(*expanded_ ? "chevronDown" : "chevronRight")
                .paint(*p, QRectF(left - 2, box.top(), 12, box.height()), 11, color);
            left += 14;
        }
        drawElidedText(*p, QRectF(left, box.top(), box.right() - left - 28, box.height()), title_,
                       f, color);
    }

private:
    class AddButton final : public KitControl {
    public:
        explicit AddButton(QWidget* parent) : KitControl(parent) { setFocusPolicy(Qt::NoFocus); }

    protected:
        QSizeF logicalSizeHint() const override { return {16, 16}; }
        void paintEvent(QPaintEvent*) override {
            if (!KitContext::available(this))
                return;
            KitPainter p(this);
            const KitContext k = KitContext::of(this);
            if (isHovered())
                paintRoundedRect(*p, p.rect, 4, k.colors.elementHover());
            Icon("plus").paint(*p, p.rect, 12, k.colors.textMuted());
        }
    };

    QString title_;
    std::optional<bool> expanded_;
    AddButton* add_ = nullptr;
};

class LocalDeviceRow final : public QWidget {
public:
    LocalDeviceRow(LocalDeviceInfo device, QWidget* parent)
        : QWidget(parent), device_(std::move(device)) {}
    QSize sizeHint() const override {
        return QSize(100, int(std::ceil(kRowHeight * kitScale(this))));
    }

protected:
    void paintEvent(QPaintEvent*) override {
        if (!KitContext::available(this))
            return;
        KitPainter p(this);
        const KitContext k = KitContext::of(this);
        const S s = LocaleScope::of(this);
        const QRectF box = rowBox(p.rect);
        const QRectF glyph(box.left() + kRowInsetX, box.center().y() - kGlyphPx / 2, kGlyphPx,
                           kGlyphPx);
        Icon("wifi").paint(*p, glyph, kGlyphPx, k.colors.textSecondary());
        const QString status = device_.online ? s.deviceOnline() : s.deviceOffline();
        const QFont small = kitFont(this, 11);
        const double w = textWidth(small, status);
        const double right = box.right() - kRowInsetX;
        drawElidedText(*p, QRectF(right - w, box.top(), w + 1, box.height()), status, small,
                       device_.online ? k.colors.success() : k.colors.textMuted());
        const double left = glyph.right() + 10;
        drawElidedText(*p,
                       QRectF(left, box.top(), std::max(0.0, right - w - 8 - left), box.height()),
                       device_.name, kitFont(this, kLabelPx), k.colors.textSecondary());
    }

private:
    LocalDeviceInfo device_;
};

KitLabel* hintLabel(const QString& text, QWidget* parent) {
    auto* l = new KitLabel(text, 11, QFont::Normal, kit_colors::textMuted, parent);
    l->setWordWrap(true);
    l->setContentsMargins(int(std::lround((kSideMargin + kRowInsetX) * kitScale(parent))), 2,
                          int(std::lround(kSideMargin * kitScale(parent))), 6);
    return l;
}

QString statusIcon(StatusTab tab) {
    switch (tab) {
        case StatusTab::all:
            return QStringLiteral("inbox");
        case StatusTab::downloading:
            return QStringLiteral("arrowDownToLine");
        case StatusTab::completed:
            return QStringLiteral("circleCheck");
        case StatusTab::paused:
            return QStringLiteral("circlePause");
        case StatusTab::error:
            return QStringLiteral("circleX");
        case StatusTab::seeding:
            return QStringLiteral("sprout");
    }
    return {};
}

QString statusLabel(const S& s, StatusTab tab) {
    switch (tab) {
        case StatusTab::all:
            return s.tabAll();
        case StatusTab::downloading:
            return s.tabDownloading();
        case StatusTab::completed:
            return s.tabCompleted();
        case StatusTab::paused:
            return s.tabPaused();
        case StatusTab::error:
            return s.tabError();
        case StatusTab::seeding:
            return s.tabSeeding();
    }
    return {};
}

}  // namespace

// ---- row base -----------------------------------------------------------------------------------

SidebarRow::SidebarRow(QWidget* parent) : KitControl(parent) {
    setFocusPolicy(Qt::NoFocus);
}

void SidebarRow::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::RightButton) {
        if (onSecondaryTap)
            onSecondaryTap(event->globalPosition().toPoint());
        event->accept();
        return;
    }
    KitControl::mouseReleaseEvent(event);
}

// ---- sidebar ------------------------------------------------------------------------------------

Sidebar::Sidebar(DownloadController& controller, SettingsProvider& settings, RssProvider& rss,
                 const HomeLinks& links, QWidget* parent)
    : QWidget(parent),
      controller_(controller),
      settings_(settings),
      rss_(rss),
      links_(links),
      dragStrip_(new TitleDragArea(nullptr, this)),
      scroll_(new QScrollArea(this)),
      filterSync_([this] { syncFilters(); }) {
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll_->setWidgetResizable(true);
    scroll_->setFocusPolicy(Qt::NoFocus);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(dragStrip_);
    layout->addWidget(scroll_, 1);
    layout->addWidget(new UpdateFooter(nullptr, this));
    dragStrip_->setFixedHeight(int(std::ceil(40 * kitScale(this))));

    if (AccountDeviceSource* account = links_.accountDevices) {
        if (account->isAuthenticated())
            account->refreshDevices();
        connect(account, &AccountDeviceSource::changed, this, &Sidebar::onDeviceRosterChanged);
        connect(account, &AccountDeviceSource::changed, this, &Sidebar::refresh);
    }
    if (LocalPairingSource* pairing = links_.localPairing)
        connect(pairing, &LocalPairingSource::changed, this, &Sidebar::refresh);
    connect(&controller_, &DownloadController::changed, this, [this] {
        filterSync_.schedule();
        refresh();
    });
    connect(&settings_, &SettingsProvider::changed, this, [this] {
        filterSync_.schedule();
        refresh();
    });
    connect(&rss_, &RssProvider::changed, this, &Sidebar::refresh);
    LocaleScope::watch(this, [this] { rebuild(); });
    filterSync_.schedule();
    rebuild();
}

Sidebar::~Sidebar() = default;

void Sidebar::paintEvent(QPaintEvent*) {
    if (!KitContext::available(this))
        return;
    KitPainter p(this);
    p->fillRect(p.rect, KitContext::of(this).colors.surface1());
}

void Sidebar::changeEvent(QEvent* event) {
    // The theme scope sets a new font when the interface scale changes.
    if (event->type() == QEvent::FontChange)
        dragStrip_->setFixedHeight(int(std::ceil(40 * kitScale(this))));
    QWidget::changeEvent(event);
}

bool Sidebar::rssActive() const {
    return !rss_.selectedId().isEmpty();
}

void Sidebar::selectTaskView(const std::function<void()>& action) {
    rss_.select(QString());
    action();
}

void Sidebar::syncFilters() {
    controller_.syncSidebarFilters(settings_.showSidebarCategory(), settings_.defaultQueueId(),
                                   settings_.showSidebarQueues(), settings_.visibleCategories());
}

void Sidebar::onDeviceRosterChanged() {
    QPointer<Sidebar> self = this;
    QMetaObject::invokeMethod(
        this,
        [self] {
            if (!self || !self->links_.accountDevices)
                return;
            QSet<QString> ids;
            for (const AccountDevice& d : self->links_.accountDevices->remoteDevices())
                ids.insert(d.deviceId);
            self->controller_.pruneDeviceFilter(ids);
        },
        Qt::QueuedConnection);
}

SidebarRow* Sidebar::row(const QString& key) const {
    for (const auto& r : rows_) {
        if (r && r->key == key)
            return r;
    }
    return nullptr;
}

QStringList Sidebar::rowKeys() const {
    QStringList keys;
    for (const auto& r : rows_) {
        if (r)
            keys << r->key;
    }
    return keys;
}

QString Sidebar::structureKey() const {
    QStringList parts;
    const auto flag = [](bool b) { return b ? QStringLiteral("1") : QStringLiteral("0"); };
    parts << flag(settings_.showSidebarStatus()) << flag(settings_.showSidebarQueues())
          << flag(settings_.sidebarQueuesExpanded()) << flag(settings_.showSidebarRss())
          << flag(settings_.sidebarRssExpanded()) << flag(settings_.showSidebarCategory())
          << flag(settings_.sidebarCategoryExpanded()) << flag(settings_.sidebarDeviceExpanded())
          << flag(rssActive());
    const auto device = settings_.showSidebarDevice();
    parts << (device ? flag(*device) : QStringLiteral("-"));
    parts << flag(controller_.countForQueue(QString()) > 0);
    for (const DownloadQueue& q : controller_.queues())
        parts << q.queueId;
    parts << QStringLiteral("|");
    for (const auto& source : rss_.sources())
        parts << source.id;
    parts << QStringLiteral("|");
    for (const CustomCategory& c : settings_.visibleCategories())
        parts << c.id + c.name + QString::number(int(c.icon));
    parts << QStringLiteral("|");
    if (AccountDeviceSource* account = links_.accountDevices) {
        for (const AccountDevice& d : account->remoteDevices())
            parts << d.deviceId + d.name + d.platform;
    }
    if (LocalPairingSource* pairing = links_.localPairing) {
        for (const LocalDeviceInfo& d : pairing->devices())
            parts << d.name + flag(d.online);
    }
    return parts.join(QLatin1Char(','));
}

void Sidebar::refresh() {
    if (structureKey() != shownKey_) {
        rebuild();
        return;
    }
    for (const auto& r : rows_) {
        if (!r)
            continue;
        if (auto* q = dynamic_cast<QueueRow*>(r.data()))
            q->refreshActions();
        if (auto* rr = dynamic_cast<RssRow*>(r.data()))
            rr->refreshState();
        r->update();
    }
}

void Sidebar::rebuild() {
    shownKey_ = structureKey();
    rows_.clear();
    auto* column = new QWidget();
    auto* layout = new QVBoxLayout(column);
    layout->setContentsMargins(0, 0, 0, int(8 * kitScale(this)));
    layout->setSpacing(0);
    if (settings_.showSidebarStatus())
        addStatusSection(layout);
    if (settings_.showSidebarQueues())
        addQueueSection(layout);
    if (settings_.showSidebarRss())
        addRssSection(layout);
    if (settings_.showSidebarCategory())
        addCategorySection(layout);
    addDeviceSection(layout);
    layout->addStretch(1);
    setSeeThroughContent(scroll_, column);  // deletes the previous column
}

void Sidebar::addSectionHeader(QVBoxLayout* layout, const QString& key, const QString& title,
                               void (SettingsProvider::*hide)(bool), std::optional<bool> expanded,
                               void (SettingsProvider::*setExpanded)(bool),
                               std::function<void()> onAdd) {
    if (layout->count() > 0)
        layout->addSpacing(int(8 * kitScale(this)));
    auto* header = new SectionHeaderRow(title, expanded, layout->parentWidget());
    header->key = QStringLiteral("header:") + key;
    if (expanded && setExpanded) {
        const bool open = *expanded;
        header->setOnActivate([this, setExpanded, open] { (settings_.*setExpanded)(!open); });
    }
    if (onAdd)
        header->setAddAction(std::move(onAdd));
    header->onSecondaryTap = [this, hide](const QPoint& at) {
        const S s = LocaleScope::of(this);
        const KitContext k = KitContext::of(this);
        QPointer<Sidebar> self = this;
        showContextMenu(this, at,
                        {ContextMenuItem{Icon("eyeOff"), s.hideSection(), k.colors.textSecondary(),
                                         [self, hide] {
                                             if (self)
                                                 (self->settings_.*hide)(false);
                                         }}});
    };
    rows_.append(header);
    layout->addWidget(header);
}

void Sidebar::addStatusSection(QVBoxLayout* layout) {
    const S s = LocaleScope::of(this);
    addSectionHeader(layout, QStringLiteral("status"), s.sidebarStatus(),
                     &SettingsProvider::setShowSidebarStatus);
    for (StatusTab tab : {StatusTab::all, StatusTab::downloading, StatusTab::completed,
                          StatusTab::paused, StatusTab::error, StatusTab::seeding}) {
        auto* row = new NavRow(
            [this, tab] {
                const S s = LocaleScope::of(this);
                NavData d{statusIcon(tab), statusLabel(s, tab), controller_.countForStatus(tab),
                          !rssActive() && controller_.statusTab() == tab};
                if (tab == StatusTab::downloading)
                    d.activityDot = controller_.downloadingCount() > 0;
                if (tab == StatusTab::seeding)
                    d.activityDot = controller_.seedingCount() > 0;
                return d;
            },
            layout->parentWidget());
        row->key = QStringLiteral("status:") + enumName(tab);
        row->setOnActivate(
            [this, tab] { selectTaskView([this, tab] { controller_.setStatusTab(tab); }); });
        rows_.append(row);
        layout->addWidget(row);
    }
}

void Sidebar::addQueueSection(QVBoxLayout* layout) {
    const S s = LocaleScope::of(this);
    const bool open = settings_.sidebarQueuesExpanded();
    addSectionHeader(layout, QStringLiteral("queues"), s.sidebarQueues(),
                     &SettingsProvider::setShowSidebarQueues, open,
                     &SettingsProvider::setSidebarQueuesExpanded,
                     [this] { showCreateQueueDialog(); });
    if (!open)
        return;
    QWidget* parent = layout->parentWidget();
    if (controller_.countForQueue(QString()) > 0) {
        auto* row = new NavRow(
            [this] {
                return NavData{QStringLiteral("inbox"), LocaleScope::of(this).ungroupedTasks(),
                               controller_.countForQueue(QString()),
                               !rssActive() && controller_.queueFilter() == QString()};
            },
            parent);
        row->key = QStringLiteral("queue:");
        row->setOnActivate(
            [this] { selectTaskView([this] { controller_.setQueueFilter(QString()); }); });
        rows_.append(row);
        layout->addWidget(row);
    }
    const bool canManage = static_cast<bool>(links_.showQueueManagerDialog);
    for (const DownloadQueue& queue : controller_.queues()) {
        const QString id = queue.queueId;
        auto* row = new QueueRow(controller_, id, rssActive(), parent);
        row->key = QStringLiteral("queue:") + id;
        row->setOnActivate(
            [this, id] { selectTaskView([this, id] { controller_.setQueueFilter(id); }); });
        row->addAction(queue.running ? QStringLiteral("pause") : QStringLiteral("play"), false,
                       [this, id] { toggleQueue(id); })
            ->setProperty("available", true);
        row->addAction(QStringLiteral("settings2"), false,
                       [this, id] { links_.showQueueManagerDialog(this, controller_, id); })
            ->setProperty("available", canManage);
        row->addAction(QStringLiteral("trash2"), true, [this, id] { showDeleteQueueDialog(id); })
            ->setProperty("available", isDeletableQueue(id));
        row->onSecondaryTap = [this, id](const QPoint& at) { showQueueMenu(id, at); };
        rows_.append(row);
        layout->addWidget(row);
    }
}

void Sidebar::addRssSection(QVBoxLayout* layout) {
    const S s = LocaleScope::of(this);
    const bool open = settings_.sidebarRssExpanded();
    std::function<void()> subscribe;
    if (links_.showRssWizardDialog)
        subscribe = [this] { links_.showRssWizardDialog(this, rss_, controller_); };
    addSectionHeader(layout, QStringLiteral("rss"), s.sidebarRss(),
                     &SettingsProvider::setShowSidebarRss, open,
                     &SettingsProvider::setSidebarRssExpanded, subscribe);
    if (!open)
        return;
    QWidget* parent = layout->parentWidget();
    const auto sources = rss_.sources();
    if (sources.isEmpty()) {
        layout->addWidget(hintLabel(s.rssSidebarEmptyHint(), parent));
        return;
    }
    const bool canManage = static_cast<bool>(links_.showRssManagerDialog);
    for (const auto& source : sources) {
        const QString id = source.id;
        auto* row = new RssRow(rss_, id, parent);
        row->key = QStringLiteral("rss:") + id;
        row->setOnActivate([this, id] { rss_.select(id); });
        row->addAction(QStringLiteral("refreshCw"), false, [this, id] { rss_.refresh(id); })
            ->setProperty("available", true);
        row->addAction(QStringLiteral("settings2"), false,
                       [this, id] { links_.showRssManagerDialog(this, rss_, controller_, id); })
            ->setProperty("available", canManage);
        row->addAction(QStringLiteral("trash2"), true, [this, id] { showDeleteRssDialog(id); })
            ->setProperty("available", true);
        row->onSecondaryTap = [this, id](const QPoint& at) { showRssMenu(id, at); };
        rows_.append(row);
        layout->addWidget(row);
        row->refreshState();
    }
}

void Sidebar::addCategorySection(QVBoxLayout* layout) {
    const S s = LocaleScope::of(this);
    const bool open = settings_.sidebarCategoryExpanded();
    addSectionHeader(layout, QStringLiteral("category"), s.sidebarCategory(),
                     &SettingsProvider::setShowSidebarCategory, open,
                     &SettingsProvider::setSidebarCategoryExpanded);
    if (!open)
        return;
    for (const CustomCategory& category : settings_.visibleCategories()) {
        const QString id = category.id;
        auto* row = new NavRow(
            [this, id] {
                const QList<CustomCategory> visible = settings_.visibleCategories();
                for (const CustomCategory& c : visible) {
                    if (c.id != id)
                        continue;
                    const auto& filter = controller_.customCategoryFilter();
                    return NavData{categoryIconName(c.icon),
                                   categoryLabel(LocaleScope::of(this), c),
                                   controller_.countForUnifiedCategory(c, visible),
                                   !rssActive() && filter && filter->id == id};
                }
                return NavData{};
            },
            layout->parentWidget());
        row->key = QStringLiteral("category:") + id;
        row->setOnActivate([this, id] {
            selectTaskView([this, id] {
                const QList<CustomCategory> visible = settings_.visibleCategories();
                for (const CustomCategory& c : visible) {
                    if (c.id == id)
                        controller_.setCustomCategoryFilter(c, visible);
                }
            });
        });
        row->onSecondaryTap = [this, id](const QPoint& at) { showCategoryMenu(id, at); };
        rows_.append(row);
        layout->addWidget(row);
    }
}

void Sidebar::addDeviceSection(QVBoxLayout* layout) {
    AccountDeviceSource* account = links_.accountDevices;
    LocalPairingSource* pairing = links_.localPairing;
    const QList<AccountDevice> remote = account ? account->remoteDevices() : QList<AccountDevice>();
    const QList<LocalDeviceInfo> local = pairing ? pairing->devices() : QList<LocalDeviceInfo>();
    if (!deviceSectionShown(settings_.showSidebarDevice(), !remote.isEmpty(), !local.isEmpty()))
        return;
    const S s = LocaleScope::of(this);
    const bool open = settings_.sidebarDeviceExpanded();
    addSectionHeader(layout, QStringLiteral("device"), s.deviceSection(),
                     &SettingsProvider::setShowSidebarDevice, open,
                     &SettingsProvider::setSidebarDeviceExpanded);
    if (!open)
        return;
    QWidget* parent = layout->parentWidget();
    auto add = [&](NavRow* row, const QString& key, std::function<void()> tap) {
        row->key = key;
        row->setOnActivate(std::move(tap));
        rows_.append(row);
        layout->addWidget(row);
    };
    add(new NavRow(
            [this] {
                return NavData{QStringLiteral("globe"), LocaleScope::of(this).allDevices(),
                               std::nullopt, !rssActive() && !controller_.deviceFilter()};
            },
            parent),
        QStringLiteral("device:*"),
        [this] { selectTaskView([this] { controller_.setDeviceFilter(std::nullopt); }); });
    add(new NavRow(
            [this] {
                NavData d{deviceTypeIconName(QStringLiteral("linux")),
                          LocaleScope::of(this).thisDevice(), controller_.countForDevice(QString()),
                          !rssActive() && controller_.deviceFilter() == QString()};
                d.online = true;
                return d;
            },
            parent),
        QStringLiteral("device:"),
        [this] { selectTaskView([this] { controller_.setDeviceFilter(QString()); }); });
    const QList<AccountDevice> all = account ? account->devices() : QList<AccountDevice>();
    for (const AccountDevice& device : remote) {
        const QString id = device.deviceId;
        const QString label = deviceLabel(device, all);
        const QString icon = deviceTypeIconName(device.platform);
        const bool online = device.isOnline;
        add(new NavRow(
                [this, id, label, icon, online] {
                    NavData d{icon, label, controller_.countForDevice(id),
                              !rssActive() && controller_.deviceFilter() == id};
                    d.online = online;
                    return d;
                },
                parent),
            QStringLiteral("device:") + id,
            [this, id] { selectTaskView([this, id] { controller_.setDeviceFilter(id); }); });
    }
    for (const LocalDeviceInfo& device : local)
        layout->addWidget(new LocalDeviceRow(device, parent));
    if (links_.showAddDeviceDialog) {
        auto* addRow = new NavRow(
            [this] {
                return NavData{QStringLiteral("plus"), LocaleScope::of(this).addDeviceEntry()};
            },
            parent);
        addRow->key = QStringLiteral("device:add");
        addRow->setOnActivate([this] { links_.showAddDeviceDialog(this); });
        rows_.append(addRow);
        layout->addWidget(addRow);
    }
}

// ---- menus and dialogs --------------------------------------------------------------------------

void Sidebar::toggleQueue(const QString& queueId) {
    const auto queue = controller_.queueById(queueId);
    if (queue && queue->running)
        controller_.stopQueue(queueId);
    else
        controller_.startQueue(queueId);
}

void Sidebar::showQueueMenu(const QString& queueId, const QPoint& at) {
    const auto queue = controller_.queueById(queueId);
    if (!queue)
        return;
    const S s = LocaleScope::of(this);
    const KitContext k = KitContext::of(this);
    QPointer<Sidebar> self = this;
    const QueueMenu menu = queueMenuFor(queueId, static_cast<bool>(links_.showQueueManagerDialog));
    QList<ContextMenuItem> items;
    for (QueueMenuEntry entry : menu.entries) {
        switch (entry) {
            case QueueMenuEntry::startStop:
                items.append({Icon(queue->running ? "pause" : "play"),
                              queue->running ? s.stopQueueAction() : s.startQueueAction(),
                              k.colors.textSecondary(), [self, queueId] {
                                  if (self)
                                      self->toggleQueue(queueId);
                              }});
                break;
            case QueueMenuEntry::manage:
                items.append({Icon("settings2"), s.manageQueueAction(), k.colors.textSecondary(),
                              [self, queueId] {
                                  if (self && self->links_.showQueueManagerDialog)
                                      self->links_.showQueueManagerDialog(self, self->controller_,
                                                                          queueId);
                              }});
                break;
            case QueueMenuEntry::remove:
                items.append(
                    {Icon("trash2"), s.deleteQueueAction(), status_colors::red, [self, queueId] {
                         if (self)
                             self->showDeleteQueueDialog(queueId);
                     }});
                break;
        }
    }
    showContextMenu(this, at, items, QSet<int>(menu.dividerAfter.begin(), menu.dividerAfter.end()));
}

void Sidebar::showRssMenu(const QString& sourceId, const QPoint& at) {
    const S s = LocaleScope::of(this);
    const KitContext k = KitContext::of(this);
    QPointer<Sidebar> self = this;
    QList<ContextMenuItem> items;
    items.append({Icon("refreshCw"), s.rssRefreshNow(), k.colors.textSecondary(), [self, sourceId] {
                      if (self)
                          self->rss_.refresh(sourceId);
                  }});
    if (links_.showRssManagerDialog) {
        items.append(
            {Icon("settings2"), s.rssManageTitle(), k.colors.textSecondary(), [self, sourceId] {
                 if (self && self->links_.showRssManagerDialog)
                     self->links_.showRssManagerDialog(self, self->rss_, self->controller_,
                                                       sourceId);
             }});
    }
    items.append({Icon("trash2"), s.rssDeleteSource(), status_colors::red, [self, sourceId] {
                      if (self)
                          self->showDeleteRssDialog(sourceId);
                  }});
    showContextMenu(this, at, items, {static_cast<int>(items.size()) - 2});
}

void Sidebar::showCategoryMenu(const QString& categoryId, const QPoint& at) {
    std::optional<CustomCategory> found;
    for (const CustomCategory& c : settings_.visibleCategories()) {
        if (c.id == categoryId)
            found = c;
    }
    if (!found)
        return;
    // The menu acts on the category as it was when it opened.
    const CustomCategory category = *found;
    const S s = LocaleScope::of(this);
    const KitContext k = KitContext::of(this);
    QPointer<Sidebar> self = this;
    const CategoryMenu menu =
        categoryMenuFor(category, static_cast<bool>(links_.showCategoryEditDialog));
    QList<ContextMenuItem> items;
    for (CategoryMenuEntry entry : menu.entries) {
        switch (entry) {
            case CategoryMenuEntry::edit:
                items.append(
                    {Icon("pencil"), s.editCategory(), k.colors.textSecondary(), [self, category] {
                         if (!self || !self->links_.showCategoryEditDialog)
                             return;
                         QPointer<SettingsProvider> settings = &self->settings_;
                         self->links_.showCategoryEditDialog(
                             self, category,
                             [settings, id = category.id] {
                                 if (settings)
                                     settings->removeCustomCategory(id);
                             },
                             [settings](const CustomCategory& edited) {
                                 if (settings)
                                     settings->updateCustomCategory(edited);
                             });
                     }});
                break;
            case CategoryMenuEntry::hide:
                items.append(
                    {Icon("eyeOff"), s.hideSection(), k.colors.textSecondary(), [self, category] {
                         if (self)
                             self->settings_.updateCustomCategory(
                                 category.copyWith({.visible = false}));
                     }});
                break;
            case CategoryMenuEntry::resetBuiltin:
                items.append({Icon("rotateCcw"), s.resetBuiltinCategories(), k.colors.textMuted(),
                              [self, category] {
                                  if (self)
                                      self->settings_.resetBuiltinCategory(
                                          category.builtinType.value_or(QString()));
                              }});
                break;
            case CategoryMenuEntry::remove:
                items.append(
                    {Icon("trash2"), s.deleteCategory(), status_colors::red, [self, category] {
                         if (self)
                             self->settings_.removeCustomCategory(category.id);
                     }});
                break;
        }
    }
    showContextMenu(this, at, items, QSet<int>(menu.dividerAfter.begin(), menu.dividerAfter.end()));
}

void Sidebar::showCreateQueueDialog() {
    QPointer<DownloadController> controller = &controller_;
    showQueueDialog(
        this, LocaleScope::of(this).createQueueAction(), [controller](const QueueDialogValues& v) {
            if (controller) {
                controller->createQueue(v.name, v.speedLimit, v.uploadLimit, v.maxConcurrent,
                                        v.defaultSaveDir, v.defaultSegments, v.userAgent);
            }
        });
}

void Sidebar::showDeleteQueueDialog(const QString& queueId) {
    const auto queue = controller_.queueById(queueId);
    if (!queue)
        return;
    const S s = LocaleScope::of(this);
    auto* dialog = new KitDialog(s.deleteQueueAction(), s.queueDeleteConfirmDesc(queue->name));
    auto* cancel = dialog->addAction(KitButtonVariant::outline, s.cancel());
    auto* confirm = dialog->addAction(KitButtonVariant::destructive, s.deleteQueueAction());
    QPointer<KitDialog> d = dialog;
    QPointer<DownloadController> controller = &controller_;
    cancel->setOnClicked([d] {
        if (d)
            d->close();
    });
    confirm->setOnClicked([d, controller, queueId] {
        if (d)
            d->close();
        if (controller)
            controller->deleteQueue(queueId);
    });
    dialog->show(this);
}

void Sidebar::showDeleteRssDialog(const QString& sourceId) {
    const auto source = rss_.sourceById(sourceId);
    const S s = LocaleScope::of(this);
    auto* dialog = new KitDialog(
        s.rssDeleteSource(), s.rssDeleteConfirmDesc(source ? rssDisplayName(*source) : sourceId));
    auto* cancel = dialog->addAction(KitButtonVariant::outline, s.cancel());
    auto* confirm = dialog->addAction(KitButtonVariant::destructive, s.rssDeleteSource());
    QPointer<KitDialog> d = dialog;
    QPointer<RssProvider> rss = &rss_;
    cancel->setOnClicked([d] {
        if (d)
            d->close();
    });
    confirm->setOnClicked([d, rss, sourceId] {
        if (rss)
            rss->remove(sourceId);
        if (d)
            d->close();
    });
    dialog->show(this);
}

}  // namespace velmora
