// tamrel [options] -o DIR INPUT...: the walk and the plan, their
// refusals, the tables and the record, then the run and its summary.
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "archive/archive.h"
#include "archive/archive_run.h"
#include "archive/doclist.h"
#include "archive/record.h"
#include "cli/document_list.h"
#include "cli/from_options.h"
#include "cli/help.h"
#include "cli/messages.h"
#include "cli/modes.h"
#include "cli/tables.h"
#include "cli/version.h"
#include "codes/codevals.h"
#include "codes/tags.h"
#include "platform/platform.h"
#include "text/charset.h"

namespace tamrel {

namespace {

// -c auto in the record's settings: each document's own set.
constexpr char kAutoName[] = "auto";

// One line per code: "<code>", how often, in how many documents, and
// the first document's result with the line, "name:line".
void list_codes(TextWriter& console, const std::vector<ArchiveCode>& codes,
                const std::vector<ArchiveJob>& jobs) {
    for (const ArchiveCode& c : codes) {
        put_code_field(console, c.code);
        put_count(console, c.count);
        console.text("\t");
        put_count(console, c.documents);
        console.text("\t");
        console.text(quoted_name(jobs[c.first_job].result).c_str());
        console.text(":");
        put_count(console, c.first_line);
        console.text("\n");
    }
}

// The tables a run reads, none of which may be a result.
std::vector<std::string> tables_of(const Options& opts) {
    std::vector<std::string> tables{table_name_of(opts)};
    if (opts.tags != nullptr) tables.emplace_back(opts.tags);
    return tables;
}

// Inputs that hold no document: said with the files left out, and the
// summary that says the same, status 1.
int no_documents(TextWriter& console, std::size_t left_out) {
    say_no_documents(console, left_out);
    RunCounts counts;
    counts.left_out = left_out;
    summarize(console, counts);
    return kExitFailure;
}

// The jobs at once that the run is given, one a processor unless asked.
std::size_t jobs_of(const Options& opts) { return opts.jobs != 0 ? opts.jobs : processors_available(); }

// The walk and the plan, and their refusals; empty jobs and a status when
// the run can't go on. `left_out`: the files of walked folders not taken;
// `all_results`, with --delete: those of the whole plan, every shard's.
int plan_archive(const Options& opts, TextWriter& console, std::vector<ArchiveJob>& jobs,
                 std::vector<JobLook>& looks, std::size_t& left_out, std::vector<std::string>& all_results) {
    std::vector<std::string> inputs;
    for (const char* input : opts.operands) {
        if (is_standard_stream(input)) return refused(console, kStandardInputInArchive, input);
        if (is_output_folder(input, opts.output_dir)) return refused(console, kOutputIsInput, input);
        inputs.emplace_back(input);
    }
    const NameFilter filter = name_filter_of(opts);
    const std::string output_dir = opts.output_dir;
    // A shard counts the files left out of its slice, so that the shards'
    // summaries add up to the whole.
    LeftOut walk_left_out;
    const std::string suffix = opts.suffix != nullptr ? opts.suffix : "";
    if (opts.shards > 1)
        walk_left_out.in_slice = [&](const std::string& below) {
            return in_shard(with_suffix(below, suffix), opts.shard, opts.shards);
        };
    std::vector<Found> found = find_documents(inputs, filter, output_dir, &walk_left_out, jobs_of(opts));
    left_out = opts.shards > 1 ? walk_left_out.in_slice_count : walk_left_out.count;
    if (opts.files_from != nullptr) {
        const int status = read_document_list(opts, console, found);
        if (status != kExitOk) return status;
    }
    // Before the shard is taken: a shard may well have none. Inputs without
    // any are said alike by every shard, with all the files left out.
    if (found.empty()) return no_documents(console, walk_left_out.count);
    // Planned whole, so that shards never share a result.
    Plan plan = plan_results(std::move(found), output_dir, suffix);
    // --delete keeps every slice's results, not this shard's alone.
    if (opts.delete_results)
        for (const ArchiveJob& job : plan.jobs) all_results.push_back(job.result);
    if (plan.error == PlanError::none) take_shard(plan, output_dir, opts.shard, opts.shards);
    if (plan.error == PlanError::none) looks = look_at_plan(plan, output_dir, tables_of(opts), jobs_of(opts));
    switch (plan.error) {
    case PlanError::same_result:
        return refused(console, kSameResult, plan.name.c_str());
    case PlanError::result_is_folder:
        return refused(console, kResultIsFolder, plan.name.c_str());
    case PlanError::result_is_document:
        return refused(console, kSameFile, plan.name.c_str());
    case PlanError::none:
        break;
    }
    jobs = std::move(plan.jobs);
    return kExitOk;
}

// Every setting that changes a result's bytes, the tables' digests among
// them: a result made with others is not current.
std::uint64_t settings_digest(const Options& opts, std::uint64_t table, std::uint64_t tags) {
    SettingsKey key;
    key.add("version", TAMREL_VERSION);
    key.add("mode", opts.markdown ? "markdown" : "text");
    key.add("charset", opts.charset_auto                   ? kAutoName
                       : opts.has_charset || opts.markdown ? charset_name(opts.charset)
                                                           : "");
    key.add("decimal", opts.has_decimal ? charset_name(opts.decimal) : "");
    key.add("drop", opts.drop != nullptr ? opts.drop : "");
    key.add("lf", opts.lf_only ? 1 : 0);
    key.add("codevals", table);
    key.add("tags", opts.markdown && opts.tags != nullptr ? tags : 0);
    return key.digest();
}

// Files at the plan's results that tamrel did not write, that are no
// longer as it wrote them, or that would stay a third user's: each named,
// and the run refused.
int refuse_others_files(TextWriter& console, const std::vector<ArchiveJob>& jobs,
                        const std::vector<JobLook>& looks, const std::vector<std::size_t>& refused) {
    for (std::size_t i : refused)
        say(console, looks[i].result_kept_for_another ? kAnotherUsersResult : kNotWrittenByTamrel,
            jobs[i].result);
    return kExitUsage;
}

// DIR can't be made or takes no new file: said once, and every document
// of the run fails.
int all_documents_failed(TextWriter& console, const FolderCause& cause, std::size_t jobs,
                         std::size_t left_out) {
    say_cause(console, cause, jobs);
    RunCounts counts;
    counts.failed = jobs;
    counts.left_out = left_out;
    summarize(console, counts);
    return kExitFailure;
}

// The most permission bits DIR may have if made: a single folder's
// contents go into it, so it stands for that folder, as its folders below
// stand for theirs; else it stands for none.
unsigned output_folder_mode(const Options& opts) {
    const std::string folder =
        contents_folder(std::vector<std::string>(opts.operands.begin(), opts.operands.end()));
    return folder.empty() ? kAllModeBits : result_folder_mode(folder);
}

}  // namespace

int run_archive(const Options& opts, TextWriter& console) {
    // Read while the run plans.
    RecordReading reading(opts.output_dir, jobs_of(opts));
    std::vector<ArchiveJob> jobs;
    std::vector<JobLook> looks;
    std::size_t left_out = 0;
    std::vector<std::string> all_results;
    int status = plan_archive(opts, console, jobs, looks, left_out, all_results);
    if (status != kExitOk) return status;

    const char* table_name = table_name_of(opts);
    InputFile table_file;
    if (!table_file.open(table_name)) return table_open_failed(console, table_name, table_file.error());
    CodevalTable table;
    std::uint64_t table_digest = 0;
    status = read_table(console, table_file, table_name, table, true, &table_digest);
    if (status != kExitOk) return status;
    table_file.close();

    DocumentSettings settings{table, drop_chars_of(opts), convert_options_of(opts), opts.lf_only};
    settings.quiet = opts.quiet;
    settings.preserve_times = opts.preserve_times;
    settings.guess_charset = opts.charset_auto;
    TagTable tags(settings.convert.decoding);
    InputFile tags_file;
    if (opts.tags != nullptr && !tags_file.open(opts.tags))
        return open_failed(console, opts.tags, tags_file.error());
    std::uint64_t tags_digest = 0;
    status = read_tags(opts, tags_file, console, tags, &tags_digest);
    if (status != kExitOk) return status;
    if (opts.markdown) settings.tags = &tags;

    RunRecord record(opts.output_dir, settings_digest(opts, table_digest, tags_digest), jobs_of(opts));
    if (!record.load(reading)) return report(console, kCouldNotRead, record.path().c_str(), record.error());
    std::vector<std::size_t> refused;
    const std::vector<const RecordEntry*> owners = record.owners(jobs, looks, refused);
    if (!refused.empty() && !opts.force) return refuse_others_files(console, jobs, looks, refused);
    RunMark mark;
    if (!record.open_for_entries(output_folder_mode(opts)) || !mark.take(opts.output_dir)) {
        if (record.folder_cause().kind != FolderCause::none)
            return all_documents_failed(console, record.folder_cause(), jobs.size(), left_out);
        return report(console, kCouldNotWrite, record.path().c_str(), record.error());
    }

    RunSettings whole;
    whole.output_dir = opts.output_dir;
    whole.jobs = jobs_of(opts);
    whole.update = opts.update;
    whole.quiet = opts.quiet;
    whole.list_unmatched = opts.list_unmatched;
    ArchiveRun archive(whole, jobs, settings, record, looks, owners, console);
    RunCounts counts = archive.run();
    counts.left_out = left_out;
    if (opts.delete_results) {
        const RunRecord::Deleted deleted = record.delete_others(all_results, console);
        counts.deleted = deleted.removed;
        counts.not_deleted = deleted.failed;
    }
    record.compact_if_grown(jobs);
    summarize(console, counts, opts.delete_results, opts.charset_auto);
    if (opts.list_unmatched) {
        list_codes(console, archive.codes(), jobs);
        if (opts.charset_auto) count_unsure(console, counts.unsure);
    }
    return counts.failed > 0 || counts.not_deleted > 0 ? kExitFailure : kExitOk;
}

}  // namespace tamrel
