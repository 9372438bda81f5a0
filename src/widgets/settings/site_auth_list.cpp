/*
 * Lists stored site logins with a search box and a count, and adds, edits or deletes one through a
 * dialog or a row's buttons. The settings value is the single source: rebuild() parses it, filters
 * it by the search text and replaces the row widgets, and it runs at construction, on each search
 * edit and on the settings' changed signal. Row buttons call openDialog() or remove(); the dialog
 * reports through a callback to save(). Both save() and remove() only write the settings value, so
 * the rows follow through the signal and not through a direct call.
 */
#include "widgets/settings/site_auth_list.h"

#include "i18n/locale_scope.h"
#include "models/download_options.h"
#include "models/settings_provider.h"
#include "widgets/kit/kit_button.h"
#include "widgets/kit/kit_input.h"
#include "widgets/kit/kit_surface.h"
#include "widgets/kit/tooltip.h"
#include "widgets/settings/settings_blocks.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QScrollArea>
#include <QVBoxLayout>

#include <cmath>

namespace velmora {

namespace {

// The largest number of matches laid out directly; a ninth match moves the rows into the
// fixed-height scroll box.
constexpr int kDirectRows = 8;
// In logical units, this is the height of ten rows at the 36 that SiteRow asks for.
constexpr double kScrollBoxHeight = 360;
constexpr double kDialogWidth = 380;
// The mask of a hidden password.
constexpr QChar kMaskChar = QChar(0x2022);

// Rounds to the nearest whole pixel, with halves away from zero: 26 at a scale of 1.25 is 32.5 and
// becomes 33.
int px(const QWidget* w, double logical) {
    return int(std::lround(logical * kitScale(w)));
}

// A glyph button in the muted (or given) colour.
class RowGlyph final : public KitGlyphButton {
public:
    RowGlyph(QString icon, bool destructive, QWidget* parent)
        : KitGlyphButton(std::move(icon), 26, 14, 120, parent), destructive_(destructive) {}

protected:
    QColor glyphColor(const KitContext& k) const override {
        return destructive_ ? k.colors.error() : k.colors.textMuted();
    }
    // The hover tint is derived from the glyph colour, so a destructive button gets a soft error
    // tint without a case of its own.
    QColor hoverColor(const KitContext& k, const QColor& glyph) const override {
        return k.metrics.soft(glyph);
    }

private:
    bool destructive_;
};

// One site: glyph, site key and user name sharing the width, then edit and delete.
class SiteRow final : public QWidget {
public:
    SiteRow(const QString& site, const QString& user, QWidget* parent)
        : QWidget(parent), site_(site), user_(user) {}
    QSize sizeHint() const override { return {px(this, 300), px(this, 36)}; }

protected:
    // Paints only the globe and the two texts. The buttons are child widgets placed by the layout
    // that rebuild() gives the row, so the text must stop before them.
    void paintEvent(QPaintEvent*) override {
        KitPaint p(this);
        if (!p)
            return;
        const KitContext& k = p.kit();
        Icon("globe").paint(*p, QRectF(8, 0, 16, p.rect.height()), 14, k.colors.textMuted());
        const double left = 32;
        // Keeps 64 units free at the right end for edit and delete. This has to stay in step with
        // the button size and the right margin set in rebuild(), or long names run under the
        // glyphs.
        const double right = p.rect.right() - 2 * 28 - 8;
        // In a row 300 wide, right is 236 and each half is (236 - 32 - 8) / 2 = 98, so the site
        // spans 32 to 130 and the user 138 to 236. The lower bound of 0 stops a very narrow row
        // from giving negative widths.
        const double half = std::max(0.0, (right - left - 8) / 2);
        drawElidedText(*p, QRectF(left, 0, half, p.rect.height()), site_, kitFont(this, 13),
                       k.colors.textPrimary());
        drawElidedText(*p, QRectF(left + half + 8, 0, half, p.rect.height()), user_,
                       kitFont(this, 13), k.colors.textMuted());
    }

private:
    QString site_;
    QString user_;
};

// A bordered box that scrolls its rows.
class RowBox final : public QScrollArea {
public:
    explicit RowBox(QWidget* parent) : QScrollArea(parent) {
        setFrameShape(QFrame::NoFrame);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        // The content takes the viewport's width, so long texts are elided in the row and no
        // sideways scrolling is needed.
        setWidgetResizable(true);
    }

protected:
    void paintEvent(QPaintEvent* event) override {
        QScrollArea::paintEvent(event);
        // A scroll area receives its paint events for the viewport, so the painter has to open on
        // the viewport and not on the scroll area itself.
        KitPaint p(viewport());
        if (!p)
            return;
        const KitContext& k = p.kit();
        p->setBrush(Qt::NoBrush);
        // Dividing by the scale keeps the border from growing thicker with the kit scale; the
        // half-unit inset below keeps the stroke inside the edge.
        p->setPen(QPen(k.colors.borderDefault(), 1.0 / p.scale));
        p->drawRoundedRect(p.rect.adjusted(0.5, 0.5, -0.5, -0.5), k.metrics.brMd(),
                           k.metrics.brMd());
    }
};

// Keeps a glyph button at the end of a field.
class EndGlyph final : public QObject {
public:
    // The field is the parent, so the filter lives exactly as long as the field it watches and
    // needs no other owner.
    EndGlyph(QWidget* field, QWidget* glyph) : QObject(field), field_(field), glyph_(glyph) {
        field->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Resize || event->type() == QEvent::Show) {
            // Places the glyph centred vertically, 3 units from the right edge. At scale 1, a
            // field 200 wide and 32 high puts the 26-unit glyph at x 171, y 3.
            const int side = px(field_, 26);
            glyph_->setGeometry(field_->width() - side - px(field_, 3),
                                (field_->height() - side) / 2, side, side);
        }
        // Returning false lets the field still handle its own resize and show events.
        return false;
    }

private:
    QWidget* field_;
    QWidget* glyph_;
};

KitLabel* fieldLabel(const QString& text, QWidget* parent) {
    return new KitLabel(text, 12, QFont::Medium, kit_colors::textSecondary, parent);
}

}  // namespace

