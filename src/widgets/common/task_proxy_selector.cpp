/*
 * Shows the proxy choices of a download with a text field for a custom proxy. Data comes in
 * through setParams(), which refreshes both controls, and user actions go out through the two
 * callbacks. A picked choice is reported but not stored, so the custom field appears or disappears
 * once the owner passes the new choice back.
 */
#include "widgets/common/task_proxy_selector.h"

#include "i18n/locale_scope.h"
#include "widgets/kit/kit_input.h"
#include "widgets/kit/kit_select.h"

#include <QVBoxLayout>

namespace velmora {

namespace {

QString choiceTitle(const S& s, TaskProxyChoice choice) {
    switch (choice) {
        case TaskProxyChoice::followGlobal:
            return s.taskProxyChoiceFollow();
        case TaskProxyChoice::direct:
            return s.taskProxyChoiceDirect();
        case TaskProxyChoice::system:
            return s.taskProxyChoiceSystem();
        case TaskProxyChoice::globalManual:
            return s.taskProxyChoiceGlobalManual();
        case TaskProxyChoice::custom:
            return s.taskProxyChoiceCustom();
    }
    // Reached by a value outside the enumerators, which a cast from int can produce.
    return {};
}

}  // namespace

QString proxyUrlForDisplay(const QString& url) {
    const qsizetype scheme = url.indexOf(u"://");
    const qsizetype start = scheme < 0 ? 0 : scheme + 3;
    qsizetype end = url.indexOf(u'/', start);
    if (end < 0)
        end = url.size();
    const qsizetype at = url.lastIndexOf(u'@', end - 1);
    if (at < start)
        return url;
    const qsizetype colon = url.indexOf(u':', start);
    if (colon < 0 || colon > at)
        return url;
    return url.left(colon + 1) + QStringLiteral("••••") + url.mid(at);
}

TaskProxySelector::TaskProxySelector(QWidget* parent) : QWidget(parent) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    select_ = new KitSelect(this);
    custom_ = new KitInput(this);
    column->addWidget(select_);
    column->addWidget(custom_);
    connect(select_, &KitSelect::chosen, this, [this](const QVariant& v) {
        if (!v.isValid())
            return;
        if (onChanged_)
            onChanged_(static_cast<TaskProxyChoice>(v.toInt()));
    });
    // textEdited is emitted for the user's edits but not for setText(), so filling the field in
    // rebuild() does not call the owner back.
    connect(custom_, &QLineEdit::textEdited, this, [this](const QString& text) {
        params_.customText = text;
        if (onCustomText_)
            onCustomText_(text);
    });
    rebuild();
}

void TaskProxySelector::setParams(const Params& params) {
    params_ = params;
    rebuild();
}

void TaskProxySelector::rebuild() {
    const S s = LocaleScope::of(this);
    auto option = [&](TaskProxyChoice c) {
        // The enumerator travels as an int and is cast back in the `chosen` handler.
        return KitSelectOption{.value = int(c), .label = choiceTitle(s, c)};
    };
    QList<KitSelectOption> options{option(TaskProxyChoice::followGlobal),
                                   option(TaskProxyChoice::direct)};
    KitSelectOption system = option(TaskProxyChoice::system);
    if (params_.systemProxyDetected) {
        system.detail = params_.systemProxySummary;
    } else {
        system.detail = s.proxySystemNotDetected();
        // The choice stays in the list, disabled, with its detail giving the reason.
        system.enabled = false;
    }
    options.append(system);
    KitSelectOption manual = option(TaskProxyChoice::globalManual);
    if (!params_.manualProxyUrl.isEmpty()) {
        manual.detail = proxyUrlForDisplay(params_.manualProxyUrl);
    } else {
        manual.detail = s.proxyNotConfigured();
        manual.enabled = false;
    }
    options.append(manual);
    options.append(option(TaskProxyChoice::custom));
    select_->setOptions(options);
    select_->setValue(int(params_.choice));
    select_->setClosedLabel(choiceTitle(s, params_.choice));

    custom_->setPlaceholderText(s.taskProxyPlaceholder());
    // setText() moves the cursor to the end, which would disturb typing in the middle if the owner
    // answers an edit with setParams().
    if (custom_->text() != params_.customText)
        custom_->setText(params_.customText);
    custom_->setVisible(params_.choice == TaskProxyChoice::custom);
}

}  // namespace velmora
