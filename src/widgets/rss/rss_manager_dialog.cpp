/*
 * Edits one RSS source through controls that stay behind a busy body until the provider lists the
 * source. rssManagerFieldsOf() turns the listed source into control values for load(), while
 * fields() and rssManagerEntryOf() go the other way for save(). RssProvider::changed drives
 * onRssChanged(), which loads once and afterwards refreshes just the description and the preview,
 * so typed edits survive. sync() has to follow a change of loaded_ or tab_, since it sets what is
 * visible and enabled. closing_ is raised before each close() here, so later changes are ignored.
 */
#include "widgets/rss/rss_manager_dialog.h"

#include "i18n/locale_scope.h"
#include "models/download_controller.h"
#include "models/download_task.h"
#include "models/rss_filter.h"
#include "models/rss_provider.h"
#include "widgets/common/overflow_tooltip_text.h"
#include "widgets/common/switch_row.h"
#include "widgets/common/velm_sonner.h"
#include "widgets/kit/kit_input.h"
#include "widgets/kit/kit_select.h"
#include "widgets/kit/kit_style.h"
#include "widgets/kit/kit_surface.h"
#include "widgets/kit/kit_text_area.h"
#include "widgets/kit/kit_toggles.h"
#include "widgets/rss/rss_dialog_parts.h"
#include "widgets/rss/rss_item_list.h"

#include <QHBoxLayout>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace velmora {

using bindings::RssSourceEntry;

// The division drops a remainder, but the choices from 60 up are whole hours: 120 gives 2 and 1440
// gives 24.
QString rssIntervalLabel(const S& s, int minutes) {
    return minutes >= 60 ? s.rssEveryHours(minutes / 60) : s.rssEveryMinutes(minutes);
}

RssManagerFields rssManagerFieldsOf(const RssSourceEntry& source) {
    RssManagerFields f;
    f.name = source.name;
    // The select offers just the kRssIntervals values, so any other interval is shown as 30. A
    // source with 45 minutes loads as 30, and confirming the dialog then sends 30.
    f.intervalMinutes =
        std::ranges::find(kRssIntervals, source.intervalMinutes) != kRssIntervals.end()
            ? source.intervalMinutes
            : 30;
    f.url = source.url;
    // An empty queue id is shown as the main queue, and a later save writes "main" out explicitly.
    f.queueId = source.queueId.isEmpty() ? QStringLiteral("main") : source.queueId;
    f.saveDir = source.saveDir;
    f.enabled = source.enabled;
    f.autoDownload = source.autoDownload;
    f.startPaused = source.startPaused;
    f.includeKeywords = source.includeKeywords;
    f.excludeKeywords = source.excludeKeywords;
    // Sizes are edited as text. formatRssSize() fills the field here and parseRssSize() reads it
    // back on save and for the preview.
    f.minSize = formatRssSize(source.minSize);
    f.maxSize = formatRssSize(source.maxSize);
    f.useRegex = source.useRegex;
    f.smartEpisode = source.smartEpisode;
    f.cookies = source.cookies;
    f.userAgent = source.userAgent;
    f.proxyUrl = source.proxyUrl;
    f.maxPerFetch = QString::number(source.maxPerFetch);
    f.sendReferer = source.sendReferer;
    f.notify = source.notify;
    return f;
}

