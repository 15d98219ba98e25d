// The `main` of a test executable that needs no entry of its own (`tarn::main`): it runs every
// registered test.
#include <tarn/test.hpp>

int main() { tarn::runner_main_static(tarn::registered_tests()); }
