/*
 * Takes the user from a feed URL to a new RSS source in two steps within one dialog. validate()
 * sends the URL with a fresh id and starts a timer; then either onRssChanged() takes the answer
 * carrying that id or timedOut() sets a local error. Both end in sync(), which derives texts,
 * visibility and enabled state from validating_, the result and localError_. A validated feed
 * reveals its card and the remaining choices, and the primary button then calls subscribe().
 * Editing the URL drops the result and returns to the first step.
 */
#include "widgets/rss/rss_wizard_dialog.h"

#include "i18n/locale_scope.h"
#include "models/download_controller.h"
#include "models/download_task.h"
#include "models/rss_provider.h"
#include "widgets/common/overflow_tooltip_text.h"
#include "widgets/common/switch_row.h"
#include "widgets/kit/icon.h"
#include "widgets/kit/kit_input.h"
#include "widgets/kit/kit_select.h"
#include "widgets/kit/kit_style.h"
#include "widgets/kit/kit_surface.h"
#include "widgets/kit/kit_toggles.h"
#include "widgets/rss/rss_dialog_parts.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <chrono>

namespace velmora {

namespace {

// Wall-clock time, which can repeat or step back. validate() corrects for that when it makes an
// id.
qint64 epochMicrosNow() {
    using namespace std::chrono;
    return duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
}

// A soft-tinted box with a leading icon, for the error and the feed card.
class TintBox final : public QWidget {
public:
    TintBox(QColor tint, const char* icon, QWidget* parent)
        : QWidget(parent), tint_(tint), icon_(icon) {
        auto* row = new QHBoxLayout(this);
        // The left margin leaves room for the icon painted below: it starts at 10 and its box is
        // 18 wide, so it ends at 28, 8 pixels before the content.
        row->setContentsMargins(36, 10, 12, 10);
        content_ = new QVBoxLayout();
        content_->setSpacing(4);
        row->addLayout(content_, 1);
    }
    QVBoxLayout* content() const { return content_; }

protected:
    void paintEvent(QPaintEvent*) override {
        KitPaint p(this);
        if (!p)
            return;
        paintRoundedRect(*p, p.rect, p.kit().metrics.brSm(), withAlphaF(tint_, 0.10),
                         withAlphaF(tint_, 0.30));
        icon_.paint(*p, QRectF(10, 10, 18, 18), 16, tint_);
    }

private:
    QColor tint_;
    Icon icon_;
    QVBoxLayout* content_;
};

}  // namespace

// Builds both steps at once; sync() hides what does not apply yet. seenSeq_ starts at the
// provider's current count, so a result left over from an earlier validation does not look new.
RssWizardDialog::RssWizardDialog(RssProvider& rss, DownloadController& controller, QWidget* parent)
    : KitDialog(LocaleScope::of(parent).rssAddSource(), LocaleScope::of(parent).rssWizardStep1(),
                parent),
      rss_(rss),
      controller_(controller),
      seenSeq_(rss.validateSeq()) {
    const S s = LocaleScope::of(parent);
    auto* form = new QVBoxLayout();
    form->setContentsMargins(0, 16, 0, 0);
    form->setSpacing(8);

    form->addWidget(rssFieldLabel(s.rssUrlLabel(), this));
    url_ = new KitInput(this);
    url_->setPlaceholderText(s.rssUrlHint());
    // textEdited fires for user input but not for setText(), so only typing discards a result.
    connect(url_, &QLineEdit::textEdited, this, [this] { onUrlEdited(); });
    connect(url_, &QLineEdit::returnPressed, this, [this] {
        // Enter starts a validation only. Once the URL is validated it does nothing here, and
        // subscribing takes the primary button.
        if (!validating_ && !isValidated())
            validate();
    });
    form->addWidget(url_);
    auto* note = new KitLabel(s.rssWizardUrlNote(), 12, QFont::Normal, kit_colors::textMuted, this);
    note->setWordWrap(true);
    form->addWidget(note);

    busy_ = new QWidget(this);
    auto* busyRow = new QHBoxLayout(busy_);
    busyRow->setContentsMargins(0, 4, 0, 0);
    busyRow->setSpacing(8);
    busyRow->addWidget(new KitSpinner(14, busy_));
    busyRow->addWidget(new KitLabel(s.rssWizardValidating(), 12.5, QFont::Normal,
                                    kit_colors::textSecondary, busy_),
                       1);
    form->addWidget(busy_);

    auto* error = new TintBox(status_colors::red, "circleAlert", this);
    errorLabel_ = new KitLabel(
        QString(), 12.5, QFont::Normal, [](const KitContext&) { return status_colors::red; },
        error);
    errorLabel_->setWordWrap(true);
    error->content()->addWidget(errorLabel_);
    errorBox_ = error;
    form->addWidget(errorBox_);

    step2_ = new QWidget(this);
    auto* step2 = new QVBoxLayout(step2_);
    step2->setContentsMargins(0, 4, 0, 0);
    step2->setSpacing(12);
    // A fixed place for the feed card, so rebuildCard() can replace its content without touching
    // the choices below it.
    cardHost_ = new QWidget(step2_);
    auto* cardLayout = new QVBoxLayout(cardHost_);
    cardLayout->setContentsMargins(0, 0, 0, 0);
    step2->addWidget(cardHost_);
    auto* choices = new QHBoxLayout();
    choices->setSpacing(12);
    queue_ = rssQueueSelect(controller_, queueId_, this);
    connect(queue_, &KitSelect::chosen, this, [this](const QVariant& value) {
        queueId_ = value.toString();
        rssSyncQueueSelect(queue_, controller_, queueId_);
    });
    choices->addWidget(rssLabelled(s.rssQueueLabel(), queue_, step2_), 1, Qt::AlignTop);
    saveDir_ = new KitInput(this);
    saveDir_->setPlaceholderText(s.rssSaveDirHint());
    choices->addWidget(rssLabelled(s.rssSaveDirLabel(), saveDir_, step2_), 1, Qt::AlignTop);
    step2->addLayout(choices);
    autoDownload_ = new KitSwitch(this);
    autoDownload_->setChecked(true);
    step2->addWidget(
        switchRow(s.rssAutoDownloadLabel(), s.rssWizardSeedNote(), autoDownload_, step2_));
    form->addWidget(step2_);
    body()->addLayout(form);

    auto* cancel = addAction(KitButtonVariant::outline, s.cancel());
    cancel->setOnClicked([this] { close(); });
    primary_ = addAction(KitButtonVariant::primary, s.rssWizardValidate());
    // One button serves both steps. What it does is decided at click time, and sync() keeps its
    // text in step with that.
    primary_->setOnClicked([this] { isValidated() ? subscribe() : validate(); });

    timeout_ = Clock::instance().createTimer();
    timeout_->setSingleShot(true);
    timeout_->setCallback([this] { timedOut(); });

    connect(&rss_, &RssProvider::changed, this, &RssWizardDialog::onRssChanged);
    sync();
}

RssWizardDialog::~RssWizardDialog() = default;

// validate() clears both sources of error text, and then either an answer or the timeout sets one.
// An error in the result is preferred.
QString RssWizardDialog::errorText() const {
    if (result_ && !result_->error.isEmpty())
        return result_->error;
    return localError_;
}

void RssWizardDialog::validate() {
    const QString url = url_->text().trimmed();
    if (url.isEmpty() || validating_)
        return;
    // A fresh id for each validation, so a late answer to an earlier one is not taken.
    lastRequestMicros_ = std::max(epochMicrosNow(), lastRequestMicros_ + 1);
    requestId_ = QString::number(lastRequestMicros_);
    // All state is set before the request goes out, so an answer delivered during the validate()
    // call already finds the matching id and a running validation.
    validating_ = true;
    result_.reset();
    localError_.clear();
    timeout_->start(kValidateTimeoutMs);
    sync();
    rss_.validate(requestId_, url);
}

// The changed signal also reports other provider changes, so the sequence number tells whether a
// new validation result exists. The id then tells whether it is the one asked for here. An answer
// with another id is marked as seen and the wait goes on, with the timer still running.
void RssWizardDialog::onRssChanged() {
    if (!validating_ || rss_.validateSeq() == seenSeq_)
        return;
    seenSeq_ = rss_.validateSeq();
    const auto& result = rss_.lastValidateResult();
    if (!result || result->requestId != requestId_)
        return;
    validating_ = false;
    timeout_->stop();
    result_ = result;
    // Runs for failed results too, where it just clears the old card. It comes before sync(), so
    // the second step appears with its card in place.
    rebuildCard();
    sync();
    // The field was disabled during validation and a disabled widget cannot take focus, so this
    // has to follow sync(), which enables it again.
    url_->setFocus(Qt::OtherFocusReason);
}

// Ends the wait with a local error. An answer that arrives later is ignored, because validating_
// is false; if a new validation is running by then, its id does not match.
void RssWizardDialog::timedOut() {
    if (!validating_)
        return;
    validating_ = false;
    localError_ = LocaleScope::of(this).rssWizardTimedOut();
    sync();
    url_->setFocus(Qt::OtherFocusReason);
}

void RssWizardDialog::onUrlEdited() {
    // With no result and no error there is nothing to drop, so ordinary typing does not cause a
    // sync() on each key.
    if (!result_ && localError_.isEmpty())
        return;
    result_.reset();
    localError_.clear();
    sync();
}

// Creates the source and closes without waiting for an outcome. Because typing in the URL field
// drops the result, the URL read here is the one that was validated.
void RssWizardDialog::subscribe() {
    const QString url = url_->text().trimmed();
    if (url.isEmpty())
        return;
    bindings::RssSourceEntry source{};
    source.url = url;
    // The feed's own title becomes the name; it may be empty.
    source.name = result_ ? result_->title : QString();
    source.enabled = true;
    source.autoDownload = autoDownload_->isChecked();
    source.startPaused = false;
    source.queueId = queueId_;
    source.saveDir = saveDir_->text().trimmed();
    // The interval of 30 and the limit of 20 below are the same values the manager dialog falls
    // back to, and both can be changed there later.
    source.intervalMinutes = 30;
    source.sendReferer = true;
    source.notify = true;
    source.maxPerFetch = 20;
    rss_.create(source);
    close();
}

// Empties the card's place and fills it again only for a validated result. Without one it serves
// as the way to remove the card.
void RssWizardDialog::rebuildCard() {
    QWidget* host = cardHost_;
    QLayout* hostLayout = host->layout();
    clearLayout(hostLayout);
    // Reset together with the layout's content, so that card_ does not point at a removed card and
    // sync() does not clear it twice.
    card_ = nullptr;
    if (!isValidated())
        return;
    const S s = LocaleScope::of(this);
    auto* card = new TintBox(status_colors::green, "circleCheck", host);
    const QString title = result_->title.isEmpty() ? result_->url : result_->title;
    card->content()->addWidget(
        new OverflowTooltipText(title, {.pixelSize = 13.5, .weight = QFont::DemiBold}, 1, card));
    card->content()->addWidget(new KitLabel(s.rssWizardFeedSummary(result_->items.size()), 12,
                                            QFont::Normal, kit_colors::textMuted, card));
    // Shows at most three items as a sample; a feed with two gives two rows. The summary above
    // still counts all of them.
    for (const auto& item : result_->items.mid(0, 3)) {
        auto* row = new QHBoxLayout();
        row->setSpacing(8);
        row->addWidget(new OverflowTooltipText(item.title, {.pixelSize = 12.5}, 1, card), 1);
        if (item.size > 0)
            row->addWidget(new KitLabel(DownloadTask::formatBytes(item.size), 12, QFont::Normal,
                                        kit_colors::textMuted, card));
        card->content()->addLayout(row);
    }
    hostLayout->addWidget(card);
    card_ = card;
    showAddedChildren(host);
}

// Sets the whole visible state from the current fields, so callers change those first and then
// call this once.
void RssWizardDialog::sync() {
    const S s = LocaleScope::of(this);
    const bool validated = isValidated();
    setDescription(validated ? s.rssWizardStep2() : s.rssWizardStep1());
    url_->setEnabled(!validating_);
    busy_->setVisible(validating_);
    const QString error = errorText();
    errorLabel_->setText(error);
    errorBox_->setVisible(!error.isEmpty());
    step2_->setVisible(validated);
    // validate() and onUrlEdited() drop the result without touching the card, so a stale one is
    // removed here.
    if (!validated && card_)
        rebuildCard();
    primary_->setText(validated ? s.rssWizardSubscribe() : s.rssWizardValidate());
    primary_->setEnabled(!validating_);
    showAddedChildren(this);
    if (entry())
        entry()->relayout();
}

RssWizardDialog* showRssWizardDialog(QWidget* context, RssProvider& rss,
                                     DownloadController& controller) {
    auto* dialog = new RssWizardDialog(rss, controller, context);
    dialog->show(context, DialogOptions{.width = 520});
    KitInput* url = dialog->urlField();
    // Focus is set on the next turn of the event loop, after show() has returned. Passing the
    // field as context cancels the call if the field is destroyed before then.
    QTimer::singleShot(0, url, [url] { url->setFocus(Qt::PopupFocusReason); });
    return dialog;
}

}  // namespace velmora
