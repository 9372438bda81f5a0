/*
 * Runs an engine inside the test process and collects what it posts, so a test can send a message
 * and wait for the answer. The engine posts through a plain function with a port number; a
 * process-wide registry maps that number to the recorder, which appends the message to its list
 * and wakes waiters. Waits scan this list from an index, so code that wants the answer to a
 * request takes the count before sending. The remaining functions build on this to create tasks,
 * read configuration and hash files.
 */
#include "engine_harness.h"

#include <QCryptographicHash>
#include <QFile>

#include <atomic>
#include <cstdio>
#include <map>

namespace velmora::test {

namespace {

std::mutex& registryMutex() {
    static std::mutex m;
    return m;
}

// Hold registryMutex() for each access: recorders come and go on test threads while engines post.
std::map<int64_t, PostRecorder*>& registry() {
    static std::map<int64_t, PostRecorder*> r;
    return r;
}

// Makes a deep copy, as the recorder keeps the bytes after the post returns. A null item or one of
// another type gives an empty array.
QByteArray copyItem(const VelmObject* item) {
    if (!item || item->type != VELM_OBJECT_BYTES)
        return {};
    return QByteArray(reinterpret_cast<const char*>(item->value.as_bytes.values),
                      static_cast<qsizetype>(item->value.as_bytes.length));
}

// Accepts an array of exactly three items, the first a string. Returns 1 when a recorder took the
// message, 0 when the shape is wrong or the port has no recorder.
int8_t recordPost(int64_t port, VelmObject* message) {
    if (!message || message->type != VELM_OBJECT_ARRAY || message->value.as_array.length != 3) {
        return 0;
    }
    VelmObject** items = message->value.as_array.values;
    if (items[0]->type != VELM_OBJECT_STRING)
        return 0;
    Posted posted{items[0]->value.as_string, copyItem(items[1]), copyItem(items[2])};
    // Held until record() returns, so a recorder on another thread can't finish its destructor in
    // between. The order is registry lock first, then the recorder's own.
    std::lock_guard lock(registryMutex());
    auto it = registry().find(port);
    if (it == registry().end())
        return 0;
    it->second->record(std::move(posted));
    return 1;
}

}  // namespace

PostRecorder::PostRecorder() {
    // Ids count up from 1 and aren't reused, so a late post for a destroyed recorder finds no
    // entry instead of reaching a newer one.
    static std::atomic<int64_t> next{1};
    portId_ = next++;
    std::lock_guard lock(registryMutex());
    registry()[portId_] = this;
}

PostRecorder::~PostRecorder() {
    std::lock_guard lock(registryMutex());
    registry().erase(portId_);
}

VelmPostFn PostRecorder::postFunction() const {
    return &recordPost;
}

void PostRecorder::record(Posted message) {
    // Echoed to stderr so that it shows up in the test's output; this must precede the move below,
    // which empties the message.
    if (message.name == "EngineOut") {
        std::fprintf(stderr, "%s\n", message.payload.constData());
    }
    {
        std::lock_guard lock(mutex_);
        messages_.push_back(std::move(message));
    }
    changed_.notify_all();
}

std::vector<Posted> PostRecorder::all() const {
    std::lock_guard lock(mutex_);
    return messages_;
}

size_t PostRecorder::count() const {
    std::lock_guard lock(mutex_);
    return messages_.size();
}

void PostRecorder::clear() {
    std::lock_guard lock(mutex_);
    messages_.clear();
}

// Checks the condition at least once, even with a zero timeout, and may overrun the deadline by
// about one 50 ms step. With 120 ms and no posts it checks at about 0, 50, 100 and 150 ms, then
// gives up.
bool PostRecorder::waitUntil(const std::function<bool()>& condition,
                             std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::unique_lock lock(mutex_);
    for (;;) {
        // The condition usually calls all() or count(), which take this same non-recursive mutex;
        // keeping it locked here would deadlock.
        lock.unlock();
        const bool done = condition();
        lock.lock();
        if (done)
            return true;
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        // A message that arrives between the check and this wait has already sent its
        // notification; the 50 ms limit makes sure it is still noticed.
        changed_.wait_for(lock, 50ms);
    }
}

EngineHarness::EngineHarness(std::string dataDir,
                             std::shared_ptr<engine::CredentialStore> credentials,
                             bool nativeListener,
                             std::optional<std::chrono::milliseconds> promptTimeout,
                             std::function<void(engine::EngineOptions&)> configure) {
    if (dataDir.empty()) {
        ownDir_ = std::make_unique<QTemporaryDir>();
        // A subfolder of the temporary folder, not yet created; the whole tree goes away with the
        // harness.
        dataDir_ = ownDir_->path().toStdString() + "/data";
    } else {
        dataDir_ = std::move(dataDir);
    }
    credentials_ = credentials ? credentials : std::make_shared<engine::MemoryCredentialStore>();
    engine::EngineOptions options;
    options.dataDir = dataDir_;
    options.credentials = credentials_;
    options.nativeListener = nativeListener;
    // Tests that pair turn the link on with a port of their own.
    options.link = false;
    options.tickInterval = 100ms;
    if (promptTimeout)
        options.promptTimeout = *promptTimeout;
    // Runs after the settings above, so a test can override any of them.
    if (configure)
        configure(options);
    engine_ = std::make_unique<engine::Engine>(options);
    // The port is set before start(), so posts made during start-up are recorded too.
    engine_->preparePort(recorder_.postFunction(), recorder_.portId());
    engine_->start();
}

EngineHarness::~EngineHarness() {
    stop();
}

// Also called by the destructor, so it runs twice when a test stops the engine itself.
void EngineHarness::stop() {
    engine_->stop();
}

// Scans from the first recorded message, so a matching progress posted before this call ends the
// wait at once. A test that waits for a status the task already had needs posts().clear() first.
std::optional<bindings::TaskProgress> EngineHarness::waitForTask(
    const QString& id, std::function<bool(const bindings::TaskProgress&)> accept,
    std::chrono::milliseconds timeout) {
    return recorder_.waitFor<bindings::TaskProgress>(
        [&](const bindings::TaskProgress& p) { return p.taskId == id && accept(p); }, timeout);
}

QString EngineHarness::waitForNewTaskId(size_t from) {
    // The snapshot that follows a creation lists the newest task first.
    auto all = recorder_.waitFor<bindings::AllTasks>(
        [](const bindings::AllTasks& a) { return !a.tasks.isEmpty(); }, kWait, from);
    return all ? all->tasks.first().id : QString();
}

QString EngineHarness::createTask(const bindings::CreateTask& create) {
    // Counted before sending: the answer may be recorded before send() returns, and a later count
    // would skip it.
    const size_t from = recorder_.count();
    send(create);
    return waitForNewTaskId(from);
}

// A deleted task doesn't count as finished, so without an earlier match this waits the full kWait
// and returns none.
std::optional<bindings::TaskProgress> EngineHarness::waitFinished(const QString& id) {
    return waitForTask(id, isFinished);
}

bool isFinished(const bindings::TaskProgress& p) {
    return p.status == kCompleted ||
           (p.status == kError && p.errorMessage != bindings::kDeletedTaskMarker.toString());
}

void writeEngineConfig(const std::string& dataDir, const engine::Json& config) {
    engine::ensurePrivateDir(dataDir);
    engine::writeFileAtomically(dataDir + "/engine_config.json",
                                engine::Json{{"version", 1}, {"config", config}}.dump());
}

// The first entry with the key wins. No value means the key is absent, which differs from an entry
// with an empty value.
std::optional<QString> configValue(const bindings::ConfigLoaded& loaded, const QString& key) {
    for (const auto& entry : loaded.entries) {
        if (entry.key == key)
            return entry.value;
    }
    return std::nullopt;
}

std::optional<bindings::ConfigLoaded> requestConfig(EngineHarness& engine) {
    const size_t from = engine.posts().count();
    engine.send(bindings::RequestConfig{});
    return engine.posts().waitFor<bindings::ConfigLoaded>({}, kWait, from);
}

QByteArray readFile(const std::string& path) {
    QFile file(QString::fromStdString(path));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QString downloadPartwayAndStop(const std::string& dataDir, const std::string& url,
                               const QString& saveDir, qint64 segments, qint64 bytes) {
    EngineHarness engine(dataDir);
    bindings::CreateTask create;
    create.url = QString::fromStdString(url);
    create.saveDir = saveDir;
    create.segments = segments;
    const QString id = engine.createTask(create);
    if (!engine.waitForTask(id, [&](const auto& p) { return p.downloadedBytes >= bytes; }))
        return {};
    engine.send(bindings::ControlTask{id, 0});
    // The pause is confirmed before the engine stops. Each early return leaves the stopping to the
    // harness's destructor.
    if (!engine.waitForTask(id, [](const auto& p) { return p.status == kPaused; }))
        return {};
    engine.stop();
    return id;
}

QByteArray sha256OfFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QCryptographicHash hash(QCryptographicHash::Sha256);
    // Reads from the device piece by piece, so a large download isn't loaded whole. An empty file
    // still gives a 64-digit hash, unlike an unreadable one.
    hash.addData(&file);
    return hash.result().toHex();
}

// Same lower-case hex form as sha256OfFile(), so the two can be compared directly.
QByteArray sha256Of(const std::string& data) {
    return QCryptographicHash::hash(
               QByteArrayView(data.data(), static_cast<qsizetype>(data.size())),
               QCryptographicHash::Sha256)
        .toHex();
}

}  // namespace velmora::test
