/*
 * Asks an HTTPS resolver for a host's IPv4 addresses by building a binary DNS query, POSTing it
 * through fetch and reading the reply. dohLookup runs the steps in order: it checks the endpoint,
 * builds the query with dnsQuery, sends it and hands the body to dnsAnswerAddresses, stopping with
 * an error text at the first step that fails. Reader does the bounds checks for the reply, so a
 * cut or malformed message ends in a refusal and not in a read past its end.
 */
#include "http/doh_client.h"

#include "http/curl_util.h"

#include <arpa/inet.h>

#include <QUrl>

#include <cstdint>

namespace velmora::engine {

namespace {

constexpr uint16_t kTypeA = 1;
constexpr uint16_t kTypeOpt = 41;
constexpr uint16_t kClassIn = 1;
constexpr uint16_t kOptionClientSubnet = 8;
// A DNS message is at most 65535 bytes long, so this limit fits the largest.
constexpr size_t kMaxAnswerBytes = 64 * 1024;

// DNS numbers go high byte first: 4096 is written as 0x10 0x00.
void put16(std::string& out, uint16_t value) {
    out.push_back(static_cast<char>(value >> 8));
    out.push_back(static_cast<char>(value & 0xff));
}

// The client-subnet option's body: family, prefix lengths and the prefix's own bytes.
std::optional<std::string> subnetOption(const std::string& subnet) {
    const auto slash = subnet.find('/');
    const std::string address = subnet.substr(0, slash);
    unsigned char bytes[16] = {};
    uint16_t family = 0;
    int maxPrefix = 0;
    if (::inet_pton(AF_INET, address.c_str(), bytes) == 1) {
        family = 1;
        maxPrefix = 32;
    } else if (::inet_pton(AF_INET6, address.c_str(), bytes) == 1) {
        family = 2;
        maxPrefix = 128;
    } else {
        return std::nullopt;
    }
    int prefix = maxPrefix;
    if (slash != std::string::npos) {
        const std::string digits = subnet.substr(slash + 1);
        // At most three digits also keeps std::stoi within range, so it cannot throw.
        if (digits.empty() || digits.size() > 3 ||
            digits.find_first_not_of("0123456789") != std::string::npos)
            return std::nullopt;
        prefix = std::stoi(digits);
        if (prefix > maxPrefix)
            return std::nullopt;
    }
    std::string body;
    put16(body, family);
    body.push_back(static_cast<char>(prefix));
    body.push_back(0);  // scope: the resolver's to fill
    // Only the bytes the prefix touches are sent. A /20 keeps (20 + 7) / 8 = 3 bytes, and the
    // third keeps 4 bits: 0x71 & (0xff << 4) leaves 0x70. A /0 sends none.
    const int kept = (prefix + 7) / 8;
    for (int i = 0; i < kept; ++i) {
        // Bits past the prefix must be zero.
        const int bits = std::min(8, prefix - i * 8);
        body.push_back(static_cast<char>(bytes[i] & (0xff << (8 - bits))));
    }
    return body;
}

// A cursor over a message it does not own. pos_ never passes the end of the data, which skip and
// take rely on.
class Reader {
public:
    explicit Reader(std::string_view data) : data_(data) {}
    bool u16(uint16_t& out) {
        if (pos_ + 2 > data_.size())
            return false;
        out = static_cast<uint16_t>((static_cast<unsigned char>(data_[pos_]) << 8) |
                                    static_cast<unsigned char>(data_[pos_ + 1]));
        pos_ += 2;
        return true;
    }
    bool skip(size_t n) {
        // Compares with what is left instead of adding to pos_, so a large n cannot overflow.
        if (n > data_.size() - pos_)
            return false;
        pos_ += n;
        return true;
    }
    // A name is skipped, not followed: a compression pointer ends it.
    bool skipName() {
        for (;;) {
            if (pos_ >= data_.size())
                return false;
            const auto length = static_cast<unsigned char>(data_[pos_]);
            if ((length & 0xc0) == 0xc0)
                return skip(2);
            // Lengths with just one of the top two bits set are not plain labels, so the message
            // is refused.
            if (length & 0xc0)
                return false;
            ++pos_;
            if (length == 0)
                return true;
            if (!skip(length))
                return false;
        }
    }
    // Returns fewer than n bytes when the data runs out, so the caller must compare the size.
    std::string_view take(size_t n) {
        const std::string_view out = data_.substr(pos_, n);
        pos_ += out.size();
        return out;
    }

private:
    std::string_view data_;
    size_t pos_ = 0;
};

// Judges by the text alone, without a lookup: "localhost", an IPv4 address whose first byte is
// 127, or the IPv6 loopback address, with or without brackets.
bool isLoopbackHost(const QString& host) {
    if (host.compare(QLatin1StringView("localhost"), Qt::CaseInsensitive) == 0)
        return true;
    unsigned char bytes[16] = {};
    const std::string text = host.toStdString();
    if (::inet_pton(AF_INET, text.c_str(), bytes) == 1)
        return bytes[0] == 127;
    const std::string bare =
        text.size() > 2 && text.front() == '[' ? text.substr(1, text.size() - 2) : text;
    if (::inet_pton(AF_INET6, bare.c_str(), bytes) == 1) {
        static const unsigned char loopback[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
        return std::equal(bytes, bytes + 16, loopback);
    }
    return false;
}

}  // namespace

std::string dnsQuery(const std::string& host, const std::string& subnet) {
    std::optional<std::string> option;
    if (!subnet.empty()) {
        option = subnetOption(subnet);
        if (!option)
            return {};
    }
    std::string out;
    put16(out, 0);       // id 0, as RFC 8484 asks, so answers can be cached
    put16(out, 0x0100);  // a standard query, recursion desired
    put16(out, 1);       // one question
    put16(out, 0);
    put16(out, 0);
    // The count of additional records; it must match whether the client-subnet record is written
    // at the end.
    put16(out, option ? 1 : 0);
    std::string_view name = host;
    if (!name.empty() && name.back() == '.')
        name.remove_suffix(1);
    if (name.empty() || name.size() > 253)
        return {};
    while (!name.empty()) {
        const auto dot = name.find('.');
        const std::string_view label = name.substr(0, dot);
        // An empty label, as in "a..b", would write a zero length and end the name early. Above 63
        // the length byte would run into the bits that mark a pointer.
        if (label.empty() || label.size() > 63)
            return {};
        for (const char c : label) {
            // Only printable ASCII passes, so an international name must already be in its "xn--"
            // form.
            const auto u = static_cast<unsigned char>(c);
            if (u <= 0x20 || u >= 0x7f)
                return {};
        }
        out.push_back(static_cast<char>(label.size()));
        out.append(label);
        name = dot == std::string_view::npos ? std::string_view() : name.substr(dot + 1);
    }
    out.push_back(0);
    put16(out, kTypeA);
    put16(out, kClassIn);
    if (option) {
        out.push_back(0);  // the root name
        put16(out, kTypeOpt);
        put16(out, 4096);  // the largest answer taken
        put16(out, 0);     // extended code and version
        put16(out, 0);     // flags
        // The record's data is the option plus 4 bytes for its code and length. A /20 IPv4 prefix
        // has a body of 4 + 3 = 7 bytes, so this writes 11 and the length below writes 7.
        put16(out, static_cast<uint16_t>(option->size() + 4));
        put16(out, kOptionClientSubnet);
        put16(out, static_cast<uint16_t>(option->size()));
        out += *option;
    }
    return out;
}

// An empty list is a valid result: the message was read but held no IPv4 address.
std::optional<std::vector<std::string>> dnsAnswerAddresses(std::string_view message) {
    Reader in(message);
    uint16_t id = 0, flags = 0, questions = 0, answers = 0;
    // The skipped 4 bytes are the counts of the authority and additional records, which come after
    // the answers and are not read.
    if (!in.u16(id) || !in.u16(flags) || !in.u16(questions) || !in.u16(answers) || !in.skip(4))
        return std::nullopt;
    const bool response = flags & 0x8000;
    const int rcode = flags & 0x000f;
    if (!response || rcode != 0)
        return std::nullopt;
    for (uint16_t i = 0; i < questions; ++i) {
        if (!in.skipName() || !in.skip(4))
            return std::nullopt;
    }
    std::vector<std::string> addresses;
    for (uint16_t i = 0; i < answers; ++i) {
        uint16_t type = 0, klass = 0, length = 0;
        // The 4 bytes skipped here are the record's time to live.
        if (!in.skipName() || !in.u16(type) || !in.u16(klass) || !in.skip(4) || !in.u16(length))
            return std::nullopt;
        // Taken before the type is checked, so that records of other types are stepped over too.
        const std::string_view data = in.take(length);
        if (data.size() != length)
            return std::nullopt;
        // Aliases (CNAME) come first and are followed by the resolver; only addresses count.
        if (type != kTypeA || klass != kClassIn || length != 4)
            continue;
        char text[INET_ADDRSTRLEN] = {};
        if (::inet_ntop(AF_INET, data.data(), text, sizeof text))
            addresses.emplace_back(text);
    }
    return addresses;
}

bool dohEndpointAllowed(const std::string& url) {
    const QUrl parsed(QString::fromStdString(url), QUrl::StrictMode);
    if (!parsed.isValid() || parsed.host().isEmpty())
        return false;
    const QString scheme = parsed.scheme().toLower();
    if (scheme == QLatin1StringView("https"))
        return true;
    return scheme == QLatin1StringView("http") && isLoopbackHost(parsed.host());
}

DohLookup dohLookup(const std::string& endpoint, const std::string& host, const std::string& subnet,
                    const std::atomic<bool>* cancel) {
    DohLookup out;
    if (!dohEndpointAllowed(endpoint)) {
        out.error = "not an HTTPS resolver";
        return out;
    }
    FetchRequest request;
    request.url = endpoint;
    request.method = "POST";
    request.body = dnsQuery(host, subnet);
    if (request.body.empty()) {
        out.error = "the name or the subnet cannot be asked for";
        return out;
    }
    request.connection.headers = {"Content-Type: application/dns-message",
                                  "Accept: application/dns-message"};
    request.timeoutSecs = 5;
    request.maxBytes = kMaxAnswerBytes;
    // A redirect could lead to an address that dohEndpointAllowed has not checked. With it off, a
    // 3xx answer fails ok() and is reported as an error.
    request.followRedirects = false;
    const FetchResult result = fetch(request, cancel);
    if (!result.ok()) {
        out.error = result.failureText();
        return out;
    }
    auto addresses = dnsAnswerAddresses(result.body);
    if (!addresses) {
        out.error = "the resolver's answer does not read";
        return out;
    }
    // May be empty with no error set, when the resolver knows no IPv4 address for the name.
    out.addresses = std::move(*addresses);
    return out;
}

}  // namespace velmora::engine
