// File creation times through statx.
#include "platform/file_times.h"

#include <fcntl.h>
#include <sys/stat.h>

namespace qv {

// Returns the file's birth time in whole seconds, or its modification time when birth time isn't
// reported; nullopt if statx fails.
std::optional<int64_t> FileCreationTime(const std::string& path) {
    struct statx st {};
    // Flags of 0 follow a trailing symlink.
    if (::statx(AT_FDCWD, path.c_str(), 0, STATX_BTIME | STATX_MTIME, &st) != 0) {
        return std::nullopt;
    }
    // The kernel clears STATX_BTIME in stx_mask when the filesystem has no birth time.
    if ((st.stx_mask & STATX_BTIME) != 0) {
        return static_cast<int64_t>(st.stx_btime.tv_sec);
    }
    return static_cast<int64_t>(st.stx_mtime.tv_sec);
}

}  // namespace qv
