// A small module for the module-path tests: loaded from paths of chosen
// lengths, its load address stands in for the registering module's handle.
extern "C" __attribute__((visibility("default"))) int tacitune_registration_probe() { return 7; }
