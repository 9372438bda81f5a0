#include "app_entry.h"

#include <QApplication>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Velmora"));
    QApplication::setOrganizationName(QStringLiteral("velmora"));
    if (velmora_app_main(argc, argv) != 0) return 1;
    return QApplication::exec();
}
