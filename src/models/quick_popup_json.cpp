/*
 * Converts the popup's opening payload, its result and the relay messages to JSON text and back.
 * Writers build an ordered object key by key and dump it compactly. Readers parse the text, then
 * pull each member through small typed accessors that throw Rejected at the first unusable value;
 * guarded turns that into an empty optional, so a caller gets a whole structure or none. The form
 * fields have one writer and one reader, shared by the plain result and the preview request, and
 * these two must stay in step.
 */
#include "models/quick_popup_json.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

namespace velmora {

namespace {

// A value of the wrong JSON type, a missing required key or a number beyond 64 bits.
struct Rejected : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Missing and null look the same from here on, which is how the readers treat both as the default.
// On a value that is no object, find gives end, so the answer is also nullptr. The pointer leads
// into the given object and is valid only while that lives unchanged.
const PopupJson* field(const PopupJson& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end() || it->is_null())
        return nullptr;
    return &*it;
}

// The key becomes the exception's message, but guarded drops it, so callers learn that a text was
// rejected and not which key did it.
QString text(const PopupJson& object, const char* key) {
    const PopupJson* value = field(object, key);
    if (!value)
        return {};
    if (!value->is_string())
        throw Rejected(key);
    return QString::fromStdString(value->get_ref<const std::string&>());
}

// Only true and false pass: a number such as 1 or the string "true" rejects the text instead of
// being converted.
bool flag(const PopupJson& object, const char* key) {
    const PopupJson* value = field(object, key);
    if (!value)
        return false;
    if (!value->is_boolean())
        throw Rejected(key);
    return value->get<bool>();
}

// Any number, cut toward zero. Outside the signed 64-bit range the conversion has no meaning,
// so such a number rejects the text.
qint64 numberValue(const PopupJson& value, const char* key) {
    // The library counts unsigned numbers as integers too, so they are excluded here and get their
    // range check below. What remains is a signed value that already fits.
    if (value.is_number_integer() && !value.is_number_unsigned())
        return value.get<qint64>();
    // The parser stores integers without a minus sign as unsigned. 9223372036854775807 passes,
    // while 9223372036854775808 fits the unsigned type but not qint64 and is rejected.
    if (value.is_number_unsigned()) {
        const auto u = value.get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(std::numeric_limits<qint64>::max()))
            throw Rejected(key);
        return static_cast<qint64>(u);
    }
    // Takes numbers with a fraction or exponent, and integers too long for 64 bits, which the
    // parser delivers as doubles. 3.9 gives 3, -3.9 gives -3, and 1e19 is rejected. The bounds are
    // powers of two because a double holds those exactly; the largest qint64 would round up to
    // 2^63 and let that value through.
    if (value.is_number_float()) {
        const double d = std::trunc(value.get<double>());
        // 2^63 itself is out of range; -2^63 is the lowest value.
        if (!std::isfinite(d) || d >= 9223372036854775808.0 || d < -9223372036854775808.0)
            throw Rejected(key);
        return static_cast<qint64>(d);
    }
    throw Rejected(key);
}

qint64 integer(const PopupJson& object, const char* key) {
    const PopupJson* value = field(object, key);
    return value ? numberValue(*value, key) : 0;
}

// For values that have no usable default: a missing or null key rejects the text, where integer
// would answer 0.
qint64 requiredInteger(const PopupJson& object, const char* key) {
    const PopupJson* value = field(object, key);
    if (!value)
        throw Rejected(key);
    return numberValue(*value, key);
}

// The form and the group accept 0 (automatic) to 256 connections.
qint32 segmentCount(const PopupJson& object, const char* key) {
    // Numbers outside the range are moved to its nearest end instead of being rejected: -5 becomes
    // 0 and 300 becomes 256. Clamping as qint64 comes before the cast, so a huge number cannot
    // wrap into the range.
    return static_cast<qint32>(std::clamp<qint64>(integer(object, key), 0, 256));
}

