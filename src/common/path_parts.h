// Pieces of path handling that both system families share; the separators are the system's own
// (files_posix.cpp: '/', files_windows.cpp: '/' and '\').
#pragma once

#include <cstddef>
#include <string>

namespace minkpix::path_parts {

bool is_separator(char c);

// The position of the last separator of `path`, npos when it has none.
std::size_t last_separator(const std::string& path);

// "dir/sub/a.png" gives "dir/sub", "a.png" gives ".", "/a.png" gives "/", "dir//a.png" gives "dir".
std::string directory_of(const std::string& path);

// The last component: "dir/a.png" gives "a.png", "dir/" gives "".
std::string name_of(const std::string& path);

// The name of a new temporary file beside `target` for the given attempt,
// "<dir>/.<name>.<12 hex digits>.tmp", random from one call to the next.
std::string temporary_name(const std::string& target);

}  // namespace minkpix::path_parts
