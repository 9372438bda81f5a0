/*
 * Passes browser messages one at a time to the application over a connection that is kept between
 * messages. runRelay reads a frame and hands it to Relay::handle, which reuses or opens the
 * connection, sends the body unchanged and copies the answer to the output. The parsed action and
 * id serve only to choose the connect policy and to fill in replies the host writes itself.
 */
#include "relay.h"

#include "message.h"

namespace velmora::nmh {
namespace {

class Relay {
public:
    Relay(AppConnector& connector, const LogFn& log, const RelayOptions& options)
        : _connector(connector), _log(log), _options(options) {}

    // Each path writes one frame to the output, so the browser is not left waiting. An unreadable
    // body has action "" and id 0; it is still relayed and may start the application.
    void handle(const std::string& body) {
        const IncomingMessage message = parseIncomingMessage(body);
        const ConnectPolicy policy = connectPolicyFor(message.action);
        const bool warmup = message.action == kWarmupAction;
        // "warmed" must mean a live application, so a connection kept from an earlier message
        // is checked before the host vouches for it.
        if (warmup && _connection && !connectionLooksAlive(_connection.get())) {
            _connection.reset();
        }
        if (!_connection) {
            _connection = connect(policy);
        }
        if (warmup) {
            reply(bool(_connection), _connection ? kWarmedMessage : kNotRunningMessage,
                  message.msgId);
            return;
        }
        if (!_connection) {
            reply(false, kNotRunningMessage, message.msgId);
            return;
        }
        // A kept connection may have been closed since the last message, which can first show
        // here. One reconnect and one resend follow, under the same policy, so a "ping" still
        // starts nothing.
        if (IoError error = writeFrame(_connection.get(), body, Sink::Socket)) {
            _log("pipe write failed (" + *error + "), reconnecting");
            _connection.reset();
            _connection = connect(policy);
            if (!_connection) {
                reply(false, kNotRunningMessage, message.msgId);
                return;
            }
            if (IoError again = writeFrame(_connection.get(), body, Sink::Socket)) {
                _log("resend after reconnect failed (" + *again + ")");
                _connection.reset();
                reply(false, kNotRunningMessage, message.msgId);
                return;
            }
            _log("reconnected and resent after write failure");
        }
        std::string answer;
        // A failed read is not retried, since the application may already have acted on the
        // message. Dropping the connection keeps a late answer from being taken for the answer to
        // the next message.
        if (IoError error =
                readApplicationFrame(_connection.get(), _options.replyTimeoutMs, answer)) {
            _log("pipe read failed (" + *error + "), dropping connection");
            reply(false, kNotRunningMessage, message.msgId);
            _connection.reset();
            return;
        }
        writeStdout(answer);
    }

private:
    UniqueFd connect(ConnectPolicy policy) {
        return policy == ConnectPolicy::ConnectOnly ? _connector.connectFast()
                                                    : _connector.connectOrLaunch(_launch);
    }

    void reply(bool success, std::string_view text, std::uint64_t msgId) {
        writeStdout(replyBody(success, text, msgId));
    }

    // A lost answer is not fatal: the closed input ends the loop soon after.
    void writeStdout(std::string_view body) { writeFrame(_options.outputFd, body, Sink::Stream); }

    // The connector, log and options are held by reference and must outlive the relay.
    AppConnector& _connector;
    const LogFn& _log;
    const RelayOptions& _options;
    UniqueFd _connection;
    // Kept across messages, so a start made for one message counts towards the cooldown for later
    // ones.
    LaunchState _launch;
};

}  // namespace

int runRelay(AppConnector& connector, const LogFn& log, const RelayOptions& options) {
    log("NMH started");
    Relay relay(connector, log, options);
    // The test is for a present value, so an empty body is still handled and does not end the
    // loop.
    while (const std::optional<std::string> body = readBrowserFrame(options.inputFd)) {
        relay.handle(*body);
    }
    log("NMH exiting (stdin closed)");
    return 0;
}

}  // namespace velmora::nmh
