#include "InPlaceImage.h"

#include "FfsLayout.h"
#include "Platform/Hex.h"

namespace fv {

std::optional<InPlaceImage> FindInPlaceImage(const Bytes& contents, uint64_t volumeBase, const std::string& module,
                                             std::string& error) {
  using sim::Hex;
  error.clear();
  std::optional<FirmwareVolume> volume = ParseVolume(contents, error);
  if (!volume) return std::nullopt;
  const VolumeFile* file = volume->FindByName(module);
  if (!file) return std::nullopt;
  const FileSection* section = file->file.Find(kSectionTe);
  if (!section) {
    error = "the file of " + module + " has no TE section";
    return std::nullopt;
  }
  const uint32_t at = file->offset + section->DataOffset();
  std::optional<image::TeImage> te =
      image::ParseTe(image::Bytes(contents.begin() + at, contents.begin() + at + section->DataSize()), error);
  if (!te) {
    error = "the TE image of " + module + ": " + error;
    return std::nullopt;
  }
  const uint64_t inPlace = volumeBase + at - te->Adjust();
  if (te->imageBase != inPlace) {
    error = "the image of " + module + " has base " + Hex(te->imageBase, 8) + " but runs in place at " + Hex(inPlace, 8) +
            ": it was not rebased for this volume";
    return std::nullopt;
  }
  return InPlaceImage{at, std::move(*te)};
}

}  // namespace fv
