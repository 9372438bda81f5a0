/*
 * Turns the C arguments into a string list without the program name, decoded in the local 8-bit
 * encoding, and passes them to appMain with the host's context or an empty one.
 */
#include "app/app_entry.h"

#include "app/app_main.h"

#include <QStringList>

namespace {

QStringList argList(int argc, char** argv) {
    QStringList args;
    for (int i = 1; i < argc; ++i)
        args << QString::fromLocal8Bit(argv[i]);
    return args;
}

}  // namespace

extern "C" int velmora_app_run(int argc, char** argv, const velmora::HostContext* host) {
    return velmora::appMain(argList(argc, argv), host ? *host : velmora::HostContext{});
}

extern "C" int velmora_app_main(int argc, char** argv) {
    return velmora_app_run(argc, argv, nullptr);
}
