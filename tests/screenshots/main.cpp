// velmora_screenshots <folder> [gtest options]: renders screens offscreen into <folder> as PNG
// files for a person to look at. Not a test: nothing here checks how things look, so it stays out
// of ctest; scripts/screenshots builds and runs it.
#include "shots.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QLayout>
#include <QPixmap>
#include <QWidget>

#include <cstdio>
#include <cstdlib>

namespace {

QString outputDir;

}  // namespace

QString velmora::shots::path(const QString& fileName) {
    return outputDir + u'/' + fileName;
}

bool velmora::shots::renderToPng(QWidget* widget, const QString& path) {
    for (int i = 0; i < 3; ++i) {
        QApplication::processEvents();
        if (widget->layout())
            widget->layout()->activate();
    }
    const QPixmap pixmap = widget->grab();
    QDir().mkpath(QFileInfo(path).absolutePath());
    return pixmap.toImage().save(path, "PNG");
}

int main(int argc, char** argv) {
    if (argc < 2 || argv[1][0] == '-') {
        std::fprintf(stderr, "usage: %s <folder> [gtest options]\n", argv[0]);
        return 2;
    }
    outputDir = QDir(QString::fromLocal8Bit(argv[1])).absolutePath();
    if (!QDir().mkpath(outputDir)) {
        std::fprintf(stderr, "cannot create %s\n", argv[1]);
        return 1;
    }
    // The folder is ours; Qt and gtest see the rest.
    for (int i = 1; i < argc - 1; ++i)
        argv[i] = argv[i + 1];
    --argc;
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    setenv("TZ", "UTC", 0);
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
