// FTP uploads in the WinINet manner, over libcurl: an internet handle, one
// logged-in connection per server, folder creation and binary file upload.
#ifndef PLATFORM_FTP_H
#define PLATFORM_FTP_H

#include <cstdint>

namespace platform {

struct InternetHandle;
using HINTERNET = InternetHandle *;

enum : uint32_t {
    INTERNET_OPEN_TYPE_DIRECT = 1,
    INTERNET_SERVICE_FTP = 1,
    INTERNET_FLAG_PASSIVE = 0x08000000,
    FTP_TRANSFER_TYPE_BINARY = 2,
};
constexpr uint16_t INTERNET_DEFAULT_FTP_PORT = 21;

// InternetOpenA: the session handle; null on failure.
HINTERNET internet_open(const char *agent, uint32_t access_type,
                        const char *proxy, const char *proxy_bypass,
                        uint32_t flags);

// InternetConnectA for FTP: connects and logs in. Port 0 is the FTP default
// (21). Transfers are passive with INTERNET_FLAG_PASSIVE, active otherwise.
// An empty user logs in anonymously. Null on failure.
HINTERNET internet_connect(HINTERNET internet, const char *server,
                           uint16_t port, const char *user,
                           const char *password, uint32_t service,
                           uint32_t flags, uintptr_t context);

// FtpCreateDirectoryA: MKD relative to the login folder.
bool ftp_create_directory(HINTERNET connection, const char *directory);

// FtpPutFileA: stores the local file under `remote_file`. "\" and "/" both
// separate folders; a leading separator names the login folder, so
// "\DAY\FILE" lands in DAY below it. Binary transfers only.
bool ftp_put_file(HINTERNET connection, const char *local_file,
                  const char *remote_file, uint32_t flags, uintptr_t context);

// InternetCloseHandle: closes a session or a connection handle.
bool internet_close_handle(HINTERNET handle);

// Test hook: makes internet_open fail while set.
void ftp_set_open_failure(bool fail);

}  // namespace platform

#endif
