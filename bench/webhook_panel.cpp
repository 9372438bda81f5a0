// The delivery panel over a full log of 1,000 deliveries, 560 × 800: the first frame (panel
// built, laid out and painted) and a delta of one new delivery merged and drawn while it is
// open. Prints the median and worst of each; targets: first frame under 50 ms, delta under 8 ms.
#include "bindings/signal_stream.h"
#include "i18n/i18n_instance.h"
#include "models/webhook_provider.h"
#include "theme/app_theme.h"
#include "widgets/webhooks/webhook_delivery_panel.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QPainter>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace velmora;
using bindings::WebhookDeliveryEntry;

namespace {

// The entry follows from `i` alone, so each run sees the same log. Every third one, starting with
// d0, is a failure with status 500 and three attempts; the others succeed with 200 at the first.
WebhookDeliveryEntry delivery(int i) {
    WebhookDeliveryEntry d{};
    d.id = QStringLiteral("d%1").arg(i);
    // Each entry is one second older than the one before, which puts the newest at the front of
    // the log.
    d.timestamp = 1789647128000LL - i * 1000LL;
    d.event = i % 3 ? QStringLiteral("task.completed") : QStringLiteral("task.failed");
    d.endpointId = i % 2 ? QStringLiteral("a") : QStringLiteral("b");
    d.endpointName = i % 2 ? QStringLiteral("Phone") : QStringLiteral("Team chat");
    d.url = QStringLiteral("https://ntfy.sh/velmora");
    d.requestHeaders = QStringLiteral("Content-Type: text/plain");
    d.requestBody = QStringLiteral("Download completed");
    d.success = i % 3 != 0;
    d.statusCode = d.success ? 200 : 500;
    d.durationMs = 40 + i % 300;
    d.attempts = d.success ? 1 : 3;
    return d;
}

// The flush makes the message reach its listeners before this returns; without it the merge could
// fall outside the caller's timer.
template <class T>
void deliver(const T& message) {
    bindings::signalStream<T>().add({message});
    bindings::Microtasks::flush();
}

// Sorts its own copy, so the caller's samples keep their order. The list must not be empty; with
// an even count the upper of the two middle values is taken: index 100 of 200.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    // Must come before QApplication, whose constructor picks the platform plugin.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    I18nInstance::main().store().load();
    I18nInstance::main().setCurrent(QStringLiteral("en"));
    QWidget root;
    // The root counts as shown, so its child panels become visible, yet no window appears on
    // screen.
    root.setAttribute(Qt::WA_DontShowOnScreen);
    root.resize(600, 800);
    new VelmThemeScope(&root, VelmThemeTokens::defaultLight(), 1.0);
    root.show();
    // Created before the log is sent, so it is there to receive it.
    WebhookProvider provider;
    QList<WebhookDeliveryEntry> log;
    for (int i = 0; i < WebhookProvider::kMaxDeliveries; ++i)
        log.append(delivery(i));
    deliver(bindings::WebhookDeliveries{log});
    // One image serves all the frames, which keeps its allocation out of the timings.
    QImage image(560, 800, QImage::Format_ARGB32_Premultiplied);

    std::vector<double> first;
    for (int run = 0; run < 21; ++run) {
        QElapsedTimer timer;
        timer.start();
        auto* panel = new WebhookDeliveryPanel({}, {}, provider, &root);
        panel->setGeometry(0, 0, 560, 800);
        panel->show();
        QPainter painter(&image);
        panel->render(&painter);
        // Painting has to be finished before the clock is read, and the image must be released
        // before the next painter opens on it.
        painter.end();
        first.push_back(timer.nsecsElapsed() / 1e6);
        // Removed after the time is taken, so each run builds its panel under a root without
        // leftovers.
        delete panel;
    }

    // This panel stays open through all the deltas. The first sample also carries its first
    // painting, which can show in the worst figure but hardly in the median.
    auto* panel = new WebhookDeliveryPanel({}, {}, provider, &root);
    panel->setGeometry(0, 0, 560, 800);
    panel->show();
    std::vector<double> delta;
    for (int i = 0; i < 200; ++i) {
        QElapsedTimer timer;
        timer.start();
        // Ids from d10000 up do not occur in the log, so each delta brings an entry not seen
        // before.
        deliver(bindings::WebhookDeliveriesDelta{{delivery(10'000 + i)}});
        QPainter painter(&image);
        panel->render(&painter);
        painter.end();
        delta.push_back(timer.nsecsElapsed() / 1e6);
    }
    const double firstMs = median(first);
    const double deltaMs = median(delta);
    std::printf("first frame with %d deliveries: median %.2f ms, worst %.2f ms\n", int(log.size()),
                firstMs, *std::max_element(first.begin(), first.end()));
    std::printf("delta merged and drawn: median %.3f ms, worst %.3f ms\n", deltaMs,
                *std::max_element(delta.begin(), delta.end()));
    // Only the medians decide the exit code; the worst values are printed for information.
    return firstMs < 50 && deltaMs < 8 ? 0 : 1;
}
