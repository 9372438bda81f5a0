// The bands around the resolved-page browser's list: the summary header with the group name, the
// toolbar (search, extension chips, selection buttons, sort), the breadcrumb, the advanced panel
// and the footer. Each shows what the browser hands it and reports every action through a
// callback; the browser keeps the state and opens the menus.
#pragma once

#include "models/manifest_model.h"
#include "widgets/kit/icon.h"
#include "widgets/kit/kit_control.h"

#include <QWidget>

#include <functional>

class QHBoxLayout;
class QScrollArea;
class QVBoxLayout;

namespace velmora {

class DirPickerField;
class KitButton;
class KitInput;
class KitLabel;
class KitSelect;
class KitSwitch;
class KitTextArea;
class SplitActionButton;

// A small painted tap target: an icon and/or a text, optionally as a pill (chip or mini button).
class ManifestTapItem : public KitControl {
    Q_OBJECT

public:
    enum class Look { plain, chip, mini };

    ManifestTapItem(Look look, QWidget* parent = nullptr);

    void setIcon(const Icon& icon, double px);
    void setText(const QString& text, double px, int weight = QFont::Normal);
    // The chip's muted count after its label.
    void setCount(int count);
    void setActive(bool active);
    // Colour of a plain item: 0 primary, 1 secondary, 2 muted.
    void setTone(int tone);
    void setTappable(bool tappable);
    const QString& text() const { return text_; }
    bool isActive() const { return active_; }
    bool isTappable() const { return tappable_; }

protected:
    QSizeF logicalSizeHint() const override;
    void activate() override;
    void paintEvent(QPaintEvent* event) override;

private:
    Look look_;
    Icon icon_;
    double iconPx_ = 13;
    QString text_;
    double textPx_ = 11.5;
    int weight_ = QFont::Normal;
    int count_ = -1;
    bool active_ = false;
    int tone_ = 1;
    bool tappable_ = true;
};

class ManifestSummaryHeader : public QWidget {
public:
    struct Params {
        int itemCount = 0;
        qint64 totalBytes = 0;
        QString sourceUrl;
        std::function<void()> onClose;
    };
    ManifestSummaryHeader(const Params& params, std::function<void(const QString&)> onNameEdited,
                          QWidget* parent = nullptr);

    KitInput* nameField() const { return name_; }
    ManifestTapItem* summaryLine() const { return summary_; }
    // Empty when the link has no host.
    ManifestTapItem* hostLabel() const { return host_; }
    ManifestTapItem* closeButton() const { return close_; }

private:
    KitInput* name_ = nullptr;
    ManifestTapItem* summary_ = nullptr;
    ManifestTapItem* host_ = nullptr;
    ManifestTapItem* close_ = nullptr;
};

class ManifestToolbar : public QWidget {
public:
    struct Actions {
        std::function<void(const QString&)> searchChanged;
        std::function<void(const QString& label)> chip;
        std::function<void()> selectAll;
        std::function<void()> invert;
        std::function<void()> clear;
        std::function<void()> toggleSort;
    };
    ManifestToolbar(QList<ManifestExtChip> chips, Actions actions, QWidget* parent = nullptr);

    void setView(const ManifestExtFilter& active, ManifestSortKey sortKey);

    KitInput* searchField() const { return search_; }
    const QList<ManifestTapItem*>& chips() const { return chips_; }
    ManifestTapItem* selectAllButton() const { return selectAll_; }
    ManifestTapItem* invertButton() const { return invert_; }
    ManifestTapItem* clearButton() const { return clear_; }
    ManifestTapItem* sortButton() const { return sort_; }

private:
    KitInput* search_ = nullptr;
    QList<ManifestTapItem*> chips_;
    ManifestTapItem* selectAll_ = nullptr;
    ManifestTapItem* invert_ = nullptr;
    ManifestTapItem* clear_ = nullptr;
    ManifestTapItem* sort_ = nullptr;
};

class ManifestBreadcrumbBar : public QWidget {
public:
    struct Actions {
        std::function<void(const QString& path)> open;
        std::function<void()> up;
        // The ellipsis item (to place the menu under) and the folders it hides.
        std::function<void(QWidget* anchor, const QList<ManifestCrumbSegment>& hidden)> overflow;
    };
    explicit ManifestBreadcrumbBar(Actions actions, QWidget* parent = nullptr);

