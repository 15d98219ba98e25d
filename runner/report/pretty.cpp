#include "writers.hpp"
