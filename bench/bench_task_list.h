// What the task list benchmarks share: measures of this thread and process, the setup of the
// texts and a silent engine, and the task list shown at 1280 x 800.
#pragma once

#include "bench_tasks.h"
#include "i18n/i18n_instance.h"
#include "models/download_controller.h"
#include "models/view_prefs.h"
#include "theme/app_theme.h"
#include "widgets/task_list/task_list_view.h"

#include <QFile>
#include <QWidget>

#include <ctime>
#include <memory>

namespace velmora::bench {

inline double threadCpuMs() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

// One memory line of /proc/self/status in MiB.
inline double statusMiB(const char* key) {
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : f.readAll().split('\n')) {
        if (line.startsWith(key))
            return line.mid(qsizetype(qstrlen(key))).trimmed().split(' ').first().toDouble() /
                   1024.0;
    }
    return 0;
}

inline double residentMiB() {
    return statusMiB("VmRSS:");
}

// Resident memory of this process alone: without the pages of mapped files (library code and
// fonts that the first paint brings in), which other processes share.
inline double privateResidentMiB() {
    return statusMiB("RssAnon:");
}

// English texts and an engine that swallows every send; call once the application exists.
inline void prepareTaskListBench() {
    I18nInstance::main().store().load();
    I18nInstance::main().setCurrent(QStringLiteral("en"));
    setEngineLibrary(std::make_unique<NullEngine>());
}

// The task list in a 1280 x 800 window with the default light theme, shown.
class ShownTaskList {
public:
    // `offWindow` keeps the window from being exposed: frames are then only painted on request.
    ShownTaskList(DownloadController& controller, ViewPrefsStore& prefs, bool offWindow) {
        if (offWindow)
            root_.setAttribute(Qt::WA_DontShowOnScreen);
        root_.resize(1280, 800);
        new VelmThemeScope(&root_, VelmThemeTokens::defaultLight(), 1.0);
        view_ = new TaskListView(controller, prefs, hooks_, &root_);
        view_->setGeometry(0, 0, 1280, 800);
        root_.show();
    }

    TaskListView* view() const { return view_; }

private:
    QWidget root_;
    const TaskListHooks hooks_;
    TaskListView* view_ = nullptr;
};

}  // namespace velmora::bench
