// The archive mode's walk and plan: which documents a list of inputs holds
// and where each one's result goes, with the checks that must pass before
// anything is written, and the result folders opened for the run's jobs.
// Nothing here converts.
#ifndef TAMREL_ARCHIVE_H
#define TAMREL_ARCHIVE_H

#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/platform.h"

namespace tamrel {

// A document found, and its name below the output folder: its path below
// the folder operand it was found in, or its own name when it was an
// operand itself.
struct Found {
    std::string document;
    std::string below;
    // Opened as a walked document: found in a folder, or listed; not
    // named as an operand.
    bool walked = false;
    // How much of `document` the user named: the folder operand it was
    // found in, or a listed document's folder.
    std::size_t named = 0;
};

// Which files a folder gives: every file whose name ends in ".txt" in any
// case, or, when there are globs, those whose name one of them matches
// ("*", "?" and "[...]", without regard to case).
class NameFilter {
public:
    explicit NameFilter(std::vector<std::string> globs) : globs_(std::move(globs)) {}
    bool takes(const std::string& name) const;

private:
    std::vector<std::string> globs_;
};

// Whether `glob` matches all of `name`, ASCII letters in any case.
bool glob_matches(const std::string& glob, const std::string& name);

// The files of walked folders that are not taken (names the filter
// leaves, links to folders, whatever is no regular file): each named in
// `names`, when given, in the order met, and counted. A shard counts apart
// those that `in_slice` takes, by the path below the output folder that
// each would have as a document.
struct LeftOut {
    std::vector<std::string>* names = nullptr;
    std::function<bool(const std::string& below)> in_slice;
    std::size_t count = 0;
    std::size_t in_slice_count = 0;
    void add(const std::string& path, const std::string& below);
};

// Every input in the order given: a folder is walked through its
// subfolders, in the order of their names' bytes, without following a
// symbolic link to a folder and without entering `output_dir`; anything
// else is taken as a document. Of two or more folders each keeps its name
// below the output folder; a single one gives its contents. A folder that
// can't be read is given as a document too, so that its failure is
// reported in its place. The files not taken go to `left_out`, when given.
// Folders are listed on up to `threads` threads.
std::vector<Found> find_documents(const std::vector<std::string>& inputs, const NameFilter& filter,
                                  const std::string& output_dir, LeftOut* left_out = nullptr,
                                  std::size_t threads = 1);

// The folder operand whose contents go straight into the output folder:
// the only folder among `inputs`; empty when there is none, or several
// (each then keeps its name).
std::string contents_folder(const std::vector<std::string>& inputs);

// A path below the output folder with its name's extension made `suffix`
// (none: as it is).
std::string with_suffix(const std::string& below, const std::string& suffix);

// Whether `input` is a folder and the folder `output_dir` itself, by
// whatever name or link.
bool is_output_folder(const std::string& input, const std::string& output_dir);

struct ArchiveJob {
    std::string document;
    std::string result;
    bool walked = false;    // its document was found in a folder, or listed
    std::size_t named = 0;  // as Found's
};

enum class PlanError {
    none,
    same_result,         // two documents would be written to `name`
    result_is_document,  // `name` is a document (or a table) itself
    result_is_folder,    // `name` is a result and the folder of another
};

struct Plan {
    std::vector<ArchiveJob> jobs;
    PlanError error = PlanError::none;
    std::string name;  // the result the error is about
};

// `output_dir` joined with each one's name below it, its extension replaced
// by `suffix` when that is not empty, one job for each in the same order
// (each result is join_path(output_dir, its path below it)); two documents with one result are refused, and
// so is a result that another one needs as its folder. Names alone: nothing is looked at.
Plan plan_results(std::vector<Found> found, const std::string& output_dir, const std::string& suffix);

// What the plan saw at a job's result and its document before anything
// was written.
struct JobLook {
    PathKind result = PathKind::none;  // below DIR, no link followed there
    FileState result_state;            // of a regular result
    bool document_seen = false;        // when a result was there at all
    FileState document;                // links followed
    // A result that, replaced, would keep a third user as its owner: the
    // document's text would be theirs to read.
    bool result_kept_for_another = false;
};

// The file system's part of the checks: each result looked at through its
// folders opened from `output_dir` without following a link (results in a
// folder that isn't there are not looked at one by one), and, when any is
// there, each document; the plan's error is set when a result is a
// document of the plan or one of `tables`, by whatever name or link. The
// looks are made on up to `threads` threads, once each, and given for the
// record's checks.
std::vector<JobLook> look_at_plan(Plan& plan, const std::string& output_dir,
                                  const std::vector<std::string>& tables, std::size_t threads = 1);

// A result's name below the output folder, its folders joined by "/", as
// the record keys it: `result` (the output folder's path joined with it)
// without `top`, the output folder's path with its separator.
std::string result_key(const std::string& result, const std::string& top);

// The order in which jobs are taken when `lanes` of them run at once: in
// blocks, each dealt out in `lanes` runs, so that the jobs at work at once
// lie far apart in the list, in different folders, whose entries the
// system changes one at a time. Within a block the first of each run comes
// first, so the messages, printed in the list's order, wait on at most one
// block.
class JobOrder {
public:
    static constexpr std::size_t kBlock = 4096;
    static constexpr std::size_t kNone = ~std::size_t{0};

