#pragma once

// The condition language's parts on their own, without variable references
// (a '[' is an ordinary character). Each parses from text at position and
// advances it; a null text is a syntax error.

// One operand, optionally compared with a second: 1, 0, or -1 for a syntax
// error.
int EvaluateComparison(const char* text, int& position);
// Comparisons joined by ',': 1, 0 or -1.
int EvaluateAndList(const char* text, int& position);
// ','-lists joined by ';': 1, 0 or -1.
int EvaluateOrList(const char* text, int& position);
// A decimal number or a parenthesised group: its value, or -1 for anything
// else.
int ParseDecimalOrGroup(const char* text, int& position);
// Advances position over blanks and tabs.
void SkipConditionBlanks(const char* text, int& position);
// Whether p starts a variable reference: '[' and a name's first character,
// or a '[' that ends the text.
bool StartsReference(const char* p);
bool IsDecimalDigit(char c);
bool IsHexDigit(char c);
