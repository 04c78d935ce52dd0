# peisim: boots a board scenario and shows what the modules did.
find_package(CLI11 REQUIRED)
# diff lines the two accounts up with the shortest edit script of the header-only diff template
# library (Debian: libdtl-dev).
find_path(PEISIM_DTL_INCLUDE_DIR dtl/dtl.hpp REQUIRED)

# The built-in default board is scenarios/default.json, compiled in.
set(PEISIM_DEFAULT_SCENARIO ${PROJECT_SOURCE_DIR}/scenarios/default.json)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PEISIM_DEFAULT_SCENARIO})
file(READ ${PEISIM_DEFAULT_SCENARIO} PEISIM_DEFAULT_SCENARIO_TEXT)
set(PEISIM_GENERATED ${PROJECT_BINARY_DIR}/Tools/peisim_generated)
configure_file(${CMAKE_CURRENT_LIST_DIR}/DefaultScenario.h.in ${PEISIM_GENERATED}/DefaultScenario.h @ONLY)

add_library(peisim_lib STATIC ${CMAKE_CURRENT_LIST_DIR}/Account.cpp ${CMAKE_CURRENT_LIST_DIR}/BusDecoder.cpp ${CMAKE_CURRENT_LIST_DIR}/Commands.cpp
            ${CMAKE_CURRENT_LIST_DIR}/CoverageCommand.cpp
            ${CMAKE_CURRENT_LIST_DIR}/TraceContract.cpp ${CMAKE_CURRENT_LIST_DIR}/TraceReader.cpp
            ${CMAKE_CURRENT_LIST_DIR}/StateDiff.cpp ${CMAKE_CURRENT_LIST_DIR}/StateJson.cpp
            ${CMAKE_CURRENT_LIST_DIR}/JsonSummary.cpp ${CMAKE_CURRENT_LIST_DIR}/RunFacts.cpp ${CMAKE_CURRENT_LIST_DIR}/BoardBytes.cpp
            ${CMAKE_CURRENT_LIST_DIR}/ScenarioRun.cpp ${CMAKE_CURRENT_LIST_DIR}/DiffCommand.cpp ${CMAKE_CURRENT_LIST_DIR}/HtmlTimeline.cpp)
target_include_directories(peisim_lib PUBLIC ${PROJECT_SOURCE_DIR} ${PEISIM_GENERATED})
target_include_directories(peisim_lib SYSTEM PRIVATE ${PEISIM_DTL_INCLUDE_DIR})
# The account shows what the module computes from a divider: it calls the module's own conversion.
target_link_libraries(peisim_lib PUBLIC machines clockgenpei_host imagecheck CLI11::CLI11)
target_compile_definitions(peisim_lib PRIVATE PEISIM_HAVE_IMAGE_CHECK=1)
# The cost report needs the image backend.
if(TARGET costreport)
  target_link_libraries(peisim_lib PUBLIC costreport)
  target_compile_definitions(peisim_lib PRIVATE PEISIM_HAVE_COST_REPORT=1)
endif()
target_compile_options(peisim_lib PRIVATE -Wall -Wextra)

# The coverage report of the shipped images. When asked, it runs the build's single-fault sweep,
# fuzz replayers and test suite (built in their folders, after this one, with tests on).
if(TARGET coveragereport)
  target_link_libraries(peisim_lib PUBLIC coveragereport pei_image_paths)
  target_compile_definitions(peisim_lib PRIVATE PEISIM_HAVE_COVERAGE=1 PEISIM_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
                             PEISIM_BUILD_DIR="${PROJECT_BINARY_DIR}" PEISIM_FAULT_SWEEP="${PROJECT_BINARY_DIR}/sweep/fault_sweep"
                             PEISIM_FUZZ_DIR="${PROJECT_BINARY_DIR}/fuzz")
endif()

add_executable(peisim ${CMAKE_CURRENT_LIST_DIR}/main.cpp)
target_link_libraries(peisim PRIVATE peisim_lib)
# A command is a short process: the emulator and the disassembler linked in, not relocated by the
# loader at every start (position-dependent, so the loader has nothing of its own to move either).
set_target_properties(peisim PROPERTIES PEI_STATIC_ENGINE ON)
if(PEI_UNICORN_ARCHIVE AND PEI_CAPSTONE_ARCHIVE)
  target_link_options(peisim PRIVATE -no-pie)
endif()
# The C++ runtime linked in too: binding the shared libstdc++'s symbols took the loader about a
# millisecond at every start. (The sanitizer builds, which are not timed, keep the shared one.)
if(NOT PEI_SANITIZE)
  target_link_options(peisim PRIVATE -static-libstdc++ -static-libgcc)
endif()
# build/Tools/peisim, next to the other tools.
set_target_properties(peisim PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/Tools)
