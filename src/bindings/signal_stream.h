// Per-type streams of engine messages. Each type has one stream, created on first use: events
// are held until the stream gets its first listener, then broadcast to whoever listens at
// delivery time. Delivery is always on a later turn, never inside the add.
#pragma once

#include <QtGlobal>

#include <algorithm>
#include <deque>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace velmora::bindings {

template <class T>
struct SignalPack {
    T message;
};

// Cancels its listener when destroyed. Move-only.
class Subscription {
public:
    Subscription() = default;
    explicit Subscription(std::function<void()> cancel) : cancel_(std::move(cancel)) {}
    Subscription(Subscription&& other) noexcept : cancel_(std::exchange(other.cancel_, {})) {}
    Subscription& operator=(Subscription&& other) noexcept {
        if (this != &other) {
            cancel();
            cancel_ = std::exchange(other.cancel_, {});
        }
        return *this;
    }
    Subscription(const Subscription&) = delete;
    Subscription& operator=(const Subscription&) = delete;
    ~Subscription() { cancel(); }

    void cancel() {
        if (auto c = std::exchange(cancel_, {}))
            c();
    }
    bool active() const { return static_cast<bool>(cancel_); }

private:
    std::function<void()> cancel_;
};

// Work that runs after the current callback and before the next engine message is dispatched,
// so that events of different types reach listeners in the order the engine posted them.
class Microtasks {
public:
    static void schedule(std::function<void()> task);
    // Runs queued tasks (and the tasks they queue) until none is left.
    static void flush();
    static bool isEmpty();
};

namespace detail {
void registerStreamReset(std::function<void()> reset);
// A listener failed: reported like any uncaught error, and delivery goes on.
void reportListenerFailure(const char* what);
}  // namespace detail

// Tests only: forgets every held event, listener and subscription state of every stream.
void resetSignalStreamsForTests();

template <class T>
class SignalStream {
public:
    using Listener = std::function<void(const SignalPack<T>&)>;

    static SignalStream& instance() {
        static SignalStream* stream = [] {
            auto* s = new SignalStream();  // lives for the process, like the engine
            detail::registerStreamReset([s] { s->reset(); });
            return s;
        }();
        return *stream;
    }

    [[nodiscard]] Subscription listen(Listener listener) {
        auto entry = std::make_shared<Entry>(Entry{nextId_++, std::move(listener), true});
        listeners_.push_back(entry);
        if (!subscribed_) {
            // The broadcast view subscribes to the held events once, with its first listener.
            subscribed_ = true;
            scheduleDrain();
        }
        const quint64 id = entry->id;
        const quint64 generation = generation_;
        return Subscription([this, id, generation] {
            if (generation == generation_)
                remove(id);
        });
    }

    void add(SignalPack<T> pack) {
        pending_.push_back(std::move(pack));
        scheduleDrain();
    }

    int listenerCount() const {
        return static_cast<int>(std::count_if(listeners_.begin(), listeners_.end(),
                                              [](const auto& entry) { return entry->active; }));
    }
    bool hasListener() const { return listenerCount() > 0; }

private:
    struct Entry {
        quint64 id;
        Listener fn;
        bool active;
    };

    SignalStream() = default;

    void scheduleDrain() {
        if (drainScheduled_ || !subscribed_ || pending_.empty())
            return;
        drainScheduled_ = true;
        const quint64 generation = generation_;
        Microtasks::schedule([this, generation] {
            if (generation == generation_)
                drain();
        });
    }

    void drain() {
        drainScheduled_ = false;
        ++delivering_;
        while (!pending_.empty()) {
            SignalPack<T> pack = std::move(pending_.front());
            pending_.pop_front();
            // Nobody listening: the event is lost. A listener added while this event is being
            // delivered gets only later ones.
            const size_t count = listeners_.size();
            for (size_t i = 0; i < count && i < listeners_.size(); ++i) {
                Entry* entry = listeners_[i].get();
                if (!entry->active)
                    continue;
                try {
                    entry->fn(pack);
                } catch (const std::exception& e) {
                    detail::reportListenerFailure(e.what());
                } catch (...) {
                    detail::reportListenerFailure("unknown error");
                }
            }
        }
        if (--delivering_ == 0)
            eraseCancelled();
    }

    // While events are being delivered a cancelled listener is only marked, so that the loop
    // over the listeners stays valid; it is erased once delivery is over.
    void remove(quint64 id) {
        for (auto& entry : listeners_) {
            if (entry->id == id)
                entry->active = false;
        }
        if (delivering_ == 0)
            eraseCancelled();
    }

    void eraseCancelled() {
        std::erase_if(listeners_, [](const auto& entry) { return !entry->active; });
    }

    void reset() {
        for (auto& entry : listeners_)
            entry->active = false;
        listeners_.clear();
        pending_.clear();
        subscribed_ = false;
        drainScheduled_ = false;
        ++generation_;
    }

    std::deque<SignalPack<T>> pending_;
    std::vector<std::shared_ptr<Entry>> listeners_;
    quint64 nextId_ = 1;
    quint64 generation_ = 0;
    bool subscribed_ = false;
    bool drainScheduled_ = false;
    int delivering_ = 0;
};

// The broadcast stream of one engine-to-client message type.
template <class T>
SignalStream<T>& signalStream() {
    return SignalStream<T>::instance();
}

}  // namespace velmora::bindings
