// The manager of one RSS source: every rule the user sets (basic, filter and advanced tabs) with
// a live preview of how the filter judges the source's current items. It loads the controls when
// the source is first listed (a busy body until then), sends the edited source on confirm, and
// closes with a notice when the source is deleted meanwhile.
#pragma once

#include "bindings/messages.h"
#include "rules/rss_rules.h"
#include "widgets/kit/kit_overlays.h"

#include <QList>
#include <QPointer>

#include <array>

class QScrollArea;
class QVBoxLayout;

namespace velmora {

class DownloadController;
class KitInput;
class KitLabel;
class KitSegmentedControl;
class KitSelect;
class KitSwitch;
class KitTextArea;
class RssProvider;
class S;

// The interval choices in minutes, in their order.
inline constexpr std::array<int, 7> kRssIntervals{10, 30, 60, 120, 360, 720, 1440};
// "every n hours" from 60 minutes on, else "every n minutes".
QString rssIntervalLabel(const S& s, int minutes);

// What the dialog's controls hold, as typed.
struct RssManagerFields {
    QString name;
    int intervalMinutes = 30;
    QString url;
    QString queueId = QStringLiteral("main");
    QString saveDir;
    bool enabled = true;
    bool autoDownload = true;
    bool startPaused = false;
    QString includeKeywords;
    QString excludeKeywords;
    QString minSize;
    QString maxSize;
    bool useRegex = false;
    bool smartEpisode = false;
    QString cookies;
    QString userAgent;
    QString proxyUrl;
    QString maxPerFetch;
    bool sendReferer = true;
    bool notify = true;
};

// The controls loaded from a listed source.
RssManagerFields rssManagerFieldsOf(const bindings::RssSourceEntry& source);
// The source to send: the fields as saved, id and engine-kept fields from `listed`.
bindings::RssSourceEntry rssManagerEntryOf(const RssManagerFields& fields,
                                           const bindings::RssSourceEntry& listed);
// The rule the preview judges by.
RssFilterRule rssPreviewRule(const RssManagerFields& fields);

class RssManagerDialog : public KitDialog {
    Q_OBJECT

public:
    RssManagerDialog(RssProvider& rss, DownloadController& controller, const QString& sourceId,
                     QWidget* parent);

    void save();
    void refreshNow();
    void setTab(int tab);
    int tab() const { return tab_; }

    // The controls show the source (not the busy body).
    bool isLoaded() const { return loaded_; }
    RssManagerFields fields() const;

    KitInput* nameField() const { return name_; }
    KitSelect* intervalSelect() const { return interval_; }
    KitInput* urlField() const { return url_; }
    KitSelect* queueSelect() const { return queue_; }
    KitInput* includeField() const { return include_; }
    KitInput* excludeField() const { return exclude_; }
    KitInput* minSizeField() const { return minSize_; }
    KitInput* maxSizeField() const { return maxSize_; }
    KitInput* maxPerFetchField() const { return maxPerFetch_; }
    KitSwitch* smartEpisodeSwitch() const { return smartEpisode_; }
    KitButton* confirmButton() const { return confirm_; }
    KitButton* refreshButton() const { return refresh_; }
    // The preview's header texts and one "verdict|title|detail" line per row.
    QString previewHeader() const;
    QString previewSummary() const;
    QStringList previewRows() const;

private:
    void onRssChanged();
    void load(const bindings::RssSourceEntry& source);
    void buildControls();
    void updatePreview();
    void sync();

    RssProvider& rss_;
    DownloadController& controller_;
    QString sourceId_;
    bool loaded_ = false;
    bool closing_ = false;
    int tab_ = 0;
    QString queueId_ = QStringLiteral("main");

    QWidget* busy_ = nullptr;
    QWidget* content_ = nullptr;
    KitSegmentedControl* tabs_ = nullptr;
    std::array<QWidget*, 3> pages_{};
    KitInput* name_ = nullptr;
    KitSelect* interval_ = nullptr;
    KitInput* url_ = nullptr;
    KitSelect* queue_ = nullptr;
    KitInput* saveDir_ = nullptr;
    KitSwitch* enabled_ = nullptr;
    KitSwitch* autoDownload_ = nullptr;
    KitSwitch* startPaused_ = nullptr;
    KitInput* include_ = nullptr;
    KitInput* exclude_ = nullptr;
    KitInput* minSize_ = nullptr;
    KitInput* maxSize_ = nullptr;
    KitSwitch* useRegex_ = nullptr;
    KitSwitch* smartEpisode_ = nullptr;
    KitTextArea* cookies_ = nullptr;
    KitInput* userAgent_ = nullptr;
    KitInput* proxy_ = nullptr;
    KitInput* maxPerFetch_ = nullptr;
    KitSwitch* sendReferer_ = nullptr;
    KitSwitch* notify_ = nullptr;
    KitLabel* previewHeader_ = nullptr;
    KitLabel* previewSummary_ = nullptr;
    QScrollArea* previewScroll_ = nullptr;
    QVBoxLayout* previewRows_ = nullptr;
    QStringList previewRowTexts_;
    KitButton* refresh_ = nullptr;
    KitButton* confirm_ = nullptr;
};

RssManagerDialog* showRssManagerDialog(QWidget* context, RssProvider& rss,
                                       DownloadController& controller, const QString& sourceId);

}  // namespace velmora