// Starts from a copy of the listed source and overwrites what the dialog edits, so a field added
// to RssSourceEntry keeps its listed value until it is also assigned here. Typed single values are
// trimmed on the way, which removes stray blanks from pasted URLs, paths and cookies.
RssSourceEntry rssManagerEntryOf(const RssManagerFields& f, const RssSourceEntry& listed) {
    // Id and the engine-kept fields stay as listed.
    RssSourceEntry e = listed;
    e.url = f.url.trimmed();
    e.name = f.name.trimmed();
    e.enabled = f.enabled;
    e.autoDownload = f.autoDownload;
    e.startPaused = f.startPaused;
    e.queueId = f.queueId;
    e.saveDir = f.saveDir.trimmed();
    e.intervalMinutes = f.intervalMinutes;
    e.includeKeywords = f.includeKeywords.trimmed();
    e.excludeKeywords = f.excludeKeywords.trimmed();
    e.useRegex = f.useRegex;
    e.smartEpisode = f.smartEpisode;
    // Text that does not parse as a size is sent as 0 and does not block the save.
    e.minSize = parseRssSize(f.minSize).value_or(0);
    e.maxSize = parseRssSize(f.maxSize).value_or(0);
    e.sendReferer = f.sendReferer;
    e.notify = f.notify;
    // toInt() reports failure through ok, which tells unreadable text from a typed 0. An empty
    // field or "abc" becomes 20, while "0" is sent as 0 and "50" as 50.
    bool ok = false;
    const int perFetch = f.maxPerFetch.trimmed().toInt(&ok);
    e.maxPerFetch = ok ? perFetch : 20;
    e.cookies = f.cookies.trimmed();
    e.userAgent = f.userAgent.trimmed();
    e.proxyUrl = f.proxyUrl.trimmed();
    return e;
}

// Built from the unsaved control values, so the preview can judge a rule before it is sent. As on
// save, a size that does not parse counts as 0, so half-typed text still gives a usable rule.
RssFilterRule rssPreviewRule(const RssManagerFields& f) {
    return RssFilterRule{.includeKeywords = f.includeKeywords,
                         .excludeKeywords = f.excludeKeywords,
                         .useRegex = f.useRegex,
                         .smartEpisode = f.smartEpisode,
                         .minSize = parseRssSize(f.minSize).value_or(0),
                         .maxSize = parseRssSize(f.maxSize).value_or(0)};
}

namespace {

// This and green() take a KitContext because KitLabel is given a colour function and not a fixed
// colour.
QColor muted(const KitContext& k) {
    return k.colors.textMuted();
}

QColor green(const KitContext&) {
    return status_colors::green;
}

// The preview's rows sit in a bordered box.
class PreviewBox final : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override {
        KitPaint p(this);
        if (!p)
            return;
        // The half-pixel inset puts the centre of a one-pixel outline in the middle of a pixel
        // row, which keeps the line sharp and inside the widget.
        paintRoundedRect(*p, p.rect.adjusted(0.5, 0.5, -0.5, -0.5), p.kit().metrics.brSm(),
                         Qt::transparent, p.kit().colors.borderDefault());
    }
};

}  // namespace

// Builds the whole dialog up front, then fills it at once if the provider already lists the
// source. Otherwise the busy body stays until onRssChanged() finds it. Both references are kept,
// so the provider and the controller must outlive the dialog.
RssManagerDialog::RssManagerDialog(RssProvider& rss, DownloadController& controller,
                                   const QString& sourceId, QWidget* parent)
    : KitDialog(LocaleScope::of(parent).rssManageTitle(), QString(), parent),
      rss_(rss),
      controller_(controller),
      sourceId_(sourceId) {
    const S s = LocaleScope::of(parent);
    busy_ = new QWidget(this);
    auto* busy = new QHBoxLayout(busy_);
    busy->setContentsMargins(0, 48, 0, 48);
    // Equal stretches on both sides keep the spinner centred.
    busy->addStretch(1);
    busy->addWidget(new KitSpinner(20, busy_));
    busy->addStretch(1);
    body()->addWidget(busy_);

    buildControls();

    refresh_ = addAction(KitButtonVariant::outline, s.rssRefreshNow());
    refresh_->setOnClicked([this] { refreshNow(); });
    auto* cancel = addAction(KitButtonVariant::outline, s.cancel());
    cancel->setOnClicked([this] {
        // Set before close(), so a provider change during closing cannot reload the controls or
        // raise the notice about a deleted source.
        closing_ = true;
        close();
    });
    confirm_ = addAction(KitButtonVariant::primary, s.confirm());
    confirm_->setOnClicked([this] { save(); });

    connect(&rss_, &RssProvider::changed, this, &RssManagerDialog::onRssChanged);
    // load() and sync() use the controls and both buttons without null checks, so this has to come
    // after buildControls() and the two addAction() calls that set refresh_ and confirm_.
    if (const auto source = rss_.sourceById(sourceId_))
        load(*source);
    sync();
}

