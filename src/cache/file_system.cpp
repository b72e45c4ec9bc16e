// The one question the cache asks the operating system about its folder: is it shared over a
// network? SQLite's WAL mode keeps its index in memory shared between the processes, which a file
// system served over a network does not share, so the cache stays off there.
#include <string>

#include "cache/cache.h"

#if defined(_WIN32)
#include <windows.h>
#elif defined(__APPLE__) || defined(__FreeBSD__) || defined(__OpenBSD__) || defined(__NetBSD__)
#include <sys/mount.h>
#include <sys/param.h>
#include <cstring>
#elif defined(__linux__)
#include <sys/vfs.h>
#endif

namespace minkpix::cache {

#if defined(_WIN32)

bool on_network_file_system(const std::string& folder) {
    // The root of the folder's volume: "C:\", or "\\server\share\" for a UNC path.
    const int wide_length = MultiByteToWideChar(CP_UTF8, 0, folder.c_str(), -1, nullptr, 0);
    if (wide_length <= 0) return false;
    std::wstring wide(static_cast<std::size_t>(wide_length), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, folder.c_str(), -1, wide.data(), wide_length);
    wchar_t root[MAX_PATH + 1] = {};
    if (!GetVolumePathNameW(wide.c_str(), root, MAX_PATH)) return false;
    return GetDriveTypeW(root) == DRIVE_REMOTE;
}

#elif defined(__APPLE__) || defined(__FreeBSD__) || defined(__OpenBSD__) || defined(__NetBSD__)

bool on_network_file_system(const std::string& folder) {
    struct statfs info {};
    if (statfs(folder.c_str(), &info) != 0) return false;
    if ((info.f_flags & MNT_LOCAL) == 0) return true;
    for (const char* name : {"nfs", "smbfs", "afpfs", "webdav", "cifs", "lustre"})
        if (std::strcmp(info.f_fstypename, name) == 0) return true;
    return false;
}

#elif defined(__linux__)

bool on_network_file_system(const std::string& folder) {
    struct statfs info {};
    if (statfs(folder.c_str(), &info) != 0) return false;
    // The magic numbers of linux/magic.h and of the file systems that do not publish theirs there.
    constexpr unsigned long kNetworkTypes[] = {
        0x6969,      // NFS
        0x517B,      // SMB
        0xFF534D42,  // CIFS
        0xFE534D42,  // SMB2
        0x0BD00BD0,  // Lustre
        0x5346414F,  // AFS (OpenAFS)
        0x6B414653,  // AFS (kAFS)
        0x00C36400,  // Ceph
        0x47504653,  // GPFS
        0x564C,      // NCP
        0x73757245,  // Coda
        0x01021997,  // 9p (v9fs)
    };
    const auto type = static_cast<unsigned long>(info.f_type) & 0xFFFFFFFFul;
    for (unsigned long network : kNetworkTypes)
        if (type == network) return true;
    return false;
}

#else

bool on_network_file_system(const std::string&) { return false; }

#endif

}  // namespace minkpix::cache
