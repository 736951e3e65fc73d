# One library for each room of the house, each linking only the rooms below it. Shared by the
# main build and the fuzz build (which adds its own instrumentation to the rooms it searches).
# No room here uses curses: the terminal is a library of its own (CMakeLists.txt).
find_package(Threads REQUIRED)

function(dro_room name)
  file(GLOB sources CONFIGURE_DEPENDS ${ARGN})
  add_library(${name} STATIC ${sources})
  target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR}/src)
endfunction()

# The ground floor: the platform's interface and file handling, the screen model and keys, the
# program's state.
dro_room(dro_platform ${CMAKE_SOURCE_DIR}/src/platform/*.cpp)
target_link_libraries(dro_platform PUBLIC Threads::Threads)
dro_room(dro_console ${CMAKE_SOURCE_DIR}/src/console/*.cpp)
target_link_libraries(dro_console PUBLIC Threads::Threads)
dro_room(dro_state ${CMAKE_SOURCE_DIR}/src/state/*.cpp)
target_link_libraries(dro_state PUBLIC dro_platform)

# The system's own rooms.
dro_room(dro_acquire ${CMAKE_SOURCE_DIR}/src/acquire/*.cpp)
target_link_libraries(dro_acquire PUBLIC dro_state dro_console dro_platform)
dro_room(dro_setup ${CMAKE_SOURCE_DIR}/src/setup/*.cpp)
target_link_libraries(dro_setup PUBLIC dro_acquire)
dro_room(dro_rotary ${CMAKE_SOURCE_DIR}/src/rotary/*.cpp)
target_link_libraries(dro_rotary PUBLIC dro_setup)
# The machinist's functions (half, diameter, tools, hole patterns, readout.cfg) over the
# readout the rooms below form; only the shell calls them.
dro_room(dro_functions ${CMAKE_SOURCE_DIR}/src/functions/*.cpp)
target_link_libraries(dro_functions PUBLIC dro_rotary)
dro_room(dro_shell ${CMAKE_SOURCE_DIR}/src/shell/*.cpp)
target_link_libraries(dro_shell PUBLIC dro_rotary dro_functions)
# Only the help viewer knows where the installed quad.hlp lives.
set_property(SOURCE ${CMAKE_SOURCE_DIR}/src/shell/help.cpp APPEND PROPERTY COMPILE_DEFINITIONS
  DRO_INSTALLED_HELP="${CMAKE_INSTALL_FULL_DATADIR}/dro/quad.hlp")

# The simulated board (registers, interrupt controller, card): a platform.
dro_room(dro_board ${CMAKE_SOURCE_DIR}/src/platform/sim/*.cpp)
target_link_libraries(dro_board PUBLIC dro_platform)

# The simulated world: motions and their scripts, the machine models, dro-sim's options. The
# jog link is a library of its own, so that dro-jog links nothing of the readout.
dro_room(dro_jog_link ${CMAKE_SOURCE_DIR}/src/sim/jog_link.cpp)
file(GLOB DRO_SIM_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/sim/*.cpp)
list(REMOVE_ITEM DRO_SIM_SOURCES ${CMAKE_SOURCE_DIR}/src/sim/jog_link.cpp)
add_library(dro_sim STATIC ${DRO_SIM_SOURCES})
target_include_directories(dro_sim PUBLIC ${CMAKE_SOURCE_DIR}/src)
target_link_libraries(dro_sim PUBLIC dro_board dro_jog_link dro_platform)

# The counter adapter's line on the platform floor: its frames and the serial line read on a
# thread of its own. Includes nothing of the program.
dro_room(dro_counter ${CMAKE_SOURCE_DIR}/src/platform/counter/*.cpp)
target_include_directories(dro_counter PUBLIC ${CMAKE_SOURCE_DIR}/firmware)
target_link_libraries(dro_counter PUBLIC dro_platform Threads::Threads)
target_link_libraries(dro_acquire PUBLIC dro_counter)
target_link_libraries(dro_sim PUBLIC dro_counter)

# The web readout: its server and page, reading only the snapshot seam of the state. The page
# is one HTML file built into the program.
find_library(QRENCODE_LIBRARY qrencode REQUIRED)
find_path(QRENCODE_INCLUDE_DIR qrencode.h REQUIRED)
set(DRO_WEB_PAGE ${CMAKE_BINARY_DIR}/web_page.cpp)
add_custom_command(OUTPUT ${DRO_WEB_PAGE}
  COMMAND ${CMAKE_COMMAND} -DIN=${CMAKE_SOURCE_DIR}/src/web/page.html -DOUT=${DRO_WEB_PAGE}
          -P ${CMAKE_SOURCE_DIR}/cmake/embed_page.cmake
  DEPENDS ${CMAKE_SOURCE_DIR}/src/web/page.html ${CMAKE_SOURCE_DIR}/cmake/embed_page.cmake
  VERBATIM)
dro_room(dro_web ${CMAKE_SOURCE_DIR}/src/web/*.cpp)
target_sources(dro_web PRIVATE ${DRO_WEB_PAGE})
target_include_directories(dro_web PRIVATE ${QRENCODE_INCLUDE_DIR})
target_link_libraries(dro_web PUBLIC dro_state dro_platform Threads::Threads PRIVATE ${QRENCODE_LIBRARY})