// Creates the controls of all three tabs once, with placeholder defaults that load() overwrites.
// Switching tabs only changes visibility, so text typed on one tab is still there after a visit to
// another.
void RssManagerDialog::buildControls() {
    const S s = LocaleScope::of(parentWidget());
    content_ = new QWidget(this);
    auto* col = new QVBoxLayout(content_);
    col->setContentsMargins(0, 16, 0, 0);
    col->setSpacing(12);
    tabs_ = new KitSegmentedControl(content_);
    tabs_->setSegments({{0, s.rssTabBasic()}, {1, s.rssTabFilter()}, {2, s.rssTabAdvanced()}});
    tabs_->setCurrent(0);
    connect(tabs_, &KitSegmentedControl::segmentTapped, this,
            [this](const QVariant& v) { setTab(v.toInt()); });
    col->addWidget(tabs_);

    // Adds one tab page and records it in pages_. It has to run before the controls of that tab
    // are made, because they take pages_[index] as their parent.
    auto page = [&](int index) {
        auto* w = new QWidget(content_);
        auto* l = new QVBoxLayout(w);
        l->setContentsMargins(0, 0, 0, 0);
        l->setSpacing(10);
        col->addWidget(w);
        pages_[index] = w;
        return l;
    };
    auto input = [&](const QString& hint) {
        auto* field = new KitInput(this);
        field->setPlaceholderText(hint);
        return field;
    };
    // Puts two widgets side by side at equal width. Top alignment keeps them level when one is
    // taller.
    auto pair = [&](QVBoxLayout* l, QWidget* a, QWidget* b) {
        auto* row = new QHBoxLayout();
        row->setSpacing(12);
        row->addWidget(a, 1, Qt::AlignTop);
        row->addWidget(b, 1, Qt::AlignTop);
        l->addLayout(row);
    };
    auto toggle = [&](bool on) {
        auto* sw = new KitSwitch(this);
        sw->setChecked(on);
        return sw;
    };

    // Basic.
    QVBoxLayout* basic = page(0);
    name_ = input(s.rssNameHint());
    interval_ = new KitSelect(this);
    QList<KitSelectOption> intervals;
    for (int minutes : kRssIntervals)
        intervals.append({.value = minutes, .label = rssIntervalLabel(s, minutes)});
    interval_->setOptions(intervals);
    interval_->setValue(30);
    // fields() reads the interval back from the select, so the choice is stored in it here.
    connect(interval_, &KitSelect::chosen, this,
            [this](const QVariant& v) { interval_->setValue(v); });
    pair(basic, rssLabelled(s.rssNameLabel(), name_, pages_[0]),
         rssLabelled(s.rssIntervalLabel(), interval_, pages_[0]));
    url_ = input(s.rssUrlHint());
    basic->addWidget(rssLabelled(s.rssUrlLabel(), url_, pages_[0]));
    // The chosen queue lives in queueId_, and the select is synced from it. fields() therefore
    // reads queueId_ and not the select.
    queue_ = rssQueueSelect(controller_, queueId_, this);
    connect(queue_, &KitSelect::chosen, this, [this](const QVariant& v) {
        queueId_ = v.toString();
        rssSyncQueueSelect(queue_, controller_, queueId_);
    });
    saveDir_ = input(s.rssSaveDirHint());
    pair(basic, rssLabelled(s.rssQueueLabel(), queue_, pages_[0]),
         rssLabelled(s.rssSaveDirLabel(), saveDir_, pages_[0]));
    enabled_ = toggle(true);
    autoDownload_ = toggle(true);
    startPaused_ = toggle(false);
    basic->addWidget(switchRow(s.rssEnabledLabel(), s.rssEnabledDesc(), enabled_, pages_[0]));
    basic->addWidget(
        switchRow(s.rssAutoDownloadLabel(), s.rssAutoDownloadDesc(), autoDownload_, pages_[0]));
    basic->addWidget(
        switchRow(s.rssStartPausedLabel(), s.rssStartPausedDesc(), startPaused_, pages_[0]));

    // Filter, with the preview following every edit.
    QVBoxLayout* filter = page(1);
    include_ = input(s.rssIncludeHint());
    exclude_ = input(s.rssExcludeHint());
    pair(filter, rssLabelled(s.rssIncludeLabel(), include_, pages_[1]),
         rssLabelled(s.rssExcludeLabel(), exclude_, pages_[1]));
    minSize_ = input(QStringLiteral("200M"));
    maxSize_ = input(QStringLiteral("2G"));
    pair(filter, rssLabelled(s.rssSizeMinLabel(), minSize_, pages_[1]),
         rssLabelled(s.rssSizeMaxLabel(), maxSize_, pages_[1]));
    // textChanged also fires for setText(), so load() triggers these handlers as well.
    // updatePreview() returns early then, because loaded_ is still false.
    for (KitInput* field : {include_, exclude_, minSize_, maxSize_})
        connect(field, &QLineEdit::textChanged, this, [this] { updatePreview(); });
    useRegex_ = toggle(false);
    smartEpisode_ = toggle(false);
    for (KitSwitch* sw : {useRegex_, smartEpisode_})
        connect(sw, &KitSwitch::toggled, this, [this] { updatePreview(); });
    filter->addWidget(switchRow(s.rssUseRegexLabel(), s.rssUseRegexDesc(), useRegex_, pages_[1]));
    filter->addWidget(
        switchRow(s.rssSmartEpisodeLabel(), s.rssSmartEpisodeDesc(), smartEpisode_, pages_[1]));
    auto* head = new QHBoxLayout();
    previewHeader_ =
        new KitLabel(QString(), 12.5, QFont::Medium, kit_colors::textSecondary, pages_[1]);
    previewSummary_ = new KitLabel(QString(), 12, QFont::Normal, muted, pages_[1]);
    head->addWidget(previewHeader_, 1);
    head->addWidget(previewSummary_);
    filter->addLayout(head);
    auto* box = new PreviewBox(pages_[1]);
    auto* boxLayout = new QVBoxLayout(box);
    // The one-pixel margin keeps the scroll area from covering the outline that PreviewBox paints.
    boxLayout->setContentsMargins(1, 1, 1, 1);
    previewScroll_ = new QScrollArea(box);
    previewScroll_->setWidgetResizable(true);
    previewScroll_->setFrameShape(QFrame::NoFrame);
    // This widget holds the rows. updatePreview() reaches it through previewScroll_->widget() and
    // uses it as the parent of the labels it creates.
    auto* rows = new QWidget();
    previewRows_ = new QVBoxLayout(rows);
    previewRows_->setContentsMargins(10, 6, 10, 6);
    previewRows_->setSpacing(4);
    setSeeThroughContent(previewScroll_, rows);
    useThinScrollBars(previewScroll_);
    boxLayout->addWidget(previewScroll_);
    // A fixed height keeps the dialog the same size however many items the source has; longer
    // lists scroll.
    box->setFixedHeight(180);
    filter->addWidget(box);

    // Advanced.
    QVBoxLayout* advanced = page(2);
    cookies_ = new KitTextArea(this);
    cookies_->setPlaceholderText(s.rssCookiesHint());
    cookies_->setLines(2);
    advanced->addWidget(rssLabelled(s.rssCookiesLabel(), cookies_, pages_[2]));
    userAgent_ = input(s.rssInheritGlobalHint());
    proxy_ = input(QStringLiteral("socks5://127.0.0.1:1080"));
    pair(advanced, rssLabelled(s.rssUserAgentLabel(), userAgent_, pages_[2]),
         rssLabelled(s.rssProxyLabel(), proxy_, pages_[2]));
    maxPerFetch_ = new KitInput(this);
    // The hint suggests a digit keyboard to input methods but does not restrict what can be typed,
    // so rssManagerEntryOf() still checks the number.
    maxPerFetch_->setInputMethodHints(Qt::ImhDigitsOnly);
    advanced->addWidget(rssLabelled(s.rssMaxPerFetchLabel(), maxPerFetch_, pages_[2]));
    sendReferer_ = toggle(true);
    notify_ = toggle(true);
    advanced->addWidget(
        switchRow(s.rssSendRefererLabel(), s.rssSendRefererDesc(), sendReferer_, pages_[2]));
    advanced->addWidget(switchRow(s.rssNotifyLabel(), s.rssNotifyDesc(), notify_, pages_[2]));
    // The stretch at the end takes the spare height, which keeps the rows of a short page at the
    // top.
    for (QVBoxLayout* l : {basic, filter, advanced})
        l->addStretch(1);

    body()->addWidget(content_);
}

