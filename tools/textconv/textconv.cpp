// textconv: shows from a shell what the front ends make of a markdown or RTF
// text.
//
//   textconv --md-html FILE                      HTML, the translator's default options
//   textconv --md-text --width N FILE            plain text as a console of N + 2 columns shows it (wrapped at N)
//   textconv --md-dump FILE                      the tree and the parse result
//   textconv --rtf-text --mode M --width N FILE  RTF to text (width 0: no wrapping)
//
// The result goes to standard output. Exit codes: 0 done, 1 the file cannot
// be read or the RTF cannot be converted (unbalanced braces), 2 usage.

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "ui/markup/html_translator.h"
#include "ui/markup/ovm_parser.h"
#include "ui/markup/pane_text.h"
#include "ui/markup/plain_text_translator.h"
#include "ui/markup/rtf_reader.h"
#include "utility/text.h"

namespace {

constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;
// The console indents list items only when it is at least this wide.
constexpr int kWideConsoleColumns = 80;
// The console wraps two columns short of its width.
constexpr int kConsoleMargin = 2;

enum class Command { None, MarkdownHtml, MarkdownText, MarkdownDump, RtfText };

struct Arguments {
    Command command = Command::None;
    int width = -1;
    int mode = -1;
    const char* file = nullptr;
};

int usage() {
    std::fputs(
        "usage: textconv --md-html FILE\n"
        "       textconv --md-text --width N FILE\n"
        "       textconv --md-dump FILE\n"
        "       textconv --rtf-text --mode M --width N FILE\n"
        "Shows what the installer's front ends make of a markdown or RTF text.\n"
        "  --md-html    markdown as the window's HTML pane gets it\n"
        "  --md-text    markdown as plain text, as the console shows it\n"
        "  --md-dump    the markdown document's tree and the parse result\n"
        "  --rtf-text   RTF as text\n"
        "  --width N    wrap lines at N columns, as a console of N + 2 columns does;\n"
        "               with --rtf-text, 0 leaves the lines as they are\n"
        "  --mode M     0: bold, italic and underline as ANSI escapes in the text;\n"
        "               1 or 2: plain text, the formatting left out (2 is the console's)\n",
        stderr);
    return kExitUsage;
}

bool parseNumber(const char* text, int& value) { return text && KUtils::tryParseInt(value, text) && value >= 0; }

bool parseArguments(int argc, char** argv, Arguments& args) {
    if (argc < 2) return false;
    const std::string command = argv[1];
    if (command == "--md-html") args.command = Command::MarkdownHtml;
    if (command == "--md-text") args.command = Command::MarkdownText;
    if (command == "--md-dump") args.command = Command::MarkdownDump;
    if (command == "--rtf-text") args.command = Command::RtfText;
    if (args.command == Command::None) return false;

    for (int i = 2; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--width") {
            if (!parseNumber(i + 1 < argc ? argv[++i] : nullptr, args.width)) return false;
        } else if (arg == "--mode") {
            if (!parseNumber(i + 1 < argc ? argv[++i] : nullptr, args.mode) || args.mode > 2) return false;
        } else if (!args.file && i == argc - 1) {
            args.file = argv[i];
        } else {
            return false;
        }
    }
    if (!args.file) return false;
    const bool needsWidth = args.command == Command::MarkdownText || args.command == Command::RtfText;
    if (needsWidth != (args.width >= 0)) return false;
    return (args.command == Command::RtfText) == (args.mode >= 0);
}

// The file is named as any command's argument is: a path of the host,
// relative to the working folder where it is relative.
bool readWholeFile(const char* path, std::string& text) {
    FILE* file = std::fopen(path, "rb");
    if (!file) {
        std::fprintf(stderr, "textconv: cannot read %s: %s\n", path, std::strerror(errno));
        return false;
    }
    struct stat status {};
    if (::fstat(::fileno(file), &status) == 0 && S_ISDIR(status.st_mode)) {
        std::fclose(file);
        std::fprintf(stderr, "textconv: cannot read %s: is a folder\n", path);
        return false;
    }
    char block[65536];
    size_t n = 0;
    while ((n = std::fread(block, 1, sizeof(block), file)) > 0) text.append(block, n);
    const bool failed = std::ferror(file) != 0;
    std::fclose(file);
    if (failed) std::fprintf(stderr, "textconv: cannot read %s\n", path);
    return !failed;
}

void writeOut(const char* text) {
    if (text) std::fputs(text, stdout);
}

// The front ends' options: the defaults, lines joined with a blank.
OVMParseOptions frontEndParseOptions() {
    OVMParseOptions options;
    options.joinChar = ' ';
    return options;
}

PlainTextOptions consoleTextOptions(int wrapWidth) {
    PlainTextOptions options;
    options.flags = PlainTextOptions::kIndentItems | PlainTextOptions::kWrap | PlainTextOptions::kCollectSpans;
    options.indentChar = ' ';
    options.indentWidth = wrapWidth + kConsoleMargin >= kWideConsoleColumns ? 2 : 0;
    options.wrapWidth = wrapWidth;
    return options;
}

// The markdown file is read by its bytes, as the front ends read it.
int convertMarkdown(const Arguments& args, const std::string& bytes) {
    const std::string text = DecodePaneText(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    OVMParser parser(frontEndParseOptions());
    const OVMParseResult result = parser.Parse(text.c_str());
    if (args.command == Command::MarkdownDump) {
        // Deep trees make dumps many times their source: fixed steps would copy it over and over.
        PStrBuf dump(32768, 2.0f);
        OVMParser::DumpTree(parser.GetRoot(), dump, 0);
        dump.append("flags 0x").appendInt(result.flags, 16).append(", line ");
        if (result.errorLine == OVMParseResult::kNoLine) {
            dump.append("none");
        } else {
            dump.appendInt64(result.errorLine);
        }
        dump.appendChar('\n');
        writeOut(dump.getText());
        return 0;
    }
    if (!result.IsShowable()) return 0;
    if (args.command == Command::MarkdownHtml) {
        InstallerHTMLTranslator translator;
        parser.Translate(translator);
        writeOut(translator.GetText());
    } else {
        InstallerPlainTextTranslator translator(consoleTextOptions(args.width));
        parser.Translate(translator);
        const char* shown = translator.GetText();
        writeOut(TerminalText(shown ? shown : "").c_str());
    }
    return 0;
}

int convertRtf(const Arguments& args, const std::string& text) {
    RtfReader reader;
    const char* converted = reader.Convert(text.data(), text.size(), args.mode, args.width);
    if (!converted) {
        std::fprintf(stderr, "textconv: cannot convert %s: unbalanced braces\n", args.file);
        return kExitFailure;
    }
    writeOut(converted);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    Arguments args;
    if (!parseArguments(argc, argv, args)) return usage();
    std::string text;
    if (!readWholeFile(args.file, text)) return kExitFailure;
    const int code = args.command == Command::RtfText ? convertRtf(args, text) : convertMarkdown(args, text);
    return std::fflush(stdout) == 0 ? code : kExitFailure;
}
