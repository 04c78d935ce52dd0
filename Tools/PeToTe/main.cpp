// PeToTe: converts a module's linked PE32 image and its link map into the TE image (PeToTeCommand.h).
#include <iostream>

#include "PeToTeCommand.h"

int main(int argc, char** argv) { return image::PeToTeCommand(argc, argv, std::cout, std::cerr); }
