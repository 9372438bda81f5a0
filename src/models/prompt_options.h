// The engine's stream quality and resolver variant questions without pixels: the order and
// labels the dialogs show and the answers given without a window.
#pragma once

#include "base/log.h"
#include "bindings/bridge.h"
#include "bindings/messages.h"

#include <QList>
#include <QString>

#include <optional>

namespace velmora {

// "5.2 Mbps", "800 Kbps", "0 bps".
QString formatHlsBandwidth(qint64 bitsPerSecond);
// "1080p (1920x1080)", "640x352"; empty when a side is 0.
QString formatHlsResolution(qint64 width, qint64 height);
// Positions of the options, highest bandwidth first; equal bandwidths keep the engine's order.
QList<int> hlsQualityOrder(const QList<bindings::HlsQualityOption>& options);
// Position of the option answered without a dialog: the first with the strictly highest
// bandwidth above 0, else the first; none for no options.
std::optional<int> hlsAutoChoice(const QList<bindings::HlsQualityOption>& options);

// "mp4 · 1920x1080 · 4.5 Mbps · 700 MB": the non-empty parts of a variant's detail line.
QString variantDetailLine(const bindings::ResolveVariantOption& option);
// Position of the first option carrying `defaultIndex`; none when no option does.
std::optional<int> variantDefaultPosition(const QList<bindings::ResolveVariantOption>& options,
                                          qint64 defaultIndex);

// Sends the answer to one of the engine's questions. Answers also go from destructors (a dialog
// that goes with its window), so a failed send is logged under `tag`, never thrown.
template <class Message>
void sendPromptAnswer(const Message& message, const QString& tag) {
    try {
        bindings::sendToEngine(message);
    } catch (const std::exception& e) {
        logError(tag, QStringLiteral("answer not sent"), QString::fromUtf8(e.what()));
    }
}

}  // namespace velmora
