/*
 * Starts the engine, then shows the main window; an engine start that throws a std::exception is
 * logged and the window still opens.
 */
#include "app_main.h"

#include "bindings/bridge.h"
#include "services/log.h"

#include <QMainWindow>

namespace velmora {

int appMain(const QStringList& args) {
    Q_UNUSED(args);
    try {
        bindings::initializeEngine(bindings::signalHandlers());
    } catch (const std::exception& e) {
        logError(QStringLiteral("main"), QStringLiteral("engine start failed"),
                 QString::fromUtf8(e.what()));
    }
    auto* window = new QMainWindow();
    // No pointer to the window is kept, so this attribute is what frees it.
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->setWindowTitle(QStringLiteral("Velmora"));
    window->resize(1100, 720);
    window->show();
    return 0;
}

}  // namespace velmora
