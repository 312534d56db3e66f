// A tiny loadable library for the library-loading tests.
extern "C" __attribute__((visibility("default"))) int BurnkitTestAnswer() { return 42; }
