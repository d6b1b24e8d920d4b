#pragma once

#include <cstdint>
#include <cstdio>

#include "engine/records.h"
#include "ui/console/terminal_stream.h"
#include "utility/text.h"

// Whether a typed text answers with answer. caseSensitive 0: the whole text,
// letters compared without case; 1 with prefix 0: the whole text exactly; 1
// with prefix 1: any non-empty beginning of the answer, exactly. Any other
// flag value never matches.
bool MatchAnswer(const char* typed, const char* answer, int caseSensitive, int prefix);

// The console's single source of answers and waits.
class InputProvider {
public:
    virtual ~InputProvider() = default;

    // 1 when the provider can be used, 0 when not.
    virtual int Init() = 0;
    // Fills the NUL-terminated buffer with the answer; an empty reply takes the
    // default, else the second default. 1 when the buffer holds the answer, 0
    // when no answer can be had.
    virtual int AskText(const char* prompt, char* buffer, int size, const char* defaultText, const char* secondDefault,
                        int echo) = 0;
    // 0 for the first answer, 1 for the second; defaultChoice 0 or 1 is what
    // an empty reply selects, any other value means none. -1 when no answer
    // can be had.
    virtual int AskTwoWay(const char* prompt, int defaultChoice, const char* first, const char* second,
                          int caseSensitive, int prefix) = 0;
    // The chosen option's index; enabled holds one byte per option (0
    // disabled); defaultIndex -1 means none. -1 when no answer can be had.
    virtual int AskMenu(const char* title, int defaultIndex, const KUtils::TextList& options,
                        const uint8_t* enabled) = 0;
    virtual int ShowMessageAndWait(const char* text) = 0;
    virtual int PromptAndWaitEnter(const char*) { return 0; }
    // The end of the run; 1.
    virtual int Finish(int error) = 0;
    // Whether the provider's input has ended, so that it answers nothing more.
    virtual bool InputEnded() const { return false; }
    // Whether a person answers, rather than the run's command.
    virtual bool Interactive() const { return false; }
    // Whether a question asked again may get another answer: only a person
    // who can still type gives one.
    virtual bool CanAskAgain() const { return false; }
    // Shows one line, such as why an answer was refused.
    virtual void ShowLine(const char*) {}
    // Says why an answer was refused, before its question is asked again.
    // Input that ends before the next answer then gives none: the default
    // is not what the person was trying to say.
    virtual void RefuseAnswer(const char* reason) { ShowLine(reason); }
    // Whether the latest question went unanswered because input ended after
    // an answer to it had been refused.
    virtual bool EndedAfterRefusal() const { return false; }
};

// Asks on the console: prompts go to out, through a terminal stream, answers
// come from in, line by line.
// Whatever follows an answer on its line is thrown away, so it never answers
// the next question; a line holding a NUL byte is refused and read again.
// Once in has ended, questions take their defaults and waits for Enter go
// on, each with a line that says so, or questions get no answer: those
// without a default, and those whose answer was refused.
class User : public InputProvider {
public:
    explicit User(int uninstall, std::FILE* in = stdin, std::FILE* out = stdout);

    int Init() override { return 1; }
    int AskText(const char* prompt, char* buffer, int size, const char* defaultText, const char* secondDefault,
                int echo) override;
    int AskTwoWay(const char* prompt, int defaultChoice, const char* first, const char* second, int caseSensitive,
                  int prefix) override;
    int AskMenu(const char* title, int defaultIndex, const KUtils::TextList& options, const uint8_t* enabled) override;
    int ShowMessageAndWait(const char* text) override;
    int PromptAndWaitEnter(const char* text) override;
    int Finish(int error) override;
    bool InputEnded() const override { return inputEnded_; }
    bool Interactive() const override { return true; }
    bool CanAskAgain() const override { return !inputEnded_; }
    void ShowLine(const char* text) override;
    void RefuseAnswer(const char* reason) override;
    bool EndedAfterRefusal() const override { return inputEnded_ && refused_; }

private:
    // Starts a question, which repeats a refused one after RefuseAnswer.
    void BeginQuestion();
    // One line into buffer without its line end; false when input ended
    // before the line began. heldNul, when given, tells whether the line
    // held a NUL byte.
    bool ReadLine(char* buffer, int size, bool* heldNul = nullptr);
    // ReadLine's answer; a line that holds a NUL byte is refused, with a
    // line that says so, and the next one read.
    bool ReadAnswer(char* buffer, int size);
    void RefuseNul();
    // Keys without echo until an end key or size - 1 keys; false when input
    // ended before the first key. heldNul tells whether a key was a NUL.
    bool ReadHiddenKeys(char* buffer, int size, bool& heldNul);
    void SkipRestOfLine();
    void WaitForEnter();
    // Says that the question takes its default, as input has ended.
    void TellDefaultTaken(const char* answer);

    bool uninstall_;
    int finished_ = 0;
    std::FILE* in_;
    TerminalStream out_;
    bool inputEnded_ = false;
    // Whether the latest question had an answer refused.
    bool refused_ = false;
    // Whether the next question repeats one whose answer was refused.
    bool askedAgain_ = false;
};

// Answers every question with its default and waits for nothing; it can
// first check a configuration file, whose values the engine reads itself.
class Automated : public InputProvider {
public:
    // configPath null or empty: no file.
    Automated(const char* configPath, int uninstall, std::FILE* out = stdout);

    int Init() override;
    int AskText(const char* prompt, char* buffer, int size, const char* defaultText, const char* secondDefault,
                int echo) override;
    int AskTwoWay(const char* prompt, int defaultChoice, const char* first, const char* second, int caseSensitive,
                  int prefix) override;
    int AskMenu(const char* title, int defaultIndex, const KUtils::TextList& options, const uint8_t* enabled) override;
    int ShowMessageAndWait(const char* text) override;
    int Finish(int error) override;
    void ShowLine(const char* text) override;

private:
    char configPath_[kPathSize] = {};
    int uninstall_;
    TerminalStream out_;
};