// Overwrites every control, so it runs just once, while loaded_ is false; a second call would
// discard the user's edits. The caller has to run sync() afterwards to swap the busy body for the
// controls.
void RssManagerDialog::load(const RssSourceEntry& source) {
    const RssManagerFields f = rssManagerFieldsOf(source);
    name_->setText(f.name);
    interval_->setValue(f.intervalMinutes);
    url_->setText(f.url);
    // Set before the sync call, which makes the select show this id.
    queueId_ = f.queueId;
    rssSyncQueueSelect(queue_, controller_, queueId_);
    saveDir_->setText(f.saveDir);
    enabled_->setChecked(f.enabled);
    autoDownload_->setChecked(f.autoDownload);
    startPaused_->setChecked(f.startPaused);
    include_->setText(f.includeKeywords);
    exclude_->setText(f.excludeKeywords);
    minSize_->setText(f.minSize);
    maxSize_->setText(f.maxSize);
    useRegex_->setChecked(f.useRegex);
    smartEpisode_->setChecked(f.smartEpisode);
    cookies_->setText(f.cookies);
    userAgent_->setText(f.userAgent);
    proxy_->setText(f.proxyUrl);
    maxPerFetch_->setText(f.maxPerFetch);
    sendReferer_->setChecked(f.sendReferer);
    notify_->setChecked(f.notify);
    setDescription(rssDisplayName(source));
    // Set last, so the change signals raised by the setters above do not build previews from
    // half-loaded rules.
    loaded_ = true;
}

