// Helpers of the image tests: the built images and their neighbours.
#pragma once

#include <fstream>
#include <iterator>
#include <string>

#include "ByteIo.h"
#include "ImagePaths.h"

namespace imagetest {

inline image::Bytes Load(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return image::Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline std::string LoadText(const std::string& path) {
  image::Bytes b = Load(path);
  return std::string(b.begin(), b.end());
}

// The file next to an image with another extension ("X.te" -> "X.map").
inline std::string Beside(const std::string& path, const std::string& ext) {
  return path.substr(0, path.rfind('.')) + ext;
}

}  // namespace imagetest
