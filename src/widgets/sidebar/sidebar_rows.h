// The sidebar's entry rows: a plain entry with its count, queue and RSS entries with the glyphs
// they show while hovered, section titles and the local device. Each reads what it shows when it
// paints.
#pragma once

#include "models/screen_links.h"
#include "models/view_prefs.h"
#include "widgets/kit/kit_button.h"
#include "widgets/sidebar/sidebar.h"

#include <QList>
#include <QString>

#include <functional>
#include <optional>

namespace velmora {

class DownloadController;
class KitLabel;
class KitSpinner;
class RssProvider;
class S;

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
    NavRow(std::function<NavData()> data, QWidget* parent);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::function<NavData()> data_;
};

// An 18 px square glyph button shown on a hovered entry.
class QueueActionIcon final : public KitGlyphButton {
public:
    QueueActionIcon(QString icon, bool destructive, QWidget* parent);

protected:
    QColor glyphColor(const KitContext& k) const override;
    QColor hoverColor(const KitContext& k, const QColor& glyph) const override;

private:
    bool destructive_;
};

// A row whose end shows action glyphs while hovered.
class ActionRow : public SidebarRow {
public:
    using SidebarRow::SidebarRow;
    QueueActionIcon* addAction(const QString& icon, bool destructive, std::function<void()> fn);
    QList<QueueActionIcon*> actions() const { return actions_; }

protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    // Left edge (logical) of the shown actions; the box's end when none shows.
    double actionsLeft() const;
    virtual bool actionsShown() const { return isHovered(); }
    void layoutActions();

private:
    QList<QueueActionIcon*> actions_;
};

class QueueRow final : public ActionRow {
public:
    QueueRow(DownloadController& controller, QString queueId, bool rssActive, QWidget* parent);
    bool running() const;
    void refreshActions();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    DownloadController& controller_;
    QString queueId_;
    bool rssActive_;
};

class RssRow final : public ActionRow {
public:
    RssRow(RssProvider& rss, QString sourceId, QWidget* parent);
    void refreshState();

protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    RssProvider& rss_;
    QString sourceId_;
    KitSpinner* spinner_;
};

// A section title; collapsible ones have a chevron and may have an add button.
class SectionHeaderRow final : public SidebarRow {
public:
    SectionHeaderRow(QString title, std::optional<bool> expanded, QWidget* parent);
    void setAddAction(std::function<void()> fn);

protected:
    QSizeF logicalSizeHint() const override { return {200, 30}; }
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    class AddButton;

    QString title_;
    std::optional<bool> expanded_;
    AddButton* add_ = nullptr;
};

class LocalDeviceRow final : public QWidget {
public:
    LocalDeviceRow(LocalDeviceInfo device, QWidget* parent);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    LocalDeviceInfo device_;
};

// A muted, wrapping hint under a section, inset like the entries.
KitLabel* sidebarHintLabel(const QString& text, QWidget* parent);
// The glyph and the name of a status tab's entry.
QString statusTabIcon(StatusTab tab);
QString statusTabLabel(const S& s, StatusTab tab);

}  // namespace velmora