// Takes the values as typed, without trimming or parsing. rssManagerEntryOf() does that for a
// save, while rssPreviewRule() parses just the sizes.
RssManagerFields RssManagerDialog::fields() const {
    RssManagerFields f;
    f.name = name_->text();
    f.intervalMinutes = interval_->value().toInt();
    f.url = url_->text();
    f.queueId = queueId_;
    f.saveDir = saveDir_->text();
    f.enabled = enabled_->isChecked();
    f.autoDownload = autoDownload_->isChecked();
    f.startPaused = startPaused_->isChecked();
    f.includeKeywords = include_->text();
    f.excludeKeywords = exclude_->text();
    f.minSize = minSize_->text();
    f.maxSize = maxSize_->text();
    f.useRegex = useRegex_->isChecked();
    f.smartEpisode = smartEpisode_->isChecked();
    f.cookies = cookies_->text();
    f.userAgent = userAgent_->text();
    f.proxyUrl = proxy_->text();
    f.maxPerFetch = maxPerFetch_->text();
    f.sendReferer = sendReferer_->isChecked();
    f.notify = notify_->isChecked();
    return f;
}

// Runs on every provider change, whatever caused it. Before loading it waits for the source to
// appear; after loading, a missing source means it was deleted.
void RssManagerDialog::onRssChanged() {
    if (closing_)
        return;
    const auto source = rss_.sourceById(sourceId_);
    if (!loaded_) {
        // The source's own rules, never the defaults, are what a save may send.
        if (source) {
            load(*source);
            sync();
        }
        return;
    }
    if (!source) {
        closing_ = true;
        // The toast host is looked up from this dialog, so that happens before close(). Without a
        // host the dialog closes with no notice.
        if (VelmSonnerState* toasts = VelmSonner::find(this))
            toasts->show(Toast{.title = LocaleScope::of(this).rssManageSourceGone()});
        close();
        return;
    }
    // The name and the items may have changed in the provider. The controls are left alone, so
    // what the user has typed is kept.
    setDescription(rssDisplayName(*source));
    updatePreview();
}

