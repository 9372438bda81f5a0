// The plugin screens' rules that need no widget: the settings form's starting values and field
// checks, the range hint, the market's search and paging, the toast of each operation result and
// the display names of tools and withdrawal marks.
#pragma once

#include "bindings/messages.h"
#include "i18n/s.h"
#include "widgets/common/velm_sonner.h"

#include <QList>
#include <QString>
#include <QWidget>

#include <optional>

namespace velmora {

// One value per declared field, in declared order: the stored value when its key is stored (an
// empty one too), else the default, and "false" for a toggle without either.
QList<bindings::ConfigEntry> pluginInitialValues(const bindings::PluginInfoSignal& plugin);

// 10 for 10.0; the shortest text that reads back as the same number otherwise.
QString trimPluginNumber(double value);
// "1 – 10", "≥ 0.5", "≤ 3" or empty.
QString pluginRangeHint(const bindings::SettingFieldSignal& field);
// The first failing check's error text for the value; empty when it passes.
QString validatePluginField(const S& s, const bindings::SettingFieldSignal& field,
                            const QString& value);

constexpr int kMarketPageSize = 50;
constexpr int kMarketSearchThreshold = 8;

struct MarketView {
    bool showSearch = false;
    // Indices into the market entries of the cards to show, in market order.
    QList<int> shown;
    // Matching entries beyond the shown count.
    int more = 0;
};
MarketView marketView(const QList<bindings::MarketEntrySignal>& entries, const QString& search,
                      int shownCount);

// The withdrawal label of a "deprecated", "vulnerable" or "malicious" entry; none otherwise.
std::optional<QString> marketYankedLabel(const S& s, const QString& yanked);

// The toast of an operation result; none for a success without one and for settings saves.
std::optional<Toast> pluginOpResultToast(const S& s, const bindings::PluginOpResult& result);
// "ffmpeg" and "ytdlp" by their component titles; any other name unchanged.
QString pluginComponentDisplayName(const S& s, const QString& name);

// A permission's name and description; a name not known here shows as it is.
QString pluginPermissionName(const S& s, const QString& permission);
QString pluginPermissionDesc(const S& s, const QString& permission);

// A plugin that is off without the user or the engine having switched it off: newly installed,
// or a new version that asks for more. It runs only after the user agrees.
bool pluginAwaitsConsent(const bindings::PluginInfoSignal& plugin);
// The consent question's body: what the plugin asks for, one line per permission or tool.
QString pluginConsentText(const S& s, const QStringList& permissions);
// Every one of `asked` is among `agreed`.
bool pluginPermissionsAgreed(const QStringList& asked, const QStringList& agreed);

// The development folder of a folder install. It stays chosen until the engine has installed
// it, so a folder the engine refused can be mended and sent again without picking it anew.
class DevFolderInstall {
public:
    const QString& folder() const { return folder_; }
    bool waiting() const { return waiting_; }
    void choose(const QString& folder) { folder_ = folder; }
    // The folder to send, now waiting for its result; none when no folder is chosen.
    std::optional<QString> start();
    // A result of the engine: a successful install clears the folder it was sent for.
    void onResult(const bindings::PluginOpResult& result);

private:
    QString folder_;
    QString sent_;
    bool waiting_ = false;
};

}  // namespace velmora
