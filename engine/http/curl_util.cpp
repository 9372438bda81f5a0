/*
 * Turns task, environment and manual proxy settings into a ProxySetting, puts that and the other
 * shared options on a libcurl handle, and runs small blocking requests on top. A ProxySetting
 * reaches the handle as part of ConnectionOptions through applyConnectionOptions, which must run
 * before any option meant to override its defaults. fetch does this on a handle of its own and
 * gathers body, status and error in a FetchResult. Failures become English text in httpErrorText
 * and curlErrorText, and the task variants attach a code to that text.
 */
#include "http/curl_util.h"

#include "bindings/engine_errors.h"
#include "store/config.h"

#include <QUrl>

#include <chrono>
#include <cstdlib>

namespace velmora::engine {

// The names are tried in order and the first value that yields a host wins: https_proxy beats
// http_proxy, and lower case beats upper case of the same name. An unset, empty or hostless value
// does not end the search.
std::optional<SystemProxy> systemProxyFromEnvironment() {
    std::optional<SystemProxy> found;
    for (const char* name :
         {"https_proxy", "HTTPS_PROXY", "http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"}) {
        const char* value = std::getenv(name);
        if (!value || !*value)
            continue;
        QString text = QString::fromLocal8Bit(value).trimmed();
        // Without a scheme QUrl would read "proxy:3128" as scheme "proxy" and path "3128", find no
        // host, and the value would be passed over. With the prefix it gives host "proxy" and port
        // 3128.
        if (!text.contains(QLatin1StringView("://")))
            text.prepend(QStringLiteral("http://"));
        const QUrl url(text);
        if (url.host().isEmpty())
            continue;
        found = SystemProxy{url, {}};
        break;
    }
    if (!found)
        return found;
    // The first spelling with a value is taken whole; the two lists are not merged.
    for (const char* name : {"no_proxy", "NO_PROXY"}) {
        if (const char* value = std::getenv(name); value && *value) {
            found->noList = QString::fromLocal8Bit(value);
            break;
        }
    }
    return found;
}

ProxySetting systemProxySetting(const SystemProxy& system) {
    ProxySetting proxy;
    proxy.kind = ProxySetting::Kind::Url;
    // The credentials move out of the URL into fields of their own, percent-decoded, because
    // libcurl's proxy user and password options take plain text: "p%40ss" in the URL becomes
    // "p@ss" here.
    QUrl bare = system.url;
    proxy.user = bare.userName(QUrl::FullyDecoded).toStdString();
    proxy.password = bare.password(QUrl::FullyDecoded).toStdString();
    bare.setUserInfo({});
    proxy.url = bare.toString(QUrl::FullyEncoded).toStdString();
    proxy.noProxy = system.noList.toStdString();
    return proxy;
}

ProxySetting manualProxySetting(const Config& config) {
    ProxySetting proxy;
    const QString host = config.text(QStringLiteral("proxy_host")).trimmed();
    const QString port = config.text(QStringLiteral("proxy_port")).trimmed();
    if (host.isEmpty())
        return proxy;
    QString type = config.text(QStringLiteral("proxy_type")).trimmed().toLower();
    if (type.isEmpty())
        type = QStringLiteral("http");
    // socks5h resolves names through the proxy, as users of a SOCKS proxy expect.
    if (type == QLatin1StringView("socks5"))
        type = QStringLiteral("socks5h");
    proxy.kind = ProxySetting::Kind::Url;
    proxy.url = (type + QStringLiteral("://") + host +
                 (port.isEmpty() ? QString() : QStringLiteral(":") + port))
                    .toStdString();
    proxy.user = config.text(QStringLiteral("proxy_username")).toStdString();
    proxy.password = config.text(QStringLiteral("proxy_password")).toStdString();
    // An unreadable password does not turn the result into a direct connection: the kind stays Url
    // and the reason is kept beside it, so a caller has to look at `trouble` before using the
    // proxy.
    if (const QString trouble = config.secretTrouble(QStringLiteral("proxy_password"));
        !trouble.isEmpty()) {
        proxy.trouble = trouble.toStdString();
    }
    proxy.noProxy = config.text(QStringLiteral("proxy_no_list")).toStdString();
    return proxy;
}

// A task's own value beats the global mode. The global settings are read only when the task names
// nothing, and a mode other than the three tested below leaves the default, a direct connection.
ProxySetting resolveProxy(const std::string& taskProxyUrl, const Config& config) {
    ProxySetting proxy;
    if (taskProxyUrl == "direct://")
        return proxy;
    if (taskProxyUrl == "system://") {
        proxy.kind = ProxySetting::Kind::System;
        return proxy;
    }
    // The task's URL is passed on as it stands. The global user, password and bypass list are not
    // mixed in, since they belong to another proxy.
    if (!taskProxyUrl.empty()) {
        proxy.kind = ProxySetting::Kind::Url;
        proxy.url = taskProxyUrl;
        return proxy;
    }
    const QString mode = config.text(QStringLiteral("proxy_mode"));
    if (mode == QLatin1StringView("system")) {
        proxy.kind = ProxySetting::Kind::System;
    } else if (mode == QLatin1StringView("manual")) {
        proxy = manualProxySetting(config);
    } else if (mode == QLatin1StringView("auto")) {
        // Requests that do not sample a route of their own take the proxy "auto" names.
        if (const auto system = systemProxyFromEnvironment())
            proxy = systemProxySetting(*system);
        else
            proxy = manualProxySetting(config);
    }
    return proxy;
}

std::string proxyTroubleText(const ProxySetting& proxy) {
    return proxy.trouble.empty() ? std::string()
                                 : "The proxy password could not be read: " + proxy.trouble;
}

CurlHeaderList::~CurlHeaderList() {
    if (list_)
        curl_slist_free_all(list_);
}

void CurlHeaderList::append(const std::string& line) {
    // curl_slist_append returns null on failure and leaves the old list intact, so list_ changes
    // only on success; assigning the null would lose the list and leak it.
    if (curl_slist* next = curl_slist_append(list_, line.c_str()))
        list_ = next;
}

// libcurl copies the string options, so `options` may go away after this call. It only refers to
// the header list, which is why the caller supplies its owner instead of this function keeping a
// local one.
void applyConnectionOptions(CURL* curl, const ConnectionOptions& options, CurlHeaderList& headers) {
    // Keeps libcurl from using signals for its timeouts, which would not work in a program with
    // several threads.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https,ftp,ftps");
    // Redirects have a list of their own, so that a server cannot lead a request on to another
    // scheme such as file.
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https,ftp,ftps");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 30L);
    curl_easy_setopt(curl, CURLOPT_TCP_KEEPALIVE, 1L);
    // A connection that stalls for a minute is dropped and retried.
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    // Less than 1 byte a second for 60 seconds ends the transfer with CURLE_OPERATION_TIMEDOUT,
    // the "timeout" of curlFailure.
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, 60L);
    if (!options.userAgent.empty()) {
        curl_easy_setopt(curl, CURLOPT_USERAGENT, options.userAgent.c_str());
    }
    if (!options.cookies.empty())
        curl_easy_setopt(curl, CURLOPT_COOKIE, options.cookies.c_str());
    if (!options.referrer.empty())
        curl_easy_setopt(curl, CURLOPT_REFERER, options.referrer.c_str());
    for (const std::string& line : options.headers)
        headers.append(line);
    // The list may also hold lines the caller appended earlier; they are sent with the ones from
    // `options`.
    if (headers.get())
        curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.get());
    // The usual OpenSSL variables name extra trusted certificates (a company's own authority,
    // a local server); libcurl's built-in bundle would otherwise hide them.
    if (const char* file = std::getenv("SSL_CERT_FILE"); file && *file)
        curl_easy_setopt(curl, CURLOPT_CAINFO, file);
    if (const char* dir = std::getenv("SSL_CERT_DIR"); dir && *dir)
        curl_easy_setopt(curl, CURLOPT_CAPATH, dir);
    if (options.ignoreTls) {
        curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 0L);
        curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 0L);
    }
    if (!options.httpUser.empty()) {
        curl_easy_setopt(curl, CURLOPT_USERNAME, options.httpUser.c_str());
        curl_easy_setopt(curl, CURLOPT_PASSWORD, options.httpPassword.c_str());
        // With ANY libcurl first asks without credentials, then picks among the methods the server
        // offers, so a request may take an extra round trip.
        curl_easy_setopt(curl, CURLOPT_HTTPAUTH, CURLAUTH_ANY);
        // Credentials go to the host they were given for, not to a redirect target.
        curl_easy_setopt(curl, CURLOPT_UNRESTRICTED_AUTH, 0L);
    }
    switch (options.proxy.kind) {
        case ProxySetting::Kind::Direct:
            curl_easy_setopt(curl, CURLOPT_PROXY, "");
            break;
        case ProxySetting::Kind::System:
            // libcurl reads http_proxy, https_proxy, all_proxy and no_proxy itself.
            break;
        case ProxySetting::Kind::Url:
            curl_easy_setopt(curl, CURLOPT_PROXY, options.proxy.url.c_str());
            if (!options.proxy.user.empty()) {
                // User and password go in separately because the combined "user:password" option
                // would split a user name that contains a colon.
                curl_easy_setopt(curl, CURLOPT_PROXYUSERNAME, options.proxy.user.c_str());
                curl_easy_setopt(curl, CURLOPT_PROXYPASSWORD, options.proxy.password.c_str());
            }
            if (!options.proxy.noProxy.empty()) {
                curl_easy_setopt(curl, CURLOPT_NOPROXY, options.proxy.noProxy.c_str());
            }
            break;
    }
}