// ---- dialog -------------------------------------------------------------------------------------

SiteAuthDialog::SiteAuthDialog(std::optional<QString> site, const QString& user,
                               const QString& pass,
                               std::function<void(const SiteAuthResult&)> onResult, QWidget* parent)
    : KitDialog(site ? LocaleScope::of(parent).settingsSiteAuthEdit()
                     : LocaleScope::of(parent).settingsSiteAuthAdd(),
                {}, parent),
      site_(std::move(site)),
      onResult_(std::move(onResult)) {
    const S s = LocaleScope::of(parent);
    QVBoxLayout* form = body();
    form->addWidget(fieldLabel(s.settingsSiteAuthSite(), this));
    // With a fixed site there is no input, and siteField_ stays null. Code that uses the site
    // field must first know that the dialog is adding.
    if (site_) {
        auto* fixed = new QWidget(this);
        auto* row = new QHBoxLayout(fixed);
        row->setContentsMargins(0, 0, 0, 0);
        auto* glyph =
            new KitLabel(Icon("globe").glyph(), 14, QFont::Normal, kit_colors::textMuted, fixed);
        glyph->setFont(Icon::font(14));
        row->addWidget(glyph);
        row->addWidget(new KitLabel(*site_, 13, QFont::Medium, kit_colors::textPrimary, fixed), 1);
        form->addWidget(fixed);
    } else {
        siteField_ = new KitInput(this);
        siteField_->setPlaceholderText(s.settingsSiteAuthSitePlaceholder());
        connect(siteField_, &QLineEdit::textChanged, this, [this] { refresh(); });
        form->addWidget(siteField_);
    }
    form->addWidget(fieldLabel(s.taskHttpAuthUser(), this));
    userField_ = new KitInput(this);
    // The text is set before textChanged is connected because refresh() uses save_, which is not
    // created until further down. The same order matters for a field added here later.
    userField_->setText(user);
    connect(userField_, &QLineEdit::textChanged, this, [this] { refresh(); });
    connect(userField_, &QLineEdit::returnPressed, this, &SiteAuthDialog::submit);
    form->addWidget(userField_);

    form->addWidget(fieldLabel(s.taskHttpAuthPassword(), this));
    passField_ = new KitInput(this);
    passField_->setText(pass);
    passField_->setInputMethodHints(Qt::ImhHiddenText | Qt::ImhNoPredictiveText |
                                    Qt::ImhSensitiveData);
    connect(passField_, &QLineEdit::returnPressed, this, &SiteAuthDialog::submit);
    auto* reveal = new RowGlyph(QStringLiteral("eye"), false, passField_);
    reveal->setOnActivate([this, reveal] {
        setRevealed(!revealed_);
        reveal->setIconName(revealed_ ? QStringLiteral("eyeOff") : QStringLiteral("eye"));
    });
    // The right margin of 30 covers the glyph's 26 plus its 3-unit gap, so typed text does not run
    // under the reveal button.
    passField_->setTextMargins(passField_->textMargins().left(), 0, px(parent, 30), 0);
    form->addWidget(passField_);
    new EndGlyph(passField_, reveal);
    // Sets the echo mode from the start, since a plain line edit would show the text passed in. It
    // needs passField_ to exist.
    setRevealed(false);

    auto* buttons = new QHBoxLayout();
    buttons->setSpacing(8);
    auto* cancel = new KitButton(KitButtonVariant::outline, s.cancel(), this);
    save_ = new KitButton(KitButtonVariant::primary, s.settingsSiteAuthSave(), this);
    buttons->addWidget(cancel, 1);
    buttons->addWidget(save_, 1);
    form->addSpacing(4);
    form->addLayout(buttons);
    // Closes without running onResult_, so a cancelled dialog changes nothing in the settings.
    cancel->setOnClicked([this] { close(); });
    save_->setOnClicked([this] { submit(); });
    // Sets the save button's first state: disabled when adding with an empty form, enabled when
    // editing a site that has a user name.
    refresh();
}

