/*
 * Puts a run's questions to a person typing on a stream, or answers them with their own defaults
 * when nobody is there. On the interactive side every reply passes through a plain line reader or
 * a hidden-key reader, and both set one end-of-input flag that is never cleared again. Each
 * question first resets the refusal state, then reads, and marks any refused reply, so that input
 * ending afterwards gives no answer instead of the default. A refusal by the caller is carried
 * over to the next question in the same way. The automatic side reads no replies and only checks
 * its configuration file in Init.
 */
#include "ui/console/input_provider.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/console.h"
#include "utility/files.h"
#include "utility/xml.h"

namespace {

// Key codes that ReadHiddenKeys acts on; ReadLine stores the same bytes like any others.
constexpr int kEndOfText = 3;  // Ctrl-C
constexpr int kBackspace = 8;
constexpr int kEndOfFile = 26;  // Ctrl-Z
constexpr int kEscape = 27;

bool IsEmpty(const char* text) { return text == nullptr || *text == '\0'; }

// Folds A to Z only, so bytes outside ASCII must match exactly, whatever the locale.
char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool EqualWithoutCase(const char* a, const char* b) {
    for (; *a != '\0' && *b != '\0'; ++a, ++b)
        if (LowerAscii(*a) != LowerAscii(*b)) return false;
    // True only when both texts ended together: "ye" against "yes" compares NUL with 's' and
    // fails.
    return *a == *b;
}

bool HasDefaultChoice(int choice) { return choice == 0 || choice == 1; }

}  // namespace

bool MatchAnswer(const char* typed, const char* answer, int caseSensitive, int prefix) {
    if (typed == nullptr || answer == nullptr) return false;
    if ((prefix != 0 && prefix != 1) || (caseSensitive != 0 && caseSensitive != 1)) return false;
    if (caseSensitive == 0) return EqualWithoutCase(typed, answer);
    if (prefix == 0) return std::strcmp(typed, answer) == 0;
    const size_t length = std::strlen(typed);
    // Comparing zero characters counts as equal, so without the length test an empty text would
    // match every answer. With "yes" as the answer, "ye" matches but "Ye" does not.
    return length > 0 && std::strncmp(typed, answer, length) == 0;
}

User::User(int uninstall, std::FILE* in, std::FILE* out) : uninstall_(uninstall != 0), in_(in), out_(out) {}

// Consumes the whole line even when the buffer is full, keeping the first size - 1 bytes: with
// size 5, "continue" leaves "cont" and the rest cannot answer the next question. A last line
// without a line end still counts as an answer.
bool User::ReadLine(char* buffer, int size, bool* heldNul) {
    int count = 0;
    bool anything = false;
    if (heldNul) *heldNul = false;
    if (!inputEnded_) {
        for (int c = std::fgetc(in_); c != EOF; c = std::fgetc(in_)) {
            anything = true;
            if (c == '\n') break;
            if (c == '\0' && heldNul) *heldNul = true;
            if (count < size - 1) buffer[count++] = static_cast<char>(c);
        }
    }
    if (count > 0 && buffer[count - 1] == '\r') --count;
    if (size > 0) buffer[count] = '\0';
    // An empty line has set anything through its line end, so only a read that got no byte at all
    // marks the end of input.
    if (!anything) {
        // Nobody typed the line end that would close the prompt's line.
        std::fputs("\n", out_);
        inputEnded_ = true;
    }
    return anything;
}

// Each pass uses up one line or meets the end of input, so refusing lines cannot loop forever on a
// finite input.
bool User::ReadAnswer(char* buffer, int size) {
    for (;;) {
        bool heldNul = false;
        if (!ReadLine(buffer, size, &heldNul)) return false;
        if (!heldNul) return true;
        RefuseNul();
    }
}

void User::RefuseNul() {
    // Read as text, the answer would end at the NUL, and what follows it
    // would be lost without a word.
    ShowLine("An answer cannot hold a NUL byte; type it again:");
    refused_ = true;
}

bool User::ReadHiddenKeys(char* buffer, int size, bool& heldNul) {
    int count = 0;
    int c = EOF;
    bool anything = false;
    bool lineEnded = false;
    heldNul = false;
    // With size 1 no key could be stored, and reading none would look like the end of input, so
    // such a buffer is left out here and in the check at the end.
    if (!inputEnded_ && size > 1) {
        const bool silenced = plat::setTerminalEcho(in_, false);
        // The room is tested before the read, so a full buffer takes no further key from the
        // stream.
        while (count < size - 1 && (c = std::fgetc(in_)) != EOF) {
            anything = true;
            if (c == kBackspace) {
                if (count > 0) --count;
            } else if (c == '\n') {
                lineEnded = true;
                break;
            } else if (c == '\r') {
                // A CR LF pair ends one line only.
                const int next = std::fgetc(in_);
                // After a lone CR the next byte already belongs to the following answer, so it is
                // put back.
                if (next != '\n' && next != EOF) std::ungetc(next, in_);
                lineEnded = true;
                break;
            } else if (c == kEndOfText || c == kEndOfFile || c == kEscape) {
                // These keys end the entry but do not discard it: what was typed before them
                // stands as the answer.
                break;
            } else {
                if (c == '\0') heldNul = true;
                buffer[count++] = static_cast<char>(c);
            }
        }
        if (silenced) plat::setTerminalEcho(in_, true);
    }
    if (size > 0) buffer[count] = '\0';
    // Reached when the buffer filled up or a control key ended the entry. With size 5, "secret"
    // keeps "secr", and "et" with its line end is dropped here.
    if (anything && !lineEnded && c != EOF) SkipRestOfLine();
    if (!anything && size > 1) inputEnded_ = true;
    return anything;
}

