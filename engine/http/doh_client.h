// Name lookups over HTTPS (RFC 8484: a DNS message POSTed as application/dns-message) for the
// node pools: a host's IPv4 addresses as one resolver sees them, optionally as seen from a client
// subnet (the EDNS client-subnet option of RFC 7871).
#pragma once

#include <atomic>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::engine {

// The query for the A records of `host`, with a client-subnet hint when `subnet` ("a.b.c.d/n"
// or an IPv6 prefix) is given; empty when the name or the subnet cannot be put in a query.
std::string dnsQuery(const std::string& host, const std::string& subnet = {});

// The IPv4 addresses among the answers of a DNS response, in answer order; nothing when the
// message does not read, is no response, or reports an error.
std::optional<std::vector<std::string>> dnsAnswerAddresses(std::string_view message);

// A resolver that may be asked: HTTPS, or plain HTTP to a loopback address (a local resolver),
// since an answer read in the clear could send downloads anywhere.
bool dohEndpointAllowed(const std::string& url);

struct DohLookup {
    std::vector<std::string> addresses;
    std::string error;  // "" when the resolver answered
};

// Blocking, a few seconds at most; returns early when `cancel` becomes true.
DohLookup dohLookup(const std::string& endpoint, const std::string& host, const std::string& subnet,
                    const std::atomic<bool>* cancel);

}  // namespace velmora::engine
