// End-to-end tests of the archive mode (-o DIR): trees of documents in a
// temporary folder, every result file, standard output and the exit status
// compared byte for byte.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "archive/record.h"
#include "messages.h"
#include "run_binary.h"

using namespace tamrel_test;
namespace fs = std::filesystem;

namespace {

using Files = std::vector<std::pair<std::string, std::string>>;

constexpr char kCodevals[] = "B\r\n\r\nD\r\n\r\n196\r\n-\r\n";

std::string notice(const std::string& result) { return tilde_notice(result); }

void put_files(const TempDir& dir, const Files& files) {
    for (const auto& [name, bytes] : files) {
        fs::create_directories(fs::path(dir.file(name)).parent_path());
        dir.write(name, bytes);
    }
}

// Every file below `sub`, with its bytes: "name = bytes", one a line, in
// the order of the names; folders as "name/". The record of results is
// left out, as a listing of the results leaves it out.
std::string listing(const TempDir& dir, const std::string& sub) {
    std::vector<std::string> lines;
    const fs::path root(dir.file(sub));
    if (!fs::exists(root)) return "<missing>";
    for (const fs::directory_entry& e : fs::recursive_directory_iterator(root)) {
        if (e.path().filename() == tamrel::kRecordName) continue;
        std::string name = fs::relative(e.path(), root).generic_string();
        if (e.is_directory()) {
            lines.push_back(name + "/");
        } else {
            lines.push_back(name + " = " + visible(dir.read(sub + "/" + name)));
        }
    }
    std::sort(lines.begin(), lines.end());
    std::string s;
    for (const std::string& l : lines) s += l + "\n";
    return s;
}

// A nested archive: names in both cases, files that are no documents, and
// an empty folder.
const Files kTree = {
    {"codevals", kCodevals},
    {"docs/a.txt", "@BODY TEXT = A <B>bold<D> word\r\n"},
    {"docs/CH03.TXT", "Chapter<196>three\r\n"},
    {"docs/notes.doc", "not a document\r\n"},
    {"docs/Part 2/b.Txt", "b <Zq> b\r\n"},
    {"docs/Part 2/deeper/c.txt", "c_c\r\n"},
    {"docs/Part 2/deeper/c.txt.bak", "old\r\n"},
    {"docs/txt", "no extension\r\n"},
    {"docs/empty/.keep", ""},
};

const char kTreeResults[] =
    "CH03.TXT = Chapter-three\\r\\n\n"
    "Part 2/\n"
    "Part 2/b.Txt = b ~ b\\r\\n\n"
    "Part 2/deeper/\n"
    "Part 2/deeper/c.txt = c c\\r\\n\n"
    "a.txt = A bold word\\r\\n\n";

TEST(Archive, NestedTreeTakesTxtInAnyCase) {
    TempDir dir;
    put_files(dir, kTree);
    RunResult r = run_tamrel(dir.path(), {"-o", "out", "docs"});
    EXPECT_EQ(r, (RunResult{0, notice("out/Part 2/b.Txt") + summary(4, 1, 0, 0, 4)})) << visible(r.out);
    EXPECT_EQ(listing(dir, "out"), kTreeResults);
}

struct TreeRow {
    const char* name;
    std::vector<std::string> args;
    std::string out;
    std::string results;  // listing of out/
};

void PrintTo(const TreeRow& r, std::ostream* os) { *os << r.name; }

const std::vector<TreeRow> kTreeRows = {
    {"include_replaces_txt",
     {"-o", "out", "--include=*.DOC", "docs"},
     summary(1, 0, 0, 0, 7),
     "notes.doc = not a document\\r\\n\n"},
    {"include_repeated_any_case",
     {"-o", "out", "--include", "c*", "--include=[ab].txt", "docs"},
     notice("out/Part 2/b.Txt") + summary(5, 1, 0, 0, 3),
     "CH03.TXT = Chapter-three\\r\\n\nPart 2/\nPart 2/b.Txt = b ~ b\\r\\n\nPart 2/deeper/\n"
     "Part 2/deeper/c.txt = c c\\r\\n\nPart 2/deeper/c.txt.bak = old\\r\\n\na.txt = A bold word\\r\\n\n"},
    {"include_question_mark",
     {"-o", "out", "--include=???", "docs"},
     summary(1, 0, 0, 0, 7),
     "txt = no extension\\r\\n\n"},
    {"suffix",
     {"-o", "out", "--suffix=.md", "docs"},
     notice("out/Part 2/b.md") + summary(4, 1, 0, 0, 4),
     "CH03.md = Chapter-three\\r\\n\nPart 2/\nPart 2/b.md = b ~ b\\r\\n\nPart 2/deeper/\n"
     "Part 2/deeper/c.md = c c\\r\\n\na.md = A bold word\\r\\n\n"},
    {"suffix_without_dot",
     {"-o", "out", "--suffix", "text", "docs/a.txt"},
     summary(1, 0, 0, 0),
     "a.text = A bold word\\r\\n\n"},
    {"operand_document_and_folder",
     {"-o", "out", "docs/Part 2/deeper/c.txt", "docs/Part 2", "docs/notes.doc"},
     notice("out/b.Txt") + summary(4, 1, 0, 0, 1),
     "b.Txt = b ~ b\\r\\n\nc.txt = c c\\r\\n\ndeeper/\ndeeper/c.txt = c c\\r\\n\nnotes.doc = not a "
     "document\\r\\n\n"},
    {"folder_operand_with_slash",
     {"-o", "out/", "docs/Part 2/"},
     notice("out/b.Txt") + summary(2, 1, 0, 0, 1),
     "b.Txt = b ~ b\\r\\n\ndeeper/\ndeeper/c.txt = c c\\r\\n\n"},
    {"markdown_with_its_suffix",
     {"--markdown", "--suffix=.md", "-o", "out", "docs/a.txt", "docs/Part 2"},
     notice("out/b.md") + summary(3, 1, 0, 0, 1),
     "a.md = A **bold** word\\r\\n\nb.md = b ~ b\\r\\n\ndeeper/\ndeeper/c.md = c c\\r\\n\n"},
    {"quiet",
     {"-q", "-o", "out", "docs"},
     summary(4, 1, 0, 0, 4),
     "CH03.TXT = Chapter-three\\r\\n\nPart 2/\nPart 2/b.Txt = b ~ b\\r\\n\nPart 2/deeper/\n"
     "Part 2/deeper/c.txt = c c\\r\\n\na.txt = A bold word\\r\\n\n"},
    {"single_document_options",
     {"--lf", "-d", "1", "-o", "out", "docs/a.txt", "docs/CH03.TXT"},
     summary(2, 0, 0, 0),
     "CH03.TXT = Chapterthree\\n\na.txt = A bold word\\n\n"},
};

class ArchiveTree : public ::testing::TestWithParam<TreeRow> {};

TEST_P(ArchiveTree, ResultsAndMessages) {
    const TreeRow& row = GetParam();
    TempDir dir;
    put_files(dir, kTree);
    RunResult r = run_tamrel(dir.path(), row.args);
    EXPECT_EQ(r, (RunResult{0, row.out})) << visible(r.out);
    EXPECT_EQ(listing(dir, "out"), row.results);
}

INSTANTIATE_TEST_SUITE_P(Cases, ArchiveTree, ::testing::ValuesIn(kTreeRows),
                         [](const ::testing::TestParamInfo<TreeRow>& i) {
                             return std::string(i.param.name);
                         });

// Inputs that give no document are a mistake to say, with the files that
// were left out, and status 1; nothing is made. A shard that gets none of
// the documents is no such mistake.
TEST(Archive, InputsWithoutDocumentsSaySoAndFail) {
    struct Row {
        const char* name;
        std::vector<std::string> args;
        int status;
        std::string out;
    };
    const Row rows[] = {
        {"include_that_takes_nothing", {"-o", "out", "--include=*.TXTT", "docs"}, 1, no_documents(8)},
        {"empty_folder", {"-o", "out", "docs/empty"}, 1, no_documents(1)},
        // No file left out, so no word of --include.
        {"folder_with_nothing_at_all", {"-o", "out", "bare"}, 1, no_documents(0)},
        {"a_document_named_among_them",
         {"-o", "out", "docs/empty", "docs/notes.doc"},
         0,
         summary(1, 0, 0, 0, 1)},
    };
    for (const Row& row : rows) {
        TempDir dir;
        put_files(dir, kTree);
        fs::create_directories(dir.file("bare"));
        RunResult r = run_tamrel(dir.path(), row.args);
        EXPECT_EQ(r, (RunResult{row.status, row.out})) << row.name << ": " << visible(r.out);
        EXPECT_EQ(dir.exists("out"), row.status == 0) << row.name;
    }
    TempDir dir;
    put_files(dir, {{"codevals", kCodevals}, {"d/a.txt", "a\r\n"}});
    int converted = 0;
    for (const char* shard : {"1/2", "2/2"}) {
        RunResult r = run_tamrel(dir.path(), {"-o", "out", "--shard", shard, "d"});
        EXPECT_TRUE(r == (RunResult{0, summary(0, 0, 0, 0)}) || r == (RunResult{0, summary(1, 0, 0, 0)}))
            << shard << ": " << visible(r.out);
        converted += r.out == summary(1, 0, 0, 0) ? 1 : 0;
    }
    EXPECT_EQ(converted, 1);
}

TEST(Archive, SymbolicLinkToAFolderIsNotFollowed) {
    if (under_emulator()) GTEST_SKIP() << "needs a Linux binary: makes symbolic links";
    TempDir dir;
    put_files(dir, kTree);
    put_files(dir, {{"elsewhere/x.txt", "x\r\n"}});
    fs::create_directory_symlink("../elsewhere", dir.file("docs/linked"));
    fs::create_symlink("../elsewhere/x.txt", dir.file("docs/file-link.txt"));
    RunResult r = run_tamrel(dir.path(), {"-o", "out", "docs"});
    EXPECT_EQ(r, (RunResult{0, notice("out/Part 2/b.Txt") + summary(5, 1, 0, 0, 5)})) << visible(r.out);
    EXPECT_EQ(listing(dir, "out"),
              "CH03.TXT = Chapter-three\\r\\n\nPart 2/\nPart 2/b.Txt = b ~ b\\r\\n\nPart 2/deeper/\n"
              "Part 2/deeper/c.txt = c c\\r\\n\na.txt = A bold word\\r\\n\nfile-link.txt = x\\r\\n\n");
}

// Names beyond ASCII: bytes on Linux, the ANSI code page on Windows (where
// "caf\xC3\xA9" on the Linux side is the code page's "caf\xE9").
TEST(Archive, NamesBeyondAscii) {
    TempDir dir;
    put_files(
        dir,
        {{"codevals", kCodevals}, {"d\xC3\xA9/caf\xC3\xA9.txt", "x<B>\r\n"}, {"d\xC3\xA9/n.txt", "n\r\n"}});
    RunResult r = run_tamrel(dir.path(), {"-o", "out", "d\xC3\xA9"});
    EXPECT_EQ(r, (RunResult{0, summary(2, 0, 0, 0)})) << visible(r.out);
    EXPECT_EQ(listing(dir, "out"), "caf\xC3\xA9.txt = x\\r\\n\nn.txt = n\\r\\n\n");
    if (under_emulator()) return;
    // Any bytes at all, on Linux.
    put_files(dir, {{"raw/\xE9\xFF.txt", "r<Q>\r\n"}});
    r = run_tamrel(dir.path(), {"-o", "out2", "raw"});
    EXPECT_EQ(r, (RunResult{0, notice("out2/\xE9\xFF.txt") + summary(1, 1, 0, 0)})) << visible(r.out);
}

// "tamrel -o out ." in the archive's root, twice: the results are never
// taken for documents.
TEST(Archive, OutputFolderInsideTheInputIsNotWalked) {
    TempDir dir;
    put_files(dir, {{"codevals", kCodevals}, {"a.txt", "a<B>\r\n"}, {"sub/b.TXT", "b<D>\r\n"}});
    const RunResult want{0, summary(2, 0, 0, 0, 2)};
    for (int round = 0; round < 2; ++round) {
        RunResult r = run_tamrel(dir.path(), {"-o", "out", "."});
        EXPECT_EQ(r, want) << "round " << round << ": " << visible(r.out);
        EXPECT_EQ(listing(dir, "out"), "a.txt = a\\r\\n\nsub/\nsub/b.TXT = b\\r\\n\n") << "round " << round;
    }
    RunResult r = run_tamrel(dir.path(), {"-o", "./out/", "."});
    EXPECT_EQ(r, (RunResult{0, summary(2, 0, 0, 0, 2)})) << visible(r.out);
}

struct RefusalRow {
    const char* name;
    Files files;
    std::vector<std::string> args;
    std::string out;
};

void PrintTo(const RefusalRow& r, std::ostream* os) { *os << r.name; }

const std::vector<RefusalRow> kRefusals = {
    {"two_operands_one_name",
     {{"codevals", kCodevals}, {"a/x.txt", "1\r\n"}, {"b/x.txt", "2\r\n"}},
     {"-o", "out", "a/x.txt", "b/x.txt"},
     same_result("out/x.txt")},
    {"operand_and_folder_one_name",
     {{"codevals", kCodevals}, {"a/x.txt", "1\r\n"}, {"b/x.txt", "2\r\n"}},
     {"-o", "out", "a", "b/x.txt"},
     same_result("out/x.txt")},
    {"suffix_makes_one_name",
     {{"codevals", kCodevals}, {"d/x.txt", "1\r\n"}, {"d/x.TXT", "2\r\n"}},
     {"-o", "out", "--suffix=.md", "d"},
     same_result("out/x.md")},
    {"result_is_its_document",
     {{"codevals", kCodevals}, {"a.txt", "1\r\n"}},
     {"-o", ".", "a.txt"},
     same_file("./a.txt") + kUsage},
    {"result_is_another_document",
     {{"codevals", kCodevals}, {"x/sub/a.txt", "1\r\n"}, {"out/sub/a.txt", "2\r\n"}},
     {"-o", "out", "x", "out/sub"},
     same_file("out/sub/a.txt") + kUsage},
    {"result_is_the_table",
     {{"codevals", kCodevals}, {"d/codevals", "1\r\n"}},
     {"-o", ".", "--include=codevals", "d"},
     same_file("./codevals") + kUsage},
    {"result_is_the_tag_table",
     {{"codevals", kCodevals}, {"docs/tags.txt", "1\r\n"}, {"out/tags.txt", ""}},
     {"-m", "--tags", "out/tags.txt", "-o", "out", "docs"},
     same_file("out/tags.txt") + kUsage},
    {"result_is_the_folder_of_another",
     {{"codevals", kCodevals}, {"d/a.txt", "1\r\n"}, {"d/a.md/b.txt", "2\r\n"}},
     {"-o", "out", "--suffix=.md", "d"},
     result_is_folder("out/a.md")},
    {"suffix_that_leaves_the_folder",
     {{"codevals", kCodevals}, {"d/a.txt", "1\r\n"}},
     {"-o", "out/in", "--suffix=/../../escape", "d"},
     bad_suffix("/../../escape")},
    {"suffix_that_merges_results",
     {{"codevals", kCodevals}, {"d/a.txt", "1\r\n"}, {"d/b.txt", "2\r\n"}},
     {"-o", "out", "--suffix=/../same", "d"},
     bad_suffix("/../same")},
    {"suffix_with_a_backslash",
     {{"codevals", kCodevals}, {"d/a.txt", "1\r\n"}},
     {"-o", "out", "--suffix=\\..\\x", "d"},
     bad_suffix("\\..\\x")},
    {"standard_input_as_a_document",
     {{"codevals", kCodevals}, {"a.txt", "1\r\n"}},
     {"-o", "out", "a.txt", "-"},
     standard_input_in_archive("-")},
    {"option_put_last",
     {{"codevals", kCodevals}, {"a.txt", "1\r\n"}},
     {"-o", "out", "a.txt", "-u"},
     option_after_files("-u")},
    {"dash_and_any_letter_put_last",
     {{"codevals", kCodevals}, {"a.txt", "1\r\n"}},
     {"-o", "out", "a.txt", "-F"},
     option_after_files("-F")},
    {"no_input", {{"codevals", kCodevals}}, {"-o", "out"}, kUsage},
    {"bad_jobs",
     {{"codevals", kCodevals}, {"a.txt", "1\r\n"}},
     {"-j", "many", "-o", "out", "a.txt"},
     bad_jobs("many")},
};

class ArchiveRefusal : public ::testing::TestWithParam<RefusalRow> {};

// Refused before anything is written: not even the output folder is made.
TEST_P(ArchiveRefusal, UsageAndNothingWritten) {
    const RefusalRow& row = GetParam();
    TempDir dir;
    put_files(dir, row.files);
    const std::string before = listing(dir, ".");
    RunResult r = run_tamrel(dir.path(), row.args);
    EXPECT_EQ(r, (RunResult{2, row.out})) << visible(r.out);
    EXPECT_EQ(listing(dir, "."), before);
}

INSTANTIATE_TEST_SUITE_P(Cases, ArchiveRefusal, ::testing::ValuesIn(kRefusals),
                         [](const ::testing::TestParamInfo<RefusalRow>& i) {
                             return std::string(i.param.name);
                         });

TEST(Archive, ResultThatIsItsDocumentThroughALink) {
    if (under_emulator()) GTEST_SKIP() << "needs a Linux binary: makes symbolic links";
    TempDir dir;
    put_files(dir, {{"codevals", kCodevals}, {"docs/a.txt", "1\r\n"}});
    fs::create_directory_symlink("docs", dir.file("mirror"));
    const std::string before = listing(dir, "docs");
    RunResult r = run_tamrel(dir.path(), {"-o", "mirror", "docs/a.txt"});
    EXPECT_EQ(r, (RunResult{2, same_file("mirror/a.txt") + kUsage})) << visible(r.out);
    EXPECT_EQ(listing(dir, "docs"), before);
}

// A link below DIR is not followed when the plan looks for tamrel's files,
// yet a result that is a document through one is still told: by the link
// at the result's name, or in place of its folder.
struct LinkedResultRow {
    const char* name;
    const char* link;    // below out
    const char* target;  // what it points at, from out
    const char* result;  // named in the refusal
};

void PrintTo(const LinkedResultRow& r, std::ostream* os) { *os << r.name; }

const LinkedResultRow kLinkedResults[] = {
    {"result_a_link_to_its_document", "a.txt", "../docs/a.txt", "out/a.txt"},
    {"result_folder_a_link_to_the_documents_folder", "sub", "../docs/sub", "out/sub/b.txt"},
};

class ResultThroughALinkBelowDir : public ::testing::TestWithParam<LinkedResultRow> {};

TEST_P(ResultThroughALinkBelowDir, IsRefusedAsItsDocumentAndNothingWritten) {
    if (under_emulator()) GTEST_SKIP() << "needs a Linux binary: makes symbolic links";
    const LinkedResultRow& row = GetParam();
    TempDir dir;
    put_files(dir, {{"codevals", kCodevals}, {"docs/a.txt", "1\r\n"}, {"docs/sub/b.txt", "2\r\n"}});
    fs::create_directory(dir.file("out"));
    fs::create_symlink(row.target, dir.file("out/" + std::string(row.link)));
    const std::string before = listing(dir, "docs");
    RunResult r = run_tamrel(dir.path(), {"-o", "out", "docs"});
    EXPECT_EQ(r, (RunResult{2, same_file(row.result) + kUsage})) << visible(r.out);
    EXPECT_EQ(listing(dir, "docs"), before);
    EXPECT_EQ(dir.names("out"), std::vector<std::string>{row.link});
}

INSTANTIATE_TEST_SUITE_P(Cases, ResultThroughALinkBelowDir, ::testing::ValuesIn(kLinkedResults),
                         [](const ::testing::TestParamInfo<LinkedResultRow>& i) {
                             return std::string(i.param.name);
                         });

// A document whose name holds line ends can't forge a line of the run's
// messages: its name is quoted wherever it is written.
TEST(Archive, NameWithLineEndsIsQuotedInEveryMessage) {
    if (under_emulator()) GTEST_SKIP() << "needs a Linux binary: names with line ends";
    TempDir dir;
    const std::string forged = "x\n" + summary(99, 0, 0, 0) + "y.txt";
    put_files(dir, {{"codevals", kCodevals}, {"d/" + forged, "a<Q>\r\n"}, {"d/z.txt", "z\r\n"}});
    auto quoted = [](const std::string& folder) {
        return "\"" + folder +
               "/x\\nDocuments: 99 converted, 0 with codes written as ~, 0 skipped, 0 failed\\ny.txt\"";
    };
    RunResult r = run_tamrel(dir.path(), {"--unmatched", "-o", "out", "d"});
    EXPECT_EQ(r, (RunResult{0, notice(quoted("out")) + summary(2, 1, 0, 0) +
                                   archive_code("Q", 1, 1, quoted("out") + ":1")}))
        << visible(r.out);
    // The document's own name, in a failure.
    r = run_tamrel(dir.path(), {"-o", "out2", "d/" + forged + ".gone"});
    EXPECT_EQ(r,
              (RunResult{1, could_not_open(quoted("d").insert(quoted("d").size() - 1, ".gone"), kNoSuchFile) +
                                summary(0, 0, 0, 1)}))
        << visible(r.out);
}

// A folder of results that can't be made costs all of its documents: said
// once, after the documents' own messages, with their number; they count
// as failed, and the others are converted.
TEST(ArchiveFolders, OneCauseOneLine) {
    struct Row {
        const char* name;
        std::string output_dir;
        std::string out;   // with status 1
        std::string made;  // listing of the output folder
    };
    const Row rows[] = {
        {"a_file_where_a_folder_belongs", "out",
         could_not_open("missing.txt", kNoSuchFile) + could_not_make_folder("out/sub", kNotAFolder, 3) +
             summary(2, 0, 0, 4),
         "a.txt = a\\r\\n\nsub = in the way\\r\\n\nz.txt = z\\r\\n\n"},
        {"dir_under_a_file", "file.txt/out",
         could_not_make_folder("file.txt/out", kFileOnTheWay, 6) + summary(0, 0, 0, 6),
         "sub = in the way\\r\\n\n"},
    };
    for (const Row& row : rows) {
        TempDir dir;
        Files files = {{"codevals", kCodevals},
                       {"in/a.txt", "a\r\n"},
                       {"in/z.txt", "z\r\n"},
                       {"file.txt", "in the way\r\n"},
                       {"out/sub", "in the way\r\n"}};
        for (int i = 0; i < 3; ++i) files.push_back({"in/sub/" + std::to_string(i) + ".txt", "s\r\n"});
        put_files(dir, files);
        RunResult r = run_tamrel(dir.path(), {"-j", "2", "-o", row.output_dir, "missing.txt", "in"});
        EXPECT_EQ(r, (RunResult{1, row.out})) << row.name << ": " << visible(r.out);
        EXPECT_EQ(listing(dir, "out"), row.made) << row.name;
    }
}

// A DIR, or a folder below it, that takes no new file: one line for all
// of its results and folders, whatever the number of jobs.
TEST(ArchiveFolders, FolderThatCantBeWrittenIsSaidOnce) {
    if (under_emulator()) GTEST_SKIP() << "needs a Linux binary: file modes";
    AsNobody nobody;
    TempDir dir;
    Files files = {{"codevals", kCodevals}, {"in/top.txt", "t\r\n"}};
    for (const char* folder : {"", "a/", "b/", "b/c/"})
        for (int i = 0; i < 4; ++i)
            files.push_back({std::string("in/locked/") + folder + std::to_string(i) + ".txt", "x\r\n"});
    put_files(dir, files);
    ASSERT_EQ(::chmod(dir.path().c_str(), 0777), 0);
    ASSERT_EQ(::mkdir(dir.file("out").c_str(), 0555), 0);
    ASSERT_EQ(::mkdir(dir.file("out2").c_str(), 0700), 0);
    ASSERT_EQ(::chmod(dir.file("out2").c_str(), 0777), 0);
    ASSERT_EQ(::mkdir(dir.file("out2/locked").c_str(), 0555), 0);
    for (const char* jobs : {"1", "4"}) {
        RunResult r = run_tamrel(dir.path(), {"-j", jobs, "-o", "out", "in"});
        if (r.status == 126 || r.status == 127) GTEST_SKIP() << "could not run the binary as nobody";
        EXPECT_EQ(
            r, (RunResult{1, could_not_write_in_folder("out", kPermissionDenied, 17) + summary(0, 0, 0, 17)}))
            << "-j " << jobs << ": " << visible(r.out);
        r = run_tamrel(dir.path(), {"-j", jobs, "-o", "out2", "in"});
        EXPECT_EQ(r, (RunResult{1, could_not_write_in_folder("out2/locked", kPermissionDenied, 16) +
                                       summary(1, 0, 0, 16)}))
            << "-j " << jobs << ": " << visible(r.out);
    }
}

// A document that can't be read is reported in its place; the others are
// converted all the same, and the status says that one failed.
TEST(Archive, DocumentThatCantBeReadAmongGoodOnes) {
    TempDir dir;
    put_files(dir,
              {{"codevals", kCodevals}, {"a.txt", "a<Q>\r\n"}, {"d/b.txt", "b\r\n"}, {"z.txt", "z\r\n"}});
    RunResult r = run_tamrel(dir.path(), {"-o", "out", "a.txt", "missing.txt", "d", "z.txt"});
    EXPECT_EQ(r, (RunResult{1, notice("out/a.txt") + could_not_open("missing.txt", kNoSuchFile) +
                                   summary(3, 1, 0, 1)}))
        << visible(r.out);
    EXPECT_EQ(listing(dir, "out"), "a.txt = a~\\r\\n\nb.txt = b\\r\\n\nz.txt = z\\r\\n\n");
}

TEST(Archive, UnreadableDocumentAndFolderAsAnOrdinaryUser) {
    if (under_emulator()) GTEST_SKIP() << "needs a Linux binary: file modes";
    AsNobody nobody;
    TempDir dir;
    put_files(dir, {{"codevals", kCodevals},
                    {"d/a.txt", "a\r\n"},
                    {"d/b.txt", "b\r\n"},
                    {"d/locked/c.txt", "c\r\n"},
                    {"d/z.txt", "z\r\n"}});
    ASSERT_EQ(::chmod(dir.path().c_str(), 0777), 0);  // where out/ is made, by whoever runs it
    ::chmod(dir.file("d/b.txt").c_str(), 0);
    ::chmod(dir.file("d/locked").c_str(), 0);
    RunResult r = run_tamrel(dir.path(), {"-o", "out", "d"});
    if (r.status == 126 || r.status == 127) GTEST_SKIP() << "could not run the binary as nobody";
    EXPECT_EQ(r, (RunResult{1, could_not_open("d/b.txt", kPermissionDenied) +
                                   could_not_open("d/locked", kPermissionDenied) + summary(2, 0, 0, 2)}))
        << visible(r.out);
    EXPECT_EQ(listing(dir, "out"), "a.txt = a\\r\\n\nz.txt = z\\r\\n\n");
}

// The disk fills up at the second document: it fails, its old result
// stays, and the documents after it that fit are written.
TEST(Archive, FullDiskHalfWay) {
    if (under_emulator()) GTEST_SKIP() << "needs a Linux binary: mounts a tmpfs";
    TempDir dir;
    fs::create_directory(dir.file("out"));
    SmallFilesystem small(dir, "out", "size=64k");
    if (!small.mounted()) GTEST_SKIP() << kNeedsRootToMount;
    put_files(dir, {{"codevals", kCodevals},
                    {"d/1.txt", "one\r\n"},
                    {"d/2.txt", std::string(200000, 'x') + "\r\n"},
                    {"d/3.txt", "three\r\n"},
                    {"out/2.txt", "old\r\n"}});
    // The old result is none of tamrel's: --force has it replaced.
    RunResult r = run_tamrel(dir.path(), {"-j", "1", "--force", "-o", "out", "d"});
    EXPECT_EQ(r, (RunResult{1, could_not_write("out/2.txt", kNoSpace) + summary(2, 0, 0, 1)}))
        << visible(r.out);
    EXPECT_EQ(listing(dir, "out"), "1.txt = one\\r\\n\n2.txt = old\\r\\n\n3.txt = three\\r\\n\n");
}

void set_time(const TempDir& dir, const std::string& name, int seconds_from_now) {
    fs::last_write_time(dir.file(name),
                        fs::file_time_type::clock::now() + std::chrono::seconds(seconds_from_now));
}

// --update: a second run over an unchanged archive writes nothing; a
// touched document is converted again, a touched table that says the same
// is not, a changed one is.
TEST(Archive, UpdateOverUnchangedAndTouchedTrees) {
    TempDir dir;
    put_files(dir, kTree);
    for (const char* name :
         {"codevals", "docs/a.txt", "docs/CH03.TXT", "docs/Part 2/b.Txt", "docs/Part 2/deeper/c.txt"})
        set_time(dir, name, -100);
    RunResult r = run_tamrel(dir.path(), {"--update", "-o", "out", "docs"});
    EXPECT_EQ(r, (RunResult{0, notice("out/Part 2/b.Txt") + summary(4, 1, 0, 0, 4)})) << visible(r.out);
    EXPECT_EQ(listing(dir, "out"), kTreeResults);

    r = run_tamrel(dir.path(), {"--update", "-o", "out", "docs"});
    EXPECT_EQ(r, (RunResult{0, summary(0, 0, 4, 0, 4)})) << visible(r.out);

    set_time(dir, "docs/a.txt", -10);
    r = run_tamrel(dir.path(), {"--update", "-o", "out", "docs"});
    EXPECT_EQ(r, (RunResult{0, summary(1, 0, 3, 0, 4)})) << visible(r.out);
    EXPECT_EQ(listing(dir, "out"), kTreeResults);

    set_time(dir, "codevals", 0);
    r = run_tamrel(dir.path(), {"--update", "-o", "out", "docs"});
    EXPECT_EQ(r, (RunResult{0, summary(0, 0, 4, 0, 4)})) << visible(r.out);
    dir.write("codevals", "B\r\n\r\nD\r\n\r\n196\r\n=\r\n");
    r = run_tamrel(dir.path(), {"--update", "-o", "out", "docs"});
    EXPECT_EQ(r, (RunResult{0, notice("out/Part 2/b.Txt") + summary(4, 1, 0, 0, 4)})) << visible(r.out);
    EXPECT_EQ(dir.read("out/CH03.TXT"), "Chapter=three\r\n");

    // Without --update everything is converted again.
    r = run_tamrel(dir.path(), {"-o", "out", "docs"});
    EXPECT_EQ(r, (RunResult{0, notice("out/Part 2/b.Txt") + summary(4, 1, 0, 0, 4)})) << visible(r.out);
}

// With --markdown, the tag table counts as the code table does.
TEST(Archive, UpdateWithATagTable) {
    TempDir dir;
    put_files(dir, {{"codevals", kCodevals}, {"tags", "HEAD\r\n#\r\n"}, {"d/a.txt", "@HEAD = Title\r\n"}});
    for (const char* name : {"codevals", "tags", "d/a.txt"}) set_time(dir, name, -100);
    const std::vector<std::string> args = {"--update", "-m", "--tags", "tags", "-o", "out", "d"};
    RunResult r = run_tamrel(dir.path(), args);
    EXPECT_EQ(r, (RunResult{0, summary(1, 0, 0, 0)})) << visible(r.out);
    EXPECT_EQ(dir.read("out/a.txt"), "# Title\r\n");
    r = run_tamrel(dir.path(), args);
    EXPECT_EQ(r, (RunResult{0, summary(0, 0, 1, 0)})) << visible(r.out);
    dir.write("tags", "HEAD\r\n##\r\n");
    set_time(dir, "tags", 10);
    r = run_tamrel(dir.path(), args);
    EXPECT_EQ(r, (RunResult{0, summary(1, 0, 0, 0)})) << visible(r.out);
    EXPECT_EQ(dir.read("out/a.txt"), "## Title\r\n");
}

// Many documents with tildes, failures and codes: every number of jobs
// prints the same bytes and writes the same files.
TEST(Archive, JobsOneAndEightGiveTheSameBytes) {
    TempDir dir;
    Files files = {{"codevals", kCodevals}};
    for (int i = 0; i < 60; ++i) {
        std::string body;
        for (int k = 0; k < 200 + i * 37; ++k)
            body += "@T = w" + std::to_string(k) +
                    (k % (i + 3) == 0 ? " <X" + std::to_string(i % 7) + ">" : "") + " <B>x<D>\r\n";
        files.push_back({"tree/d" + std::to_string(i / 10) + "/doc" + std::to_string(i) + ".txt", body});
    }
    put_files(dir, files);
    RunResult one = run_tamrel(dir.path(), {"-j", "1", "--unmatched", "-o", "one", "tree", "gone.txt"});
    EXPECT_EQ(one.status, 1);
    const std::string one_files = listing(dir, "one");
    for (const char* jobs : {"8", "3", "16"}) {
        RunResult many = run_tamrel(dir.path(), {"-j", jobs, "--unmatched", "-o", "one", "tree", "gone.txt"});
        EXPECT_EQ(many, one) << "-j " << jobs << ": " << first_difference(many.out, one.out);
        EXPECT_EQ(listing(dir, "one"), one_files) << "-j " << jobs;
    }
    // And the default, as many as there are processors.
    RunResult dflt = run_tamrel(dir.path(), {"--unmatched", "-o", "one", "tree", "gone.txt"});
    EXPECT_EQ(dflt, one) << first_difference(dflt.out, one.out);
}

// Every document of an archive takes its decimal codes from the same set:
// the format's own in a DOS code page, or the one --decimal names.
TEST(Archive, DecimalCodesInEveryDocument) {
    TempDir dir;
    put_files(dir, {{"codevals", kCodevals},
                    {"docs/a.txt", "<169>a<170> \xA9\r\n"},
                    {"docs/sub/b.txt", "b<196><218>\r\n"}});
    const std::string quoted = "\\xE2\\x80\\x9Ca\\xE2\\x80\\x9D";
    RunResult dos = run_tamrel(dir.path(), {"-c", "cp866", "-o", "dos", "docs"});
    EXPECT_EQ(dos, (RunResult{0, notice("dos/sub/b.txt") + summary(2, 1, 0, 0)})) << visible(dos.out);
    EXPECT_EQ(listing(dir, "dos"), "a.txt = " + quoted + " \\xD0\\xB9\\r\\n\nsub/\nsub/b.txt = b-~\\r\\n\n");
    RunResult windows =
        run_tamrel(dir.path(), {"-c", "cp1251", "--decimal=ventura", "-o", "windows", "docs"});
    EXPECT_EQ(windows, (RunResult{0, notice("windows/sub/b.txt") + summary(2, 1, 0, 0)}))
        << visible(windows.out);
    EXPECT_EQ(listing(dir, "windows"),
              "a.txt = " + quoted + " \\xC2\\xA9\\r\\n\nsub/\nsub/b.txt = b-~\\r\\n\n");
}

// --unmatched over the archive: one line per code, how often, in how many
// documents, and where it came first.
TEST(Archive, UnmatchedOverSeveralDocuments) {
    TempDir dir;
    put_files(dir, {{"codevals", kCodevals},
                    {"d/1.txt", "a<Q>b\r\n<R>\r\n"},
                    {"d/2.txt", "ok<B>\r\n"},
                    {"d/3.txt", "x\r\n<R><R>\r\n<Q>\r\n<New\r\ncode>\r\n"}});
    // Older than any result, on a clock that may count whole seconds.
    for (const char* name : {"codevals", "d/1.txt", "d/2.txt", "d/3.txt"}) set_time(dir, name, -100);
    RunResult r = run_tamrel(dir.path(), {"--unmatched", "-o", "out", "d"});
    EXPECT_EQ(
        r, (RunResult{0, notice("out/1.txt") + notice("out/3.txt") + summary(3, 2, 0, 0) +
                             archive_code("Q", 2, 2, "out/1.txt:1") + archive_code("R", 3, 2, "out/1.txt:2") +
                             archive_code("New code", 1, 1, "out/3.txt:4")}))
        << visible(r.out);
    // Skipped documents add nothing to the list.
    r = run_tamrel(dir.path(), {"--unmatched", "--update", "-o", "out", "d"});
    EXPECT_EQ(r, (RunResult{0, summary(0, 0, 3, 0)})) << visible(r.out);
}

TEST(Archive, TableWarningOnceBeforeTheFirstDocument) {
    TempDir dir;
    put_files(dir, {{"codevals", "B\r\n\r\nD\r\n"}, {"d/1.txt", "1<B>\r\n"}, {"d/2.txt", "2<D>\r\n"}});
    RunResult r = run_tamrel(dir.path(), {"-o", "out", "d"});
    EXPECT_EQ(r, (RunResult{0, kIncompletePair + notice("out/2.txt") + summary(2, 1, 0, 0)}))
        << visible(r.out);
    r = run_tamrel(dir.path(), {"-t", "none", "-o", "out", "d"});
    EXPECT_EQ(r, (RunResult{1, could_not_open_table("none", kNoSuchFile)})) << visible(r.out);
}

// ---- ^C half-way, and the resume ------------------------------------------

// A document that is a FIFO holds its conversion open for as long as the
// test keeps writing to it.
std::vector<std::string> temporary_files(const TempDir& dir, const std::string& sub) {
    std::vector<std::string> found;
    for (const fs::directory_entry& e : fs::recursive_directory_iterator(dir.file(sub))) {
        std::string name = e.path().filename().string();
        if (name.rfind(".tamrel-", 0) == 0) found.push_back(name);
    }
    return found;
}

bool wait_for(const std::function<bool()>& ready) {
    for (int i = 0; i < 1000; ++i) {
        if (ready()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

struct InterruptRow {
    const char* name;
    std::string jobs;
    int fifos;  // documents being written when ^C comes
};

void PrintTo(const InterruptRow& r, std::ostream* os) { *os << r.name; }

class ArchiveInterrupt : public ::testing::TestWithParam<InterruptRow> {};

TEST_P(ArchiveInterrupt, ResultsBeingWrittenAreRemovedAndUpdateResumes) {
    if (under_emulator()) GTEST_SKIP() << "needs a Linux binary: FIFOs and signals";
    const InterruptRow& row = GetParam();
    TempDir dir;
    put_files(dir, {{"codevals", kCodevals}, {"a.txt", "a<B>\r\n"}, {"b.txt", "b\r\n"}, {"z.txt", "z\r\n"}});
    // Changed in the very tick they were read, they would be converted again.
    for (const char* name : {"a.txt", "b.txt"}) set_time(dir, name, -100);
    std::vector<std::string> args = {"-j", row.jobs, "-o", "out", "a.txt", "b.txt"};
    for (int i = 0; i < row.fifos; ++i) {
        std::string name = "f" + std::to_string(i) + ".txt";
        ASSERT_EQ(::mkfifo(dir.file(name).c_str(), 0600), 0);
        args.push_back(name);
    }
    args.push_back("z.txt");
    pid_t pid = start_in(dir.path(), tamrel_command(args));
    ASSERT_GT(pid, 0);
    std::vector<int> writers;
    for (int i = 0; i < row.fifos; ++i) {
        int fd = ::open(dir.file("f" + std::to_string(i) + ".txt").c_str(), O_WRONLY);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::write(fd, "half<B> a line\r\n", 16), 16);
        writers.push_back(fd);
    }
    const bool all_open = wait_for([&] {
        return fs::exists(dir.file("out/b.txt")) &&
               temporary_files(dir, "out").size() + unnamed_files_open(pid, dir.file("out")) ==
                   std::size_t(row.fifos);
    });
    ::kill(pid, SIGINT);
    EXPECT_EQ(wait_status(pid), 128 + SIGINT);
    for (int fd : writers) ::close(fd);
    ASSERT_TRUE(all_open);
    EXPECT_EQ(temporary_files(dir, "out"), std::vector<std::string>{});
    EXPECT_EQ(listing(dir, "out"), "a.txt = a\\r\\n\nb.txt = b\\r\\n\n");

    // The resume: what was finished is skipped.
    for (int i = 0; i < row.fifos; ++i) {
        std::string name = "f" + std::to_string(i) + ".txt";
        ::unlink(dir.file(name).c_str());
        dir.write(name, "f<D>\r\n");
    }
    set_time(dir, "codevals", -100);
    RunResult r = run_tamrel(dir.path(), {"--update", "-o", "out", "a.txt", "b.txt", "f0.txt", "z.txt"});
    EXPECT_EQ(r, (RunResult{0, summary(2, 0, 2, 0)})) << visible(r.out);
    EXPECT_EQ(listing(dir, "out"), "a.txt = a\\r\\n\nb.txt = b\\r\\n\nf0.txt = f\\r\\n\nz.txt = z\\r\\n\n");
}

const std::vector<InterruptRow> kInterrupts = {
    {"one_job", "1", 1},
    {"three_jobs_three_open", "3", 3},
};

INSTANTIATE_TEST_SUITE_P(Cases, ArchiveInterrupt, ::testing::ValuesIn(kInterrupts),
                         [](const ::testing::TestParamInfo<InterruptRow>& i) {
                             return std::string(i.param.name);
                         });

// ---- Memory ----------------------------------------------------------------

// Ten times the documents take about the same memory: what grows with them
// is their names and a small record each, not buffers.
TEST(ArchiveMemory, DoesNotGrowWithTheNumberOfDocuments) {
    if (under_emulator()) GTEST_SKIP() << "needs a Linux binary: counts its memory";
    TempDir dir;
    Files files = {{"codevals", kCodevals}};
    const std::string doc = "@T = " + std::string(3000, 'w') + " <Q> <B>x<D>\r\n";
    for (int i = 0; i < 3000; ++i)
        files.push_back({"d" + std::to_string(i % 10) + "/" + std::to_string(i) + ".txt", doc});
    put_files(dir, files);
    MeasuredRun few = run_tamrel_measured(dir.path(), {"-j", "4", "-o", "few", "d0"});
    MeasuredRun many = run_tamrel_measured(
        dir.path(), {"-j", "4", "-o", "many", "d0", "d1", "d2", "d3", "d4", "d5", "d6", "d7", "d8", "d9"});
    EXPECT_EQ(few.result.status, 0);
    EXPECT_EQ(many.result.status, 0);
    std::printf("peak memory for 300 documents: %ld KiB, for 3,000: %ld KiB\n", few.max_rss_kib,
                many.max_rss_kib);
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    // A sanitized build keeps freed memory in quarantine: its peak says nothing.
    EXPECT_LE(many.max_rss_kib, few.max_rss_kib + 2048)
        << few.max_rss_kib << " KiB, then " << many.max_rss_kib;
#endif
}

// ---- The progress line ------------------------------------------------------

// A run with standard error on a pseudo-terminal and standard output in a
// file: what the terminal was shown, and the status.
struct TerminalErrRun {
    int status = -1;
    std::string out;
    std::string shown;
};

TerminalErrRun run_with_terminal_stderr(const TempDir& dir, const std::vector<std::string>& args) {
    TerminalErrRun run;
    int master = -1;
    int slave = -1;
    winsize size{24, 80, 0, 0};
    if (::openpty(&master, &slave, nullptr, nullptr, &size) != 0) return run;
    const std::string out_path = dir.file(".stdout");
    StartOptions options;
    options.out_file = out_path;
    options.err_fd = slave;
    pid_t pid = start_in(dir.path(), tamrel_command(args), options);
    ::close(slave);
    char buf[4096];
    for (;;) {
        pollfd p{master, POLLIN, 0};
        if (::poll(&p, 1, 10000) <= 0) break;
        ssize_t got = ::read(master, buf, sizeof buf);
        if (got <= 0) break;  // every writer has gone
        run.shown.append(buf, static_cast<std::size_t>(got));
    }
    ::close(master);
    run.status = wait_status(pid);
    run.out = dir.read(".stdout");
    ::unlink(out_path.c_str());
    return run;
}

// "1 of 1200 documents" on the terminal, rewritten in place and erased at
// the end; standard output holds the messages alone, as without a terminal.
TEST(ArchiveProgress, OneLineOnATerminalErasedAtTheEnd) {
    if (under_emulator()) GTEST_SKIP() << "needs a Linux binary: pseudo-terminals";
    TempDir dir;
    Files files = {{"codevals", kCodevals}};
    for (int i = 0; i < 1200; ++i) files.push_back({"d/" + std::to_string(i) + ".txt", "x<B>\r\n"});
    put_files(dir, files);
    TerminalErrRun r = run_with_terminal_stderr(dir, {"-j", "1", "-o", "out", "d"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, summary(1200, 0, 0, 0));
    // The first document shows at once; a slow run shows more, each line
    // written over the last, and the last one is blanked out.
    const std::string first = "\r" + progress_line(1, 1200);
    EXPECT_EQ(r.shown.substr(0, first.size()), first) << visible(r.shown);
    std::vector<std::string> pieces;  // between the CRs
    for (std::size_t at = 1, cr; (cr = r.shown.find('\r', at)) != std::string::npos; at = cr + 1)
        pieces.push_back(r.shown.substr(at, cr - at));
    ASSERT_GE(pieces.size(), 2u) << visible(r.shown);
    EXPECT_EQ(r.shown.back(), '\r') << visible(r.shown);
    const std::string& blank = pieces.back();
    EXPECT_EQ(blank, std::string(blank.size(), ' ')) << visible(r.shown);
    EXPECT_EQ(blank.size(), pieces[pieces.size() - 2].size()) << visible(r.shown);
    for (std::size_t i = 0; i + 1 < pieces.size(); ++i) {
        const std::string& line = pieces[i];
        const std::size_t of = line.find(" of ");
        const std::size_t end = line.find_last_not_of(' ') + 1;
        const std::string done = line.substr(0, of);
        EXPECT_TRUE(of != std::string::npos && of > 0 &&
                    done.find_first_not_of("0123456789") == std::string::npos &&
                    line.substr(0, end) == progress_line(std::stoi(done), 1200))
            << visible(line);
    }
    // -q: no progress line, even on a terminal.
    TerminalErrRun quiet = run_with_terminal_stderr(dir, {"-q", "-j", "1", "-o", "out", "d"});
    EXPECT_EQ(quiet.status, 0);
    EXPECT_EQ(quiet.out, summary(1200, 0, 0, 0));
    EXPECT_EQ(quiet.shown, "") << visible(quiet.shown);
    // Without a terminal, nothing at all on standard error.
    FullRun plain = run_tamrel_full(dir.path(), {"-j", "1", "-o", "out", "d"});
    EXPECT_EQ(plain, (FullRun{0, summary(1200, 0, 0, 0), ""})) << visible(plain.err);
}

// ^C while the progress line shows: the line is blanked out before the
// run ends, so that the shell's prompt does not come after it.
TEST(ArchiveProgress, ErasedWhenASignalEndsTheRun) {
    if (under_emulator()) GTEST_SKIP() << "needs a Linux binary: pseudo-terminals, FIFOs and signals";
    TempDir dir;
    put_files(dir, {{"codevals", kCodevals}, {"a.txt", "a\r\n"}});
    ASSERT_EQ(::mkfifo(dir.file("f.txt").c_str(), 0600), 0);
    int master = -1;
    int slave = -1;
    winsize size{24, 80, 0, 0};
    ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, &size), 0);
    StartOptions options;
    options.err_fd = slave;
    pid_t pid = start_in(dir.path(), tamrel_command({"-j", "1", "-o", "out", "a.txt", "f.txt"}), options);
    ::close(slave);
    ASSERT_GT(pid, 0);
    // The FIFO holds the second document open until the signal.
    const int writer = ::open(dir.file("f.txt").c_str(), O_WRONLY);
    ASSERT_GE(writer, 0);
    const std::string line = "\r" + progress_line(1, 2);
    std::string shown;
    char buf[4096];
    bool signalled = false;
    for (;;) {
        if (!signalled && shown == line) {
            ::kill(pid, SIGINT);
            signalled = true;
        }
        pollfd p{master, POLLIN, 0};
        if (::poll(&p, 1, 10000) <= 0) break;
        const ssize_t got = ::read(master, buf, sizeof buf);
        if (got <= 0) break;
        shown.append(buf, static_cast<std::size_t>(got));
    }
    ::close(master);
    ::close(writer);
    EXPECT_EQ(wait_status(pid), 128 + SIGINT);
    EXPECT_EQ(shown, line + "\r" + std::string(line.size() - 1, ' ') + "\r") << visible(shown);
}

// ---- Folders, lists and shards ---------------------------------------------

// Two archives whose documents share names, as the regions of one firm do.
const Files kRegions = {
    {"codevals", kCodevals},         {"WEST/x.txt", "west<B>\r\n"},    {"WEST/a/y.txt", "y<Q>\r\n"},
    {"WEST/notes.doc", "notes\r\n"}, {"CENTRAL/x.txt", "central\r\n"},
};

struct ListRow {
    const char* name;
    std::vector<std::string> args;
    std::string stdin_bytes;  // standard input, when not empty
    int status;
    std::string out;
    std::string results;  // listing of out/
    bool linux_only;
};

void PrintTo(const ListRow& r, std::ostream* os) { *os << r.name; }

const std::vector<ListRow> kListRows = {
    {"two_folders_keep_their_names",
     {"-o", "out", "WEST", "CENTRAL"},
     "",
     0,
     notice("out/WEST/a/y.txt") + summary(3, 1, 0, 0, 1),
     "CENTRAL/\nCENTRAL/x.txt = central\\r\\n\nWEST/\nWEST/a/\nWEST/a/y.txt = y~\\r\\n\nWEST/x.txt = "
     "west\\r\\n\n",
     false},
    {"folder_named_with_a_slash_and_one_by_dot",
     {"-o", "out", "WEST/", "CENTRAL/."},
     "",
     0,
     notice("out/WEST/a/y.txt") + summary(3, 1, 0, 0, 1),
     "WEST/\nWEST/a/\nWEST/a/y.txt = y~\\r\\n\nWEST/x.txt = west\\r\\n\nx.txt = central\\r\\n\n",
     false},
    {"one_folder_and_documents_give_its_contents",
     {"-o", "out", "WEST/a", "CENTRAL/x.txt"},
     "",
     0,
     notice("out/y.txt") + summary(2, 1, 0, 0),
     "x.txt = central\\r\\n\ny.txt = y~\\r\\n\n",
     false},
    {"list_of_cr_lf_lines_with_dots_and_blanks",
     {"-o", "out", "--files-from=-"},
     "./WEST/x.txt\r\n\r\nCENTRAL//x.txt\r\n",
     0,
     summary(2, 0, 0, 0),
     "CENTRAL/\nCENTRAL/x.txt = central\\r\\n\nWEST/\nWEST/x.txt = west\\r\\n\n",
     false},
    {"list_takes_any_name_and_no_folder",
     {"-o", "out", "--include=*.none", "--files-from", "-"},
     "WEST\nWEST/notes.doc\nWEST/a/\n",
     0,
     summary(1, 0, 0, 0),
     "WEST/\nWEST/notes.doc = notes\\r\\n\n",
     false},
    {"list_after_operands",
     {"-o", "out", "--files-from=-", "CENTRAL/x.txt", "WEST/a"},
     "WEST/x.txt\n",
     0,
     notice("out/y.txt") + summary(3, 1, 0, 0),
     "WEST/\nWEST/x.txt = west\\r\\n\nx.txt = central\\r\\n\ny.txt = y~\\r\\n\n",
     false},
    {"list_as_find_print0_writes_it",
     {"-o", "out", "-0", "--files-from=-"},
     std::string("WEST\0WEST/a\0WEST/a/y.txt\0WEST/x.txt\0", 36),
     0,
     notice("out/WEST/a/y.txt") + summary(2, 1, 0, 0),
     "WEST/\nWEST/a/\nWEST/a/y.txt = y~\\r\\n\nWEST/x.txt = west\\r\\n\n",
     false},
    {"list_of_a_name_that_holds_a_line_end",
     {"-o", "out", "--null", "--files-from=-"},
     std::string("odd\nname.txt\0", 13),
     0,
     summary(1, 0, 0, 0),
     "odd\nname.txt = odd\\r\\n\n",
     true},
    {"listed_document_that_is_not_there",
     {"-o", "out", "--files-from=-"},
     "gone.txt\nWEST/x.txt\n",
     1,
     could_not_open("gone.txt", kNoSuchFile) + summary(1, 0, 0, 1),
     "WEST/\nWEST/x.txt = west\\r\\n\n",
     false},
    {"list_that_cant_be_opened",
     {"-o", "out", "--files-from=nothing-here", "WEST"},
     "",
     1,
     could_not_open("nothing-here", kNoSuchFile),
     "<missing>",
     false},
    {"list_that_is_a_folder",
     {"-o", "out", "--files-from=WEST"},
     "",
     1,
     could_not_open("WEST", kIsAFolder),
     "<missing>",
     false},
    {"shard_of_one",
     {"-o", "out", "--shard=1/1", "WEST", "CENTRAL"},
     "",
     0,
     notice("out/WEST/a/y.txt") + summary(3, 1, 0, 0, 1),
     "CENTRAL/\nCENTRAL/x.txt = central\\r\\n\nWEST/\nWEST/a/\nWEST/a/y.txt = y~\\r\\n\nWEST/x.txt = "
     "west\\r\\n\n",
     false},
};

class ArchiveList : public ::testing::TestWithParam<ListRow> {};

TEST_P(ArchiveList, ResultsAndMessages) {
    const ListRow& row = GetParam();
    if (row.linux_only && under_emulator()) GTEST_SKIP() << "needs a Linux binary: a line end in a file name";
    TempDir dir;
    put_files(dir, kRegions);
    if (row.linux_only) put_files(dir, {{"odd\nname.txt", "odd\r\n"}});
    RunResult r = row.stdin_bytes.empty() ? run_tamrel(dir.path(), row.args)
                                          : run_tamrel(dir.path(), row.args, Stdin::text, row.stdin_bytes);
    EXPECT_EQ(r, (RunResult{row.status, row.out})) << visible(r.out);
    EXPECT_EQ(listing(dir, "out"), row.results);
}

INSTANTIATE_TEST_SUITE_P(Cases, ArchiveList, ::testing::ValuesIn(kListRows),
                         [](const ::testing::TestParamInfo<ListRow>& i) {
                             return std::string(i.param.name);
                         });

// "find . | tamrel -o out --files-from=-" in the archive's root, twice: the
// results the list names, by any path to DIR, are no documents.
TEST(ArchiveListed, ResultsWithinDirAreLeftOut) {
    TempDir dir;
    put_files(dir, kRegions);
    const std::string want = "CENTRAL/\nCENTRAL/x.txt = central\\r\\n\nWEST/\nWEST/x.txt = west\\r\\n\n";
    RunResult r =
        run_tamrel(dir.path(), {"-o", "out", "--files-from=-"}, Stdin::text, "WEST/x.txt\nCENTRAL/x.txt\n");
    EXPECT_EQ(r, (RunResult{0, summary(2, 0, 0, 0)})) << visible(r.out);
    r = run_tamrel(dir.path(), {"-o", "out", "--files-from=-"}, Stdin::text,
                   "./WEST/x.txt\n./out/WEST/x.txt\n");
    EXPECT_EQ(r, (RunResult{0, summary(1, 0, 0, 0)})) << visible(r.out);
    EXPECT_EQ(listing(dir, "out"), want);
    if (under_emulator()) return;
    fs::create_directory_symlink("out", dir.file("link"));
    r = run_tamrel(dir.path(), {"-o", "link", "-0", "--files-from=-"}, Stdin::text,
                   std::string("link/WEST/x.txt\0out/CENTRAL/x.txt\0CENTRAL/x.txt\0", 48));
    EXPECT_EQ(r, (RunResult{0, summary(1, 0, 0, 0)})) << visible(r.out);
    EXPECT_EQ(listing(dir, "out"), want);
}

struct ListRefusalRow {
    const char* name;
    std::string list;  // the file "list"
    std::vector<std::string> args;
    std::string out;
};

void PrintTo(const ListRefusalRow& r, std::ostream* os) { *os << r.name; }

const std::vector<ListRefusalRow> kListRefusals = {
    {"absolute_path", "WEST/x.txt\n/etc/passwd\n", {"--files-from=list"}, listed_path_outside("list", 2)},
    {"path_up_and_out",
     "WEST/x.txt\n\nWEST/../../x.txt\n",
     {"--files-from=list"},
     listed_path_outside("list", 3)},
    {"path_up_and_in_again",
     "WEST/../CENTRAL/x.txt\n",
     {"--files-from=list"},
     listed_path_outside("list", 1)},
    {"nul_separated_absolute",
     std::string("WEST/x.txt\0/etc/passwd\0", 23),
     {"-0", "--files-from=list"},
     listed_path_outside("list", 2)},
    {"nul_bytes_without_0",
     std::string("WEST/x.txt\0CENTRAL/x.txt\0", 25),
     {"--files-from=list"},
     nul_in_list_of_lines("list", 1)},
    {"null_without_a_list", "", {"-0", "WEST"}, needs_files_from("-0")},
    {"shard_zero", "", {"--shard=0/2", "WEST"}, bad_shard("0/2")},
    {"shard_beyond_the_count", "", {"--shard=3/2", "WEST"}, bad_shard("3/2")},
    {"shard_not_a_fraction", "", {"--shard=half", "WEST"}, bad_shard("half")},
    // Two shards would write one result: refused in every shard.
    {"shards_that_would_share_a_result",
     "",
     {"--shard=1/2", "--suffix=.md", "WEST/x.txt", "CENTRAL/x.txt"},
     same_result("out/x.md")},
};

class ArchiveListRefusal : public ::testing::TestWithParam<ListRefusalRow> {};

TEST_P(ArchiveListRefusal, UsageAndNothingWritten) {
    const ListRefusalRow& row = GetParam();
    TempDir dir;
    put_files(dir, kRegions);
    dir.write("list", row.list);
    const std::string before = listing(dir, ".");
    std::vector<std::string> args = {"-o", "out"};
    args.insert(args.end(), row.args.begin(), row.args.end());
    RunResult r = run_tamrel(dir.path(), args);
    EXPECT_EQ(r, (RunResult{2, row.out})) << visible(r.out);
    EXPECT_EQ(listing(dir, "."), before);
}

INSTANTIATE_TEST_SUITE_P(Cases, ArchiveListRefusal, ::testing::ValuesIn(kListRefusals),
                         [](const ::testing::TestParamInfo<ListRefusalRow>& i) {
                             return std::string(i.param.name);
                         });

// N shards one after another convert each document once, and together
// write what one run writes; so do they from lists in other orders.
TEST(ArchiveShards, TogetherTheyConvertEachDocumentOnce) {
    TempDir dir;
    Files files = {{"codevals", kCodevals}};
    std::string list;
    std::string reversed;
    for (int i = 0; i < 40; ++i) {
        const std::string name = "tree/d" + std::to_string(i % 3) + "/doc" + std::to_string(i) + ".txt";
        files.push_back({name, "doc " + std::to_string(i) + "<B>\r\n"});
        list += "./" + name + "\n";
        reversed = name + "\r\n" + reversed;
    }
    put_files(dir, files);
    ASSERT_EQ(run_tamrel(dir.path(), {"-o", "whole", "tree"}), (RunResult{0, summary(40, 0, 0, 0)}));
    const std::string whole = listing(dir, "whole");
    dir.write("list", list);
    dir.write("reversed", reversed);
    // The walk names them below "tree", the lists with it.
    const std::vector<std::pair<std::string, std::string>> ways = {
        {"tree", ""}, {"--files-from=list", "/tree"}, {"--files-from=reversed", "/tree"}};
    for (const int shards : {2, 3, 5}) {
        for (const auto& [way, below] : ways) {
            const std::string out =
                "s" + std::to_string(shards) + way.substr(0, 5) + std::to_string(below.size());
            int converted = 0;
            for (int k = 1; k <= shards; ++k) {
                const std::string shard = std::to_string(k) + "/" + std::to_string(shards);
                RunResult r = run_tamrel(dir.path(), {"-o", out, "--shard", shard, way});
                EXPECT_EQ(r.status, 0) << visible(r.out);
                int n = 0;
                ASSERT_EQ(std::sscanf(r.out.c_str(), "Documents: %d converted", &n), 1) << visible(r.out);
                EXPECT_GT(n, 0) << out << " " << shard;
                converted += n;
            }
            EXPECT_EQ(converted, 40) << out;
            EXPECT_EQ(listing(dir, out + below), whole) << out;
        }
    }
}

// A shard's summary counts the files left out of its slice (each by the
// path it would have as a document, after --suffix), so that the shards'
// summaries add up to the whole run's. Inputs without any document are
// said alike by every shard, with all the files left out.
TEST(ArchiveShards, SummariesCountTheFilesLeftOutOfTheirSlice) {
    struct Row {
        const char* name;
        std::vector<std::string> options;
        int status;
        std::string out;
    };
    const Row rows[] = {
        {"whole", {}, 0, summary(3, 0, 0, 0, 5)},
        // a.txt; n1.doc, pic.png, sub/n4.doc
        {"first_of_two", {"--shard=1/2"}, 0, summary(1, 0, 0, 0, 3)},
        // b.txt, sub/c.txt; n2.doc, sub/readme.md
        {"second_of_two", {"--shard=2/2"}, 0, summary(2, 0, 0, 0, 2)},
        // b.md, sub/c.md; n2.md, pic.md
        {"first_of_two_with_a_suffix", {"--shard=1/2", "--suffix=.md"}, 0, summary(2, 0, 0, 0, 2)},
        // a.md; n1.md, sub/readme.md, sub/n4.md
        {"second_of_two_with_a_suffix", {"--shard=2/2", "--suffix=.md"}, 0, summary(1, 0, 0, 0, 3)},
        {"no_documents_in_any_slice", {"--shard=1/2", "--include=*.none"}, 1, no_documents(8)},
    };
    for (const Row& row : rows) {
        TempDir dir;
        put_files(dir, {{"codevals", kCodevals},
                        {"t/a.txt", "a\r\n"},
                        {"t/b.txt", "b\r\n"},
                        {"t/sub/c.txt", "c\r\n"},
                        {"t/n1.doc", "n1"},
                        {"t/n2.doc", "n2"},
                        {"t/pic.png", "png"},
                        {"t/sub/readme.md", "md"},
                        {"t/sub/n4.doc", "n4"}});
        std::vector<std::string> args = {"-o", "out"};
        args.insert(args.end(), row.options.begin(), row.options.end());
        args.push_back("t");
        RunResult r = run_tamrel(dir.path(), args);
        EXPECT_EQ(r, (RunResult{row.status, row.out})) << row.name << ": " << visible(r.out);
    }
}

// GNU parallel runs four shards at once into one DIR: together they
// convert each document once, every one of their record's entries is
// kept, so that an unsharded --update converts nothing, and --delete after
// a document is removed deletes its result alone.
bool have_gnu_parallel() { return std::system("parallel --version >/dev/null 2>&1") == 0; }

// The "Documents: N converted" of several runs' output, added up.
int converted_in(const std::string& out) {
    int total = 0;
    for (std::size_t at = out.find("Documents: "); at != std::string::npos;
         at = out.find("Documents: ", at + 1)) {
        int n = 0;
        if (std::sscanf(out.c_str() + at, "Documents: %d converted", &n) == 1) total += n;
    }
    return total;
}

// The results that the record in `folder` lists.
std::vector<std::string> recorded_results(const TempDir& dir, const std::string& folder) {
    const std::string bytes = dir.read(folder + "/" + tamrel::kRecordName);
    tamrel::Record record;
    record.load(reinterpret_cast<const tamrel::Byte*>(bytes.data()), bytes.size());
    std::vector<std::string> results = record.results();
    std::sort(results.begin(), results.end());
    return results;
}

// The "results deleted: N" of several runs' output, added up.
int deleted_in(const std::string& out) {
    int total = 0;
    const std::string mark = "; results deleted: ";
    for (std::size_t at = out.find(mark); at != std::string::npos; at = out.find(mark, at + 1))
        total += std::atoi(out.c_str() + at + mark.size());
    return total;
}

// tamrel with `args` ("{}" the shard's number) four times at once, by GNU
// parallel in `dir`; their standard output, each run's together.
std::string four_shards_at_once(const TempDir& dir, const std::vector<std::string>& args) {
    // -q: each argument reaches tamrel as it is.
    std::vector<std::string> cmd = {"parallel", "-q", "-j", "4", "--halt", "now,fail=1"};
    const std::vector<std::string> tamrel = tamrel_command(args);
    cmd.insert(cmd.end(), tamrel.begin(), tamrel.end());
    cmd.insert(cmd.end(), {":::", "1", "2", "3", "4"});
    StartOptions options;
    options.out_file = dir.file("shards.out");
    const pid_t pid = start_in(dir.path(), cmd, options);
    EXPECT_GT(pid, 0);
    EXPECT_EQ(wait_status(pid), 0);
    return dir.read("shards.out");
}

TEST(ArchiveShards, FourAtOnceWithGnuParallelThenUpdateAndDelete) {
    if (!have_gnu_parallel()) GTEST_SKIP() << "needs GNU parallel";
    constexpr int kDocuments = 400;
    TempDir dir;
    Files files = {{"codevals", kCodevals}};
    std::vector<std::string> names;
    for (int i = 0; i < kDocuments; ++i) {
        names.push_back("d" + std::to_string(i % 9) + "/doc" + std::to_string(i) + ".txt");
        files.push_back({"tree/" + names.back(), "doc " + std::to_string(i) + "<B>\r\n"});
    }
    std::sort(names.begin(), names.end());
    put_files(dir, files);
    ASSERT_EQ(run_tamrel(dir.path(), {"-o", "whole", "tree"}), (RunResult{0, summary(kDocuments, 0, 0, 0)}));

    const std::string out = four_shards_at_once(dir, {"-j", "2", "-o", "out", "--shard={}/4", "tree"});
    EXPECT_EQ(converted_in(out), kDocuments) << visible(out);
    EXPECT_EQ(listing(dir, "out"), listing(dir, "whole"));
    EXPECT_EQ(recorded_results(dir, "out"), names);

    RunResult r = run_tamrel(dir.path(), {"--update", "-o", "out", "tree"});
    EXPECT_EQ(r, (RunResult{0, summary(0, 0, kDocuments, 0)})) << visible(r.out);

    fs::remove(dir.file("tree/d3/doc12.txt"));
    fs::remove(dir.file("whole/d3/doc12.txt"));
    r = run_tamrel(dir.path(), {"--update", "--delete", "-o", "out", "tree"});
    EXPECT_EQ(r, (RunResult{0, summary_deleting(0, 0, kDocuments - 1, 0, 1)})) << visible(r.out);
    EXPECT_EQ(listing(dir, "out"), listing(dir, "whole"));

    // Shards that delete at once delete no other slice's results, and the
    // removed document's result once.
    fs::remove(dir.file("tree/d5/doc32.txt"));
    fs::remove(dir.file("whole/d5/doc32.txt"));
    std::string deleting =
        four_shards_at_once(dir, {"--update", "--delete", "-o", "out", "--shard={}/4", "tree"});
    EXPECT_EQ(converted_in(deleting), 0) << visible(deleting);
    EXPECT_EQ(deleted_in(deleting), 1) << visible(deleting);
    EXPECT_EQ(listing(dir, "out"), listing(dir, "whole"));

    // A whole folder of them, which the shards remove at once: a result
    // that another shard removed first is no failure, and no removal of
    // this one's. (Under wine two shards may both see one removal
    // succeed.)
    if (under_emulator()) return;
    const auto in_d7 = static_cast<int>(fs::remove_all(dir.file("tree/d7"))) - 1;
    fs::remove_all(dir.file("whole/d7"));
    deleting = four_shards_at_once(dir, {"--update", "--delete", "-o", "out", "--shard={}/4", "tree"});
    EXPECT_EQ(converted_in(deleting), 0) << visible(deleting);
    EXPECT_EQ(deleted_in(deleting), in_d7) << visible(deleting);
    EXPECT_EQ(deleting.find("Could not"), std::string::npos) << visible(deleting);
    EXPECT_EQ(listing(dir, "out"), listing(dir, "whole"));
}

// ---- "-" as standard input and output -------------------------------------

TEST(StandardStreams, DashInAndOut) {
    TempDir dir;
    put_files(dir, {{"codevals", kCodevals}, {"in.txt", "a<Q>b\r\n"}});
    // With the text on standard output, the messages go to standard error.
    FullRun r = run_tamrel_full(dir.path(), {"-", "-"}, Stdin::text, "x<B>y<Q>\r\n");
    EXPECT_EQ(r, (FullRun{0, "xy~\r\n", notice("-")})) << visible(r.out) << " / " << visible(r.err);
    r = run_tamrel_full(dir.path(), {"--unmatched", "in.txt", "-"});
    EXPECT_EQ(r, (FullRun{0, "a~b\r\n", notice("-") + unmatched_code("Q", 1, 1)})) << visible(r.err);
    r = run_tamrel_full(dir.path(), {"-", "out.txt"}, Stdin::text, "s<Q>\r\n");
    EXPECT_EQ(r, (FullRun{0, notice("out.txt"), ""})) << visible(r.out);
    EXPECT_EQ(dir.read("out.txt"), "s~\r\n");
    r = run_tamrel_full(dir.path(), {"missing.txt", "-"});
    EXPECT_EQ(r, (FullRun{1, "", could_not_open("missing.txt", kNoSuchFile)})) << visible(r.err);
    EXPECT_EQ(dir.names(), (std::vector<std::string>{"codevals", "in.txt", "out.txt"}));
}

}  // namespace
