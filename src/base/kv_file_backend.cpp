/*
 * Keeps preferences as one JSON document in memory and writes the whole of it to a file after
 * changes. Each put or remove edits the document and raises a generation number; a single worker
 * thread writes a snapshot, and its result returns to the object's own thread, where the waiting
 * callbacks are answered. Changes made during a write are gathered into the next one. loadAll()
 * replaces the document, so it belongs before the first change.
 */
#include "base/atomic_file.h"
#include "base/data_dir.h"
#include "base/kv_store.h"

#include <QFile>
#include <QFileInfo>
#include <QObject>
#include <QThreadPool>

#include <nlohmann/json.hpp>

#include <stdexcept>
#include <vector>

namespace velmora {

namespace {

using Json = nlohmann::ordered_json;

Json toJson(const KvValue& value) {
    if (const auto* s = std::get_if<QString>(&value))
        return s->toStdString();
    if (const auto* b = std::get_if<bool>(&value))
        return *b;
    // The value stays a floating-point number in the file: 3 is written as 3.0 and so is read back
    // as a double, not skipped as an integer.
    return std::get<double>(value);
}

// The whole document is kept, entries of other kinds included, so that a rewrite never drops
// what this version does not read.
class KvFileBackend final : public QObject, public KvStoreBackend {
public:
    // One thread keeps two writes from using the same temporary file at once.
    explicit KvFileBackend(QString path) : path_(std::move(path)) { pool_.setMaxThreadCount(1); }
    ~KvFileBackend() override { flush(); }

    QString name() const override { return QStringLiteral("file ") + path_; }

    std::map<QString, KvValue> loadAll() override {
        std::map<QString, KvValue> out;
        // A missing file is an empty store. If reading or parsing throws below, the document stays
        // an empty object.
        doc_ = Json::object();
        QFile file(path_);
        if (!file.exists())
            return out;
        if (!file.open(QIODevice::ReadOnly)) {
            throw std::runtime_error("cannot read " + path_.toStdString() + ": " +
                                     file.errorString().toStdString());
        }
        const QByteArray bytes = file.readAll();
        // The last argument turns parse exceptions off: bad input, a file of zero bytes included,
        // gives a discarded value, which is checked next.
        Json doc = Json::parse(bytes.constBegin(), bytes.constEnd(), nullptr, false);
        if (doc.is_discarded() || !doc.is_object()) {
            throw std::runtime_error(path_.toStdString() + " is not a JSON object");
        }
        doc_ = std::move(doc);
        for (const auto& [key, value] : doc_.items()) {
            const QString k = QString::fromStdString(key);
            // Integers and lists are not values of this store: they read as absent.
            if (value.is_string()) {
                out[k] = QString::fromStdString(value.get<std::string>());
            } else if (value.is_boolean()) {
                out[k] = value.get<bool>();
            } else if (value.is_number_float()) {
                out[k] = value.get<double>();
            }
        }
        return out;
    }

    void put(const QString& key, const KvValue& value, KvWriteDone done) override {
        doc_[key.toStdString()] = toJson(value);
        changed(std::move(done));
    }

    void remove(const QString& key, KvWriteDone done) override {
        doc_.erase(key.toStdString());
        changed(std::move(done));
    }

    void flush() override {
        // A running write must end first, or its older text could land on top of the one written
        // here. This write then runs on the calling thread and answers the waiters itself.
        pool_.waitForDone();
        if (generation_ > started_) {
            started_ = generation_;
            finished(generation_, write(path_, doc_.dump(2)));
        }
    }

private:
    // A callback is due once a write of its generation or a newer one has ended.
    struct Waiter {
        quint64 generation;
        KvWriteDone done;
    };

    static QString write(const QString& path, const std::string& text) {
        if (QString err = makePrivateDirs(QFileInfo(path).absolutePath()); !err.isEmpty()) {
            return err;
        }
        return writeFileAtomically(path, QByteArray::fromStdString(text));
    }

    void changed(KvWriteDone done) {
        // The number is raised before the waiter is stored, so that the waiter carries the
        // generation that holds its own change.
        ++generation_;
        if (done)
            waiters_.push_back({generation_, std::move(done)});
        schedule();
    }

    // One write at a time, always of the newest document: a write that starts later carries
    // every change before it, so no older state can land after a newer one.
    void schedule() {
        // If changes 2 and 3 arrive while 1 is being written, both return here. When 1 ends, 3 is
        // newer than started_ 1, so one write of generation 3 answers both.
        if (writing_ || generation_ <= started_)
            return;
        writing_ = true;
        started_ = generation_;
        const quint64 generation = generation_;
        // The text is made here, on the object's thread, so the worker has its own copy and does
        // not read doc_ while it may be changing.
        pool_.start([this, generation, path = path_, text = doc_.dump(2)] {
            const QString err = write(path, text);
            // Queued to the object's thread, because the counters, the flag and the waiters have
            // no lock.
            QMetaObject::invokeMethod(
                this,
                [this, generation, err] {
                    writing_ = false;
                    finished(generation, err);
                    // Picks up changes made while the write ran. A failed write is not repeated by
                    // itself; its changes stay in doc_ and go out with the next one.
                    schedule();
                },
                Qt::QueuedConnection);
        });
    }

    void finished(quint64 generation, const QString& error) {
        // Due waiters are moved out before any is called, because a callback may call put() or
        // remove() and so alter waiters_.
        std::vector<Waiter> due;
        for (auto it = waiters_.begin(); it != waiters_.end();) {
            if (it->generation <= generation) {
                due.push_back(std::move(*it));
                it = waiters_.erase(it);
            } else {
                ++it;
            }
        }
        for (auto& waiter : due)
            waiter.done(error.isEmpty());
    }

    QString path_;
    Json doc_ = Json::object();
    quint64 generation_ = 0;  // one per change
    quint64 started_ = 0;     // newest generation handed to a write
    // Stays true until the queued completion has run, which is later than the end of the write
    // itself.
    bool writing_ = false;
    std::vector<Waiter> waiters_;
    QThreadPool pool_;
};

}  // namespace

std::unique_ptr<KvStoreBackend> makeKvFileBackend(const QString& filePath) {
    return std::make_unique<KvFileBackend>(filePath);
}

QString defaultKvFilePath() {
    const QString dir = resolveDataDir();
    // Without a data folder the path is empty, rather than a file in the root folder.
    return dir.isEmpty() ? QString() : dir + QStringLiteral("/preferences.json");
}

}  // namespace velmora
