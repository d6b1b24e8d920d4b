// A module with one export, which the platform tests load from its bytes.
extern "C" int exportingModuleAnswer() { return 42; }
