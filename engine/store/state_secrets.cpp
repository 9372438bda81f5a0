/*
 * Splits secrets from a record's JSON and puts them back. On the way to disk, split leaves blanks
 * or public forms in the record and files the taken parts under its id, and save writes them all
 * as one store item. On the way back load must come first, since join looks up what it read. Both
 * also track the records whose secrets were missing, so that saving such a record does not wipe
 * what the store holds. StateSecrets takes no lock, so threads that share one need their own.
 */
#include "store/state_secrets.h"

#include "store/credentials.h"
#include "velmora/secret_query_names.h"

#include <QStringList>

#include <algorithm>

namespace velmora::engine {

namespace {

// The query without the values of its secret parameters.
QString publicQuery(const QString& query) {
    // If isSecretQueryName accepts "k", then "a=1&k=x" becomes "a=1&k=". A part without "=" or
    // with nothing before it stays as it is.
    QStringList parts = query.split(u'&');
    for (QString& part : parts) {
        const qsizetype equals = part.indexOf(u'=');
        if (equals > 0 && isSecretQueryName(part.left(equals).toStdString()))
            part.truncate(equals + 1);
    }
    return parts.join(u'&');
}

// Moves the link at `value` into `secrets[name]` when it carries a secret.
void takeLink(Json& value, Json& secrets, const std::string& name) {
    if (!value.is_string())
        return;
    const QString whole = QString::fromStdString(value.get<std::string>());
    const QString shown = publicLink(whole);
    if (shown == whole)
        return;
    // The whole link is kept, not just the part cut out, because putSecrets derives the public
    // form from it again to compare.
    secrets[name] = value;
    value = shown.toStdString();
}

bool isBlank(const Json& value) {
    return value.is_string() && value.get<std::string>().empty();
}

// A header line without its value: "Name: ".
std::string publicHeaderLine(const std::string& line) {
    const size_t colon = line.find(':');
    return colon == std::string::npos ? std::string() : line.substr(0, colon) + ": ";
}

// Whether the string at `pointer` (a JSON pointer inside the nested member) lies in one of the
// header lists, as "/headers/0" does.
bool isHeaderLine(const std::string& pointer, const SecretMembers& members) {
    // In "/headers/0" the last slash is at 8 and the one before at 0, so the list name is the 7
    // characters between them, "headers". Deeper lists match too, since only the name right before
    // the index counts.
    const size_t last = pointer.rfind('/');
    // A pointer of one level, such as "/0", has no named list around it.
    if (last == 0 || last == std::string::npos)
        return false;
    const size_t before = pointer.rfind('/', last - 1);
    const std::string list = pointer.substr(before + 1, last - before - 1);
    return std::any_of(members.nestedHeaderLists.begin(), members.nestedHeaderLists.end(),
                       [&](const char* name) { return list == name; });
}

// The form of a nested string the file keeps: a header line without its value, a link without
// its secrets.
std::string publicNested(const std::string& pointer, const std::string& value,
                         const SecretMembers& members) {
    if (isHeaderLine(pointer, members)) {
        const std::string shown = publicHeaderLine(value);
        // A line without a colon, or one already in the form "Name: ", stays as it is and so does
        // not count as a secret.
        return shown.size() < value.size() && !shown.empty() ? shown : value;
    }
    return publicLink(QString::fromStdString(value)).toStdString();
}

}  // namespace

QString publicLink(const QString& link) {
    const qsizetype scheme = link.indexOf(QLatin1StringView("://"));
    // Without "://", or with nothing before it, there is no authority to take apart.
    if (scheme <= 0)
        return link;
    const qsizetype authority = scheme + 3;
    qsizetype authorityEnd = authority;
    while (authorityEnd < link.size() && !QStringView(u"/?#").contains(link[authorityEnd]))
        ++authorityEnd;
    QString out = link.left(authority);
    QString hostPart = link.mid(authority, authorityEnd - authority);
    // The last "@" ends the user part and the first ":" starts the password, so "user:p@ss@host"
    // becomes "user@host". In "user@host:80" the colon comes after the "@": it belongs to the port
    // and stays.
    if (const qsizetype at = hostPart.lastIndexOf(u'@'); at >= 0) {
        const qsizetype colon = hostPart.indexOf(u':');
        if (colon >= 0 && colon < at)
            hostPart.remove(colon, at - colon);  // the password, with its ":"
    }
    out += hostPart;
    QString rest = link.mid(authorityEnd);
    const qsizetype question = rest.indexOf(u'?');
    if (question >= 0) {
        // The fragment is kept apart from the query, so that it is not cut off with the last
        // value: "?k=x#top" becomes "?k=#top" when "k" is a secret name.
        const qsizetype hash = rest.indexOf(u'#', question);
        const qsizetype queryEnd = hash < 0 ? rest.size() : hash;
        rest = rest.left(question + 1) +
               publicQuery(rest.mid(question + 1, queryEnd - question - 1)) + rest.mid(queryEnd);
    }
    return out + rest;
}

// Changes `record` in place and files each taken value under its member's name, in a shape that
// follows the member: a string, an object by key, or an array by position. Blank values are not
// taken, so an empty result means the record held nothing to keep apart.
Json takeSecrets(Json& record, const SecretMembers& members) {
    Json secrets = Json::object();
    if (!record.is_object())
        return secrets;
    for (const char* name : members.links) {
        if (auto it = record.find(name); it != record.end())
            takeLink(*it, secrets, name);
    }
    for (const char* name : members.values) {
        auto it = record.find(name);
        if (it == record.end())
            continue;
        if (it->is_string()) {
            if (!isBlank(*it)) {
                secrets[name] = *it;
                *it = "";
            }
        } else if (it->is_object()) {
            Json taken = Json::object();
            for (auto& [key, value] : it->items()) {
                if (value.is_string() && !isBlank(value)) {
                    taken[key] = value;
                    value = "";
                }
            }
            if (!taken.empty())
                secrets[name] = std::move(taken);
        } else if (it->is_array()) {
            Json taken = Json::array();
            bool any = false;
            for (Json& pair : *it) {
                const bool secret =
                    pair.is_array() && pair.size() == 2 && pair[1].is_string() && !isBlank(pair[1]);
                // A null holds the place of a pair without a secret, so that positions still match
                // when joining: [["A","x"],["B",""]] gives ["x",null].
                taken.push_back(secret ? pair[1] : Json(nullptr));
                if (secret) {
                    pair[1] = "";
                    any = true;
                }
            }
            if (any)
                secrets[name] = std::move(taken);
        }
    }
    if (members.nestedLinks) {
        if (auto it = record.find(members.nestedLinks); it != record.end() && !it->empty()) {
            Json taken = Json::object();
            // flatten builds a separate object from JSON pointer to leaf, so the member itself can
            // be changed during the walk, and each pointer later serves as the key for putting the
            // value back.
            const Json flat = it->flatten();
            for (const auto& [pointer, value] : flat.items()) {
                if (!value.is_string())
                    continue;
                const std::string whole = value.get<std::string>();
                std::string shown = publicNested(pointer, whole, members);
                if (shown != whole) {
                    (*it)[Json::json_pointer(pointer)] = std::move(shown);
                    taken[pointer] = whole;
                }
            }
            if (!taken.empty())
                secrets[members.nestedLinks] = std::move(taken);
        }
    }
    return secrets;
}

void putSecrets(Json& record, const Json& secrets, const SecretMembers& members) {
    if (!record.is_object() || !secrets.is_object())
        return;
    // Each only onto the public form or the blank this record still has.
    for (const char* name : members.links) {
        const auto secret = secrets.find(name);
        const auto it = record.find(name);
        if (secret != secrets.end() && secret->is_string() && it != record.end() &&
            it->is_string() &&
            publicLink(QString::fromStdString(secret->get<std::string>())).toStdString() ==
                it->get<std::string>()) {
            *it = *secret;
        }
    }
    for (const char* name : members.values) {
        const auto secret = secrets.find(name);
        const auto it = record.find(name);
        if (secret == secrets.end() || it == record.end())
            continue;
        // A value that is no longer blank was set anew and wins over the stored one.
        if (secret->is_string() && isBlank(*it)) {
            *it = *secret;
        } else if (secret->is_object() && it->is_object()) {
            for (const auto& [key, value] : secret->items()) {
                if (auto slot = it->find(key); slot != it->end() && isBlank(*slot))
                    *slot = value;
            }
        } else if (secret->is_array() && it->is_array()) {
            // Matched by position up to the end of the shorter list; names are not compared. The
            // nulls left by takeSecrets are skipped.
            for (size_t i = 0; i < secret->size() && i < it->size(); ++i) {
                Json& pair = (*it)[i];
                if ((*secret)[i].is_string() && pair.is_array() && pair.size() == 2 &&
                    isBlank(pair[1]))
                    pair[1] = (*secret)[i];
            }
        }
    }
    if (!members.nestedLinks)
        return;
    const auto nested = secrets.find(members.nestedLinks);
    const auto it = record.find(members.nestedLinks);
    if (nested == secrets.end() || !nested->is_object() || it == record.end())
        return;
    for (const auto& [pointer, value] : nested->items()) {
        const Json::json_pointer place(pointer);
        // The nested member may have lost this place since, and `at` would throw for it.
        if (!value.is_string() || !it->contains(place))
            continue;
        if (it->at(place) == publicNested(pointer, value.get<std::string>(), members))
            it->at(place) = value;
    }
}

StateSecrets::StateSecrets(CredentialStore& store, QString item)
    : store_(store), item_(std::move(item)) {}

QString StateSecrets::load() {
    // Changes not yet saved are dropped here as well.
    secrets_.clear();
    texts_.clear();
    dirty_ = false;
    const SecretRead read = store_.fetch(item_);
    trouble_ = read.error;
    if (!read.value)
        return trouble_;
    // With exceptions turned off, text that is not JSON gives a discarded value, which fails the
    // object test below just as a list or a number does.
    const Json all = Json::parse(read.value->toStdString(), nullptr, false);
    if (!all.is_object())
        return trouble_;
    for (const auto& [id, secrets] : all.items()) {
        if (!secrets.is_object() || secrets.empty())
            continue;
        const QString key = QString::fromStdString(id);
        // The dump is what `set` compares with to notice a change, and what `save` writes.
        texts_[key] = secrets.dump();
        secrets_[key] = secrets;
    }
    return trouble_;
}

namespace {
// Set on a record in the file when the store holds some of its secrets.
constexpr auto kSecretsKept = "secretsKept";
}  // namespace

void StateSecrets::split(const QString& id, Json& record, const SecretMembers& members) {
    Json secrets = takeSecrets(record, members);
    if (secrets.empty() && unjoined_.count(id)) {
        // It lacks them only because they could not be read.
        record[kSecretsKept] = true;
        return;
    }
    // Reached with new secrets, which replace whatever the store holds, or with a record that was
    // not missing any. If there are none, `set` forgets the id.
    unjoined_.erase(id);
    if (!secrets.empty())
        record[kSecretsKept] = true;
    set(id, secrets);
}

bool StateSecrets::join(const QString& id, Json& record, const SecretMembers& members) {
    bool kept = false;
    // The mark belongs to the file only, so it is taken off whether or not the secrets can be put
    // back; split sets it again.
    if (auto mark = record.find(kSecretsKept); mark != record.end()) {
        kept = mark->is_boolean() && mark->get<bool>();
        record.erase(mark);
    }
    const auto it = secrets_.find(id);
    if (it != secrets_.end()) {
        putSecrets(record, it->second, members);
        return true;
    }
    // No mark and nothing stored: the record had no secrets, so it is complete.
    if (!kept)
        return true;
    // Unreadable now, or gone from the store: the record must not be used without them.
    unjoined_.insert(id);
    return false;
}

QString StateSecrets::trouble() const {
    // With no store error, join can only have failed because the item has no entry for a marked
    // record.
    return trouble_.isEmpty() ? QStringLiteral("they are missing from the secret store") : trouble_;
}

bool StateSecrets::hasSecretsInPlace(const Json& record, const SecretMembers& members) {
    // takeSecrets blanks what it finds, so it works on a copy and the caller's record stays whole.
    Json copy = record;
    return !takeSecrets(copy, members).empty();
}

void StateSecrets::retain(const std::set<QString>& ids) {
    for (auto it = texts_.begin(); it != texts_.end();) {
        if (ids.count(it->first)) {
            ++it;
            continue;
        }
        // forget erases the entry the iterator stands on, so the id is copied and the iterator
        // moved on first; erasing from a map leaves its other iterators valid.
        const QString id = it->first;
        ++it;
        forget(id);
    }
}

void StateSecrets::set(const QString& id, const Json& secrets) {
    if (!secrets.is_object() || secrets.empty())
        return forget(id);
    std::string text = secrets.dump();
    auto it = texts_.find(id);
    // Splitting a record with unchanged secrets leaves dirty_ as it was, so saving a file often
    // does not mean writing to the store often.
    if (it != texts_.end() && it->second == text)
        return;
    texts_[id] = std::move(text);
    secrets_[id] = secrets;
    dirty_ = true;
}

void StateSecrets::forget(const QString& id) {
    // The unread item may still hold this id although texts_ does not. It is noted so that the
    // merge in `save` does not bring it back.
    if (unjoined_.erase(id) || !trouble_.isEmpty()) {
        forgotten_.insert(id);
        dirty_ = true;
    }
    if (texts_.erase(id) == 0)
        return;
    secrets_.erase(id);
    dirty_ = true;
}

QString StateSecrets::save() {
    if (!dirty_)
        return {};
    if (!trouble_.isEmpty()) {
        // What could not be read is not overwritten with what this run knows: once it can be
        // read, the records this run did not touch keep theirs.
        const SecretRead read = store_.fetch(item_);
        // dirty_ and trouble_ stay set, so the next save tries to read the item again before
        // writing.
        if (!read.error.isEmpty())
            return read.error;
        trouble_.clear();
        const Json all =
            read.value ? Json::parse(read.value->toStdString(), nullptr, false) : Json::object();
        if (all.is_object()) {
            for (const auto& [id, secrets] : all.items()) {
                const QString key = QString::fromStdString(id);
                // This run's entries win and forgotten ones stay out. If the item holds a, b and
                // c, and this run set a and forgot b, the result is the new a and the stored c.
                if (secrets.is_object() && !secrets.empty() && !texts_.count(key) &&
                    !forgotten_.count(key)) {
                    texts_[key] = secrets.dump();
                    secrets_[key] = secrets;
                }
            }
        }
        forgotten_.clear();
    }
    QString error;
    // With no secrets left the item itself is removed, not replaced by an empty object.
    if (texts_.empty()) {
        store_.remove(item_);
    } else {
        // Joined from the dumps at hand instead of dumping all records again, for example
        // {"7":{...},"9":{...}}. Each id goes through Json so that quotes in it are escaped; a
        // size above 1 means an entry already follows the brace.
        std::string text = "{";
        for (const auto& [id, secrets] : texts_) {
            if (text.size() > 1)
                text += ',';
            text += Json(id.toStdString()).dump() + ':' + secrets;
        }
        text += '}';
        error = store_.keep(item_, QString::fromStdString(text));
    }
    // After a failed write dirty_ stays set, so the next save writes the item again.
    if (error.isEmpty())
        dirty_ = false;
    return error;
}

}  // namespace velmora::engine
