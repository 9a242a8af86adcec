// FTP on libcurl. A connection handle is one curl easy handle: its first
// request logs in, and later requests reuse that control connection. The
// session stays in the login folder (no CWD), so relative paths start there.
#include "platform/ftp.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cctype>
#include <climits>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <string>

#include "platform/fs.h"

namespace platform {

namespace {

std::atomic<bool> g_fail_open{false};

// Bounds so that a silent server cannot hold the caller for ever: each TCP
// connection, each reply, an active-mode data connection from the server,
// and data without progress, each on its own.
constexpr int kConnectTimeoutMs = 15000;
constexpr long kResponseTimeoutS = 30;
constexpr long kAcceptTimeoutMs = 15000;
constexpr long kLowSpeedTimeS = 30;
// libcurl's connect timeout covers the FTP login as well as the TCP
// connection, so it is set out of reach: the login's replies are bounded
// one by one, and each TCP connection is made here within its 15 s.
constexpr long kConnectPhaseMs = INT_MAX;

}  // namespace

struct InternetHandle {
    enum class Kind { session, connection } kind;
    CURL *curl = nullptr;
    std::string base_url;  // "ftp://host:port/"
    std::string user;
    std::string password;
    bool passive = true;
    // The socket libcurl opened last and the address it is for: libcurl
    // hands it over again to be connected (a socket it listens on is not).
    curl_socket_t opened = CURL_SOCKET_BAD;
    sockaddr_storage peer = {};
    socklen_t peer_len = 0;
};

namespace {

bool host_is_safe(const std::string &host)
{
    if (host.empty())
        return false;
    for (unsigned char c : host) {
        if (!std::isalnum(c) && c != '.' && c != '-' && c != '_' && c != ':')
            return false;
    }
    return true;
}

std::string url_encode(const std::string &text)
{
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

// The remote path as URL path below the login folder. False when a part of
// it could leave that folder or break the command line (CR, LF, "..").
bool remote_url_path(const char *remote, std::string *out)
{
    std::string path;
    std::string part;
    bool any = false;
    auto flush = [&]() -> bool {
        if (part.empty())
            return true;
        if (part == "." || part == "..")
            return false;
        if (!path.empty())
            path += '/';
        path += url_encode(part);
        part.clear();
        any = true;
        return true;
    };
    for (const char *p = remote; *p; ++p) {
        char c = *p;
        if (c == '\r' || c == '\n')
            return false;
        if (c == '\\' || c == '/') {
            if (!flush())
                return false;
        } else {
            part += c;
        }
    }
    // A trailing separator names a folder, not a file.
    size_t len = std::strlen(remote);
    if (len == 0 || remote[len - 1] == '\\' || remote[len - 1] == '/')
        return false;
    if (!flush() || !any)
        return false;
    *out = path;
    return true;
}

// Connects within `ms`; false on refusal, error or time out.
bool connect_within(int fd, const sockaddr *peer, socklen_t len, int ms)
{
    int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0)
        return false;
    bool connected = connect(fd, peer, len) == 0;
    if (!connected && errno == EINPROGRESS) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        int ready = 0;
        for (;;) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            struct pollfd p = {fd, POLLOUT, 0};
            ready = poll(&p, 1, left.count() > 0 ? static_cast<int>(left.count()) : 0);
            if (ready >= 0 || errno != EINTR)
                break;
        }
        int error = 0;
        socklen_t error_len = sizeof error;
        connected = ready == 1 &&
                    getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &error_len) == 0 && error == 0;
    }
    return fcntl(fd, F_SETFL, flags) == 0 && connected;
}

curl_socket_t open_socket(void *handle, curlsocktype purpose, struct curl_sockaddr *address)
{
    auto *conn = static_cast<InternetHandle *>(handle);
    curl_socket_t s = socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
    if (s != CURL_SOCKET_BAD && purpose == CURLSOCKTYPE_IPCXN &&
        address->addrlen <= sizeof conn->peer) {
        conn->opened = s;
        std::memcpy(&conn->peer, &address->addr, address->addrlen);
        conn->peer_len = address->addrlen;
    }
    return s;
}

// Every connection libcurl makes (the control connection, a passive data
// connection) is made here, bounded on its own.
int connect_socket(void *handle, curl_socket_t fd, curlsocktype purpose)
{
    auto *conn = static_cast<InternetHandle *>(handle);
    if (purpose != CURLSOCKTYPE_IPCXN || fd != conn->opened)
        return CURL_SOCKOPT_OK;
    conn->opened = CURL_SOCKET_BAD;
    return connect_within(fd, reinterpret_cast<const sockaddr *>(&conn->peer), conn->peer_len,
                          kConnectTimeoutMs)
               ? CURL_SOCKOPT_ALREADY_CONNECTED
               : CURL_SOCKOPT_ERROR;
}

// Options every request of a connection carries.
void set_common(InternetHandle *conn)
{
    CURL *c = conn->curl;
    curl_easy_reset(c);
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "ftp");
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, kConnectPhaseMs);
    curl_easy_setopt(c, CURLOPT_OPENSOCKETFUNCTION, open_socket);
    curl_easy_setopt(c, CURLOPT_OPENSOCKETDATA, conn);
    curl_easy_setopt(c, CURLOPT_SOCKOPTFUNCTION, connect_socket);
    curl_easy_setopt(c, CURLOPT_SOCKOPTDATA, conn);
    curl_easy_setopt(c, CURLOPT_SERVER_RESPONSE_TIMEOUT, kResponseTimeoutS);
    curl_easy_setopt(c, CURLOPT_ACCEPTTIMEOUT_MS, kAcceptTimeoutMs);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, kLowSpeedTimeS);
    curl_easy_setopt(c, CURLOPT_FTP_FILEMETHOD, static_cast<long>(CURLFTPMETHOD_NOCWD));
    if (!conn->user.empty()) {
        curl_easy_setopt(c, CURLOPT_USERNAME, conn->user.c_str());
        curl_easy_setopt(c, CURLOPT_PASSWORD, conn->password.c_str());
    }
    if (conn->passive) {
        curl_easy_setopt(c, CURLOPT_FTP_USE_EPSV, 0L);  // PASV
    } else {
        curl_easy_setopt(c, CURLOPT_FTPPORT, "-");  // PORT on our address
        curl_easy_setopt(c, CURLOPT_FTP_USE_EPRT, 0L);
    }
}

