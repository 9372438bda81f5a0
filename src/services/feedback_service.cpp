/*
 * Turns a feedback request into a JSON POST and the reply into a FeedbackResult. submit() builds
 * the address and the body, hands both to the HTTP exchange, and lets resultOf() translate
 * whatever comes back, so timeouts, transport errors, refusals and malformed replies reach the
 * caller in the same form. The helpers that make the body, the system text and the result are
 * static and use no service state. The network client is the one lasting resource; it is made by
 * the first submission that has an address and dropped when the application is about to quit.
 */
#include "services/feedback_service.h"

#include "base/app_version.h"
#include "base/log.h"
#include "base/maker_endpoints.h"
#include "base/platform_info.h"

#include <QCoreApplication>
#include <QNetworkAccessManager>
#include <QStringDecoder>

#include <nlohmann/json.hpp>

namespace velmora {

namespace {

const QString kTag = QStringLiteral("Feedback");

// Holds the one shared service. After a reset the pointer is empty and the next instance() builds
// a new service, so references taken earlier must not be used any more.
std::unique_ptr<FeedbackService>& storage() {
    static std::unique_ptr<FeedbackService> service;
    return service;
}

FeedbackResult failure(const QString& message) {
    return {false, message, std::nullopt};
}

// Strict UTF-8 JSON; throws on a malformed body.
nlohmann::ordered_json decodeJson(const QByteArray& body) {
    // Stateless makes a character cut off at the end of the body count as an error instead of
    // waiting for more bytes. Storing the result in a QString runs the decoding, so hasError() has
    // to come after it.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder.decode(body);
    if (decoder.hasError())
        throw std::runtime_error("the reply is not valid UTF-8");
    return nlohmann::ordered_json::parse(text.toStdString());
}

}  // namespace

FeedbackService& FeedbackService::instance() {
    auto& s = storage();
    if (!s)
        s = std::make_unique<FeedbackService>();
    return *s;
}

void FeedbackService::resetForTests() {
    storage().reset();
}

FeedbackService::FeedbackService(FeedbackDeps deps, QObject* parent)
    : QObject(parent), deps_(std::move(deps)) {
    // The default asks for the current endpoints on each submission, so a later change of the
    // address is picked up.
    if (!deps_.productSite)
        deps_.productSite = [] { return MakerEndpoints::current().productSite; };
    // Network objects must go before the application object does.
    if (QCoreApplication* app = QCoreApplication::instance())
        connect(app, &QCoreApplication::aboutToQuit, this, [this] { manager_.reset(); });
}

FeedbackService::~FeedbackService() = default;

QString FeedbackService::makeSystemInfo(const QString& osName, const QString& osVersion,
                                        const QString& architecture, const QString& locale) {
    QString version = osVersion.trimmed();
    const QString name = osName.toLower();
    // The name is put in front only when the version does not already contain it, in any letter
    // case: "macOS" with "Version 14.2" gives "macos Version 14.2", while "Windows" with "Windows
    // 11" stays as it is.
    if (!version.toLower().contains(name))
        version = name + QLatin1Char(' ') + version;
    return version + QStringLiteral(" (") + architecture + QStringLiteral("), locale ") + locale;
}

QString FeedbackService::systemInfo() {
    static const QString info = makeSystemInfo(platformOsName(), platformOsVersion(),
                                               platformArchitecture(), platformLocaleName());
    return info;
}

QByteArray FeedbackService::requestBody(const FeedbackRequest& request,
                                        const QString& environment) {
    // An ordered_json keeps the members in the order of insertion; a plain json object would sort
    // them by name.
    nlohmann::ordered_json body = {
        {"type", enumName(request.type).toStdString()},
        {"title", request.title.trimmed().toStdString()},
        {"description", request.description.trimmed().toStdString()},
        {"source", "app"},
        {"appVersion", appVersion().toStdString()},
        {"environment", environment.toStdString()},
    };
    const QString contact = request.contact.trimmed();
    if (!contact.isEmpty())
        body["contact"] = contact.toStdString();
    // Logs that are present but hold only white space are left out like absent ones.
    if (request.logs) {
        const QString logs = request.logs->trimmed();
        if (!logs.isEmpty())
            body["logs"] = logs.toStdString();
    }
    return QByteArray::fromStdString(body.dump());
}

FeedbackResult FeedbackService::resultOf(const HttpResponse& response) {
    // Tested before the error text, so a timeout is reported by its fixed word whatever text comes
    // with it.
    if (response.timedOut) {
        logError(kTag, QStringLiteral("Submit timeout"));
        return failure(QStringLiteral("timeout"));
    }
    if (!response.error.isEmpty()) {
        logError(kTag, QStringLiteral("Submit error: ") + response.error);
        return failure(response.error);
    }
    try {
        // Only 201 is a success; a 200 goes on to the failure text below. A 201 whose body cannot
        // be read throws and is reported as a failure by the outer catch.
        if (response.status == 201) {
            const auto json = decodeJson(response.body);
            if (!json.is_object())
                throw std::runtime_error("the reply is not an object");
            FeedbackResult result{true, std::nullopt, std::nullopt};
            // A missing or null member leaves the field empty, while a value of the wrong type
            // throws.
            if (auto it = json.find("issueNumber"); it != json.end() && !it->is_null()) {
                if (!it->is_number_integer())
                    throw std::runtime_error("\"issueNumber\" is not an integer");
                result.issueNumber = it->get<qint64>();
            }
            if (auto it = json.find("message"); it != json.end() && !it->is_null()) {
                if (!it->is_string())
                    throw std::runtime_error("\"message\" is not a text");
                result.message = QString::fromStdString(it->get<std::string>());
            }
            logInfo(kTag, QStringLiteral("Feedback submitted, issue #") +
                              (result.issueNumber ? QString::number(*result.issueNumber)
                                                  : QStringLiteral("null")));
            return result;
        }
        if (response.status == 429) {
            logInfo(kTag, QStringLiteral("Rate limited"));
            return failure(QStringLiteral("rate_limited"));
        }
        // The status is the fallback, replaced only by a text member "error". A 500 with such a
        // member gives that text; a 502 with an HTML page gives "HTTP 502". The inner try keeps a
        // parse error from reaching the outer catch and hiding the status.
        QString text = QStringLiteral("HTTP ") + QString::number(response.status);
        try {
            const auto json = decodeJson(response.body);
            if (json.is_object()) {
                if (auto it = json.find("error"); it != json.end() && it->is_string())
                    text = QString::fromStdString(it->get<std::string>());
            }
        } catch (const std::exception&) {
            // Not JSON (an HTML error page): the status tells.
        }
        logError(kTag, QStringLiteral("Submit failed: ") + text);
        return failure(text);
    } catch (const std::exception& e) {
        const QString error = QString::fromUtf8(e.what());
        logError(kTag, QStringLiteral("Submit error: ") + error);
        return failure(error);
    }
}

void FeedbackService::submit(const FeedbackRequest& request,
                             std::function<void(const FeedbackResult&)> done) {
    const QUrl url = makerUrl(deps_.productSite(), QStringLiteral("/api/feedback"));
    // The failure is queued, so `done` does not run inside submit() and the caller can finish its
    // own set-up first. With this object as the context, the queued call is dropped if the service
    // is destroyed.
    if (url.isEmpty()) {
        // No product web site configured: fail quietly, without a request.
        QMetaObject::invokeMethod(
            this, [done] { done(failure(QStringLiteral("no feedback endpoint"))); },
            Qt::QueuedConnection);
        return;
    }
    if (!manager_)
        manager_ = std::make_unique<QNetworkAccessManager>();
    QNetworkRequest req(url);
    req.setHeader(QNetworkRequest::ContentTypeHeader,
                  QStringLiteral("application/json; charset=utf-8"));
    req.setRawHeader("Accept", "application/json");
    // The system text goes in as the body's "environment". The answer's callback uses only the
    // static resultOf() and `done`, no member of the service.
    httpExchange(
        *manager_, req, "POST", requestBody(request, systemInfo()),
        {kSendTimeoutMs, kHeadTimeoutMs}, this,
        [done = std::move(done)](const HttpResponse& response) { done(resultOf(response)); });
}

}  // namespace velmora
