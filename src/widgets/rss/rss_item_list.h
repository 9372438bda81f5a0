// The items of the selected RSS source, shown in the main window's content area in place of the
// task list: the source's header with its state and actions, a title search, a newest/oldest
// order, and one row per item with its status chip and actions. Every action goes through
// `RssProvider`; the list rebuilds whenever it notifies.
#pragma once

#include "bindings/messages.h"
#include "widgets/kit/kit_control.h"

#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>

class QVBoxLayout;

namespace velmora {

class KitButton;
class KitInput;
class KitLabel;
class RssProvider;
class S;

// The text of a filter reason code; empty for a code the client does not know.
QString rssReasonLabel(const S& s, const QString& reason);
// The text of an item's status code (every unknown code is "filtered").
QString rssStatusText(const S& s, qint64 status);
// The search query of a field's text: trimmed and lower-cased.
QString rssSearchQuery(const QString& text);
// Items whose title holds the query, dated ones first by publication time (newest first unless
// `oldestFirst`), ties and undated ones in their incoming order.
QList<bindings::RssItemEntry> rssVisibleItems(const QList<bindings::RssItemEntry>& items,
                                              const QString& query, bool oldestFirst);
// "just now", "n minutes/hours/days ago" for a time `nowSecs - at` seconds back.
QString rssRelativeTime(const S& s, qint64 at, qint64 nowSecs);
// Interval · fetch state · mode, as the header shows it under the source's name.
QString rssStatusLine(const S& s, const bindings::RssSourceEntry& source, bool refreshing,
                      qint64 nowSecs);
// "MM-dd HH:mm" in local time.
QString rssItemDate(qint64 publishedAt);

enum class RssEmptyKind { fetching, error, plain };
RssEmptyKind rssEmptyKind(const bindings::RssSourceEntry& source, bool refreshing);

// An item's status as a tinted pill; a downloaded item with a task reveals that task on a tap.
class RssStatusChip final : public KitControl {
public:
    RssStatusChip(const bindings::RssItemEntry& item, std::function<void()> reveal,
                  QWidget* parent);
    QString text() const;
    bool reveals() const { return static_cast<bool>(reveal_); }

protected:
    QSizeF logicalSizeHint() const override;
    void activate() override;
    void paintEvent(QPaintEvent* event) override;

private:
    QColor color(const struct KitContext& k) const;
    bindings::RssItemEntry item_;
    std::function<void()> reveal_;
};

class RssItemRow final : public QWidget {
    Q_OBJECT

public:
    RssItemRow(RssProvider& rss, const bindings::RssItemEntry& item,
               std::function<void(const QString& taskId)> onRevealTask, QWidget* parent);

    const bindings::RssItemEntry& item() const { return item_; }
    RssStatusChip* chip() const { return chip_; }
    // The action buttons, in order (shown while hovered or marked).
    QList<KitButton*> actions() const { return actions_; }
    bool actionsShown() const;

protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void syncActions();

    bindings::RssItemEntry item_;
    bool marked_ = false;
    bool hovered_ = false;
    RssStatusChip* chip_ = nullptr;
    QWidget* actionBox_ = nullptr;
    QList<KitButton*> actions_;
};

class RssItemList final : public QWidget {
    Q_OBJECT

public:
    RssItemList(RssProvider& rss, std::function<void(const QString& taskId)> onRevealTask,
                std::function<void(const QString& sourceId)> onEditSource,
                QWidget* parent = nullptr);

    KitInput* searchField() const { return search_; }
    bool oldestFirst() const { return oldestFirst_; }
    void toggleOrder();
    QString statusLineText() const;
    // Rows in shown order; none while an empty state or the no-match text shows.
    QList<RssItemRow*> rows() const;
    // The centred title of the empty or no-match state; empty while rows show.
    QString placeholderTitle() const;
    // Buttons of the header and of the empty state, by their texts or tooltips.
    QList<KitButton*> buttons() const;

protected:
    // The content area's background, as the task list it stands in for paints it.
    void paintEvent(QPaintEvent* event) override;

private:
    void rebuild();
    QWidget* buildHeader(const bindings::RssSourceEntry& source, bool refreshing);
    QWidget* buildEmpty(const bindings::RssSourceEntry& source, bool refreshing);

    RssProvider& rss_;
    std::function<void(const QString&)> onRevealTask_;
    std::function<void(const QString&)> onEditSource_;
    QString query_;
    bool oldestFirst_ = false;
    QVBoxLayout* layout_ = nullptr;
    QWidget* headerHost_ = nullptr;
    QVBoxLayout* headerLayout_ = nullptr;
    KitInput* search_ = nullptr;
    QVBoxLayout* bodyLayout_ = nullptr;
    QWidget* rowsBox_ = nullptr;
    QVBoxLayout* rowsLayout_ = nullptr;
    class QScrollArea* scroll_ = nullptr;
    KitLabel* statusLine_ = nullptr;
    KitLabel* placeholder_ = nullptr;
};

}  // namespace velmora
