// The parts the new-download dialog and the quick download form share: the advanced options
// (HTTP authentication, proxy, certificates, user agent, cookie, checksum, headers), the action
// row (cancel, later and start with their queue menus, and the resolving footer), the title tile
// and the small texts. Each part shows what its owner gives it and reports edits back; the owner
// keeps the state.
#pragma once

#include "models/download_options.h"
#include "widgets/common/task_proxy_selector.h"

#include <QList>
#include <QString>
#include <QWidget>

#include <functional>
#include <utility>

class QAction;
class QLineEdit;
class QVBoxLayout;
class QHBoxLayout;

namespace velmora {

class Icon;
class KitButton;
class KitInput;
class KitLabel;
class KitSelect;
class KitSwitch;
class KitTextArea;
class S;
class SplitActionButton;

KitLabel* formSectionLabel(const QString& text, QWidget* parent);
KitLabel* formSmallText(const QString& text, QWidget* parent);
QVBoxLayout* formColumn(QWidget* w, int spacing = 6);
QHBoxLayout* formRow(int spacing = 8);
// Keeps the cursor of a field whose text did not change.
void setTextIfDifferent(QLineEdit* field, const QString& text);
// A small borderless button with an optional icon.
KitButton* formBorderlessButton(const QString& text, const Icon& icon, QWidget* parent);
// The closed user-agent select: the browser's name, the custom text or the inherited default.
QString uaClosedLabel(const S& s, const QString& preset);

// The title's download icon on a small tile tinted with the accent colour.
class DownloadTitleTile final : public QWidget {
public:
    explicit DownloadTitleTile(QWidget* parent);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;
};

class DownloadAdvancedSection final : public QWidget {
    Q_OBJECT

public:
    struct Edits {
        std::function<void(const QString&)> httpUser;
        std::function<void(const QString&)> httpPassword;
        std::function<void()> togglePassword;
        std::function<void(bool)> saveSiteAuth;
        std::function<void(TaskProxyChoice)> proxyChoice;
        std::function<void(const QString&)> customProxy;
        std::function<void(bool)> ignoreTls;
        std::function<void(const QString&)> uaPreset;
        std::function<void(const QString&)> userAgent;
        std::function<void(const QString&)> cookie;
        std::function<void(const QString&)> checksumAlgorithm;
        std::function<void(const QString&)> checksum;
        std::function<void()> addHeader;
        std::function<void(int)> removeHeader;
        std::function<void(int, const QString&)> headerName;
        std::function<void(int, const QString&)> headerValue;
    };
    // What the section shows besides the typed texts.
    struct View {
        bool httpAuthVisible = true;
        bool checksumVisible = true;
        // The cookie description of several links.
        bool batchCookieText = false;
        bool passwordShown = false;
        bool saveSiteAuth = false;
        TaskProxySelector::Params proxy;
        bool ignoreTls = false;
        QString uaPreset;
        QString checksumAlgorithm;
        // Name and value of each header row.
        QList<std::pair<QString, QString>> headers;
    };
    // Texts changed by the owner rather than typed.
    struct Texts {
        QString httpUser;
        QString httpPassword;
        QString userAgent;
        QString cookie;
        QString checksum;
    };

    DownloadAdvancedSection(Edits edits, QWidget* parent);

    void setView(const View& view);
    void setTexts(const Texts& texts);

    QWidget* httpAuthSection() const { return httpAuth_; }
    QWidget* checksumSection() const { return checksumBox_; }
    KitSelect* uaSelect() const { return uaSelect_; }
    KitInput* userAgentField() const { return userAgent_; }
    KitLabel* cookieDescription() const { return cookieDesc_; }
    QWidget* headerRows() const { return headerRows_; }

private:
    void rebuildHeaderRows(const QList<std::pair<QString, QString>>& headers);

    Edits edits_;
    QWidget* httpAuth_ = nullptr;
    KitInput* httpUser_ = nullptr;
    KitInput* httpPassword_ = nullptr;
    QAction* eye_ = nullptr;
    KitSwitch* saveSiteAuth_ = nullptr;
    TaskProxySelector* proxy_ = nullptr;
    KitSwitch* tls_ = nullptr;
    KitSelect* uaSelect_ = nullptr;
    KitInput* userAgent_ = nullptr;
    KitLabel* cookieDesc_ = nullptr;
    KitTextArea* cookie_ = nullptr;
    QWidget* checksumBox_ = nullptr;
    KitSelect* checksumAlgorithm_ = nullptr;
    KitInput* checksum_ = nullptr;
    QWidget* headerRows_ = nullptr;
    int shownHeaderRows_ = -1;
};

// Cancel, download later and start, or while a page resolves its cancel and busy buttons, or
// the owner's own buttons in their place.
class DownloadActionRow final : public QWidget {
    Q_OBJECT

public:
    struct Actions {
        std::function<void()> cancel;
        std::function<void()> cancelResolve;
        std::function<void(bool later)> start;
        // The drop-down part of a split button, for its queue menu.
        std::function<void(QWidget* dropdown, bool later)> menu;
    };

    DownloadActionRow(Actions actions, QWidget* parent);

    void setResolving(bool resolving);
    // The owner's own buttons, shown instead of the row's while `showOwnActions(true)`.
    void setOwnActions(QWidget* actions);
    void showOwnActions(bool shown);
    void setStartLabel(const QString& label, const QString& tooltip);
    void setSubmitEnabled(bool enabled);

    KitButton* cancelButton() const { return cancelButton_; }
    SplitActionButton* laterButton() const { return laterButton_; }
    SplitActionButton* startButton() const { return startButton_; }
    KitButton* cancelResolveButton() const { return cancelResolve_; }
    QWidget* resolvingActions() const { return resolvingActions_; }

private:
    void refreshShown();

    bool resolving_ = false;
    bool ownShown_ = false;
    QWidget* normalActions_ = nullptr;
    QWidget* resolvingActions_ = nullptr;
    QWidget* ownActions_ = nullptr;
    KitButton* cancelButton_ = nullptr;
    SplitActionButton* laterButton_ = nullptr;
    SplitActionButton* startButton_ = nullptr;
    KitButton* cancelResolve_ = nullptr;
};

}  // namespace velmora