void User::SkipRestOfLine() {
    int c = std::fgetc(in_);
    while (c != EOF && c != '\n') c = std::fgetc(in_);
}

void User::TellDefaultTaken(const char* answer) {
    std::fprintf(out_, "Input has ended: taking the default %s.\n", answer);
    std::fflush(out_);
}

void User::ShowLine(const char* text) {
    std::fprintf(out_, "%s\n", text ? text : "");
    std::fflush(out_);
}

void User::RefuseAnswer(const char* reason) {
    ShowLine(reason);
    // Once input has ended, nothing is asked again.
    askedAgain_ = !inputEnded_;
}

// Moves the caller's refusal into the question now starting and clears it, so one refusal affects
// one repeated question only.
void User::BeginQuestion() {
    refused_ = askedAgain_;
    askedAgain_ = false;
}

void User::WaitForEnter() {
    // A few bytes are enough: the text is ignored, and ReadLine still consumes the line to its
    // end.
    char line[5];
    if (ReadLine(line, sizeof line)) return;
    std::fputs("Input has ended: continuing.\n", out_);
    std::fflush(out_);
}

int User::AskText(const char* prompt, char* buffer, int size, const char* defaultText, const char* secondDefault,
                  int echo) {
    BeginQuestion();
    const char* shown = !IsEmpty(defaultText) ? defaultText : (!IsEmpty(secondDefault) ? secondDefault : nullptr);
    std::fputs(prompt ? prompt : "", out_);
    if (shown) {
        std::fprintf(out_, " [%s]:", shown);
    } else {
        std::fputs(":", out_);
    }
    std::fflush(out_);
    if (buffer == nullptr || size <= 0) return 1;
    bool answered = false;
    if (echo) {
        answered = ReadAnswer(buffer, size);
    } else {
        // heldNul starts true only to enter the loop; each read sets it anew. The line end is
        // printed here because the user's Enter was not echoed.
        for (bool heldNul = true; heldNul;) {
            answered = ReadHiddenKeys(buffer, size, heldNul);
            std::fputs("\n", out_);
            std::fflush(out_);
            if (heldNul) RefuseNul();
        }
    }
    // A default is not what someone whose answer was refused meant to give.
    if (!answered && refused_) return 0;
    // An empty line takes the default silently; when input has ended, the user is told first.
    if (buffer[0] == '\0' && shown) {
        if (!answered) TellDefaultTaken(shown);
        KUtils::copyText(buffer, shown, size);
    }
    return 1;
}

int User::AskTwoWay(const char* prompt, int defaultChoice, const char* first, const char* second, int caseSensitive,
                    int prefix) {
    BeginQuestion();
    std::fprintf(out_, "%s (", prompt ? prompt : "");
    if (defaultChoice == 0) {
        std::fprintf(out_, "[%s] or %s", first, second);
    } else if (defaultChoice == 1) {
        std::fprintf(out_, "%s or [%s]", first, second);
    } else {
        std::fprintf(out_, "%s or %s", first, second);
    }
    std::fputs("): ", out_);
    for (;;) {
        std::fflush(out_);
        char line[128];
        if (!ReadAnswer(line, sizeof line)) {
            // A refused reply rules out the default, as the person had tried to say something
            // else.
            if (refused_ || !HasDefaultChoice(defaultChoice)) return -1;
            TellDefaultTaken(defaultChoice == 0 ? first : second);
            return defaultChoice;
        }
        if (line[0] == '\0') {
            if (HasDefaultChoice(defaultChoice)) return defaultChoice;
        } else {
            const bool isFirst = MatchAnswer(line, first, caseSensitive, prefix);
            const bool isSecond = MatchAnswer(line, second, caseSensitive, prefix);
            // Exactly one answer must match. With prefixes allowed, "In" fits both "Install" and
            // "Inspect" and is asked again, while "Inst" selects the first.
            if (isFirst != isSecond) return isFirst ? 0 : 1;
        }
        refused_ = true;
        std::fprintf(out_, "Please, answer with %s or %s: ", first, second);
    }
}

