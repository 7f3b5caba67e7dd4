/*
 * Turns parsed Options into the values the conversion and the folder walk take, where an option
 * not given becomes a default: an unset pointer, an empty Span or a fixed name.
 */
#include "cli/from_options.h"

#include <cstring>
#include <string>
#include <vector>

#include "text/charset.h"

namespace tamrel {

namespace {

constexpr char kCodevalsName[] = "codevals";

}  // namespace

// The whole name must equal "-", so "./-" still reaches an ordinary file of that name.
bool is_standard_stream(const char* name) { return std::strcmp(name, kStandardStream) == 0; }

bool open_input(InputFile& in, const char* name) {
    return is_standard_stream(name) ? in.open_standard_input() : in.open(name);
}

ConvertOptions convert_options_of(const Options& opts) {
    ConvertOptions convert_options;
    // Markdown is UTF-8: from the format's own set unless another is named.
    if (opts.has_charset || opts.markdown) convert_options.decoding = &decoding_of(opts.charset);
    if (opts.has_decimal) convert_options.decimals = &decoding_of(opts.decimal);
    convert_options.list_unmatched = opts.list_unmatched;
    return convert_options;
}

Span drop_chars_of(const Options& opts) {
    if (opts.drop == nullptr) return {};
    // The length leaves out the closing NUL: "-d abc" gives three bytes.
    return {reinterpret_cast<const Byte*>(opts.drop), std::strlen(opts.drop)};
}

const char* table_name_of(const Options& opts) { return opts.table != nullptr ? opts.table : kCodevalsName; }

NameFilter name_filter_of(const Options& opts) {
    return NameFilter(std::vector<std::string>(opts.includes.begin(), opts.includes.end()));
}

}  // namespace tamrel
