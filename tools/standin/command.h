#pragma once

#include <string>
#include <vector>

// What the commands of standin share. Every command exits with 0 on success
// and with 1 after writing a message to standard error.

namespace standin {

constexpr int kSucceeded = 0;
constexpr int kFailed = 1;

// Writes "ERROR: <message>" to standard error; gives kFailed.
int fail(const std::string& message);
// Fails with the message that points to the usage of "<group> <command>".
int syntaxError(const char* group, const char* command);
// The ASCII upper case of c.
char upperCase(char c);
// The text of a Win32 error number of the platform.
std::string errorText(int error);
// Whether word is name in any ASCII case.
bool isWord(const std::string& word, const char* name);
// Whether word is the switch name ("/v"), written with '/' or '-' in any case.
bool isSwitch(const std::string& word, const char* name);
// Asks question on standard error and reads the answer from standard input;
// true for "yes" or "y" in any case.
bool confirm(const std::string& question);

// The command groups, each given the words after its name.
int regCommand(const std::vector<std::string>& words);
int eventCommand(const std::vector<std::string>& words);
int usbCommand(const std::vector<std::string>& words);
int linkCommand(const std::vector<std::string>& words);
int firewallCommand(const std::vector<std::string>& words);

}  // namespace standin
