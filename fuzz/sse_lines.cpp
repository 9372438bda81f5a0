// The event-stream line reader over a byte stream cut into chunks where the first byte says.
// Every line it gives is bounded and holds no line break, and cutting the stream elsewhere
// gives the same lines.
#include "services/cloud/cloud_event_stream.h"

#include <QStringList>

#include <algorithm>
#include <cstdint>
#include <cstdlib>

namespace {

using namespace velmora;

QStringList read(QByteArrayView bytes, qsizetype chunk, SseLineReader::Status* status) {
    SseLineReader reader;
    QStringList lines;
    auto collect = [&](const QString& line) {
        if (line.contains(u'\n') || line.contains(u'\r') ||
            line.toUtf8().size() > SseLineReader::kMaxLineBytes)
            std::abort();
        lines.append(line);
        (void)parseSseLine(line);
    };
    for (qsizetype at = 0; at < bytes.size(); at += chunk)
        reader.feed(bytes.sliced(at, std::min(chunk, bytes.size() - at)), collect);
    *status = reader.finish(collect);
    return lines;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0)
        return 0;
    const qsizetype chunk = 1 + data[0] % 64;
    const QByteArrayView bytes(reinterpret_cast<const char*>(data + 1),
                               static_cast<qsizetype>(size - 1));
    SseLineReader::Status split = SseLineReader::Status::ok;
    SseLineReader::Status whole = SseLineReader::Status::ok;
    const QStringList a = read(bytes, chunk, &split);
    const QStringList b = read(bytes, bytes.size() + 1, &whole);
    if (a != b || split != whole)
        std::abort();
    return 0;
}
