/*
 * Holds the feedback fields and carries one submission at a time through submitting to success or
 * error. Setters emit changed() only on a real difference, submit() as its status moves, and
 * listeners read the new state through the getters. The functions that send and read the log can
 * be passed in. Once markClosed() has run, a result is dropped.
 */
#include "widgets/feedback/feedback_form.h"

#include "base/clock.h"
#include "base/log.h"
#include "i18n/s.h"

#include <QPointer>

namespace velmora {

FeedbackForm::FeedbackForm(Submit submit, ReadLog readLog, QObject* parent)
    : QObject(parent), submit_(std::move(submit)), readLog_(std::move(readLog)) {
    if (!submit_) {
        submit_ = [](const FeedbackRequest& request,
                     std::function<void(const FeedbackResult&)> done) {
            FeedbackService::instance().submit(request, std::move(done));
        };
    }
    if (!readLog_)
        readLog_ = [] { return LogService::instance().readTodayLog(); };
}

// The equality check stops a loop: a listener that writes the text back into its field triggers
// the setter again with the same value.
void FeedbackForm::setField(QString& field, const QString& value) {
    if (field == value)
        return;
    field = value;
    emit changed();
}

void FeedbackForm::setType(FeedbackType type) {
    if (type_ == type)
        return;
    type_ = type;
    emit changed();
}

void FeedbackForm::setTitle(const QString& title) {
    setField(title_, title.left(kTitleMaxLength));
}

void FeedbackForm::setDescription(const QString& description) {
    setField(description_, description.left(kDescriptionMaxLength));
}

void FeedbackForm::setContact(const QString& contact) {
    setField(contact_, contact);
}

void FeedbackForm::setAttachLogs(bool attach) {
    if (attachLogs_ == attach)
        return;
    attachLogs_ = attach;
    emit changed();
}

bool FeedbackForm::canSubmit() const {
    return !title_.trimmed().isEmpty() && !description_.trimmed().isEmpty() &&
           status_ != FeedbackStatus::submitting;
}

void FeedbackForm::submit() {
    if (!canSubmit())
        return;
    // Set before changed() goes out and the log is read, so a second submit() from a listener
    // stops at canSubmit().
    status_ = FeedbackStatus::submitting;
    rateLimited_ = false;
    emit changed();
    std::optional<QString> logs;
    if (attachLogs_)
        logs = readLog_();
    // A changed() listener may have closed the form by now; then nothing is sent.
    if (closed_)
        return;
    const FeedbackRequest request{type_, title_.trimmed(), description_.trimmed(),
                                  contact_.trimmed(), logs};
    // The reply may come after the form is deleted, so the callback holds a guarded pointer that
    // turns null.
    QPointer<FeedbackForm> self(this);
    submit_(request, [self](const FeedbackResult& result) {
        if (!self || self->closed_)
            return;
        if (result.success) {
            self->status_ = FeedbackStatus::success;
            emit self->changed();
            Clock::instance().singleShot(kCloseDelayMs, self, [self] {
                if (self && !self->closed_)
                    emit self->closeRequested();
            });
            return;
        }
        self->status_ = FeedbackStatus::error;
        // Set before changed(), since a listener then asks errorText() for the matching line.
        self->rateLimited_ = result.message == QStringLiteral("rate_limited");
        emit self->changed();
    });
}

void FeedbackForm::markClosed() {
    closed_ = true;
}

QString FeedbackForm::errorText(const S& s) const {
    return rateLimited_ ? s.feedbackRateLimited() : s.feedbackError();
}

}  // namespace velmora
