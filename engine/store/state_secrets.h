// Secrets kept out of a state file: the values of secret members (cookies, header values,
// passwords) and the credentials inside links (the password of a link's user part, the values of
// query parameters named as secrets). A record's JSON is split before it is written and joined
// again once read; what a whole file took out is one credential-store item, a JSON object by
// record id, written once per save and only when it changed.
#pragma once

#include "store/state_file.h"

#include <QString>

#include <map>
#include <set>
#include <vector>

namespace velmora::engine {

class CredentialStore;

// The link with its password and its secret query values (kept as empty values) left out.
QString publicLink(const QString& link);

struct SecretMembers {
    // Members holding a link.
    std::vector<const char*> links;
    // Members holding a secret text, an object of secret texts, or a list of [name, value] pairs
    // (header values; the names stay).
    std::vector<const char*> values;
    // A member whose strings, wherever they lie inside it, are links (a job's own state).
    const char* nestedLinks = nullptr;
    // Lists inside that member whose strings are request header lines ("Name: value"): their
    // values are secrets, their names stay.
    std::vector<const char*> nestedHeaderLists;
};

// Takes the secrets out of `record` and returns them (an empty object when it had none).
Json takeSecrets(Json& record, const SecretMembers& members);
// Puts back what `takeSecrets` took, where `record` still has the public form of it.
void putSecrets(Json& record, const Json& secrets, const SecretMembers& members);

// The secrets of one state file, by record id, in one store item.
class StateSecrets {
public:
    StateSecrets(CredentialStore& store, QString item);

    // Reads the item. Empty on success (also when there is none), else why it cannot be read:
    // the records that had secrets then miss them, and their features say so.
    QString load();
    // Why the secrets of a record that `join` could not complete are missing.
    QString trouble() const;

    // The record as the file keeps it: its secrets go here, and the record says it had some.
    void split(const QString& id, Json& record, const SecretMembers& members);
    // The record as read from the file, with its secrets back. False when it had secrets that
    // cannot be read now, or that the store no longer holds (`trouble` says why): until it is
    // given new ones, what the store holds for it is kept.
    bool join(const QString& id, Json& record, const SecretMembers& members);
    void forget(const QString& id);
    // A record read from a file of an older version, which kept its secrets in place.
    static bool hasSecretsInPlace(const Json& record, const SecretMembers& members);
    // Forgets every record but these.
    void retain(const std::set<QString>& ids);
    // Writes the item when it changed since the last write or load. Empty on success.
    QString save();

private:
    void set(const QString& id, const Json& secrets);

    CredentialStore& store_;
    const QString item_;
    std::map<QString, Json> secrets_;
    std::map<QString, std::string> texts_;  // id -> its dumped secrets, to join cheaply
    std::set<QString> forgotten_;           // while the item cannot be read
    std::set<QString> unjoined_;            // records whose secrets could not be read
    bool dirty_ = false;
    QString trouble_;
};

}  // namespace velmora::engine
