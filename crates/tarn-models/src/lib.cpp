#include "lib.hpp"
int main() {}