    void setModel(const ManifestBreadcrumbModel& model);
    // The items shown, left to right (up arrow first when there is one).
    QList<ManifestTapItem*> items() const;
    ManifestTapItem* upButton() const { return up_; }

private:
    Actions actions_;
    QHBoxLayout* row_ = nullptr;
    ManifestTapItem* up_ = nullptr;
};

class ManifestAdvancedPanel : public QWidget {
public:
    struct Actions {
        std::function<void()> toggleOpen;
        std::function<void(const QString&)> proxy;
        std::function<void(int)> segments;
        std::function<void(bool)> ignoreTls;
        std::function<void(bool)> inheritUa;
        std::function<void(const QString&)> userAgent;
        std::function<void(const QString&)> cookies;
        std::function<void()> addHeader;
        std::function<void(int)> removeHeader;
        std::function<void(int, const ManifestHeaderEntry&)> header;
    };
    struct View {
        bool open = false;
        bool changed = false;
        QString proxy;
        int segments = 0;
        bool ignoreTls = false;
        bool inheritUa = true;
        QString userAgent;
        QString cookies;
        QList<ManifestHeaderEntry> headers;
    };
    explicit ManifestAdvancedPanel(Actions actions, QWidget* parent = nullptr);

    void setView(const View& view);

    ManifestTapItem* toggle() const { return toggle_; }
    QWidget* changedDot() const { return dot_; }
    QWidget* body() const { return body_; }
    KitSelect* segmentsSelect() const { return segments_; }
    KitSelect* uaSelect() const { return uaMode_; }
    KitInput* userAgentField() const { return userAgent_; }
    KitInput* proxyField() const { return proxy_; }
    KitTextArea* cookieField() const { return cookies_; }
    KitSwitch* tlsSwitch() const { return tls_; }
    QWidget* headerRows() const { return headerRows_; }
    KitButton* addHeaderButton() const { return addHeader_; }

private:
    void rebuildHeaderRows(const QList<ManifestHeaderEntry>& headers);

    Actions actions_;
    ManifestTapItem* toggle_ = nullptr;
    QWidget* dot_ = nullptr;
    QScrollArea* scroll_ = nullptr;
    QWidget* body_ = nullptr;
    KitInput* proxy_ = nullptr;
    KitSelect* segments_ = nullptr;
    KitSwitch* tls_ = nullptr;
    KitSelect* uaMode_ = nullptr;
    KitInput* userAgent_ = nullptr;
    KitTextArea* cookies_ = nullptr;
    QWidget* headerRows_ = nullptr;
    QVBoxLayout* headerLayout_ = nullptr;
    KitButton* addHeader_ = nullptr;
    qsizetype shownHeaderRows_ = -1;
};

class ManifestFooterBar : public QWidget {
public:
    struct Actions {
        std::function<void()> pick;
        std::function<void()> cancel;
        std::function<void()> later;
        std::function<void(QWidget* arrow)> laterMenu;
        std::function<void()> start;
        std::function<void(QWidget* arrow)> startMenu;
    };
    struct View {
        // Where the files go: the save folder joined with the group name.
        QString targetPath;
        bool picking = false;
        ManifestSelectionStat stat;
        QString queueName;
    };
    explicit ManifestFooterBar(Actions actions, QWidget* parent = nullptr);

    void setView(const View& view);

    DirPickerField* folderField() const { return folder_; }
    ManifestTapItem* summaryLabel() const { return summary_; }
    KitButton* cancelButton() const { return cancel_; }
    SplitActionButton* laterButton() const { return later_; }
    SplitActionButton* startButton() const { return start_; }

private:
    DirPickerField* folder_ = nullptr;
    ManifestTapItem* summary_ = nullptr;
    KitButton* cancel_ = nullptr;
    SplitActionButton* later_ = nullptr;
    SplitActionButton* start_ = nullptr;
};

// The text of the selection summary in the footer.
QString manifestSelectionSummaryText(const class S& s, const ManifestSelectionStat& stat);
// Where a group's files go: the save folder joined with the trimmed group name (or the page's own
// name when the field is empty) made one plain folder name, as the group folder is made.
QString manifestTargetPath(const QString& saveDir, const QString& groupName,
                           const QString& fallbackName);

}  // namespace velmora