// Blanks around name and value are dropped before joining: " X-Token " and " abc " give "X-Token:
// abc". Inside the name a blank refuses the whole line, as in "X Token".
std::optional<std::string> requestHeaderLine(std::string_view name, std::string_view value) {
    auto trim = [](std::string_view t) {
        const auto first = t.find_first_not_of(" \t");
        if (first == std::string_view::npos)
            return std::string_view();
        // At least one character is not blank here, so the backward search finds one. For " abc "
        // first is 1 and last is 3, which gives a length of 3.
        return t.substr(first, t.find_last_not_of(" \t") - first + 1);
    };
    name = trim(name);
    if (name.empty())
        return std::nullopt;
    for (const char c : name) {
        const auto u = static_cast<unsigned char>(c);
        if (u <= 0x20 || u >= 0x7f || c == ':')
            return std::nullopt;
    }
    // The value is tested untrimmed, so even a line break at its end refuses it. A NUL is refused
    // too, because CurlHeaderList::append passes the line as a C string that would end there.
    if (value.find_first_of("\r\n") != std::string_view::npos ||
        value.find('\0') != std::string_view::npos) {
        return std::nullopt;
    }
    return std::string(name) + ": " + std::string(trim(value));
}

// A status without a reason below gets no brackets: 418 gives "The server answered HTTP 418".
std::string httpErrorText(long status) {
    const char* reason = "";
    switch (status) {
        case 400:
            reason = "Bad Request";
            break;
        case 401:
            reason = "Unauthorized";
            break;
        case 403:
            reason = "Forbidden";
            break;
        case 404:
            reason = "Not Found";
            break;
        case 405:
            reason = "Method Not Allowed";
            break;
        case 408:
            reason = "Request Timeout";
            break;
        case 410:
            reason = "Gone";
            break;
        case 416:
            reason = "Range Not Satisfiable";
            break;
        case 429:
            reason = "Too Many Requests";
            break;
        case 500:
            reason = "Internal Server Error";
            break;
        case 502:
            reason = "Bad Gateway";
            break;
        case 503:
            reason = "Service Unavailable";
            break;
        case 504:
            reason = "Gateway Timeout";
            break;
        default:
            break;
    }
    std::string text = "The server answered HTTP " + std::to_string(status);
    if (*reason)
        text += std::string(" (") + reason + ")";
    return text;
}