size_t read_file(char *buffer, size_t size, size_t count, void *stream)
{
    return std::fread(buffer, size, count, static_cast<FILE *>(stream));
}

}  // namespace

HINTERNET internet_open(const char *, uint32_t access_type, const char *,
                        const char *, uint32_t)
{
    static const CURLcode init = curl_global_init(CURL_GLOBAL_DEFAULT);
    if (g_fail_open || init != CURLE_OK || access_type != INTERNET_OPEN_TYPE_DIRECT)
        return nullptr;
    InternetHandle *h = new (std::nothrow) InternetHandle;
    if (h)
        h->kind = InternetHandle::Kind::session;
    return h;
}

HINTERNET internet_connect(HINTERNET internet, const char *server,
                           uint16_t port, const char *user,
                           const char *password, uint32_t service,
                           uint32_t flags, uintptr_t)
{
    if (!internet || internet->kind != InternetHandle::Kind::session ||
        service != INTERNET_SERVICE_FTP || !server)
        return nullptr;
    std::string host = server;
    if (!host_is_safe(host))
        return nullptr;
    if (host.find(':') != std::string::npos)
        host = "[" + host + "]";
    if (port == 0)
        port = INTERNET_DEFAULT_FTP_PORT;

    InternetHandle *conn = new (std::nothrow) InternetHandle;
    if (!conn)
        return nullptr;
    conn->kind = InternetHandle::Kind::connection;
    conn->base_url = "ftp://" + host + ":" + std::to_string(port) + "/";
    conn->user = user ? user : "";
    conn->password = password ? password : "";
    conn->passive = (flags & INTERNET_FLAG_PASSIVE) != 0;
    conn->curl = curl_easy_init();
    if (!conn->curl) {
        internet_close_handle(conn);
        return nullptr;
    }
    // Log in now, as the connect call does: a wrong password fails here.
    set_common(conn);
    curl_easy_setopt(conn->curl, CURLOPT_URL, conn->base_url.c_str());
    curl_easy_setopt(conn->curl, CURLOPT_NOBODY, 1L);
    if (curl_easy_perform(conn->curl) != CURLE_OK) {
        internet_close_handle(conn);
        return nullptr;
    }
    return conn;
}

bool ftp_create_directory(HINTERNET conn, const char *directory)
{
    if (!conn || conn->kind != InternetHandle::Kind::connection || !directory)
        return false;
    std::string dir = native_path(directory);
    if (dir.empty() || dir.find_first_of("\r\n") != std::string::npos)
        return false;
    // "*": a refused MKD (the folder exists) must not drop the connection;
    // its reply is the last one of the request and tells the result.
    struct curl_slist *quote = curl_slist_append(nullptr, ("*MKD " + dir).c_str());
    if (!quote)
        return false;
    set_common(conn);
    curl_easy_setopt(conn->curl, CURLOPT_URL, conn->base_url.c_str());
    curl_easy_setopt(conn->curl, CURLOPT_NOBODY, 1L);
    curl_easy_setopt(conn->curl, CURLOPT_QUOTE, quote);
    CURLcode rc = curl_easy_perform(conn->curl);
    long reply = 0;
    curl_easy_getinfo(conn->curl, CURLINFO_RESPONSE_CODE, &reply);
    curl_easy_setopt(conn->curl, CURLOPT_QUOTE, nullptr);
    curl_slist_free_all(quote);
    return rc == CURLE_OK && reply == 257;
}

bool ftp_put_file(HINTERNET conn, const char *local_file,
                  const char *remote_file, uint32_t flags, uintptr_t)
{
    if (!conn || conn->kind != InternetHandle::Kind::connection || !local_file ||
        !remote_file || flags != FTP_TRANSFER_TYPE_BINARY)
        return false;
    std::string path;
    if (!remote_url_path(remote_file, &path))
        return false;
    FILE *f = std::fopen(native_path(local_file).c_str(), "rb");
    if (!f)
        return false;
    struct stat st;
    if (fstat(fileno(f), &st) != 0 || !S_ISREG(st.st_mode)) {
        std::fclose(f);
        return false;
    }
    std::string url = conn->base_url + path;
    set_common(conn);
    curl_easy_setopt(conn->curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(conn->curl, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(conn->curl, CURLOPT_TRANSFERTEXT, 0L);
    curl_easy_setopt(conn->curl, CURLOPT_READFUNCTION, read_file);
    curl_easy_setopt(conn->curl, CURLOPT_READDATA, f);
    curl_easy_setopt(conn->curl, CURLOPT_INFILESIZE_LARGE,
                     static_cast<curl_off_t>(st.st_size));
    CURLcode rc = curl_easy_perform(conn->curl);
    bool read_failed = std::ferror(f) != 0;
    std::fclose(f);
    return rc == CURLE_OK && !read_failed;
}

bool internet_close_handle(HINTERNET handle)
{
    if (!handle)
        return false;
    if (handle->curl)
        curl_easy_cleanup(handle->curl);
    delete handle;
    return true;
}

void ftp_set_open_failure(bool fail)
{
    g_fail_open = fail;
}

}  // namespace platform
