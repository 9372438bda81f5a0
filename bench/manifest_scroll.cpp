// The resolved-page browser's list over a page of 100,000 files in nested folders, painted
// offscreen at 780 x 420: 300 frames scrolling down through a search that hits every file, and
// 300 through the root folder of a flat page. Prints the median and worst frame time (wall clock
// and thread CPU time).
#include "bench_task_list.h"
#include "bindings/bridge.h"
#include "models/manifest_model.h"
#include "widgets/manifest/manifest_browse_list.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QScrollBar>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace velmora;

namespace {

// Frame times in milliseconds, in paint order. Both figures need at least one entry.
struct Frames {
    std::vector<double> ms;
    double median() const {
        // Sorts a copy to keep the paint order. With an even count it takes the upper of the two
        // middle values: entry 150 of 300.
        std::vector<double> s = ms;
        std::sort(s.begin(), s.end());
        return s[s.size() / 2];
    }
    double worst() const { return *std::max_element(ms.begin(), ms.end()); }
};

ManifestItems makeItems(bool nested) {
    const char* exts[] = {"mp4", "mkv", "srt", "jpg", "txt", "iso", "flac", "zip", "nfo"};
    ManifestItems out;
    out.reserve(100000);
    for (int i = 0; i < 100000; ++i) {
        // A flat page gets empty paths, which puts all the files directly in the root.
        const QString path = nested ? QStringLiteral("show %1/season %2/disc %3")
                                          .arg(i % 40)
                                          .arg(i / 40 % 25)
                                          .arg(i / 1000 % 4)
                                    : QString();
        out.append({QStringLiteral("https://h/%1").arg(i),
                    QStringLiteral("file %1 of a long page name.%2").arg(i).arg(exts[i % 9]),
                    path,
                    i % 7 == 0 ? 0 : qint64(i) * 1000,
                    {}});
    }
    return out;
}

void run(const char* label, const ManifestItems& items, const QString& search) {
    QWidget root;
    // Lets show() run the usual show and layout steps without putting a window on the screen.
    root.setAttribute(Qt::WA_DontShowOnScreen);
    root.resize(780, 420);
    new VelmThemeScope(&root, VelmThemeTokens::defaultLight(), 1.0);
    auto* list = new ManifestBrowseList({}, &root);
    list->setGeometry(0, 0, 780, 420);
    root.show();
    QElapsedTimer build;
    // The build time covers the selection, the rows and handing them to the list. Event handling
    // after it is left out.
    build.start();
    const ManifestIdSet selected = manifestSelectAllVisible(items, {QStringLiteral("MKV")}, {});
    auto rows = manifestRowsAt({}, {}, items, search, selected, ManifestSortKey::name);
    // The rows are moved away here, so the count printed at the end is read from the list.
    list->setRows(std::move(rows.rows), selected);
    const double buildMs = build.nsecsElapsed() / 1e6;
    // Handles the events already posted, so that their work does not fall into the first frame.
    QApplication::processEvents();

    QImage frame(780, 420, QImage::Format_ARGB32_Premultiplied);
    Frames wall;
    Frames cpu;
    QElapsedTimer timer;
    for (int i = 0; i < 300; ++i) {
        // Moves before the timer starts, so the cost of setValue is not part of the frame. The
        // scroll bar stops at its maximum, so a short list would repeat its last position.
        list->verticalScrollBar()->setValue(list->verticalScrollBar()->value() + 37);
        timer.start();
        // The CPU reading starts after the wall clock and ends before it, so its span lies inside
        // the wall time.
        const double cpu0 = bench::threadCpuMs();
        // DrawChildren without DrawWindowBackground skips the window background. The same image is
        // reused without clearing it between frames.
        list->render(&frame, QPoint(), QRegion(), QWidget::DrawChildren);
        cpu.ms.push_back(bench::threadCpuMs() - cpu0);
        wall.ms.push_back(timer.nsecsElapsed() / 1e6);
    }
    std::printf(
        "%-22s %6lld rows, built in %6.1f ms; frame median %5.2f ms worst %5.2f ms; "
        "cpu median %5.2f ms\n",
        label, qlonglong(list->rows().size()), buildMs, wall.median(), wall.worst(), cpu.median());
}

}  // namespace

int main(int argc, char** argv) {
    // Must come before QApplication, which chooses its platform plugin when it is constructed.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    bench::prepareTaskListBench();
    // Each name from makeItems starts with "file", so the search term occurs in all of them. The
    // temporary list lives until run returns.
    run("search, nested page", makeItems(true), QStringLiteral("file"));
    run("root of a flat page", makeItems(false), QString());
    bindings::resetBridgeForTests();
    return 0;
}
