#include "message.h"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <utility>

namespace velmora::nmh {
namespace {

using Json = nlohmann::json;

// Reads the two members of the top-level object while the parser checks the whole text. A value
// that breaks the record stops the parse, which then counts as invalid.
class IncomingReader final : public nlohmann::json_sax<Json> {
public:
    IncomingMessage message;

    bool null() override { return onValue(Kind::Other); }
    bool boolean(bool) override { return onValue(Kind::Other); }
    bool number_integer(number_integer_t) override { return onValue(Kind::Other); }
    bool number_unsigned(number_unsigned_t value) override {
        if (_depth == 1 && _member == Member::MsgId) {
            message.msgId = value;
        }
        return onValue(Kind::Unsigned);
    }
    bool number_float(number_float_t, const string_t&) override { return onValue(Kind::Other); }
    bool string(string_t& value) override {
        if (_depth == 1 && _member == Member::Action) {
            message.action = value;
        }
        return onValue(Kind::String);
    }
    bool binary(binary_t&) override { return false; }
    bool start_object(std::size_t) override { return enter(Kind::Object); }
    bool key(string_t& name) override {
        if (_depth != 1) {
            return true;
        }
        if (name == "action") {
            return claim(_seenAction, Member::Action);
        }
        if (name == "msg_id") {
            return claim(_seenMsgId, Member::MsgId);
        }
        return true;
    }
    bool end_object() override {
        --_depth;
        return true;
    }
    bool start_array(std::size_t) override { return enter(Kind::Other); }
    bool end_array() override {
        --_depth;
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
        return false;
    }

private:
    enum class Kind { String, Unsigned, Object, Other };
    enum class Member { None, Action, MsgId };

    // The root must be an object, and the two members must have their own kinds; values deeper
    // down and of other members are only checked for syntax.
    bool onValue(Kind kind) {
        if (_depth == 0) {
            return kind == Kind::Object;
        }
        if (_depth > 1) {
            return true;
        }
        switch (std::exchange(_member, Member::None)) {
            case Member::Action:
                return kind == Kind::String;
            case Member::MsgId:
                return kind == Kind::Unsigned;
            case Member::None:
                return true;
        }
        return true;
    }

    bool enter(Kind kind) {
        if (!onValue(kind)) {
            return false;
        }
        ++_depth;
        return true;
    }

    bool claim(bool& seen, Member member) {
        if (seen) {
            return false;  // a member given twice
        }
        seen = true;
        _member = member;
        return true;
    }

    int _depth = 0;
    bool _seenAction = false;
    bool _seenMsgId = false;
    Member _member = Member::None;
};

}  // namespace

IncomingMessage parseIncomingMessage(std::string_view body) {
    // The reader would take a zero byte for the end of the text and skip a byte-order mark;
    // neither is white space, so both make the body unreadable here.
    if (body.find('\0') != std::string_view::npos || body.starts_with("\xEF\xBB\xBF")) {
        return {};
    }
    IncomingReader reader;
    const bool ok = Json::sax_parse(body.begin(), body.end(), &reader, Json::input_format_t::json,
                                    /*strict=*/true,
                                    /*ignore_comments=*/false);
    return ok ? reader.message : IncomingMessage{};
}

std::string replyBody(bool success, std::string_view message, std::uint64_t msgId) {
    return std::string("{\"success\":") + (success ? "true" : "false") +
           ",\"message\":" + Json(std::string(message)).dump() +
           ",\"msg_id\":" + std::to_string(msgId) + "}";
}

ConnectPolicy connectPolicyFor(std::string_view action) {
    const bool connectOnly = std::find(kConnectOnlyActions.begin(), kConnectOnlyActions.end(),
                                       action) != kConnectOnlyActions.end();
    return connectOnly ? ConnectPolicy::ConnectOnly : ConnectPolicy::LaunchAllowed;
}

}  // namespace velmora::nmh
