// The quick popup's readers: the payload, the popup result, the relay envelope and the contents
// inside an envelope. Whatever a reader accepts must read back equal after being written.
#include "models/quick_popup_json.h"

#include <cstdint>
#include <cstdlib>

namespace {

using namespace velmora;

// Aborting is how a failed property reaches the fuzzer, which reports the input as a crash.
void check(bool ok) {
    if (!ok)
        std::abort();
}

// Every decoder is tried on the same accepted message, whatever its kind; one that refuses it is
// simply skipped, while one that accepts must survive its own encoder.
void nested(const PopupRelayMessage& m) {
    // The optionals are compared whole, so a second read that fails yields an empty one, differs
    // from `form` and aborts.
    if (const auto form = decodePreviewRequestForm(m))
        check(decodePreviewRequestForm(encodePreviewRequest(*form, 1, 2)) == form);
    if (const auto group = decodeGroupSubmit(m)) {
        // Groups are compared as text: both encodings get the same 1 and 2, so only a change in
        // the group itself can make the strings differ.
        const QString text = encodeGroupSubmit(1, 2, *group).toJsonString();
        const auto again = PopupRelayMessage::fromJsonString(text);
        check(again.has_value());
        const auto back = decodeGroupSubmit(*again);
        check(back && encodeGroupSubmit(1, 2, *back).toJsonString() == text);
    }
    const PreviewResultManifest read = decodePreviewResultManifest(m);
    if (read.manifest) {
        const auto again = PopupRelayMessage::fromJsonString(
            encodePreviewResult(*read.manifest, 1, 2).toJsonString());
        check(again.has_value());
        const PreviewResultManifest back = decodePreviewResultManifest(*again);
        check(back.readable && back.manifest == read.manifest);
    }
    if (const auto it = m.data.find("devices"); it != m.data.end()) {
        if (const auto devices = deviceOptionsFromJson(*it))
            check(deviceOptionsFromJson(deviceOptionsToJson(*devices)) == devices);
    }
    if (const auto form = quickFormResultFromJson(m.data))
        check(quickFormResultFromJson(quickFormResultToJson(*form)) == form);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Invalid UTF-8 becomes replacement characters here, so the round trips start from the decoded
    // text and not from the raw bytes.
    const QString text =
        QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    // The three readers are independent: one text may pass several, and each is checked.
    if (const auto payload = QuickPopupPayload::fromJsonString(text))
        check(QuickPopupPayload::fromJsonString(payload->toJsonString()) == payload);
    if (const auto result = QuickPopupResult::fromJsonString(text))
        check(QuickPopupResult::fromJsonString(result->toJsonString()) == result);
    if (const auto relay = PopupRelayMessage::fromJsonString(text)) {
        check(PopupRelayMessage::fromJsonString(relay->toJsonString()) == relay);
        nested(*relay);
    }
    return 0;
}
