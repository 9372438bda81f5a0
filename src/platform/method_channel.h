// The in-process method channels between the host and a UI instance of the client: named
// channels on a messenger, methods with QVariant arguments (ints, doubles, bytes, maps and lists
// stay apart), answered with a value, an error (code, message) or "not implemented". Calls and
// answers are always delivered on a later turn of the event loop. A channel without a handler
// answers "not implemented".
//
// Header-only on purpose: the host executable and the App library each use it on the same
// messenger object, and nothing here may need a symbol of the other.
#pragma once

#include <QCoreApplication>
#include <QHash>
#include <QMetaObject>
#include <QString>
#include <QVariant>

#include <functional>
#include <memory>
#include <utility>

namespace velmora {

struct MethodResult {
    enum class Kind { success, error, notImplemented };

    Kind kind = Kind::notImplemented;
    QVariant value;  // success
    QString errorCode;
    QString errorMessage;

    static MethodResult success(QVariant value = {}) {
        return MethodResult{Kind::success, std::move(value), {}, {}};
    }
    static MethodResult error(QString code, QString message) {
        return MethodResult{Kind::error, {}, std::move(code), std::move(message)};
    }
    static MethodResult notImplemented() { return MethodResult{}; }

    bool isSuccess() const { return kind == Kind::success; }
    bool isError() const { return kind == Kind::error; }
    bool isNotImplemented() const { return kind == Kind::notImplemented; }
};

using MethodReply = std::function<void(const MethodResult& result)>;
// A handler answers through `reply`, at once or later; a second answer is ignored.
using MethodHandler =
    std::function<void(const QString& method, const QVariant& arguments, MethodReply reply)>;

// Which end's handler a call reaches. Most channels run one way, the client calling the host
// (`oneWay`: handler and calls meet at the host's end). A two-way channel has a handler at each
// end; a channel opened as `host` or `client` installs its own end's handler and calls the other.
enum class ChannelEnd { oneWay, host, client };

// The channels of one UI instance, by name.
class BinaryMessenger {
public:
    BinaryMessenger() = default;
    BinaryMessenger(const BinaryMessenger&) = delete;
    BinaryMessenger& operator=(const BinaryMessenger&) = delete;
    ~BinaryMessenger() { *alive_ = false; }

    // Installs the handler of a channel's end; an empty one removes it.
    void setHandler(const QString& channel, MethodHandler handler,
                    ChannelEnd end = ChannelEnd::host) {
        if (handler)
            handlers_.insert(keyOf(channel, end), std::move(handler));
        else
            handlers_.remove(keyOf(channel, end));
    }
    bool hasHandler(const QString& channel, ChannelEnd end = ChannelEnd::host) const {
        return handlers_.contains(keyOf(channel, end));
    }
    // Channel names in the order their first handler was installed.
    QStringList channelOrder() const { return order_; }
    void noteOpened(const QString& channel) {
        if (!order_.contains(channel))
            order_ << channel;
    }

    // The handler is looked up when the call is delivered, not when it is made.
    void invoke(const QString& channel, const QString& method, const QVariant& arguments,
                MethodReply reply = {}, ChannelEnd to = ChannelEnd::host) {
        std::weak_ptr<bool> alive = alive_;
        post([this, alive, channel = keyOf(channel, to), method, arguments,
              reply = std::move(reply)] {
            const auto answer = [reply](const MethodResult& result) {
                if (reply)
                    post([reply, result] { reply(result); });
            };
            if (alive.expired()) {
                answer(MethodResult::notImplemented());
                return;
            }
            const auto it = handlers_.constFind(channel);
            if (it == handlers_.constEnd()) {
                answer(MethodResult::notImplemented());
                return;
            }
            auto answered = std::make_shared<bool>(false);
            // A copy: the handler may replace itself.
            const MethodHandler handler = it.value();
            handler(method, arguments, [answered, answer](const MethodResult& result) {
                if (std::exchange(*answered, true))
                    return;
                answer(result);
            });
        });
    }

private:
    static QString keyOf(const QString& channel, ChannelEnd end) {
        return end == ChannelEnd::client ? channel + QStringLiteral("\n<client>") : channel;
    }
    static void post(std::function<void()> fn) {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [fn = std::move(fn)] { fn(); }, Qt::QueuedConnection);
    }

    QHash<QString, MethodHandler> handlers_;
    QStringList order_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// One named channel on a messenger. Cheap to copy; holds no state of its own.
class MethodChannel {
public:
    MethodChannel(QString name, BinaryMessenger* messenger, ChannelEnd end = ChannelEnd::oneWay)
        : name_(std::move(name)), messenger_(messenger), end_(end) {}

    const QString& name() const { return name_; }
    BinaryMessenger* messenger() const { return messenger_; }

    void setMethodCallHandler(MethodHandler handler) const {
        if (!messenger_)
            return;
        messenger_->noteOpened(name_);
        messenger_->setHandler(name_, std::move(handler),
                               end_ == ChannelEnd::client ? ChannelEnd::client : ChannelEnd::host);
    }
    // Without a messenger the answer is "not implemented", on a later turn as always.
    void invokeMethod(const QString& method, const QVariant& arguments = {},
                      MethodReply reply = {}) const {
        if (messenger_) {
            messenger_->invoke(name_, method, arguments, std::move(reply),
                               end_ == ChannelEnd::host ? ChannelEnd::client : ChannelEnd::host);
            return;
        }
        if (reply) {
            QMetaObject::invokeMethod(
                QCoreApplication::instance(), [reply] { reply(MethodResult::notImplemented()); },
                Qt::QueuedConnection);
        }
    }

private:
    QString name_;
    BinaryMessenger* messenger_;
    ChannelEnd end_;
};

// Channel names shared by host and client.
namespace channels {
inline const QString kLoginItem = QStringLiteral("login_item");
inline const QString kFloatingBall = QStringLiteral("com.velmora/floating_ball");
inline const QString kPopupHost = QStringLiteral("velmora/popup_host");
inline const QString kPopupChild = QStringLiteral("velmora/popup_child");
inline const QString kWindow = QStringLiteral("com.velmora/window");
inline const QString kSingleInstance = QStringLiteral("com.velmora/single_instance");
}  // namespace channels

}  // namespace velmora
