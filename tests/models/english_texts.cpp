// The model tests read the shipped English texts, so that texts with placeholders differ by
// their values.
#include "i18n/i18n_instance.h"

#include <gtest/gtest.h>

namespace {

class EnglishTexts : public ::testing::Environment {
public:
    void SetUp() override {
        velmora::I18nInstance::main().store().load();
        velmora::I18nInstance::main().setCurrent(QStringLiteral("en"));
    }
};

[[maybe_unused]] const auto* const kEnglishTexts =
    ::testing::AddGlobalTestEnvironment(new EnglishTexts);

}  // namespace