int User::AskMenu(const char* title, int defaultIndex, const KUtils::TextList& options, const uint8_t* enabled) {
    BeginQuestion();
    const int count = options.getCount();
    // A menu without options has no answer to wait for.
    if (count == 0) return -1;
    const auto isEnabled = [&](long index) { return enabled == nullptr || enabled[index] != 0; };
    // The range is tested before isEnabled indexes the array. A disabled or out-of-range default
    // becomes -1, so neither an empty reply nor the end of input can select it.
    if (defaultIndex < 0 || defaultIndex >= count || !isEnabled(defaultIndex)) defaultIndex = -1;

    std::fprintf(out_, "%s\n", title ? title : "");
    for (int j = 0; j < count; ++j) {
        const char* option = options[j].c_str();
        std::fprintf(out_, "  %d) %s\n", j + 1, option ? option : "");
    }
    for (;;) {
        std::fprintf(out_, "Enter your choice [1-%d", count);
        if (defaultIndex >= 0) std::fprintf(out_, ", default is %d", defaultIndex + 1);
        std::fputs("]: ", out_);
        std::fflush(out_);
        char line[16];
        if (!ReadAnswer(line, sizeof line)) {
            if (refused_) return -1;
            if (defaultIndex >= 0) {
                const std::string choice = std::to_string(defaultIndex + 1) + ") " +
                                           (options[defaultIndex].c_str() ? options[defaultIndex].c_str() : "");
                TellDefaultTaken(choice.c_str());
            }
            return defaultIndex;
        }
        if (line[0] == '\0') {
            if (defaultIndex >= 0) return defaultIndex;
            // This needs no refusal mark: without a default, the end of input returns -1 anyway.
            continue;
        }
        char* end = nullptr;
        const long choice = std::strtol(line, &end, 10);
        // If no number was read, end still equals line. Options are shown from 1 but returned from
        // 0, so typing 3 returns 2.
        if (end != line && choice >= 1 && choice <= count) {
            if (isEnabled(choice - 1)) return static_cast<int>(choice - 1);
            refused_ = true;
            std::fprintf(out_, "Choice %d is disabled, choose something else!\n", static_cast<int>(choice));
            continue;
        }
        refused_ = true;
        std::fprintf(out_, "Please, answer with a number (1 to %d)\n", count);
    }
}

int User::ShowMessageAndWait(const char* text) {
    std::fprintf(out_, "%s\nPress Enter to continue...", text ? text : "");
    std::fflush(out_);
    WaitForEnter();
    return 0;
}

int User::PromptAndWaitEnter(const char* text) {
    std::fputs(text ? text : "", out_);
    std::fflush(out_);
    WaitForEnter();
    return 0;
}

int User::Finish(int) {
    // Only the first call in an install run flushes the output; the error value is not used and
    // the result is always 1.
    if (!uninstall_ && finished_ == 0) {
        finished_ = 1;
        std::fflush(out_);
    }
    return 1;
}

Automated::Automated(const char* configPath, int uninstall, std::FILE* out) : uninstall_(uninstall), out_(out) {
    // A null path leaves the zeroed array empty, which Init accepts as a run without a file.
    if (configPath) KUtils::copyText(configPath_, configPath, sizeof configPath_);
}

int Automated::Init() {
    if (configPath_[0] == '\0') return 1;
    if (!KUtils::fileExists(configPath_)) {
        std::fprintf(out_, "The file \"%s\" does not exist! Please specify existing file!\n", configPath_);
        std::fflush(out_);
        return 0;
    }
    PXML document;
    // The search runs only after a successful load, and a negative result means the element was
    // not found. The document is local, so nothing read here outlives the check.
    if (document.load(configPath_) != 0 || document.findNext("DefValues", -1) < 0) {
        std::fprintf(out_,
                     "The file \"%s\" is not a propper XML installation config file. The installation can not "
                     "continue!\n",
                     configPath_);
        std::fflush(out_);
        return 0;
    }
    return 1;
}

// The second default is ignored, unlike in User; a null default gives an empty text.
int Automated::AskText(const char*, char* buffer, int size, const char* defaultText, const char*, int) {
    if (buffer && size > 0) KUtils::copyText(buffer, defaultText ? defaultText : "", size);
    return 1;
}

// The default goes back unchanged, so -1 reaches the caller as no answer.
int Automated::AskTwoWay(const char*, int defaultChoice, const char*, const char*, int, int) { return defaultChoice; }

int Automated::AskMenu(const char*, int defaultIndex, const KUtils::TextList&, const uint8_t*) { return defaultIndex; }

int Automated::ShowMessageAndWait(const char* text) {
    std::fputs(text ? text : "", out_);
    std::fflush(out_);
    return 0;
}

void Automated::ShowLine(const char* text) {
    std::fprintf(out_, "%s\n", text ? text : "");
    std::fflush(out_);
}

int Automated::Finish(int error) {
    // Completes both words, giving "uninstaller" or "installer" and "uninstallation" or
    // "installation".
    const char* prefix = uninstall_ ? "un" : "";
    if (error) {
        std::fprintf(out_, "The automatic %sinstaller has encountered an ERROR!\n", prefix);
    } else {
        std::fprintf(out_, "Automatic %sinstallation was successful!\n", prefix);
    }
    std::fflush(out_);
    return 1;
}