namespace {

struct CurlFailure {
    const char* code;  // "" for a failure without a text of its own
    std::string text;
};

// Gives both halves of a failure, so that curlErrorText and taskCurlError cannot disagree. Several
// libcurl codes share one entry where the user would be told the same, such as a short file, a
// receive error and an empty reply. Other codes take libcurl's own text and no code.
CurlFailure curlFailure(CURLcode code) {
    switch (code) {
        case CURLE_COULDNT_RESOLVE_HOST:
            return {"resolve_host", "The server's name could not be resolved"};
        case CURLE_COULDNT_RESOLVE_PROXY:
            return {"resolve_proxy", "The proxy's name could not be resolved"};
        case CURLE_COULDNT_CONNECT:
            return {"connect", "Could not connect to the server"};
        case CURLE_OPERATION_TIMEDOUT:
            return {"timeout", "The connection timed out"};
        case CURLE_PARTIAL_FILE:
        case CURLE_RECV_ERROR:
        case CURLE_GOT_NOTHING:
            return {"connection_lost", "The connection was lost during the download"};
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CONNECT_ERROR:
            return {"tls", "The secure connection failed"};
        case CURLE_TOO_MANY_REDIRECTS:
            return {"too_many_redirects", "Too many redirects"};
        case CURLE_UNSUPPORTED_PROTOCOL:
            return {"unsupported_link", "This kind of link is not supported"};
        case CURLE_LOGIN_DENIED:
            return {"login_denied", "The server refused the login"};
        default:
            return {"", curl_easy_strerror(code)};
    }
}

}  // namespace

// The detail is added only when there is one: a timeout with detail "x" reads "The connection
// timed out: x".
std::string curlErrorText(CURLcode code, const char* detail) {
    std::string base = curlFailure(code).text;
    if (detail && *detail)
        base += std::string(": ") + detail;
    return base;
}

