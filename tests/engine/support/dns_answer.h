// A DNS-over-HTTPS resolver's response for the node pool tests and benchmark: the question, an
// alias, then one A record per address, names compressed as resolvers do.
#pragma once

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace velmora::test {

inline std::string dnsAnswer(const std::string& host, const std::vector<std::string>& ips,
                             int rcode = 0) {
    auto put16 = [](std::string& out, int value) {
        out.push_back(static_cast<char>((value >> 8) & 0xff));
        out.push_back(static_cast<char>(value & 0xff));
    };
    std::string out;
    put16(out, 0);
    put16(out, 0x8180 | rcode);
    put16(out, 1);
    put16(out, static_cast<int>(ips.size()) + 1);
    put16(out, 0);
    put16(out, 0);
    size_t from = 0;
    while (from <= host.size()) {
        const size_t dot = std::min(host.find('.', from), host.size());
        out.push_back(static_cast<char>(dot - from));
        out += host.substr(from, dot - from);
        from = dot + 1;
    }
    out.push_back(0);
    put16(out, 1);
    put16(out, 1);
    // CNAME to "edge" + the question's name, by a pointer to it.
    out += std::string("\xc0\x0c", 2);
    put16(out, 5);
    put16(out, 1);
    out += std::string(4, '\0');
    put16(out, 7);
    out += std::string(
        "\x04"
        "edge\xc0\x0c",
        7);
    for (const std::string& ip : ips) {
        out += std::string("\xc0\x0c", 2);
        put16(out, 1);
        put16(out, 1);
        out += std::string("\0\0\0\x3c", 4);
        put16(out, 4);
        unsigned a = 0, b = 0, c = 0, d = 0;
        std::sscanf(ip.c_str(), "%u.%u.%u.%u", &a, &b, &c, &d);
        for (unsigned part : {a, b, c, d})
            out.push_back(static_cast<char>(part));
    }
    return out;
}

}  // namespace velmora::test
