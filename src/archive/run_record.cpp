#include "archive/run_record.h"

#include <unordered_set>
#include <utility>

#include "archive/at_once.h"
#include "archive/message_texts.h"

namespace tamrel {

namespace {

// The record is rewritten once it holds this many lines more than twice
// its live entries: a run that converts everything again adds a line for
// each result.
constexpr std::size_t kCompactSlack = 1000;

}  // namespace

RunRecord::RunRecord(const std::string& output_dir, std::uint64_t settings, std::size_t threads)
    : output_dir_(output_dir), prefix_(join_path(output_dir, "")), settings_(settings), threads_(threads) {}

std::string RunRecord::path() const { return join_path(output_dir_, kRecordName); }

std::string RunRecord::key_of(const std::string& result) const { return result_key(result, prefix_); }

bool read_record(const std::string& path, std::size_t threads, Record& record, int& error) {
    Bytes bytes;
    bool exists = false;
    if (AppendFile::read(path, bytes, exists)) {
        record.load(bytes.data(), bytes.size(), threads);
        return true;
    }
    if (exists) error = last_error();
    return !exists;
}

RecordReading::RecordReading(const std::string& output_dir, std::size_t threads)
    : path_(join_path(output_dir, kRecordName)), threads_(threads) {
    try {
        thread_ = std::thread([this] { read(); });
    } catch (const std::system_error&) {
        // No thread to be had: read when waited for.
    }
}

RecordReading::~RecordReading() {
    if (thread_.joinable()) thread_.join();
}

bool RecordReading::wait(Record& record, int& error) {
    if (thread_.joinable()) {
        thread_.join();
    } else if (!done_) {
        read();
    }
    done_ = true;
    record = std::move(record_);
    record_ = Record();
    error = error_;
    return ok_;
}

bool RunRecord::load() { return read_record(path(), threads_, record_, error_); }

std::vector<const RecordEntry*> RunRecord::owners(const std::vector<ArchiveJob>& jobs,
                                                  const std::vector<JobLook>& looks,
                                                  std::vector<std::size_t>& refused) {
    std::vector<const RecordEntry*> owners(jobs.size(), nullptr);
    match(jobs, looks, owners, refused);
    // A run at work adds each entry before its file takes its name: a file
    // seen before that entry was read is known once the record is read
    // again, after the looking.
    if (!refused.empty()) {
        record_ = Record();
        if (!load()) return owners;
        match(jobs, looks, owners, refused);
    }
    return owners;
}

void RunRecord::match(const std::vector<ArchiveJob>& jobs, const std::vector<JobLook>& looks,
                      std::vector<const RecordEntry*>& owners, std::vector<std::size_t>& refused) const {
    // Each a look into the record, on several threads.
    for_each_at_once(
        jobs.size(), threads_,
        [&](std::size_t i) {
            const JobLook& look = looks[i];
            owners[i] = look.result == PathKind::regular && !look.result_kept_for_another
                            ? record_.owner(key_of(jobs[i].result), look.result_state)
                            : nullptr;
        },
        kQuickCallsATurn);
    refused.clear();
    for (std::size_t i = 0; i < jobs.size(); ++i) {
        // A link is never followed nor replaced: its document fails alone.
        const PathKind kind = looks[i].result;
        if (kind != PathKind::none && kind != PathKind::link && owners[i] == nullptr) refused.push_back(i);
    }
}

bool RunRecord::open_for_entries(unsigned dir_mode) {
    // DIR made as the results' folders are, through no link another user
    // planted on its way.
    ResultFolder top;
    if (!top.open_top(output_dir_.c_str(), true, dir_mode)) {
        error_ = top.error();
        cause_ = {FolderCause::not_made, output_dir_, top.error()};
        return false;
    }
    if (file_.open(path())) return true;
    error_ = last_error();
    if (is_write_refusal(error_)) cause_ = {FolderCause::not_written, output_dir_, error_};
    return false;
}

RunRecord::Deleted RunRecord::delete_others(const std::vector<std::string>& results, TextWriter& messages) {
    std::unordered_set<std::string> planned;
    for (const std::string& result : results) planned.insert(key_of(result));
    Deleted done;
    // Each result reached from DIR through its folders, following no link:
    // a link planted on the way leads nowhere outside.
    ResultFolder top;
    if (!top.open_top(output_dir_.c_str())) {
        say(messages, kCouldNotOpen, output_dir_, top.error());
        ++done.failed;
        return done;
    }
    for (const std::string& key : record_.results()) {
        if (planned.count(key) != 0) continue;
        FileState now;
        bool ours = top.look_below(key, now) == PathKind::regular && record_.owner(key, now) != nullptr;
        const int why = ours ? top.remove_below(key, now) : kNoReason;
        // Changed by someone since it was looked at: no longer ours.
        if (why == kReplacedDuringTheRun) ours = false;
        if (why != kNoReason && why != kReplacedDuringTheRun) {
            say(messages, kCouldNotRemove, join_path(output_dir_, key), why);
            ++done.failed;
            continue;
        }
        // Gone, or changed by someone: forgotten; never removed.
        RecordEntry gone;
        gone.kind = EntryKind::removed;
        gone.result = key;
        if (add(gone) && ours) ++done.removed;
    }
    return done;
}

void RunRecord::compact_if_grown(const std::vector<ArchiveJob>& jobs) {
    std::size_t live = record_.size();
    // The live entries are at least those read: most runs need count no
    // further.
    if (record_.lines() + added_.load() <= 2 * live + kCompactSlack) return;
    for (const ArchiveJob& job : jobs)
        if (!record_.lists(key_of(job.result))) ++live;
    if (record_.lines() + added_.load() <= 2 * live + kCompactSlack) return;
    file_.compact([this](const Bytes& now) {
        Record whole;
        whole.load(now.data(), now.size());
        // The entry of the file that is there, if any is.
        ResultFolder top;
        const bool opened = top.open_top(output_dir_.c_str(), false);
        return whole.compacted([&](const std::string& key, const std::vector<RecordEntry>& kept) {
            FileState state;
            if (opened && top.look_below(key, state) == PathKind::regular) {
                for (const RecordEntry& e : kept)
                    if (Record::names_file(e, state)) return &e;
            }
            return &kept.front();
        });
    });
}

}  // namespace tamrel
