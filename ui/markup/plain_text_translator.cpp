/*
 * Turns the calls of a tree walk into text that grows in output_. Without kWrap, Text appends
 * there at once; with it, a text is broken into lines first, and with kCollectSpans as well the
 * pieces inside an open span gather in spanBuffer_ and are wrapped as one when the outermost span
 * closes. Begin and End calls have to pair, since counters per kind of span tell whether one is
 * open. lists_ supplies depth and markers, from which the indentation of items and their further
 * lines follows.
 */
#include "ui/markup/plain_text_translator.h"

#include <algorithm>
#include <climits>
#include <cstring>

namespace {

const char kAnsiBold[] = "\033[1m";
const char kAnsiNormal[] = "\033[0m";

}  // namespace

InstallerPlainTextTranslator::InstallerPlainTextTranslator(const PlainTextOptions& options)
    : options_(options), lists_(options.bulletChar) {}

void InstallerPlainTextTranslator::BeginHeading(int) {
    afterMarker_ = false;
    if (options_.flags & PlainTextOptions::kAnsiBold) output_.append(kAnsiBold);
    BeginSpan(headings_);
}

void InstallerPlainTextTranslator::EndHeading(int) {
    // Closing the span may write the gathered heading to output_, so it comes before the escape
    // that ends the bold.
    EndSpan(headings_);
    if (options_.flags & PlainTextOptions::kAnsiBold) output_.append(kAnsiNormal);
    output_.append("\n\n");
}

void InstallerPlainTextTranslator::BeginList(int kind) {
    lists_.Push(kind);
    afterMarker_ = true;
    textWritten_ = false;
}

void InstallerPlainTextTranslator::EndList(int) { lists_.Pop(); }

int InstallerPlainTextTranslator::ItemIndent() const {
    if (!(options_.flags & PlainTextOptions::kIndentItems) || lists_.GetDepth() == 0) return 0;
    int64_t indent = static_cast<int64_t>(lists_.GetDepth() - 1) * std::max(0, options_.indentWidth);
    // With depth 5, an indent width of 4 and a wrap width of 20, the 16 blanks are cut to 10.
    if (options_.flags & PlainTextOptions::kWrap)
        indent = std::min<int64_t>(indent, std::max(0, options_.wrapWidth / 2));
    return static_cast<int>(std::min<int64_t>(indent, INT_MAX));
}

void InstallerPlainTextTranslator::BeginItem() {
    afterMarker_ = true;
    textWritten_ = false;
    if (lists_.GetDepth() == 0) return;
    // Unwrapped text leaves its line open: an inner item starts a line of
    // its own, as wrapped ones do.
    const int64_t length = output_.getLength();
    // The length is tested first because getText() is null until something is written.
    if (length > 0 && output_.getText()[length - 1] != '\n') output_.appendChar('\n');
    const int indent = ItemIndent();
    if (indent > 0) output_.appendRepeated(options_.indentChar, static_cast<unsigned>(indent));
    lists_.AppendMarker(output_);
}

// Wrapped text has ended its own line already, so after it this leaves an empty one.
void InstallerPlainTextTranslator::EndItem() { output_.appendChar('\n'); }

void InstallerPlainTextTranslator::BeginSpan(uint8_t& counter) {
    // Tested before the counter rises: only the outermost span clears the buffer, and an inner one
    // adds to what is there.
    if ((options_.flags & PlainTextOptions::kCollectSpans) && !IsSpanOpen()) spanBuffer_.clear();
    ++counter;
}

void InstallerPlainTextTranslator::EndSpan(uint8_t& counter) {
    // An End without its Begin must not take the unsigned counter below 0, where it would wrap to
    // 255 and hold the span open.
    if (counter > 0) --counter;
    if ((options_.flags & PlainTextOptions::kCollectSpans) && !IsSpanOpen()) FlushSpan();
}

void InstallerPlainTextTranslator::FlushSpan() {
    const char* collected = spanBuffer_.getText();
    // No span is open by now, so with kWrap this goes on to WrapText instead of back into
    // spanBuffer_. The buffer is cleared only afterwards, as the words being wrapped are views
    // into it.
    Text(collected ? collected : "");
    spanBuffer_.clear();
}

void InstallerPlainTextTranslator::BeginBold() {
    // The span opens before the escape is written, since opening an outermost span would clear the
    // escape away; EndBold goes the other way round, so that its escape is in the buffer before
    // the flush.
    BeginSpan(bolds_);
    if (options_.flags & PlainTextOptions::kAnsiBold) SpanTarget().append(kAnsiBold);
}

void InstallerPlainTextTranslator::EndBold() {
    if (options_.flags & PlainTextOptions::kAnsiBold) SpanTarget().append(kAnsiNormal);
    EndSpan(bolds_);
}

