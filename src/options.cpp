#include "options.h"

#include <algorithm>
#include <cstring>

namespace tamrel {

namespace {

bool fail(Options& o, OptionError error, const char* arg) {
    o.error = error;
    o.error_arg = arg;
    return false;
}

// The value of an option that takes one: `attached` when given in the
// same argument, else the next argument, which is then used up.
bool take_value(Options& o, const char* option, const char* attached, int argc, char* const* argv, int& i,
                const char*& value) {
    if (attached == nullptr) {
        if (i + 1 >= argc) return fail(o, OptionError::missing_argument, option);
        attached = argv[++i];
    }
    // An empty name names no file and no character set.
    if (*attached == '\0') return fail(o, OptionError::missing_argument, option);
    value = attached;
    return true;
}

enum class Opt { help, version, utf8, lf, unmatched, table, charset, list_charsets, unknown };

// "-c list" asks for the names instead of naming a set.
constexpr char kListValue[] = "list";

Opt long_option(const char* name, std::size_t len) {
    struct Entry {
        const char* name;
        Opt opt;
    };
    static const Entry kLong[] = {{"help", Opt::help},           {"version", Opt::version},
                                  {"utf8", Opt::utf8},           {"lf", Opt::lf},
                                  {"unmatched", Opt::unmatched}, {"table", Opt::table},
                                  {"charset", Opt::charset},     {"list-charsets", Opt::list_charsets}};
    for (const Entry& e : kLong)
        if (std::strlen(e.name) == len && std::strncmp(e.name, name, len) == 0) return e.opt;
    return Opt::unknown;
}

Opt short_option(char c) {
    switch (c) {
    case 'h':
        return Opt::help;
    case 'u':
        return Opt::utf8;
    case 't':
        return Opt::table;
    case 'c':
        return Opt::charset;
    default:
        return Opt::unknown;
    }
}

// One option at argv[i]; may use up argv[i + 1] as its value.
bool parse_option(Options& o, int argc, char* const* argv, int& i) {
    const char* arg = argv[i];
    Opt opt;
    const char* attached = nullptr;  // the value in the same argument
    const char* option = arg;        // as named in a message
    if (arg[1] == '-') {
        const char* name = arg + 2;
        const char* eq = std::strchr(name, '=');
        std::size_t len = eq != nullptr ? static_cast<std::size_t>(eq - name) : std::strlen(name);
        opt = long_option(name, len);
        if (eq != nullptr) {
            attached = eq + 1;
            // "--table=" and the like: the option named without its "=".
            if (*attached == '\0' && (opt == Opt::table || opt == Opt::charset))
                return fail(o, OptionError::missing_argument, opt == Opt::table ? "--table" : "--charset");
        }
    } else {
        opt = short_option(arg[1]);
        if (arg[2] != '\0') attached = arg + 2;  // -tFILE; "-hx" is no option
    }
    bool takes_value = opt == Opt::table || opt == Opt::charset;
    if (!takes_value && attached != nullptr) opt = Opt::unknown;

    const char* value = nullptr;
    if (takes_value && !take_value(o, option, attached, argc, argv, i, value)) return false;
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
        break;
    case Opt::lf:
        o.lf_only = true;
        break;
    case Opt::unmatched:
        o.list_unmatched = true;
        break;
    case Opt::table:
        o.table = value;
        break;
    case Opt::charset:
        if (std::strcmp(value, kListValue) == 0) {
            o.list_charsets = true;
            break;
        }
        if (!find_charset(value, o.charset)) return fail(o, OptionError::unknown_charset, value);
        o.has_charset = true;
        break;
    case Opt::list_charsets:
        o.list_charsets = true;
        break;
    case Opt::unknown:
        return fail(o, OptionError::unknown_option, arg);
    }
    return true;
}

bool is_option(const char* arg) { return arg[0] == '-' && arg[1] != '\0'; }

bool begins_with_dashes(const char* arg) { return arg[0] == '-' && arg[1] == '-'; }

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

    int first = i;
    for (; i < argc; ++i) {
        // "tamrel in.txt out.txt --utf8": an option put last, not a drop list.
        if (i > first && !ended_by_dashes && begins_with_dashes(argv[i])) {
            fail(o, OptionError::misplaced_option, argv[i]);
            return o;
        }
    }
    int count = argc - first;
    if (count < 2) {
        fail(o, OptionError::too_few_operands, nullptr);
    } else if (count > static_cast<int>(Options::kMaxOperands)) {
        fail(o, OptionError::too_many_operands, argv[first + Options::kMaxOperands]);
    }
    std::size_t kept = std::min(static_cast<std::size_t>(count), Options::kMaxOperands);
    for (std::size_t k = 0; k < kept; ++k) o.operands[k] = argv[first + static_cast<int>(k)];
    o.operand_count = kept;
    return o;
}

}  // namespace tamrel
