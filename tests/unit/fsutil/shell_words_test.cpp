/*
 * Checks shell quoting against a real shell: every quoted path is handed to as_the_shell_reads,
 * and what comes back must be the original text. Rows that give a fixed spelling are compared with
 * it literally as well.
 */
#include "fsutil/shell_words.h"

#include <cstdio>
#include <string>

#include <gtest/gtest.h>

namespace vorn {
namespace {

// What the shell hands the command when the user pastes the quoted path: the path itself, one word.
std::string as_the_shell_reads(const std::string& word) {
    // printf repeats its format for each further argument, so a path that falls apart shows: an
    // unquoted "a b" would come back as "a<end>b<end>". The mark also shows where trailing
    // whitespace ends.
    const std::string command = "printf '%s<end>' " + word;
    FILE* shell = ::popen(command.c_str(), "r");
    // This text has no end mark, so a failed popen fails the comparison instead of passing for an
    // answer.
    if (shell == nullptr) return "(no shell)";
    std::string out;
    char buffer[256];
    for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, shell)) > 0;) out.append(buffer, got);
    ::pclose(shell);
    return out;
}

TEST(ShellQuoted, APastedPathReachesTheCommandWholeAndPlainPathsStayAsTheyAre) {
    struct Case {
        const char* label;
        std::string path;
        std::string expected;  // empty: quoted, as long as the shell reads it back whole
    };
    const Case cases[] = {
        {"a plain path stays as it is", "/home/me/Games", "/home/me/Games"},
        {"marks no shell reads stay", "/home/me/vorn-data_2.0/a+b,c:d=e@f%g", "/home/me/vorn-data_2.0/a+b,c:d=e@f%g"},
        {"letters beyond ASCII stay", "/home/jörg/Spielstände", "/home/jörg/Spielstände"},
        {"a space is quoted", "/home/me/acl dir2", "'/home/me/acl dir2'"},
        {"a quote inside is closed, escaped and opened again", "/home/me/it's", "'/home/me/it'\\''s'"},
        {"variables, commands and globs stay text", "/home/me/$HOME/`id`/$(id)/a*b?[c]", ""},
        {"tabs, newlines and the shell's other marks", "/home/me/a\tb\nc;d&e|f<g>h(i)j{k}l!m#n~o\\p\"q", ""},
        {"an empty text is still a word", "", "''"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string quoted = shell_quoted(c.path);
        if (!c.expected.empty()) {
            EXPECT_EQ(quoted, c.expected);
        }
        EXPECT_EQ(as_the_shell_reads(quoted), c.path + "<end>");
    }
}

}  // namespace
}  // namespace vorn
