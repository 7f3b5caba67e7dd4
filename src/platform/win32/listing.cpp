// A folder's names for the walk, and what each is (Windows).

#include <algorithm>
#include <filesystem>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "shared.h"

namespace tamrel {

namespace fs = std::filesystem;

// Lists a folder in two stages: each entry is classified and held beside its wide name, then the
// sorted results move to entries. On failure entries stays empty, even if some names had been
// read.
bool list_folder(const std::string& path, std::vector<FolderEntry>& entries, bool folder_ids) {
    entries.clear();
    std::error_code ec;
    std::vector<std::pair<std::wstring, FolderEntry>> named;
    const bool ends_in_separator = !path.empty() && (path.back() == '/' || path.back() == '\\');
    const std::string folder = ends_in_separator ? path : path + "\\";
    for (fs::directory_iterator it(path_of(path), ec), end; !ec && it != end; it.increment(ec)) {
        const fs::directory_entry& d = *it;
        FolderEntry e;
        // Kept apart from ec, so an entry that can't be examined doesn't end the listing.
        std::error_code kind_ec;
        if (!name_of(d.path().filename(), e.name)) {
            e.kind = FolderEntry::unnamed;
        } else if (d.is_directory(kind_ec) && !d.is_symlink(kind_ec)) {
            e.kind = FolderEntry::folder;
            if (folder_ids) file_identity(folder + e.name, e.id);
        } else if (d.is_regular_file(kind_ec)) {
            e.kind = FolderEntry::file;
        }
        // The wide name is the sort key because e.name may have failed to convert.
        named.emplace_back(d.path().filename().native(), std::move(e));
    }
    if (ec) return false;
    // In the order of the names as the system keeps them.
    std::sort(named.begin(), named.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    entries.reserve(named.size());
    for (auto& n : named) entries.push_back(std::move(n.second));
    return true;
}

}  // namespace tamrel