// The static object lets object return a reference even when the key is missing. It is shared by
// all callers and lives until the program ends.
const PopupJson& emptyObject() {
    static const PopupJson empty = PopupJson::object();
    return empty;
}

// The result refers into parent or to the shared empty object, so parent must outlive its use.
// With required set, a missing or null key rejects the text; without it, the caller reads defaults
// from the empty object.
const PopupJson& object(const PopupJson& parent, const char* key, bool required = false) {
    const PopupJson* value = field(parent, key);
    if (!value) {
        if (required)
            throw Rejected(key);
        return emptyObject();
    }
    if (!value->is_object())
        throw Rejected(key);
    return *value;
}

// A missing or null list reads as empty, so callers can loop over the result without a check. The
// reference is bound to the life of parent, as in object.
const PopupJson& array(const PopupJson& parent, const char* key) {
    static const PopupJson empty = PopupJson::array();
    const PopupJson* value = field(parent, key);
    if (!value)
        return empty;
    if (!value->is_array())
        throw Rejected(key);
    return *value;
}

// A list element gets no default: null in a list rejects the whole text, while null as a member's
// value counts as missing.
const PopupJson& element(const PopupJson& value) {
    if (!value.is_object())
        throw Rejected("element");
    return value;
}

PopupJson parseObject(const QString& text) {
    // The last argument turns parse exceptions off. Malformed text then gives a discarded value,
    // which is no object, so the check below covers both bad syntax and a top level of another
    // type.
    PopupJson json = PopupJson::parse(text.toStdString(), nullptr, false);
    if (!json.is_object())
        throw Rejected("top level");
    return json;
}

// The indent of -1 puts everything on one line. With the replace handler, invalid UTF-8 in a
// string becomes a replacement character; the default handler would throw, and the writers do not
// run inside guarded.
QString dump(const PopupJson& json) {
    return QString::fromStdString(json.dump(-1, ' ', false, PopupJson::error_handler_t::replace));
}

std::string str(const QString& s) {
    return s.toStdString();
}

PopupJson headersToJson(const bindings::TextMap& headers) {
    PopupJson out = PopupJson::object();
    for (const auto& [name, value] : headers)
        out[str(name)] = str(value);
    return out;
}

// A header whose value is null is kept with an empty value, unlike a null member elsewhere, which
// counts as missing. A value of any other type than string rejects the text, not just that header.
bindings::TextMap headersFromJson(const PopupJson& parent, const char* key) {
    bindings::TextMap headers;
    for (const auto& [name, value] : object(parent, key).items()) {
        if (!value.is_null() && !value.is_string())
            throw Rejected(key);
        headers.insert(
            QString::fromStdString(name),
            value.is_null() ? QString() : QString::fromStdString(value.get<std::string>()));
    }
    return headers;
}

PopupJson queuesToJson(const QList<QuickQueueOption>& queues) {
    PopupJson out = PopupJson::array();
    // The library reads a braced list of pairs that each start with a string as an object, so each
    // queue becomes an object with three keys and not an array of arrays.
    for (const QuickQueueOption& q : queues)
        out.push_back(
            {{"id", str(q.id)}, {"name", str(q.name)}, {"defaultSegments", q.defaultSegments}});
    return out;
}

QList<QuickQueueOption> queuesFromJson(const PopupJson& parent) {
    QList<QuickQueueOption> queues;
    for (const PopupJson& value : array(parent, "queues")) {
        const PopupJson& q = element(value);
        queues.append({text(q, "id"), text(q, "name"), integer(q, "defaultSegments")});
    }
    return queues;
}

// Takes a pointer so that it serves both a member found by field and a value that stands alone;
// nullptr means no devices.
QList<QuickDeviceOption> devicesFrom(const PopupJson* value) {
    QList<QuickDeviceOption> devices;
    if (!value)
        return devices;
    if (!value->is_array())
        throw Rejected("devices");
    for (const PopupJson& item : *value) {
        const PopupJson& d = element(item);
        devices.append(
            {text(d, "deviceId"), text(d, "name"), text(d, "platform"), flag(d, "isOnline")});
    }
    return devices;
}

