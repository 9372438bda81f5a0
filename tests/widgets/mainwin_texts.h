// The shipped English texts for tests of the main window's logic.
#pragma once

#include "i18n/i18n_instance.h"

namespace velmora::test {

inline S englishTexts() {
    static const bool loaded = [] {
        I18nInstance::main().store().load();
        I18nInstance::main().setCurrent(QStringLiteral("en"));
        return true;
    }();
    (void)loaded;
    return I18nInstance::main().currentS();
}

}  // namespace velmora::test
