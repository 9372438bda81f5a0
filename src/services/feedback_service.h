// Sends the user's feedback (a bug report, a feature request or another remark, with an
// optional contact and log text) to the product web site. Without a product web site configured
// a submission fails at once, without a request.
#pragma once

#include "base/http_call.h"
#include "models/enum_names.h"

#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class QNetworkAccessManager;

namespace velmora {

enum class FeedbackType { bug, feature, other };

template <>
struct EnumInfo<FeedbackType> {
    static constexpr const char* typeName = "FeedbackType";
    static constexpr std::array<const char*, 3> names = {"bug", "feature", "other"};
};

struct FeedbackResult {
    bool success = false;
    // On success the site's "message"; on failure "rate_limited", "timeout", the site's "error",
    // "HTTP " and the status, or the error's text.
    std::optional<QString> message;
    std::optional<qint64> issueNumber;
    bool operator==(const FeedbackResult&) const = default;
};

struct FeedbackRequest {
    FeedbackType type = FeedbackType::feature;
    QString title;
    QString description;
    QString contact;
    std::optional<QString> logs;
};

struct FeedbackDeps {
    // Base URL of the product web site; default MakerEndpoints.
    std::function<QString()> productSite;
};

class FeedbackService : public QObject {
    Q_OBJECT

public:
    static constexpr int kSendTimeoutMs = 15000;
    static constexpr int kHeadTimeoutMs = 15000;

    static FeedbackService& instance();
    static void resetForTests();

    explicit FeedbackService(FeedbackDeps deps = {}, QObject* parent = nullptr);
    ~FeedbackService() override;

    // Sends one feedback; `done` always runs once with the outcome (never when this service is
    // destroyed first).
    void submit(const FeedbackRequest& request, std::function<void(const FeedbackResult&)> done);

    // "macos Version 14.2 (x64), locale en_US": made once per process.
    static QString systemInfo();
    static QString makeSystemInfo(const QString& osName, const QString& osVersion,
                                  const QString& architecture, const QString& locale);
    // The JSON body, members in their fixed order; empty contact and logs are left out.
    static QByteArray requestBody(const FeedbackRequest& request, const QString& environment);
    // The outcome of a finished exchange, with its log line.
    static FeedbackResult resultOf(const HttpResponse& response);

private:
    FeedbackDeps deps_;
    // One client for all submissions, made on first use.
    std::unique_ptr<QNetworkAccessManager> manager_;
};

}  // namespace velmora