// Reads from the given object without looking at other keys, so it also works on the popup result,
// where requestId sits beside the form fields. An empty object gives a form with all defaults. A
// field added here needs its counterpart in putForm under the same key.
QuickDownloadFormResult formFrom(const PopupJson& o) {
    QuickDownloadFormResult r;
    r.urlText = text(o, "urlText");
    r.saveDir = text(o, "saveDir");
    r.rename = text(o, "rename");
    r.segments = segmentCount(o, "segments");
    r.proxyUrl = text(o, "proxyUrl");
    r.userAgent = text(o, "userAgent");
    r.queueId = text(o, "queueId");
    r.cookies = text(o, "cookies");
    r.checksum = text(o, "checksum");
    r.ignoreTlsErrors = flag(o, "ignoreTlsErrors");
    r.threadsUserModified = flag(o, "threadsUserModified");
    r.extraHeaders = headersFromJson(o, "extraHeaders");
    r.startLater = flag(o, "startLater");
    r.targetDeviceId = text(o, "targetDeviceId");
    r.httpUser = text(o, "httpUser");
    r.httpPassword = text(o, "httpPassword");
    r.saveSiteAuth = flag(o, "saveSiteAuth");
    return r;
}

// Adds to an object that may already hold keys, which lets the popup result put requestId first.
// The object keeps insertion order, so the order of these lines is the order of keys in the text.
// The segment count is written as it is; the range is applied on reading.
void putForm(PopupJson& out, const QuickDownloadFormResult& r) {
    out["urlText"] = str(r.urlText);
    out["saveDir"] = str(r.saveDir);
    out["rename"] = str(r.rename);
    out["segments"] = r.segments;
    out["proxyUrl"] = str(r.proxyUrl);
    out["userAgent"] = str(r.userAgent);
    out["queueId"] = str(r.queueId);
    out["cookies"] = str(r.cookies);
    out["checksum"] = str(r.checksum);
    out["ignoreTlsErrors"] = r.ignoreTlsErrors;
    out["threadsUserModified"] = r.threadsUserModified;
    out["extraHeaders"] = headersToJson(r.extraHeaders);
    out["startLater"] = r.startLater;
    out["targetDeviceId"] = str(r.targetDeviceId);
    out["httpUser"] = str(r.httpUser);
    out["httpPassword"] = str(r.httpPassword);
    out["saveSiteAuth"] = r.saveSiteAuth;
}

// The edge between throwing accessors and optional results: every reader that can reject runs its
// body in here. Rejected and the library's own exceptions give none; others, such as a failed
// allocation, pass through. The lambda's return type is wrapped as it is, so a lambda that returns
// an optional yields a nested one.
template <typename Fn>
auto guarded(Fn&& fn) -> std::optional<decltype(fn())> {
    try {
        return fn();
    } catch (const Rejected&) {
        return std::nullopt;
    } catch (const nlohmann::json::exception&) {
        return std::nullopt;
    }
}

PopupRelayMessage envelope(const QString& kind, qint64 requestId, qint64 seq, PopupJson data) {
    return PopupRelayMessage{kind, requestId, seq, std::move(data)};
}

}  // namespace

