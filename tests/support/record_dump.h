/*
 * Turns the engine's records into text by building one string per record and joining them into
 * lines. dumpRecords() takes the lists from a FakeInstaller; dumpList() adds indent, kind and
 * index around what a describe function returns, and dumpDialog() calls itself for nested dialogs.
 * Records are read in stored order and nothing is sorted, so a change of order in the engine shows
 * up. Keys, separators and their order are part of the expected text: changing one here changes
 * the output for every record of that kind.
 */
#pragma once

#include <cstdio>
#include <string>
#include <utility>

#include "engine/records.h"
#include "tests/support/fake_installer.h"

// The engine's description records as stable text, for golden tests: one
// line per record, the records of a dialog indented below it by two blanks
// per level. Texts stand in double quotes with '\', '"', CR, LF, TAB and the
// other control bytes escaped; an element without a text prints like one
// with an empty text. Colours print as -1 or hexadecimal 0xBBGGRR.

inline std::string dumpQuoted(const char* text) {
    // A null text is read as an empty one, so both give "" and the dump can't tell them apart.
    std::string out = "\"";
    for (const char* p = text ? text : ""; *p; ++p) {
        // Without the unsigned type, bytes from 0x80 up could be negative where char is signed,
        // would pass the test for being below 0x20 and be escaped; as it is, UTF-8 text goes out
        // unchanged.
        const unsigned char c = static_cast<unsigned char>(*p);
        // Escaping the backslash as well keeps the output unambiguous: a real line feed prints as
        // \n, a backslash followed by n as \\n.
        if (c == '\\' || c == '"') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c < 0x20) {
            // Four characters and the terminator, so eight bytes are enough: byte 1 becomes \x01.
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
            out += escaped;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

// The -1 has to be caught first, as the cast would print it as 0xFFFFFFFF. Other values are padded
// to six digits: 255 prints as 0x0000FF, which is full red in this byte order.
inline std::string dumpColour(int32_t colour) {
    if (colour == -1) return "-1";
    char text[16];
    std::snprintf(text, sizeof text, "0x%06X", static_cast<unsigned>(colour));
    return text;
}

// Unpadded, unlike a colour: 16 prints as 0x10. A negative value prints as its 32-bit pattern, at
// most ten characters, which the buffer holds.
inline std::string dumpHex(int32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%X", static_cast<unsigned>(value));
    return text;
}

// Starts with a blank and ends without one, so callers append it straight after a value and begin
// their next key with a blank.
inline std::string dumpPlace(int32_t x, int32_t y, int32_t w, int32_t h, int32_t hAlign, int32_t vAlign) {
    return " x=" + std::to_string(x) + " y=" + std::to_string(y) + " w=" + std::to_string(w) +
           " h=" + std::to_string(h) + " halign=" + std::to_string(hAlign) + " valign=" + std::to_string(vAlign);
}

// The eight colours carry no names of their own, only their position between the slashes: field
// background, label, input background and foreground, button background and foreground, then the
// invalid pair. Keep that order when adding one.
inline std::string dumpField(const FieldDesc& f) {
    return "variable=" + dumpQuoted(f.variable) + " label=" + dumpQuoted(f.label) + " type=" + std::to_string(f.type) +
           dumpPlace(f.x, f.y, f.w, f.h, f.hAlign, f.vAlign) + " content=" + dumpQuoted(f.content) +
           " condition=" + dumpQuoted(f.condition) + " description=" + dumpQuoted(f.description) +
           " enable=" + dumpQuoted(f.enable) + " validation=" + dumpQuoted(f.validationVariable) +
           " colours=" + dumpColour(f.fieldBackground) + "/" + dumpColour(f.labelColour) + "/" +
           dumpColour(f.inputBkgColour) + "/" + dumpColour(f.inputFgColour) + "/" + dumpColour(f.buttonBkgColour) +
           "/" + dumpColour(f.buttonFgColour) + "/" + dumpColour(f.invalidBkgColour) + "/" +
           dumpColour(f.invalidFgColour);
}

// The text comes last, after the short values, so that a long one does not push them out of sight.
inline std::string dumpElement(const ElementDesc& e) {
    return "type=" + std::to_string(e.type) + " name=" + dumpQuoted(e.name) +
           dumpPlace(e.x, e.y, e.w, e.h, e.hAlign, e.vAlign) + " condition=" + dumpQuoted(e.condition) +
           " details=" + dumpQuoted(e.details) + " colours=" + dumpColour(e.bkgColour) + "/" + dumpColour(e.fgColour) +
           " text=" + dumpQuoted(e.text);
}

// Flags print in hexadecimal so that single bits can be read off. The colours are the normal
// background and foreground, then the active pair.
inline std::string dumpButton(const ButtonDesc& b) {
    return "label=" + dumpQuoted(b.label) + " shift=" + std::to_string(b.shift) + " flags=" + dumpHex(b.flags) +
           dumpPlace(b.x, b.y, b.w, b.h, b.hAlign, b.vAlign) + " action=" + dumpQuoted(b.action) +
           " condition=" + dumpQuoted(b.condition) + " colours=" + dumpColour(b.bkgColour) + "/" +
           dumpColour(b.fgColour) + "/" + dumpColour(b.activeBkgColour) + "/" + dumpColour(b.activeFgColour);
}

// Both events and type print as plain decimal numbers, with no names looked up for them.
inline std::string dumpTrigger(const TriggerDesc& t) {
    return "events=" + std::to_string(t.events) + " type=" + std::to_string(t.type) +
           " variable=" + dumpQuoted(t.variable) + " value=" + dumpQuoted(t.value) +
           " condition=" + dumpQuoted(t.condition);
}

// The three labels print side by side whatever the state is, so a label that is not in use at the
// moment is still compared.
inline std::string dumpTask(const TaskItemDesc& t) {
    return "name=" + dumpQuoted(t.name) + " state=" + std::to_string(t.state) +
           " current=" + dumpQuoted(t.currentLabel) + " finish=" + dumpQuoted(t.finishLabel) +
           " unreached=" + dumpQuoted(t.unreachedLabel) + " show=" + dumpQuoted(t.showCondition) +
           " enable=" + dumpQuoted(t.enableCondition);
}

// Appends "<indent><kind>[i] <text>" for every item of list.
template <typename T, typename Describe>
void dumpList(std::string& out, const std::string& indent, const char* kind, const PArray<T>& list, Describe describe) {
    // The index is the place in this list and starts again at 0 for each one, so inserting a
    // record renumbers those after it.
    for (int i = 0; i < list.getCount(); ++i)
        out += indent + kind + "[" + std::to_string(i) + "] " + describe(list[i]) + "\n";
}

// Appends to out instead of returning a string, so nested dialogs add their lines directly behind
// their parent's. The caller passes kind and index, as the same code prints top-level dialogs and
// subdialogs.
inline void dumpDialog(std::string& out, const DialogDesc& d, const std::string& indent, const char* kind, int index) {
    std::string retain;
    // Names are quoted one by one and parted by blanks: A and B give retain=("A" "B"), and an
    // empty list gives retain=().
    for (const CharString& name : d.retain) retain += (retain.empty() ? "" : " ") + dumpQuoted(name.c_str());
    out += indent + kind + "[" + std::to_string(index) + "] name=" + dumpQuoted(d.name) +
           " node=" + std::to_string(d.node) + " size=" + std::to_string(d.width) + "x" + std::to_string(d.height) +
           " colours=" + dumpColour(d.colours.first) + "/" + dumpColour(d.colours.second) +
           " flags=" + dumpHex(d.flags) + " task=" + std::to_string(d.taskIndex) +
           " condition=" + dumpQuoted(d.condition) + " retain=(" + retain + ")\n";
    const std::string inner = indent + "  ";
    dumpList(out, inner, "field", d.fields, dumpField);
    dumpList(out, inner, "element", d.elements, dumpElement);
    dumpList(out, inner, "button", d.buttons, dumpButton);
    dumpList(out, inner, "trigger", d.triggers, dumpTrigger);
    dumpList(out, inner, "task", d.tasks, dumpTask);
    // Subdialogs follow the dialog's own records and get the deeper indent, so a field of a
    // subdialog of a top-level dialog stands four blanks in.
    for (int i = 0; i < d.subDialogs.getCount(); ++i) dumpDialog(out, d.subDialogs[i], inner, "subdialog", i);
}

inline std::string dumpFileEntry(const FileEntry& f) {
    std::string flags;
    // The table sets the order in which flags print, whatever order they were given in. A new flag
    // needs a row here to appear in the dump.
    const std::pair<uint8_t, const char*> named[] = {{f.expandVarsInFile, "expandVars"},
                                                     {f.executable, "executable"},
                                                     {f.okIfMissing, "okIfMissing"},
                                                     {f.stripExeExt, "stripExeExt"},
                                                     {f.backupExisting, "backupExisting"}};
    // Any nonzero byte counts as set. With executable and okIfMissing set the result is
    // executable,okIfMissing.
    for (const auto& flag : named)
        if (flag.first) flags += (flags.empty() ? "" : ",") + std::string(flag.second);
    // A dash stands for no flags, so the key is never left without a value.
    return "set=" + std::to_string(f.fileSet) + " name=" + dumpQuoted(f.fileName) + " alias=" + dumpQuoted(f.alias) +
           " dest=" + dumpQuoted(f.dest) + " size=" + std::to_string(f.size) +
           " flags=" + (flags.empty() ? "-" : flags) + " condition=" + dumpQuoted(f.condition);
}

inline std::string dumpFileSet(const FileSet& s) {
    return "name=" + dumpQuoted(s.name) + " desc=" + dumpQuoted(s.desc) + " condition=" + dumpQuoted(s.condition);
}

// Usable without an engine, on a bare list of dialogs; top-level ones get no indent. An empty list
// gives an empty string.
inline std::string dumpDialogs(const PArray<DialogDesc>& dialogs) {
    std::string out;
    for (int i = 0; i < dialogs.getCount(); ++i) dumpDialog(out, dialogs[i], "", "dialog", i);
    return out;
}

// Every record the engine read: dialogs, then file sets, then file entries.
inline std::string dumpRecords(FakeInstaller& engine) {
    // Takes the engine by non-const reference because its accessors are not const; the dump itself
    // changes no record.
    std::string out = dumpDialogs(engine.dialogs());
    dumpList(out, "", "fileset", engine.fileSets(), dumpFileSet);
    dumpList(out, "", "file", engine.fileEntries(), dumpFileEntry);
    return out;
}
