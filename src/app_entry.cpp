/*
 * Passes the process arguments to appMain as a QStringList, leaving out argv[0].
 */
#include "app_entry.h"

#include "app_main.h"

#include <QStringList>

extern "C" int velmora_app_main(int argc, char** argv) {
    QStringList args;
    for (int i = 1; i < argc; ++i) args << QString::fromLocal8Bit(argv[i]);
    return velmora::appMain(args);
}