void RssManagerDialog::setTab(int tab) {
    tab_ = tab;
    tabs_->setCurrent(tab);
    sync();
}

// Sends the edited source and closes. An empty or blank URL keeps the dialog open and switches to
// the tab that holds the URL field. If the source is no longer listed, there is nothing to update
// and the dialog just closes.
void RssManagerDialog::save() {
    if (!loaded_)
        return;
    // Looked up again at save time, so the fields not edited here come from the current listing
    // and not from the one seen at load.
    const auto source = rss_.sourceById(sourceId_);
    const RssManagerFields f = fields();
    if (source && f.url.trimmed().isEmpty()) {
        setTab(0);
        return;
    }
    // Raised before update(), so a changed signal sent during that call finds onRssChanged()
    // returning at once.
    closing_ = true;
    if (source)
        rss_.update(rssManagerEntryOf(f, *source));
    close();
}

// Asks for a fetch of the source as the provider knows it. Edits in the controls are not sent,
// because this path closes without calling update().
void RssManagerDialog::refreshNow() {
    closing_ = true;
    rss_.refresh(sourceId_);
    close();
}

QString RssManagerDialog::previewHeader() const {
    return previewHeader_->text();
}

QString RssManagerDialog::previewSummary() const {
    return previewSummary_->text();
}

QStringList RssManagerDialog::previewRows() const {
    return previewRowTexts_;
}

