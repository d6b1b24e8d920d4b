#include "ui/markup/plain_text_translator.h"

#include <algorithm>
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

void InstallerPlainTextTranslator::BeginItem() {
    afterMarker_ = true;
    textWritten_ = false;
    if (lists_.GetDepth() == 0) return;
    const int64_t indent = static_cast<int64_t>(lists_.GetDepth() - 1) * options_.indentWidth;
    if ((options_.flags & PlainTextOptions::kIndentItems) && indent > 0) {
        output_.appendRepeated(options_.indentChar, static_cast<unsigned>(indent));
    }
    lists_.AppendMarker(output_);
}

void InstallerPlainTextTranslator::EndItem() { output_.appendChar('\n'); }

void InstallerPlainTextTranslator::BeginSpan(uint8_t& counter) {
    if ((options_.flags & PlainTextOptions::kCollectSpans) && !IsSpanOpen()) spanBuffer_.clear();
    ++counter;
}

void InstallerPlainTextTranslator::EndSpan(uint8_t& counter) {
    if (counter > 0) --counter;
    if ((options_.flags & PlainTextOptions::kCollectSpans) && !IsSpanOpen()) FlushSpan();
}

void InstallerPlainTextTranslator::FlushSpan() {
    const char* collected = spanBuffer_.getText();
    Text(collected ? collected : "");
    spanBuffer_.clear();
}

void InstallerPlainTextTranslator::BeginBold() {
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
        indent = std::max(0, (lists_.GetDepth() - 1) * options_.indentWidth) + lists_.MarkerWidth();
    }
    const auto length = static_cast<int64_t>(std::strlen(text));
    if (indent + length <= options_.wrapWidth) {
        output_.append(text).appendChar('\n');
        return;
    }

    KUtils::TextLengthList words;
    if (KUtils::splitWithLengths(text, ' ', words) == 0) words.appendSlot()->first = "";
    const int avail = options_.wrapWidth - indent;
    int lineStart = 0;
    int used = 0;  // the line's words, each with one blank after it
    bool firstLine = true;
    for (int i = 0; i < words.getCount(); ++i) {
        const int word = words[i].second;
        if (used + word + 1 > avail && i > lineStart) {
            WriteLine(words, lineStart, i, avail - used, indent, firstLine);
            firstLine = false;
            lineStart = i;
            used = word + 1;
        } else {
            used += word + 1;
        }
    }
    WriteLine(words, lineStart, words.getCount(), 0, indent, firstLine);
}

// The extra blanks go to the first gaps; a line that holds one word too long
// for the room has no gaps and comes with a negative extra.
void InstallerPlainTextTranslator::WriteLine(const KUtils::TextLengthList& words, int from, int to, int extra,
                                             int indent, bool first) {
    if ((!first || !afterMarker_) && indent > 0)
        output_.appendRepeated(options_.indentChar, static_cast<unsigned>(indent));
    const int count = to - from;
    const int spare = std::max(0, extra);
    const int per = spare / count;
    const int rem = spare % count;
    for (int i = from; i < to; ++i) {
        output_.appendString(words[i].first);
        if (i + 1 == to) break;
        const int gap = i - from;
        output_.appendRepeated(' ', static_cast<unsigned>(per + 1 + (gap < rem ? 1 : 0)));
    }
    output_.appendChar('\n');
}

CharString InstallerPlainTextTranslator::GetResult() const {
    CharString result;
    output_.toCharString(result);
    return result;
}
