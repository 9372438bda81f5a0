#include "services/link/external_download_service.h"

#include "bindings/bridge.h"
#include "models/settings_provider.h"
#include "services/log.h"

#include <QCoreApplication>

#include <optional>

namespace velmora {

namespace {

const QString kTag = QStringLiteral("ExtDownSvc");

struct Intake {
    QPointer<SettingsProvider> settings;
};

std::optional<Intake>& intake() {
    static std::optional<Intake> value;
    return value;
}

ExternalDownloadService::RequestHandler& requestHandler() {
    static ExternalDownloadService::RequestHandler handler;
    return handler;
}

const SettingsProvider* settingsInEffect() {
    if (const SettingsProvider* global = SettingsProvider::globalInstance())
        return global;
    return intake() ? intake()->settings.data() : nullptr;
}

}  // namespace

void ExternalDownloadService::init(SettingsProvider* settings) {
    logInfo(kTag, QStringLiteral("init"));
    if (intake())
        logInfo(kTag, QStringLiteral("_teardown"));
    intake() = Intake{settings};
}

void ExternalDownloadService::shutdown() {
    logInfo(kTag, QStringLiteral("shutdown"));
    if (intake())
        logInfo(kTag, QStringLiteral("_teardown"));
    intake().reset();
}

bool ExternalDownloadService::isInitialized() {
    return intake().has_value();
}

void ExternalDownloadService::setRequestHandler(RequestHandler handler) {
    requestHandler() = std::move(handler);
}

void ExternalDownloadService::handleLocalRequest(const QString& filename, const QString& url) {
    if (!intake()) {
        logError(kTag, QStringLiteral("handleLocalRequest before init, dropping: ") + url);
        return;
    }
    bindings::ExternalDownloadRequest request;
    request.url = url;
    request.filename = filename;
    request.fileSize = 0;
    // Returns at once; the request is handled on a later turn, once every listener of the event
    // that brought the link (the configuration, say) has seen it.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [request] {
            if (requestHandler())
                requestHandler()(request);
            else
                handleRequest(request);
        },
        Qt::QueuedConnection);
}

void ExternalDownloadService::handleRequest(const bindings::ExternalDownloadRequest& request) {
    logInfo(kTag, QStringLiteral("received request: url=") + request.url +
                      QStringLiteral(", filename=") + request.filename + QStringLiteral(", size=") +
                      QString::number(request.fileSize));
    const SettingsProvider* settings = settingsInEffect();
    if (!settings) {
        logError(kTag, QStringLiteral("no settings, dropping request: ") + request.url);
        return;
    }
    // Empty: the engine puts the task in the queue's or its own default folder.
    const QString saveDir = settings->effectiveDefaultSaveDir().trimmed();
    bindings::ConfirmExternalDownload message;
    message.url = request.url;
    message.saveDir = saveDir;
    message.fileName = request.filename;
    message.segments = static_cast<qint32>(settings->defaultSegments());
    message.cookies = request.cookies;
    message.referrer = request.referrer;
    message.fileSize = request.fileSize;
    message.queueId = settings->defaultQueueId();
    message.skipSelection = settings->silentSkipSelection();
    try {
        bindings::sendToEngine(message);
    } catch (const std::exception& e) {
        logError(kTag, QStringLiteral("failed to create task"), QString::fromUtf8(e.what()));
    }
}

}  // namespace velmora
