/*
 * Shows the diagnostics state as a fixed toolbar over a report block that is built anew for each
 * report. Buttons only call the state object; its changed() signal leads to refresh(), which
 * brings the toolbar, the row buttons and the dimming in line with it. refresh() calls
 * rebuildReport() only when the applied time has moved on, so a mere busy change leaves the block
 * alone. The old report stays visible, dimmed, while a new run is going.
 */
#include "widgets/diagnostics/diagnostics_view.h"

#include "base/log.h"
#include "i18n/locale_scope.h"
#include "platform/process_runner.h"
#include "widgets/common/busy_button.h"
#include "widgets/common/dialog_header.h"
#include "widgets/kit/animation.h"
#include "widgets/kit/kit_surface.h"

#include <QClipboard>
#include <QGraphicsOpacityEffect>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QPointer>
#include <QVBoxLayout>

#include <cmath>

namespace velmora {

namespace {

// Info leaves the switch for the muted colour at the end. With no default label, a compiler that
// checks enum switches can point here when a level is added; levelIcon is built the same way.
QColor levelColor(DoctorLevel level, const KitContext& k) {
    switch (level) {
        case DoctorLevel::ok:
            return k.colors.success();
        case DoctorLevel::warn:
            return k.colors.warning();
        case DoctorLevel::error:
            return k.colors.error();
        case DoctorLevel::info:
            break;
    }
    return k.colors.textMuted();
}

Icon levelIcon(DoctorLevel level) {
    switch (level) {
        case DoctorLevel::ok:
            return Icon("circleCheckBig");
        case DoctorLevel::warn:
            return Icon("triangleAlert");
        case DoctorLevel::error:
            return Icon("circleX");
        case DoctorLevel::info:
            break;
    }
    return Icon("info");
}

QFont monoFont(const QWidget* widget, double px) {
    QFont font = kitFont(widget, px);
    font.setFamily(QStringLiteral("monospace"));
    // The style hint lets Qt pick a fixed-pitch font where no family of the name above is
    // installed.
    font.setStyleHint(QFont::Monospace);
    return font;
}

// A card that stacks its children at full width.
class Panel final : public QWidget {
public:
    explicit Panel(QWidget* parent) : QWidget(parent) {
        layout_ = new QVBoxLayout(this);
        layout_->setContentsMargins(0, 0, 0, 0);
        layout_->setSpacing(0);
    }
    QVBoxLayout* column() const { return layout_; }

protected:
    void paintEvent(QPaintEvent*) override {
        KitPaint p(this);
        if (!p)
            return;
        const KitContext& k = p.kit();
        // A stroke is centred on its path, so the half-pixel inset keeps a one-pixel border within
        // the widget and on whole pixels.
        paintRoundedRect(*p, p.rect.adjusted(0.5, 0.5, -0.5, -0.5), k.metrics.brDialog(),
                         k.colors.surface1(), k.metrics.borderMedium(k.colors.borderDefault()));
    }

private:
    QVBoxLayout* layout_;
};

// Lines of monospaced text, wrapped at the available width.
class MonoText final : public QLabel {
public:
    // The colour comes as a function because it depends on the theme context, which is looked up
    // later, in event().
    MonoText(const QString& text, double px, std::function<QColor(const KitContext&)> color,
             QWidget* parent)
        : QLabel(parent), px_(px), color_(std::move(color)) {
        setText(text);
        setWordWrap(true);
        // By default QLabel guesses the format, and log text that looks like tags would be
        // rendered as markup.
        setTextFormat(Qt::PlainText);
        setTextInteractionFlags(Qt::TextSelectableByMouse);
        setAlignment(Qt::AlignLeft | Qt::AlignTop);
    }

protected:
    // Font scale and colour depend on where the widget sits, so they are set on polish and again
    // on every show. setFont and setPalette send other kinds of event, so this does not loop.
    bool event(QEvent* event) override {
        if (event->type() == QEvent::Polish || event->type() == QEvent::Show) {
            setFont(monoFont(this, px_ * kitScale(this)));
            if (KitContext::available(this)) {
                QPalette pal = palette();
                pal.setColor(QPalette::WindowText, color_(KitContext::of(this)));
                setPalette(pal);
            }
        }
        return QLabel::event(event);
    }

private:
    double px_;
    std::function<QColor(const KitContext&)> color_;
};

KitLabel* sectionTitle(const QString& text, QWidget* parent) {
    return new KitLabel(text, 12.5, QFont::DemiBold, kit_colors::textSecondary, parent);
}

}  // namespace

// Fills in just the dependencies the caller left empty, then builds the toolbar and starts the
// first run. Texts are taken from the parent's locale scope here, once, and the state object gets
// its own copy.
DoctorReportView::DoctorReportView(SettingsProvider* settings, QWidget* parent, DoctorDeps deps)
    : QWidget(parent), s_(LocaleScope::of(parent ? parent : this)) {
    // The default toast callback is stored outside the view itself; this pointer turns null when
    // the view is destroyed, and the toast is then dropped.
    QPointer<DoctorReportView> self(this);
    if (!deps.readTodayLog)
        deps.readTodayLog = [] { return LogService::instance().readTodayLog(); };
    if (!deps.logDirPath)
        deps.logDirPath = [] { return LogService::instance().logDirPath(); };
    if (!deps.openFolder) {
        // Hands the folder to the system's "open" command and ignores the result, so a failure
        // shows nothing.
        deps.openFolder = [](const QString& path) {
            ProcessRunner::instance().start({QStringLiteral("open"), {path}}, [](StartResult) {});
        };
    }
    if (!deps.copyText)
        deps.copyText = [](const QString& text) { QGuiApplication::clipboard()->setText(text); };
    if (!deps.toast) {
        deps.toast = [self](const Toast& toast) {
            if (!self)
                return;
            if (VelmSonnerState* host = VelmSonner::find(self))
                host->show(toast);
        };
    }
    // A child of the view, so Qt deletes it along with the view. The dependencies must be complete
    // by now, as they are moved away here.
    state_ = new DoctorReportState(settings, s_, std::move(deps), this);

    layout_ = new QVBoxLayout(this);
    layout_->setContentsMargins(0, 0, 0, 0);
    layout_->setSpacing(0);
    auto* toolbar = new QHBoxLayout();
    toolbar->setSpacing(10);
    run_ = new BusyButton(KitButtonVariant::primary, s_.doctorRun(), this);
    run_->setButtonSize(KitSize::small);
    run_->setIdleIcon(Icon("play"), 12);
    // A run the user asks for ends with a toast, unlike the one that start() begins.
    run_->setOnClicked([this] { state_->startRun(true); });
    toolbar->addWidget(run_);
    lastRun_ = new KitLabel({}, 11.5, QFont::Normal, kit_colors::textMuted, this);
    // Lets the text shrink below its natural width, so that a narrow window squeezes it before the
    // two buttons. Its stretch of 1 pushes the copy button to the far end.
    lastRun_->setMinimumWidth(1);
    toolbar->addWidget(lastRun_, 1);
    copy_ = new KitButton(KitButtonVariant::outline, s_.doctorCopyReport(), this);
    copy_->setButtonSize(KitSize::small);
    copy_->setIcon(Icon("copy"), 12);
    copy_->setOnClicked([this] { state_->copyReport(); });
    toolbar->addWidget(copy_);
    layout_->addLayout(toolbar);
    // Takes the spare height and holds the toolbar at the top. Report blocks are inserted at index
    // 1, between the two.
    layout_->addStretch(1);

    dimAnimation_ = std::make_unique<KitAnimation>(140, 1.0);
    dimAnimation_->setOnTick([this] {
        // Maps 0..1 to an opacity of 0.4..1, so the halfway point is 0.7. There is no effect to
        // set until the first report arrives.
        if (dim_)
            dim_->setOpacity(0.4 + 0.6 * dimAnimation_->value());
    });

    // Must come after the widgets and the animation exist: start() emits changed() before it
    // returns, and refresh() uses them all.
    connect(state_, &DoctorReportState::changed, this, [this] { refresh(); });
    state_->start();
    refresh();
}

DoctorReportView::~DoctorReportView() = default;

// Sets everything from the current state rather than from what changed, so it can be called at any
// time after construction.
void DoctorReportView::refresh() {
    const bool running = state_->running();
    // Done on each refresh because the theme context may not be reachable yet during construction.
    if (KitContext::available(this))
        run_->setSpinnerColor(KitContext::of(this).colors.accentForeground());
    run_->setBusy(running);
    run_->setText(running ? s_.doctorRunning() : s_.doctorRun());
    run_->setEnabled(!running);
    lastRun_->setText(state_->lastRunText());
    // Copying stays possible during a run, as the previous report is kept until the next one is
    // applied.
    copy_->setEnabled(state_->report().has_value());
    // Comes before the loop over the buttons, so that freshly built ones get their busy and
    // enabled state in the same pass.
    if (state_->report() && state_->appliedAt() != shownAt_)
        rebuildReport();
    for (const auto& [key, button] : actionButtons_) {
        const auto& busy = state_->busyKey();
        // Just the row with the matching key spins, but all rows are disabled, as trigger()
        // accepts one action at a time.
        button->setBusy(busy && *busy == key);
        button->setEnabled(!busy);
    }
    if (running)
        dimAnimation_->reverse();
    else
        dimAnimation_->forward();
}

// Needs a report in the state; refresh() checks that first. The applied time is noted so that
// later refreshes skip the rebuild.
void DoctorReportView::rebuildReport() {
    shownAt_ = state_->appliedAt();
    // The list holds plain pointers into the old block, so it is emptied before that block goes.
    actionButtons_.clear();
    if (reportBlock_)
        reportBlock_->deleteLater();
    const bindings::DiagnosticsReport& report = *state_->report();
    reportBlock_ = new QWidget(this);
    dim_ = new QGraphicsOpacityEffect(reportBlock_);
    // Starts at the animation's present value; a full opacity here would make the new report flash
    // before it fades in from the dimmed state.
    dim_->setOpacity(0.4 + 0.6 * dimAnimation_->value());
    reportBlock_->setGraphicsEffect(dim_);
    auto* v = new QVBoxLayout(reportBlock_);
    v->setContentsMargins(0, 14, 0, 0);
    v->setSpacing(0);

    // Summary line.
    const DoctorIssues issues = doctorIssues(report);
    auto* summary = new QHBoxLayout();
    summary->setSpacing(6);
    // Captures the counts by value, since the icon and the label can ask for the colour after this
    // function has returned. One error and two warnings give the error colour; two warnings alone
    // give the warning colour.
    const auto summaryColor = [issues](const KitContext& k) {
        if (issues.total() == 0)
            return k.colors.success();
        return issues.errors > 0 ? k.colors.error() : k.colors.warning();
    };
    summary->addWidget(
        new ThemedIcon(issues.total() == 0 ? Icon("circleCheckBig") : Icon("triangleAlert"), 15,
                       summaryColor, reportBlock_));
    summary->addWidget(new KitLabel(issues.total() == 0 ? s_.doctorAllHealthy()
                                                        : s_.doctorIssuesFound(issues.total()),
                                    12.5, QFont::DemiBold, summaryColor, reportBlock_),
                       1);
    v->addLayout(summary);

    // Without checks the panel is left out rather than drawn empty.
    if (!report.checks.isEmpty()) {
        v->addSpacing(10);
        auto* panel = new Panel(reportBlock_);
        for (qsizetype i = 0; i < report.checks.size(); ++i) {
            const auto& check = report.checks[i];
            const DoctorLevel level = doctorLevel(check.status);
            const auto color = [level](const KitContext& k) { return levelColor(level, k); };
            auto* row = new QWidget(panel);
            auto* h = new QHBoxLayout(row);
            h->setContentsMargins(12, 10, 12, 10);
            h->setSpacing(10);
            auto* icon = new ThemedIcon(levelIcon(level), 15, color, row);
            // The level is otherwise told only by shape and colour, which a screen reader cannot
            // convey.
            icon->setAccessibleName(s_.doctorLevelLabel(check.status));
            h->addWidget(icon, 0, Qt::AlignTop);
            auto* column = new QVBoxLayout();
            column->setSpacing(3);
            // Put together like the title in doctorReportText, so a row on screen can be found
            // again in the copied text.
            QString title = s_.doctorCheckLabel(check.id);
            if (!check.summary.isEmpty())
                title += QStringLiteral(" · ") + check.summary;
            auto* titleLabel =
                new KitLabel(title, 12.5, QFont::Medium, kit_colors::textPrimary, row);
            titleLabel->setWordWrap(true);
            column->addWidget(titleLabel);
            if (!check.detail.isEmpty())
                column->addWidget(
                    new MonoText(doctorCheckDetail(s_, check), 10.5, kit_colors::textMuted, row));
            if (!check.hint.isEmpty()) {
                auto* hint = new QHBoxLayout();
                hint->setSpacing(5);
                hint->addWidget(new ThemedIcon(Icon("info"), 11, color, row), 0, Qt::AlignTop);
                auto* hintText =
                    new KitLabel(s_.doctorHintLabel(check.hint), 11, QFont::Normal, color, row);
                hintText->setWordWrap(true);
                hint->addWidget(hintText, 1);
                column->addLayout(hint);
            }
            h->addLayout(column, 1);
            if (const auto action = doctorRowAction(s_, check)) {
                auto* button = new BusyButton(KitButtonVariant::ghost, action->label, row);
                button->setButtonSize(KitSize::small);
                button->setIdleIcon(Icon("wrench"), 12);
                // The callback keeps its own copy, because the optional it comes from ends with
                // this if block while the button lives on.
                const DoctorRowAction a = *action;
                button->setOnClicked([this, a] { state_->trigger(a); });
                h->addWidget(button, 0, Qt::AlignTop);
                // The key is the one trigger() puts into busyKey, which is how refresh() finds the
                // row to mark.
                actionButtons_.emplace_back(action->key, button);
            }
            panel->column()->addWidget(row);
            // Dividers go between rows only: three checks get two.
            if (i + 1 < report.checks.size())
                panel->column()->addWidget(new KitDivider(panel, 1, true));
        }
        v->addWidget(panel);
    }

    v->addSpacing(16);
    v->addWidget(sectionTitle(s_.doctorEnvTitle(), reportBlock_));
    v->addSpacing(6);
    auto* env = new Panel(reportBlock_);
    env->column()->setContentsMargins(12, 10, 12, 10);
    // Joined into one label, so that a mouse selection can run across several lines.
    env->column()->addWidget(new MonoText(report.environment.join(QLatin1Char('\n')), 11,
                                          kit_colors::textSecondary, env));
    v->addWidget(env);

    v->addSpacing(16);
    v->addWidget(sectionTitle(s_.doctorNmhLogTitle(), reportBlock_));
    v->addSpacing(6);
    auto* logPanel = new Panel(reportBlock_);
    logPanel->column()->setContentsMargins(12, 10, 12, 10);
    if (report.nmhLog.isEmpty()) {
        logPanel->column()->addWidget(new KitLabel(s_.doctorNmhLogEmpty(), 11.5, QFont::Normal,
                                                   kit_colors::textMuted, logPanel));
    } else {
        // Built without a parent and handed to the scroll widget; its font and colour are set on
        // polish and show, not here.
        auto* text = new MonoText(report.nmhLog, 11, kit_colors::textSecondary, nullptr);
        auto* scroll = new BoundedScroll(text, 220, logPanel);
        logPanel->column()->addWidget(scroll);
    }
    v->addWidget(logPanel);

    // The block goes right under the toolbar, before the stretch.
    layout_->insertWidget(1, reportBlock_);
}

}  // namespace velmora
