// ImageCheck: proves a TE image's port-I/O site table against its decoded code (ImageCheckCommand.h).
#include <iostream>

#include "ImageCheckCommand.h"

int main(int argc, char** argv) { return image::ImageCheckCommand(argc, argv, std::cout, std::cerr); }
