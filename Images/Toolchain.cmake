# Finds the IA32 image toolchain (clang++ and lld-link) before any folder that builds or runs the
# images is configured. Without it PEI_BUILD_IMAGES is turned off for this configure run, loudly,
# and the host build goes on alone.
if(PEI_BUILD_IMAGES)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    set(PEI_IA32_CXX ${CMAKE_CXX_COMPILER} CACHE FILEPATH "clang++ for the IA32 images")
  else()
    find_program(PEI_IA32_CXX NAMES clang++-14 clang++)
  endif()
  find_program(PEI_LLD_LINK NAMES lld-link-14 lld-link)
  if(NOT PEI_IA32_CXX OR NOT PEI_LLD_LINK)
    message(WARNING "IA32 images are NOT built: they need clang++ and lld-link (Debian packages clang and lld, "
                    "see scripts/install-deps). Found clang++: '${PEI_IA32_CXX}', lld-link: '${PEI_LLD_LINK}'. "
                    "The host build goes on without the images and without the image backend.")
    set(PEI_BUILD_IMAGES OFF)
  else()
    message(STATUS "IA32 images: ${PEI_IA32_CXX}, ${PEI_LLD_LINK}")
  endif()
else()
  message(STATUS "IA32 images: off (PEI_BUILD_IMAGES=OFF)")
endif()
