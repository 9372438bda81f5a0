/*
 * Keeps the settings in memory as one ordered list of key and value texts, secrets included, and
 * splits them on the way out: ordinary values go to a JSON file, secrets to the credential store.
 * load fills the list from both, and a lookup without an entry uses the built-in defaults. set
 * updates the store at once, while the file waits for save, with dirty_ telling that it is behind.
 * Webhook endpoints mix both kinds in one JSON text, so withSecrets joins them on loading and
 * fileValueOf blanks the secrets on saving. unreadable_ remembers failed secret reads for set and
 * save to consult.
 */
#include "store/config.h"

#include "store/state_saves.h"

#include "store/credentials.h"
#include "store/state_secrets.h"

#include <algorithm>

#include <QHash>
#include <QStandardPaths>

namespace velmora::engine {

namespace {

constexpr auto kFileName = "engine_config.json";
constexpr auto kWebhookKey = "webhook.endpoints";

// The defaults the engine reads with; the client keeps its own copy for display.
const QHash<QString, QString>& defaults() {
    // Built once, at the first call. Values are texts for text, flag and whole to interpret. A key
    // that is not listed, such as local_server_token, has empty text as its default.
    static const QHash<QString, QString> table = {
        {"default_save_dir", ""},
        {"default_segments", "0"},
        {"auto_max_connections", "16"},
        {"max_concurrent_tasks", "5"},
        {"speed_limit_bytes", "0"},
        {"upload_limit_bytes", "0"},
        {"max_auto_retries", "3"},
        {"auto_retry_delay_secs", "5"},
        {"hls_live_record_limit_secs", "0"},
        {"auto_resume_on_start", "false"},
        {"use_server_time", "false"},
        {"file_exists_behavior", "rename"},
        {"file_missing_action", "keep"},
        {"default_queue_id", ""},
        {"global_user_agent", ""},
        {"reveal_file_cmd", ""},
        {"proxy_mode", "none"},
        {"proxy_type", "http"},
        {"proxy_host", ""},
        {"proxy_port", ""},
        {"proxy_username", ""},
        {"proxy_password", ""},
        {"proxy_no_list", ""},
        {"bt_enable_dht", "true"},
        {"bt_enable_upnp", "true"},
        {"bt_port_start", "6881"},
        {"bt_port_end", "6891"},
        {"bt_seed_enabled", "1"},
        {"bt_auto_reseed", "1"},
        {"bt_seed_max_active", "0"},
        {"bt_seed_limit_operator", "or"},
        {"bt_seed_then_action", "stop"},
        {"bt_tracker_sub_enabled", "true"},
        {"bt_tracker_sub_urls", ""},
        {"ed2k_server_sub_urls", ""},
        {"ed2k_server_sub_enabled", "true"},
        {"ed2k_enable_kad", "true"},
        {"ed2k_enable_upnp", "true"},
        {"ed2k_listen_port", "0"},
        {"local_server_enabled", "true"},
        {"local_server_port", "17800"},
        {"local_server_takeover_enabled", "true"},
        {"local_server_jsonrpc_enabled", "true"},
        {"update_channel", "stable"},
        {"webhook.endpoints", ""},
    };
    return table;
}

// Kept in the credential store, never in the file.
constexpr const char* kSecretKeys[] = {"proxy_password", "local_server_token",
                                       "local_server_takeover_key", "site_auth_credentials"};

constexpr auto kSiteAuthKey = "site_auth_credentials";

// proxy_password becomes config.proxy_password, which keeps these items apart from the webhook
// ones in the same store.
QString secretKeyFor(const QString& configKey) {
    return QStringLiteral("config.") + configKey;
}

// Set on an endpoint in the file when the store holds its signing secret or header values.
constexpr auto kSecretsKeptMember = "secretsKept";

}  // namespace

QString webhookSecretKey(const QString& endpointId) {
    return QStringLiteral("webhook.signSecret.") + endpointId;
}

// Header values often carry tokens: one credential item per endpoint holds them as a JSON object.
QString webhookHeadersKey(const QString& endpointId) {
    return QStringLiteral("webhook.headers.") + endpointId;
}

// An address with a password or a token in it, whole.
QString webhookUrlKey(const QString& endpointId) {
    return QStringLiteral("webhook.url.") + endpointId;
}

bool Config::isSecretKey(const QString& key) {
    return std::any_of(std::begin(kSecretKeys), std::end(kSecretKeys),
                       [&](const char* secret) { return key == QLatin1StringView(secret); });
}

Config::Config(const std::string& dataDir, CredentialStore& credentials)
    : file_(dataDir, kFileName), credentials_(credentials) {}

StateFile::Loaded Config::load() {
    StateFile::Loaded loaded = file_.load();
    entries_.clear();
    unreadable_.clear();
    // Reset before reading, because withSecrets below can set dirty_ and add to unreadable_
    // itself.
    dirty_ = false;
    if (loaded.json && (*loaded.json)["config"].is_object()) {
        for (const auto& [key, value] : (*loaded.json)["config"].items()) {
            // Values are kept as texts, so a bare number such as 5 is passed over and the key
            // reads as its default.
            if (!value.is_string())
                continue;
            const QString k = QString::fromStdString(key);
            const QString text = QString::fromStdString(value.get<std::string>());
            if (isSecretKey(k)) {
                // An older version's, or typed into the file by hand (a headless set-up): it
                // moves to the store, and the file is written again without it.
                if (!text.isEmpty())
                    credentials_.keep(secretKeyFor(k), text);
                // Set for an empty secret too, so that the next save takes the key out of the
                // file.
                dirty_ = true;
                continue;
            }
            entries_.append({k, withSecrets(k, text)});
        }
    }
    // Runs after the file's entries, so a secret moved out of the file just now is read back from
    // the store here. One with neither a value nor an error is simply not set: it gets no entry,
    // and has is false for it.
    for (const char* key : kSecretKeys) {
        const QString k = QString::fromLatin1(key);
        const SecretRead secret = credentials_.fetch(secretKeyFor(k));
        if (secret.value)
            entries_.append({k, *secret.value});
        else if (!secret.error.isEmpty())
            unreadable_.insert(k, secret.error);
    }
    return loaded;
}

QString Config::secretTrouble(const QString& key) const {
    return unreadable_.value(key);
}

// A stored entry wins even when it is empty. With max_concurrent_tasks stored as empty text this
// gives empty text and not 5, whereas whole, which finds no number in it, falls back to 5.
QString Config::text(const QString& key) const {
    for (const auto& [k, v] : entries_) {
        if (k == key)
            return v;
    }
    return defaults().value(key);
}

bool Config::flag(const QString& key) const {
    return text(key) == QLatin1StringView("true");
}

qint64 Config::whole(const QString& key) const {
    bool ok = false;
    const qint64 value = text(key).trimmed().toLongLong(&ok);
    if (ok)
        return value;
    // Reached for text such as 12x. A key without a default gives 0, as empty text converts to 0.
    return defaults().value(key).toLongLong();
}

bool Config::has(const QString& key) const {
    for (const auto& [k, v] : entries_) {
        if (k == key)
            return true;
    }
    return false;
}

void Config::set(const QString& key, const QString& given) {
    QString value = given;
    // Has to run while text(key) still gives the old value; once the entry is replaced, the
    // removed endpoints could no longer be told.
    if (key == QLatin1StringView(kWebhookKey))
        forgetRemovedWebhookSecrets(text(key), value);
    if (key == QLatin1StringView(kSiteAuthKey) && unreadable_.contains(key)) {
        // The logins that could not be read were never shown, so none of them was removed: they
        // stay, and the new ones join them.
        const SecretRead stored = credentials_.fetch(secretKeyFor(key));
        // A second try at the read. If it works, the new logins are merged over the stored ones
        // and win where a name is equal: stored a and b with given b and c make a, the new b and
        // c. If either text is not a JSON object, the given value replaces what was stored.
        if (stored.error.isEmpty()) {
            Json all = Json::parse(stored.value.value_or(QString()).toStdString(), nullptr, false);
            const Json added = Json::parse(value.toStdString(), nullptr, false);
            if (all.is_object() && added.is_object()) {
                all.update(added);
                value = QString::fromStdString(all.dump());
            }
            storeSecrets(key, value);
        } else {
            // Kept for this run only, over what the store holds.
            unreadable_.insert(key, stored.error);
        }
    } else {
        storeSecrets(key, value);
    }
    for (auto& [k, v] : entries_) {
        if (k == key) {
            // The entry keeps its place, so the order of first storing holds. dirty_ is set even
            // if the value is the same.
            v = value;
            dirty_ = true;
            return;
        }
    }
    entries_.append({key, value});
    dirty_ = true;
}

QString userDownloadDir() {
    // Qt reads user-dirs.dirs (with $HOME expanded) and falls back to ~/Downloads.
    return QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
}

QString Config::effectiveDefaultSaveDir() const {
    const QString configured = text(QStringLiteral("default_save_dir")).trimmed();
    return configured.isEmpty() ? userDownloadDir() : configured;
}

// Works on a copy: the client sees the real folder, while an empty stored entry stays empty and
// goes on following the user's download folder.
QList<bindings::ConfigEntry> Config::reported() const {
    QList<bindings::ConfigEntry> out = entries();
    const QString key = QStringLiteral("default_save_dir");
    const QString folder = effectiveDefaultSaveDir();
    auto it = std::find_if(out.begin(), out.end(), [&](const auto& e) { return e.key == key; });
    if (it != out.end())
        it->value = folder;
    else
        out.append({key, folder});
    return out;
}

QList<bindings::ConfigEntry> Config::entries() const {
    QList<bindings::ConfigEntry> out;
    out.reserve(entries_.size());
    for (const auto& [k, v] : entries_)
        out.append({k, v});
    return out;
}

bool Config::save(StateSaves& saves) {
    Json config = Json::object();
    for (const auto& [k, v] : entries_) {
        if (isSecretKey(k))
            continue;
        config[k.toStdString()] = fileValueOf(k, v).toStdString();
    }
    Json root = {{"version", 1}, {"config", std::move(config)}};
    // On failure dirty_ stays set, so the changes still count as unsaved.
    if (!saves.save(file_, root))
        return false;
    dirty_ = false;
    return true;
}

void Config::storeSecrets(const QString& key, const QString& value) {
    if (isSecretKey(key)) {
        // What the user sets now replaces what could not be read.
        unreadable_.remove(key);
        if (value.isEmpty()) {
            credentials_.remove(secretKeyFor(key));
        } else {
            credentials_.keep(secretKeyFor(key), value);
        }
        return;
    }
    if (key != QLatin1StringView(kWebhookKey))
        return;
    const Json list = Json::parse(value.toStdString(), nullptr, false);
    if (!list.is_array())
        return;
    for (const Json& endpoint : list) {
        if (!endpoint.is_object() || !endpoint.contains("id") || !endpoint["id"].is_string()) {
            continue;
        }
        const QString id = QString::fromStdString(endpoint["id"].get<std::string>());
        const QString secret = jsonString(endpoint, "signSecret");
        const QString url = jsonString(endpoint, "url");
        const auto headers = endpoint.find("headers");
        const bool hasHeaders =
            headers != endpoint.end() && headers->is_object() && !headers->empty();
        // Must come before the removals below. After a failed read the endpoint was loaded with
        // its secrets blank, so blank here does not mean deleted, and going on would remove items
        // that may be readable next time. The recorded trouble stays too, and with it the mark
        // that fileValueOf writes.
        if (unreadable_.contains(webhookTroubleKey(id)) && secret.isEmpty() && !hasHeaders) {
            // The client never saw the secrets it could not be shown: they stay kept.
            continue;
        }
        unreadable_.remove(webhookTroubleKey(id));
        if (!secret.isEmpty()) {
            credentials_.keep(webhookSecretKey(id), secret);
        } else {
            credentials_.remove(webhookSecretKey(id));
        }
        if (hasHeaders) {
            credentials_.keep(webhookHeadersKey(id), QString::fromStdString(headers->dump()));
        } else {
            credentials_.remove(webhookHeadersKey(id));
        }
        // An address that publicLink leaves unchanged goes to the file whole. Its item is removed,
        // so that a former address does not stay behind in the store.
        if (publicLink(url) != url) {
            credentials_.keep(webhookUrlKey(id), url);
        } else {
            credentials_.remove(webhookUrlKey(id));
        }
    }
}

namespace {
QStringList webhookIds(const QString& value) {
    QStringList ids;
    const Json list = Json::parse(value.toStdString(), nullptr, false);
    if (!list.is_array())
        return ids;
    for (const Json& endpoint : list) {
        if (endpoint.is_object() && endpoint.contains("id") && endpoint["id"].is_string()) {
            ids.append(QString::fromStdString(endpoint["id"].get<std::string>()));
        }
    }
    return ids;
}
}  // namespace

void Config::forgetRemovedWebhookSecrets(const QString& oldValue, const QString& newValue) {
    const QStringList kept = webhookIds(newValue);
    for (const QString& id : webhookIds(oldValue)) {
        // Endpoints are matched by id alone: with e1 and e2 before and only e2 now, the three
        // items of e1 go. Those of e2 are left to storeSecrets, which set calls after this.
        if (!kept.contains(id)) {
            credentials_.remove(webhookSecretKey(id));
            credentials_.remove(webhookHeadersKey(id));
            credentials_.remove(webhookUrlKey(id));
        }
    }
}

// The value as the file keeps it: webhook endpoints lose their signing secrets and header
// values, and say whether the store holds some.
QString Config::fileValueOf(const QString& key, const QString& value) const {
    if (key != QLatin1StringView(kWebhookKey))
        return value;
    Json list = Json::parse(value.toStdString(), nullptr, false);
    if (!list.is_array())
        return value;
    for (Json& endpoint : list) {
        if (!endpoint.is_object())
            continue;
        // Starts as true for an endpoint whose secrets could not be read. They are blank in
        // memory, and without this the file could say that the store holds none, so the next load
        // would not ask it.
        bool kept = unreadable_.contains(webhookTroubleKey(jsonString(endpoint, "id")));
        if (auto url = endpoint.find("url"); url != endpoint.end() && url->is_string()) {
            const QString whole = QString::fromStdString(url->get<std::string>());
            const QString shown = publicLink(whole);
            kept = kept || shown != whole;
            *url = shown.toStdString();
        }
        if (auto secret = endpoint.find("signSecret"); secret != endpoint.end()) {
            kept = kept || (secret->is_string() && !secret->get<std::string>().empty());
            *secret = "";
        }
        if (auto headers = endpoint.find("headers");
            headers != endpoint.end() && headers->is_object()) {
            // Only the values are blanked. The names stay in the file, because withSecrets uses
            // them to put each stored value back.
            kept = kept || !headers->empty();
            for (auto& [name, value] : headers->items())
                value = "";
        }
        // An endpoint e1 with signSecret s is written with an empty signSecret and secretsKept
        // true; the next load reads webhook.signSecret.e1 and puts s back. A false mark spares the
        // store the reads.
        endpoint[kSecretsKeptMember] = kept;
    }
    return QString::fromStdString(list.dump());
}

// The stored value with its secrets: older files had them in place, and they move to the store.
QString Config::withSecrets(const QString& key, const QString& fileValue) {
    if (key != QLatin1StringView(kWebhookKey))
        return fileValue;
    Json list = Json::parse(fileValue.toStdString(), nullptr, false);
    if (!list.is_array())
        return fileValue;
    for (Json& endpoint : list) {
        if (!endpoint.is_object() || !endpoint.contains("id") || !endpoint["id"].is_string()) {
            continue;
        }
        const QString id = QString::fromStdString(endpoint["id"].get<std::string>());
        // The mark belongs to the file only. Its value is taken first, since erase ends the
        // iterator, and fileValueOf works it out afresh on saving.
        const auto kept = endpoint.find(kSecretsKeptMember);
        const bool hasMark = kept != endpoint.end();
        const bool marked = hasMark && kept->is_boolean() && kept->get<bool>();
        if (hasMark)
            endpoint.erase(kept);
        auto headers = endpoint.find("headers");
        const bool hasHeaders = headers != endpoint.end() && headers->is_object();
        const QString inPlace = jsonString(endpoint, "signSecret");
        const QString url = jsonString(endpoint, "url");
        const bool inPlaceUrl = publicLink(url) != url;
        bool inPlaceHeaders = false;
        if (hasHeaders) {
            for (const auto& [name, value] : headers->items())
                inPlaceHeaders =
                    inPlaceHeaders || (value.is_string() && !value.get<std::string>().empty());
        }
        // Secrets found in the file take precedence over stored ones: they are copied to the store
        // and stay in the returned value, and dirty_ asks for a save that blanks them.
        if (!inPlace.isEmpty() || inPlaceHeaders || inPlaceUrl) {
            if (!inPlace.isEmpty())
                credentials_.keep(webhookSecretKey(id), inPlace);
            if (inPlaceHeaders)
                credentials_.keep(webhookHeadersKey(id), QString::fromStdString(headers->dump()));
            if (inPlaceUrl)
                credentials_.keep(webhookUrlKey(id), url);
            dirty_ = true;
            continue;
        }
        // Files of before the mark say nothing: the store is asked all the same.
        if (hasMark && !marked)
            continue;
        const SecretRead secret = credentials_.fetch(webhookSecretKey(id));
        const SecretRead stored =
            hasHeaders ? credentials_.fetch(webhookHeadersKey(id)) : SecretRead{};
        const SecretRead wholeUrl = credentials_.fetch(webhookUrlKey(id));
        QString trouble = !secret.error.isEmpty() ? secret.error : stored.error;
        if (trouble.isEmpty())
            trouble = wholeUrl.error;
        // One failed read leaves the whole endpoint as the file has it. The first error found is
        // the reason given: signing secret, then headers, then address.
        if (!trouble.isEmpty()) {
            unreadable_.insert(webhookTroubleKey(id), trouble);
            continue;
        }
        if (secret.value)
            endpoint["signSecret"] = secret.value->toStdString();
        // The stored address is used only if its public form is still the one in the file. If the
        // file's address was edited by hand, the edited one stays.
        if (wholeUrl.value && publicLink(*wholeUrl.value) == url)
            endpoint["url"] = wholeUrl.value->toStdString();
        if (!hasHeaders || !stored.value)
            continue;
        const Json values = Json::parse(stored.value->toStdString(), nullptr, false);
        if (!values.is_object())
            continue;
        // The file decides which headers exist. With A and B in the file and A and C in the store,
        // A gets its value, B stays as it is and C is not brought back.
        for (auto& [name, value] : endpoint["headers"].items()) {
            if (auto it = values.find(name); it != values.end())
                value = *it;
        }
    }
    return QString::fromStdString(list.dump());
}

// The prefix lets endpoint ids share unreadable_ with plain configuration keys: e1 becomes
// webhook:e1.
QString webhookTroubleKey(const QString& endpointId) {
    return QStringLiteral("webhook:") + endpointId;
}

}  // namespace velmora::engine
