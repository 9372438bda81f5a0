#include "store/config.h"

#include "store/credentials.h"

#include <algorithm>

#include <QHash>
#include <QStandardPaths>

namespace velmora::engine {

namespace {

constexpr auto kFileName = "engine_config.json";
constexpr auto kWebhookKey = "webhook.endpoints";

// The defaults the engine reads with; the client keeps its own copy for display.
const QHash<QString, QString>& defaults() {
    static const QHash<QString, QString> table = {
        {"default_save_dir", ""},
        {"default_segments", "0"},
        {"auto_max_connections", "16"},
        {"max_concurrent_tasks", "5"},
        {"speed_limit_bytes", "0"},
        {"upload_limit_bytes", "0"},
        {"max_auto_retries", "3"},
        {"auto_retry_delay_secs", "5"},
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

QString secretKeyFor(const QString& configKey) {
    return QStringLiteral("config.") + configKey;
}

}  // namespace

QString webhookSecretKey(const QString& endpointId) {
    return QStringLiteral("webhook.signSecret.") + endpointId;
}

// Header values often carry tokens: one credential item per endpoint holds them as a JSON object.
QString webhookHeadersKey(const QString& endpointId) {
    return QStringLiteral("webhook.headers.") + endpointId;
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
    bool secretInFile = false;
    if (loaded.json && (*loaded.json)["config"].is_object()) {
        for (const auto& [key, value] : (*loaded.json)["config"].items()) {
            if (!value.is_string())
                continue;
            const QString k = QString::fromStdString(key);
            const QString v = QString::fromStdString(value.get<std::string>());
            if (isSecretKey(k)) {
                // Typed into the file by hand (a headless set-up): it moves to the store, and
                // the next save leaves it out of the file.
                secretInFile = true;
                if (!v.isEmpty())
                    storeSecrets(k, v);
                continue;
            }
            entries_.append({k, withSecrets(k, v)});
        }
    }
    for (const char* key : kSecretKeys) {
        if (auto secret = credentials_.read(secretKeyFor(QLatin1StringView(key)))) {
            entries_.append({QString::fromLatin1(key), *secret});
        }
    }
    dirty_ = secretInFile;
    return loaded;
}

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
    return defaults().value(key).toLongLong();
}

bool Config::has(const QString& key) const {
    for (const auto& [k, v] : entries_) {
        if (k == key)
            return true;
    }
    return false;
}

void Config::set(const QString& key, const QString& value) {
    if (key == QLatin1StringView(kWebhookKey))
        forgetRemovedWebhookSecrets(text(key), value);
    storeSecrets(key, value);
    for (auto& [k, v] : entries_) {
        if (k == key) {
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

bool Config::save(std::string* error) {
    Json config = Json::object();
    for (const auto& [k, v] : entries_) {
        if (isSecretKey(k))
            continue;
        config[k.toStdString()] = fileValueOf(k, v).toStdString();
    }
    Json root = {{"version", 1}, {"config", std::move(config)}};
    if (!file_.save(root, error))
        return false;
    dirty_ = false;
    return true;
}

void Config::storeSecrets(const QString& key, const QString& value) {
    if (isSecretKey(key)) {
        if (value.isEmpty()) {
            credentials_.remove(secretKeyFor(key));
        } else {
            credentials_.write(secretKeyFor(key), value);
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
        const auto secret = endpoint.find("signSecret");
        if (secret != endpoint.end() && secret->is_string() &&
            !secret->get<std::string>().empty()) {
            credentials_.write(webhookSecretKey(id), QString::fromStdString(*secret));
        } else {
            credentials_.remove(webhookSecretKey(id));
        }
        const auto headers = endpoint.find("headers");
        if (headers != endpoint.end() && headers->is_object() && !headers->empty()) {
            credentials_.write(webhookHeadersKey(id), QString::fromStdString(headers->dump()));
        } else {
            credentials_.remove(webhookHeadersKey(id));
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
        if (!kept.contains(id)) {
            credentials_.remove(webhookSecretKey(id));
            credentials_.remove(webhookHeadersKey(id));
        }
    }
}

// The value as the file keeps it: webhook endpoints lose their signing secrets and header values.
QString Config::fileValueOf(const QString& key, const QString& value) const {
    if (key != QLatin1StringView(kWebhookKey))
        return value;
    Json list = Json::parse(value.toStdString(), nullptr, false);
    if (!list.is_array())
        return value;
    for (Json& endpoint : list) {
        if (!endpoint.is_object())
            continue;
        if (endpoint.contains("signSecret"))
            endpoint["signSecret"] = "";
        if (auto headers = endpoint.find("headers");
            headers != endpoint.end() && headers->is_object()) {
            for (auto& [name, value] : headers->items())
                value = "";
        }
    }
    return QString::fromStdString(list.dump());
}

QString Config::withSecrets(const QString& key, const QString& fileValue) const {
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
        if (auto secret = credentials_.read(webhookSecretKey(id))) {
            endpoint["signSecret"] = secret->toStdString();
        }
        auto headers = endpoint.find("headers");
        if (headers == endpoint.end() || !headers->is_object())
            continue;
        if (auto stored = credentials_.read(webhookHeadersKey(id))) {
            const Json values = Json::parse(stored->toStdString(), nullptr, false);
            if (!values.is_object())
                continue;
            for (auto& [name, value] : headers->items()) {
                if (auto it = values.find(name); it != values.end())
                    value = *it;
            }
        }
    }
    return QString::fromStdString(list.dump());
}

}  // namespace velmora::engine
