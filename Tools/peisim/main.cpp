/*
 * Runs peisim::Main on the standard streams; its result becomes the exit status.
 */
#include <iostream>

#include "Commands.h"

int main(int argc, char** argv) { return peisim::Main(argc, argv, std::cout, std::cerr); }
