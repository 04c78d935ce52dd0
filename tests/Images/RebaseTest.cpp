// The TE image's relocations are all a firmware-volume tool needs to move it: rebasing the TE
// file gives, section by section, the bytes the linker produces when it links the same objects at
// the new base.
#include <gtest/gtest.h>

#include "ImageTestSupport.h"
#include "PeToTe.h"
#include "TeImage.h"

#if defined(PEI_IMAGE_SITEFIXTURE)

namespace {

TEST(Rebase, RelocationsMoveTheImageAsTheLinkerWould) {
  std::string error;
  auto te = image::ParseTe(imagetest::Load(PEI_IMAGE_SITEFIXTURE), error);
  ASSERT_TRUE(te) << error;
  auto linkedThere = image::ParsePe(imagetest::Load(imagetest::Beside(PEI_IMAGE_SITEFIXTURE, "-base100000.efi")), error);
  ASSERT_TRUE(linkedThere) << error;
  ASSERT_EQ(linkedThere->imageBase, 0x100000u);
  ASSERT_FALSE(te->fixups.empty());

  auto moved = image::ParseTe(image::Rebase(*te, 0x100000), error);
  ASSERT_TRUE(moved) << error;
  EXPECT_EQ(moved->imageBase, 0x100000u);

  size_t compared = 0;
  for (const image::Section& s : linkedThere->sections) {
    if (s.name == ".reloc") {
      continue;  // moved by the converter; its contents are checked by ParseTe
    }
    image::Bytes mine;
    ASSERT_TRUE(moved->ReadRva(s.virtualAddress, s.virtualSize, mine)) << s.name;
    image::Bytes theirs(linkedThere->file.begin() + s.pointerToRawData,
                        linkedThere->file.begin() + s.pointerToRawData + std::min(s.virtualSize, s.sizeOfRawData));
    theirs.resize(s.virtualSize, 0);
    EXPECT_EQ(mine, theirs) << s.name << " differs from the image linked at 0x100000";
    compared += mine.size();
  }
  EXPECT_GT(compared, 0u);

  // And back: rebasing to the original base restores the file.
  EXPECT_EQ(image::Rebase(*moved, te->imageBase), te->file);
}

}  // namespace

#endif
