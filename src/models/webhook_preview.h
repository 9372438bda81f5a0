// The editor's request preview: what a request to the endpoint looks like, filled with fixed
// sample values. The engine builds the real requests; this mirrors the rules the client knows.
#pragma once

#include "bindings/messages.h"

#include <QSet>
#include <QString>

namespace velmora {

// Placeholders filled from the sample table; others and lone braces stay. Form mode writes each
// value as an x-www-form-urlencoded component, otherwise as the inside of a JSON string.
QString renderWebhookPreview(const QString& text, bool formMode);

struct WebhookPreviewInput {
    QString url;
    const bindings::WebhookPresetEntry* preset = nullptr;  // none when the engine offers none
    QSet<QString> events;
    bool signing = false;
    QString bodyTemplate;
};

QString webhookPreviewBody(const WebhookPreviewInput& input);
// Header lines, a rule, and the body.
QString buildWebhookPreview(const WebhookPreviewInput& input);

// Puts `value` over the selection [start, end) (a negative offset means the end of the text);
// returns the new text and sets `caret` just after the inserted value.
QString insertWebhookVariable(const QString& text, int start, int end, const QString& value,
                              int* caret);

}  // namespace velmora