// The text has requestId and two objects: "req" for what was asked and "env" for the surroundings.
// The reader requires all three, so they are written even when their contents are empty.
QString QuickPopupPayload::toJsonString() const {
    PopupJson req = PopupJson::object();
    req["url"] = str(url);
    req["filename"] = str(fileName);
    req["fileSize"] = fileSize;
    req["mimeType"] = str(mimeType);
    req["saveDir"] = str(saveDir);
    req["cookies"] = str(cookies);
    PopupJson env = PopupJson::object();
    env["locale"] = str(locale);
    // The reader rejects a payload whose tokens are missing, null or of another type. Anything but
    // an object is therefore replaced by an empty one.
    env["tokens"] = tokens.is_object() ? tokens : PopupJson::object();
    env["defaultSegments"] = defaultSegments;
    env["lastDialogThreads"] = str(lastDialogThreads);
    env["defaultQueueId"] = str(defaultQueueId);
    env["queues"] = queuesToJson(queues);
    env["devices"] = deviceOptionsToJson(devices);
    env["localDevices"] = deviceOptionsToJson(localDevices);
    env["systemProxyDetected"] = systemProxyDetected;
    env["systemProxySummary"] = str(systemProxySummary);
    env["manualProxyUrl"] = str(manualProxyUrl);
    env["siteAuthCredentials"] = str(siteAuthCredentials);
    PopupJson out = PopupJson::object();
    out["requestId"] = requestId;
    out["req"] = std::move(req);
    out["env"] = std::move(env);
    return dump(out);
}

std::optional<QuickPopupPayload> QuickPopupPayload::fromJsonString(const QString& json) {
    return guarded([&] {
        // The parsed object must stay alive for the whole lambda, since req and env below are
        // references into it.
        const PopupJson o = parseObject(json);
        QuickPopupPayload p;
        p.requestId = requiredInteger(o, "requestId");
        const PopupJson& req = object(o, "req", true);
        const PopupJson& env = object(o, "env", true);
        p.url = text(req, "url");
        p.fileName = text(req, "filename");
        p.fileSize = integer(req, "fileSize");
        p.mimeType = text(req, "mimeType");
        p.saveDir = text(req, "saveDir");
        p.cookies = text(req, "cookies");
        // Without this check a missing locale would overwrite the default "en" with the empty
        // string that text returns. An empty string in the JSON is still taken over.
        if (field(env, "locale"))
            p.locale = text(env, "locale");
        // The one required member of env. The token contents are copied unchecked, whatever keys
        // they have.
        p.tokens = object(env, "tokens", true);
        p.defaultSegments = integer(env, "defaultSegments");
        p.lastDialogThreads = text(env, "lastDialogThreads");
        p.defaultQueueId = text(env, "defaultQueueId");
        p.queues = queuesFromJson(env);
        p.devices = devicesFrom(field(env, "devices"));
        p.localDevices = devicesFrom(field(env, "localDevices"));
        p.systemProxyDetected = flag(env, "systemProxyDetected");
        p.systemProxySummary = text(env, "systemProxySummary");
        p.manualProxyUrl = text(env, "manualProxyUrl");
        p.siteAuthCredentials = text(env, "siteAuthCredentials");
        return p;
    });
}

PopupJson deviceOptionsToJson(const QList<QuickDeviceOption>& devices) {
    PopupJson out = PopupJson::array();
    for (const QuickDeviceOption& d : devices) {
        PopupJson item = PopupJson::object();
        item["deviceId"] = str(d.deviceId);
        item["name"] = str(d.name);
        // An unknown platform is written as null, which text reads back as an empty string, so the
        // device compares equal after a round trip.
        item["platform"] = d.platform.isEmpty() ? PopupJson() : PopupJson(str(d.platform));
        item["isOnline"] = d.isOnline;
        out.push_back(std::move(item));
    }
    return out;
}

// Null gives an engaged, empty list; only a value of the wrong shape gives none. Callers can thus
// tell no devices from a rejected value.
std::optional<QList<QuickDeviceOption>> deviceOptionsFromJson(const PopupJson& value) {
    return guarded([&] { return devicesFrom(value.is_null() ? nullptr : &value); });
}

PopupJson quickFormResultToJson(const QuickDownloadFormResult& result) {
    PopupJson out = PopupJson::object();
    putForm(out, result);
    return out;
}

std::optional<QuickDownloadFormResult> quickFormResultFromJson(const PopupJson& object) {
    return guarded([&] {
        // Needed because field finds nothing in a value that is no object: without the check, a
        // number or an array would read as a form full of defaults.
        if (!object.is_object())
            throw Rejected("form");
        return formFrom(object);
    });
}

