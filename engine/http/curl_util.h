// What every libcurl request of the engine shares: allowed protocols, proxy, TLS, identity and
// headers; plus a small blocking fetch for feeds, webhooks and lists.
#pragma once

#include <QString>
#include <QUrl>

#include <curl/curl.h>

#include <atomic>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::engine {

class Config;

struct ProxySetting {
    enum class Kind { Direct, System, Url };
    Kind kind = Kind::Direct;
    std::string url;
    std::string user;
    std::string password;
    std::string noProxy;
    // The store's reason why the password it needs could not be read; such a proxy is not used.
    std::string trouble;
};

// The English text of a proxy whose password could not be read; "" when it could.
std::string proxyTroubleText(const ProxySetting& proxy);

struct ConnectionOptions {
    std::string userAgent;
    std::string cookies;
    std::string referrer;
    std::vector<std::string> headers;  // "Name: value"
    ProxySetting proxy;
    bool ignoreTls = false;
    std::string httpUser;
    std::string httpPassword;
    // Why a password it needs (the proxy's, the site's) could not be read: nothing is requested
    // without it.
    std::string trouble;
};

// A task's own proxy URL ("direct://", "system://" or a URL), else the global proxy settings.
ProxySetting resolveProxy(const std::string& taskProxyUrl, const Config& config);

// The proxy the environment names (https_proxy, http_proxy, all_proxy, either case), with its
// bypass list (no_proxy).
struct SystemProxy {
    QUrl url;
    QString noList;
};
std::optional<SystemProxy> systemProxyFromEnvironment();
ProxySetting systemProxySetting(const SystemProxy& system);
// The proxy of the manual settings; direct when no host is set.
ProxySetting manualProxySetting(const Config& config);

// Owns a curl_slist.
class CurlHeaderList {
public:
    CurlHeaderList() = default;
    ~CurlHeaderList();
    CurlHeaderList(const CurlHeaderList&) = delete;
    CurlHeaderList& operator=(const CurlHeaderList&) = delete;
    void append(const std::string& line);
    curl_slist* get() const { return list_; }

private:
    curl_slist* list_ = nullptr;
};

// "Name: value" for a request header, or nothing for a name or value that could smuggle in other
// headers (blanks, controls or ":" in the name, a line break in the value).
std::optional<std::string> requestHeaderLine(std::string_view name, std::string_view value);

// Sets the shared options on `curl`; `headers` must outlive the request.
void applyConnectionOptions(CURL* curl, const ConnectionOptions& options, CurlHeaderList& headers);

// "The server answered HTTP 404 (Not Found)".
std::string httpErrorText(long status);
// A user-readable text for a libcurl failure.
std::string curlErrorText(CURLcode code, const char* detail);
// The same texts as a task's error, with the code the client shows in the user's language.
std::string taskHttpError(long status);
std::string taskCurlError(CURLcode code, const char* detail);

struct FetchRequest {
    std::string url;
    std::string method = "GET";
    std::string body;
    ConnectionOptions connection;
    long timeoutSecs = 30;
    size_t maxBytes = 8 * 1024 * 1024;
    // Off where the request carries credentials that must reach only the given address.
    bool followRedirects = true;
};

struct FetchResult {
    bool transportOk = false;  // a response arrived
    CURLcode code = CURLE_OK;
    long status = 0;
    std::string body;
    std::string error;         // transport failure, "" when a response arrived
    std::string effectiveUrl;  // after redirects
    std::string contentType;
    long long contentLength = -1;  // as the server announced it; -1 when unknown
    long long elapsedMs = 0;
    bool ok() const { return transportOk && status >= 200 && status < 300; }
    // The transport error, or the HTTP status text for an answer outside 2xx.
    std::string failureText() const;
};

// Blocking; returns early when `cancel` becomes true.
FetchResult fetch(const FetchRequest& request, const std::atomic<bool>* cancel = nullptr);

}  // namespace velmora::engine
