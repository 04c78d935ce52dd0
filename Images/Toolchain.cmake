# Finds the IA32 image toolchain (clang++, lld-link, and llvm-objcopy and llvm-objdump for the
# debug twins) before any folder that builds or runs the
# images is configured. Without it PEI_BUILD_IMAGES is turned off for this configure run, loudly,
# and the host build goes on alone.
if(PEI_BUILD_IMAGES)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    set(PEI_IA32_CXX ${CMAKE_CXX_COMPILER} CACHE FILEPATH "clang++ for the IA32 images")
  else()
    find_program(PEI_IA32_CXX NAMES clang++-14 clang++)
  endif()
  find_program(PEI_LLD_LINK NAMES lld-link-14 lld-link)
  find_program(PEI_LLVM_OBJCOPY NAMES llvm-objcopy-14 llvm-objcopy)
  find_program(PEI_LLVM_OBJDUMP NAMES llvm-objdump-14 llvm-objdump)
  if(NOT PEI_IA32_CXX OR NOT PEI_LLD_LINK OR NOT PEI_LLVM_OBJCOPY OR NOT PEI_LLVM_OBJDUMP)
    message(WARNING "IA32 images are NOT built: they need clang++, lld-link, llvm-objcopy and llvm-objdump (Debian "
                    "packages clang, lld and llvm, see scripts/install-deps). Found clang++: '${PEI_IA32_CXX}', "
                    "lld-link: '${PEI_LLD_LINK}', llvm-objcopy: '${PEI_LLVM_OBJCOPY}', llvm-objdump: '${PEI_LLVM_OBJDUMP}'. "
                    "The host build goes on without the images and without the image backend.")
    set(PEI_BUILD_IMAGES OFF)
  else()
    message(STATUS "IA32 images: ${PEI_IA32_CXX}, ${PEI_LLD_LINK}")
  endif()
else()
  message(STATUS "IA32 images: off (PEI_BUILD_IMAGES=OFF)")
endif()

# Compile flags of the image build: freestanding IA32 PE/COFF objects, small code (-Oz: the images
# run from flash, where bytes count more than the few cycles -Os would save; no jump tables: a
# table and a relocation per case cost more than the compare chain for the few cases a module
# switches on), one section per function (so the linker drops what is not called and can order
# the entry point first).
set(PEI_IA32_FLAGS
    --target=i686-unknown-windows-msvc -DMDE_CPU_IA32 -std=c++17 -march=i586 -Oz -fno-jump-tables
    -ffreestanding -fno-exceptions -fno-rtti -fno-threadsafe-statics -fno-stack-protector
    -mno-stack-arg-probe -mno-implicit-float -mgeneral-regs-only -fno-builtin
    -ffunction-sections -fdata-sections -Wall -Wextra -Werror=return-type)

# C sources (platform modules in C, kept with the tests): the same flags, as C11.
set(PEI_IA32_C_FLAGS ${PEI_IA32_FLAGS})
list(REMOVE_ITEM PEI_IA32_C_FLAGS -std=c++17 -fno-exceptions -fno-rtti -fno-threadsafe-statics)
# A C module source built here is built against our own base definitions, outside a platform
# build (see SmbusBridgePei/).
list(APPEND PEI_IA32_C_FLAGS -x c -std=c11 -pedantic -DPEI_MODULES_OWN_BASE)

# Added for the debug twins: full DWARF 4 (types, variables, scopes), and DWARF 4 line tables
# only. Line tables alone change no byte of the code; variable locations may (see
# TwinLink.cmake), so a source whose code they change is described by its line tables only. The
# build proves every twin against its image (LineTableCheck). Functions are named as written, not
# by their C++ linkage names (which gdb cannot demangle), so a breakpoint takes the plain name.
set(PEI_IA32_FULL_DWARF_FLAGS -gdwarf-4 -g -mllvm -dwarf-linkage-names=Abstract)
set(PEI_IA32_DWARF_FLAGS -gdwarf-4 -gline-tables-only)

# Compiles one source for IA32 into OUT_DIR; appends the object to the list OBJECTS_VAR. Further
# arguments are added to the compile flags.
function(pei_ia32_compile src out_dir objects_var)
  get_filename_component(name ${src} NAME)
  set(obj ${out_dir}/${name}.obj)
  get_filename_component(src_dir ${src} DIRECTORY)
  set(flags ${PEI_IA32_FLAGS})
  if(src MATCHES "\\.c$")
    set(flags ${PEI_IA32_C_FLAGS})
  endif()
  add_custom_command(
    OUTPUT ${obj}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${out_dir}
    COMMAND ${PEI_IA32_CXX} ${flags} ${ARGN}
            -I${PROJECT_SOURCE_DIR}/Include -I${PROJECT_SOURCE_DIR} -I${src_dir}
            -MD -MF ${obj}.d -c ${src} -o ${obj}
    DEPENDS ${src}
    DEPFILE ${obj}.d
    COMMENT "IA32 ${name}"
    VERBATIM)
  set(${objects_var} ${${objects_var}} ${obj} PARENT_SCOPE)
endfunction()
