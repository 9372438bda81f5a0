// The proxy choice of one download: follow the settings, direct, the detected system proxy, the
// global manual proxy or a typed one. Shows what it is given; the owner keeps the choice and the
// custom text and turns them into the task's proxy URL with proxyUrlFromChoice.
#pragma once

#include "models/download_options.h"

#include <QWidget>

#include <functional>

namespace velmora {

class KitInput;
class KitSelect;

class TaskProxySelector : public QWidget {
    Q_OBJECT

public:
    struct Params {
        TaskProxyChoice choice = TaskProxyChoice::followGlobal;
        bool systemProxyDetected = false;
        QString systemProxySummary;
        // Empty: no manual proxy configured.
        QString manualProxyUrl;
        QString customText;
    };

    explicit TaskProxySelector(QWidget* parent = nullptr);

    // Rebuilds from the owner's values; the custom field keeps its cursor when its text is equal.
    void setParams(const Params& params);
    void setOnChanged(std::function<void(TaskProxyChoice)> fn) { onChanged_ = std::move(fn); }
    void setOnCustomTextEdited(std::function<void(const QString&)> fn) {
        onCustomText_ = std::move(fn);
    }

    KitSelect* select() const { return select_; }
    KitInput* customField() const { return custom_; }

private:
    void rebuild();

    Params params_;
    KitSelect* select_;
    KitInput* custom_;
    std::function<void(TaskProxyChoice)> onChanged_;
    std::function<void(const QString&)> onCustomText_;
};

// The URL with the password of its user information masked; user, host and port stay readable.
QString proxyUrlForDisplay(const QString& url);

}  // namespace velmora
