#pragma once

#include <QString>
#include <QStringList>

#include <optional>

class QMimeData;

namespace velmora::host {

// The most a drop may carry to the client, in UTF-8 bytes over all values.
inline constexpr qsizetype kBallDropByteLimit = 4096;

struct BallDropPayload {
    QString kind;  // "files" or "text"
    QStringList values;

    bool operator==(const BallDropPayload&) const = default;
};

// Whether a drag offers anything the ball takes: file URLs, URLs or text.
bool ballAcceptsDrag(const QMimeData& mime);

// Local files first, then other links, then plain text. None when nothing usable is offered or
// when it exceeds the byte limit, so the source sees the refusal instead of a silent loss.
std::optional<BallDropPayload> ballDropPayload(const QMimeData& mime);

}  // namespace velmora::host
