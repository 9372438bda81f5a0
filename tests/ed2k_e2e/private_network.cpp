/*
 * Gives the test process a network namespace where loopback carries the test addresses and a
 * virtual device pair takes the default route, so that packets for the outside end in a device
 * whose counter can be read. enterPrivateNetwork() runs its steps in order and stops at the first
 * that fails; the result stays in one shared record that privateNetwork() hands out later.
 * packetsSentOutside() finds its counter by the device name used at set-up.
 */
#include "private_network.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

namespace velmora::test {

namespace {

constexpr auto kOutside = "velmout";
constexpr auto kSink = "velmsink";

PrivateNetwork& state() {
    static PrivateNetwork network;
    return network;
}

bool writeFile(const std::string& path, const std::string& text) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    // A short write counts as failure: the kernel takes an ID map in a single write, so a second
    // one could not complete it.
    const bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::close(fd);
    return ok;
}

// Runs `ip` with the arguments; true when it succeeded.
bool ip(std::vector<std::string> args) {
    args.insert(args.begin(), "ip");
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    // The pointers refer into args, which must not grow from here on; execvp needs the closing
    // null.
    argv.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 1);
        ::dup2(null, 2);
        ::execvp("ip", argv.data());
        ::_exit(127);
    }
    int status = 0;
    // A failed fork gives -1 and ends the condition here, before waitpid could wait for some other
    // child.
    return pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) &&
           WEXITSTATUS(status) == 0;
}

PrivateNetwork fail(const std::string& reason) {
    return PrivateNetwork{false, reason};
}

}  // namespace

PrivateNetwork enterPrivateNetwork(const std::vector<std::string>& addresses) {
    PrivateNetwork& network = state();
    if (::geteuid() == 0) {
        if (::unshare(CLONE_NEWNET) != 0)
            return network = fail(std::string("unshare(CLONE_NEWNET): ") + std::strerror(errno));
    } else {
        // Read before unshare: inside the new user namespace both IDs show as the overflow ID
        // until the maps are written.
        const uid_t uid = ::getuid();
        const gid_t gid = ::getgid();
        if (::unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) {
            return network = fail(std::string("unprivileged network namespaces are off: ") +
                                  std::strerror(errno));
        }
        // For an unprivileged process the kernel accepts gid_map only after setgroups is denied.
        writeFile("/proc/self/setgroups", "deny");
        // For user 1000 this writes "0 1000 1": root inside is that user outside, for a range of
        // one ID.
        if (!writeFile("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
            !writeFile("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1")) {
            return network = fail("cannot map the user into the namespace");
        }
    }
    if (!ip({"link", "set", "lo", "up"}))
        return network = fail("cannot bring the loopback device up (is iproute2 installed?)");
    for (const std::string& a : addresses) {
        if (!ip({"addr", "add", a + "/32", "dev", "lo"}))
            return network = fail("cannot add " + a + " to the loopback device");
    }
    // A pair of virtual devices that leads nowhere: what is routed to one end is only counted.
    if (!ip({"link", "add", kOutside, "type", "veth", "peer", "name", kSink}))
        return network = fail("cannot add the virtual device that catches outside traffic");
    // Quiet until something is sent: no IPv6 link set-up on either end.
    for (const char* device : {kOutside, kSink})
        writeFile(std::string("/proc/sys/net/ipv6/conf/") + device + "/disable_ipv6", "1");
    // The route is refused while its device is down, so it comes after both ends are up.
    if (!ip({"link", "set", kSink, "up"}) || !ip({"link", "set", kOutside, "up"}) ||
        !ip({"route", "add", "default", "dev", kOutside})) {
        return network = fail("cannot route outside traffic to the virtual device");
    }
    network.ready = true;
    return network;
}

const PrivateNetwork& privateNetwork() {
    return state();
}

uint64_t packetsSentOutside() {
    // Per namespace, unlike /sys, which shows the namespace it was mounted in.
    std::ifstream dev("/proc/self/net/dev");
    std::string line;
    const std::string name = std::string(kOutside) + ":";
    while (std::getline(dev, line)) {
        const auto at = line.find(name);
        if (at == std::string::npos)
            continue;
        // The tenth number is the packets sent: eight receive columns, then transmitted bytes,
        // then packets.
        std::istringstream fields(line.substr(at + name.size()));
        uint64_t value = 0;
        // Receive: bytes packets errs drop fifo frame compressed multicast; then transmit.
        for (int i = 0; i < 10 && (fields >> value); ++i) {
        }
        return value;
    }
    return 0;
}

}  // namespace velmora::test