    JobOrder(std::size_t jobs, std::size_t lanes);
    // How many turns there are; a turn gives one job or none.
    std::size_t turns() const { return turns_; }
    // The job of `turn`, or kNone.
    std::size_t job(std::size_t turn) const;

private:
    std::size_t jobs_;
    std::size_t lanes_;
    std::size_t full_blocks_;
    std::size_t turns_per_block_;
    std::size_t turns_;
};

// How many jobs may run at once when the process may hold `open_files`
// files: each holds a few at a time (its result's folder, its document,
// the result and the file it replaces). At least one.
std::size_t jobs_within(std::size_t open_files);

// The output folder DIR, opened (and made) by the first job that needs it,
// for every job of the run.
class OutputTop {
public:
    explicit OutputTop(std::string path) : path_(std::move(path)) {}
    // Null when DIR can't be made or opened.
    const ResultFolder* folder();
    const std::string& path() const { return path_; }
    // Why DIR could not be had, once folder() has failed.
    int error() const { return folder_.error(); }

private:
    std::string path_;
    std::mutex lock_;
    bool tried_ = false;
    ResultFolder folder_;
};

// Where a result's folder could not be had: the path of the folder at
// fault, and whether a link stood in its place.
struct FolderFailure {
    std::string where;
    bool link = false;
    int error = 0;  // why, as platform.h gives it
};

// Opens the folders that results go into, from DIR one at a time without
// following a link, making those missing; the last one stays open, so
// that the documents of one folder ask the system once.
class FolderMaker {
public:
    explicit FolderMaker(OutputTop& top) : top_(top) {}
    // The folder of `result` (a path in DIR), open until the next call,
    // and `name`, the result's name in it; null when a folder on the way
    // can't be made or opened, or is a link, as `failure` says. A folder
    // made gets no permission bits beyond those of the folder of
    // `document` at the same place above it (result_folder_mode).
    const ResultFolder* folder_for(const std::string& result, const std::string& document, std::string& name,
                                   FolderFailure& failure);
    // DIR as named.
    const std::string& top_path() const { return top_.path(); }

private:
    const ResultFolder* open_from_top(const std::string& folder, const std::string& document,
                                      FolderFailure& failure);

    OutputTop& top_;
    std::string last_;                    // the folder held, below DIR
    const ResultFolder* held_ = nullptr;  // DIR's, or folder_
    ResultFolder folder_;
};

// `path` without its last `levels` parts ("." and empty parts are none);
// "." when no part is left, the root when only it is.
std::string path_above(const std::string& path, std::size_t levels);

// The most permission bits that a folder made for results may have: those
// of the folder of documents it stands for, as `cp -r` gives them, so that
// no document is shown wider through its result's folder; the owner's
// (tamrel's user's) all, so that its results can be written there again;
// the owner's alone when that folder can't be looked at.
unsigned result_folder_mode(const std::string& document_folder);

// Whether `c` parts a path: "/", and on Windows "\\" too.
bool is_separator(char c);

// The path `name` within `folder`, joined with "/" unless `folder` ends in
// one already.
std::string join_path(const std::string& folder, const std::string& name);

// Where the last separator of `path` is ("/", on Windows also "\\"), or npos.
std::size_t last_separator(const std::string& path);

}  // namespace tamrel

#endif