// The form fields lie on the top level beside requestId, whereas a preview request nests them
// under "form".
QString QuickPopupResult::toJsonString() const {
    PopupJson out = PopupJson::object();
    out["requestId"] = requestId;
    putForm(out, form);
    return dump(out);
}

std::optional<QuickPopupResult> QuickPopupResult::fromJsonString(const QString& json) {
    return guarded([&] {
        const PopupJson o = parseObject(json);
        QuickPopupResult r;
        // Required, because a result without its id would otherwise read as belonging to request
        // 0.
        r.requestId = requiredInteger(o, "requestId");
        r.form = formFrom(o);
        return r;
    });
}

QString PopupRelayMessage::toJsonString() const {
    PopupJson out = PopupJson::object();
    out["kind"] = str(kind);
    out["requestId"] = requestId;
    out["seq"] = seq;
    // Keeps the text readable by fromJsonString, which rejects data that is present, not null and
    // no object.
    out["data"] = data.is_object() ? data : PopupJson::object();
    return dump(out);
}

// Checks only the envelope. An unknown or missing kind, a missing id and missing data pass with
// their defaults; what lies inside data is checked later by the decoder for that kind.
std::optional<PopupRelayMessage> PopupRelayMessage::fromJsonString(const QString& json) {
    return guarded([&] {
        const PopupJson o = parseObject(json);
        PopupRelayMessage m;
        m.kind = text(o, "kind");
        m.requestId = integer(o, "requestId");
        m.seq = integer(o, "seq");
        m.data = object(o, "data");
        return m;
    });
}

PopupRelayMessage encodePreviewRequest(const QuickDownloadFormResult& form, qint64 requestId,
                                       qint64 seq) {
    PopupJson data = PopupJson::object();
    data["form"] = quickFormResultToJson(form);
    return envelope(relay_kind::kPreviewRequest, requestId, seq, std::move(data));
}

// Like the other decoders, this does not look at the message's kind, so the caller must choose by
// it first. A missing form reads as one with all defaults; a form that is no object is rejected.
std::optional<QuickDownloadFormResult> decodePreviewRequestForm(const PopupRelayMessage& message) {
    return guarded([&] { return formFrom(object(message.data, "form")); });
}

PopupRelayMessage encodePreviewCancel(qint64 requestId, qint64 seq) {
    return envelope(relay_kind::kPreviewCancel, requestId, seq, PopupJson::object());
}

PopupRelayMessage encodeManifestClosed(qint64 requestId, qint64 seq) {
    return envelope(relay_kind::kManifestClosed, requestId, seq, PopupJson::object());
}

// Nothing is checked or limited here: the segment count and item sizes are written as given, and
// decodeGroupSubmit brings the count into range.
PopupRelayMessage encodeGroupSubmit(qint64 requestId, qint64 seq,
                                    const ManifestGroupSubmission& s) {
    PopupJson data = PopupJson::object();
    data["sourceUrl"] = str(s.sourceUrl);
    data["groupName"] = str(s.groupName);
    data["saveDir"] = str(s.saveDir);
    data["queueId"] = str(s.queueId);
    data["segments"] = s.segments;
    data["cookies"] = str(s.cookies);
    data["userAgent"] = str(s.userAgent);
    data["proxyUrl"] = str(s.proxyUrl);
    data["extraHeaders"] = headersToJson(s.extraHeaders);
    data["ignoreTlsErrors"] = s.ignoreTlsErrors;
    data["startPaused"] = s.startPaused;
    PopupJson items = PopupJson::array();
    for (const bindings::GroupItemEntry& item : s.items) {
        items.push_back({{"resolverItem", str(item.resolverItem)},
                         {"fileName", str(item.fileName)},
                         {"relPath", str(item.relPath)},
                         {"size", item.size}});
    }
    // The list is moved in complete, so an empty selection still writes an empty array.
    data["items"] = std::move(items);
    return envelope(relay_kind::kGroupSubmit, requestId, seq, std::move(data));
}

