#pragma once

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

namespace velmora::test {

// A fresh data folder for one test: VELMORA_DATA_DIR points into a temporary folder for the
// object's lifetime (the folder itself is not created, as on a first start).
class TempDataDir {
public:
    TempDataDir()
        : previous_(qgetenv("VELMORA_DATA_DIR")),
          hadPrevious_(qEnvironmentVariableIsSet("VELMORA_DATA_DIR")) {
        qputenv("VELMORA_DATA_DIR", path().toUtf8());
    }
    ~TempDataDir() {
        if (hadPrevious_)
            qputenv("VELMORA_DATA_DIR", previous_);
        else
            qunsetenv("VELMORA_DATA_DIR");
    }
    TempDataDir(const TempDataDir&) = delete;
    TempDataDir& operator=(const TempDataDir&) = delete;

    QString root() const { return tmp_.path(); }
    QString path() const { return tmp_.path() + QStringLiteral("/velmora"); }
    QString file(const QString& relative) const { return path() + QLatin1Char('/') + relative; }

private:
    QTemporaryDir tmp_;
    QByteArray previous_;
    bool hadPrevious_;
};

}  // namespace velmora::test
