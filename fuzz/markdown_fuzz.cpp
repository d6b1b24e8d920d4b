// Parses arbitrary text as markdown with options taken from its first bytes,
// dumps the trees, and writes the tree through both translators (HTML and
// plain text, wrapped or not), so that the sanitizers see every pass over
// hostile nesting, emphasis and list markers.

#include <cstddef>
#include <cstdint>
#include <string>

#include "ui/markup/html_translator.h"
#include "ui/markup/ovm_parser.h"
#include "ui/markup/plain_text_translator.h"
#include "utility/str_buf.h"

namespace {

constexpr size_t kOptionBytes = 3;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < kOptionBytes) return 0;
    const uint8_t parseByte = data[0];
    const uint8_t htmlByte = data[1];
    const uint8_t textByte = data[2];
    const std::string text(reinterpret_cast<const char*>(data + kOptionBytes), size - kOptionBytes);

    OVMParseOptions options;
    options.flags = parseByte & 7;
    options.indentWidth = 1 + ((parseByte >> 3) & 7);
    options.joinChar = (parseByte & 0x40) ? ' ' : '\n';
    PStrBuf debug(32768, 0);
    if (parseByte & 0x80) options.debugBuffer = &debug;

    OVMParser parser(options);
    (void)parser.Parse(text.c_str());
    PStrBuf dump(32768, 0);
    OVMParser::DumpTree(parser.GetRoot(), dump, 0);

    InstallerHTMLOptions html;
    html.fontFlags = htmlByte & 3;
    html.colour = htmlByte * 0x010203;
    html.fontSize = htmlByte >> 2;
    html.html.flags = htmlByte & 0xF;
    InstallerHTMLTranslator htmlTranslator(html);
    parser.Translate(htmlTranslator);

    PlainTextOptions plain;
    plain.flags = textByte & 0xF;
    plain.indentChar = (textByte & 0x10) ? ' ' : '\t';
    plain.indentWidth = (textByte >> 5) & 3;
    plain.wrapWidth = (textByte & 0x80) ? textByte & 0x1F : 78;
    InstallerPlainTextTranslator textTranslator(plain);
    parser.Translate(textTranslator);
    return 0;
}
