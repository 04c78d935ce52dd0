# The modules this project ships: the one table of them. The image build (Images/) links one image
# for each, and PeiModules.h (generated from this table) gives the same facts to the code: the
# emulator's flash slots, the modules a scenario may name, the packaging tool's file GUIDs and the
# cost report's size budgets.
#
# One entry a module: name | entry point | firmware file GUID | image size budget (bytes) | link
# (LINK_TIME_OPTIMIZED: the image's sources are compiled as one at link time; see Images/) |
# NotifyPpi calls its entry point makes | its notification callbacks | its PPI's services (both
# comma-separated) | STANDARD_BOOT when the standard boot sequence of a scenario dispatches it (the
# board's own SMBus host serves the others; the SMBus bridge is for a board with the standard
# SMBus PPI). The names of the functions are those the trace gives calls into module code.
# The order is the flash-slot order (slot 0 first) and the order of the files in the volume. A
# module's file GUID never changes, because platform builds and dispatch-order lists name files by
# it; a new module gets a new GUID.
set(PEI_MODULE_TABLE
  "VrConfigPei|VrConfigPeiEntryPoint|3A7A5520-9C3D-4EC9-AD87-AC49D0AC6F60|3072|LINK_TIME_OPTIMIZED|1|VrOnSmbusHostReady,VrOnEndOfPei|SetRailVoltage|STANDARD_BOOT"
  "ClockGenPei|ClockGenPeiEntryPoint|D284A753-9272-4D8B-97A9-65629B0FEF0E|3584||2|ClockOnSmbusHostReady,ClockOnEndOfPei|ProgramClockFrequencies,ProgramSpreadSpectrum|STANDARD_BOOT"
  "SmbusBridgePei|SmbusBridgePeiEntryPoint|5C0B7E61-3D2A-4F8E-9B14-A7E2C6D95F03|1024||1|SmbusBridgeOnSmbus2|SmbusBridgeRead,SmbusBridgeWrite|"
)

# PEI_MODULES: the names in table order; PEI_MODULE_<name>_ENTRY / _FILE_GUID / _BUDGET / _LINK /
# _SLOT / _NOTIFY_CALLS / _CALLBACKS / _SERVICES.
set(PEI_MODULES "")
set(pei_module_rows "")
set(pei_function_rows "")
set(slot 0)
foreach(row ${PEI_MODULE_TABLE})
  string(REPLACE "|" ";" fields "${row}")
  list(LENGTH fields count)
  if(NOT count EQUAL 9)
    message(FATAL_ERROR "cmake/PeiModules.cmake: the row \"${row}\" has ${count} fields, not 9")
  endif()
  list(GET fields 0 name)
  list(GET fields 1 entry)
  list(GET fields 2 guid)
  list(GET fields 3 budget)
  list(GET fields 4 link)
  list(GET fields 5 notify_calls)
  list(GET fields 6 callbacks)
  list(GET fields 7 services)
  list(GET fields 8 standard_boot)
  if(standard_boot STREQUAL "STANDARD_BOOT")
    set(standard_boot true)
  else()
    set(standard_boot false)
  endif()
  string(REPLACE "," ";" callbacks "${callbacks}")
  string(REPLACE "," ";" services "${services}")
  list(APPEND PEI_MODULES ${name})
  set(PEI_MODULE_${name}_ENTRY ${entry})
  set(PEI_MODULE_${name}_FILE_GUID ${guid})
  set(PEI_MODULE_${name}_BUDGET ${budget})
  set(PEI_MODULE_${name}_LINK ${link})
  set(PEI_MODULE_${name}_SLOT ${slot})
  set(PEI_MODULE_${name}_NOTIFY_CALLS ${notify_calls})
  set(PEI_MODULE_${name}_CALLBACKS ${callbacks})
  set(PEI_MODULE_${name}_SERVICES ${services})
  string(APPEND pei_module_rows "    {\"${name}\", \"${entry}\", \"${guid}\", ${budget}u, ${slot}u, ${notify_calls}u, ${standard_boot}},\n")
  string(APPEND pei_function_rows "    {\"${entry}\", \"${name}\", FunctionRole::EntryPoint},\n")
  foreach(fn ${callbacks})
    string(APPEND pei_function_rows "    {\"${fn}\", \"${name}\", FunctionRole::Callback},\n")
  endforeach()
  foreach(fn ${services})
    string(APPEND pei_function_rows "    {\"${fn}\", \"${name}\", FunctionRole::Service},\n")
  endforeach()
  math(EXPR slot "${slot} + 1")
endforeach()

set(PEI_MODULE_ROWS "${pei_module_rows}")
set(PEI_FUNCTION_ROWS "${pei_function_rows}")
configure_file(${CMAKE_CURRENT_LIST_DIR}/PeiModules.h.in ${PROJECT_BINARY_DIR}/generated/PeiModules.h @ONLY)
add_library(pei_modules INTERFACE)
target_include_directories(pei_modules INTERFACE ${PROJECT_BINARY_DIR}/generated)

# A module's sources (absolute paths): its host build `<name>_host` (compiled under the same
# freestanding rules as the image, linked with IoDelay and the host primitives) and
# <NAME>_SOURCES, what the image build compiles for it: the sources and IoDelay, IoDelay first with
# IODELAY_FIRST (the order places the code in the image), without it with NO_IODELAY, and the
# IMAGE_SOURCES after them (what the host build takes from a library instead).
function(pei_module_sources name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "IODELAY_FIRST;NO_IODELAY" "" "IMAGE_SOURCES")
  set(sources ${arg_UNPARSED_ARGUMENTS})
  string(TOLOWER ${name} lower)
  string(TOUPPER ${name} upper)
  add_library(${lower}_host STATIC ${sources})
  target_include_directories(${lower}_host PUBLIC ${PROJECT_SOURCE_DIR}/Include ${CMAKE_CURRENT_SOURCE_DIR})
  target_compile_options(${lower}_host PRIVATE ${PEI_MODULE_HOST_FLAGS})
  target_link_libraries(${lower}_host PUBLIC iodelay_host hostprimitives)
  if(arg_NO_IODELAY)
    set(image ${sources} ${arg_IMAGE_SOURCES})
  elseif(arg_IODELAY_FIRST)
    set(image ${IODELAY_SOURCES} ${sources} ${arg_IMAGE_SOURCES})
  else()
    set(image ${sources} ${IODELAY_SOURCES} ${arg_IMAGE_SOURCES})
  endif()
  set(${upper}_SOURCES ${image} CACHE INTERNAL "${name} image sources")
endfunction()
