/*
 * Shows a dialog that names the file and its type and offers to cancel or to open the folder. Both
 * buttons close the dialog, and the second then runs the caller's callback.
 */
#include "widgets/common/no_file_handler_dialog.h"

#include "i18n/locale_scope.h"
#include "widgets/kit/kit_button.h"
#include "widgets/kit/kit_overlays.h"

#include <QFileInfo>
#include <QPointer>

namespace velmora {

void showNoFileHandlerDialog(QWidget* context, const QString& path, const QString& typeName,
                             std::function<void()> openFolder) {
    if (!context)
        return;
    const S s = LocaleScope::of(context);
    auto* dialog = new KitDialog(s.noFileHandlerTitle(),
                                 s.noFileHandlerDesc(QFileInfo(path).fileName(), typeName));
    // The button callbacks hold a guarded pointer, which turns null once the dialog is destroyed.
    QPointer<KitDialog> self(dialog);
    KitButton* cancel = dialog->addAction(KitButtonVariant::outline, s.cancel());
    cancel->setOnClicked([self] {
        if (self)
            self->close();
    });
    KitButton* folder =
        dialog->addAction(KitButtonVariant::primary, s.openFolder(), Icon("folderOpen"));
    folder->setOnClicked([self, openFolder = std::move(openFolder)] {
        if (self)
            self->close();
        // Runs after the close and does not depend on the dialog still existing; an empty callback
        // just closes.
        if (openFolder)
            openFolder();
    });
    dialog->show(context, DialogOptions{440});
}

}  // namespace velmora
