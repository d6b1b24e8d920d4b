/*
 * Builds, copies and moves the records that describe dialogs and their parts, file sets, files and
 * registry keys. Plain records pass their texts through CopyField into fields of their own.
 * RecordText and FileEntry own theirs on the heap instead: FileEntry keeps four texts in one block
 * and points into it, so a copy has to pack a new block while a move hands the block over.
 */
#include "engine/records.h"

#include <cstring>
#include <iterator>
#include <utility>

// Assigning a record to itself would only make a needless copy, so it is skipped.
RecordText& RecordText::operator=(const RecordText& other) {
    if (this != &other) assign(other.get());
    return *this;
}

// Null leaves no text at all, whereas an empty string still gets a one-byte copy of its own.
void RecordText::assign(const char* text) {
    std::unique_ptr<char[]> copy;
    if (text) {
        const size_t length = std::strlen(text);
        copy = std::make_unique<char[]>(length + 1);
        std::memcpy(copy.get(), text, length + 1);
    }
    // The old text goes only now that the copy is complete. Hence text may point into the old one,
    // and a failed allocation leaves the record as it was.
    text_ = std::move(copy);
}

FieldDesc::FieldDesc(const char* label, const char* variable, int32_t type, int32_t x, int32_t y, const char* content,
                     const char* condition, int32_t w, int32_t h, const char* description, const char* enable,
                     const char* validationVariable, int32_t hAlign, int32_t vAlign, int32_t labelColour,
                     int32_t inputBkgColour, int32_t inputFgColour, int32_t buttonBkgColour, int32_t buttonFgColour,
                     int32_t invalidBkgColour, int32_t invalidFgColour)
    : type(type),
      x(x),
      y(y),
      w(w),
      h(h),
      hAlign(hAlign),
      vAlign(vAlign),
      labelColour(labelColour),
      inputBkgColour(inputBkgColour),
      inputFgColour(inputFgColour),
      buttonBkgColour(buttonBkgColour),
      buttonFgColour(buttonFgColour),
      invalidBkgColour(invalidBkgColour),
      invalidFgColour(invalidFgColour) {
    // The parameters hide the members of the same name, so this-> is what makes the record's field
    // the target. The same holds for the constructors below.
    CopyField(this->label, label);
    CopyField(this->variable, variable);
    CopyField(this->content, content);
    CopyField(this->condition, condition);
    CopyField(this->description, description);
    CopyField(this->enable, enable);
    CopyField(this->validationVariable, validationVariable);
}

ElementDesc::ElementDesc(const char* name, int32_t type, int32_t x, int32_t y, int32_t w, int32_t h,
                         const char* condition, const char* details, const char* text, int32_t hAlign, int32_t vAlign,
                         int32_t bkgColour, int32_t fgColour)
    : type(type), x(x), y(y), w(w), h(h), hAlign(hAlign), vAlign(vAlign), bkgColour(bkgColour), fgColour(fgColour) {
    CopyField(this->name, name);
    CopyField(this->condition, condition);
    CopyField(this->details, details);
    SetText(text);
}

ButtonDesc::ButtonDesc(const char* label, const char* condition, const char* action, int32_t shift, int32_t flags,
                       int32_t x, int32_t y, int32_t w, int32_t h, int32_t hAlign, int32_t vAlign, int32_t bkgColour,
                       int32_t fgColour, int32_t activeBkgColour, int32_t activeFgColour)
    : shift(shift),
      flags(flags),
      x(x),
      y(y),
      w(w),
      h(h),
      hAlign(hAlign),
      vAlign(vAlign),
      bkgColour(bkgColour),
      fgColour(fgColour),
      activeBkgColour(activeBkgColour),
      activeFgColour(activeFgColour) {
    CopyField(this->label, label);
    CopyField(this->condition, condition);
    CopyField(this->action, action);
}

TaskItemDesc::TaskItemDesc(int32_t state, const char* name, const char* currentLabel, const char* finishLabel,
                           const char* unreachedLabel, const char* showCondition, const char* enableCondition)
    : state(state) {
    CopyField(this->name, name);
    CopyField(this->currentLabel, currentLabel);
    CopyField(this->finishLabel, finishLabel);
    CopyField(this->unreachedLabel, unreachedLabel);
    // This text is copied with a limit of its own, kShowConditionChars; the other texts leave the
    // limit to CopyField.
    CopyField(this->showCondition, showCondition, kShowConditionChars);
    CopyField(this->enableCondition, enableCondition);
}

TriggerDesc::TriggerDesc(int32_t events, int32_t type, const char* variable, const char* value, const char* condition)
    : events(events), type(type) {
    CopyField(this->variable, variable);
    CopyField(this->value, value);
    CopyField(this->condition, condition);
}

DialogDesc::DialogDesc() = default;

DialogDesc::DialogDesc(const char* name, int32_t node, int32_t width, int32_t height, ColourPair colours, int32_t flags,
                       const char* condition)
    : node(node), width(width), height(height), colours(colours), flags(flags) {
    SetNameAndCondition(name, condition);
}

