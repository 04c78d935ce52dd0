# peisim: boots a board scenario and shows what the modules did.
find_package(CLI11 REQUIRED)

# The built-in default board is scenarios/default.json, compiled in.
set(PEISIM_DEFAULT_SCENARIO ${PROJECT_SOURCE_DIR}/scenarios/default.json)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PEISIM_DEFAULT_SCENARIO})
file(READ ${PEISIM_DEFAULT_SCENARIO} PEISIM_DEFAULT_SCENARIO_TEXT)
configure_file(${CMAKE_CURRENT_LIST_DIR}/DefaultScenario.h.in ${CMAKE_CURRENT_BINARY_DIR}/peisim_generated/DefaultScenario.h @ONLY)

add_library(peisim_lib STATIC ${CMAKE_CURRENT_LIST_DIR}/Account.cpp ${CMAKE_CURRENT_LIST_DIR}/BusDecoder.cpp ${CMAKE_CURRENT_LIST_DIR}/Commands.cpp
            ${CMAKE_CURRENT_LIST_DIR}/TraceContract.cpp ${CMAKE_CURRENT_LIST_DIR}/TraceReader.cpp
            ${CMAKE_CURRENT_LIST_DIR}/JsonSummary.cpp ${CMAKE_CURRENT_LIST_DIR}/RunFacts.cpp ${CMAKE_CURRENT_LIST_DIR}/BoardBytes.cpp)
target_include_directories(peisim_lib PUBLIC ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_BINARY_DIR}/peisim_generated)
# The account shows what the module computes from a divider: it calls the module's own conversion.
target_link_libraries(peisim_lib PUBLIC hostbackend clockgenpei_host CLI11::CLI11)
target_compile_options(peisim_lib PRIVATE -Wall -Wextra)

# The image check and the cost report come from libraries that other folders define, some after
# this one: link them once the whole tree is read.
function(peisim_link_optional)
  if(TARGET imagecheck)
    target_link_libraries(peisim_lib PUBLIC imagecheck)
    target_compile_definitions(peisim_lib PRIVATE PEISIM_HAVE_IMAGE_CHECK=1)
  endif()
  if(TARGET costreport)
    target_link_libraries(peisim_lib PUBLIC costreport)
    target_compile_definitions(peisim_lib PRIVATE PEISIM_HAVE_COST_REPORT=1)
  endif()
endfunction()
cmake_language(DEFER DIRECTORY ${PROJECT_SOURCE_DIR} CALL peisim_link_optional)

add_executable(peisim ${CMAKE_CURRENT_LIST_DIR}/main.cpp)
target_link_libraries(peisim PRIVATE peisim_lib)
