#include "tasks/task_job.h"

#include <QUrl>

#include <algorithm>

namespace velmora::engine {

void SaveReceipt::set() {
    {
        std::lock_guard lock(mutex_);
        done_ = true;
    }
    wake_.notify_all();
}

bool SaveReceipt::wait(const std::atomic<bool>& stop) {
    std::unique_lock lock(mutex_);
    // A stop request does not know this wait, so it is looked at now and then.
    while (!done_ && !stop)
        wake_.wait_for(lock, std::chrono::milliseconds(50));
    return done_;
}

bool SaveReceipt::await(const std::function<void(std::function<void()> saved)>& call,
                        const std::atomic<bool>& stop) {
    auto receipt = std::make_shared<SaveReceipt>();
    call([receipt] { receipt->set(); });
    return receipt->wait(stop);
}

std::string jobKind(const Json& state) {
    return jsonString(state, "kind").toStdString();
}

Json freshJobState(const Json& state) {
    Json fresh = Json::object();
    // A stream found on a page is found again: its links may not live long.
    const std::string origin = jsonString(state, "origin").toStdString();
    const std::string kind = origin.empty() ? jobKind(state) : origin;
    if (!kind.empty())
        fresh["kind"] = kind;
    if (const QString audio = jsonString(state, "audioUrl"); !audio.isEmpty())
        fresh["audioUrl"] = audio.toStdString();
    return fresh;
}

std::string classifyAnswer(const std::string& contentType, const std::string& url,
                           bool resolvePages) {
    std::string type = contentType.substr(0, contentType.find(';'));
    type.erase(0, std::min(type.size(), type.find_first_not_of(" \t")));
    while (!type.empty() && (type.back() == ' ' || type.back() == '\t'))
        type.pop_back();
    std::transform(type.begin(), type.end(), type.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    static const char* const playlistTypes[] = {"application/vnd.apple.mpegurl",
                                                "application/x-mpegurl", "application/mpegurl",
                                                "audio/mpegurl", "audio/x-mpegurl"};
    for (const char* t : playlistTypes) {
        if (type == t)
            return job_kind::kHls;
    }
    const QString path = QUrl(QString::fromStdString(url)).path().toLower();
    const bool generic = type.empty() || type == "text/plain" ||
                         type == "application/octet-stream" || type == "binary/octet-stream";
    // Servers often label playlists as plain text; the HLS job reads the text before it trusts
    // the name, and hands a link that is no playlist back as a plain file.
    if (generic && path.endsWith(QLatin1StringView(".m3u8")))
        return job_kind::kHls;
    if (resolvePages && (type == "text/html" || type == "application/xhtml+xml"))
        return job_kind::kPage;
    return {};
}

std::optional<int64_t> heldAnswer(const Json& state) {
    const auto it = state.find("answer");
    if (it == state.end() || !it->is_number_integer())
        return std::nullopt;
    return it->get<int64_t>();
}

QString withExtension(const QString& name, const QString& ext) {
    const qsizetype dot = name.lastIndexOf(u'.');
    const QString stem = dot > 0 ? name.left(dot) : name;
    return (stem.isEmpty() ? QStringLiteral("download") : stem) + ext;
}

}  // namespace velmora::engine
