// Ffs: packages the modules' TE images for a firmware volume (FfsCommand.h).
#include <iostream>

#include "FfsCommand.h"

int main(int argc, char** argv) { return fv::FfsCommand(argc, argv, std::cout, std::cerr); }