// Replaces both texts together and leaves the rest of the record alone, so it can serve the
// constructor as well as later changes.
void DialogDesc::SetNameAndCondition(const char* newName, const char* newCondition) {
    CopyField(name, newName);
    CopyField(condition, newCondition);
}

FileSet::FileSet(const char* name, const char* desc, const char* condition) {
    CopyField(this->name, name, kNameChars);
    CopyField(this->desc, desc, kDescChars);
    CopyField(this->condition, condition, kConditionChars);
}

FileEntry::FileEntry(int32_t fileSet, const char* dest, const char* alias, const char* fileName, int32_t size,
                     uint8_t expandVarsInFile, uint8_t executable, uint8_t okIfMissing, uint8_t stripExeExt,
                     uint8_t backupExisting, const char* condition)
    : fileSet(fileSet),
      size(size),
      expandVarsInFile(expandVarsInFile),
      executable(executable),
      okIfMissing(okIfMissing),
      stripExeExt(stripExeExt),
      backupExisting(backupExisting) {
    PackTexts(dest, alias, fileName, condition);
}

// Numbers and flags are listed by hand here and again in the move assignment; a new member has to
// be added in both places.
FileEntry::FileEntry(const FileEntry& other)
    : fileSet(other.fileSet),
      size(other.size),
      expandVarsInFile(other.expandVarsInFile),
      executable(other.executable),
      okIfMissing(other.okIfMissing),
      stripExeExt(other.stripExeExt),
      backupExisting(other.backupExisting) {
    // The pointers themselves must not be copied: they lead into the other entry's block and would
    // dangle once that entry is gone. Packing gives this entry a block of its own.
    PackTexts(other.dest, other.alias, other.fileName, other.condition);
}

FileEntry& FileEntry::operator=(const FileEntry& other) {
    // The copy is made as a temporary first and then moved in, so if its allocation throws, this
    // entry keeps its old contents.
    if (this != &other) *this = FileEntry(other);
    return *this;
}

// Leans on the move assignment, so that the hand-over of the block is written once. The new object
// has no block yet that would have to be released.
FileEntry::FileEntry(FileEntry&& other) noexcept { *this = std::move(other); }

FileEntry& FileEntry::operator=(FileEntry&& other) noexcept {
    if (this == &other) return *this;
    fileSet = other.fileSet;
    size = other.size;
    expandVarsInFile = other.expandVarsInFile;
    executable = other.executable;
    okIfMissing = other.okIfMissing;
    stripExeExt = other.stripExeExt;
    backupExisting = other.backupExisting;
    // The texts stay where they are: only the block changes hands.
    texts_ = std::move(other.texts_);
    dest = other.dest;
    alias = other.alias;
    fileName = other.fileName;
    condition = other.condition;
    // The other entry's pointers still lead into the block that now belongs here. Resetting them
    // leaves it with four empty texts, though its numbers and flags stay.
    other.DropTexts();
    return *this;
}

// Lays the four texts one after another in a single allocation, each with its NUL. For "bin", an
// empty alias, "a.txt" and a null condition the lengths are 3, 0, 5 and 0, the total is 4 + 1 + 6
// + 1 = 12, and the texts start at 0, 4, 5 and 11.
void FileEntry::PackTexts(const char* newDest, const char* newAlias, const char* newFileName,
                          const char* newCondition) {
    const char* const given[] = {newDest, newAlias, newFileName, newCondition};
    size_t lengths[std::size(given)] = {};
    size_t total = 0;
    for (size_t i = 0; i < std::size(given); ++i) {
        // Null is packed as an empty string, so no pointer of the entry is ever null after this.
        lengths[i] = given[i] ? std::strlen(given[i]) : 0;
        total += lengths[i] + 1;
    }
    std::unique_ptr<char[]> block(new char[total]);
    const char* placed[std::size(given)] = {};
    char* at = block.get();
    for (size_t i = 0; i < std::size(given); ++i) {
        // The test also keeps a null source away from memcpy, which does not allow one even for a
        // length of 0.
        if (lengths[i] > 0) std::memcpy(at, given[i], lengths[i]);
        at[lengths[i]] = '\0';
        placed[i] = at;
        at += lengths[i] + 1;
    }
    // The old block is released only here, after everything was read, so the arguments may point
    // into it. The members are set afterwards, in the order of given.
    texts_ = std::move(block);
    dest = placed[0];
    alias = placed[1];
    fileName = placed[2];
    condition = placed[3];
}

// The pointers go to a string literal, not to null, so an emptied entry can still be read as text.
void FileEntry::DropTexts() {
    texts_.reset();
    dest = alias = fileName = condition = "";
}

RegKeyEntry::RegKeyEntry(const char* keyPath, uint16_t number, const char* text) : number(number) {
    CopyField(this->keyPath, keyPath);
    CopyField(this->text, text);
}

// Copies member by member, so a member added to the record has to be added here too.
void RegKeyEntry::assign(const RegKeyEntry& other) {
    number = other.number;
    CopyField(keyPath, other.keyPath);
    CopyField(text, other.text);
}
