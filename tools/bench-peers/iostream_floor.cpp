// Linked into the peer benchmark's floor-static executables, this file adds one thing: the
// standard streams, constructed before main as in every program that includes <iostream>. A
// runner that captures what tests write to std::cout pays this at every start, so the
// one-test start-up is also held against floor-static with it.
#include <iostream>
