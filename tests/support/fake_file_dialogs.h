/*
 * Replaces the system file dialogs with prepared answers, so code that asks for a path runs
 * without a user. Each call first records its arguments, then runs the error hook, and only then
 * answers.
 */
#pragma once

#include "platform/file_dialogs.h"

#include <functional>
#include <stdexcept>

namespace velmora::test {

// Installs itself for its lifetime; answers with `answer` (or throws `error` when set) and
// records what each dialog was opened with.
class FakeFileDialogs final : public FileDialogs {
public:
    FakeFileDialogs() { FileDialogs::setInstance(this); }
    ~FakeFileDialogs() override { FileDialogs::setInstance(nullptr); }

    QStringList openFiles(const FileTypeFilter& filter, bool multiple) override {
        lastFilter = filter;
        lastMultiple = multiple;
        // Comes after the recording, so a test can still see what was asked when the hook throws.
        failIfAsked();
        return answer;
    }
    QString openDirectory(const QString& title, const QString& initialDirectory) override {
        lastTitle = title;
        lastInitialDirectory = initialDirectory;
        failIfAsked();
        // value(0) gives an empty string when no answer is set, where indexing would be out of
        // range.
        return answer.value(0);
    }
    QString saveFile(const FileTypeFilter& filter, const QString& suggestedName) override {
        lastFilter = filter;
        lastSuggestedName = suggestedName;
        failIfAsked();
        return answer.value(0);
    }

    QStringList answer;
    // If it returns without throwing, the dialog goes on to answer as usual.
    std::function<void()> error;  // throws
    FileTypeFilter lastFilter;
    bool lastMultiple = false;
    QString lastTitle, lastInitialDirectory, lastSuggestedName;

private:
    void failIfAsked() {
        if (error)
            error();
    }
};

}  // namespace velmora::test