// Judges the source's items by the current control values and rebuilds every row from scratch. It
// runs on each filter edit, on provider changes and from sync(). Before loading it does nothing,
// because the controls still hold defaults and not the source's rules.
void RssManagerDialog::updatePreview() {
    if (!loaded_)
        return;
    const S s = LocaleScope::of(this);
    const auto items = rss_.itemsOf(sourceId_);
    // The result is read by the same index as items, with one optional verdict per item. An empty
    // one means the rules do not decide about that item.
    const auto verdicts = previewRssRule(items, rssPreviewRule(fields()));
    // Counts passing verdicts only, so the second summary number covers filtered and undecided
    // items alike. With 10 items, 4 passing and 2 undecided, the summary gets 4 and 6.
    const auto hits = std::ranges::count_if(
        verdicts, [](const std::optional<RssVerdict>& v) { return v && v->passes(); });
    previewHeader_->setText(s.rssPreviewHeader(items.size()));
    previewSummary_->setText(s.rssPreviewSummary(hits, items.size() - hits));

    QWidget* host = previewScroll_->widget();
    clearLayout(previewRows_);
    previewRowTexts_.clear();
    if (items.isEmpty()) {
        auto* empty = new KitLabel(s.rssPreviewEmpty(), 12.5, QFont::Normal, muted, host);
        empty->setAlignment(Qt::AlignCenter);
        previewRows_->addWidget(empty, 1);
    }
    // An item the rules no longer decide about (downloaded, seen before, ...) shows its state.
    QStringList tags;
    // All tags are collected before any row is built, because the shared width depends on the
    // longest one.
    for (qsizetype i = 0; i < items.size(); ++i) {
        const auto& verdict = verdicts[i];
        tags.append(!verdict            ? rssStatusText(s, items[i].status)
                    : verdict->passes() ? s.rssPreviewWillDownload()
                                        : s.rssPreviewFiltered());
    }
    int tagWidth = 0;
    for (qsizetype i = 0; i < items.size(); ++i) {
        const auto& item = items[i];
        const auto& verdict = verdicts[i];
        const bool pass = verdict && verdict->passes();
        // The detail depends on the verdict: nothing for an undecided item, the size for a passing
        // one if it is at least 1, and the reason for a filtered one.
        const QString detail =
            !verdict ? QString()
            : pass   ? (item.size >= 1 ? DownloadTask::formatBytes(item.size) : QString())
                     : rssReasonLabel(s, verdict->reason.value_or(QString()));
        auto* row = new QHBoxLayout();
        row->setSpacing(8);
        auto* tagLabel =
            new KitLabel(tags[i], 11, QFont::Medium, pass ? KitLabel::ColorFn(green) : muted, host);
        // Every tag takes one width, so the titles line up.
        if (i == 0) {
            // Measured with the font of a real tag label, so the width matches what is drawn.
            // Fractions are rounded up and one pixel is added: a widest tag of 41.2 gives 42, and
            // the labels become 43 wide.
            const QFontMetricsF metrics(tagLabel->font());
            for (const QString& tag : tags)
                tagWidth = std::max(tagWidth, int(std::ceil(metrics.horizontalAdvance(tag))));
        }
        tagLabel->setFixedWidth(tagWidth + 1);
        row->addWidget(tagLabel);
        row->addWidget(new OverflowTooltipText(item.title, {.pixelSize = 12.5}, 1, host), 1);
        if (!detail.isEmpty())
            row->addWidget(new KitLabel(detail, 11.5, QFont::Normal, muted, host));
        previewRows_->addLayout(row);
        // Keeps the row as plain text for previewRows(). An undecided item ends in a bare
        // separator, as in "tag|title|".
        previewRowTexts_.append(tags[i] + u'|' + item.title + u'|' + detail);
    }
    previewRows_->addStretch(1);
    // The labels were created under a parent that may already be visible, and Qt does not show
    // such children merely because they were constructed.
    showAddedChildren(host);
}

// Brings the visible state in line with loaded_ and tab_. Confirm and refresh stay disabled until
// loading is done, so the placeholder defaults cannot be sent.
void RssManagerDialog::sync() {
    busy_->setVisible(!loaded_);
    content_->setVisible(loaded_);
    for (int i = 0; i < int(pages_.size()); ++i)
        pages_[i]->setVisible(i == tab_);
    confirm_->setEnabled(loaded_);
    refresh_->setEnabled(loaded_);
    updatePreview();
    showAddedChildren(this);
    // The constructor calls sync() before show(), so there may be no overlay entry yet. Later
    // calls ask it to lay out again, because switching the body or the tab changes the height.
    if (entry())
        entry()->relayout();
}

// Items the provider already holds appear as soon as the dialog loads. Those that arrive later
// come in through the changed signal and onRssChanged().
RssManagerDialog* showRssManagerDialog(QWidget* context, RssProvider& rss,
                                       DownloadController& controller, const QString& sourceId) {
    // The preview judges the source's current items.
    rss.requestItems(sourceId);
    auto* dialog = new RssManagerDialog(rss, controller, sourceId, context);
    dialog->show(context, DialogOptions{.width = 620});
    return dialog;
}

}  // namespace velmora