std::optional<ManifestGroupSubmission> decodeGroupSubmit(const PopupRelayMessage& message) {
    return guarded([&] {
        const PopupJson& d = message.data;
        ManifestGroupSubmission s;
        s.sourceUrl = text(d, "sourceUrl");
        s.groupName = text(d, "groupName");
        s.saveDir = text(d, "saveDir");
        s.queueId = text(d, "queueId");
        s.segments = segmentCount(d, "segments");
        s.cookies = text(d, "cookies");
        s.userAgent = text(d, "userAgent");
        s.proxyUrl = text(d, "proxyUrl");
        s.extraHeaders = headersFromJson(d, "extraHeaders");
        s.ignoreTlsErrors = flag(d, "ignoreTlsErrors");
        s.startPaused = flag(d, "startPaused");
        // The items are all or nothing: one with a wrong type rejects the submission, so a group
        // never arrives with some files silently left out. Missing members of an item are filled
        // with defaults.
        for (const PopupJson& value : array(d, "items")) {
            const PopupJson& item = element(value);
            bindings::GroupItemEntry entry;
            entry.resolverItem = text(item, "resolverItem");
            entry.fileName = text(item, "fileName");
            entry.relPath = text(item, "relPath");
            entry.size = integer(item, "size");
            s.items.append(entry);
        }
        return s;
    });
}

// Nests three levels, manifest, items and variants, each built before it is moved into the one
// above. An item without variants gets an empty array.
PopupRelayMessage encodePreviewResult(const bindings::ResolvePreviewResult& manifest,
                                      qint64 requestId, qint64 seq) {
    PopupJson items = PopupJson::array();
    for (const bindings::ManifestItemDto& item : manifest.items) {
        PopupJson variants = PopupJson::array();
        for (const bindings::ManifestVariantDto& v : item.variants)
            variants.push_back({{"id", str(v.id)}, {"label", str(v.label)}, {"size", v.size}});
        items.push_back({{"id", str(item.id)},
                         {"name", str(item.name)},
                         {"path", str(item.path)},
                         {"size", item.size},
                         {"variants", std::move(variants)}});
    }
    PopupJson m = PopupJson::object();
    m["name"] = str(manifest.name);
    m["sourceUrl"] = str(manifest.sourceUrl);
    m["items"] = std::move(items);
    PopupJson data = PopupJson::object();
    data["manifest"] = std::move(m);
    return envelope(relay_kind::kPreviewResult, requestId, seq, std::move(data));
}

// Separates three outcomes: a manifest, a message that is well formed but has none, and one that
// cannot be read. The last gives readable as false.
PreviewResultManifest decodePreviewResultManifest(const PopupRelayMessage& message) {
    // The lambda returns an optional, so read has two layers: the outer one is empty when the text
    // was rejected, the inner one when there is no manifest.
    const auto read = guarded([&]() -> std::optional<bindings::ResolvePreviewResult> {
        const PopupJson* m = field(message.data, "manifest");
        if (!m)
            return std::nullopt;
        if (!m->is_object())
            throw Rejected("manifest");
        bindings::ResolvePreviewResult r;
        r.name = text(*m, "name");
        r.sourceUrl = text(*m, "sourceUrl");
        for (const PopupJson& value : array(*m, "items")) {
            const PopupJson& o = element(value);
            bindings::ManifestItemDto item;
            item.id = text(o, "id");
            item.name = text(o, "name");
            item.path = text(o, "path");
            item.size = integer(o, "size");
            for (const PopupJson& vv : array(o, "variants")) {
                const PopupJson& v = element(vv);
                item.variants.append({text(v, "id"), text(v, "label"), integer(v, "size")});
            }
            r.items.append(item);
        }
        return r;
    });
    // Tests the outer layer only. An inner none passes on to the last line and is returned as
    // readable without a manifest.
    if (!read)
        return {false, std::nullopt};
    return {true, *read};
}

}  // namespace velmora
