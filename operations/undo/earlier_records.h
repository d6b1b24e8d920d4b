#pragma once

#include <string>
#include <vector>

class Wini;

// The records of the product's earlier installation, as the action log that
// its uninstall entry names holds them, each with its line end and trailing
// blanks cut: none when there is no such installation or its log cannot be
// read. What a run finds in place that those records say the product made is
// the product's own, which the run records as made, so that its uninstall
// still removes the product whole.
std::vector<std::string> EarlierInstallationRecords(Wini& engine);