void SiteAuthDialog::setRevealed(bool revealed) {
    revealed_ = revealed;
    passField_->setEchoMode(revealed ? QLineEdit::Normal : QLineEdit::Password);
    // The mask is drawn with the bullet, whatever the style's default.
    passField_->setStyleSheet(
        QStringLiteral("lineedit-password-character: %1;").arg(kMaskChar.unicode()));
}

// An existing key is returned as it stands and is not normalized again, so an edit is saved under
// the same key it was opened with.
std::optional<QString> SiteAuthDialog::resolvedSite() const {
    if (site_)
        return site_;
    return normalizeSiteKey(siteField_ ? siteField_->text() : QString());
}

// A password is not required; only a usable site and a user name that is more than blanks are.
bool SiteAuthDialog::canSave() const {
    return resolvedSite().has_value() && !userField_->text().trimmed().isEmpty();
}

void SiteAuthDialog::refresh() {
    save_->setEnabled(canSave());
}

void SiteAuthDialog::submit() {
    // Return in a field calls this directly, past the disabled save button, so the condition has
    // to be tested again here.
    if (!canSave())
        return;
    // The user name is trimmed, but the password is taken exactly as typed because blanks can be
    // part of it.
    const SiteAuthResult result{*resolvedSite(), userField_->text().trimmed(), passField_->text()};
    // The result and the callback are copied to locals before close(), so nothing after it touches
    // a member even if closing destroys the dialog.
    auto onResult = onResult_;
    close();
    if (onResult)
        onResult(result);
}

// ---- list ---------------------------------------------------------------------------------------

SiteAuthList::SiteAuthList(SettingsProvider& settings, QWidget* parent)
    : QWidget(parent), settings_(settings) {
    const S s = LocaleScope::of(parent ? parent : this);
    searchBar_ = new QWidget(this);
    auto* bar = new QHBoxLayout(searchBar_);
    bar->setContentsMargins(0, 0, 0, 0);
    bar->setSpacing(px(parent, 10));
    search_ = new KitInput();
    search_->setPlaceholderText(s.settingsSiteAuthSearchHint());
    auto* box = new SettingsSearchBox(search_, nullptr, searchBar_, true);
    box->setFixedHeight(px(parent, 32));
    bar->addWidget(box, 1);
    count_ = new KitLabel({}, 12, QFont::Normal, kit_colors::textMuted, searchBar_);
    bar->addWidget(count_);

    rowsLayout_ = new QVBoxLayout();
    rowsLayout_->setContentsMargins(0, 0, 0, 0);

    auto* add = new KitButton(KitButtonVariant::ghost, s.settingsSiteAuthAdd(), this);
    add->setButtonSize(KitSize::small);
    add->setIcon(Icon("plus"), 13);
    add->setOnClicked([this] { openDialog(std::nullopt); });

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(px(parent, 8));
    layout->addWidget(searchBar_);
    layout->addLayout(rowsLayout_);
    layout->addWidget(add, 0, Qt::AlignLeft);

    connect(search_, &QLineEdit::textChanged, this, &SiteAuthList::rebuild);
    // Catches changes from elsewhere as well as those made by save() and remove(), neither of
    // which refreshes the list itself.
    connect(&settings_, &SettingsProvider::changed, this, &SiteAuthList::rebuild);
    // Must come last: it uses the search field, the count label, the search bar and the rows
    // layout made above.
    rebuild();
}

QStringList SiteAuthList::shownSites() const {
    return shown_;
}

bool SiteAuthList::rowsScroll() const {
    return scrolling_;
}

