#pragma once

// Receives the walk over a parsed markdown tree (OVMParser::Translate): a
// begin and an end call around each node of a kind that has them, the node's
// text in between. Every operation does nothing here.
class OVMTranslator {
public:
    // Document root.
    virtual void BeginDocument() {}
    virtual void EndDocument() {}
    // Level 1 to 6.
    virtual void BeginHeading(int /*level*/) {}
    virtual void EndHeading(int /*level*/) {}
    // kind: 0 bullets, 1 numbers, 2 letters.
    virtual void BeginList(int /*kind*/) {}
    virtual void EndList(int /*kind*/) {}
    virtual void BeginItem() {}
    virtual void EndItem() {}
    virtual void BeginBold() {}
    virtual void EndBold() {}
    virtual void BeginItalic() {}
    virtual void EndItalic() {}
    virtual void BeginQuote() {}
    virtual void EndQuote() {}
    virtual void BeginParagraph() {}
    virtual void EndParagraph() {}
    virtual void BeginComposite() {}
    virtual void EndComposite() {}
    // Every node with a non-empty text.
    virtual void Text(const char* /*text*/) {}
    // Once before the walk: the source length + 1, at least 16.
    virtual void SizeHint(int /*size*/) {}

protected:
    // Translators are never destroyed through this interface.
    ~OVMTranslator() = default;
};
