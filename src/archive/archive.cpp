#include "archive/archive.h"

#include <algorithm>
#include <deque>
#include <filesystem>
#include <limits>
#include <string_view>
#include <system_error>
#include <unordered_map>
#include <unordered_set>

#include "archive/at_once.h"
#include "platform/platform.h"
#include "text/ascii.h"

namespace tamrel {

namespace fs = std::filesystem;

namespace {

constexpr char kDefaultExtension[] = ".txt";

bool ends_with_any_case(const std::string& name, const char* tail) {
    const std::string t = tail;
    if (name.size() < t.size()) return false;
    return std::equal(t.begin(), t.end(), name.end() - static_cast<std::ptrdiff_t>(t.size()), same_letter);
}

// A "[...]" set at `g` (just past the "["): whether `c` is in it, and where
// the set ends (just past its "]"); npos when it has no "]".
std::size_t match_set(const std::string& glob, std::size_t g, char c, bool& in_set) {
    bool negate = g < glob.size() && (glob[g] == '!' || glob[g] == '^');
    if (negate) ++g;
    bool found = false;
    bool first = true;
    for (; g < glob.size(); first = false) {
        if (glob[g] == ']' && !first) {
            in_set = found != negate;
            return g + 1;
        }
        char lo = glob[g];
        char hi = lo;
        if (g + 2 < glob.size() && glob[g + 1] == '-' && glob[g + 2] != ']') {
            hi = glob[g + 2];
            g += 3;
        } else {
            g += 1;
        }
        char lc = ascii_lower(c);
        if ((ascii_lower(lo) <= lc && lc <= ascii_lower(hi)) || (lo <= c && c <= hi)) found = true;
    }
    return std::string::npos;
}

// What the walk leaves: the output folder, when it is there.
struct NotWalked {
    bool have_output_dir = false;
    FileIdentity output_dir;
};

// Subfolders walked at once: as many to a thread at least.
constexpr std::size_t kFoldersAThread = 8;

// A subfolder walked apart from its folder: what it found and left out.
struct SubWalk {
    std::string path;
    std::string inner;
    std::vector<Found> found;
    std::vector<std::string> names;
    LeftOut left_out;
};

void walk_folder(const std::string& shown, const std::string& below, const NameFilter& filter,
                 const NotWalked& not_walked, std::vector<Found>& found, LeftOut& left_out,
                 std::size_t threads);

bool is_walked(const FolderEntry& e, const NotWalked& not_walked) {
    return e.kind == FolderEntry::folder && !(not_walked.have_output_dir && e.id == not_walked.output_dir);
}

// With threads to spare, the subfolders of a folder that has many are
// walked at once, each on its own (and one at a time below it); their
// findings are joined in their order. Empty when they are walked in turn.
std::vector<SubWalk> walk_subfolders(const std::string& shown, const std::string& below,
                                     const std::vector<FolderEntry>& entries, const NameFilter& filter,
                                     const NotWalked& not_walked, const LeftOut& left_out,
                                     std::size_t threads) {
    std::vector<SubWalk> subs;
    if (threads <= 1) return subs;
    for (const FolderEntry& e : entries)
        if (is_walked(e, not_walked))
            subs.push_back({join_path(shown, e.name), join_path(below, e.name), {}, {}, {}});
    // A thread is worth its start for some folders to list, not for one.
    const std::size_t at_once = std::min(threads, subs.size() / kFoldersAThread);
    if (at_once < 2) return {};
    for_each_at_once(
        subs.size(), at_once,
        [&](std::size_t k) {
            SubWalk& sub = subs[k];
            sub.left_out.names = left_out.names != nullptr ? &sub.names : nullptr;
            sub.left_out.in_slice = left_out.in_slice;
            walk_folder(sub.path, sub.inner, filter, not_walked, sub.found, sub.left_out, 1);
        },
        1);
    return subs;
}

void join_walk(SubWalk& sub, std::vector<Found>& found, LeftOut& left_out) {
    found.insert(found.end(), std::make_move_iterator(sub.found.begin()),
                 std::make_move_iterator(sub.found.end()));
    if (left_out.names != nullptr)
        left_out.names->insert(left_out.names->end(), std::make_move_iterator(sub.names.begin()),
                               std::make_move_iterator(sub.names.end()));
    left_out.count += sub.left_out.count;
    left_out.in_slice_count += sub.left_out.in_slice_count;
    // Its lists go as soon as they are joined: they are not held twice.
    std::vector<Found>().swap(sub.found);
    std::vector<std::string>().swap(sub.names);
}

// Walks one folder and its subfolders, each in the order of its names.
void walk_folder(const std::string& shown, const std::string& below, const NameFilter& filter,
                 const NotWalked& not_walked, std::vector<Found>& found, LeftOut& left_out,
                 std::size_t threads) {
    std::vector<FolderEntry> entries;
    if (!list_folder(shown, entries, not_walked.have_output_dir)) {
        found.push_back({shown, below});
        return;
    }
    std::vector<SubWalk> subs = walk_subfolders(shown, below, entries, filter, not_walked, left_out, threads);
    std::size_t next_sub = 0;
    for (const FolderEntry& e : entries) {
        if (e.kind == FolderEntry::unnamed) {
            // A name this system's code page can't hold can't be opened
            // either: its folder is reported in its place.
            found.push_back({shown, below});
            continue;
        }
        if (e.kind == FolderEntry::folder) {
            if (!is_walked(e, not_walked)) continue;
            if (next_sub < subs.size()) {
                join_walk(subs[next_sub++], found, left_out);
            } else {
                walk_folder(join_path(shown, e.name), join_path(below, e.name), filter, not_walked, found,
                            left_out, 1);
            }
            continue;
        }
        std::string path = join_path(shown, e.name);
        std::string inner = join_path(below, e.name);
        if (e.kind == FolderEntry::file && filter.takes(e.name)) {
            found.push_back({std::move(path), std::move(inner), true});
        } else {
            left_out.add(path, inner);
        }
    }
}

// "out/" as "out": some systems can't compare a folder named with its
// last separator.
fs::path folder_itself(const std::string& name) {
    fs::path p = path_of(name).lexically_normal();
    if (!p.has_filename() && p.has_relative_path()) p = p.parent_path();
    return p;
}

// The last part of a path, as a result's name when the document was an
// operand.
std::string last_part(const std::string& path) {
    std::size_t end = path.size();
    while (end > 1 && is_separator(path[end - 1])) --end;
    std::size_t start = end;
    while (start > 0 && !is_separator(path[start - 1])) --start;
    return path.substr(start, end - start);
}

// What a folder operand's documents go below when there are several, as
// `cp -r` names them: its last part. ".", ".." and a root have none of
// their own, and give their contents.
std::string folder_name(const std::string& folder) {
    std::string name = last_part(folder);
    if (name == "." || name == ".." || path_of(folder) == path_of(folder).root_path()) return "";
    return name;
}

std::size_t count_folders(const std::vector<std::string>& inputs) {
    std::error_code ec;
    return static_cast<std::size_t>(
        std::count_if(inputs.begin(), inputs.end(),
                      [&](const std::string& input) { return fs::is_directory(path_of(input), ec); }));
}

// Results are told apart as the system tells names apart: each result's
// name as a key, kept while the plan is made (on POSIX the name itself).
class NameKeys {
public:
#ifdef _WIN32
    std::string_view of(const std::string& result) {
        std::string key = result;
        for (char& c : key) c = c == '\\' ? '/' : ascii_lower(c);
        kept_.push_back(std::move(key));
        return kept_.back();
    }

private:
    std::deque<std::string> kept_;
#else
    static std::string_view of(const std::string& result) { return result; }
#endif
};

// The folders that `key`'s results go into, from just past `from` on,
// each as a key; a folder already there holds its own folders too.
void add_folders(std::string_view key, std::size_t from, std::unordered_set<std::string_view>& folders) {
    for (std::size_t end = key.size(); end > from;) {
        std::size_t sep = key.rfind('/', end - 1);
        if (sep == std::string_view::npos || sep < from) return;
        if (!folders.insert(key.substr(0, sep)).second) return;
        end = sep;
    }
}

// The first of `keys` (the results') that another one needs as its folder,
// or npos.
std::size_t result_as_folder(const std::vector<std::string_view>& keys, const std::string& output_dir) {
    const std::size_t from = join_path(output_dir, "").size();
    std::unordered_set<std::string_view> folders;
    for (std::string_view key : keys) add_folders(key, from, folders);
    for (std::size_t i = 0; i < keys.size(); ++i)
        if (folders.count(keys[i]) != 0) return i;
    return std::string::npos;
}

}  // namespace

bool glob_matches(const std::string& glob, const std::string& name) {
    std::size_t g = 0;
    std::size_t n = 0;
    std::size_t star = std::string::npos;  // just past the last "*", to go back to
    std::size_t star_n = 0;
    while (n < name.size()) {
        if (g < glob.size() && glob[g] == '*') {
            star = ++g;
            star_n = n;
            continue;
        }
        if (g < glob.size()) {
            bool in_set = false;
            std::size_t next = std::string::npos;
            if (glob[g] == '[') next = match_set(glob, g + 1, name[n], in_set);
            if (next != std::string::npos) {
                if (in_set) {
                    g = next;
                    ++n;
                    continue;
                }
            } else if (glob[g] == '?' || same_letter(glob[g], name[n])) {
                ++g;
                ++n;
                continue;
            }
        }
        if (star == std::string::npos) return false;
        g = star;
        n = ++star_n;
    }
    while (g < glob.size() && glob[g] == '*') ++g;
    return g == glob.size();
}

bool NameFilter::takes(const std::string& name) const {
    if (globs_.empty()) return ends_with_any_case(name, kDefaultExtension);
    return std::any_of(globs_.begin(), globs_.end(),
                       [&](const std::string& g) { return glob_matches(g, name); });
}

bool is_separator(char c) {
#ifdef _WIN32
    return c == '/' || c == '\\';
#else
    return c == '/';
#endif
}

std::string join_path(const std::string& folder, const std::string& name) {
    if (folder.empty()) return name;
    // Made at once in its room: the walk and the plan join a path for
    // every document.
    std::string path;
    path.reserve(folder.size() + 1 + name.size());
    path += folder;
    if (!is_separator(folder.back())) path += '/';
    path += name;
    return path;
}

std::string with_suffix(const std::string& below, const std::string& suffix) {
    if (suffix.empty()) return below;
    std::size_t name_start = below.rfind('/');
    name_start = name_start == std::string::npos ? 0 : name_start + 1;
    std::size_t dot = below.rfind('.');
    // A name that only begins with a dot has no extension to replace.
    std::size_t stem_end = dot != std::string::npos && dot > name_start ? dot : below.size();
    return below.substr(0, stem_end) + (suffix[0] == '.' ? "" : ".") + suffix;
}

std::string contents_folder(const std::vector<std::string>& inputs) {
    std::error_code ec;
    if (count_folders(inputs) != 1) return "";
    return *std::find_if(inputs.begin(), inputs.end(),
                         [&](const std::string& input) { return fs::is_directory(path_of(input), ec); });
}

void LeftOut::add(const std::string& path, const std::string& below) {
    ++count;
    if (names != nullptr) names->push_back(path);
    if (in_slice && in_slice(below)) ++in_slice_count;
}

bool is_output_folder(const std::string& input, const std::string& output_dir) {
    std::error_code ec;
    const fs::path in = path_of(input);
    return fs::is_directory(in, ec) && fs::equivalent(in, folder_itself(output_dir), ec);
}

std::vector<Found> find_documents(const std::vector<std::string>& inputs, const NameFilter& filter,
                                  const std::string& output_dir, LeftOut* left_out_given,
                                  std::size_t threads) {
    LeftOut unused;
    LeftOut& left_out = left_out_given != nullptr ? *left_out_given : unused;
    std::error_code ec;
    const fs::path out = folder_itself(output_dir);
    NotWalked not_walked;
    std::string out_name;
    not_walked.have_output_dir =
        fs::is_directory(out, ec) && name_of(out, out_name) && file_identity(out_name, not_walked.output_dir);
    std::vector<Found> found;
    const bool several_folders = count_folders(inputs) > 1;
    for (const std::string& input : inputs) {
        std::error_code kind_ec;
        const fs::path in = path_of(input);
        if (fs::is_directory(in, kind_ec)) {
            if (not_walked.have_output_dir && fs::equivalent(in, out, kind_ec)) continue;
            const std::size_t first = found.size();
            walk_folder(input, several_folders ? folder_name(input) : "", filter, not_walked, found, left_out,
                        threads);
            for (std::size_t i = first; i < found.size(); ++i) found[i].named = input.size();
        } else {
            found.push_back({input, last_part(input)});
        }
    }
    return found;
}

Plan plan_results(std::vector<Found> found, const std::string& output_dir, const std::string& suffix) {
    Plan plan;
    // No job moves once made: the keys name their results' bytes.
    plan.jobs.reserve(found.size());
    NameKeys names;
    std::vector<std::string_view> keys;
    keys.reserve(found.size());
    std::unordered_map<std::string_view, std::size_t> taken;
    taken.reserve(found.size());
    for (Found& f : found) {
        std::string result = join_path(output_dir, suffix.empty() ? f.below : with_suffix(f.below, suffix));
        plan.jobs.push_back({std::move(f.document), std::move(result), f.walked, f.named});
        keys.push_back(names.of(plan.jobs.back().result));
        if (!taken.emplace(keys.back(), plan.jobs.size() - 1).second) {
            plan.error = PlanError::same_result;
            plan.name = plan.jobs.back().result;
            plan.jobs.pop_back();
            return plan;
        }
    }
    const std::size_t folder = result_as_folder(keys, output_dir);
    if (folder != std::string::npos) {
        plan.error = PlanError::result_is_folder;
        plan.name = plan.jobs[folder].result;
    }
    return plan;
}

std::string result_key(const std::string& result, const std::string& top) {
    std::string key = result.compare(0, top.size(), top) == 0 ? result.substr(top.size()) : result;
#ifdef _WIN32
    for (char& c : key)
        if (c == '\\') c = '/';
#endif
    return key;
}

namespace {

// Jobs looked at in one go on one thread, a folder's at most, so that one
// large folder is still looked at on many; one go a turn.
constexpr std::size_t kLooksInOneGo = 64;
// Jobs looked at on one thread at least, when the looks are made on several.
constexpr std::size_t kJobsAThread = 256;

// Where each run of jobs whose results share a folder begins, at most
// kLooksInOneGo to a run, and where the last ends: the jobs of one folder
// come one after another.
std::vector<std::size_t> result_folder_runs(const std::vector<ArchiveJob>& jobs) {
    std::vector<std::size_t> starts;
    std::size_t folder_end = 0;
    for (std::size_t i = 0; i < jobs.size(); ++i) {
        const std::string& result = jobs[i].result;
        const std::size_t end = last_separator(result);
        const bool same = i > 0 && end == folder_end && i - starts.back() < kLooksInOneGo &&
                          result.compare(0, end, jobs[i - 1].result, 0, end) == 0;
        if (!same) starts.push_back(i);
        folder_end = end;
    }
    starts.push_back(jobs.size());
    return starts;
}

// The results of jobs `from` to `to`, all of one folder, through that
// folder opened from DIR as the run will, following no link; `ids`, who
// each regular one is. Whether any is there.
bool look_at_results(const ResultFolder& top, const std::string& top_path,
                     const std::vector<ArchiveJob>& jobs, std::size_t from, std::size_t to,
                     std::vector<JobLook>& looks, std::vector<FileIdentity>& ids) {
    const std::string& first = jobs[from].result;
    const std::size_t cut = last_separator(first);
    const std::string key = result_key(first, top_path);
    const std::size_t slash = key.rfind('/');
    ResultFolder folder;
    if (!folder.open_existing(top, slash == std::string::npos ? std::string() : key.substr(0, slash))) {
        // A link on the way: its documents fail under the link rule as
        // they are converted; nothing is looked at through it.
        if (!folder.link_in_way()) return false;
        for (std::size_t i = from; i < to; ++i) looks[i].result = PathKind::link;
        return true;
    }
    bool any = false;
    for (std::size_t i = from; i < to; ++i) {
        looks[i].result = folder.look_below(jobs[i].result.substr(cut + 1), looks[i].result_state, ids[i]);
        any = any || looks[i].result != PathKind::none;
    }
    return any;
}

// The documents of jobs `from` to `to`, and who each is.
void look_at_documents(const std::vector<ArchiveJob>& jobs, std::size_t from, std::size_t to,
                       std::vector<JobLook>& looks, std::vector<FileIdentity>& ids) {
    FileLooker looker;
    for (std::size_t i = from; i < to; ++i)
        looks[i].document_seen = looker.look(jobs[i].document, looks[i].document, ids[i]);
}

// Whether any result of the plan is one of `documents` (sorted); a result
// that is no regular file there is looked at by its path, links followed.
const ArchiveJob* result_among(const std::vector<ArchiveJob>& jobs, const std::vector<JobLook>& looks,
                               std::vector<FileIdentity>& ids, const std::vector<FileIdentity>& documents) {
    for (std::size_t i = 0; i < jobs.size(); ++i) {
        if (looks[i].result == PathKind::none) continue;
        if (looks[i].result != PathKind::regular && !file_identity(jobs[i].result, ids[i])) continue;
        if (std::binary_search(documents.begin(), documents.end(), ids[i])) return &jobs[i];
    }
    return nullptr;
}

}  // namespace

std::vector<JobLook> look_at_plan(Plan& plan, const std::string& output_dir,
                                  const std::vector<std::string>& tables, std::size_t threads) {
    const std::vector<ArchiveJob>& jobs = plan.jobs;
    std::vector<JobLook> looks(jobs.size());
    ResultFolder top;
    // No DIR yet: nothing there.
    if (jobs.empty() || !top.open_top(output_dir.c_str(), false)) return looks;
    const std::string top_path = join_path(output_dir, "");
    const std::vector<std::size_t> runs = result_folder_runs(jobs);
    std::vector<FileIdentity> ids(jobs.size());
    std::vector<FileIdentity> documents(jobs.size());
    // Most runs write into a new folder, so the documents need no look;
    // where results are there, most are. A run's documents are looked at
    // with its results when any of them is there, the others' after, when
    // any run had one.
    std::vector<char> looked(runs.size() - 1, 0);
    // A thread is worth its start for some hundreds of looks.
    threads = std::max<std::size_t>(1, std::min(threads, jobs.size() / kJobsAThread));
    for_each_at_once(
        runs.size() - 1, threads,
        [&](std::size_t run) {
            if (!look_at_results(top, top_path, jobs, runs[run], runs[run + 1], looks, ids)) return;
            look_at_documents(jobs, runs[run], runs[run + 1], looks, documents);
            looked[run] = 1;
        },
        1);
    if (std::find(looked.begin(), looked.end(), 1) == looked.end()) return looks;
    // Where every run had results, its documents were looked at with them.
    if (std::find(looked.begin(), looked.end(), 0) != looked.end())
        for_each_at_once(
            runs.size() - 1, threads,
            [&](std::size_t run) {
                if (looked[run] == 0) look_at_documents(jobs, runs[run], runs[run + 1], looks, documents);
            },
            1);
    for (std::size_t i = 0; i < jobs.size(); ++i)
        looks[i].result_kept_for_another = looks[i].result == PathKind::regular && looks[i].document_seen &&
                                           kept_for_a_third_user(ids[i], documents[i]);
    // Files are told apart by who they are, so that no name or link hides
    // one.
    std::vector<FileIdentity> known;
    known.reserve(jobs.size() + tables.size());
    for (std::size_t i = 0; i < jobs.size(); ++i)
        if (looks[i].document_seen) known.push_back(documents[i]);
    FileIdentity id;
    for (const std::string& table : tables)
        if (file_identity(table, id)) known.push_back(id);
    std::sort(known.begin(), known.end());
    if (const ArchiveJob* job = result_among(jobs, looks, ids, known)) {
        plan.error = PlanError::result_is_document;
        plan.name = job->result;
    }
    return looks;
}

namespace {

// What a job holds open at most at once: its result's folder (and the one
// above it while that is opened), its document's folder, the document, the
// result, the file it replaces and a copy of the result's descriptor at its
// commit.
constexpr std::size_t kFilesPerJob = 6;
// Held by the run besides: the standard streams, DIR, and some to spare.
constexpr std::size_t kFilesOfTheRun = 16;

}  // namespace

std::size_t last_separator(const std::string& path) {
#ifdef _WIN32
    return path.find_last_of("/\\");
#else
    return path.rfind('/');
#endif
}

std::size_t jobs_within(std::size_t open_files) {
    if (open_files <= kFilesOfTheRun + kFilesPerJob) return 1;
    return (open_files - kFilesOfTheRun) / kFilesPerJob;
}

const ResultFolder* OutputTop::folder() {
    std::lock_guard<std::mutex> hold(lock_);
    if (!tried_) {
        tried_ = true;
        folder_.open_top(path_.c_str());
    }
    return folder_.is_open() ? &folder_ : nullptr;
}

namespace {

// The end of each part of `path` that names a folder or file: neither
// empty nor ".".
std::vector<std::size_t> part_ends(const std::string& path) {
    std::vector<std::size_t> ends;
    for (std::size_t start = 0; start < path.size();) {
        std::size_t end = start;
        while (end < path.size() && !is_separator(path[end])) ++end;
        const std::size_t len = end - start;
        if (len > 0 && !(len == 1 && path[start] == '.')) ends.push_back(end);
        start = end + 1;
    }
    return ends;
}

std::size_t parts_of(const std::string& path) { return part_ends(path).size(); }

}  // namespace

std::string path_above(const std::string& path, std::size_t levels) {
    const std::vector<std::size_t> ends = part_ends(path);
    if (ends.size() > levels) return path.substr(0, ends[ends.size() - levels - 1]);
    if (!path.empty() && is_separator(path[0])) return path.substr(0, 1);
    return ".";
}

unsigned result_folder_mode(const std::string& document_folder) {
    constexpr unsigned kOwnersBits = 0700;
    unsigned bits = 0;
    if (!folder_mode_bits(document_folder, bits)) return kOwnersBits;
    return bits | kOwnersBits;
}

const ResultFolder* FolderMaker::folder_for(const std::string& result, const std::string& document,
                                            std::string& name, FolderFailure& failure) {
    const std::string top = join_path(top_.path(), "");
    // Every result is DIR's path joined with its name below it.
    const std::string below = result.compare(0, top.size(), top) == 0 ? result.substr(top.size()) : result;
    const std::size_t cut = last_separator(below);
    const std::string folder = cut == std::string::npos ? std::string() : below.substr(0, cut);
    name = cut == std::string::npos ? below : below.substr(cut + 1);
    if (held_ == nullptr || folder != last_) {
        held_ = nullptr;
        held_ = open_from_top(folder, document, failure);
        if (held_ != nullptr) last_ = folder;
    }
    return held_;
}

// Each name of `folder` in turn, from DIR; "." names none, ".." is refused.
// The folder of `document` as many levels up as a folder is above the
// result stands for it.
const ResultFolder* FolderMaker::open_from_top(const std::string& folder, const std::string& document,
                                               FolderFailure& failure) {
    const ResultFolder* top = top_.folder();
    if (top == nullptr) {
        failure.where = top_.path();
        failure.error = top_.error();
        return nullptr;
    }
    ResultFolder at;
    ResultFolder next;
    const ResultFolder* parent = top;
    std::size_t levels = parts_of(folder) + 1;  // above the document, its name the first
    for (std::size_t start = 0; start <= folder.size();) {
        std::size_t end = start;
        while (end < folder.size() && !is_separator(folder[end])) ++end;
        const std::string part = folder.substr(start, end - start);
        start = end + 1;
        if (part.empty() || part == ".") continue;
        --levels;
        const auto mode = [&] { return result_folder_mode(path_above(document, levels)); };
        if (part == ".." || !next.open_below(*parent, part.c_str(), mode)) {
            failure.where = join_path(top_.path(), folder.substr(0, end));
            failure.link = next.link_in_way();
            // ".." is no folder a result may have.
            failure.error = part == ".." ? kNoReason : next.error();
            return nullptr;
        }
        at.take(next);
        parent = &at;
    }
    if (parent == top) return top;
    folder_.take(at);
    return &folder_;
}

namespace {

std::size_t rounded_up(std::size_t n, std::size_t to) { return (n + to - 1) / to * to; }

}  // namespace

JobOrder::JobOrder(std::size_t jobs, std::size_t lanes)
    : jobs_(jobs),
      lanes_(lanes == 0 ? 1 : lanes),
      full_blocks_(jobs / kBlock),
      turns_per_block_(rounded_up(kBlock, lanes_)),
      turns_(full_blocks_ * turns_per_block_ + rounded_up(jobs % kBlock, lanes_)) {}

std::size_t JobOrder::job(std::size_t turn) const {
    if (turn >= turns_) return kNone;
    std::size_t block = turn / turns_per_block_;
    std::size_t in_block = jobs_ - block * kBlock < kBlock ? jobs_ - block * kBlock : kBlock;
    std::size_t k = turn - block * turns_per_block_;
    std::size_t run = (in_block + lanes_ - 1) / lanes_;
    std::size_t at = (k % lanes_) * run + k / lanes_;
    return at < in_block ? block * kBlock + at : kNone;
}

}  // namespace tamrel