// Replaces the whole row area on every run. One widget at a time fills it: a note when nothing is
// stored, another note when nothing matches, or the rows, either bare or in a scroll box.
void SiteAuthList::rebuild() {
    const S s = LocaleScope::of(this);
    const SiteAuthStore entries = parseSiteAuthStore(settings_.siteAuthCredentials());
    const QString query = search_->text();
    const SiteAuthStore matches = filterSiteAuth(entries, query);
    if (rows_) {
        // Deletion is deferred because the rebuild can be running inside a click on one of these
        // very rows. Hiding the old widget and taking it out of the layout first keeps it from
        // showing beside its replacement until then.
        rows_->hide();
        rowsLayout_->removeWidget(rows_);
        rows_->deleteLater();
    }
    shown_.clear();
    scrolling_ = false;
    searchBar_->setVisible(!entries.isEmpty());
    // A query of blanks counts as no query. Otherwise both numbers are given, such as 2 matches
    // out of 5 entries.
    count_->setText(query.trimmed().isEmpty()
                        ? s.settingsSiteAuthCount(entries.size())
                        : s.settingsSiteAuthCountFiltered(matches.size(), entries.size()));
    if (entries.isEmpty()) {
        rows_ = settingsNoteLabel(s.settingsSiteAuthEmpty());
    } else if (matches.isEmpty()) {
        rows_ = settingsNoteLabel(s.settingsSiteAuthNoMatch());
    } else {
        auto* column = new QWidget();
        auto* list = new QVBoxLayout(column);
        list->setContentsMargins(0, 0, 0, 0);
        list->setSpacing(0);
        QPointer<SiteAuthList> self(this);
        for (const auto& [site, cred] : matches) {
            auto* row = new SiteRow(site, cred.user, column);
            auto* line = new QHBoxLayout(row);
            line->setContentsMargins(0, 0, px(this, 6), 0);
            // The stretch pushes both buttons into the space at the right that SiteRow leaves
            // unpainted.
            line->addStretch(1);
            auto* edit = new RowGlyph(QStringLiteral("pencil"), false, row);
            TooltipController::instance().attach(edit,
                                                 [t = s.settingsSiteAuthEdit()] { return t; });
            auto* del = new RowGlyph(QStringLiteral("trash2"), true, row);
            TooltipController::instance().attach(del,
                                                 [t = s.settingsSiteAuthDelete()] { return t; });
            line->addWidget(edit);
            line->addWidget(del);
            // Copies for the button handlers, which run long after the local matches map is gone.
            // An edit therefore opens with the values the row was built from.
            const QString key = site;
            const SiteCredential c = cred;
            edit->setOnActivate([self, key, c] {
                if (self)
                    self->openDialog(key, c.user, c.pass);
            });
            del->setOnActivate([self, key] {
                if (self)
                    self->remove(key);
            });
            list->addWidget(row);
            shown_ << site;
        }
        if (matches.size() > kDirectRows) {
            auto* scroll = new RowBox(nullptr);
            setSeeThroughContent(scroll, column);
            scroll->setFixedHeight(px(this, kScrollBoxHeight));
            rows_ = scroll;
            scrolling_ = true;
        } else {
            rows_ = column;
        }
    }
    rowsLayout_->addWidget(rows_);
}

SiteAuthDialog* SiteAuthList::openDialog(std::optional<QString> site, const QString& user,
                                         const QString& pass) {
    // The dialog can outlive the list, so the callback checks the guarded pointer and drops the
    // result if the list is gone.
    QPointer<SiteAuthList> self(this);
    const bool adding = !site.has_value();
    auto* dialog = new SiteAuthDialog(
        std::move(site), user, pass,
        [self](const SiteAuthResult& r) {
            if (self)
                self->save(r.site, r.user, r.pass);
        },
        this);
    // The list is the parent during construction so that the dialog can take its language and
    // scale from it; the dialog is then detached before it is shown.
    dialog->setParent(nullptr);
    dialog->show(this, DialogOptions{.width = kDialogWidth});
    // Adding starts at the site; editing starts at the user name, since there is no site field.
    // The call is queued so that focus is set after showing has finished, and it is dropped if the
    // field is destroyed first.
    QWidget* focus = adding ? static_cast<QWidget*>(dialog->siteField()) : dialog->userField();
    QMetaObject::invokeMethod(
        focus, [focus] { focus->setFocus(); }, Qt::QueuedConnection);
    return dialog;
}

// Reads the stored value at the moment of saving, so entries changed while the dialog was open are
// kept. Nothing is written when the helper returns no text.
void SiteAuthList::save(const QString& site, const QString& user, const QString& pass) {
    if (const auto text = siteAuthWithEntry(settings_.siteAuthCredentials(), site, user, pass))
        settings_.setSiteAuthCredentials(*text);
}

void SiteAuthList::remove(const QString& site) {
    if (const auto text = siteAuthWithoutEntry(settings_.siteAuthCredentials(), site))
        settings_.setSiteAuthCredentials(*text);
}

}  // namespace velmora
