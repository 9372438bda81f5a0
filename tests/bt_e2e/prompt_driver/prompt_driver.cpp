// Test tooling: a Qt generic plugin that the end-to-end test loads into the real application
// (QT_QPA_GENERIC_PLUGINS), standing in for the person at the offscreen screen. It confirms the
// torrent file choice as offered (every file) and notes what it did in the file named by
// VELMORA_PROMPT_DRIVER_LOG. It knows the dialog only by its class name and its buttons.
#include <QApplication>
#include <QFile>
#include <QGenericPlugin>
#include <QMouseEvent>
#include <QPointer>
#include <QTimer>
#include <QWidget>

namespace {

bool isA(const QObject* o, const char* className) {
    return qstrcmp(o->metaObject()->className(), className) == 0;
}

bool inside(const QWidget* w, const char* className, const QWidget* stop) {
    for (const QWidget* p = w->parentWidget(); p && p != stop; p = p->parentWidget()) {
        if (isA(p, className))
            return true;
    }
    return false;
}

void click(QWidget* w) {
    const QPointF at(w->width() / 2.0, w->height() / 2.0);
    const QPointF global = w->mapToGlobal(at);
    QMouseEvent press(QEvent::MouseButtonPress, at, global, Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QMouseEvent release(QEvent::MouseButtonRelease, at, global, Qt::LeftButton, Qt::NoButton,
                        Qt::NoModifier);
    QCoreApplication::sendEvent(w, &press);
    QCoreApplication::sendEvent(w, &release);
}

class PromptDriver : public QObject {
public:
    PromptDriver() {
        timer_.setInterval(200);
        connect(&timer_, &QTimer::timeout, this, &PromptDriver::look);
        timer_.start();
    }

private:
    void look() {
        for (QWidget* w : QApplication::allWidgets()) {
            if (!isA(w, "velmora::BtFileSelectionDialog") || !w->isVisible() || done_.contains(w))
                continue;
            // Cancel and confirm, in that order; the view's own switches are not answers.
            QWidget* confirm = nullptr;
            for (QWidget* b : w->findChildren<QWidget*>()) {
                if (isA(b, "velmora::KitButton") && b->isVisible() &&
                    !inside(b, "velmora::BtFileSelectionView", w)) {
                    confirm = b;
                }
            }
            if (!confirm || !confirm->isEnabled())
                continue;
            done_.append(w);
            note("confirmed the torrent file choice");
            click(confirm);
            return;  // the click may have changed the widgets
        }
    }

    static void note(const QByteArray& line) {
        QFile log(qEnvironmentVariable("VELMORA_PROMPT_DRIVER_LOG"));
        if (!log.fileName().isEmpty() && log.open(QIODevice::Append))
            log.write(line + '\n');
    }

    QTimer timer_;
    QList<QPointer<QWidget>> done_;
};

}  // namespace

class PromptDriverPlugin : public QGenericPlugin {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID QGenericPluginFactoryInterface_iid FILE "prompt_driver.json")

public:
    QObject* create(const QString& key, const QString&) override {
        return key.compare(QLatin1StringView("velmorapromptdriver"), Qt::CaseInsensitive) == 0
                   ? new PromptDriver
                   : nullptr;
    }
};

#include "prompt_driver.moc"
