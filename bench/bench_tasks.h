// What the task benchmarks share: an engine that swallows every send, and a mixed task list.
#pragma once

#include "bindings/bridge.h"
#include "bindings/messages.h"

#include <QDateTime>

namespace velmora::bench {

class NullEngine final : public bindings::EngineLibrary {
public:
    void preparePort(VelmPostFn, int64_t) override {}
    void start() override {}
    void send(const std::string&, QByteArrayView, QByteArrayView) override {}
};

// Statuses, 3 hosts on each of 60 sites, 60 days of creation times, 5 queues, and one task in
// fifty belonging to a group of ten. With `downloading` set, only that many tasks download and
// the others that would have are paused.
inline QList<bindings::TaskInfo> makeTaskInfos(int count, int downloading = -1) {
    static const char* const kExtensions[] = {"mkv", "mp4", "mp3", "pdf", "zip",
                                              "iso", "jpg", "exe", "txt"};
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    QList<bindings::TaskInfo> infos;
    infos.reserve(count);
    for (int i = 0; i < count; ++i) {
        bindings::TaskInfo t;
        t.id = QStringLiteral("task-%1").arg(i);
        t.url = QStringLiteral("https://cdn%1.site%2.example.com/files/%3")
                    .arg(i % 3)
                    .arg(i % 60)
                    .arg(i);
        t.fileName = QStringLiteral("file-%1.%2").arg(i).arg(kExtensions[i % 9]);
        t.saveDir = QStringLiteral("/downloads");
        t.status = (i % 7 == 0) ? 1 : (i % 7 == 1 ? 0 : (i % 7 == 2 ? 2 : (i % 7 == 3 ? 4 : 3)));
        if (t.status == 1 && downloading >= 0 && i / 7 >= downloading)
            t.status = 2;
        t.downloadedBytes = i * 1000LL;
        t.totalBytes = i * 2000LL + 1;
        t.createdAt = QString::number(now - (i * 517LL) % (60 * 86400));
        t.queueId = QStringLiteral("q%1").arg(i % 5);
        if (i % 50 == 0) {
            t.groupId = QStringLiteral("g%1").arg(i / 500);
            t.saveDir = QStringLiteral("/downloads/g/sub%1").arg(i % 3);
        }
        infos.append(std::move(t));
    }
    return infos;
}

// The ids of the tasks makeTaskInfos(count, downloading) makes downloading.
inline QList<QString> downloadingTaskIds(int count, int downloading) {
    QList<QString> ids;
    for (int i = 0; i < count && ids.size() < downloading; i += 7)
        ids.append(QStringLiteral("task-%1").arg(i));
    return ids;
}

}  // namespace velmora::bench
