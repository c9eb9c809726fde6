#include "platform/processes/command_exit_reason.h"

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace vel::platform {

namespace {

constexpr int kShellNotFound = 127;
constexpr int kShellCannotExecute = 126;
// The kernel reads no more of a script's first line than this when it looks for the interpreter.
constexpr std::size_t kInterpreterLineBytes = 256;
constexpr std::size_t kQuotedPathBytes = 120;
// The shell's search path when PATH is not set.
constexpr const char* kShellDefaultPath = "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin";

// The shell's own commands: a code they return is their answer, not a failed search for a file.
constexpr std::string_view kBuiltins[] = {
    ":",     "[",     "alias",   "bg",   "break",    "cd",     "chdir", "continue", "echo",  "exit",
    "export", "false", "fg",     "getopts", "hash",  "jobs",   "kill",  "local",    "printf", "pwd",
    "read",  "readonly", "return", "set", "shift",   "test",   "times", "trap",     "true",  "type",
    "ulimit", "umask", "unalias", "unset", "wait"};
// Builtins whose code is that of other commands they run, which cannot be told from here.
constexpr std::string_view kRunsOtherCommands[] = {".", "eval"};
// Builtins that run the next word as the command.
constexpr std::string_view kRunsTheNextWord[] = {"command", "exec"};
constexpr std::string_view kReservedWords[] = {"!",  "{",    "}",    "case", "do",   "done", "elif", "else",
                                               "esac", "fi", "for", "if",   "in",   "then", "until", "while"};

template <std::size_t N>
bool isOneOf(std::string_view word, const std::string_view (&list)[N]) {
    return std::find(std::begin(list), std::end(list), word) != std::end(list);
}

bool isBlank(char c) { return c == ' ' || c == '\t'; }
bool isNameStart(char c) { return c == '_' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isNameChar(char c) { return isNameStart(c) || isDigit(c); }

struct Word {
    std::string text;     // with the quoting taken away
    bool literal = true;  // holds no expansion and no pattern: the shell uses the text as it stands
    bool quoted = false;  // some of it was quoted, so it is no reserved word and no assignment
};

// The words of a command line that is one simple command, its redirections left out; nothing when it is more
// (a list, a pipeline, a subshell, a here-document), as the code may then come from any of its commands.
std::optional<std::vector<Word>> simpleCommandWords(const std::string& line) {
    std::vector<Word> words;
    Word word;
    bool inWord = false;
    bool redirectionTarget = false;  // the word being read names a redirection's file or descriptor
    auto endWord = [&] {
        if (inWord && !redirectionTarget) words.push_back(word);
        if (inWord) redirectionTarget = false;
        word = {};
        inWord = false;
    };
    for (std::size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (isBlank(c)) {
            endWord();
        } else if (c == '#' && !inWord) {
            break;  // a comment to the end of the line
        } else if (c == ';' || c == '&' || c == '|' || c == '(' || c == ')' || c == '\n') {
            return std::nullopt;
        } else if (c == '<' || c == '>') {
            // "2>" takes the digits before it as the descriptor it redirects.
            const bool descriptor = inWord && !word.quoted && std::all_of(word.text.begin(), word.text.end(), isDigit);
            if (descriptor) {
                word = {};
                inWord = false;
            }
            endWord();
            if (i + 1 < line.size() && line[i + 1] == '<') return std::nullopt;  // a here-document
            if (i + 1 < line.size() && (line[i + 1] == '>' || line[i + 1] == '&' || line[i + 1] == '|')) ++i;
            redirectionTarget = true;
        } else if (c == '\'') {
            const std::size_t close = line.find('\'', i + 1);
            if (close == std::string::npos) return std::nullopt;
            word.text += line.substr(i + 1, close - i - 1);
            word.quoted = inWord = true;
            i = close;
        } else if (c == '"') {
            std::size_t j = i + 1;
            for (; j < line.size() && line[j] != '"'; ++j) {
                if (line[j] == '\\' && j + 1 < line.size() && std::strchr("$`\"\\\n", line[j + 1]) != nullptr) ++j;
                else if (line[j] == '$' || line[j] == '`') word.literal = false;
                word.text += line[j];
            }
            if (j >= line.size()) return std::nullopt;
            word.quoted = inWord = true;
            i = j;
        } else if (c == '\\') {
            if (i + 1 >= line.size()) return std::nullopt;
            word.text += line[++i];
            word.quoted = inWord = true;
        } else {
            if (c == '$' || c == '`' || c == '*' || c == '?' || c == '[' || (c == '~' && !inWord)) word.literal = false;
            word.text += c;
            inWord = true;
        }
    }
    endWord();
    if (redirectionTarget) return std::nullopt;
    return words;
}

bool isAssignment(const Word& word) {
    const std::size_t equals = word.text.find('=');
    if (word.quoted || equals == std::string::npos || equals == 0 || !isNameStart(word.text[0])) return false;
    return std::all_of(word.text.begin(), word.text.begin() + static_cast<std::ptrdiff_t>(equals), isNameChar);
}

// What the command line runs.
struct Program {
    enum class Kind { Unknown, Builtin, File } kind = Kind::Unknown;
    std::string word;
};

Program programOf(const std::string& command) {
    const std::optional<std::vector<Word>> words = simpleCommandWords(command);
    if (!words) return {};
    std::size_t at = 0;
    for (; at < words->size() && isAssignment((*words)[at]); ++at)
        if ((*words)[at].text.starts_with("PATH=")) return {};  // the search would not be the one made here
    for (; at < words->size(); ++at) {
        const Word& word = (*words)[at];
        if (!word.literal || word.text.empty()) return {};
        if (!word.quoted && isOneOf(word.text, kReservedWords)) return {};
        if (isOneOf(word.text, kRunsOtherCommands)) return {};
        if (isOneOf(word.text, kRunsTheNextWord)) {
            if (at + 1 < words->size() && (*words)[at + 1].text.starts_with("-")) return {Program::Kind::Builtin, {}};
            continue;
        }
        if (isOneOf(word.text, kBuiltins)) return {Program::Kind::Builtin, {}};
        return {Program::Kind::File, word.text};
    }
    return {Program::Kind::Builtin, {}};  // assignments alone, or "exec" with nothing after it
}

bool isRegularFile(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

bool isExecutableFile(const std::string& path) { return isRegularFile(path) && ::access(path.c_str(), X_OK) == 0; }

// The file the shell would run for the word: the path itself when it has a slash, else the first executable
// regular file of that name along PATH, else the first regular one (which the shell then cannot execute).
std::optional<std::string> fileOf(const std::string& word) {
    if (word.find('/') != std::string::npos) {
        if (::access(word.c_str(), F_OK) != 0) return std::nullopt;
        return word;
    }
    const char* path = std::getenv("PATH");
    const std::string_view search = path != nullptr ? path : kShellDefaultPath;
    std::optional<std::string> firstRegular;
    for (std::size_t start = 0; start <= search.size();) {
        std::size_t end = search.find(':', start);
        if (end == std::string_view::npos) end = search.size();
        std::string folder(search.substr(start, end - start));
        const std::string candidate = (folder.empty() ? std::string(".") : folder) + "/" + word;
        if (isExecutableFile(candidate)) return candidate;
        if (!firstRegular && isRegularFile(candidate)) firstRegular = candidate;
        start = end + 1;
    }
    return firstRegular;
}

// A path from a file, shown between quotes: bounded, with what a terminal would act on shown as escapes.
std::string quotedPath(std::string_view path) {
    std::string shown;
    for (const char c : path.substr(0, kQuotedPathBytes)) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '\r') shown += "\\r";
        else if (byte < 0x20 || byte == 0x7F || byte >= 0x80) shown += '?';
        else shown += c;
    }
    return "\"" + shown + (path.size() > kQuotedPathBytes ? "...\"" : "\"");
}

// Why a script the shell found could not run, from its first line; empty when that line is sound or when the
// file is a compiled program.
std::string scriptProblem(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    std::string head(kInterpreterLineBytes, '\0');
    in.read(head.data(), static_cast<std::streamsize>(head.size()));
    head.resize(static_cast<std::size_t>(std::max<std::streamsize>(in.gcount(), 0)));
    if (head.starts_with("\x7F" "ELF")) return {};
    const std::string line = head.substr(0, head.find('\n'));
    // With a "#!" line the carriage return is taken as the end of the interpreter's name (or of its argument);
    // without one the shell runs the script itself, and each line's carriage return spoils its last word.
    if (line.ends_with('\r'))
        return "its first line ends in a carriage return, as in a file with Windows line endings: save the "
               "script with Unix line endings";
    if (!line.starts_with("#!")) return {};
    std::size_t start = 2;
    while (start < line.size() && isBlank(line[start])) ++start;
    std::size_t end = start;
    while (end < line.size() && !isBlank(line[end])) ++end;
    const std::string interpreter = line.substr(start, end - start);
    // Without a name the system does not run the file itself, and the shell reads it as a script.
    if (interpreter.empty()) return {};
    if (::access(interpreter.c_str(), F_OK) != 0) return "its interpreter " + quotedPath(interpreter) + " was not found";
    if (!isExecutableFile(interpreter)) return "its interpreter " + quotedPath(interpreter) + " cannot be executed";
    return {};
}

}  // namespace

std::string signalText(int signal) {
    const std::string number = std::to_string(signal);
    // sigdescr_np, unlike strsignal, is not translated.
    if (const char* description = sigdescr_np(signal)) return number + ", " + description;
    if (signal >= SIGRTMIN && signal <= SIGRTMAX) return number + ", real-time signal";
    return number;
}

std::string commandExitReason(const std::string& command, int code) {
    if (code > 128 && code < 128 + NSIG) return "ended by signal " + signalText(code - 128);
    if (code != kShellNotFound && code != kShellCannotExecute) return {};
    const Program program = programOf(command);
    if (program.kind == Program::Kind::Builtin) return {};
    if (program.kind == Program::Kind::Unknown) {
        return code == kShellNotFound ? "a command in it was not found, or a program in it answered 127 itself"
                                      : "a command in it could not be executed, or a program in it answered 126 itself";
    }
    const std::optional<std::string> file = fileOf(program.word);
    if (!file) return "the command was not found";
    if (!isExecutableFile(*file))
        return "the command was found but cannot be executed (not a program, or not permitted)";
    // Found and executable: either its interpreter let it down, or the program gave the code itself.
    return scriptProblem(*file);
}

}  // namespace vel::platform
