#include "cli/options.h"

#include <cstring>

namespace tamrel {

namespace {

enum class Opt {
    help,
    version,
    utf8,
    lf,
    unmatched,
    table,
    charset,
    decimal,
    list_charsets,
    drop,
    output_dir,
    include,
    suffix,
    jobs,
    update,
    files_from,
    null,
    shard,
    force,
    delete_results,
    preserve_times,
    markdown,
    tags,
    quiet,
    survey,
    tags_out,
    unknown
};

// Every option: its long name as given and as a message names it, its
// letter (0: none), and whether it takes a value.
struct OptionEntry {
    const char* name;  // "--table"; matched past its two dashes
    char letter;
    Opt opt;
    bool takes_value;
};

constexpr OptionEntry kOptionTable[] = {
    {"--help", 'h', Opt::help, false},
    {"--version", 0, Opt::version, false},
    {"--utf8", 'u', Opt::utf8, false},
    {"--lf", 0, Opt::lf, false},
    {"--unmatched", 0, Opt::unmatched, false},
    {"--table", 't', Opt::table, true},
    {"--charset", 'c', Opt::charset, true},
    {"--list-charsets", 0, Opt::list_charsets, false},
    {"--drop", 'd', Opt::drop, true},
    {"--output-dir", 'o', Opt::output_dir, true},
    {"--include", 0, Opt::include, true},
    {"--suffix", 0, Opt::suffix, true},
    {"--jobs", 'j', Opt::jobs, true},
    {"--update", 0, Opt::update, false},
    {"--markdown", 'm', Opt::markdown, false},
    {"--tags", 0, Opt::tags, true},
    {"--files-from", 0, Opt::files_from, true},
    {"--null", '0', Opt::null, false},
    {"--shard", 0, Opt::shard, true},
    {"--quiet", 'q', Opt::quiet, false},
    {"--decimal", 0, Opt::decimal, true},
    {"--survey", 0, Opt::survey, false},
    {"--tags-out", 0, Opt::tags_out, true},
    {"--force", 0, Opt::force, false},
    {"--delete", 0, Opt::delete_results, false},
    {"--preserve-times", 'p', Opt::preserve_times, false},
};

// "-c list" asks for the names instead of naming a set.
constexpr char kListValue[] = "list";
// -c auto: the set guessed for each document.
constexpr char kAutoValue[] = "auto";

constexpr OptionEntry kUnknown = {"", 0, Opt::unknown, false};

constexpr std::size_t kDashes = 2;  // before a long name

// `name` is what follows the dashes, `len` bytes of it.
const OptionEntry& by_name(const char* name, std::size_t len) {
    for (const OptionEntry& s : kOptionTable) {
        const char* own = s.name + kDashes;
        if (std::strlen(own) == len && std::strncmp(own, name, len) == 0) return s;
    }
    return kUnknown;
}

// An option's long name, as messages name it.
const char* long_name(Opt opt) {
    for (const OptionEntry& s : kOptionTable)
        if (s.opt == opt) return s.name;
    return kUnknown.name;
}

const OptionEntry& by_letter(char c) {
    for (const OptionEntry& s : kOptionTable)
        if (s.letter != 0 && s.letter == c) return s;
    return kUnknown;
}

bool fail(Options& o, OptionError error, const char* arg) {
    o.error = error;
    o.error_arg = arg;
    return false;
}

// A drop list may be empty (it then drops nothing); no other value may.
bool may_be_empty(Opt opt) { return opt == Opt::drop; }

// The value of an option that takes one: `attached` when given in the
// same argument, else the next argument, which is then used up.
bool take_value(Options& o, const OptionEntry& entry, const char* option, const char* attached, int argc,
                char* const* argv, int& i, const char*& value) {
    if (attached == nullptr) {
        if (i + 1 >= argc) return fail(o, OptionError::missing_argument, option);
        attached = argv[++i];
    }
    // An empty name names no file and no character set.
    if (*attached == '\0' && !may_be_empty(entry.opt)) return fail(o, OptionError::missing_argument, option);
    value = attached;
    return true;
}

// A number of jobs: digits alone, from 1 to the most there may be.
bool parse_jobs(const char* text, unsigned& jobs) {
    unsigned n = 0;
    if (*text == '\0') return false;
    for (const char* p = text; *p != '\0'; ++p) {
        if (*p < '0' || *p > '9') return false;
        n = n * 10 + static_cast<unsigned>(*p - '0');
        if (n > Options::kMostJobs) return false;
    }
    if (n == 0) return false;
    jobs = n;
    return true;
}

// An extension names no folder: a result's name gets no "/", "\\" or ".."
// from it, on any system, so that it stays where the plan put it.
bool is_extension(const char* text) {
    return std::strpbrk(text, "/\\") == nullptr && std::strstr(text, "..") == nullptr;
}

// A number of digits alone, from 1 to `most`, up to the end of `text` or
// to `stop`; where it ended goes in `end`.
bool parse_count(const char* text, char stop, std::uint32_t most, std::uint32_t& count, const char*& end) {
    std::uint64_t n = 0;
    const char* p = text;
    for (; *p != '\0' && *p != stop; ++p) {
        if (*p < '0' || *p > '9') return false;
        n = n * 10 + static_cast<unsigned>(*p - '0');
        if (n > most) return false;
    }
    if (p == text || n == 0) return false;
    count = static_cast<std::uint32_t>(n);
    end = p;
    return true;
}

// "K/N": slice K of N, 1 <= K <= N.
bool parse_shard(const char* text, std::uint32_t& shard, std::uint32_t& shards) {
    constexpr std::uint32_t kMost = ~std::uint32_t{0};
    const char* slash = nullptr;
    const char* end = nullptr;
    std::uint32_t k = 0;
    std::uint32_t n = 0;
    if (!parse_count(text, '/', kMost, k, slash) || *slash != '/') return false;
    if (!parse_count(slash + 1, '\0', kMost, n, end) || k > n) return false;
    shard = k;
    shards = n;
    return true;
}

bool is_archive_only(Opt opt) {
    return opt == Opt::include || opt == Opt::suffix || opt == Opt::jobs || opt == Opt::update ||
           opt == Opt::files_from || opt == Opt::null || opt == Opt::shard || opt == Opt::force ||
           opt == Opt::delete_results;
}

// What a survey has no use for: it writes no results, and lists every code.
bool is_not_for_survey(Opt opt) {
    return opt == Opt::output_dir || opt == Opt::suffix || opt == Opt::jobs || opt == Opt::update ||
           opt == Opt::unmatched || opt == Opt::shard || opt == Opt::force || opt == Opt::delete_results;
}

bool apply(Options& o, Opt opt, const char* value, const char* arg) {
    if (is_archive_only(opt) && o.archive_only == nullptr) o.archive_only = arg;
    if (is_not_for_survey(opt) && o.not_for_survey == nullptr) o.not_for_survey = arg;
    switch (opt) {
    case Opt::help:
        o.help = true;
        break;
    case Opt::version:
        o.version = true;
        break;
    case Opt::utf8:
        o.has_charset = true;
        o.charset = Charset::ventura;
        o.charset_auto = false;
        break;
    case Opt::lf:
        o.lf_only = true;
        break;
    case Opt::unmatched:
        o.list_unmatched = true;
        break;
    case Opt::update:
        o.update = true;
        break;
    case Opt::force:
        o.force = true;
        break;
    case Opt::delete_results:
        o.delete_results = true;
        break;
    case Opt::preserve_times:
        o.preserve_times = true;
        break;
    case Opt::markdown:
        o.markdown = true;
        break;
    case Opt::quiet:
        o.quiet = true;
        break;
    case Opt::tags:
        o.tags = value;
        break;
    case Opt::survey:
        o.survey = true;
        break;
    case Opt::tags_out:
        o.tags_out = value;
        break;
    case Opt::table:
        o.table = value;
        break;
    case Opt::charset:
        if (std::strcmp(value, kListValue) == 0) {
            o.list_charsets = true;
            break;
        }
        o.charset_auto = std::strcmp(value, kAutoValue) == 0;
        if (o.charset_auto) {
            o.charset = Charset::ventura;
        } else if (!find_charset(value, o.charset)) {
            return fail(o, OptionError::unknown_charset, value);
        }
        o.has_charset = true;
        break;
    case Opt::decimal:
        if (std::strcmp(value, kListValue) == 0) {
            o.list_charsets = true;
            break;
        }
        if (!find_charset(value, o.decimal)) return fail(o, OptionError::unknown_charset, value);
        o.has_decimal = true;
        break;
    case Opt::list_charsets:
        o.list_charsets = true;
        break;
    case Opt::drop:
        o.drop = value;
        break;
    case Opt::output_dir:
        o.output_dir = value;
        break;
    case Opt::include:
        o.includes.push_back(value);
        break;
    case Opt::suffix:
        if (!is_extension(value)) return fail(o, OptionError::bad_suffix, value);
        o.suffix = value;
        break;
    case Opt::jobs:
        if (!parse_jobs(value, o.jobs)) return fail(o, OptionError::bad_jobs, value);
        break;
    case Opt::files_from:
        o.files_from = value;
        break;
    case Opt::null:
        o.null_separated = true;
        o.null_option = arg;
        break;
    case Opt::shard:
        if (!parse_shard(value, o.shard, o.shards)) return fail(o, OptionError::bad_shard, value);
        break;
    case Opt::unknown:
        return fail(o, OptionError::unknown_option, arg);
    }
    return true;
}

// One option at argv[i]; may use up argv[i + 1] as its value.
bool parse_option(Options& o, int argc, char* const* argv, int& i) {
    const char* arg = argv[i];
    const OptionEntry* entry = &kUnknown;
    const char* attached = nullptr;  // the value in the same argument
    const char* option = arg;        // as named in a message
    if (arg[1] == '-') {
        const char* name = arg + kDashes;
        const char* eq = std::strchr(name, '=');
        std::size_t len = eq != nullptr ? static_cast<std::size_t>(eq - name) : std::strlen(name);
        entry = &by_name(name, len);
        if (eq != nullptr) {
            attached = eq + 1;
            // "--table=" is named "--table"
            option = entry->takes_value ? entry->name : arg;
        }
    } else {
        entry = &by_letter(arg[1]);
        if (arg[2] != '\0') attached = arg + 2;  // -tFILE; "-hx" is no option
    }
    if (!entry->takes_value && attached != nullptr) entry = &kUnknown;

    const char* value = nullptr;
    if (entry->takes_value && !take_value(o, *entry, option, attached, argc, argv, i, value)) return false;
    return apply(o, entry->opt, value, arg);
}

bool is_option(const char* arg) { return arg[0] == '-' && arg[1] != '\0'; }

bool begins_with_dashes(const char* arg) { return arg[0] == '-' && arg[1] == '-'; }

// Whether an operand at `place` (0 for the first) is an option put last.
// With -o every operand is an input; otherwise the second is the output
// ("-" is standard output) and a third is a drop list, which may begin
// with "-" as long as no option's letter follows: "-$" and "-F" are drop
// lists, "-u" an option. So is "-0": codes may begin with a digit.
bool is_misplaced(const char* arg, std::size_t place, bool archive) {
    if (place == 0 || !is_option(arg)) return false;
    if (archive || place == 1 || begins_with_dashes(arg)) return true;
    return by_letter(arg[1]).opt != Opt::unknown && by_letter(arg[1]).opt != Opt::null;
}

void take_operands(Options& o, int argc, char* const* argv, int first, bool ended_by_dashes) {
    // A survey takes its inputs as the archive mode does.
    const bool archive = o.output_dir != nullptr || o.survey;
    for (int i = first; i < argc; ++i) {
        auto place = static_cast<std::size_t>(i - first);
        if (!ended_by_dashes && is_misplaced(argv[i], place, archive)) {
            fail(o, OptionError::misplaced_option, argv[i]);
            return;
        }
    }
    for (int i = first; i < argc; ++i) o.operands.push_back(argv[i]);
    std::size_t count = o.operands.size();
    if (archive) {
        // A list may name every document.
        if (count == 0 && o.files_from == nullptr) fail(o, OptionError::too_few_operands, nullptr);
        return;
    }
    if (o.archive_only != nullptr) {
        fail(o, OptionError::needs_output_dir, o.archive_only);
        return;
    }
    if (count < 2) {
        fail(o, OptionError::too_few_operands, nullptr);
    } else if (count > Options::kMaxOperands) {
        fail(o, OptionError::too_many_operands, o.operands[Options::kMaxOperands]);
    } else if (count == Options::kMaxOperands) {
        // The drop list given twice: as -d and as a third operand.
        if (o.drop != nullptr) {
            fail(o, OptionError::too_many_operands, o.operands[2]);
        } else {
            o.drop = o.operands[2];
        }
    }
}

}  // namespace

Options parse_options(int argc, char* const* argv) {
    Options o;
    int i = 1;
    bool ended_by_dashes = false;  // "--": what follows is taken as it stands
    for (; i < argc && is_option(argv[i]); ++i) {
        if (std::strcmp(argv[i], "--") == 0) {
            ended_by_dashes = true;
            ++i;
            break;
        }
        if (!parse_option(o, argc, argv, i)) return o;
    }
    if (o.help || o.version || o.list_charsets) return o;
    if (o.tags_out != nullptr && !o.survey) {
        fail(o, OptionError::needs_survey, long_name(Opt::tags_out));
        return o;
    }
    if (o.survey && o.not_for_survey != nullptr) {
        fail(o, OptionError::not_for_survey, o.not_for_survey);
        return o;
    }
    // A survey shows what the tag table makes of each tag, with -m or not.
    if (o.tags != nullptr && !o.markdown && !o.survey) {
        fail(o, OptionError::needs_markdown, long_name(Opt::tags));
        return o;
    }
    if (o.null_separated && o.files_from == nullptr && (o.output_dir != nullptr || o.survey)) {
        fail(o, OptionError::needs_files_from, o.null_option);
        return o;
    }
    // Without a character set the text is written as its bytes, which no
    // decimal code's character may be put among.
    if (o.has_decimal && !o.has_charset && !o.markdown) {
        fail(o, OptionError::needs_charset, long_name(Opt::decimal));
        return o;
    }
    take_operands(o, argc, argv, i, ended_by_dashes);
    return o;
}

}  // namespace tamrel
