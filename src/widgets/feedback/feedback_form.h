// The state of the feedback dialog without widgets: the fields, the chosen type, whether the log
// goes along, and the submission's status.
#pragma once

#include "services/feedback_service.h"

#include <QObject>
#include <QString>

#include <functional>

namespace velmora {

class S;

enum class FeedbackStatus { idle, submitting, success, error };

class FeedbackForm : public QObject {
    Q_OBJECT

public:
    static constexpr int kTitleMaxLength = 200;
    static constexpr int kDescriptionMaxLength = 5000;
    static constexpr int kCloseDelayMs = 1500;

    using Submit =
        std::function<void(const FeedbackRequest&, std::function<void(const FeedbackResult&)>)>;
    using ReadLog = std::function<QString()>;

    // Defaults: FeedbackService.instance and today's masked log.
    explicit FeedbackForm(Submit submit = {}, ReadLog readLog = {}, QObject* parent = nullptr);

    FeedbackType type() const { return type_; }
    const QString& title() const { return title_; }
    const QString& description() const { return description_; }
    const QString& contact() const { return contact_; }
    bool attachLogs() const { return attachLogs_; }
    FeedbackStatus status() const { return status_; }
    bool rateLimited() const { return rateLimited_; }

    void setType(FeedbackType type);
    // Cut to their limits.
    void setTitle(const QString& title);
    void setDescription(const QString& description);
    void setContact(const QString& contact);
    void setAttachLogs(bool attach);

    bool canSubmit() const;
    void submit();
    // The dialog went away: a submission in flight completes and its result is dropped.
    void markClosed();
    bool isClosed() const { return closed_; }

    // The footer's error line.
    QString errorText(const S& s) const;

signals:
    void changed();
    // 1.5 s after a success, while the dialog is still open.
    void closeRequested();

private:
    void setField(QString& field, const QString& value);

    Submit submit_;
    ReadLog readLog_;
    FeedbackType type_ = FeedbackType::feature;
    QString title_;
    QString description_;
    QString contact_;
    bool attachLogs_ = true;
    FeedbackStatus status_ = FeedbackStatus::idle;
    bool rateLimited_ = false;
    bool closed_ = false;
};

}  // namespace velmora
