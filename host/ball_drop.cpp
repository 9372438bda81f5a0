/*
 * Turns the mime data of a drag into the payload sent to the client. ballAcceptsDrag only asks
 * which formats are offered, while ballDropPayload reads the data through readPayload and measures
 * it. A drag that was accepted while hovering can therefore still be refused at the drop.
 */
#include "ball_drop.h"

#include <QLoggingCategory>
#include <QMimeData>
#include <QUrl>

namespace velmora::host {

namespace {

Q_LOGGING_CATEGORY(lcBallDrop, "velmora.floatball")

std::optional<BallDropPayload> readPayload(const QMimeData& mime) {
    const QList<QUrl> urls = mime.hasUrls() ? mime.urls() : QList<QUrl>{};
    QStringList files;
    for (const QUrl& url : urls) {
        if (url.isLocalFile())
            files << url.toLocalFile();
    }
    // One local file is enough to decide the kind: web links in the same drop are then left out.
    if (!files.isEmpty())
        return BallDropPayload{QStringLiteral("files"), files};
    QStringList links;
    for (const QUrl& url : urls) {
        if (url.isValid() && !url.isEmpty())
            links << url.toString(QUrl::FullyEncoded);
    }
    if (!links.isEmpty())
        return BallDropPayload{QStringLiteral("text"), links};
    if (mime.hasText() && !mime.text().isEmpty())
        return BallDropPayload{QStringLiteral("text"), {mime.text()}};
    return std::nullopt;
}

}  // namespace

bool ballAcceptsDrag(const QMimeData& mime) {
    return mime.hasUrls() || mime.hasText();
}

std::optional<BallDropPayload> ballDropPayload(const QMimeData& mime) {
    auto payload = readPayload(mime);
    if (!payload)
        return std::nullopt;
    qsizetype bytes = 0;
    // Counted in UTF-8, not characters: 2000 euro signs make 6000 bytes and are refused, while
    // exactly 4096 bytes pass.
    for (const QString& value : payload->values)
        bytes += value.toUtf8().size();
    if (bytes > kBallDropByteLimit) {
        qCInfo(lcBallDrop) << "drop refused:" << bytes << "bytes exceed" << kBallDropByteLimit;
        return std::nullopt;
    }
    return payload;
}

}  // namespace velmora::host