std::string taskHttpError(long status) {
    return bindings::codedError("http_status", {std::to_string(status)}, httpErrorText(status));
}

// A failure that curlFailure gives no code goes out as plain text.
std::string taskCurlError(CURLcode code, const char* detail) {
    const CurlFailure failure = curlFailure(code);
    const std::string text = curlErrorText(code, detail);
    return *failure.code ? bindings::codedError(failure.code, {}, text) : text;
}

// The transport error comes first because without a full response the status may be 0 or belong to
// an answer that broke off. A 304 counts as a failure here, as in ok().
std::string FetchResult::failureText() const {
    if (!transportOk)
        return error;
    if (status >= 200 && status < 300)
        return {};
    return httpErrorText(status);
}

namespace {

// What the two callbacks share during one fetch. It points to the result's body and the caller's
// cancel flag and owns neither, so both must live until the transfer ends.
struct FetchState {
    std::string* body;
    size_t maxBytes;
    bool tooLarge = false;
    const std::atomic<bool>* cancel;
};

size_t collect(char* data, size_t size, size_t count, void* user) {
    auto* state = static_cast<FetchState*>(user);
    const size_t n = size * count;
    // A chunk that would pass the limit is dropped whole; the body keeps what came before.
    // Returning less than was offered makes libcurl stop with a write error, and tooLarge lets
    // fetch tell this case from other write errors.
    if (state->body->size() + n > state->maxBytes) {
        state->tooLarge = true;
        return 0;
    }
    state->body->append(data, n);
    return n;
}

// libcurl calls this regularly during the transfer, also while no data arrives. A nonzero return
// ends it with CURLE_ABORTED_BY_CALLBACK; without a flag the transfer runs on.
int checkCancel(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto* state = static_cast<FetchState*>(user);
    return state->cancel && state->cancel->load() ? 1 : 0;
}

}  // namespace

// An HTTP error status is not a transport failure: a 404 leaves transportOk true and error empty,
// and the caller learns of it through ok() or failureText().
FetchResult fetch(const FetchRequest& request, const std::atomic<bool>* cancel) {
    FetchResult result;
    if (!request.connection.trouble.empty()) {
        result.error = request.connection.trouble;
        return result;
    }
    CURL* curl = curl_easy_init();
    if (!curl) {
        result.error = "Out of memory";
        return result;
    }
    CurlHeaderList headers;
    applyConnectionOptions(curl, request.connection, headers);
    FetchState state{&result.body, request.maxBytes, false, cancel};
    char errbuf[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errbuf);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, request.timeoutSecs);
    curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, "");
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &collect);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &state);
    // libcurl calls the progress function only with this switched off, so without it `cancel`
    // would have no effect.
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &checkCancel);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &state);
    // Has to come after applyConnectionOptions, which turns redirects on.
    if (!request.followRedirects)
        curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
    if (request.method == "POST") {
        curl_easy_setopt(curl, CURLOPT_POST, 1L);
        // libcurl does not copy these bytes; they stay in `request`, which outlives the transfer.
        // The explicit size lets the body hold NUL bytes, as a binary DNS query does.
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.body.data());
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE,
                         static_cast<curl_off_t>(request.body.size()));
    } else if (request.method == "HEAD") {
        curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
    } else if (request.method != "GET") {
        curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    }
    const auto started = std::chrono::steady_clock::now();
    const CURLcode code = curl_easy_perform(curl);
    result.code = code;
    result.elapsedMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                           std::chrono::steady_clock::now() - started)
                           .count();
    // These are read after a failure as well, so a broken transfer can still report the status and
    // address it had reached.
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &result.status);
    char* effective = nullptr;
    curl_easy_getinfo(curl, CURLINFO_EFFECTIVE_URL, &effective);
    // The strings from getinfo belong to the handle, so they are copied before the cleanup below.
    result.effectiveUrl = effective ? effective : request.url;
    char* type = nullptr;
    curl_easy_getinfo(curl, CURLINFO_CONTENT_TYPE, &type);
    result.contentType = type ? type : "";
    curl_off_t length = -1;
    if (curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK)
        result.contentLength = length;
    if (code == CURLE_OK) {
        result.transportOk = true;
    } else if (state.tooLarge) {
        result.error = "The answer is too large";
    } else if (code == CURLE_ABORTED_BY_CALLBACK) {
        result.error = "Cancelled";
    } else {
        result.error = curlErrorText(code, errbuf);
    }
    curl_easy_cleanup(curl);
    return result;
}

}  // namespace velmora::engine
