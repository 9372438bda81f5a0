// The task file keeps no secret of a task's links (its own, its proxy's and those of its job
// state): the password of a link's user information and the values of query parameters that
// carry credentials (kSecretQueryNames) are left out of it.
// The whole links go to the credential store, keyed by task, and come back when the file is read;
// without the store they last for the run only.
#pragma once

#include "store/state_secrets.h"
#include "tasks/model.h"

#include <QHash>
#include <QString>

namespace velmora::engine {

class CredentialStore;

class TaskLinkSecrets {
public:
    explicit TaskLinkSecrets(CredentialStore& store) : store_(store) {}

    // The task as the file keeps it. Links with secrets are written to the store when they
    // changed since the last time.
    Task forFile(const Task& task);
    // Puts back the whole links of a task read from the file, where the store has them.
    void restore(Task& task);
    void forget(const QString& taskId);

private:
    CredentialStore& store_;
    QHash<QString, QString> written_;  // task id -> the value last written to the store
};

}  // namespace velmora::engine
