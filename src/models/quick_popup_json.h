// The JSON texts that cross between the main instance and the quick popup instance: the payload
// of one opening, the popup's plain result and the relay envelope with its contents. Writers put
// the keys in a fixed order; readers take a missing key or null as its default, reject the whole
// text on a value of another JSON type, and cut numbers toward zero.
#pragma once

#include "bindings/messages.h"
#include "models/manifest_model.h"
#include "models/quick_download_form.h"

#include <QList>
#include <QString>

#include <nlohmann/json.hpp>

#include <optional>

namespace velmora {

using PopupJson = nlohmann::ordered_json;

struct QuickPopupPayload {
    qint64 requestId = 0;
    // The request.
    QString url;
    QString fileName;
    qint64 fileSize = 0;
    QString mimeType;
    QString saveDir;
    QString cookies;
    // The main instance's environment.
    QString locale = QStringLiteral("en");
    // The theme file form of the active token set.
    PopupJson tokens = PopupJson::object();
    qint64 defaultSegments = 0;
    QString lastDialogThreads;
    QString defaultQueueId;
    QList<QuickQueueOption> queues;
    QList<QuickDeviceOption> devices;
    QList<QuickDeviceOption> localDevices;
    bool systemProxyDetected = false;
    QString systemProxySummary;
    QString manualProxyUrl;
    // The site credential store text, holding only the sites of the request's links.
    QString siteAuthCredentials;

    QString toJsonString() const;
    static std::optional<QuickPopupPayload> fromJsonString(const QString& text);
    bool operator==(const QuickPopupPayload&) const = default;
};

struct QuickPopupResult {
    qint64 requestId = 0;
    QuickDownloadFormResult form;

    QString toJsonString() const;
    static std::optional<QuickPopupResult> fromJsonString(const QString& text);
    bool operator==(const QuickPopupResult&) const = default;
};

namespace relay_kind {
inline const QString kPreviewRequest = QStringLiteral("previewRequest");
inline const QString kPreviewCancel = QStringLiteral("previewCancel");
inline const QString kManifestClosed = QStringLiteral("manifestClosed");
inline const QString kGroupSubmit = QStringLiteral("groupSubmit");
inline const QString kPreviewResult = QStringLiteral("previewResult");
}  // namespace relay_kind

struct PopupRelayMessage {
    QString kind;
    qint64 requestId = 0;
    qint64 seq = 0;
    PopupJson data = PopupJson::object();

    QString toJsonString() const;
    static std::optional<PopupRelayMessage> fromJsonString(const QString& text);
    bool operator==(const PopupRelayMessage&) const = default;
};

// The nested forms. The form result leaves the audio URL out; the selection leaves the referrer
// out. Readers answer none for a text they reject.
PopupJson deviceOptionsToJson(const QList<QuickDeviceOption>& devices);
std::optional<QList<QuickDeviceOption>> deviceOptionsFromJson(const PopupJson& value);
PopupJson quickFormResultToJson(const QuickDownloadFormResult& result);
std::optional<QuickDownloadFormResult> quickFormResultFromJson(const PopupJson& object);

PopupRelayMessage encodePreviewRequest(const QuickDownloadFormResult& form, qint64 requestId,
                                       qint64 seq);
std::optional<QuickDownloadFormResult> decodePreviewRequestForm(const PopupRelayMessage& message);
PopupRelayMessage encodePreviewCancel(qint64 requestId, qint64 seq);
PopupRelayMessage encodeManifestClosed(qint64 requestId, qint64 seq);
PopupRelayMessage encodeGroupSubmit(qint64 requestId, qint64 seq,
                                    const ManifestGroupSubmission& selection);
std::optional<ManifestGroupSubmission> decodeGroupSubmit(const PopupRelayMessage& message);
PopupRelayMessage encodePreviewResult(const bindings::ResolvePreviewResult& manifest,
                                      qint64 requestId, qint64 seq);

// What a previewResult envelope carries: a manifest (with empty request id and error), none
// when it holds no manifest object, or a rejected text.
struct PreviewResultManifest {
    bool readable = true;
    std::optional<bindings::ResolvePreviewResult> manifest;
};
PreviewResultManifest decodePreviewResultManifest(const PopupRelayMessage& message);

}  // namespace velmora