void InstallerPlainTextTranslator::BeginItalic() {
    BeginSpan(italics_);
    if (options_.flags & PlainTextOptions::kAnsiBold) SpanTarget().append(kAnsiBold);
}

void InstallerPlainTextTranslator::EndItalic() {
    if (options_.flags & PlainTextOptions::kAnsiBold) SpanTarget().append(kAnsiNormal);
    EndSpan(italics_);
}

void InstallerPlainTextTranslator::BeginQuote() { afterMarker_ = false; }

void InstallerPlainTextTranslator::BeginParagraph() {
    // An item's first paragraph continues the marker's line; once text has followed the marker, a
    // later paragraph has to indent its first line too.
    if (afterMarker_ && textWritten_) afterMarker_ = false;
    BeginSpan(paragraphs_);
}

void InstallerPlainTextTranslator::EndParagraph() {
    EndSpan(paragraphs_);
    output_.appendChar('\n');
}

void InstallerPlainTextTranslator::BeginComposite() { BeginSpan(composites_); }

void InstallerPlainTextTranslator::EndComposite() { EndSpan(composites_); }

void InstallerPlainTextTranslator::SizeHint(int size) {
    output_.setBlockSize(2 * static_cast<int64_t>(size));
    spanBuffer_.setBlockSize(size);
}

void InstallerPlainTextTranslator::Text(const char* text) {
    if (!text) return;
    textWritten_ = true;
    if (!(options_.flags & PlainTextOptions::kWrap)) {
        output_.append(text);
        return;
    }
    if ((options_.flags & PlainTextOptions::kCollectSpans) && IsSpanOpen()) {
        spanBuffer_.append(text);
        return;
    }
    WrapText(text);
}

void InstallerPlainTextTranslator::WrapText(const char* text) {
    int indent = 0;
    if ((options_.flags & PlainTextOptions::kIndentItems) && lists_.GetDepth() > 0) {
        // Further lines start past the marker, under the item's first word.
        indent = ItemIndent() + lists_.MarkerWidth();
    }
    const auto length = static_cast<int64_t>(std::strlen(text));
    if (indent + length <= options_.wrapWidth) {
        output_.append(text).appendChar('\n');
        return;
    }

    // The text's words are cut at every blank (two blanks make an empty word
    // between them) and kept only for the line being filled, so that a text
    // of many short words takes no more room than the text itself.
    const std::string_view rest(text, static_cast<size_t>(length));
    const int avail = options_.wrapWidth - indent;
    std::vector<std::string_view> line;
    int64_t used = 0;  // the line's words, each with one blank after it
    bool firstLine = true;
    for (size_t start = 0;;) {
        const size_t blank = rest.find(' ', start);
        const std::string_view word = rest.substr(start, blank == std::string_view::npos ? rest.npos : blank - start);
        const auto wordLength = static_cast<int64_t>(word.size());
        // Each word counts with the blank after it: with 12 columns, words of 3, 3 and 2 use 11,
        // so a word of 4 starts a new line and leaves an extra of 1. A word too long for the room
        // is still taken when the line is empty, so the loop moves on and WriteLine gets at least
        // one word.
        if (used + wordLength + 1 > avail && !line.empty()) {
            WriteLine(line, static_cast<int>(avail - used), indent, firstLine);
            firstLine = false;
            line.clear();
            used = 0;
        }
        line.push_back(word);
        used += wordLength + 1;
        if (blank == std::string_view::npos) break;
        start = blank + 1;
    }
    // The last line gets no extra blanks and keeps single gaps.
    WriteLine(line, 0, indent, firstLine);
}

// The extra blanks go to the first gaps; a line that holds one word too long
// for the room has no gaps and comes with a negative extra.
void InstallerPlainTextTranslator::WriteLine(const std::vector<std::string_view>& words, int extra, int indent,
                                             bool first) {
    // Right after a marker the first line already has its indentation in the output.
    if ((!first || !afterMarker_) && indent > 0)
        output_.appendRepeated(options_.indentChar, static_cast<unsigned>(indent));
    const int count = static_cast<int>(words.size());
    const int spare = std::max(0, extra);
    // Dividing by count relies on the caller passing at least one word. Three words with an extra
    // of 4 give per 1 and rem 1, so the gaps are 3 and 2 blanks wide.
    const int per = spare / count;
    const int rem = spare % count;
    for (int i = 0; i < count; ++i) {
        output_.appendChars(words[i].data(), static_cast<int>(words[i].size()));
        if (i + 1 == count) break;
        output_.appendRepeated(' ', static_cast<unsigned>(per + 1 + (i < rem ? 1 : 0)));
    }
    output_.appendChar('\n');
}

// Holds what has reached output_; text still gathering in an open span is not in it.
CharString InstallerPlainTextTranslator::GetResult() const {
    CharString result;
    output_.toCharString(result);
    return result;
}
